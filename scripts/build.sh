#!/usr/bin/env bash
# Configures and builds the provider, its tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default
