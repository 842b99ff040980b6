"""How long a large apply takes under the platform's rate limit, against the
floor the limit sets: N projects with one variable each, applied by the real
terraform CLI at -parallelism=20, with the local platform limiting the API to
RATE requests a second (bursts of 2 x RATE). The floor is the time the
allowed calls need at that rate once the first burst is used.

    python3 bench/rate_limit_bench.py [BINARY] [--projects 60] [--rates 5,10]
"""

import argparse
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import tfcli  # noqa: E402
from tfharness.platform import LocalPlatform  # noqa: E402

TOKEN = "benchmarktokenabcdefghijklmn"


def config(n):
    return {
        "provider": {"korvex": {"team": "local-team"}},
        "resource": {
            "korvex_project": {f"p{i}": {"name": f"bench-{i:03d}"} for i in range(n)},
            "korvex_project_environment_variable": {f"v{i}": {
                "project_id": f"${{korvex_project.p{i}.id}}", "key": "KEY", "value": f"value-{i:03d}",
                "target": ["production"]} for i in range(n)},
        },
    }


def run(platform, mirror, workdir, n, rate):
    platform.reset()
    burst = 2 * rate
    platform.control("POST", "config", {"rate_limit": {"rate": rate, "burst": burst}})
    env = platform.env(TOKEN)
    env["KORVEX_API_TOKEN"] = TOKEN
    tf = tfcli.TerraformCLI(workdir, mirror, env=env, timeout=3600)
    tf.set_config(config(n))
    tf.init()
    platform.clear_requests()
    start = time.monotonic()
    tf.run("apply", "-input=false", "-no-color", "-auto-approve", "-parallelism=20")
    took = time.monotonic() - start
    sent = platform.requests()
    allowed = sum(1 for r in sent if r["status"] != 429)
    floor = max(0, allowed - burst) / rate
    platform.control("POST", "config", {"rate_limit": None})
    return allowed, len(sent) - allowed, took, floor


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.environ.get(
        "KORVEX_BINARY", os.path.join(ROOT, "build", "terraform-provider-korvex")))
    ap.add_argument("--projects", type=int, default=60)
    ap.add_argument("--rates", default="5,10")
    args = ap.parse_args()
    if not tfcli.find_terraform():
        sys.exit("terraform is not on the PATH")
    binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory() as tmp, LocalPlatform() as platform:
        mirror = tfcli.ProviderMirror(os.path.join(tmp, "mirror"), binary)
        print(f"{args.projects} projects + {args.projects} variables, -parallelism=20")
        print(f"{'rate/s':>7} {'calls':>6} {'429s':>5} {'apply s':>8} {'floor s':>8} {'ratio':>6}")
        for rate in (int(r) for r in args.rates.split(",")):
            allowed, limited, took, floor = run(platform, mirror, os.path.join(tmp, f"r{rate}"), args.projects, rate)
            ratio = took / floor if floor else float("nan")
            print(f"{rate:>7} {allowed:>6} {limited:>5} {took:>8.1f} {floor:>8.1f} {ratio:>6.2f}", flush=True)


if __name__ == "__main__":
    main()
