#!/usr/bin/env bash
# The Markdown tables of README.md and doc/*.md that are made from the data
# files of doc/ (the same files that doc/tools/plot.sh draws), rewritten in place:
#
#   doc/tools/tables.sh [-c]
#
# A table sits between a line "<!-- table NAME -->" and a line
# "<!-- end table -->"; everything between the two is replaced. The names:
#
#   levels-short  level, bytes saved against level 0, MB/s    (doc/levels.tsv)
#   levels        the same with packed bytes, ms and peak RSS (doc/levels.tsv)
#   peers-short   ms per run of zpk, lz4 -1 and zstd -1       (doc/peers.tsv)
#   peers         the same with gzip and cat                  (doc/peers.tsv)
#
# -c changes nothing and fails, naming the file, where a table is not what the
# data make (the CI's plot step runs it). So a new measurement reaches the
# pages with: bench/process/levels.sh ... -t doc/levels.tsv (or bench/process/compare.sh ...
# -t doc/peers.tsv), then doc/tools/plot.sh and doc/tools/tables.sh.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check=0
while getopts "ch" opt; do
  case $opt in
    c) check=1 ;;
    *) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
die() { echo "tables.sh: $*" >&2; exit 1; }
export LC_ALL=C
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpk-tables.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# 1234567 -> 1,234,567
commas='function commas(n,   s) { s = sprintf("%d", n); while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9](,|$)/, ",&", s); return s }'

table_levels() {
  local data=$repo/doc/levels.tsv
  [[ -f $data ]] || die "no $data"
  awk -F'\t' -v short="$1" "$commas"'
    !/^#/ && $1 == "corpus" { n++; l[n] = $2; p[n] = $3; s[n] = $4; ms[n] = $5; r[n] = $6; m[n] = $7; if ($2 == 0) p0 = $3 }
    END {
      if (n == 0 || p0 == "") exit 1
      if (short) {
        print "| level | bytes saved against level 0 | MB/s |"
        print "|---:|---:|---:|"
        for (i = 1; i <= n; i++)
          if (l[i] == 0) printf "| 0 | (packs to %s) | %.2f |\n", commas(p[i]), r[i]
          else printf "| %d | %s (%.2f %%) | %.2f |\n", l[i], commas(p0 - p[i]), s[i], r[i]
      } else {
        print "| level | packed bytes | saved against level 0 | zpk e ms (summed medians) | MB/s | peak RSS MiB |"
        print "|---:|---:|---:|---:|---:|---:|"
        for (i = 1; i <= n; i++)
          printf "| %d | %s | %s (%.2f %%) | %.1f | %.2f | %.1f |\n", l[i], commas(p[i]), commas(p0 - p[i]), s[i], ms[i], r[i], m[i]
      }
    }' "$data" || die "$data has no rows of the corpus set with level 0"
}

table_peers() {
  local data=$repo/doc/peers.tsv
  [[ -f $data ]] || die "no $data"
  awk -F'\t' -v short="$1" "$commas"'
    /^#/ { if (match($0, /gzip -[1-9]/)) g = substr($0, RSTART, RLENGTH); next }
    $1 == "file" { next }
    { if (!($1 in seen)) { seen[$1] = 1; n++; f[n] = $1; b[n] = $2 }
      for (j = 4; j <= 8; j++) ms[$1, $3, j] = $j }
    END {
      if (n == 0) exit 1
      if (g == "") g = "gzip"
      if (short) {
        print "| file | zpk e | lz4 -1 | zstd -1 | zpk d | lz4 -d | zstd -d |"
        print "|---|---:|---:|---:|---:|---:|---:|"
        last = 6
      } else {
        print "| file | zpk e | lz4 -1 | zstd -1 | " g " | cat | zpk d | lz4 -d | zstd -d | gzip -d | cat |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        last = 8
      }
      for (i = 1; i <= n; i++) {
        printf "| %s (%s bytes)", f[i], commas(b[i])
        for (j = 4; j <= last; j++) printf " | %.2f", ms[f[i], "pack", j]
        for (j = 4; j <= last; j++) printf " | %.2f", ms[f[i], "unpack", j]
        printf " |\n"
      }
    }' "$data" || die "$data has no rows"
}

make_table() {
  case $1 in
    levels-short) table_levels 1 ;;
    levels) table_levels 0 ;;
    peers-short) table_peers 1 ;;
    peers) table_peers 0 ;;
    *) die "unknown table '$1' (levels-short, levels, peers-short, peers)" ;;
  esac
}

rc=0
for page in "$repo/README.md" "$repo"/doc/*.md; do
  names=$(sed -n 's/^<!-- table \([a-z-]*\) -->$/\1/p' "$page")
  [[ -n $names ]] || continue
  for name in $names; do
    make_table "$name" >"$tmp/$name.md"
  done
  awk -v dir="$tmp" '
    /^<!-- end table -->$/ { skipping = 0 }
    skipping { next }
    { print }
    /^<!-- table [a-z-]+ -->$/ {
      name = $3; file = dir "/" name ".md"
      while ((getline line <file) > 0) print line
      close(file); skipping = 1
    }
    END { if (skipping) { print FILENAME ": a table without its end line" >"/dev/stderr"; exit 1 } }' \
    "$page" >"$tmp/page" || exit 1
  rel=${page#"$repo"/}
  if cmp -s "$tmp/page" "$page"; then
    continue
  elif ((check)); then
    echo "tables.sh: the tables of $rel are not those of the data in doc/*.tsv (run doc/tools/tables.sh)"
    diff "$page" "$tmp/page" || true
    rc=1
  else
    cat "$tmp/page" >"$page"
    echo "tables.sh: $rel rewritten"
  fi
done
exit $rc
