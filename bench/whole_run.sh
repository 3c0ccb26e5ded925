#!/usr/bin/env bash
# Whole runs of build/zelvra on the bundled examples: wall and processor time,
# peak memory, the number of integer programs solved and the share of the
# processor time spent before the first model is built (the engine).
#
#   bench/whole_run.sh [-c CAP_SECONDS] [-n "1 3"] [FASTA ...]
#
# ZELVRA_BIN names another build of the program (default build/zelvra).
# Runs from the repo root (the parameter file is read from there). The solve
# count and the engine time come from a second run under gdb, with breakpoints
# on the model's constructor and solve (no program output is added); without
# gdb they are left out. A run that passes the cap is stopped and reported
# with what it used until then; its solve count is then the number of solves
# that finished before the cap.
set -uo pipefail
cd "$(dirname "$0")/.."

cap=600
sets="1 3"
while getopts "c:n:" o; do
  case $o in
    c) cap=$OPTARG ;;
    n) sets=$OPTARG ;;
    *) echo "usage: $0 [-c CAP_SECONDS] [-n \"1 3\"] [FASTA ...]" >&2; exit 1 ;;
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

# Hit count of the solve breakpoint and the processor clock (seconds) at the
# first model construction.
cat >"$tmp/probe.gdb" <<'EOF'
set pagination off
set confirm off
tbreak Boip::Boip
commands
silent
printf "engine_clock %ld\n", (long) clock()
continue
end
break Boip::solve
commands
silent
printf "solve_started %ld\n", (long) clock()
continue
end
run
info breakpoints
EOF
probe() {
  local fa=$1 k=$2
  timeout "$cap" gdb -q -batch -nx -x "$tmp/probe.gdb" --args "$bin" -i "$fa" -n "$k" >"$tmp/gdb" 2>&1
  local clk solves
  clk=$(sed -n 's/^engine_clock \([0-9]*\)$/\1/p' "$tmp/gdb" | head -1)
  solves=$(grep -c '^solve_started' "$tmp/gdb")
  # Stopped at the cap: the last solve started did not finish.
  grep -q 'exited normally\|exited with code' "$tmp/gdb" || solves=">=$((solves > 0 ? solves - 1 : 0))"
  [ -n "$clk" ] && clk=$(awk -v c="$clk" 'BEGIN { printf "%.2f", c / 1e6 }') || clk="-"
  echo "${solves:--} $clk"
}

printf "| %-8s | %3s | %2s | %9s | %9s | %11s | %6s | %10s | %10s | %s\n" \
  example len n "wall (s)" "CPU (s)" "peak (MiB)" IPs "engine (s)" "solver (s)" status
printf "|%s|\n" "----------|-----|----|-----------|-----------|-------------|--------|------------|------------|------"
for fa in "${files[@]}"; do
  name=$(basename "$fa" .fa)
  len=$(grep -v '^>' "$fa" | tr -d '\n\r ' | wc -c)
  capped=0
  for k in $sets; do
    # More sets never take less time: skip once a smaller run hit the cap.
    if [ $capped -eq 1 ]; then
      printf "| %-8s | %3s | %2s | %9s | %9s | %11s | %6s | %10s | %10s | %s\n" \
        "$name" "$len" "$k" "-" "-" "-" "-" "-" "-" "skipped (smaller n hit the cap)"
      continue
    fi
    # time outside timeout, so that a run stopped at the cap still reports
    # what it used until then.
    /usr/bin/time -v timeout "$cap" "$bin" -i "$fa" -n "$k" >"$tmp/out" 2>"$tmp/time"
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
    ips="-"; eng="-"; sol="-"
    if [ $have_gdb -eq 1 ]; then
      read -r ips eng < <(probe "$fa" "$k")
      [ "$eng" != "-" ] && [ "$capped" -eq 0 ] && sol=$(awk -v c="$cpu" -v e="$eng" 'BEGIN { printf "%.2f", c - e }')
    fi
    printf "| %-8s | %3s | %2s | %9s | %9s | %11s | %6s | %10s | %10s | %s\n" \
      "$name" "$len" "$k" "$wall" "$cpu" "$mib" "$ips" "$eng" "$sol" "$status"
  done
done
