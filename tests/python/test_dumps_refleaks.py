"""Reference leaks of the writing paths that take references of their own: tag
equality, hashing and pickling, OrderedDict and dataclass conversion, dates as
timestamps, and the failures on each. Needs a debug interpreter (see
test_refleaks.py)."""

import collections
import dataclasses
import datetime
import pickle
import typing

import pytest

import corvane
from corvane import CorvaneTag
from support import assert_no_leak, attempt, needs_debug_build

pytestmark = needs_debug_build

ROUNDS = 2000


@dataclasses.dataclass
class Job:
    name: str
    seed: dataclasses.InitVar[int]
    limit: typing.ClassVar[int] = 5


class Broken(collections.OrderedDict):
    def __iter__(self):
        yield "missing"


ORDERED = collections.OrderedDict([("a", [1]), ("b", {"c": 2})])
ORDERED.move_to_end("a")
TAG = CorvaneTag("!x", [1, "a"])
DATES = [datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)]

OPERATIONS = {
    "tag equality": lambda: TAG == CorvaneTag("!x", [1, "a"]),
    "tag hash": lambda: hash(CorvaneTag("!x", (1, "a"))),
    "tag hash refused": attempt(lambda: hash(TAG)),
    "tag pickle": lambda: pickle.loads(pickle.dumps(TAG)),
    "named handle refused": attempt(lambda: corvane.dumps(CorvaneTag("!e!w", 1))),
    "ordered dict": lambda: corvane.dumps(ORDERED) + corvane.to_json(ORDERED),
    "ordered dict failing": attempt(lambda: corvane.dumps(Broken(a=1))),
    "dataclass": lambda: corvane.dumps(Job("x", 1)),
    "dates as timestamps": lambda: corvane.dumps(DATES, option=corvane.OPT_PYYAML_COMPAT),
}


@pytest.mark.parametrize("name", OPERATIONS)
def test_no_reference_leak(name):
    assert_no_leak(OPERATIONS[name], ROUNDS)
