#!/usr/bin/env bash
# The project's main job: start the local platform, deploy the static site of
# examples/quickstart with the built provider, print the outputs (the
# deployment's URL and its alias), then destroy everything.
# Uses `terraform` when it is on the PATH: the provider is installed with
# scripts/install-local.sh (into ~/.terraform.d/plugins, or KORVEX_PLUGINS_DIR)
# and `terraform init` takes it from that mirror, no dev_overrides. Without
# terraform, the end-to-end harness applies the same configuration. Set
# KORVEX_QUICKSTART_HARNESS=1 to force the harness.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PY=/usr/bin/python3
BIN=${KORVEX_BINARY:-$ROOT/build/terraform-provider-korvex}
if [ ! -x "$BIN" ]; then
  echo "run-quickstart: provider binary not found at $BIN (run scripts/build.sh or set KORVEX_BINARY)" >&2
  exit 1
fi
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvex-quickstart.XXXXXX")
PLATFORM_PID=""
cleanup() {
  if [ -n "$PLATFORM_PID" ]; then kill "$PLATFORM_PID" 2>/dev/null || true; wait "$PLATFORM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# 1. The local platform on a free loopback port.
PYTHONPATH="$ROOT/platform" "$PY" -m korvex_platform --port 0 --url-file "$WORK/url" >"$WORK/platform.log" 2>&1 &
PLATFORM_PID=$!
for _ in $(seq 1 200); do
  [ -s "$WORK/url" ] && break
  if ! kill -0 "$PLATFORM_PID" 2>/dev/null; then
    echo "run-quickstart: the local platform failed to start:" >&2; cat "$WORK/platform.log" >&2; exit 1
  fi
  sleep 0.1
done
[ -s "$WORK/url" ] || { echo "run-quickstart: the local platform did not start in time" >&2; exit 1; }
URL=$(cat "$WORK/url")
echo "Local platform at $URL"

export KORVEX_API_URL="$URL"
export KORVEX_FRAMEWORKS_URL="$URL/v1/frameworks"
export KORVEX_REGIONS_URL="$URL/v1/regions"
export KORVEX_API_TOKEN="quickstartLocalPlatformToken0123"   # the local platform's, never a real one
export KORVEX_BINARY="$BIN"

cp -r "$ROOT/examples/quickstart" "$WORK/quickstart"

if command -v terraform >/dev/null 2>&1 && [ -z "${KORVEX_QUICKSTART_HARNESS:-}" ]; then
  PLUGINS=${KORVEX_PLUGINS_DIR:-$HOME/.terraform.d/plugins}
  INSTALLED=$(KORVEX_PLUGINS_DIR="$PLUGINS" "$ROOT/scripts/install-local.sh" "$BIN")
  printf '%s\n' "$INSTALLED" | sed -n 1,2p
  # Our own CLI configuration, so that a user's ~/.terraformrc (dev_overrides
  # included) does not change which provider this run takes.
  cat >"$WORK/terraformrc" <<RC
provider_installation {
  filesystem_mirror {
    path    = "$PLUGINS"
    include = ["korvex/korvex"]
  }
}
disable_checkpoint = true
RC
  export TF_CLI_CONFIG_FILE="$WORK/terraformrc" TF_IN_AUTOMATION=1
  unset TF_PLUGIN_CACHE_DIR TF_DATA_DIR TF_CLI_ARGS
  echo "Applying examples/quickstart with $(terraform version | head -1)"
  tf() { terraform -chdir="$WORK/quickstart" "$@"; }
  echo "--- terraform init"
  tf init -input=false -no-color
  echo "--- terraform apply"
  tf apply -auto-approve -input=false -no-color
  echo "--- terraform output"
  tf output -no-color
  echo "--- terraform destroy"
  tf destroy -auto-approve -input=false -no-color
else
  echo "Applying examples/quickstart with the end-to-end harness (terraform is not on the PATH)"
  export PYTHONPATH="$ROOT/tests/e2e"
  "$PY" -m tfharness apply "$WORK/quickstart"
  echo "--- destroying"
  "$PY" -m tfharness destroy "$WORK/quickstart"
fi
echo "Quickstart complete."
