"""Scalars that remember where they came from.

``loads(..., option=OPT_ANNOTATED)`` returns strings (and, with
``OPT_ANNOTATE_NUMBERS``, integers and floats) as these subclasses of str, int
and float. They compare, hash and compute exactly like their base values and
carry the same read-only location attributes as ``CorvaneAnnotatedDict``, plus
``__style__``; copy and pickle keep them.
"""

__all__ = ["CorvaneAnnotatedStr", "CorvaneAnnotatedInt", "CorvaneAnnotatedFloat"]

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


class _AnnotatedScalar:
    # str and int allow no slots of their own, so the annotation lives in the
    # instance dict of each concrete class.
    __slots__ = ()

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
        return (type(self), (self._plain(),) + self._corvane_annotation)


class CorvaneAnnotatedStr(_AnnotatedScalar, str):
    """A str carrying the source location and quoting style of its YAML scalar."""

    def _plain(self):
        return str.__str__(self)


class CorvaneAnnotatedInt(_AnnotatedScalar, int):
    """An int carrying the source location of its YAML scalar."""

    def _plain(self):
        return int(self)


class CorvaneAnnotatedFloat(_AnnotatedScalar, float):
    """A float carrying the source location of its YAML scalar."""

    def _plain(self):
        return float(self)


for _cls in (CorvaneAnnotatedStr, CorvaneAnnotatedInt, CorvaneAnnotatedFloat):
    # Pickle finds them under the package, where users meet them.
    _cls.__module__ = "corvane"
del _cls
