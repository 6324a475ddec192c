"""corvane: fast, faithful YAML for Python.

Everything the extension module ``_corvane`` exports, the annotated scalar
classes, and the exception classes of ``corvane.exceptions``.
"""

from _corvane import *  # noqa: F401,F403
from _corvane import __all__ as _native_all

from corvane.annotated import CorvaneAnnotatedFloat, CorvaneAnnotatedInt, CorvaneAnnotatedStr
from corvane.annotated import __all__ as _annotated_all
from corvane.exceptions import *  # noqa: F401,F403
from corvane.exceptions import __all__ as _exceptions_all

__all__ = list(_native_all) + list(_annotated_all) + list(_exceptions_all)
