"""OPT_PYYAML_COMPAT reads as PyYAML's safe loader reads: the scalar classes, the standard
tags, merge keys, verbatim tags and big integers, then a differential run over generated
documents against PyYAML itself, whose remaining differences are listed with reasons."""

import base64
import datetime
import math
import random

import pytest
import yaml

import corvane
from support import assert_no_leak, attempt, compare_readers, needs_debug_build

COMPAT = corvane.OPT_PYYAML_COMPAT
Y11 = corvane.OPT_YAML_1_1


# PyYAML's safe loader on libyaml, and its pure-Python twin for the differential run.
LOADERS = {"libyaml": yaml.CSafeLoader, "python": yaml.SafeLoader}


def pyyaml(text, loader=yaml.CSafeLoader):
    return yaml.load(text, Loader=loader)


def same(a, b):
    """Equal values of the same types all the way down; NaN equals NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, datetime.datetime):
        return a == b and a.utcoffset() == b.utcoffset()
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return len(a) == len(b) and all(k in b and same(v, b[k]) for k, v in a.items())
    return a == b


# ---- the classes that once read differently ---------------------------------------------

# Each text read by PyYAML and by the compatible mode; the comment says what main gave.
@pytest.mark.parametrize("text", [
    pytest.param("-.5", id="sign before a leading dot"),  # was -0.5
    pytest.param("+.5", id="plus before a leading dot"),  # was 0.5
    pytest.param("0X1F", id="upper-case hex prefix"),  # was 31
    pytest.param("0B101", id="upper-case binary prefix"),  # was 5
    pytest.param("0_x1F", id="underscore before a prefix"),  # was 31
    pytest.param("1.0e+1_0", id="underscore in an exponent"),  # was 1e10
    pytest.param("1:3_0", id="underscore after the first base-60 piece"),  # was 90
    pytest.param("1:030.5", id="three-digit base-60 piece"),  # was 90.5
    pytest.param("1:30.5e+1", id="base-60 float with exponent"),  # was 365.0
    pytest.param("2001-12-14T21:59:43.10z", id="lower-case z"),  # was a datetime
    pytest.param("68:50:48.301754", id="base-60 float summed as PyYAML sums"),  # 1 ulp off
    pytest.param("2001-12-14t21:59:43.10-05:00", id="lower-case t"),
    pytest.param("[1_0:30, 0:30.5, 1.e+5, 0o17, 1e5, _1, 0_]", id="shapes that agreed already"),
])
def test_scalar_classes_read_as_pyyaml(text):
    assert same(corvane.loads(text, option=COMPAT), pyyaml(text))


@pytest.mark.parametrize("text, expected", [
    pytest.param("-.5", -0.5, id="signed dot float"),
    pytest.param("0X1F", 31, id="upper-case prefix"),
    pytest.param("1.0e+1_0", 1e10, id="underscore in exponent"),
])
def test_the_1_1_mode_keeps_its_rules(text, expected):
    assert same(corvane.loads(text, option=Y11), expected)


def test_the_1_2_mode_keeps_its_rules():
    assert same(corvane.loads("[-.5, +.5, 0X1F, ! '12']"), [-0.5, 0.5, 31, "12"])


@pytest.mark.parametrize("text", [
    pytest.param("!!binary aGVsbG8gd29y\n  bGQ=", id="binary"),
    pytest.param("!!set {a, b, 3}", id="set"),
    pytest.param("!!omap [a: 1, b: [2], c: 3]", id="omap"),
    pytest.param("!!pairs [a: 1, a: 2]", id="pairs"),
    pytest.param("[!!timestamp 2001-1-5, !!timestamp '2001-12-14 21:59:43.10 -5']", id="tagged timestamps"),
    pytest.param("- ! '2001-12-14'\n- ! \"12\"\n- ! 'yes'", id="non-specific tag reads as plain"),
    pytest.param("[!!null abc, !!bool YeS, !!int 0o17, !!float .NaN, !!float 1e5]", id="constructors on tagged text"),
    pytest.param("a: &a {x: 1, y: 1}\nb: &b {x: 2}\nc:\n  <<: *a\n  z: 0\n  <<: *b", id="later merge key wins"),
    pytest.param("c: {x: 0, <<: {x: 1}, <<: {x: 2}}", id="explicit key wins over every merge"),
    pytest.param("c: {<<: [{x: 1}, {x: 2, y: 2}], <<: {y: 3}}", id="sequence source: earlier element wins"),
])
def test_standard_tags_and_merges_read_as_pyyaml(text):
    assert same(corvane.loads(text, option=COMPAT), pyyaml(text))


def test_standard_tag_values():
    # Symptom: !!binary, !!set, !!omap and !!pairs were dropped to their plain values.
    # Cause: the decoder discarded every standard tag the resolver does not type.
    got = corvane.loads("[!!binary aGk=, !!set {a}, !!omap [a: 1], !!binary 'aGk']", option=COMPAT)
    assert got == [b"hi", {"a"}, [("a", 1)], "aGk"]  # not base64: PyYAML refuses, the text stays


@pytest.mark.parametrize("road", [0, corvane.OPT_ANNOTATED], ids=["plain", "annotated"])
def test_timestamp_spellings_on_every_road(road):
    # A lower-case "z" zone is a string to PyYAML; "t" is a separator to both.
    got = corvane.loads("[2001-12-14T21:59:43.10z, 2001-12-14t21:59:43Z]", option=COMPAT | road)
    assert got == pyyaml("[2001-12-14T21:59:43.10z, 2001-12-14t21:59:43Z]")


def test_impossible_dates_stay_strings():
    # PyYAML raises on these; the compatible mode keeps the text.
    assert corvane.loads("[2001-02-30, !!timestamp 2001-13-01]", option=COMPAT) == ["2001-02-30", "2001-13-01"]


# ---- verbatim standard tags -------------------------------------------------------------

@pytest.mark.parametrize("option", [0, Y11, COMPAT], ids=["1.2", "1.1", "compat"])
def test_verbatim_standard_tag_means_its_type(option):
    # Symptom: !<tag:yaml.org,2002:int> 1 read as '1' and reached tag_handler as a custom tag.
    # Cause: verbatim tags were never compared with the standard long forms.
    seen = []
    got = corvane.loads("[!<tag:yaml.org,2002:int> 1, !<tag:yaml.org,2002:str> 2, !<tag:x.org,1:int> 3]",
                        option=option, tag_handler=lambda tag, value: seen.append(tag) or value)
    assert got == [1, "2", "3"]
    assert seen == ["tag:x.org,1:int"]


# ---- big integers -------------------------------------------------------------------------

@pytest.mark.parametrize("text, option, expected", [
    pytest.param("1" * 5000, 0, (10**5000 - 1) // 9, id="5000 decimal digits"),
    pytest.param("-" + "9" * 4400, 0, -(10**4400 - 1), id="negative, over the limit"),
    pytest.param("0x" + "f" * 4000, 0, int("f" * 4000, 16), id="long hex"),
    pytest.param("0b" + "1" * 20000, Y11, int("1" * 20000, 2), id="long binary"),
    pytest.param("1_000" * 1000, Y11, 1000 * (10**4000 - 1) // 9999, id="underscores"),
    pytest.param("-0" + "7" * 6000, COMPAT, -int("7" * 6000, 8), id="long octal, compat"),
    pytest.param("1" + ":59" * 3000, COMPAT, 2 * 60**3000 - 1, id="long base 60, compat"),
])
def test_big_integers_stay_numbers(text, option, expected):
    # Symptom: integers over Python's 4,300-digit string limit loaded as str (hex ones as
    # a str of decimal digits). Cause: the int was parsed from decimal text.
    got = corvane.loads(text, option=option)
    assert type(got) is int and got == expected


# ---- the differential run -----------------------------------------------------------------

PIECES = ["0", "1", "7", "9", "12", "_", "__", ".", ":", "e", "E", "+", "-", "x", "X", "b", "B", "o", "O",
          "inf", "Inf", "nan", "NaN", "t", "T", "z", "Z", "a", "f", "F", " ", "yes", "No", "on", "OFF",
          "null", "~", "<<", "=", "2001-12-14", "2001-1-5", "2001-02-30", "21:59:43", "1:2:3", ".10",
          "-05:00", " -5", "59", "60", "030"]


def tokens(rng, count):
    for _ in range(count):
        text = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 5))).strip()
        if text in ("-", "?", ":") or text.startswith(("- ", "? ", ": ")):
            text = "x" + text  # a block indicator, not a scalar
        if text:
            yield text


def class_documents(rng, count):
    """Scalars of every class built on purpose, plain, tagged and quoted."""
    def number():
        sign = rng.choice(["", "", "-", "+"])
        digits = "".join(rng.choice("0123456789_") for _ in range(rng.randint(1, 6))).lstrip("_") or "1"
        return sign + rng.choice([
            digits, "0" + digits.replace("8", "7").replace("9", "0"), "0x" + digits + "aF", "0b1_0",
            digits + "." + digits, "." + digits, digits + ".e+" + str(rng.randint(0, 400)),
            digits + ".5e-" + str(rng.randint(0, 30)), digits.lstrip("0") + ":" + str(rng.randint(0, 70)),
            "1" + digits.lstrip("0") + ":" + str(rng.randint(0, 59)) + ":" + str(rng.randint(0, 59)) + ".25",
            str(rng.getrandbits(rng.choice([8, 64, 200]))),
        ])

    def timestamp():
        y, mo, d = rng.randint(1, 2999), rng.randint(1, 13), rng.randint(1, 31)
        date = rng.choice(["%04d-%02d-%02d" % (y, mo, d), "%04d-%d-%d" % (y, mo, d)])
        if rng.random() < 0.3:
            return date
        time = "%d:%02d:%02d" % (rng.randint(0, 24), rng.randint(0, 59), rng.randint(0, 60))
        frac = rng.choice(["", ".", ".1", ".1234567"])
        zone = rng.choice(["", "Z", "z", "+05:30", " -5", "+0530", "-23:59", "+24:00"])
        return date + rng.choice(["T", "t", " ", "\t"]) + time + frac + zone

    words = ["yes", "No", "ON", "off", "y", "n", "true", "FALSE", "null", "~", "Null", "", "TRUE", "nULL"]
    for _ in range(count):
        scalar = rng.choice([number, number, timestamp, lambda: rng.choice(words)])()
        form = rng.randrange(8)
        if form == 0:
            tag = rng.choice(["!!int", "!!float", "!!bool", "!!null", "!!str", "!!timestamp", "!"])
            yield "%s '%s'" % (tag, scalar)
        elif form == 1:
            yield "k: '%s'\nv: %s" % (scalar, scalar)
        elif form == 2:
            other = rng.choice([number, timestamp])()
            tag = rng.choice(["!!omap", "!!pairs", "!!set", "!!seq"])
            body = "{%s, %s}" % (scalar or "''", other) if tag == "!!set" else "[k: %s, j: %s]" % (scalar, other)
            yield "%s %s" % (tag, body)
        elif form == 3:
            keys = ["x", "y", "z"]
            def source():
                return "{%s}" % ", ".join("%s: %d" % (k, rng.randint(0, 9)) for k in rng.sample(keys, 2))
            merges = ", ".join("<<: %s" % rng.choice([source(), "[%s, %s]" % (source(), source()), "*a"])
                               for _ in range(rng.randint(1, 3)))
            yield "a: &a %s\nb: {%s, %s: %s}" % (source(), merges, rng.choice(keys), scalar or "''")
        else:
            yield scalar if scalar else "''"


HOSTILE = ["\u2028", "\x85", "\t", "'", '"', "\\", "#", ": ", " -", "\ufeff", "\U0001f600", "\x00", "\x7f",
           "\r\n", "\u00e9", "---", "...", "&a", "*a", "!x", "%", "@", "`", "{", "]", ",", "|", ">"]


def python_value(rng, depth=0):
    kind = rng.randrange(12 if depth < 3 else 8)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([rng.randint(-10**6, 10**6), rng.getrandbits(70) - 2**69, 2**63, -2**63])
    if kind == 2:
        return rng.choice([rng.uniform(-1e6, 1e6), math.inf, -math.inf, -0.0, 1e300, 5e-324,
                           rng.random() * 10 ** rng.randint(-30, 30)])
    if kind == 3:
        return "".join(rng.choice(HOSTILE + PIECES) for _ in range(rng.randint(0, 6)))
    if kind == 4:
        return rng.choice(list(tokens(rng, 1)) or ["x"])
    if kind == 5:
        return datetime.date(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28))
    if kind == 6:
        zone = rng.choice([None, datetime.timezone.utc, datetime.timezone(datetime.timedelta(minutes=-330))])
        return datetime.datetime(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                 rng.randint(0, 59), rng.randint(0, 59), rng.choice([0, 100000, 123456]), zone)
    if kind == 7:
        return bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))
    if kind == 8:
        return [python_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    if kind == 9:
        return {str(python_value(rng, 3)): python_value(rng, depth + 1) for _ in range(rng.randint(0, 4))}
    if kind == 10:
        return {rng.choice(["a", 1, 2.5, None, True]): python_value(rng, depth + 1) for _ in range(3)}
    return {str(rng.randint(0, 9)) for _ in range(rng.randint(0, 3))}


def dumped_documents(rng, count):
    for _ in range(count):
        value = python_value(rng)
        style = rng.choice([None, None, "'", '"'])
        flow = rng.choice([None, True, False])
        dumper = rng.choice([yaml.SafeDumper, yaml.CSafeDumper])
        yield yaml.dump(value, Dumper=dumper, default_style=style, default_flow_style=flow,
                        allow_unicode=rng.random() < 0.5, width=rng.choice([80, 20, 10**6]))


def generated_documents():
    rng = random.Random(20261214)
    docs = []
    for text in tokens(rng, 6000):
        docs.append(text)
        docs.append("k: " + text)
        docs.append("[" + text + "]" if "," not in text else text)
    docs.extend(class_documents(rng, 4000))
    docs.extend(dumped_documents(rng, 5000))
    return docs


def outcome(load, text):
    try:
        return "value", load(text)
    except Exception as error:  # the loaders' own errors; a crash would not be an Exception
        return "error", type(error).__name__


# Every difference left, with why. Each entry: an example that must still differ (the
# list fails when an entry goes stale) and a test that claims generated differences.
KNOWN = [
    ("pyyaml-refuses",
     "PyYAML's safe loader raises where the compatible mode returns a value (the string, for a "
     "scalar): impossible dates and times, tagged text that its int(), float() or bool table "
     "refuse, '=' and a lone '<<' (tags it cannot build), '0x_' and '0b_' (int() of nothing), "
     "collection keys (unhashable), and flow texts that libyaml's scanner refuses, such as [12:]",
     "2001-02-30",
     lambda text, mine, theirs: theirs[0] == "error" and mine[0] == "value"),
    ("libyaml-flow-dash",
     "libyaml reads a lone '-' before a flow indicator as the string '-'; YAML lets no plain "
     "scalar start with '-' followed by ']' or ',', and the reader refuses it",
     "[-]",
     lambda text, mine, theirs: mine[0] == "error" and theirs == ("value", ["-"])),
    ("yaml-1.1-line-breaks",
     "PyYAML takes U+0085, U+2028 and U+2029 for line breaks, as YAML 1.1 did, and folds the "
     "spaces around them; the reader follows YAML 1.2, where they are ordinary characters "
     "(corvane's writer escapes them, so its own output reads the same in both)",
     "'a\u2028  b'",
     lambda text, mine, theirs: mine[0] == theirs[0] == "value" and any(c in text for c in "\x85\u2028\u2029")),
]


def classify(text, mine, theirs):
    for name, _reason, _example, claims in KNOWN:
        if claims(text, mine, theirs):
            return name
    return None


@pytest.mark.parametrize("name, reason, example", [(k[0], k[1], k[2]) for k in KNOWN], ids=[k[0] for k in KNOWN])
def test_known_differences_still_differ(name, reason, example):
    mine, theirs = outcome(lambda t: corvane.loads(t, option=COMPAT), example), outcome(pyyaml, example)
    assert not (mine[0] == theirs[0] == "value" and same(mine[1], theirs[1])), f"{name} is stale: {reason}"
    assert classify(example, mine, theirs) == name


@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_generated_documents_read_as_pyyaml(loader):
    docs = generated_documents()
    counts, unexplained = compare_readers(
        docs, lambda t: outcome(lambda u: corvane.loads(u, option=COMPAT), t), lambda t: outcome(lambda u: pyyaml(u, loader), t),
        same, classify)
    print(f"\nOPT_PYYAML_COMPAT against PyYAML's {loader.__name__}, {len(docs)} documents: {counts}")
    assert not unexplained, "\n".join(repr(u) for u in unexplained[:20]) + f"\n({len(unexplained)} in all)"
    assert counts["agree"] > 0.9 * len(docs)


# ---- references ---------------------------------------------------------------------------

BUILT = ("[!!binary aGk=, !!binary aGk, !!set {a, [1]: 2}, !!set [x], !!omap [a: 1], !!pairs [a, b: 2], "
         "-" + "9" * 5000 + ", 0x" + "f" * 100 + "]")


@needs_debug_build
@pytest.mark.parametrize("call", [
    pytest.param(lambda: corvane.loads(BUILT, option=COMPAT), id="standard tags and big integers"),
    pytest.param(attempt(lambda: corvane.loads("!!set {[1]: 2, {a: 1}: 3}", option=COMPAT,
                                               tags={"!x": str})), id="set of collection keys"),
])
def test_built_values_do_not_leak(call):
    assert_no_leak(call, 1000)
