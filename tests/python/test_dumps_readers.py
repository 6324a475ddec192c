"""What dumps writes, every YAML reader reads as the same value: a differential
property over generated values of every scalar class (hostile strings included),
each rule set and each layout. The YAML 1.2 output is read by corvane and
ruamel.yaml's safe loader (its C and pure parsers); the YAML 1.1 and compatible
outputs by corvane and PyYAML's safe loader (libyaml and pure). The agreement
counts are printed; the differences left are listed in KNOWN with their reasons,
and an entry whose example stops differing fails the test, so the list cannot go
stale."""

import collections
import dataclasses
import datetime
import math

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from ruamel.yaml import YAML

import corvane
from support import DUMPS_LAYOUTS

O = corvane


# ---- readers --------------------------------------------------------------------------------

def pyyaml_c(text):
    return yaml.load(text, Loader=yaml.CSafeLoader)


def pyyaml_pure(text):
    return yaml.load(text, Loader=yaml.SafeLoader)


def ruamel_c(text):
    return YAML(typ="safe").load(text)


def ruamel_pure(text):
    return YAML(typ="safe", pure=True).load(text)


# rule set: (dumps option, corvane loads option, the other readers)
RULES = {
    "1.2": (0, 0, {"ruamel": ruamel_c, "ruamel pure": ruamel_pure}),
    "1.1": (O.OPT_YAML_1_1, O.OPT_YAML_1_1 | O.OPT_TIMESTAMPS, {"pyyaml": pyyaml_c, "pyyaml pure": pyyaml_pure}),
    "compat": (O.OPT_PYYAML_COMPAT, O.OPT_PYYAML_COMPAT, {"pyyaml": pyyaml_c, "pyyaml pure": pyyaml_pure}),
}
LAYOUTS = {
    **DUMPS_LAYOUTS,
    "flow width 12": (O.OPT_FLOW_STYLE, 12),
}


# ---- values ---------------------------------------------------------------------------------

# Texts that some reader takes for something other than a string, or that break a
# scanner, when written plain.
HOSTILE = [
    "", "~", "null", "Null", "NULL", "true", "True", "FALSE", "yes", "No", "on", "OFF", "y", "Y", "n", "N", "<<", "=",
    ".inf", "-.Inf", "+.INF", ".nan", ".NaN", "0", "-0", "+1", "012", "08901", "09", "0o17", "0O17", "0x1F", "0X1F",
    "0b101", "0B1", "1_000", "+_1", "_1", "1__0", "1e5", "1E+5", "1.5e-3", "1_e5", ".5", "-.5", "+.5", "5.", "0.",
    "1:30", "10:20:30", "190:20:30.15", "1:60", "0x_", "0b_", "0o_", "._", "+_", "-_", "+._", "9223372036854775808",
    "0x" + "f" * 20, "1.0e+400", "2001-12-14", "2024-11-32", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10",
    "2001-12-14T21:59:43Z", "2001-12-14t21:59:43z", "2001-1-1 1:02:03", "2001-12-14 21:59:43 ", " lead", "trail ",
    "\tlead", "trail\t", "a: b", "a #b", "#c", "-x", "- x", "-", "---", "...", "--- x", "... x", "[", "]", "{", "}",
    ",", "a,b", "?", "? x", "a?b", ":", "x:", "a:b", "&a", "*a", "!t", "|", ">", "'", '"', "%YAML", "@", "`", "\x00",
    "\x07", "\x1b", "\x7f", "\x85", "x\x85y", "\u2028", "\u2028-", "a\u2029b", "\ufeff", "\ufeffx", "x\ufeff",
    "\ufffe", "a\nb", "a\n\nb\n", "\n", "\n\n", "a\n", " a\nb", "a\r\nb", "\r", "a\u2028\nb", "tab\tin", "x" * 200,
    "word " * 40, "é中\U0001f600", "k" * 1030, "é" * 1030,
]
text = st.text(alphabet=st.characters(exclude_categories=["Cs"]), max_size=30)
breaks = st.text(alphabet="ab :#-\n\t\x85\u2028\u2029'\"", max_size=12)
strings = st.one_of(st.sampled_from(HOSTILE), text, breaks)
ints = st.one_of(st.integers(min_value=-2**63, max_value=2**63 - 1), st.sampled_from([2**63, -2**63 - 1, 10**30]))
floats = st.one_of(st.floats(), st.sampled_from([0.0, -0.0, 5e-324, 1e16, 1e-5, 0.1, 1.5, 1e300]))
zones = st.one_of(st.none(), st.integers(min_value=-1439, max_value=1439).map(
    lambda m: datetime.timezone(datetime.timedelta(minutes=m))))
dates = st.dates()
datetimes = st.datetimes(timezones=zones)
scalars = st.one_of(st.none(), st.booleans(), ints, floats, strings, dates, datetimes)
key_scalars = st.one_of(st.none(), st.booleans(), ints, st.floats(allow_nan=False), strings, dates, datetimes)
keys = st.one_of(key_scalars, st.tuples(key_scalars, key_scalars))
values = st.recursive(scalars, lambda inner: st.one_of(st.lists(inner, max_size=4),
                                                         st.dictionaries(keys, inner, max_size=4)), max_leaves=16)


