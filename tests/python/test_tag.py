"""CorvaneTag: an immutable (tag, value) pair for custom-tagged values."""

import copy
import gc
import pickle
import weakref

import pytest

import corvane
from corvane import CorvaneTag


def test_holds_tag_text_and_the_very_value():
    value = [1, 2]
    tag = CorvaneTag("!x", value)
    assert tag.tag == "!x" and type(tag.tag) is str
    assert tag.value is value and tag.value is tag.value
    assert repr(tag) == "CorvaneTag('!x', ...)"


@pytest.mark.parametrize("args, kwargs", [
    pytest.param(("!t", 5), {}, id="positional"),
    pytest.param((), {"tag": "!t", "value": 5}, id="keywords"),
    pytest.param(("!t",), {"value": 5}, id="mixed"),
])
def test_accepted_calls(args, kwargs):
    tag = CorvaneTag(*args, **kwargs)
    assert (tag.tag, tag.value) == ("!t", 5)


@pytest.mark.parametrize("args, kwargs", [
    pytest.param(("!t",), {}, id="tag only"),
    pytest.param(("!t", 1, 2), {}, id="three positional"),
    pytest.param(("!t", 1), {"extra": 2}, id="unknown keyword"),
    pytest.param(("!t", 1), {"tag": "!u"}, id="tag twice"),
    pytest.param((), {}, id="nothing"),
])
def test_refused_calls(args, kwargs):
    with pytest.raises(TypeError):
        CorvaneTag(*args, **kwargs)


@pytest.mark.parametrize("tag", [5, b"!x", None], ids=["int", "bytes", "None"])
def test_tag_must_be_str(tag):
    with pytest.raises(TypeError) as info:
        CorvaneTag(tag, 1)
    assert info.value.__notes__ == ["while processing 'tag'"]


@pytest.mark.parametrize("tag", ["plain", "", "!ü'\"", "tag:example.com,2000:x"])
def test_any_text_is_kept_as_written(tag):
    made = CorvaneTag(tag, None)
    assert made.tag == tag and made.value is None
    assert repr(made) == f"CorvaneTag('{tag}', ...)"  # no escaping


def test_lone_surrogate_tag_refused():
    with pytest.raises(UnicodeEncodeError) as info:
        CorvaneTag("!\ud800", 1)
    assert info.value.__notes__ == ["while processing 'tag'"]


def test_str_subclass_tag_gives_plain_str():
    class Name(str):
        pass

    assert type(CorvaneTag(Name("!n"), 1).tag) is str


def test_read_only():
    tag = CorvaneTag("!x", 1)
    for attribute in ("tag", "value", "other"):
        with pytest.raises(AttributeError):
            setattr(tag, attribute, 2)


@pytest.mark.parametrize("other, equal", [
    pytest.param(CorvaneTag("!x", [1, {"a": 2}]), True, id="same tag and value"),
    pytest.param(CorvaneTag("!y", [1, {"a": 2}]), False, id="other tag"),
    pytest.param(CorvaneTag("!x", [1, {"a": 3}]), False, id="other value"),
    pytest.param(("!x", [1, {"a": 2}]), False, id="a tuple is not a tag"),
])
def test_equality_by_tag_and_value(other, equal):
    # Tags read twice from the same text compared unequal, since only identity counted.
    tag = CorvaneTag("!x", [1, {"a": 2}])
    assert (tag == other) is equal and (tag != other) is not equal


def test_hash_by_tag_and_value():
    assert hash(CorvaneTag("!x", (1, "a"))) == hash(CorvaneTag("!x", (1, "a")))
    assert len({CorvaneTag("!x", 1), CorvaneTag("!x", 1), CorvaneTag("!y", 1)}) == 2
    with pytest.raises(TypeError):
        hash(CorvaneTag("!x", [1]))  # as for a tuple holding a list


def test_pickle_copy_and_deepcopy():
    # pickle and deepcopy of anything holding a tag failed: the class could not be rebuilt.
    value = {"k": [1, CorvaneTag("!inner", "v")]}
    tag = CorvaneTag("!outer", value)
    for copied in (pickle.loads(pickle.dumps(tag)), copy.deepcopy(tag)):
        assert type(copied) is CorvaneTag and copied == tag
        assert copied.value is not value and copied.value["k"][1] == CorvaneTag("!inner", "v")
    shallow = copy.copy(tag)
    assert shallow == tag and shallow.value is value
    loaded = corvane.loads("a: !mine [1, 2]", option=corvane.OPT_PASSTHROUGH_TAG)
    assert pickle.loads(pickle.dumps(loaded)) == loaded == {"a": CorvaneTag("!mine", [1, 2])}


class Box:
    pass


def test_cycle_through_value_is_collected():
    holder = Box()
    holder.tag = CorvaneTag("!loop", holder)
    ref = weakref.ref(holder)
    del holder
    gc.collect()
    assert ref() is None


def test_subclass_instances():
    class Mine(CorvaneTag):
        pass

    mine = Mine("!m", 3)
    assert isinstance(mine, CorvaneTag) and (mine.tag, mine.value) == ("!m", 3)
