"""Helpers shared by the Python tests: small-stack threads, nested values and the
reference-leak measure (meaningful only on a debug build of the interpreter)."""

import gc
import sys
import threading

import pytest
from hypothesis import strategies as st

import corvane

needs_debug_build = pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of Python")


def run_with_small_stack(fn, stack_size=256 * 1024):
    """Runs fn on a thread with a small stack; returns its result or raises its error here."""
    outcome = {}

    def target():
        try:
            outcome["value"] = fn()
        except BaseException as error:  # handed back to the test thread
            outcome["error"] = error

    old = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=target)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def nested(levels, inner):
    """inner wrapped in `levels` one-item lists."""
    value = inner
    for _ in range(levels):
        value = [value]
    return value


def attempt(call):
    """The call with any Exception swallowed: failure paths are measured too."""
    def run():
        try:
            call()
        except Exception:
            pass
    return run


def assert_no_leak(operation, rounds, warm_up=500):
    """A leak shows in every round; the interpreter's own caches settle and may add
    a little to one round now and then, so the smallest round decides."""
    for _ in range(warm_up):
        operation()
    growth = []
    for _ in range(3):
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(rounds):
            operation()
        gc.collect()
        growth.append(sys.gettotalrefcount() - before)
    assert min(growth) < rounds // 10, growth


# Layout options of dumps as (option bits, width), shared by the writer's tests.
DUMPS_LAYOUTS = {
    "default": (0, None),
    "indent 4": (corvane.OPT_INDENT_4, None),
    "indentless": (corvane.OPT_INDENTLESS_SEQUENCES, None),
    "flow": (corvane.OPT_FLOW_STYLE, None),
    "single quotes": (corvane.OPT_SINGLE_QUOTES, None),
    "null keyword": (corvane.OPT_NULL_AS_KEYWORD, None),
    "null tilde": (corvane.OPT_NULL_AS_TILDE, None),
    "sort keys": (corvane.OPT_SORT_KEYS, None),
    "explicit start end": (corvane.OPT_EXPLICIT_START | corvane.OPT_EXPLICIT_END, None),
    "width 1": (0, 1),
}


# Lines of the block shapes the quick reader takes, and of the ones next to them
# that it must leave to the full decoder, joined into texts.
_BLOCK_LINE = st.tuples(
    st.sampled_from(["", " ", "  ", "    ", "      "]),
    st.sampled_from(["", "- ", "- - ", "-", "? ", "--- ", "... ", "# c"]),
    st.sampled_from(["", "k", "k2", "'q'", '"d"', "1", "-1", "x y", "<<", "[]", "&a", "*a", "!t",
                     "a key across blocks"]),
    st.sampled_from(["", ":", ": ", ": v", ": 'v'", ': "v"', ": 1.5", ": ~", ": []", ": {}", ": a: b", ": - x",
                     ": [1]", ": |", ": |-", ": |+", ": |2", ": >", " #c", ":#", ": x #c", "\t", ": 'it''s'",
                     ": caf\u00e9", " \u00e9t\u00e9", ": \u0085", ": \ufeff", ": [a, 'b', 1]", ": [a,]",
                     ": [a b, c: d]", ": [x #y]", ": [-1,2 ]", ": a value of more than sixteen bytes  ",
                     ": 12345678901234567.5", ": " + "x" * 70]),
)


def block_texts():
    # A long comment after the lines, when drawn, leaves room past each of them, which
    # the quick reader needs to take a line whole.
    texts = st.lists(_BLOCK_LINE, min_size=1, max_size=8).map(lambda lines: "".join("".join(line) + "\n"
                                                                                    for line in lines))
    return st.tuples(texts, st.booleans()).map(lambda t: t[0] + ("#" + " room" * 16 + "\n" if t[1] else ""))


def compare_readers(docs, mine, theirs, same, classify):
    """Reads every text with both readers (each a callable giving an outcome pair,
    ("value", v) or ("error", text)); returns the counts of agreements, of refusals by
    both and of each classified difference, and the differences no class claims."""
    counts = {"agree": 0, "both refuse": 0}
    unexplained = []
    for text in docs:
        a, b = mine(text), theirs(text)
        if a[0] == b[0] == "value" and same(a[1], b[1]):
            counts["agree"] += 1
        elif a[0] == b[0] == "error":
            counts["both refuse"] += 1
        else:
            name = classify(text, a, b)
            if name is None:
                unexplained.append((text, a, b))
            else:
                counts[name] = counts.get(name, 0) + 1
    return counts, unexplained
