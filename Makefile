# Two entry points: `make run` and `make test`. Both install what is missing first.
.PHONY: run test deps build bench bench-fast bench-instructions package clean

# As many jobs as the processors this make may use, and no more than memory
# holds at about 1.5 GB a compiler or test at its largest.
JOBS := $(shell n=$$(nproc); m=$$(awk '/^MemAvailable:/ { print int($$2 / 1572864) }' /proc/meminfo); \
          [ "$${m:-1}" -lt 1 ] && m=1; [ "$${m:-$$n}" -lt "$$n" ] && n=$$m; echo $$n)

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# Only the program, quietly; the build's output shows if it fails.
run: deps
	@JOBS=$(JOBS) bash scripts/run.sh

test: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@ctest --preset release -j $(JOBS)
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan --target thread_tests vulkan_thread_tests -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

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

# Instructions a launch costs, layer beside bare loop, under callgrind.
bench-instructions: build
	@bash bench/instructions_per_launch.sh build/release

clean:
	rm -rf build
