#!/usr/bin/env bash
# Builds a stripped release binary and writes the release artefacts to dist/:
#   terraform-provider-korvex_<version>_<os>_<arch>.zip   (terraform-provider-korvex_v<version> inside)
#   terraform-provider-korvex_<version>_manifest.json
#   terraform-provider-korvex_<version>_SHA256SUMS         (the zip and the manifest)
#   terraform-provider-korvex_<version>_SHA256SUMS.sig     (a detached binary GPG signature of
#                                                           SHA256SUMS, when GPG_FINGERPRINT is set)
# A registry, a network mirror or a filesystem mirror (packed layout) serves
# them as they are.
#
#   scripts/release.sh
#
# KORVEX_RELEASE_BINARY  package this binary (a stripped copy) instead of
#                        building one in build-release/ (CI packages the
#                        binary it has already built)
# KORVEX_DIST_DIR        where the artefacts go (default dist/)
# SOURCE_DATE_EPOCH      time stamp of the file inside the zip (default: the
#                        last commit's), so that a rebuild gives the same zip
# GPG_FINGERPRINT        the key of the keyring (GNUPGHOME or ~/.gnupg) that
#                        signs SHA256SUMS; without it the release is unsigned,
#                        for local use only (a registry refuses it)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
VERSION=$(sed -n 's/.*kProviderVersion = "\([^"]*\)".*/\1/p' src/client/client.h)
if [ -z "$VERSION" ]; then
  echo "release: cannot read the provider version from src/client/client.h" >&2
  exit 1
fi
case "$(uname -s)" in
  Linux) OS=linux ;;
  Darwin) OS=darwin ;;
  *) echo "release: unsupported system $(uname -s)" >&2; exit 1 ;;
esac
case "$(uname -m)" in
  x86_64 | amd64) ARCH=amd64 ;;
  aarch64 | arm64) ARCH=arm64 ;;
  *) echo "release: unsupported machine $(uname -m)" >&2; exit 1 ;;
esac

BIN=${KORVEX_RELEASE_BINARY:-}
if [ -z "$BIN" ]; then
  # Release build in its own directory: optimised, no debug info, symbols
  # stripped at link time; tests and benchmarks left out.
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-s \
    -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
  scripts/locked-build cmake --build build-release --target terraform-provider-korvex
  BIN=build-release/terraform-provider-korvex
fi
if [ ! -x "$BIN" ]; then
  echo "release: provider binary not found at $BIN" >&2
  exit 1
fi

DIST=${KORVEX_DIST_DIR:-$ROOT/dist}
mkdir -p "$DIST"
NAME=terraform-provider-korvex_${VERSION}
ZIP=${NAME}_${OS}_${ARCH}.zip
MANIFEST=${NAME}_manifest.json
SUMS=${NAME}_SHA256SUMS
STAGE=$(mktemp -d "${TMPDIR:-/tmp}/korvex-release.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT

EXE=$STAGE/terraform-provider-korvex_v$VERSION
strip --strip-all -o "$EXE" "$BIN"
chmod 755 "$EXE"
EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}

# The zip holds the one executable, with a fixed time stamp and its mode.
/usr/bin/python3 - "$EXE" "$DIST/$ZIP" "$EPOCH" <<'PY'
import os, sys, time, zipfile
exe, out, epoch = sys.argv[1], sys.argv[2], max(int(sys.argv[3]), 315532800)
info = zipfile.ZipInfo(os.path.basename(exe), time.gmtime(epoch)[:6])
info.external_attr = (0o100755 << 16)
info.create_system = 3  # unix, so that the mode is honoured
info.compress_type = zipfile.ZIP_DEFLATED
tmp = out + ".tmp"
with zipfile.ZipFile(tmp, "w") as z, open(exe, "rb") as f:
    z.writestr(info, f.read(), compresslevel=9)
os.replace(tmp, out)
PY

printf '{"version":1,"metadata":{"protocol_versions":["6.0"]}}\n' >"$DIST/$MANIFEST"
(cd "$DIST" && sha256sum "$ZIP" "$MANIFEST" >"$SUMS")

SIG=${SUMS}.sig
rm -f "$DIST/$SIG"
if [ -n "${GPG_FINGERPRINT:-}" ]; then
  if ! gpg --batch --list-secret-keys "$GPG_FINGERPRINT" >/dev/null 2>&1; then
    echo "release: GPG_FINGERPRINT $GPG_FINGERPRINT names no secret key of the keyring" \
      "${GNUPGHOME:-~/.gnupg}; import the signing key or correct the fingerprint" >&2
    exit 1
  fi
  gpg --yes --quiet --local-user "$GPG_FINGERPRINT" --detach-sign --output "$DIST/$SIG" "$DIST/$SUMS"
  SIGNED="signed by $GPG_FINGERPRINT"
else
  echo "release: GPG_FINGERPRINT is not set, so $SUMS is not signed: an unsigned release, for local use" \
    "only (set GPG_FINGERPRINT to a key of your keyring to sign it)" >&2
  SIGNED="unsigned"
fi

echo "Release $VERSION ($OS/$ARCH), $SIGNED, in $DIST:"
(cd "$DIST" && ls -l "$ZIP" "$MANIFEST" "$SUMS" $( [ -f "$SIG" ] && echo "$SIG") | awk '{print "  " $5 "\t" $9}')
echo "  binary: $(du -h "$EXE" | cut -f1) stripped (from $(du -h "$BIN" | cut -f1))"
