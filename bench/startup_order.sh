#!/usr/bin/env bash
# Writes bench/startup_order.txt, the functions that the link places first (see
# CMakeLists.txt): those run by a start up to the handshake, then those run by
# GetProviderSchema and ConfigureProvider, in that order, as callgrind records
# them. Run it after a change that moves much start-up code, then rebuild.
#   bench/startup_order.sh [BINARY]
# Needs valgrind and what bench/startup.sh needs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
binary="${1:-${KORVEX_BINARY:-$root/build/terraform-provider-korvex}}"
py=/usr/bin/python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -sha512 -nodes \
  -keyout "$work/client.key" -out "$work/client.pem" -days 1 -subj "/O=HashiCorp/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
mkdir -p "$work/stubs"
"$py" -m grpc_tools.protoc -I "$root/proto" --python_out="$work/stubs" --grpc_python_out="$work/stubs" \
  "$root/proto/tfplugin6.proto" "$root/proto/plugin.proto"

for mode in start calls; do
  "$py" "$here/plugin_bench.py" --once "$mode" "$binary" "$work/client.pem" "$work/client.key" "$work/stubs" \
    valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/$mode.out" 2>/dev/null
done

# Function names in order of first appearance, start-up first; recursion
# suffixes and unnamed addresses dropped; each name once.
"$py" - "$work/start.out" "$work/calls.out" > "$here/startup_order.txt" <<'PY'
import re, sys
seen, out = set(), []
for path in sys.argv[1:]:
    names, order = {}, []
    for line in open(path):
        m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line.strip())
        if not m:
            continue
        kind, ident, name = m.groups()
        if name and ident not in names:
            names[ident] = name
        if kind == "fn" and ident not in order:
            order.append(ident)
    for ident in order:
        name = re.sub(r"'\d+$", "", names.get(ident, ""))
        if name and not name.startswith("0x") and name not in seen:
            seen.add(name)
            out.append(name)
print("\n".join(out))
PY
echo "wrote $(wc -l < "$here/startup_order.txt") names to $here/startup_order.txt"
