#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the end-to-end harness
# over the real binary, and a bounded fuzzing run of the value decoder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh all
fuzz_seconds="${KORVEX_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
  scripts/run-fuzz.sh "$fuzz_seconds"
fi
ctest --preset default -j2
