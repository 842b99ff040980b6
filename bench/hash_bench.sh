#!/usr/bin/env bash
# Hashing a large project directory: our walk + digests (korvex_project_directory's
# work) against sha1sum over the same files, in the same run.
#
#   bench/hash_bench.sh [BUILD_DIR]      (default: build; needs the hash_bench target)
#
# Generates (once) a tree of 20,000 files and 1 GiB in $KORVEX_HASH_TREE
# (default /tmp/korvex-hash-tree): one file of 256 MiB, the rest between a few
# bytes and a few MiB. The page cache is warmed first, then each tool runs
# ROUNDS times (default 3) in turn; the best wall time of each is reported,
# with the peak memory (maximum resident set) of our pass.
set -euo pipefail

BUILD_DIR="${1:-build}"
BIN="$BUILD_DIR/hash_bench"
TREE="${KORVEX_HASH_TREE:-/tmp/korvex-hash-tree}"
ROUNDS="${ROUNDS:-3}"
PY=/usr/bin/python3

if [ ! -x "$BIN" ]; then
  echo "hash_bench not found at $BIN: build the hash_bench target first" >&2
  exit 1
fi

if [ ! -f "$TREE.complete" ]; then
  rm -rf "$TREE" "$TREE.complete"
  echo "generating $TREE ..." >&2
  "$PY" - "$TREE" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
total, count, big = 1 << 30, 20000, 256 << 20
block = rng.randbytes(8 << 20)
# 19,999 sizes with a long tail, scaled so that everything adds up to 1 GiB.
raw = [rng.paretovariate(1.2) for _ in range(count - 1)]
scale = (total - big) / sum(raw)
sizes = [max(1, int(r * scale)) for r in raw]
sizes[0] += (total - big) - sum(sizes)
def write(path, size, seed):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        off = seed % len(block)
        while size > 0:
            chunk = block[off:off + min(size, 1 << 20)] or block[:min(size, 1 << 20)]
            f.write(chunk)
            size -= len(chunk)
            off = (off + len(chunk) + 4099) % len(block)
write(os.path.join(root, "assets", "video.bin"), big, 1)
for i, size in enumerate(sizes):
    write(os.path.join(root, f"d{i // 100:03d}", f"f{i % 100:02d}.dat"), size, i * 7919)
open(root + ".complete", "w").close()
EOF
fi

LIST="$(mktemp)"
trap 'rm -f "$LIST"' EXIT
find "$TREE" -type f -print0 | sort -z > "$LIST"
files=$(tr -cd '\0' < "$LIST" | wc -c)
bytes=$(xargs -0 -a "$LIST" cat | wc -c)   # also warms the page cache
echo "tree: $TREE, $files files, $bytes bytes, $(nproc) cores" >&2

# "wall cpu" of one command (cpu = user + system seconds, children included).
timed() { /usr/bin/time -f "TIMED %e %U %S" "$@" 2>&1 >/dev/null | awk '/^TIMED/ {print $2, $3 + $4}'; }
best() { sort -n | head -1; }
ours=() ; s1=() ; s2=() ; rss=()
for _ in $(seq "$ROUNDS"); do
  s1+=("$(timed xargs -0 -a "$LIST" sha1sum)")
  s2+=("$(timed xargs -0 -a "$LIST" -P "$(nproc)" -n 1000 sha1sum)")
  out=$(/usr/bin/time -f "TIMED %e %U %S %M" "$BIN" --once "$TREE" 2>&1)
  echo "$out" | grep -q "^files=$files " || { echo "unexpected output: $out" >&2; exit 1; }
  ours+=("$(echo "$out" | awk '/^TIMED/ {print $2, $3 + $4}')")
  rss+=("$(echo "$out" | awk '/^TIMED/ {print $5}')")
done

report() {  # label, "wall cpu" lines: the best wall time and its CPU time
  printf '%-34s %7.2f s wall %7.2f s cpu\n' "$1" $(printf '%s\n' "${@:2}" | best)
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (best of $ROUNDS runs, warm page cache)"
report "our walk + hashing (all cores)" "${ours[@]}"
report "sha1sum (one process)" "${s1[@]}"
report "sha1sum (xargs -P $(nproc))" "${s2[@]}"
printf '%-34s %7.1f MiB\n' "our peak memory (max RSS)" "$(printf '%s\n' "${rss[@]}" | sort -n | tail -1 | awk '{print $1 / 1024}')"
