# Draws the HTTP benchmark's table (scripts/bench.sh http writes it) as one PNG: a row per
# scenario, and in each row the CPU time per request (system pale, user full, stacked), the
# requests per second and the p99 latency, for the program, nginx and h2o side by side per
# connection mode.
#
#   gnuplot -e "data='http.tsv'; out='http.png'; machine='...'" bench/plot.gp
#
# The table: a header line, then tab-separated rows of scenario, mode (64-keep, 1000-keep or
# 64-close), server (program, nginx or h2o), req/s, p99 ms, user us, system us, errors.

if (!exists("data")) data = "http.tsv"
if (!exists("out")) out = "http.png"
if (!exists("machine")) machine = ""

scenarios = system("awk -F'\t' 'NR > 1 && !seen[$1]++ {printf \"%s \", $1}' '" . data . "'")
rows = words(scenarios)
if (rows == 0) exit error "no rows in " . data

set terminal pngcairo size 1200, 70 + 260 * rows font "sans,9" background "white"
set encoding utf8
set output out
set datafile separator "\t"

mode_x(m) = (m eq "64-keep" ? 0 : (m eq "1000-keep" ? 1 : 2))
server_n(s) = (s eq "program" ? 1 : (s eq "nginx" ? 2 : 3))
bar_x(m, s) = mode_x(m) + (server_n(s) - 2) * 0.28
pick(v) = (strcol(1) eq scenario ? v : NaN)

set linetype 1 lc rgb "#d95f02"
set linetype 2 lc rgb "#1b9e77"
set linetype 3 lc rgb "#7570b3"
set linetype 4 lc rgb "#f4c09a"
set linetype 5 lc rgb "#a4d8c8"
set linetype 6 lc rgb "#c8c6e1"
set style fill solid 1.0 border lc rgb "#555555"
set boxwidth 0.26
set xrange [-0.55:2.55]
set yrange [0:*]
set xtics ("64\nkeep-alive" 0, "1000\nkeep-alive" 1, "64 without\nkeep-alive" 2) scale 0
set grid ytics lc rgb "#cccccc" dt 2
set border 3
set bmargin 3.5
set tmargin 2.5
set ytics nomirror
set key top left horizontal samplen 1.5 font ",10"

set multiplot layout rows, 3 \
  title "HTTP serving: the program (orange), nginx (green), h2o (purple)\n" . machine font ",13"
do for [i = 1:rows] {
  scenario = word(scenarios, i)
  set title scenario . ": CPU per request, µs (user full, system pale)"
  # System from 0, user on top of it; the pale colours are linetypes 4 to 6.
  plot data skip 1 using (x = bar_x(strcol(2), strcol(3))):(pick($7)):(x - 0.13):(x + 0.13):(0):(pick($7)): \
         (server_n(strcol(3)) + 3) with boxxyerror lc variable notitle, \
       '' skip 1 using (x = bar_x(strcol(2), strcol(3))):(pick($7)):(x - 0.13):(x + 0.13):(pick($7)): \
         (pick($6 + $7)):(server_n(strcol(3))) with boxxyerror lc variable notitle
  set title scenario . ": requests per second"
  plot data skip 1 using (bar_x(strcol(2), strcol(3))):(pick($4)):(server_n(strcol(3))) \
         with boxes lc variable notitle
  set title scenario . ": p99 latency, ms"
  plot data skip 1 using (bar_x(strcol(2), strcol(3))):(pick($5)):(server_n(strcol(3))) \
         with boxes lc variable notitle
}
unset multiplot
