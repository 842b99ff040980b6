"""Shared by the upload benchmarks: the local platform, a project, the
protocol harness driving one apply, and a wrapper that records the provider
process's peak resident memory."""

import os
import stat
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from tfharness import Terraform  # noqa: E402
from tfharness.platform import LocalPlatform  # noqa: E402

TOKEN = "benchmarktokenabcdefghijklmn"

# Runs the provider as a child, passes its output through, and appends the
# child's peak resident memory (KiB) to the file named by the first argument.
WRAPPER = r'''#!/usr/bin/python3
import os, sys
out, binary = sys.argv[1], sys.argv[2]
pid = os.fork()
if pid == 0:
    os.execv(binary, [binary] + sys.argv[3:])
_, status, usage = os.wait4(pid, 0)
with open(out, "a") as f:
    f.write(f"{usage.ru_maxrss}\n")
sys.exit(os.waitstatus_to_exitcode(status))
'''


def binary(argv):
    path = argv[1] if len(argv) > 1 else os.environ.get("KORVEX_BINARY", os.path.join(ROOT, "build",
                                                                                      "terraform-provider-korvex"))
    if not os.path.exists(path):
        sys.exit(f"provider binary not found at {path}: pass it as the first argument or set KORVEX_BINARY")
    return os.path.abspath(path)


def rss_wrapper(workdir, real_binary):
    """A provider 'binary' that records peak memory; returns (path, file with one KiB figure per process)."""
    script = os.path.join(workdir, "provider-with-rss")
    record = os.path.join(workdir, "rss.txt")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nexec /usr/bin/python3 {workdir}/wrap.py {record} {real_binary} \"$@\"\n")
    with open(os.path.join(workdir, "wrap.py"), "w") as f:
        f.write(WRAPPER)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    return script, record


def start_platform():
    p = LocalPlatform().start()
    return p


def seed_project(platform):
    (pid,) = platform.seed(projects=[{"name": "bench", "accountId": "team_local"}])["projects"]
    return pid


def deploy_directory(platform, provider, directory, env=None, workdir=None):
    """Applies a directory deployment of `directory`; returns the apply's wall seconds."""
    pid = seed_project(platform)
    e = platform.env(TOKEN)
    e.update({"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "100", **(env or {})})
    config = {
        "provider": {"korvex": {"team": "local-team"}},
        "data": {"korvex_project_directory": {"d": {"path": directory}}},
        "resource": {"korvex_deployment": {"x": {
            "project_id": pid, "files": "${data.korvex_project_directory.d.files}", "path_prefix": directory}}},
    }
    tf = Terraform(config, binary=provider, env=e, workdir=workdir or tempfile.mkdtemp(prefix="korvex-bench-"))
    start = time.monotonic()
    tf.apply()
    return time.monotonic() - start
