#!/usr/bin/env bash
# Runs each fuzz target for a bounded time, from freshly written seeds and the
# saved regression inputs, and fails when any target finds a crash.
#
#   fuzz/run.sh BUILD_DIR SECONDS [unpack|roundtrip|differential|loader ...]
#
# BUILD_DIR is a build configured with -DZPK_BUILD_FUZZERS=ON (clang).
# ZPK_CORPUS_DIR names the sample files for the seeds (default: the shared
# corpus beside the source tree; missing means synthetic seeds only).
# ZPK_FUZZ_PARALLEL=1 runs the targets at once instead of one after another.
# ZPK_FUZZ_LEVEL=N packs every input of the roundtrip, differential and loader
# targets at level N instead of the level the input names.
# Each target's log, new inputs and crash artifacts stay in
# BUILD_DIR/fuzz-run/<target>/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(unpack roundtrip differential loader)
fi
corpus=${ZPK_CORPUS_DIR:-$here/../../shared/corpus}
work=$build/fuzz-run

rm -rf "$work"
mkdir -p "$work"
"$build/fuzz/zpk_make_seeds" "$work/seeds" "$corpus"

run_target() {
  local t=$1 dir=$work/$1 seeds
  mkdir -p "$dir/corpus" "$dir/artifacts"
  seeds=$work/seeds/packed
  if [ "$t" = roundtrip ]; then
    seeds=$work/seeds/plain
  fi
  # New inputs go to the first directory only; seeds and regressions stay as they are.
  local dirs=("$dir/corpus" "$seeds")
  if [ -d "$here/regressions/$t" ]; then
    dirs+=("$here/regressions/$t")
  fi
  # The round-trip target searches at up to the highest packing level, which
  # takes far longer per byte than anything else here: inputs of at most 4 KiB
  # (longer seeds are cut) keep it at tens of executions a second rather than a
  # few, and every token kind, length-code class and table effect fits in them.
  local options=()
  if [ "$t" = roundtrip ]; then
    options=(-max_len=4096)
  fi
  local rc=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${options[@]}" \
    -dict="$here/zpk.dict" -artifact_prefix="$dir/artifacts/" "${dirs[@]}" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

if [ "${ZPK_FUZZ_PARALLEL:-0}" = 1 ]; then
  for t in "${targets[@]}"; do
    run_target "$t" &
  done
  wait
else
  for t in "${targets[@]}"; do
    run_target "$t"
  done
fi

failed=0
for t in "${targets[@]}"; do
  dir=$work/$t
  rc=$(cat "$dir/rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  done_line=$(grep -E "^#[0-9]+[[:space:]]+DONE" "$dir/log" | tail -n 1 || true)
  if [ "$rc" = 0 ]; then
    echo "fuzz_$t: ${seconds} s, ${execs:-?} executions, no crash (${done_line})"
  else
    failed=1
    echo "fuzz_$t: FAILED with status $rc after ${execs:-?} executions; log: $dir/log"
    tail -n 60 "$dir/log"
    for a in "$dir"/artifacts/*; do
      [ -e "$a" ] || continue
      echo "artifact $a ($(wc -c <"$a") bytes):"
      od -An -tx1 -v "$a" | head -n 32
    done
  fi
done
exit "$failed"
