#!/usr/bin/env bash
# Verdicts on real runs: in each round, three sets of three runs of one
# configuration (A, B alike, S with the CPU kernel's sines and cosines
# slowed by bench/slow_trig, about 16%), each set made by --repeat 3 in
# fresh processes and kept in a history of their own; then A against B
# (nothing changed), A against S (a real slowdown), and one run of A
# against one of B (never judged), each gated at 5%. The GPU stage runs on
# the stand-in adapter, which does no work, so that a run takes under a
# minute; run on a quiet machine.
#   bench/real_verdicts.sh BUILD_DIR [ROUNDS, default 4]
set -euo pipefail
build=$(cd "${1:?the build folder, such as build/release}" && pwd)
rounds=${2:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work
export LD_LIBRARY_PATH=$build/tests/standin TW_STANDIN_SKIP_WORK=1
tarnwell=$build/tarnwell

# Makes a set of three; prints the id of its first run.
set_of_three() {
  "$@" "$tarnwell" --run --repeat 3 --keep >"$work/out" 2>"$work/err" || true
  "$tarnwell" --history --limit 1 --json | sed -n 's/^ *"id": *\([0-9]*\),*$/\1/p'
}

gate() {
  local code=0
  "$tarnwell" --compare "$1" "$2" --fail-if-slower 5 >"$work/lines" 2>/dev/null || code=$?
  sed -n 's/^\(GPU\|CPU\): /  \1: /p' "$work/lines"
  echo "  exit $code"
}

for ((round = 1; round <= rounds; round++)); do
  a=$(set_of_three)
  b=$(set_of_three)
  s=$(set_of_three env LD_PRELOAD="$build/bench/libslow_trig.so")
  echo "round $round: A is runs $((a - 2))-$a, B $((b - 2))-$b, S (slowed CPU kernel) $((s - 2))-$s"
  echo " A against B:"; gate "$a" "$b"
  echo " A against S:"; gate "$a" "$s"
  # The first run of each set, kept again as a run made alone.
  alone=()
  for id in "$((a - 2))" "$((b - 2))"; do
    "$tarnwell" --show "$id" | python3 -c 'import json, sys; d = json.load(sys.stdin); d.pop("repetition"); json.dump(d, sys.stdout)' >"$work/alone-$id.json"
    alone+=("$("$tarnwell" --import "$work/alone-$id.json" | sed -n 's/.*kept as run \([0-9]*\)$/\1/p')")
  done
  echo " one run of A against one of B:"; gate "${alone[0]}" "${alone[1]}"
done
