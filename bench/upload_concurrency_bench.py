#!/usr/bin/python3
"""Concurrent uploads against a platform that takes 20 ms per upload.

    bench/upload_concurrency_bench.py [PROVIDER_BINARY]   (default: build/terraform-provider-korvex)

Deploys a directory of 200 small files ($KORVEX_UPLOAD_MANY, default
/tmp/korvex-upload-many), every one missing on the platform, whose upload
endpoint waits 20 ms before each answer (a fault rule with a delay), once
with KORVEX_UPLOAD_CONCURRENCY=1 and once with 8, each on a fresh platform.
Reports, per setting, the upload phase (first upload request to the last
one's answer, from the platform's request log) and the whole apply's wall
time, best of ROUNDS (default 3). Goal: 8 at least 4 times faster than 1.
"""

import os
import sys
import time

from upload_bench_common import binary, deploy_directory, start_platform

FILES = 200
DELAY = 0.020


def make_tree(root):
    os.makedirs(root, exist_ok=True)
    for i in range(FILES):
        with open(os.path.join(root, f"f{i:03d}.txt"), "wb") as f:
            f.write(f"file {i}\n".encode() * 50)


def one_run(provider, tree, concurrency):
    platform = start_platform()
    try:
        platform.fault("^/v2/dakto/files$", method="POST", delay=DELAY, count=-1)
        wall = deploy_directory(platform, provider, tree, env={"KORVEX_UPLOAD_CONCURRENCY": str(concurrency)})
        uploads = platform.requests("POST", "^/v2/dakto/files$")
    finally:
        platform.stop()
    assert len(uploads) == FILES and all(u["status"] == 200 for u in uploads), "not every file was uploaded once"
    times = sorted(u["time"] for u in uploads)
    # The log records each request when it arrives; the last answer leaves DELAY later.
    return times[-1] - times[0] + DELAY, wall


def main():
    provider = binary(sys.argv)
    tree = os.environ.get("KORVEX_UPLOAD_MANY", "/tmp/korvex-upload-many")
    make_tree(tree)
    rounds = int(os.environ.get("ROUNDS", "3"))
    best = {}
    for _ in range(rounds):
        for c in (1, 8):
            phase, wall = one_run(provider, tree, c)
            old = best.get(c)
            best[c] = (min(phase, old[0]), min(wall, old[1])) if old else (phase, wall)
    for c in (1, 8):
        print(f"concurrency {c}: {FILES} uploads in {best[c][0]:.2f} s (apply {best[c][1]:.2f} s)")
    print(f"speed-up of the upload phase: {best[1][0] / best[8][0]:.1f}x (goal >= 4x); "
          f"of the whole apply: {best[1][1] / best[8][1]:.1f}x")


if __name__ == "__main__":
    main()
