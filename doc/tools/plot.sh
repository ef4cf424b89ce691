#!/usr/bin/env bash
# The charts of doc/, remade from the data files committed beside them:
#
#   doc/tools/plot.sh [-o DIR] [CHART...]
#
#   levels  doc/levels.svg from doc/levels.tsv (bench/process/levels.sh -t): what each
#           ZPK_LEVEL saves against level 0 on the corpus, against its
#           whole-process packing rate (MB/s on a log axis)
#   peers   doc/peers.svg from doc/peers.tsv (bench/process/compare.sh -t): whole-process
#           milliseconds per run of zpk e / zpk d, lz4, zstd and gzip at their
#           fast levels, and cat, per file and direction
#
# Without a CHART, every chart. -o DIR writes the SVGs into DIR instead of
# doc/ (the data are still doc/'s), as the CI does to compare them with the
# committed ones. No benchmark runs: the charts are the data
# files drawn, and the same data give the same bytes (gnuplot's svg terminal
# at a fixed size and font writes no date), which the CI's plot step checks
# against the committed SVGs. Needs gnuplot (Debian gnuplot-nox).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
doc=$repo/doc
out=$doc
die() { echo "plot.sh: $*" >&2; exit 1; }
while getopts "o:h" opt; do
  case $opt in
    o) out=$OPTARG ;;
    *) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ -d $out ]] || die "no folder '$out'"
out=$(cd "$out" && pwd)
command -v gnuplot >/dev/null || die "gnuplot is missing: apt-get install gnuplot-nox"
charts=("$@")
((${#charts[@]})) || charts=(levels peers)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-plot.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Numbers as gnuplot prints them in C, whatever the caller's locale.
export LC_ALL=C

# The terminal that every chart shares: a fixed size and a font family that
# the SVG names (the browser draws it), on white, so that the chart reads the
# same on a light or a dark page.
terminal='set terminal svg size 900,540 fixed font "DejaVu Sans,15" background rgb "white"; set termoption noenhanced'

plot_levels() {
  local data=$doc/levels.tsv
  [[ -f $data ]] || die "no $data (bench/process/levels.sh -s corpus -l 0-9 -t doc/levels.tsv writes it)"
  # level, saved %, MB/s of the corpus set.
  awk -F'\t' '!/^#/ && $1 == "corpus" { print $2 "\t" $4 "\t" $6 }' "$data" >"$tmp/levels.dat"
  [[ -s $tmp/levels.dat ]] || die "$data has no rows of the corpus set"
  # From the scratch folder, so that its name (random) stays out of the SVG.
  (cd "$tmp" && gnuplot) <<EOF
$terminal
set output "$out/levels.svg"
set datafile separator "\t"
set title "zpk e at each ZPK_LEVEL on the corpus (whole process)"
set xlabel "packing rate, MB/s of plain data (log scale)"
set ylabel "saved against level 0, % of its packed bytes"
set logscale x 10
set format x "%g"
set xtics (0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)
set autoscale fix
set offsets graph 0.08, graph 0.08, graph 0.12, graph 0.06
set grid xtics ytics lc rgb "#dddddd"
set key off
set border 3
set xtics nomirror
set ytics nomirror
set format y "%.1f"
set lmargin 12
set rmargin 4
plot "levels.dat" using 3:2 title "levels" with linespoints lw 2 pt 7 ps 1.2 lc rgb "#1f5fa8", \
     "" using 3:2:(sprintf("%d", \$1)) title "level numbers" with labels offset char 0,1 font "DejaVu Sans,14"
EOF
  echo "plot.sh: $out/levels.svg from doc/levels.tsv"
}

plot_peers() {
  local data=$doc/peers.tsv gzip_label
  [[ -f $data ]] || die "no $data (bench/process/compare.sh -g 1 -t doc/peers.tsv FILE... writes it)"
  # The gzip level that compare.sh ran, from its comment line.
  gzip_label=$(sed -n 's/^#.*\(gzip -[1-9]\).*/\1/p' "$data" | sed -n 1p)
  gzip_label=${gzip_label:-gzip}
  # file, direction, size in KB, then the tools' milliseconds.
  awk -F'\t' '!/^#/ && $1 != "file" { printf "%s\t%s\t%.0f\t%s\t%s\t%s\t%s\t%s\n", $1, $3, $2 / 1000, $4, $5, $6, $7, $8 }' \
    "$data" >"$tmp/peers.dat"
  [[ -s $tmp/peers.dat ]] || die "$data has no rows"
  # From the scratch folder, so that its name (random) stays out of the SVG.
  (cd "$tmp" && gnuplot) <<EOF
$terminal
set output "$out/peers.svg"
set datafile separator "\t"
set title "Whole process per file: zpk against lz4, zstd and gzip at fast levels"
set ylabel "milliseconds per run (lower is better)"
set style data histogram
set style histogram clustered gap 1.5
set style fill solid 0.9 border rgb "#333333"
set boxwidth 0.9
stats "peers.dat" using 4 nooutput
set xrange [-0.6:STATS_records - 0.4]
set yrange [0:*]
set offsets 0, 0, graph 0.25, 0
set grid ytics lc rgb "#dddddd"
set key top left horizontal font "DejaVu Sans,14"
set border 3
set xtics nomirror scale 0
set ytics nomirror
set format y "%g"
set lmargin 10
set bmargin 5
plot "peers.dat" using 4:xtic(sprintf("%s\n%s, %s KB", strcol(1), strcol(2), strcol(3))) title "zpk e / zpk d" lc rgb "#1f5fa8", \
     "" using 5 title "lz4 -1 / -d" lc rgb "#e08b2c", \
     "" using 6 title "zstd -1 / -d" lc rgb "#4a9a4a", \
     "" using 7 title "$gzip_label / -d" lc rgb "#b04545", \
     "" using 8 title "cat (copy)" lc rgb "#aaaaaa"
EOF
  echo "plot.sh: $out/peers.svg from doc/peers.tsv"
}

for chart in "${charts[@]}"; do
  case $chart in
    levels) plot_levels ;;
    peers) plot_peers ;;
    *) die "unknown chart '$chart' (levels, peers)" ;;
  esac
done
