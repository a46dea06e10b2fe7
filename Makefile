# Two entry points: `make run` and `make test`. Both install what is missing first.
.PHONY: run test deps build bench package clean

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

bench: build
	@build/release/bench/tarnwell_bench
	@build/release/bench/history_bench

clean:
	rm -rf build
