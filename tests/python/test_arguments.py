"""Argument handling shared by the operations: keyword-only options where None and
leaving the argument out mean the same, unsigned integers through the index
protocol with a note naming the argument, and paths through os.fspath."""

import pathlib

import pytest

import corvane


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def notes(error):
    return getattr(error, "__notes__", [])


@pytest.mark.parametrize("call, argument", [
    pytest.param(lambda v: corvane.loads("a", option=v), "option", id="loads option"),
    pytest.param(lambda v: corvane.loads_all("a", option=v), "option", id="loads_all option"),
    pytest.param(lambda v: corvane.dumps(1, option=v), "option", id="dumps option"),
    pytest.param(lambda v: corvane.dumps(1, width=v), "width", id="dumps width"),
    pytest.param(lambda v: corvane.to_json(1, option=v), "option", id="to_json option"),
])
@pytest.mark.parametrize("value, error", [
    pytest.param(-1, OverflowError, id="negative"),
    pytest.param(2**64, OverflowError, id="above 64 bits"),
    pytest.param(Index(-5), OverflowError, id="negative index"),
    pytest.param(1.5, TypeError, id="float"),
    pytest.param("1", TypeError, id="str"),
])
def test_unsigned_arguments_refused(call, argument, value, error):
    with pytest.raises(error) as info:
        call(value)
    assert type(info.value) is error
    assert notes(info.value) == [f"while processing '{argument}'"]


@pytest.mark.parametrize("value", [None, 0, 2**64 - 1, True, Index(7)], ids=["None", "0", "max", "bool", "index"])
def test_unsigned_arguments_accepted(value):
    # Conversion succeeds: whatever the bits then select, it is not an argument error.
    try:
        corvane.loads("a", option=value)
    except (TypeError, OverflowError):
        raise
    except Exception:
        pass
    assert corvane.dumps(1, width=value) == b"1\n"
    assert corvane.to_json(1, option=value) == b"1"


@pytest.mark.parametrize("argument", ["include_dir", "root_path"])
def test_path_arguments(argument):
    with pytest.raises(TypeError) as info:
        corvane.loads("a", **{argument: 5})
    assert notes(info.value) == [f"while processing '{argument}'"]
    for path in ("/tmp", b"/tmp", pathlib.Path("/tmp"), None):
        assert corvane.loads("a", **{argument: path}) == "a"


def test_arguments_are_converted_in_order_before_data():
    with pytest.raises(OverflowError):
        corvane.loads(5, option=-1, include_dir=5)
    with pytest.raises(TypeError) as info:
        corvane.loads(5, include_dir=5, root_path=5)
    assert notes(info.value) == ["while processing 'include_dir'"]
    with pytest.raises(TypeError) as info:
        corvane.loads(5, root_path=5)
    assert notes(info.value) == ["while processing 'root_path'"]
    with pytest.raises(TypeError, match="requires str, bytes"):
        corvane.loads(5, option=1)


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda: corvane.loads(), "loads() missing required positional argument: 'data'", id="missing"),
    pytest.param(lambda: corvane.loads("a", 1), "loads() takes 1 positional argument but 2 were given",
                 id="extra positional"),
    pytest.param(lambda: corvane.loads("a", opton=1), "loads() got an unexpected keyword argument 'opton'",
                 id="unknown keyword"),
    pytest.param(lambda: corvane.loads(data="a"),
                 "loads() got some positional-only arguments passed as keyword arguments: 'data'", id="data by name"),
    pytest.param(lambda: corvane.dumps(1, indent=2), "dumps() got an unexpected keyword argument 'indent'",
                 id="dumps unknown"),
    pytest.param(lambda: corvane.to_json(1, width=80), "to_json() got an unexpected keyword argument 'width'",
                 id="to_json has no width"),
    pytest.param(lambda: corvane.loads_all("a", schema=None),
                 "loads_all() got an unexpected keyword argument 'schema'", id="loads_all has no schema"),
    pytest.param(lambda: corvane.dump_includes_map(None, include_dir=None),
                 "dump_includes_map() got an unexpected keyword argument 'include_dir'", id="map has no include_dir"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("call", [
    pytest.param(lambda: corvane.dump_includes(object(), include_dir="/tmp"), id="dump_includes"),
    pytest.param(lambda: corvane.dump_includes_map(object()), id="dump_includes_map"),
])
def test_include_write_back_wants_a_document(call):
    with pytest.raises(TypeError, match="argument 'doc' must be CorvaneDocument") as info:
        call()
    assert info.value.__notes__ == ["while processing 'doc'"]
