# Handles hold one reference to their document each and give it back when they go;
# operations that fail midway give back every reference they took.
import sys

import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP
TEXT = "# c\na: &x {b: [1, 2]}\nc: *x\nd: text\n"

OPERATIONS = {
    "views and values": lambda doc: (doc["a"]["b"][0], doc.get("zz", None), doc["c"].to_dict()),
    "nodes": lambda doc: (doc.node["a"]["b"][1].range(), doc.node["c"].target, doc.node["a"].aliases, doc.anchors),
    "walk and keys": lambda doc: (doc.walk(), doc.keys(), doc.locate(["a", "b"]), len(doc)),
    "failed lookups": lambda doc: [doc.get(k, 0) for k in ("zz", 5, 1.5)] + [doc["a"].get(9, 0)],
    "edits": lambda doc: (doc.__setitem__("e", [1]), doc.__delitem__("e"), doc.node["d"].__setattr__("value", "t")),
    "refused edits": lambda doc: [_swallow(lambda: doc.__delitem__("a")), _swallow(lambda: doc.node["a"].detach())],
    "text": lambda doc: (doc.to_yaml(), doc["a"].to_yaml(), corvane.dumps(doc), corvane.to_json(doc)),
}


def _swallow(call):
    try:
        call()
    except Exception:
        pass


@pytest.mark.parametrize("name", OPERATIONS)
def test_operations_return_document_references(name):
    doc = corvane.loads(TEXT, option=RT)
    OPERATIONS[name](doc)  # warm-up
    before = sys.getrefcount(doc)
    for _ in range(200):
        OPERATIONS[name](doc)
    assert sys.getrefcount(doc) == before
