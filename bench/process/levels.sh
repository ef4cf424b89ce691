#!/usr/bin/env bash
# Size and whole-process packing rate of every level of `zpk e`, chosen by the
# environment variable ZPK_LEVEL, over the corpus and over the mix.
#
#   bench/process/levels.sh [-z ZPK] [-l LEVELS] [-r ROUNDS] [-c CPUS] [-s SETS] [-o OUTDIR] [-t TSV] [FILE...]
#
# For every file and level, `ZPK_LEVEL=N zpk e FILE OUT` runs once outside the
# timer; its output must unpack with `zpk d` to the file (cmp) and be no
# larger than level 0's. Then every run is timed ROUNDS times, all levels and
# files of a set interleaved in a fresh shuffled order each round (proctime),
# and the medians are summed per level. Prints a Markdown table per set:
# summed packed size, the saving against level 0 (always run for the
# comparison), and the rate, the summed input size over the summed median
# wall times (fork to reaped exit), MB = 10^6 bytes of plain data, and the
# largest peak RSS of any run at that level (ru_maxrss).
#
#   -z ZPK     the zpk binary (default build/zpk, or $ZPK)
#   -l LEVELS  levels to measure, e.g. 0-9 (default), 0,1,9 or 0-3,9
#   -r ROUNDS  timed rounds (default 3, or $ROUNDS); the check runs warm up
#   -c CPUS    run the timer under taskset -c CPUS (default: not pinned)
#   -s SETS    corpus, mix or corpus,mix (default); ignored when FILEs are given
#   -o OUTDIR  where the tables and raw medians go (default bench-results beside zpk)
#   -t TSV     also write the tables as one tab-separated file (set, level, packed
#              bytes, saved %, ms, MB/s, peak RSS MiB; '#' lines give the command),
#              the data of doc/levels.svg (doc/tools/plot.sh) when TSV is doc/levels.tsv
#   FILE...    measure these files as one set instead
#
# The corpus is $ZPK_CORPUS_DIR, else ../shared/corpus beside the repository;
# the mix is written by bench/inputs/make_mix.sh. A zpk that accepts ZPK_LEVEL=x
# does not read the variable, and every level would be level 0: such a zpk is
# refused unless LEVELS is 0 alone. Level 9 may pack at well under 1 MB/s, so
# the whole table takes minutes: run it in the background.
set -euo pipefail

invocation="bench/process/levels.sh $*"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
zpk=${ZPK:-$repo/build/zpk}
rounds=${ROUNDS:-3}
levels_arg=0-9
cpus=
sets=corpus,mix
outdir=
tsv=
corpus=${ZPK_CORPUS_DIR:-$repo/../shared/corpus}

usage() { sed -n '2,32p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "z:l:r:c:s:o:t:h" opt; do
  case $opt in
    z) zpk=$OPTARG ;;
    l) levels_arg=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) cpus=$OPTARG ;;
    s) sets=$OPTARG ;;
    o) outdir=$OPTARG ;;
    t) tsv=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))

die() { echo "levels.sh: $*" >&2; exit 1; }

[[ -x $zpk ]] || die "no zpk binary at '$zpk' (build it, or pass -z PATH / set ZPK)"
zpk=$(cd "$(dirname "$zpk")" && pwd)/$(basename "$zpk")
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive count, not '$rounds'"
outdir=${outdir:-$(dirname "$zpk")/bench-results}

# "0-3,9" -> "0 1 2 3 9", ascending, each level once.
expand_levels() {
  local item lo hi l out=()
  IFS=, read -r -a items <<<"$1"
  for item in "${items[@]}"; do
    if [[ $item =~ ^([0-9])-([0-9])$ ]]; then
      lo=${BASH_REMATCH[1]} hi=${BASH_REMATCH[2]}
    elif [[ $item =~ ^[0-9]$ ]]; then
      lo=$item hi=$item
    else
      return 1
    fi
    ((lo <= hi)) || return 1
    for ((l = lo; l <= hi; l++)); do out+=("$l"); done
  done
  printf '%s\n' "${out[@]}" | sort -nu | tr '\n' ' '
}
levels=$(expand_levels "$levels_arg") || die "LEVELS must be like 0-9, 0,1,9 or 0-3,9, not '$levels_arg'"
read -r -a levels <<<"$levels"
# Level 0 is always run: the savings are measured against it.
run_levels=(0 "${levels[@]}")
read -r -a run_levels <<<"$(printf '%s\n' "${run_levels[@]}" | sort -nu | tr '\n' ' ')"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-levels.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A command that reads the variable refuses a value outside 0..9 before it
# creates the output file.
if [[ ${levels[*]} != 0 ]]; then
  printf 'probe data for the level check\n' >"$tmp/probe"
  if ZPK_LEVEL=x "$zpk" e "$tmp/probe" "$tmp/probe.zpk" >/dev/null 2>&1; then
    die "$zpk accepted ZPK_LEVEL=x, so it does not read ZPK_LEVEL and every level would be level 0; build a zpk that does, or measure in-process with build-bench/bench/zpk_levels"
  fi
fi

"${CXX:-c++}" -std=c++20 -O2 -o "$tmp/proctime" "$repo/bench/process/proctime.cpp" ||
  die "could not build bench/process/proctime.cpp"
pin=()
if [[ -n $cpus ]]; then
  command -v taskset >/dev/null || die "taskset is missing (Debian util-linux)"
  pin=(taskset -c "$cpus")
fi

