"""Warnings reach the "corvane" logger in order and never fail a call; Python code
called back from deep inside a conversion (on a fresh stack segment) raises
RecursionError on runaway recursion instead of crashing the process."""

import logging
import threading

import pytest

import corvane
from support import nested, run_with_small_stack


def test_warnings_are_logged_one_record_each_in_order(caplog):
    caplog.set_level(logging.WARNING, logger="corvane")
    text = "first: yes\nsecond: 012\nthird: off\n"
    assert corvane.loads(text, option=corvane.OPT_YAML_1_1 | corvane.OPT_YAML_1_1_WARN) == {
        "first": True, "second": 10, "third": False}
    records = [r for r in caplog.records if r.name == "corvane"]
    assert len(records) == 3
    assert all(r.levelno == logging.WARNING for r in records)
    positions = [next(i for i, r in enumerate(records) if word in r.getMessage()) for word in ("yes", "012", "off")]
    assert positions == [0, 1, 2]


class RaisingHandler(logging.Handler):
    def handle(self, record):
        raise RuntimeError("handler broke")


def test_a_raising_log_handler_is_ignored():
    logger = logging.getLogger("corvane")
    handler = RaisingHandler()
    logger.addHandler(handler)
    try:
        assert corvane.loads("a: 1\na: 2", option=corvane.OPT_DUPLICATE_KEYS_WARN) == {"a": 2}
    finally:
        logger.removeHandler(handler)


def runaway(*_args):
    return runaway()


@pytest.mark.parametrize("call", [
    pytest.param(lambda: corvane.dumps(nested(999, object()), default=runaway), id="dumps default"),
    pytest.param(lambda: corvane.loads("[" * 999 + "!x 1" + "]" * 999, tag_handler=runaway), id="loads tag_handler"),
])
def test_runaway_recursion_in_a_deep_callback_raises(call):
    with pytest.raises(RecursionError):
        run_with_small_stack(call)


def test_threads_inside_their_own_segments_at_once_each_keep_their_stack():
    # Two threads are inside fresh segments at the same moment (a barrier in the
    # callback), then recurse without end: each must meet RecursionError on its own
    # segment. Afterwards the interpreter must measure each thread's own stack again:
    # a shallow C recursion (repr of nested lists) succeeds and a deep one raises.
    barrier = threading.Barrier(2, timeout=60)
    outcomes = [None, None]

    def callback(*_args):
        barrier.wait()
        return runaway()

    def target(slot):
        found = []
        calls = (
            lambda: corvane.dumps(nested(999, object()), default=callback),
            lambda: repr(nested(50, 0)),
            lambda: repr(nested(100_000, 0)),
        )
        for call in calls:
            try:
                call()
                found.append("done")
            except RecursionError:
                found.append("recursion")
            except BaseException as error:  # handed back to the test thread
                found.append(repr(error))
        outcomes[slot] = found

    old = threading.stack_size(256 * 1024)
    try:
        threads = [threading.Thread(target=target, args=(slot,)) for slot in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        threading.stack_size(old)
    assert outcomes == [["recursion", "done", "recursion"]] * 2


class InterruptingHandler(logging.Handler):
    def __init__(self, exception):
        super().__init__()
        self.exception = exception

    def handle(self, record):
        raise self.exception


# Regression: a KeyboardInterrupt or SystemExit raised by a handler was swallowed and the load went on;
# the logging call cleared whatever its handlers raised, not only Exception subclasses.
@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit], ids=["interrupt", "exit"])
@pytest.mark.parametrize("option", [0, corvane.OPT_ANNOTATED, corvane.OPT_ROUND_TRIP], ids=["plain", "annotated", "round-trip"])
def test_an_interrupt_raised_by_a_log_handler_ends_the_call(exception, option):
    logger = logging.getLogger("corvane")
    handler = InterruptingHandler(exception)
    logger.addHandler(handler)
    try:
        with pytest.raises(exception):
            corvane.loads("a: 1\na: 2", option=option | corvane.OPT_DUPLICATE_KEYS_WARN)
    finally:
        logger.removeHandler(handler)
