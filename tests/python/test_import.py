"""What the module and the package expose after import: names and their order,
option values, signatures, classes, and a clean import under -W error."""

import inspect
import os
import subprocess
import sys

import pytest

import _corvane
import corvane
import corvane.exceptions

FUNCTIONS = ["loads", "loads_all", "dumps", "to_json", "schema_ref", "yaml_version", "dump_includes", "dump_includes_map"]
# Options are read from the module, not copied from its source: what is pinned
# below is the contract callers store in their own code (names, bits, order).
OPTIONS = [name for name in _corvane.__all__ if name.startswith("OPT_")]
CLASSES = ["CorvaneDocument", "CorvaneDocumentView", "CorvaneNode", "CorvaneTag", "CorvaneAnnotatedDict",
           "CorvaneAnnotatedList"]


def test_all_lists_every_name_in_order():
    assert _corvane.__all__ == FUNCTIONS + OPTIONS + CLASSES
    for name in _corvane.__all__:
        assert hasattr(_corvane, name), name


def test_option_values_are_their_bits():
    # Each option is its own bit, declared in bit order with no gaps, so options
    # combine with | and a stored value keeps its meaning across releases.
    assert len(OPTIONS) == 34
    for bit, name in enumerate(OPTIONS):
        assert getattr(_corvane, name) == 1 << bit, name
    assert (OPTIONS[0], OPTIONS[-1]) == ("OPT_YAML_1_1", "OPT_TIMESTAMPS")
    assert (_corvane.OPT_YAML_1_1, _corvane.OPT_REJECT_COMPLEX_KEYS) == (1, 65536)
    assert (_corvane.OPT_UTC_Z, _corvane.OPT_TIMESTAMPS) == (4294967296, 8589934592)
    assert all(type(getattr(_corvane, name)) is int for name in OPTIONS)


SIGNATURES = {
    "loads": "(data, /, *, option=None, include_dir=None, schema=None, schema_resolver=None, tag_handler=None, "
             "tags=None, root_path=None, on_missing_secret=None, on_missing_env_var=None)",
    "loads_all": "(data, /, *, option=None, tag_handler=None, tags=None)",
    "dumps": "(obj, /, *, default=None, option=None, serializers=None, width=None)",
    "to_json": "(obj, /, *, default=None, option=None)",
    "schema_ref": "(data, /)",
    "yaml_version": "(data, /)",
    "dump_includes": "(doc, /, *, include_dir=None)",
    "dump_includes_map": "(doc, /)",
}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_signatures(name):
    function = getattr(_corvane, name)
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert function.__name__ == name
    assert function.__module__ == "_corvane"
    # The documentation is the signature and nothing more.
    assert function.__doc__ is None or function.__doc__.strip() == ""


def test_loads_parameters_are_positional_data_and_keyword_options():
    params = list(inspect.signature(_corvane.loads).parameters.values())
    assert params[0].kind is inspect.Parameter.POSITIONAL_ONLY
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY and p.default is None for p in params[1:])


@pytest.mark.parametrize("name, module", [
    ("CorvaneDocument", "builtins"), ("CorvaneDocumentView", "builtins"), ("CorvaneNode", "builtins"),
    ("CorvaneTag", "corvane"), ("CorvaneAnnotatedDict", "corvane"), ("CorvaneAnnotatedList", "corvane"),
])
def test_class_modules_and_docs(name, module):
    cls = getattr(_corvane, name)
    assert cls.__name__ == name
    assert cls.__module__ == module
    assert cls.__doc__


def test_class_bases():
    assert _corvane.CorvaneAnnotatedDict.__bases__ == (dict,)
    assert _corvane.CorvaneAnnotatedList.__bases__ == (list,)
    for name in ("CorvaneDocument", "CorvaneDocumentView", "CorvaneNode", "CorvaneTag"):
        assert getattr(_corvane, name).__bases__ == (object,)


def test_text_signatures_of_constructible_classes():
    assert str(inspect.signature(_corvane.CorvaneTag)) == "(tag, value)"
    assert str(inspect.signature(_corvane.CorvaneAnnotatedDict)) == "(*_args, **_kwargs)"
    assert str(inspect.signature(_corvane.CorvaneAnnotatedList)) == "(*_args, **_kwargs)"


@pytest.mark.parametrize("name", ["CorvaneDocument", "CorvaneDocumentView", "CorvaneNode"])
def test_document_classes_are_not_constructible(name):
    with pytest.raises(TypeError):
        getattr(_corvane, name)()


def test_package_reexports_module():
    assert corvane.__all__[: len(_corvane.__all__)] == list(_corvane.__all__)
    for name in _corvane.__all__:
        assert getattr(corvane, name) is getattr(_corvane, name)
    extra = corvane.__all__[len(_corvane.__all__):]
    assert extra[:3] == ["CorvaneAnnotatedStr", "CorvaneAnnotatedInt", "CorvaneAnnotatedFloat"]
    assert extra[3:] == corvane.exceptions.__all__


def test_import_under_warnings_as_errors():
    subprocess.run([sys.executable, "-W", "error", "-c", "import corvane"], check=True)
    subprocess.run([sys.executable, "-W", "error", "-c", "import _corvane"], check=True)


def test_subinterpreters_are_refused():
    # Classes and caches are process-wide, so they must never be shared with a
    # second interpreter: the import there fails cleanly instead.
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed, match="does not support loading in subinterpreters"):
            interp.exec("import _corvane")
    finally:
        interp.close()


# Run inside a subinterpreter: reports through the pipe whether the import worked.
SUBINTERPRETER_IMPORT = """
import os
try:
    import {module}
except ImportError as error:
    outcome = "refused: " + str(error)
else:
    outcome = "imported"
os.write({fd}, outcome.encode())
"""


@pytest.mark.parametrize("module", ["_corvane", "corvane"])
def test_legacy_subinterpreters_are_refused(module):
    # Symptom: a subinterpreter with the legacy configuration imported the module
    # and got the main interpreter's exception classes, so its `except` clauses
    # missed corvane's errors. Cause: that configuration skips the check of the
    # module's "no subinterpreters" slot.
    import _testcapi

    read, write = os.pipe()
    try:
        status = _testcapi.run_in_subinterp(SUBINTERPRETER_IMPORT.format(module=module, fd=write))
        os.close(write)
        write = None
        with os.fdopen(read, "rb") as pipe:
            read = None
            outcome = pipe.read().decode()
    finally:
        for fd in (read, write):
            if fd is not None:
                os.close(fd)
    assert status == 0
    assert outcome == ("refused: module _corvane does not support loading in subinterpreters: "
                       "only the main interpreter can import it")
    # The main interpreter's module is untouched by the refusal.
    assert corvane.loads("a: [1]") == {"a": [1]}
