#!/usr/bin/env bash
# Whole-process comparison of zpk with the tools a user would pick instead.
#
#   bench/process/compare.sh [-z ZPK] [-r ROUNDS] [-o OUTDIR] [-g LEVEL] [-t TSV] [FILE...]
#
# For every file, packs and unpacks it once per round with each of
#   zpk e / zpk d,  lz4 -1 / lz4 -d,  zstd -1 / zstd -d,  gzip -6 / gzip -d,
# and with cat (read the file, write it back: the floor any tool pays), all
# commands of a round in a fresh shuffled order, and reports medians of wall
# time (fork to reaped exit) and of peak RSS (ru_maxrss, as /usr/bin/time %M).
# Before timing, every tool's output is unpacked and compared with the input.
#
# Prints Markdown tables: the whole list of files (times summed per tool), and
# one table per spotlight file (ZPK_SPOTLIGHT, default "memtest86.bin
# urls.10K": a 141 KB kernel image and a 686 KB source-like text) with a
# verdict against lz4. MB/s is 10^6 bytes of plain data per second, both
# ways. The tables and the raw figures also go to OUTDIR.
#
# -g LEVEL packs with gzip -LEVEL instead of -6 (1 is its fast level). -t TSV
# also writes the median times per file as one tab-separated file (file,
# bytes, direction, then ms for zpk, lz4, zstd, gzip and cat; '#' lines give
# the command), the data of doc/peers.svg (doc/tools/plot.sh) when TSV is
# doc/peers.tsv.
#
# Defaults: ZPK=build/zpk (or $ZPK), ROUNDS=31 (or $ROUNDS), FILEs = every
# file of the corpus directory ($ZPK_CORPUS_DIR, else ../shared/corpus beside
# the repository); OUTDIR = bench-results beside the zpk binary.
set -euo pipefail
# These figures are of the standard packer: a ZPK_LEVEL left in the caller's
# environment would make every zpk e here a searching one.
unset ZPK_LEVEL

invocation="bench/process/compare.sh $*"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
zpk=${ZPK:-$repo/build/zpk}
rounds=${ROUNDS:-31}
outdir=
tsv=
gzip_level=6
corpus=${ZPK_CORPUS_DIR:-$repo/../shared/corpus}
spotlight=${ZPK_SPOTLIGHT:-memtest86.bin urls.10K}

usage() { sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "z:r:o:g:t:h" opt; do
  case $opt in
    z) zpk=$OPTARG ;;
    r) rounds=$OPTARG ;;
    o) outdir=$OPTARG ;;
    g) gzip_level=$OPTARG ;;
    t) tsv=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))

die() { echo "compare.sh: $*" >&2; exit 1; }

[[ -x $zpk ]] || die "no zpk binary at '$zpk' (build it, or pass -z PATH / set ZPK)"
zpk=$(cd "$(dirname "$zpk")" && pwd)/$(basename "$zpk")
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive count, not '$rounds'"
[[ $gzip_level =~ ^[1-9]$ ]] || die "the gzip level must be 1 to 9, not '$gzip_level'"
outdir=${outdir:-$(dirname "$zpk")/bench-results}

