"""The package's exception classes, and how the extension finds them: by name in
corvane.exceptions on first use, with our own internal-error class when that
fails, and a fresh attempt on the next call."""

import os
import pickle
import subprocess
import sys
import textwrap

import pytest

import corvane
import corvane.exceptions as exc

VALUE_ERRORS = {"CorvaneParseError", "CorvaneDecodeError", "CorvaneSchemaError", "CorvaneComplexKeyError",
                "CorvaneDuplicateKeyError"}
NAMES = [
    "CorvaneParseError", "CorvaneDecodeError", "CorvaneEncodeError", "CorvaneEnvVarError", "CorvaneSchemaError",
    "CorvaneIncludeError", "CorvaneComplexKeyError", "CorvaneDuplicateKeyError", "CorvaneIncludeDepthError",
    "CorvaneSecretNotFoundError", "CorvaneUnserializableError", "CorvaneCircularIncludeError",
    "CorvaneIncludeNotFoundError", "CorvaneIncludeConfinementError",
]


@pytest.mark.parametrize("name", NAMES)
def test_class_shape(name):
    cls = getattr(exc, name)
    assert issubclass(cls, exc.CorvaneError)
    assert issubclass(cls, ValueError) == (name in VALUE_ERRORS)
    assert getattr(corvane, name) is cls
    error = cls("something failed")
    assert str(error) == "something failed"
    assert error.args == ("something failed",)
    # Attributes exist only when the failure has them.
    for attribute in ("file", "line", "column", "include_stack", "schema_path"):
        assert not hasattr(error, attribute)


@pytest.mark.parametrize("name", NAMES)
def test_attributes_survive_pickle(name):
    error = getattr(exc, name)("bad thing at line 3, column 4")
    error.file, error.line, error.column = "/srv/a.yaml", 3, 4
    error.include_stack = [("/srv/root.yaml", 7)]
    error.schema_path = "$.servers[2].port"
    back = pickle.loads(pickle.dumps(error))
    assert type(back) is type(error)
    assert str(back) == str(error)
    assert (back.file, back.line, back.column) == ("/srv/a.yaml", 3, 4)
    assert back.include_stack == [("/srv/root.yaml", 7)]
    assert back.schema_path == "$.servers[2].port"


def test_include_failures_share_a_base():
    for name in ("CorvaneIncludeDepthError", "CorvaneCircularIncludeError", "CorvaneIncludeNotFoundError",
                 "CorvaneIncludeConfinementError"):
        assert issubclass(getattr(exc, name), exc.CorvaneIncludeError)
    assert issubclass(exc.CorvaneUnserializableError, exc.CorvaneEncodeError)


def test_extension_raises_the_package_class():
    with pytest.raises(exc.CorvaneDecodeError):
        corvane.yaml_version(b"\xff")


def run_fresh(script):
    """Runs `script` in a new interpreter, where no exception class is cached yet."""
    env = dict(os.environ)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    result = subprocess.run([sys.executable, "-W", "error", "-c", textwrap.dedent(script)], env=env, cwd=root,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_missing_module_raises_internal_error_and_is_retried():
    run_fresh("""
        import sys
        import _corvane
        sys.modules["corvane.exceptions"] = None  # the import now fails
        seen = []
        for _ in range(2):
            try:
                _corvane.yaml_version(b"\\xff")
            except Exception as e:
                seen.append(e)
        first, second = seen
        assert type(first) is type(second), (first, second)
        assert type(first).__name__ == "InternalError" and type(first).__module__ == "_corvane"
        assert isinstance(first, RuntimeError) and not isinstance(first, ValueError)
        assert str(first).startswith(
            "failed to import exception corvane.exceptions.CorvaneDecodeError: ModuleNotFoundError"), str(first)
        assert isinstance(first.__cause__, ImportError)
        # The internal-error class is not part of the module's surface.
        assert "InternalError" not in _corvane.__all__ and not hasattr(_corvane, "InternalError")

        del sys.modules["corvane.exceptions"]
        import corvane.exceptions
        try:
            _corvane.yaml_version(b"\\xff")
        except corvane.exceptions.CorvaneDecodeError as e:
            assert str(e).startswith("invalid UTF-8"), str(e)
        else:
            raise AssertionError("no exception")
    """)


def test_missing_class_raises_internal_error_and_is_retried():
    run_fresh("""
        import sys, types
        import _corvane
        import corvane  # the package itself stays intact
        fake = types.ModuleType("corvane.exceptions")
        sys.modules["corvane.exceptions"] = fake
        try:
            _corvane.yaml_version(b"\\xff")
        except RuntimeError as e:
            assert str(e).startswith(
                "failed to import exception corvane.exceptions.CorvaneDecodeError: AttributeError"), str(e)
        class CorvaneDecodeError(ValueError):
            pass
        fake.CorvaneDecodeError = CorvaneDecodeError
        for _ in range(2):
            try:
                _corvane.yaml_version(b"\\xff")
            except CorvaneDecodeError:
                pass
        # Found once, kept: replacing the attribute later changes nothing.
        fake.CorvaneDecodeError = KeyError
        try:
            _corvane.yaml_version(b"\\xff")
        except CorvaneDecodeError:
            pass
    """)
