"""Runs the module's tests with pytest (python3-pytest): status 77 (a skip for
CTest) when this interpreter cannot load the module, as under the sanitizer
builds without their runtime."""

import sys

try:
    import gridshift  # noqa: F401
except ImportError as error:
    print("the module does not load here: %s" % error)
    sys.exit(77)

import pytest

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
