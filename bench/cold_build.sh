#!/usr/bin/env bash
# Cold build as a new user makes it: a fresh clone of the last commit, no
# compiler cache, the README's build command (scripts/build.sh: the provider
# binary, two jobs) on two cores.
#   bench/cold_build.sh [BUILD_PRESET]     default: default (the provider); all: everything
# On a shared machine, hold a build slot while it runs:
#   flock /tmp/kbuild.1.lock bench/cold_build.sh
# Prints the wall and CPU time of configure plus build, the load average
# before and after, and the number of objects compiled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-default}"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvex-cold-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT

commit="$(git -C "$root" rev-parse HEAD)"
git clone -q "$root" "$work/src"
git -C "$work/src" checkout -q "$commit"

export CCACHE_DISABLE=1
cores="0,1"
echo "commit: $commit ($(git -C "$root" log -1 --format=%s "$commit" | cut -c1-70))"
echo "preset: $preset; cores: $cores of $(nproc --all); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
( cd "$work/src" && /usr/bin/time -f "cpu: %U s user, %S s system; peak rss %M KiB" \
    taskset -c "$cores" scripts/build.sh "$preset" >"$work/build.log" 2>"$work/time.log" ) || {
  tail -30 "$work/build.log" "$work/time.log" >&2
  exit 1
}
end=$(date +%s.%N)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
tail -1 "$work/time.log"
echo "objects compiled: $(grep -c 'Building CXX object' "$work/build.log"), links: $(grep -c 'Linking CXX' "$work/build.log")"
awk -v s="$start" -v e="$end" 'BEGIN { t = e - s; printf "cold build: %d min %.1f s wall (%.1f s)\n", t / 60, t - 60 * int(t / 60), t }'
