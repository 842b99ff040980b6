"""Fixtures of the end-to-end suite.

platform: the local platform (one process per session, reset before each
          test); .url, .env(token), .requests(), .fault(...), .seed(...).
tf:       a tfharness.Terraform bound to the platform with a valid token.
make_tf:  factory for more harness instances: make_tf(config=None, env=None).
binary:   path of the provider binary under test (KORVEX_BINARY).
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tfharness import LocalPlatform, Terraform, default_binary  # noqa: E402
from tfharness import proto  # noqa: E402

# 24+ letters and digits: passes the provider's token check.
TOKEN = "kvxLocalTestToken0123456789abcdef"


def pytest_sessionstart(session):
    proto.load()  # generate the gRPC stubs once, up front


@pytest.fixture(scope="session")
def binary():
    path = default_binary()
    if not os.path.exists(path):
        pytest.fail(f"provider binary not found at {path}; build it or set KORVEX_BINARY", pytrace=False)
    return path


@pytest.fixture(scope="session")
def _platform_process():
    p = LocalPlatform().start()
    yield p
    p.stop()


@pytest.fixture
def platform(_platform_process):
    _platform_process.reset()
    return _platform_process


@pytest.fixture
def make_tf(platform, binary, tmp_path):
    def make(config=None, env=None, **kw):
        e = platform.env(TOKEN)
        e.update(env or {})
        return Terraform(config, binary=binary, env=e, workdir=str(tmp_path), **kw)
    return make


@pytest.fixture
def tf(make_tf):
    return make_tf()


@pytest.fixture
def token():
    return TOKEN
