#!/usr/bin/env bash
# Configures build/ and builds the provider binary, build/terraform-provider-korvex
# (the tests, benchmarks and tools are built by scripts/test.sh, or here with
# `scripts/build.sh all`).
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset "${1:-default}"
