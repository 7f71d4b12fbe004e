# Velkora: `make demo` runs the showcase, `make test` runs every test.
# Both start by installing what is missing (tools/setup.sh).

JOBS   ?= $(shell nproc)
BUILD  ?= build
BENCH_CORES ?= 15
ASAN   ?= build-asan
RLIB   ?= $(CURDIR)/.rlib
STAGE  ?= $(CURDIR)/.stage
CHECK  ?= $(CURDIR)/.check
CMAKE_FLAGS ?=

.PHONY: all setup build ctest asan rinstall rtest rlinkingto rcheck plain-install test demo bench clean

all: build

setup:
	@sh tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

ctest: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The ASan build also lets scratch allocations be made to fail, so the
# scratch-failure (Fault) tests run here too.
asan: setup
	cmake -S . -B $(ASAN) -DVELKORA_SANITIZE=ON -DVELKORA_FAULT_INJECTION=ON -DVELKORA_BENCHMARKS=OFF \
	  -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The package is installed from a staged copy so the source tree stays clean
# of objects and several installs can run side by side (STAGE, RLIB).
rinstall: setup
	rm -rf $(STAGE) && mkdir -p $(STAGE)/velkora $(RLIB)
	tar -c --exclude='./build*' --exclude=./.git --exclude=./.rlib \
	  --exclude=./.stage --exclude=./.check --exclude='*.o' --exclude='*.so' . | tar -x -C $(STAGE)/velkora
	MAKEFLAGS= MAKE="make -j$(JOBS)" R CMD INSTALL --library=$(RLIB) $(STAGE)/velkora >$(STAGE)/install.log 2>&1 || \
	  { cat $(STAGE)/install.log; exit 1; }

rtest: rinstall
	VELKORA_RLIB=$(RLIB) VELKORA_SOURCE=$(CURDIR) Rscript tools/run-testthat.R

# Another package compiled against the headers the package installs
# (LinkingTo: velkora) calls a routine through them.
rlinkingto: rinstall
	rm -rf $(STAGE)/vklink && cp -r tests/linkingto/vklink $(STAGE)/vklink
	R_LIBS=$(RLIB) R CMD INSTALL --library=$(RLIB) $(STAGE)/vklink >$(STAGE)/vklink.log 2>&1 || \
	  { cat $(STAGE)/vklink.log; exit 1; }
	VELKORA_RLIB=$(RLIB) Rscript tests/linkingto/check.R

# The built tarball as CRAN checks it (R CMD check --as-cran --no-manual):
# no ERROR, no WARNING and no NOTE but "GNU make is a SystemRequirements".
# Skipped, as they are elsewhere or not the package's: its tests (rtest runs
# them), the queries to CRAN's servers and the clock check (no network
# here).  The shared object is stripped of its debug information (the
# machine's -g), whose size alone would pass the installed-size limit.
# checkbashisms (devscripts) checks configure and cleanup.
rcheck: setup
	VELKORA_EXTRA_PKGS=devscripts sh tools/setup.sh
	rm -rf $(CHECK) && mkdir -p $(CHECK)
	cd $(CHECK) && R CMD build --no-manual $(CURDIR) >build.log 2>&1 || { cat build.log; exit 1; }
	cd $(CHECK) && MAKEFLAGS= MAKE="make -j$(JOBS)" _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE \
	  _R_CHECK_SYSTEM_CLOCK_=FALSE _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB='strip --strip-debug' \
	  R CMD check --as-cran --no-manual --no-tests velkora_*.tar.gz >check.log 2>&1 || \
	  { cat check.log; exit 1; }
	@bad=$$(grep -E '\.\.\. .*(NOTE|WARNING|ERROR)$$' $(CHECK)/check.log | \
	  grep -v 'checking for GNU extensions in Makefiles'); \
	if [ -n "$$bad" ]; then cat $(CHECK)/check.log; echo "rcheck: $$bad"; exit 1; fi; \
	echo "rcheck: $$(grep '^Status:' $(CHECK)/check.log) (GNU make)"

test: ctest asan rtest rlinkingto reliability rcheck

demo: rinstall
	VELKORA_RLIB=$(RLIB) Rscript inst/demo/demo.R

# Benchmarks (never part of `make test`): the Google Benchmark cases, then
# Velkora beside mclust (a benchmark-only dependency, installed here), then
# the EM over 1, 2 and 4 local socket workers beside one process, the
# thread series, the cost-growth table and the memory table (scikit-learn
# there with Debian's OpenBLAS unpacked into build/openblas for its process
# only, never installed).
bench: build rinstall
	VELKORA_EXTRA_PKGS="r-cran-mclust python3-sklearn" sh tools/setup.sh
	$(BUILD)/velkora_bench $(BENCH_ARGS)
	VELKORA_RLIB=$(RLIB) Rscript bench/compare.R
	VELKORA_RLIB=$(RLIB) Rscript bench/selection.R $(BENCH_CORES)
	VELKORA_RLIB=$(RLIB) Rscript bench/shards.R $(SHARDS_ARGS)
	VELKORA_RLIB=$(RLIB) Rscript bench/threads.R
	VELKORA_RLIB=$(RLIB) Rscript bench/growth.R
	VELKORA_RLIB=$(RLIB) Rscript bench/memory.R

# The install of a plain R user on a fresh Debian 12 with r-base-dev alone
# (a chroot in PLAIN, made once; root and Debian's mirror): the built
# tarball and a clone, every family fitted.  Not part of `make test`.
PLAIN ?= /var/tmp/velkora-plain
plain-install: rcheck
	sh tools/plain-install.sh $(PLAIN) $$(ls $(CHECK)/velkora_*.tar.gz)

clean:
	rm -rf $(BUILD) $(ASAN) $(RLIB) $(STAGE) $(CHECK)

# ---- reliability: fuzzing, scratch failure, memcheck, reproducibility ------
FUZZ  ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: reliability fuzz-build fuzz fuzz-smoke fuzz-seeds fuzz-merge fault valgrind repro

# What `make test` adds to ctest, asan (which runs the scratch-failure tests)
# and rtest: a short deterministic run of every fuzz target, the fast C++
# tests under memcheck, and the package build against the CMake build bit
# for bit.
reliability: fuzz-smoke valgrind repro

fuzz-build: setup
	CC=clang CXX=clang++ cmake -S reliability/fuzz -B $(FUZZ) >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)

# Every target for FUZZ_SECONDS, new inputs kept in $(FUZZ)/corpus.
fuzz: fuzz-build
	FUZZ_JOBS=$(JOBS) sh reliability/fuzz/run.sh $(FUZZ) fuzz $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	FUZZ_JOBS=$(JOBS) sh reliability/fuzz/run.sh $(FUZZ) smoke

# Keep what a `make fuzz` run found that the seed corpus does not cover.
fuzz-merge: fuzz-build
	sh reliability/fuzz/run.sh $(FUZZ) merge

fuzz-seeds: fuzz-build
	sh reliability/fuzz/run.sh $(FUZZ) seeds

# The scratch-failure tests alone (in the ASan tree, built with injection).
fault: setup
	cmake -S . -B $(ASAN) -DVELKORA_SANITIZE=ON -DVELKORA_FAULT_INJECTION=ON -DVELKORA_BENCHMARKS=OFF \
	  -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -R 'Fault|exported_symbols'

valgrind: build
	sh reliability/memcheck.sh $(BUILD) $(JOBS)

repro: build rinstall
	$(BUILD)/reliability/velkora_repro $(BUILD)/repro.bin
	VELKORA_RLIB=$(RLIB) Rscript reliability/repro/repro_check.R $(BUILD)/repro.bin
