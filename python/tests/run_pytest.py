# SPDX-License-Identifier: Apache-2.0
"""Runs the package's pytest suite; exits 77 (CTest: skipped) when pytest is missing."""
import sys

try:
    import pytest
except ImportError:
    print("pytest not installed for", sys.executable, "(Debian: python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", sys.argv[1]]))
