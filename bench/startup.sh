#!/usr/bin/env bash
# Start-up and protocol figures of the provider binary.
#   bench/startup.sh [BINARY] [RUNS]
# Reports, with the cookie and a P-521 client certificate as Terraform sends
# them: the median time from exec to the handshake line over RUNS starts
# (default 30) with the CPU time, page faults and threads at that moment; the
# median GetProviderSchema round trip next to the client's floor (a health
# check); the resident memory after GetProviderSchema and after
# ConfigureProvider. Needs Debian's python3 with grpcio, grpc_tools, msgpack.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
binary="${1:-${KORVEX_BINARY:-$root/build/terraform-provider-korvex}}"
runs="${2:-30}"
py=/usr/bin/python3

if [ ! -x "$binary" ]; then
  echo "no provider binary at $binary (pass it as the first argument)" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The client certificate, shaped like Terraform's: P-521, self-signed,
# CN/SAN localhost, CA, client and server authentication.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -sha512 -nodes \
  -keyout "$work/client.key" -out "$work/client.pem" -days 1 -subj "/O=HashiCorp/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign" \
  -addext "extendedKeyUsage=clientAuth,serverAuth" 2>/dev/null

mkdir -p "$work/stubs"
"$py" -m grpc_tools.protoc -I "$root/proto" --python_out="$work/stubs" --grpc_python_out="$work/stubs" \
  "$root/proto/tfplugin6.proto" "$root/proto/plugin.proto"

echo "binary: $binary ($(du -h "$binary" | cut -f1))"
"$py" "$here/plugin_bench.py" "$binary" "$work/client.pem" "$work/client.key" "$work/stubs" "$runs"