# The tools to compare against come from Debian packages; install what is
# missing when we can, say which package otherwise.
need_pkgs=()
for t in lz4 zstd gzip; do command -v "$t" >/dev/null || need_pkgs+=("$t"); done
command -v "${CXX:-c++}" >/dev/null || need_pkgs+=(g++)
if ((${#need_pkgs[@]})); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "compare.sh: installing ${need_pkgs[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_pkgs[@]}" >&2 ||
      die "could not install ${need_pkgs[*]}: run apt-get update, or install them yourself"
  else
    die "missing ${need_pkgs[*]}: install the Debian packages of the same names"
  fi
fi

if (($# == 0)); then
  [[ -d $corpus ]] || die "no corpus directory '$corpus': a clone without ../shared/corpus has none; give FILEs or set ZPK_CORPUS_DIR"
  files=()
  for f in "$corpus"/*; do
    [[ -f $f && $(basename "$f") != README* ]] && files+=("$f")
  done
else
  files=("$@")
fi
((${#files[@]})) || die "no input files"
for f in "${files[@]}"; do [[ -f $f && -r $f ]] || die "cannot read '$f'"; done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-compare.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The timer: a small C++ program beside this script, built here so that the
# script works with any build directory.
"${CXX:-c++}" -std=c++20 -O2 -o "$tmp/proctime" "$repo/bench/process/proctime.cpp" ||
  die "could not build bench/process/proctime.cpp"

tools=(zpk lz4 zstd gzip cat)
# pack_cmd TOOL IN OUT and unpack_cmd TOOL IN OUT print one command line's
# "stdin<TAB>stdout<TAB>argv..." for the timer.
pack_cmd() {
  case $1 in
    zpk) printf -- '-\t-\t%s\te\t%s\t%s' "$zpk" "$2" "$3" ;;
    lz4) printf -- '-\t-\tlz4\t-1\t-q\t-f\t%s\t%s' "$2" "$3" ;;
    zstd) printf -- '-\t-\tzstd\t-1\t-q\t-f\t%s\t-o\t%s' "$2" "$3" ;;
    gzip) printf -- '-\t%s\tgzip\t-%s\t-n\t-c\t%s' "$3" "$gzip_level" "$2" ;;
    cat) printf -- '-\t%s\tcat\t%s' "$3" "$2" ;;
  esac
}
unpack_cmd() {
  case $1 in
    zpk) printf -- '-\t-\t%s\td\t%s\t%s' "$zpk" "$2" "$3" ;;
    lz4) printf -- '-\t-\tlz4\t-d\t-q\t-f\t%s\t%s' "$2" "$3" ;;
    zstd) printf -- '-\t-\tzstd\t-d\t-q\t-f\t%s\t-o\t%s' "$2" "$3" ;;
    gzip) printf -- '-\t%s\tgzip\t-d\t-c\t%s' "$3" "$2" ;;
    cat) printf -- '-\t%s\tcat\t%s' "$3" "$2" ;;
  esac
}

# One run of one command line outside the timer, for the round-trip check.
run_line() {
  local in out
  IFS=$'\t' read -r -a f <<<"$1"
  in=${f[0]} out=${f[1]}
  [[ $in == - ]] && in=/dev/null
  [[ $out == - ]] && out=/dev/null
  "${f[@]:2}" <"$in" >"$out"
}

: >"$tmp/meta.tsv"
: >"$tmp/commands"
for i in "${!files[@]}"; do
  src=$tmp/f$i
  cp "${files[$i]}" "$src"
  size=$(stat -c %s "$src")
  printf 'file\t%s\t%s\t%s\n' "$i" "$(basename "${files[$i]}")" "$size" >>"$tmp/meta.tsv"
  for t in "${tools[@]}"; do
    p=$(pack_cmd "$t" "$src" "$src.$t")
    u=$(unpack_cmd "$t" "$src.$t" "$src.$t.out")
    run_line "$p" || die "$t could not pack ${files[$i]}"
    run_line "$u" || die "$t could not unpack its own packing of ${files[$i]}"
    cmp -s "$src" "$src.$t.out" || die "$t did not give ${files[$i]} back exactly"
    printf 'packed\t%s\t%s\t%s\n' "$t" "$i" "$(stat -c %s "$src.$t")" >>"$tmp/meta.tsv"
    printf '%s|e|%s\t%s\n%s|d|%s\t%s\n' "$t" "$i" "$p" "$t" "$i" "$u" >>"$tmp/commands"
  done
done

echo "compare.sh: ${#files[@]} files x ${#tools[@]} tools x 2 directions, $rounds rounds (+2 warm-up)..." >&2
"$tmp/proctime" -r "$rounds" -w 2 "$tmp/commands" >"$tmp/raw.tsv"

mkdir -p "$outdir"
cp "$tmp/raw.tsv" "$outdir/compare-raw.tsv"
cp "$tmp/meta.tsv" "$outdir/compare-meta.tsv"

{
  echo "Command: $invocation (ROUNDS=$rounds, zpk = $zpk)"
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC')"
  # sed -n 1p rather than head: head would leave the writer a broken pipe.
  echo "Tools: lz4 $(lz4 --version 2>&1 | grep -o 'v[0-9.]*' | sed -n 1p), zstd $(zstd --version | grep -o 'v[0-9.]*' | sed -n 1p), $(gzip --version | sed -n 1p)"
  echo "Medians of $rounds interleaved rounds; MB/s = 10^6 bytes of plain data per second; x lz4 = speed relative to lz4 -1 (packing) or lz4 -d (unpacking)."
  echo
  awk -F'\t' -v spotlight="$spotlight" -v summary="$outdir/compare-summary.tsv" -v glevel="$gzip_level" '
    function name(t) {
      return t == "zpk" ? "zpk e / zpk d" : t == "lz4" ? "lz4 -1 / lz4 -d" : t == "zstd" ? "zstd -1 / zstd -d" : t == "gzip" ? "gzip -" glevel " / gzip -d" : "cat (copy)"
    }
    FNR == NR {
      if ($1 == "file") { nf++; fname[$2] = $3; fsize[$2] = $4; total += $4 }
      else { packed[$2, $3] = $4; tpacked[$2] += $4 }
      next
    }
    FNR == 1 { next }
    {
      split($1, k, "|")
      ms[k[1], k[2], k[3]] = $3; rss[k[1], k[2], k[3]] = $7; flt[k[1], k[2], k[3]] = $9
      tms[k[1], k[2]] += $3
      if ($7 > trss[k[1], k[2]]) trss[k[1], k[2]] = $7
    }
    END {
      nt = split("zpk lz4 zstd gzip cat", tool, " ")
      printf "All %d files, %d bytes; times summed per tool, peak RSS of the largest run:\n\n", nf, total
      print "| tool | packed % | pack MB/s | unpack MB/s | pack x lz4 | unpack x lz4 | pack ms | unpack ms | peak RSS pack MiB | peak RSS unpack MiB |"
      print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      printf "tool\tpacked_pct\tpack_mbps\tunpack_mbps\n" > summary
      for (j = 1; j <= nt; j++) {
        t = tool[j]
        pe = total / tms[t, "e"] / 1000; pd = total / tms[t, "d"] / 1000
        le = total / tms["lz4", "e"] / 1000; ld = total / tms["lz4", "d"] / 1000
        printf "| %s | %.1f | %.0f | %.0f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f |\n", name(t), 100 * tpacked[t] / total, pe, pd, pe / le, pd / ld, tms[t, "e"], tms[t, "d"], trss[t, "e"] / 1024, trss[t, "d"] / 1024
        printf "%s\t%.2f\t%.1f\t%.1f\n", t, 100 * tpacked[t] / total, pe, pd > summary
      }
      for (i = 0; i < nf; i++) {
        if (index(" " spotlight " ", " " fname[i] " ") == 0) continue
        printf "\n%s, %d bytes:\n\n", fname[i], fsize[i]
        print "| tool | packed % | pack ms | unpack ms | pack MB/s | unpack MB/s | pack x lz4 | unpack x lz4 | RSS pack KiB | RSS unpack KiB | page faults pack | page faults unpack |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        for (j = 1; j <= nt; j++) {
          t = tool[j]
          printf "| %s | %.1f | %.3f | %.3f | %.0f | %.0f | %.2f | %.2f | %d | %d | %d | %d |\n", name(t), 100 * packed[t, i] / fsize[i], ms[t, "e", i], ms[t, "d", i], fsize[i] / ms[t, "e", i] / 1000, fsize[i] / ms[t, "d", i] / 1000, ms["lz4", "e", i] / ms[t, "e", i], ms["lz4", "d", i] / ms[t, "d", i], rss[t, "e", i], rss[t, "d", i], flt[t, "e", i], flt[t, "d", i]
        }
        printf "\nzpk e %s lz4 -1 (%.3f ms against %.3f ms); zpk d %s lz4 -d (%.3f ms against %.3f ms).\n", ms["zpk", "e", i] < ms["lz4", "e", i] ? "is faster than" : "is NOT faster than", ms["zpk", "e", i], ms["lz4", "e", i], ms["zpk", "d", i] < ms["lz4", "d", i] ? "is faster than" : "is NOT faster than", ms["zpk", "d", i], ms["lz4", "d", i]
      }
    }' "$tmp/meta.tsv" "$tmp/raw.tsv"
} | tee "$outdir/compare.md"

if [[ -n $tsv ]]; then
  mkdir -p "$(dirname "$tsv")"
  {
    echo "# $invocation"
    echo "# commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown); medians of $rounds interleaved rounds, ms per run (fork to reaped exit); lz4 -1, zstd -1, gzip -$gzip_level; $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
    printf 'file\tbytes\tdirection\tzpk\tlz4\tzstd\tgzip\tcat\n'
    awk -F'\t' '
      FNR == NR { if ($1 == "file") { nf++; fname[$2] = $3; fsize[$2] = $4 } next }
      FNR == 1 { next }
      { split($1, k, "|"); ms[k[1], k[2], k[3]] = $3 }
      END {
        for (i = 0; i < nf; i++)
          for (d = 1; d <= 2; d++) {
            dir = d == 1 ? "e" : "d"
            printf "%s\t%d\t%s", fname[i], fsize[i], d == 1 ? "pack" : "unpack"
            n = split("zpk lz4 zstd gzip cat", tool, " ")
            for (j = 1; j <= n; j++) printf "\t%.3f", ms[tool[j], dir, i]
            printf "\n"
          }
      }' "$tmp/meta.tsv" "$tmp/raw.tsv"
  } >"$tsv"
  echo "Data: $tsv" >&2
fi

if command -v gnuplot >/dev/null; then
  gnuplot -e "summary='$outdir/compare-summary.tsv'; out='$outdir/compare.png'" "$repo/bench/process/compare.gp" &&
    echo "Plot: $outdir/compare.png" >&2
else
  echo "compare.sh: gnuplot not found (Debian package gnuplot-nox): no plot" >&2
fi
echo "Tables and raw figures: $outdir/" >&2
