#!/usr/bin/env bash
# Instructions a launch costs through the graphics layer (both devices) and in
# the bare Vulkan loop, counted by callgrind on the stand-in adapter that runs
# nothing: the launch call's inclusive count at two launch counts, differenced,
# so that set-up and the first launch fall out.
set -euo pipefail
tree=${1:-build/release}
bench=$tree/bench/tarnwell_bench
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
low=10000 high=30000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # filter, symbol pattern, launches
  LD_LIBRARY_PATH=$tree/tests/standin TW_STANDIN_SKIP_WORK=1 LP_NUM_THREADS=0 TARNWELL_BENCH_LAUNCHES=$3 \
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bench" --benchmark_filter="$1" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null | grep -E "$2" | head -1 | awk '{gsub(",", "", $1); print $1}'
}
for row in "BM_LaunchKernelThroughLayer/0/|:LaunchKernel\\(|layer, multi-threaded device" \
           "BM_LaunchKernelThroughLayer/1/|:LaunchKernel\\(|layer, single-threaded device" \
           "BM_RawVulkanLaunch|:platform::RawVulkanDispatcher::Launch\\(|bare Vulkan loop"; do
  IFS='|' read -r filter symbol label <<<"$row"
  a=$(count "$filter" "$symbol" $low)
  b=$(count "$filter" "$symbol" $high)
  echo "$label: $(( (b - a) / (high - low) )) instructions a launch"
done
