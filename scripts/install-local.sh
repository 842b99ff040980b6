#!/usr/bin/env bash
# Installs the provider into Terraform's implied local mirror, so that a plain
# `terraform init` selects it for source "korvex/korvex" and records it in the
# lock file: no dev_overrides, no override warnings.
#
#   scripts/install-local.sh [BINARY]
#
# BINARY defaults to $KORVEX_BINARY, else build/terraform-provider-korvex
# (built with scripts/build.sh when it is missing). The installed copy is
# stripped. KORVEX_PLUGINS_DIR changes the mirror's root (default
# ~/.terraform.d/plugins, which Terraform searches without any configuration).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VERSION=$(sed -n 's/.*kProviderVersion = "\([^"]*\)".*/\1/p' "$ROOT/src/client/client.h")
if [ -z "$VERSION" ]; then
  echo "install-local: cannot read the provider version from src/client/client.h" >&2
  exit 1
fi

case "$(uname -s)" in
  Linux) OS=linux ;;
  Darwin) OS=darwin ;;
  *) echo "install-local: unsupported system $(uname -s)" >&2; exit 1 ;;
esac
case "$(uname -m)" in
  x86_64 | amd64) ARCH=amd64 ;;
  aarch64 | arm64) ARCH=arm64 ;;
  *) echo "install-local: unsupported machine $(uname -m)" >&2; exit 1 ;;
esac

BIN=${1:-${KORVEX_BINARY:-}}
if [ -z "$BIN" ]; then
  BIN=$ROOT/build/terraform-provider-korvex
  if [ ! -x "$BIN" ]; then
    echo "install-local: building the provider first (scripts/build.sh)"
    "$ROOT/scripts/build.sh"
  fi
fi
if [ ! -x "$BIN" ]; then
  echo "install-local: provider binary not found at $BIN" >&2
  exit 1
fi

PLUGINS=${KORVEX_PLUGINS_DIR:-$HOME/.terraform.d/plugins}
DEST_DIR=$PLUGINS/registry.terraform.io/korvex/korvex/$VERSION/${OS}_${ARCH}
DEST=$DEST_DIR/terraform-provider-korvex_v$VERSION
mkdir -p "$DEST_DIR"
# Strip into a temporary file and rename it, so that a running Terraform never
# sees a half-written provider.
TMP=$(mktemp "$DEST_DIR/.terraform-provider-korvex.XXXXXX")
trap 'rm -f "$TMP"' EXIT
strip --strip-all -o "$TMP" "$BIN"
chmod 755 "$TMP"
mv -f "$TMP" "$DEST"
trap - EXIT

echo "Installed terraform-provider-korvex $VERSION ($(du -h "$DEST" | cut -f1), stripped) as"
echo "  $DEST"
cat <<EOF
Use it with:
  terraform {
    required_providers {
      korvex = { source = "korvex/korvex", version = "$VERSION" }
    }
  }
then run \`terraform init\`. A working directory whose .terraform.lock.hcl recorded another
build of $VERSION refuses this one: delete the file's korvex/korvex entry and run \`terraform init\` again.
EOF
CLI_CONFIG=${TF_CLI_CONFIG_FILE:-$HOME/.terraformrc}
if [ -f "$CLI_CONFIG" ] && grep -q provider_installation "$CLI_CONFIG"; then
  echo "Note: $CLI_CONFIG has its own provider_installation block, which replaces the implied"
  echo "mirror; add a filesystem_mirror { path = \"$PLUGINS\" } entry to it."
fi
