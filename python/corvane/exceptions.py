"""The exceptions corvane raises.

The extension looks these classes up by name when it first needs one, so they
live here, in plain Python, where users can import, subclass and pickle them.
Failures tied to a place in the input carry ``file`` (str or None), ``line`` and
``column`` (1-based); include failures also carry ``include_stack``, a list of
(file, line) pairs from the outermost include; schema failures carry
``schema_path``. An attribute is present only when the failure has that detail.
"""

__all__ = [
    "CorvaneError",
    "CorvaneParseError",
    "CorvaneDecodeError",
    "CorvaneEncodeError",
    "CorvaneEnvVarError",
    "CorvaneSchemaError",
    "CorvaneIncludeError",
    "CorvaneComplexKeyError",
    "CorvaneDuplicateKeyError",
    "CorvaneIncludeDepthError",
    "CorvaneSecretNotFoundError",
    "CorvaneUnserializableError",
    "CorvaneCircularIncludeError",
    "CorvaneIncludeNotFoundError",
    "CorvaneIncludeConfinementError",
]


class CorvaneError(Exception):
    """Base class of every corvane failure about the data it reads or writes."""


# Input that cannot be read is a bad value, as users of other loaders expect.
class CorvaneParseError(CorvaneError, ValueError):
    """The text is not valid YAML (or an included file is not)."""


class CorvaneDecodeError(CorvaneError, ValueError):
    """The input bytes cannot be decoded, or a mapping key cannot be hashed."""


class CorvaneSchemaError(CorvaneError, ValueError):
    """The document does not satisfy its schema; ``schema_path`` names the data path."""


class CorvaneComplexKeyError(CorvaneParseError):
    """A collection is used as a mapping key where complex keys are refused."""


class CorvaneDuplicateKeyError(CorvaneParseError):
    """A mapping repeats a key where duplicate keys are refused."""


class CorvaneEncodeError(CorvaneError):
    """A Python object cannot be written as YAML or JSON."""


class CorvaneUnserializableError(CorvaneEncodeError):
    """An object is of a type the writer cannot represent."""


class CorvaneEnvVarError(CorvaneError):
    """An ``!env_var`` directive names a variable that is not set and has no default."""


class CorvaneSecretNotFoundError(CorvaneError):
    """A ``!secret`` directive names a secret that no ``secrets.yaml`` defines."""


class CorvaneIncludeError(CorvaneError):
    """An include directive failed, or an include cannot be written back."""


class CorvaneIncludeDepthError(CorvaneIncludeError):
    """Includes are nested too deeply."""


class CorvaneCircularIncludeError(CorvaneIncludeError):
    """A file includes itself, directly or through other files."""


class CorvaneIncludeNotFoundError(CorvaneIncludeError):
    """An included file or directory does not exist."""


class CorvaneIncludeConfinementError(CorvaneIncludeError):
    """An included path resolves outside the include directory."""
