# The two commands: `make` builds everything and runs the selftest;
# `make test` builds, runs the suites, then runs them again under ASan+UBSan.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test test-asan bench clean

all: build
	build/bin/flatcrypt selftest

deps:
	scripts/deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLATCRYPT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

bench: build
	build/bin/flatcrypt-bench $(BENCH_ARGS)

clean:
	rm -rf build build-asan build-fuzz
