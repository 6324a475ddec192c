import subprocess
import sys

import _corvane
import corvane


def test_package_reexports_module():
    assert corvane.__all__ == list(_corvane.__all__)


def test_import_under_warnings_as_errors():
    subprocess.run([sys.executable, "-W", "error", "-c", "import corvane"], check=True)
