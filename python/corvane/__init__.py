"""corvane: fast, faithful YAML for Python."""

from _corvane import *  # noqa: F401,F403
from _corvane import __all__ as _native_all

__all__ = list(_native_all)
