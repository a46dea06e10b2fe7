#!/usr/bin/env bash
# Remakes docs/screenshot.png and a picture of the Results window: runs the real program
# under a virtual X server, presses Benchmark, waits until the run is over,
# takes the window, then opens Results (Ctrl+R) and takes that. On lavapipe
# the run takes a quarter of an hour.
#   scripts/screenshot.sh [dialog.png [results.png]]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
results_out=${2:-build/results-window.png}

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshot.sh needs Xvfb, xdotool and ImageMagick's import:" >&2
    echo "  sudo apt-get install xvfb xdotool imagemagick" >&2
    exit 1
  fi
done

cmake --preset release >/dev/null
cmake --build --preset release --target tarnwell >/dev/null

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
trap 'kill $app $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1

build/release/tarnwell &
app=$!
window=$(xdotool search --sync --name '^Tarnwell v')
xdotool windowfocus --sync "$window"
xdotool key --window "$window" Return

# The run is over once the program has stopped using the processor.
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
busy=0
last=$(cpu)
while sleep 5; do
  now=$(cpu)
  if [ $((now - last)) -gt 50 ]; then
    busy=1
  elif [ $busy = 1 ]; then
    break
  fi
  last=$now
done
sleep 1
import -window "$window" "$out"
xdotool key --window "$window" ctrl+r
results=$(xdotool search --sync --name '^Tarnwell – Results$')
sleep 2
import -window "$results" "$results_out"
kill "$app"
wait "$app" 2>/dev/null || true
echo "wrote $out and $results_out"
