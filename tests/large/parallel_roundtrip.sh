#!/usr/bin/env bash
# The command under load: 200 pack-and-unpack runs at once over 100 different
# inputs (the sample files themselves and slices of them), each input packed
# twice by two runs that overlap in time. Every run must succeed with its
# Done lines, the two packings of an input must be identical, every unpacked
# file must equal its input, and the runs must write nothing but their named
# outputs: afterwards the work folder holds exactly those files, the private
# TMPDIR of the runs is empty, and the inputs and the sample folder are
# unchanged.
#
#   parallel_roundtrip.sh ZPK CORPUS_DIR [JOBS]
#
# Exits 77 (a skip for CTest) when CORPUS_DIR does not exist.
set -euo pipefail

zpk=$(realpath "$1")
corpus=$2
jobs=${3:-32}
runs=200
inputs_wanted=$((runs / 2))

if [ ! -d "$corpus" ]; then
  echo "no sample files at $corpus: skipped"
  exit 77
fi
corpus=$(cd "$corpus" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-parallel-XXXXXX")
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir "$tmp/in" "$tmp/work" "$tmp/log" "$tmp/tmp" "$tmp/fail"

# The inputs: every sample file by its own path, then slices of them of
# varied lengths and offsets (at least 8 bytes, the smallest packable size).
mapfile -t samples < <(find "$corpus" -maxdepth 1 -type f | sort)
if [ ${#samples[@]} -eq 0 ]; then
  echo "no sample files in $corpus" >&2
  exit 1
fi
inputs=("${samples[@]}")
i=0
while [ ${#inputs[@]} -lt $inputs_wanted ]; do
  f=${samples[i % ${#samples[@]}]}
  size=$(stat -c %s "$f")
  if [ "$size" -ge 8 ]; then
    len=$((8 + (i * 7919) % (size - 7)))
    off=$(((i * 104729) % (size - len + 1)))
    dd if="$f" of="$tmp/in/slice-$i" bs=64K iflag=skip_bytes,count_bytes skip="$off" count="$len" status=none
    inputs+=("$tmp/in/slice-$i")
  fi
  i=$((i + 1))
done
chmod a-w "$tmp/in"/*
printf '%s\n' "${inputs[@]:0:$inputs_wanted}" >"$tmp/inputs"

snapshot() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum && ls -la --time-style=full-iso)
}
snapshot "$corpus" >"$tmp/corpus.before"
snapshot "$tmp/in" >"$tmp/in.before"

# One run: pack input k (j mod 100) to j.zpk and unpack it to j.out, in the
# work folder. A failure leaves a note in fail/ and makes xargs fail too.
run_one() {
  local j=$1 k input size packed
  k=$((j % inputs_wanted))
  input=$(sed -n "$((k + 1))p" "$tmp/inputs")
  size=$(stat -c %s "$input")
  cd "$tmp/work"
  if ! TMPDIR="$tmp/tmp" "$zpk" e "$input" "$j.zpk" >"$tmp/log/$j.e" 2>&1 </dev/null; then
    echo "run $j: packing $input failed" >"$tmp/fail/$j"
    return 1
  fi
  packed=$(stat -c %s "$j.zpk")
  if ! grep -q "^Done: $size => $packed (" "$tmp/log/$j.e"; then
    echo "run $j: no Done line for $size => $packed" >"$tmp/fail/$j"
    return 1
  fi
  if ! TMPDIR="$tmp/tmp" "$zpk" d "$j.zpk" "$j.out" >"$tmp/log/$j.d" 2>&1 </dev/null; then
    echo "run $j: unpacking $j.zpk failed" >"$tmp/fail/$j"
    return 1
  fi
  if [ "$(tail -n 2 "$tmp/log/$j.d")" != "Done: $packed => $size" ]; then
    echo "run $j: no Done line for $packed => $size" >"$tmp/fail/$j"
    return 1
  fi
  if ! cmp -s "$input" "$j.out"; then
    echo "run $j: unpacked $j.out differs from $input" >"$tmp/fail/$j"
    return 1
  fi
}
export -f run_one
export tmp zpk inputs_wanted

start=$(date +%s%N)
status=0
seq 0 $((runs - 1)) | xargs -P "$jobs" -n 1 bash -c 'run_one "$0"' || status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

failures=$(find "$tmp/fail" -type f | wc -l)
if [ "$failures" -ne 0 ] || [ "$status" -ne 0 ]; then
  cat "$tmp/fail"/* 2>/dev/null | head -n 20
  echo "$failures of $runs runs failed (xargs status $status)" >&2
  exit 1
fi

bad=0
for ((k = 0; k < inputs_wanted; k++)); do
  if ! cmp -s "$tmp/work/$k.zpk" "$tmp/work/$((k + inputs_wanted)).zpk"; then
    echo "the two packings of input $k differ" >&2
    bad=1
  fi
done

expected=$(for ((j = 0; j < runs; j++)); do echo "$j.out"; echo "$j.zpk"; done | sort)
actual=$(ls -A "$tmp/work" | sort)
if [ "$expected" != "$actual" ]; then
  echo "the work folder holds other files than the named outputs:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  bad=1
fi
if [ -n "$(ls -A "$tmp/tmp")" ]; then
  echo "the runs left files in their TMPDIR:" >&2
  ls -A "$tmp/tmp" >&2
  bad=1
fi
if ! cmp -s "$tmp/corpus.before" <(snapshot "$corpus"); then
  echo "the sample folder changed" >&2
  bad=1
fi
if ! cmp -s "$tmp/in.before" <(snapshot "$tmp/in"); then
  echo "the input slices changed" >&2
  bad=1
fi
if [ "$bad" -ne 0 ]; then
  exit 1
fi

total=$(xargs -d '\n' stat -c %s <"$tmp/inputs" | awk '{ s += $1 } END { print s }')
echo "$runs runs ($jobs at a time) over $inputs_wanted inputs of $total bytes in all: every round trip" \
  "identical, both packings of each input identical, nothing written besides the named outputs;" \
  "$((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s"
