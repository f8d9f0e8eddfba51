# The module's tests run from ctest, which puts the built package on PYTHONPATH and names
# the built quilmera-batch and the source folder in the environment.
import os
import pathlib

import pytest


def _required(name):
    value = os.environ.get(name)
    if not value:
        raise pytest.UsageError(f"{name} is not set: run these tests through ctest")
    return value


@pytest.fixture(scope="session")
def batch_program():
    return _required("QUILMERA_BATCH")


@pytest.fixture(scope="session")
def source_dir():
    return pathlib.Path(_required("QUILMERA_SOURCE_DIR"))
