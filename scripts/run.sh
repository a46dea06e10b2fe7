#!/usr/bin/env bash
# Builds the program alone, quietly, and starts it; without a display the
# program says so itself and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/run-build.log
if ! { cmake --preset release && cmake --build --preset release --target tarnwell -j "${JOBS:-$(nproc)}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "The build failed; its output is above and in $log." >&2
  exit 1
fi
exec build/release/tarnwell
