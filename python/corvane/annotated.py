"""Scalars that remember where they came from.

``loads(..., option=OPT_ANNOTATED)`` returns strings (and, with
``OPT_ANNOTATE_NUMBERS``, integers and floats) as these subclasses of str, int
and float. They compare, hash and compute exactly like their base values and
carry the same read-only location attributes as ``CorvaneAnnotatedDict``, plus
``__style__``; copy and pickle keep them.

The str and float classes are built into the extension, with the location in
the object itself; int, whose objects vary in size, cannot hold it there, so
CorvaneAnnotatedInt is defined here and keeps it in its instance dict.
"""

from _corvane import _annotated_scalar_classes

__all__ = ["CorvaneAnnotatedStr", "CorvaneAnnotatedInt", "CorvaneAnnotatedFloat"]

CorvaneAnnotatedStr, CorvaneAnnotatedFloat = _annotated_scalar_classes

_INCLUDE_TAGS = frozenset(
    {
        "!include",
        "!include_dir_list",
        "!include_dir_named",
        "!include_dir_merge_list",
        "!include_dir_merge_named",
    }
)


def _field(index, doc):
    return property(lambda self: self._corvane_annotation[index], doc=doc)


class CorvaneAnnotatedInt(int):
    """An int carrying the source location of its YAML scalar."""

    def __new__(
        cls,
        value,
        line,
        column,
        file,
        end_line,
        end_column,
        style,
        source_tag,
        source_target,
        offset,
        end_offset,
    ):
        self = super().__new__(cls, value)
        # One tuple in the instance dict: the properties below are the only way
        # to read it, and none of them can be assigned.
        self.__dict__["_corvane_annotation"] = (
            line,
            column,
            file,
            end_line,
            end_column,
            style,
            source_tag,
            source_target,
            offset,
            end_offset,
        )
        return self

    __line__ = _field(0, "1-based line where the scalar starts.")
    __column__ = _field(1, "1-based column where the scalar starts.")
    __file__ = _field(2, "Path of the scalar's source file, or None.")
    __end_line__ = _field(3, "1-based line of the end position, just past the scalar's last character.")
    __end_column__ = _field(4, "1-based column of the end position, just past the scalar's last character.")
    __style__ = _field(5, "How the scalar was written: 'plain', 'single', 'double', 'literal' or 'folded'.")
    __source_tag__ = _field(6, "The configuration or custom tag that produced the scalar, or None.")
    __source_target__ = _field(7, "The directive argument that produced the scalar, or None.")
    __offset__ = _field(8, "0-based byte offset of the scalar's first source character.")
    __end_offset__ = _field(9, "0-based byte offset just past the scalar's last source character.")

    @property
    def is_secret(self):
        """Whether this value was produced by a `!secret` directive."""
        return self._corvane_annotation[6] == "!secret"

    @property
    def is_env_var(self):
        """Whether this value was produced by an `!env_var` directive."""
        return self._corvane_annotation[6] == "!env_var"

    @property
    def is_include(self):
        """Whether this value was produced by any `!include` directive."""
        return self._corvane_annotation[6] in _INCLUDE_TAGS

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__!r} object attributes are read-only")

    def __delattr__(self, name):
        raise AttributeError(f"{type(self).__name__!r} object attributes are read-only")

    def __reduce__(self):
        # Rebuilt from the plain value and the annotation, so copy, deepcopy and
        # pickle all give an equal value with the same location.
        return (type(self), (int(self),) + self._corvane_annotation)


# Pickle finds it under the package, where users meet it.
CorvaneAnnotatedInt.__module__ = "corvane"
