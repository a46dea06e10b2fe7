# Two entry points: `make run` and `make test`. Both install what is missing first.
.PHONY: run test deps build bench bench-fast package clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# Only the program, quietly; the build's output shows if it fails.
run: deps
	@bash scripts/run.sh

test: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@ctest --preset release
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan --target thread_tests
	@ctest --preset tsan

# A Debian package under build/release/.
package: build
	@cd build/release && cpack -G DEB >/dev/null && ls -1 "$$PWD"/tarnwell_*.deb

# The layer beside bare Vulkan, interleaved, on the machine's adapter.
BENCH_LAYER = build/release/bench/tarnwell_bench --benchmark_enable_random_interleaving=true \
	--benchmark_repetitions=5 --benchmark_report_aggregates_only=true

bench: build
	@$(BENCH_LAYER)
	@build/release/bench/history_bench

# The same on an adapter that runs nothing it is given: what issuing costs
# when the adapter is never the bottleneck.
bench-fast: build
	@LD_LIBRARY_PATH=build/release/tests/standin TW_STANDIN_SKIP_WORK=1 $(BENCH_LAYER) --benchmark_filter=Launch

clean:
	rm -rf build
