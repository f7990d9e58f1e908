# The two commands: `make` builds everything and runs the selftest;
# `make test` builds, runs the suites (with the constant-time check under
# valgrind), runs the fast suites again under valgrind memcheck, then everything
# under ASan+UBSan (LeakSanitizer included), then the thread test under TSan,
# then the suites with the deliverables' load-time path choice capped at AVX2
# and at the baseline (so every path runs here), then the native constant-time
# check under MemorySanitizer for the paths valgrind cannot run.
# `make fuzz` runs each libFuzzer harness for FUZZ_SECONDS under ASan+UBSan.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
VALGRIND := $(shell command -v valgrind 2>/dev/null)
FUZZ_SECONDS ?= 30
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14
# Left out of the memcheck run: suites about processes, files and symbol tables
# rather than memory (tool, install, abi), and the allocation-failure test,
# whose allocator replacement valgrind's own replaces.
MEMCHECK_SKIP ?= test_tool test_install test_abi test_alloc_failure
# Also out: the death tests, and the path-selection test, which compares CPUID
# with /proc/cpuinfo while valgrind answers CPUID for its own virtual CPU.
MEMCHECK_FILTER ?= -*Death*:PathSelection.*
TSAN_FLAGS := -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
              -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread

MSAN_CC ?= clang-14
MSAN_CXX ?= clang++-14
CAPS := avx2 baseline

.PHONY: all deps build test test-memcheck test-asan test-tsan test-caps test-msan fuzz bench clean

all: build
	build/bin/flatcrypt selftest

deps:
	scripts/deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) test-memcheck
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-caps
	$(MAKE) test-msan

# Each suite of build/ under memcheck; any memory error fails (leaks are
# LeakSanitizer's part, in test-asan). Logs: build/memcheck/<suite>.log.
test-memcheck: build
ifeq ($(VALGRIND),)
	@echo "valgrind not found: memcheck run skipped (scripts/deps.sh installs it)"
else
	@mkdir -p build/memcheck
	@ls build/tests/test_* | tr ' ' '\n' | while read t; do \
	  n=$$(basename $$t); case " $(MEMCHECK_SKIP) " in *" $$n "*) continue;; esac; echo $$t; \
	done | xargs -P $(JOBS) -I{} sh -c 'n=$$(basename {}); \
	  if FLATCRYPT_LIB_DIR=$(CURDIR)/build/lib $(VALGRIND) --quiet --error-exitcode=1 --leak-check=no \
	     {} --gtest_filter="$(MEMCHECK_FILTER)" >build/memcheck/$$n.log 2>&1; \
	  then echo "memcheck ok: $$n"; \
	  else echo "memcheck FAILED: $$n"; tail -50 build/memcheck/$$n.log; exit 255; fi'
endif

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLATCRYPT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The thread test and the deliverables built with ThreadSanitizer; a race fails it.
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLATCRYPT_BENCH=OFF $(TSAN_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target deliverables test_threads
	FLATCRYPT_LIB_DIR=$(CURDIR)/build-tsan/lib TSAN_OPTIONS="halt_on_error=1 exitcode=66" build-tsan/tests/test_threads

# The suites (the valgrind constant-time check among them) with the resolvers
# capped, in build-cap-<cap>/: each cap runs the paths the wider ones hide.
test-caps: deps
	@for cap in $(CAPS); do \
	  cmake -S . -B build-cap-$$cap -DCMAKE_BUILD_TYPE=Release -DFLATCRYPT_ISA_CAP=$$cap -DFLATCRYPT_BENCH=OFF $(CMAKE_FLAGS) && \
	  cmake --build build-cap-$$cap -j $(JOBS) && \
	  ctest --test-dir build-cap-$$cap --output-on-failure -j $(JOBS) || exit 1; \
	done

# The native constant-time check (tests/ctmsan.cpp) with the deliverables built
# under MemorySanitizer, at the native width and capped at AVX2.
test-msan:
	FLATCRYPT_FUZZ_DEPS=1 scripts/deps.sh
	@for cap in native avx2; do \
	  CC=$(MSAN_CC) CXX=$(MSAN_CXX) cmake -S . -B build-msan-$$cap -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DFLATCRYPT_MSAN=ON -DFLATCRYPT_ISA_CAP=$$cap $(CMAKE_FLAGS) && \
	  cmake --build build-msan-$$cap -j $(JOBS) --target ctmsan && \
	  ctest --test-dir build-msan-$$cap --output-on-failure || exit 1; \
	done

# Each harness for FUZZ_SECONDS; a divergence or a sanitizer report stops it
# with the input saved in build-fuzz/findings/. Corpora grow in build-fuzz/corpus/.
fuzz:
	FLATCRYPT_FUZZ_DEPS=1 scripts/deps.sh
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFLATCRYPT_FUZZ=ON -DFLATCRYPT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@mkdir -p build-fuzz/findings
	@for f in build-fuzz/bin/fuzz_*; do \
	  n=$$(basename $$f); mkdir -p build-fuzz/corpus/$$n; \
	  echo "fuzz: $$n for $(FUZZ_SECONDS) s"; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build-fuzz/findings/$$n- \
	       build-fuzz/corpus/$$n >build-fuzz/$$n.log 2>&1; then \
	    grep -v '^#' build-fuzz/$$n.log | tail -60; echo "fuzz FAILED: $$n"; exit 1; fi; \
	  grep -E 'number_of_executed_units' build-fuzz/$$n.log | sed "s/^/  $$n /"; \
	done

bench: build
	build/bin/flatcrypt-bench $(BENCH_ARGS)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-cap-* build-msan-*
