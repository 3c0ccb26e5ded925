#!/usr/bin/env bash
# Whole runs of build/zelvra on the bundled examples: wall and processor time,
# peak memory, the number of integer programs solved and the number of
# windows the search asked for.
#
#   bench/whole_run.sh [-c CAP_SECONDS] [-n "1 3"] [-w "1 8"] [FASTA ...]
#
# -w repeats each case on that many processors (taskset on the first ones);
# without it, each case runs on all that the process may use.
#
# ZELVRA_BIN names another build of the program (default build/zelvra).
# Runs from the repo root (the parameter file is read from there). The counts
# come from a second run under gdb, with breakpoints on each program the
# worker pool solves and on each window the search asks for (no program
# output is added, and gdb calls nothing in the program); without gdb they
# are left out. Programs solved beyond windows asked are roughly the
# work done ahead that the search did not use. A run that passes the cap is
# stopped and reported with what it used until then.
set -uo pipefail
cd "$(dirname "$0")/.."

cap=600
sets="1 3"
workers=all
while getopts "c:n:w:" o; do
  case $o in
    c) cap=$OPTARG ;;
    n) sets=$OPTARG ;;
    w) workers=$OPTARG ;;
    *) echo "usage: $0 [-c CAP_SECONDS] [-n \"1 3\"] [-w \"1 8\"] [FASTA ...]" >&2; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(examples/PKB103.fa examples/PKB207.fa examples/PKB257.fa examples/PKB342.fa examples/PKB252.fa)

bin=${ZELVRA_BIN:-build/zelvra}
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 1; }
have_gdb=0
command -v gdb >/dev/null && have_gdb=1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each program solved passes through one function: its name in this build
# (older builds named it SolvePool::solve).
solve_fn=solve_energy_program
nm -C "$bin" >"$tmp/symbols" 2>/dev/null
grep -q ' solve_energy_program(' "$tmp/symbols" || solve_fn=SolvePool::solve

cat >"$tmp/probe.gdb" <<GDB
set pagination off
set confirm off
break $solve_fn
commands
silent
printf "program_solved\n"
continue
end
break WindowOracle::solve
commands
silent
printf "window_asked\n"
continue
end
run
info breakpoints
GDB

# The command, on all processors or on the first w.
cpus() {
  local w=$1
  shift
  if [ "$w" = all ]; then "$@"; else taskset -c "0-$((w - 1))" "$@"; fi
}

probe() {
  local fa=$1 k=$2 w=$3
  cpus "$w" timeout "$cap" gdb -q -batch -nx -x "$tmp/probe.gdb" --args "$bin" -i "$fa" -n "$k" >"$tmp/gdb" 2>&1
  local solves windows
  solves=$(grep -c '^program_solved' "$tmp/gdb")
  windows=$(grep -c '^window_asked' "$tmp/gdb")
  grep -q 'exited normally\|exited with code' "$tmp/gdb" || { solves=">=$solves"; windows=">=$windows"; }
  echo "$solves $windows"
}

row() {
  printf "| %-8s | %3s | %2s | %7s | %9s | %9s | %10s | %8s | %7s | %s\n" "$@"
}
row example len n workers "wall (s)" "CPU (s)" "peak (MiB)" programs windows status
printf "|%s|\n" "----------|-----|----|---------|-----------|-----------|------------|----------|---------|------"
for fa in "${files[@]}"; do
  name=$(basename "$fa" .fa)
  len=$(grep -v '^>' "$fa" | tr -d '\n\r ' | wc -c)
  for w in $workers; do
    capped=0
    for k in $sets; do
      # More sets never take less time: skip once a smaller run hit the cap.
      if [ $capped -eq 1 ]; then
        row "$name" "$len" "$k" "$w" - - - - - "skipped (smaller n hit the cap)"
        continue
      fi
      # time outside timeout, so that a run stopped at the cap still reports
      # what it used until then.
      cpus "$w" /usr/bin/time -v timeout "$cap" "$bin" -i "$fa" -n "$k" >"$tmp/out" 2>"$tmp/time"
      rc=$?
      wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$tmp/time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
      user=$(sed -n 's/.*User time (seconds): //p' "$tmp/time")
      sys=$(sed -n 's/.*System time (seconds): //p' "$tmp/time")
      rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time")
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
      mib=$(awk -v r="$rss" 'BEGIN { printf "%.1f", r / 1024 }')
      if [ "$rc" -eq 124 ]; then
        status="stopped at ${cap} s"; wall=">$wall"; cpu=">$cpu"; capped=1
      else
        status="exit $rc"
      fi
      ips="-"; asked="-"
      [ $have_gdb -eq 1 ] && read -r ips asked < <(probe "$fa" "$k" "$w")
      row "$name" "$len" "$k" "$w" "$wall" "$cpu" "$mib" "$ips" "$asked" "$status"
    done
  done
done
