# Timing helpers of the benchmark scripts (sourced, not run): whole commands timed by wall
# clock, run in turns against a peer tool, medians of the rounds.

# seconds CMD...: runs CMD (its output dropped) and prints its wall-clock time in seconds.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t1" -v b="$t0" 'BEGIN {print a - b}'
}

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# alternate ROUNDS OURS THEIRS [PREPARE]: runs the commands OURS and THEIRS in turns, ROUNDS
# times each, so that neither always profits from the other's cache, and prints their two
# medians. PREPARE (removing outputs, sync) runs before each of them, untimed.
alternate() {
  local rounds=$1 ours=$2 theirs=$3 prepare=${4:-true} a b
  a=$(mktemp) b=$(mktemp)
  for _ in $(seq 1 "$rounds"); do
    "$prepare"
    seconds "$ours" >>"$a"
    "$prepare"
    seconds "$theirs" >>"$b"
  done
  echo "$(median <"$a") $(median <"$b")"
  rm -f "$a" "$b"
}

# ratio A B [SCALE]: A / B × SCALE with one decimal.
ratio() { awk -v a="$1" -v b="$2" -v s="${3:-1}" 'BEGIN {printf "%.1f", a / b * s}'; }