def expected(value, rules):
    """What a reader of the rule set should give back: YAML 1.2 has no timestamps,
    so dates are their text there; tuple keys are sequences, which corvane reads as
    tuples."""
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat() if rules == "1.2" else value
    if isinstance(value, list):
        return [expected(v, rules) for v in value]
    if isinstance(value, tuple):
        return tuple(expected(v, rules) for v in value)
    if isinstance(value, dict):
        return {expected(k, rules): expected(v, rules) for k, v in value.items()}
    return value


def same(a, b):
    """Equality where NaN equals NaN, -0.0 differs from 0.0 and types count."""
    if isinstance(a, float):
        return isinstance(b, float) and ((math.isnan(a) and math.isnan(b)) or
                                         (a == b and math.copysign(1, a) == math.copysign(1, b)))
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        if len(a) != len(b):
            return False
        for ka, va in a.items():
            matches = [k for k in b if k == ka]
            if not matches or not same(ka, matches[0]) or not same(va, b[matches[0]]):
                return False
        return True
    if isinstance(a, datetime.datetime):
        return a == b and (a.tzinfo is None) == (b.tzinfo is None)
    return a == b


def walk(value):
    yield value
    if isinstance(value, (list, tuple)):
        for v in value:
            yield from walk(v)
    elif isinstance(value, dict):
        for k, v in value.items():
            yield from walk(k)
            yield from walk(v)


def has_collection_key(value):
    return any(isinstance(v, dict) and any(isinstance(k, tuple) for k in v) for v in walk(value))


# ---- the differences left ---------------------------------------------------------------------

@dataclasses.dataclass
class Known:
    readers: tuple  # names of the readers that differ
    rules: tuple  # rule sets where they differ
    reason: str
    applies: object  # value -> bool: the generated values the difference excuses
    example: object  # a value that shows the difference today
    option: int = 0  # the layout the example needs to show it


def is_line_breaks_only(value):
    return isinstance(value, str) and value != "" and set(value) == {"\n"}


KNOWN = {
    "collection keys": Known(
        readers=("pyyaml", "pyyaml pure"), rules=("1.1", "compat"),
        reason="PyYAML's safe loader refuses a sequence as a mapping key (found unhashable key); corvane and "
               "ruamel read it as a tuple. The text is valid YAML; no writing makes PyYAML accept it.",
        applies=has_collection_key, example={(1, 2): "x"}),
    "document end after a kept block of line breaks": Known(
        readers=("ruamel pure",), rules=("1.2",),
        reason="A root text of line breaks only is written as a kept block scalar ('|+'); ruamel's pure parser "
               "reads the '...' that ends the document into that scalar, where its C parser (libyaml) and "
               "corvane end the scalar at the marker.",
        applies=is_line_breaks_only, example="\n", option=O.OPT_EXPLICIT_END),
}


def read_back(reader, text):
    try:
        return reader(text)
    except Exception as error:  # a reader that refuses the text differs from the value
        return error


@pytest.mark.parametrize("name", KNOWN)
def test_known_differences_are_still_needed(name):
    known = KNOWN[name]
    for rules in known.rules:
        dump_option, _, readers = RULES[rules]
        text = corvane.dumps(known.example, option=dump_option | known.option)
        for reader_name in known.readers:
            got = read_back(readers[reader_name], text)
            assert not same(got, expected(known.example, rules)), \
                f"{name} no longer differs for {reader_name} under {rules}: remove it from KNOWN"


def report(capsys, lines):
    with capsys.disabled():  # shown in every run, not only failing ones
        print("\n" + "\n".join(lines))


@pytest.mark.parametrize("rules", RULES)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_hostile_text_reads_back(rules, layout):
    """Each hostile text as a key, a value and a flow item, in every layout: no
    generator luck needed for these."""
    dump_option, load_option, readers = RULES[rules]
    layout_option, width = LAYOUTS[layout]
    for hostile in HOSTILE:
        value = {hostile: [hostile, {"k": hostile}]}
        text = corvane.dumps(value, option=dump_option | layout_option, width=width)
        for name, reader in [("corvane", lambda t: corvane.loads(t, option=load_option)), *readers.items()]:
            got = read_back(reader, text)
            assert same(got, value), (name, hostile, text, got)


@pytest.mark.parametrize("rules", RULES)
def test_every_reader_reads_what_dumps_writes(rules, capsys):
    dump_option, load_option, readers = RULES[rules]
    counts = collections.Counter()

    @settings(max_examples=800, deadline=None, database=None,
              suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
    @given(value=values, layout=st.sampled_from(sorted(LAYOUTS)))
    def check(value, layout):
        layout_option, width = LAYOUTS[layout]
        text = corvane.dumps(value, option=dump_option | layout_option, width=width)
        want = expected(value, rules)
        got = read_back(lambda t: corvane.loads(t, option=load_option), text)
        assert same(got, want), (layout, text, got)
        counts["corvane", "agree"] += 1
        for name, reader in readers.items():
            got = read_back(reader, text)
            if same(got, want):
                counts[name, "agree"] += 1
                continue
            excuse = next((k for k, known in KNOWN.items()
                           if name in known.readers and rules in known.rules and known.applies(value)), None)
            assert excuse is not None, (name, layout, text, got)
            counts[name, excuse] += 1

    check()
    report(capsys, [f"dumps under {rules}, read back by {reader}: {outcome} {n}"
                     for (reader, outcome), n in sorted(counts.items())])
    for name in ["corvane", *readers]:
        assert counts[name, "agree"] > 0
