"""Fixtures of the end-to-end suite.

platform: the local platform (one process per session, reset before each
          test); .url, .env(token), .requests(), .fault(...), .seed(...).
tf:       a tfharness.Terraform bound to the platform with a valid token.
make_tf:  factory for more harness instances: make_tf(config=None, env=None).
binary:   path of the provider binary under test (KORVEX_BINARY).
tf_cli:   a tfcli.TerraformCLI: the real terraform executable bound to the
          platform, installing the binary from a session-wide filesystem
          mirror; skips where terraform is not on the PATH.
make_tf_cli: factory for more CLI working directories: make_tf_cli(env=None).
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tfharness import LocalPlatform, Terraform, default_binary  # noqa: E402
from tfharness import proto  # noqa: E402
import tfcli  # noqa: E402

# Deployments poll this often (ms) under the real CLI, as test_deployment's harness does.
CLI_ENV = {"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"}

# 24+ letters and digits: passes the provider's token check.
TOKEN = "kvxLocalTestToken0123456789abcdef"


def pytest_configure(config):
    config.addinivalue_line("markers", "cli: runs the real terraform CLI (skipped where terraform is not "
                                       "on the PATH; the harness covers the same ground)")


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


@pytest.fixture(scope="session")
def cli_mirror(binary, tmp_path_factory):
    """The filesystem mirror, plug-in cache and CLI configuration shared by
    every real-CLI test of the session."""
    if not tfcli.find_terraform():
        pytest.skip("terraform is not on the PATH")
    return tfcli.ProviderMirror(tmp_path_factory.mktemp("terraform-cli"), binary)


@pytest.fixture
def make_tf_cli(platform, cli_mirror, tmp_path):
    made = []

    def make(env=None, name=None):
        e = platform.env(TOKEN)
        e.update(CLI_ENV)
        e.update(env or {})
        workdir = tmp_path / (name or f"cli-{len(made)}")
        made.append(workdir)
        return tfcli.TerraformCLI(str(workdir), cli_mirror, env=e)
    return make


@pytest.fixture
def tf_cli(make_tf_cli):
    return make_tf_cli(name="cli")
