#!/usr/bin/python3
"""Peak memory of the provider while it uploads one 1 GiB file.

    bench/upload_memory_bench.py [PROVIDER_BINARY]   (default: build/terraform-provider-korvex)

Generates (once) $KORVEX_UPLOAD_TREE (default /tmp/korvex-upload-tree): a
directory holding one file of 1 GiB. Starts the local platform (which hashes
large upload bodies as they arrive and keeps none of their bytes), deploys
the directory through the protocol harness (korvex_project_directory, then
korvex_deployment: refused for the missing file, the upload, created), and
prints the peak resident memory of every provider process the apply started
(one for the plan, one for the apply) with the apply's wall time.
Goal: under 64 MiB.
"""

import os
import sys

from upload_bench_common import binary, deploy_directory, rss_wrapper, start_platform

SIZE = 1 << 30


def make_tree(root):
    path = os.path.join(root, "video.bin")
    if os.path.exists(root + ".complete"):
        return
    os.makedirs(root, exist_ok=True)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(SIZE >> 20):
            f.write(block[i % 251:] + block[:i % 251])
    open(root + ".complete", "w").close()


def main():
    provider = binary(sys.argv)
    tree = os.environ.get("KORVEX_UPLOAD_TREE", "/tmp/korvex-upload-tree")
    make_tree(tree)
    work = os.path.join(tree + ".work")
    os.makedirs(work, exist_ok=True)
    wrapped, record = rss_wrapper(work, provider)
    if os.path.exists(record):
        os.remove(record)
    platform = start_platform()
    try:
        seconds = deploy_directory(platform, wrapped, tree, workdir=work)
        stored = platform.store("files")
    finally:
        platform.stop()
    assert any(f["size"] == SIZE for f in stored.values()), "the platform did not receive the whole file"
    with open(record) as f:
        peaks = [int(line) for line in f if line.strip()]
    print(f"uploaded 1 GiB in an apply of {seconds:.1f} s; provider peak RSS per process: "
          + ", ".join(f"{k / 1024:.1f} MiB" for k in peaks) + f"; max {max(peaks) / 1024:.1f} MiB (goal < 64 MiB)")


if __name__ == "__main__":
    main()
