#!/usr/bin/env bash
# The cross-built command against the native one, over every sample file:
# both pack it, and their packed files and console transcripts must be
# identical byte for byte; then the cross-built command unpacks its packed
# file, which must give back the sample file, with the native command's
# unpacking transcript.
#
#   corpus_roundtrip.sh [--first BYTES --files NAME,...] CORPUS_DIR NATIVE_ZPK CROSS_ZPK_COMMAND...
#
# CROSS_ZPK_COMMAND is the emulator and its options followed by the cross-built
# zpk. With --first and --files, only the first BYTES bytes of the named
# sample files are packed (the slowest levels would keep the emulator busy
# for minutes on whole files). Exits 77 (a skip for CTest) when CORPUS_DIR
# does not exist.
set -euo pipefail

first=""
files=""
while [ $# -gt 0 ]; do
  case $1 in
    --first) first=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 3 ] || { [ -n "$first" ] && [ -z "$files" ]; } || { [ -z "$first" ] && [ -n "$files" ]; }; then
  echo "usage: $0 [--first BYTES --files NAME,...] CORPUS_DIR NATIVE_ZPK CROSS_ZPK_COMMAND..." >&2
  exit 2
fi
corpus=$1
native=$(realpath "$2")
shift 2
cross=("$@")

if [ ! -d "$corpus" ]; then
  echo "no sample files at $corpus: skipped"
  exit 77
fi
corpus=$(cd "$corpus" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-cross-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/native" "$tmp/cross"

if [ -n "$files" ]; then
  mkdir "$tmp/slices"
  samples=()
  IFS=, read -r -a names <<<"$files"
  for name in "${names[@]}"; do
    if [ ! -f "$corpus/$name" ]; then
      echo "no sample file $corpus/$name" >&2
      exit 1
    fi
    head -c "$first" "$corpus/$name" >"$tmp/slices/$name"
    samples+=("$tmp/slices/$name")
  done
else
  mapfile -t samples < <(find "$corpus" -maxdepth 1 -type f | sort)
fi
if [ ${#samples[@]} -eq 0 ]; then
  echo "no sample files in $corpus" >&2
  exit 1
fi

# Runs one command in its own folder with the same arguments, so that the
# names in the two transcripts agree; a failed run fails the script.
run_in() {
  local dir=$1 log=$2
  shift 2
  if ! (cd "$dir" && "$@" >"$log" 2>&1 </dev/null); then
    echo "failed in $dir: $*" >&2
    cat "$log" >&2
    return 1
  fi
}

bad=0
total=0
for f in "${samples[@]}"; do
  name=$(basename "$f")
  run_in "$tmp/native" "$tmp/native/e.log" "$native" e "$f" packed
  run_in "$tmp/cross" "$tmp/cross/e.log" "${cross[@]}" e "$f" packed
  run_in "$tmp/native" "$tmp/native/d.log" "$native" d packed plain
  run_in "$tmp/cross" "$tmp/cross/d.log" "${cross[@]}" d packed plain
  if ! cmp "$tmp/native/packed" "$tmp/cross/packed"; then
    echo "$name: the packed files differ" >&2
    bad=1
  fi
  if ! cmp -s "$f" "$tmp/cross/plain"; then
    echo "$name: unpacking gave other bytes than the sample file" >&2
    bad=1
  fi
  for step in e d; do
    if ! diff "$tmp/native/$step.log" "$tmp/cross/$step.log" >&2; then
      echo "$name: the console transcripts of '$step' differ" >&2
      bad=1
    fi
  done
  total=$((total + $(stat -c %s "$f")))
done

if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "${#samples[@]} sample files, $total bytes: packed files and transcripts identical to the" \
  "native command's, every round trip identical"
