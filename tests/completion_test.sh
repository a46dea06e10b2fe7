#!/usr/bin/env bash
# The bash completion, as bash runs it: options, the kept runs' ids where an
# option takes one, and file names. Arguments: the program, the completion
# script, a results document.
set -euo pipefail
program=$1
script=$2
sample=$3
fail() { echo "completion: $*" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data
# Two kept runs: the sample, and the sample from another machine.
sed 's/"cpuModel": "/"cpuModel": "another /' "$sample" > "$home/later.json"
"$program" --import "$sample" "$home/later.json" >/dev/null || fail "import"
touch "$home/a.png" "$home/b.json"

# shellcheck source=/dev/null
source "$script"
complete_words() {  # the words typed, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _tarnwell
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # what completing gives, then the words typed
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "'$*' completed to '$got', not '$want'"
}

expect "--help --history" "$program" --h
expect "--metrics" "$program" --run --m
expect "--plot --plot-size" "$program" --show 1 --plot
expect "1 2" "$program" --show ""
expect "2" "$program" --forget 2
expect "1 2" "$program" --compare ""
expect "1 2" "$program" --compare 1 ""
expect "1 2" "$program" --run --baseline ""
expect "" "$program" --history --limit ""
expect "$home/a.png" "$program" --show 1 --plot "$home/a"
expect "$home/b.json" "$program" --import "$home/later.json" "$home/b"
# No history: nothing to offer, and nothing is made.
export XDG_DATA_HOME=$home/none
expect "" "$program" --show ""
[ ! -e "$home/none" ] || fail "completing made a history"
echo "completion: every case completes as expected"
