# Bar chart of the whole-process comparison made by compare.sh:
#   gnuplot -e "summary='DIR/compare-summary.tsv'; out='DIR/compare.png'" bench/process/compare.gp
if (!exists("summary")) summary = 'compare-summary.tsv'
if (!exists("out")) out = 'compare.png'
set terminal pngcairo size 900,480 font ",11"
set output out
set datafile separator "\t"
set title "Whole process over the files, MB/s of plain data (higher is better)"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel "MB/s"
set yrange [0:*]
set grid ytics
set key top center horizontal
set bmargin 4
stats summary using 3 skip 1 nooutput
set xrange [-0.6:STATS_records - 0.4]
set xtics nomirror
plot summary using 3:xtic(sprintf("%s\n%.1f %% packed", strcol(1), column(2))) skip 1 title "pack", \
     '' using 4 skip 1 title "unpack"