# The sets: name, then its files, one set per line of $tmp/sets.
: >"$tmp/sets"
if (($# > 0)); then
  for f in "$@"; do [[ -f $f && -r $f ]] || die "cannot read '$f'"; done
  printf 'files' >>"$tmp/sets"
  printf '\t%s' "$@" >>"$tmp/sets"
  printf '\n' >>"$tmp/sets"
else
  IFS=, read -r -a wanted <<<"$sets"
  for s in "${wanted[@]}"; do
    case $s in
      corpus)
        [[ -d $corpus ]] || die "no corpus directory '$corpus': give FILEs or set ZPK_CORPUS_DIR"
        printf 'corpus' >>"$tmp/sets"
        for f in "$corpus"/*; do
          [[ -f $f && $(basename "$f") != README* ]] && printf '\t%s' "$f" >>"$tmp/sets"
        done
        printf '\n' >>"$tmp/sets" ;;
      mix)
        "$repo/bench/inputs/make_mix.sh" "$tmp/mix" || die "bench/inputs/make_mix.sh failed"
        printf 'mix\t%s\n' "$tmp/mix" >>"$tmp/sets" ;;
      *) die "unknown set '$s' (corpus, mix)" ;;
    esac
  done
fi

mkdir -p "$outdir"
{
  echo "Command: $invocation (zpk = $zpk, rounds = $rounds${cpus:+, taskset -c $cpus})"
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "Rate: summed input bytes over summed median wall times of zpk e (fork to reaped exit), MB = 10^6 bytes."
} | tee "$outdir/levels.md"
if [[ -n $tsv ]]; then
  mkdir -p "$(dirname "$tsv")"
  # A temporary file until every set is measured, so that a failed run
  # leaves the committed data as it was.
  {
    echo "# $invocation"
    echo "# commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown), zpk $("$zpk" 2>/dev/null | grep -o -m1 '[0-9][0-9.]*[0-9]' || true), rounds $rounds${cpus:+, taskset -c $cpus}; $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
    printf 'set\tlevel\tpacked_bytes\tsaved_pct\tms\tmbps\tpeak_rss_mib\n'
  } >"$tmp/levels.tsv"
fi

while IFS=$'\t' read -r -a row; do
  set_name=${row[0]}
  files=("${row[@]:1}")
  : >"$tmp/commands"
  : >"$tmp/meta.tsv"
  for i in "${!files[@]}"; do
    src=$tmp/$set_name.$i
    cp "${files[$i]}" "$src"
    size=$(stat -c %s "$src")
    for l in "${run_levels[@]}"; do
      ZPK_LEVEL=$l "$zpk" e "$src" "$src.$l.zpk" >/dev/null || die "level $l could not pack ${files[$i]}"
      "$zpk" d "$src.$l.zpk" "$src.$l.out" >/dev/null || die "zpk d refused the level $l packing of ${files[$i]}"
      cmp -s "$src" "$src.$l.out" || die "the level $l packing of ${files[$i]} does not unpack to the file"
      rm -f "$src.$l.out"
      packed=$(stat -c %s "$src.$l.zpk")
      if ((l == 0)); then
        level0=$packed
      elif ((packed > level0)); then
        die "level $l packs ${files[$i]} to $packed bytes, more than level 0's $level0"
      fi
      printf '%s\t%s\t%s\t%s\n' "$i" "$size" "$l" "$packed" >>"$tmp/meta.tsv"
      printf '%s|%s\t-\t-\tZPK_LEVEL=%s\t%s\te\t%s\t%s\n' "$l" "$i" "$l" "$zpk" "$src" "$src.$l.zpk" >>"$tmp/commands"
    done
  done
  echo "levels.sh: $set_name: ${#files[@]} files x ${#run_levels[@]} levels, $rounds rounds, all checked..." >&2
  "${pin[@]}" "$tmp/proctime" -r "$rounds" -w 0 "$tmp/commands" >"$tmp/raw.tsv"
  cp "$tmp/raw.tsv" "$outdir/levels-$set_name-raw.tsv"
  {
    echo
    awk -F'\t' -v set="$set_name" -v nfiles="${#files[@]}" -v levels="${levels[*]}" -v tsv="${tsv:+$tmp/levels.tsv}" '
      FNR == NR { size[$1] = $2; packed[$3] += $4; total_plain_by[$3] += $2; next }
      FNR == 1 { next }
      { split($1, k, "|"); ms[k[1]] += $3; if ($8 > rss[k[1]]) rss[k[1]] = $8 }
      END {
        plain = total_plain_by[0]
        printf "%s: %d files, %d bytes; level 0 packs them to %d bytes.\n\n", set, nfiles, plain, packed[0]
        print "| level | packed bytes | packed % | saved against level 0 | zpk e ms (summed medians) | MB/s | peak RSS MiB |"
        print "|---:|---:|---:|---:|---:|---:|---:|"
        n = split(levels, lv, " ")
        for (j = 1; j <= n; j++) {
          l = lv[j]
          printf "| %d | %d | %.2f | %.2f %% | %.1f | %.2f | %.1f |\n", l, packed[l], 100 * packed[l] / plain, 100 * (packed[0] - packed[l]) / packed[0], ms[l], plain / ms[l] / 1000, rss[l] / 1024
          if (tsv != "")
            printf "%s\t%d\t%d\t%.2f\t%.1f\t%.2f\t%.1f\n", set, l, packed[l], 100 * (packed[0] - packed[l]) / packed[0], ms[l], plain / ms[l] / 1000, rss[l] / 1024 >>tsv
        }
      }' "$tmp/meta.tsv" "$tmp/raw.tsv"
  } | tee -a "$outdir/levels.md"
  rm -f "$tmp/$set_name".*
done <"$tmp/sets"
echo "levels.sh: tables in $outdir/levels.md" >&2
if [[ -n $tsv ]]; then
  cp "$tmp/levels.tsv" "$tsv"
  echo "levels.sh: data in $tsv" >&2
fi
