#!/usr/bin/env bash
# Builds the value decoder fuzz target with clang and runs it for a bounded
# time. Usage: scripts/run-fuzz.sh [seconds]   (default 60)
# Exits non-zero when the fuzzer finds a crash; the crashing input is left in
# $BUILD/fuzz-artifacts/.
set -euo pipefail

SECONDS_TO_RUN="${1:-60}"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KORVEX_FUZZ_BUILD:-/work/build-fuzz}"
TARGET=value_decoder_fuzz

# A build directory configured for another checkout is started afresh.
if [[ -f "$BUILD/CMakeCache.txt" ]] &&
   ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$SRC" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
fi
if [[ ! -f "$BUILD/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEX_FUZZ=ON -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF -DKORVEX_STATIC_DEPS=OFF >/dev/null
fi
"$SRC/scripts/locked-build" cmake --build "$BUILD" -j2 --target "$TARGET"

CORPUS="$BUILD/fuzz-corpus/$TARGET"
ARTIFACTS="$BUILD/fuzz-artifacts"
mkdir -p "$CORPUS" "$ARTIFACTS"

# Seeds: msgpack values of the fixed types, and "type JSON\nJSON value" pairs.
seed() { printf -- "$2" >"$CORPUS/seed-$1"; }
seed nil '\xc0'
seed unknown '\xd4\x00\x00'
seed refined '\xc7\x03\x0c\x81\x01\xc2'
seed refined-prefix '\xc7\x05\x0c\x81\x02\xa2ab'
seed string '\xa5hello'
seed int '\xcd\x01\x2c'
seed uint64 '\xcf\xff\xff\xff\xff\xff\xff\xff\xff'
seed float '\xcb\x3f\xe0\x00\x00\x00\x00\x00\x00'
seed bignum '\xb4123456789012345678901'
seed dynamic '\x92\xc4\x0f["list","bool"]\x91\xc3'
seed dynamic-object '\x92\xc4\x1d["object",{"a":"string"},["a"]]\x81\xa1a\xa1x'
seed list-of-sets '\x92\x92\x01\x02\x90'
seed map-of-items '\x81\xa1k\x83\xa1a\xa1x\xa1d\xc0\xa1n\xcb\x7f\xf0\x00\x00\x00\x00\x00\x00'
seed root '\x89\xa1s\xa1x\xa1n\x05\xa1b\xc3\xa1l\x91\xa1y\xa2st\x91\x83\xa1a\xc0\xa1d\xd4\x00\x00\xa1n\xc0\xa1m\x81\xa1k\x91\x01\xa1o\xc0\xa1t\x93\xa1s\x92\xc4\x08"number"\x07\x90\xa1d\xc0'
seed json-object '["object",{"a":"string","n":"number","l":["list","bool"]}]\n{"a":5,"n":"12345678901234567890123","l":["true",false]}'
seed json-dynamic '"dynamic"\n{"value":{"k":[1.5e300]},"type":["map",["tuple",["number"]]]}'
seed json-set '["set",["object",{"x":"number"}]]\n[{"x":1},{"x":1.0},{"x":-0}]'
seed number-text '-12.3400e-7'

set +e
"$BUILD/$TARGET" "$CORPUS" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$ARTIFACTS/" -print_final_stats=1
rc=$?
set -e
if [[ $rc -ne 0 ]]; then
  echo "fuzzing found a failure (exit $rc); inputs in $ARTIFACTS" >&2
fi
exit $rc
