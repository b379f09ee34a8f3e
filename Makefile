# Zembrik: make demo runs the main job on the bundled example data, make test
# runs every test; both install what a fresh machine lacks first.
#
# make install builds the source package with R CMD build (which builds the
# vignette and its index) and installs that tarball into build/rlib, so the
# package there is the one that users get, vignette("zembrik") included.

R       ?= R
RSCRIPT ?= Rscript
BUILD   := $(CURDIR)/build
RLIB    := $(BUILD)/rlib
VERSION := $(shell sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
TARBALL := $(BUILD)/Zembrik_$(VERSION).tar.gz
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 600

# R packages: those that building the package and its vignette needs (its
# imports among them), those that the tests
# use (tests of optional features are skipped without them, so CI must have
# them), and those that the benchmarks compare with.
BUILD_DEPS := knitr markdown ranger
TEST_DEPS  := testthat@3.1.7 dtw terra future future.apply future.batchtools progressr ranger sf stars zoo xts
BENCH_DEPS := bench dtw dtwclust proxy randomForest ranger phenofit
MAP_BENCH_DEPS := dtwclust proxy terra future future.apply progressr
# The website: pkgdown, and the fonts and MathJax that the site serves
# itself instead of loading them from CDNs (tools/build-site.R).
SITE_DEPS := pkgdown fontawesome mathjaxr
SITE := $(BUILD)/site

# The sanitized builds use the compiler that builds the package, so that
# the same vector code and clones run.
SANITIZE_CXX ?= $(firstword $(shell $(R) CMD config CXX17))
# The benchmarks too, so that they time the code that the package runs.
BENCH_CXX ?= $(shell command -v $(firstword $(shell $(R) CMD config CXX17)))

.PHONY: demo test native-test r-test slurm-test native-sanitize r-sanitize valgrind install build-deps deps \
        bench-deps bench-build bench bench-map bench-ceiling soak check clean fuzz-deps fuzz-test \
        fuzz-long fuzz site site-test

build-deps:
	bash tools/install-deps.sh $(BUILD_DEPS)

deps:
	SANITIZE_CXX=$(SANITIZE_CXX) bash tools/install-deps.sh --native --sanitizers $(BUILD_DEPS) $(TEST_DEPS)

install: build-deps
	mkdir -p $(RLIB)
	rm -f $(BUILD)/Zembrik_*.tar.gz
	cd $(BUILD) && $(R) CMD build $(CURDIR) > $(BUILD)/build.log 2>&1 || (cat $(BUILD)/build.log; exit 1)
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --library=$(RLIB) $(TARBALL) > $(BUILD)/install.log 2>&1 || (cat $(BUILD)/install.log; exit 1)

demo: install
	R_LIBS=$(RLIB) $(RSCRIPT) tools/demo.R $(BUILD)/demo

native-test: deps
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	cmake --build $(BUILD)/native -j $(JOBS)
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

r-test: deps install
	$(RSCRIPT) tools/run-r-tests.R $(RLIB)

# classify_map() on a real Slurm scheduler: tools/slurm.sh starts a
# single-node cluster of three CPUs in build/slurm (Debian's slurm and munge
# installed where missing), tests/testthat/test-slurm.R runs against the
# installed package with the cluster's environment (ZEMBRIK_SLURM=1,
# SLURM_CONF), failing on a skip as on a failure, and the cluster stops
# whatever the outcome. About a minute.
SLURM_DIR := $(BUILD)/slurm
SLURM_TEST := r <- as.data.frame(testthat::test_file("tests/testthat/test-slurm.R", package = "Zembrik", \
  load_package = "installed")); quit(status = as.integer(sum(r$$failed) + sum(r$$error) + sum(r$$skipped) > 0))
slurm-test: deps install
	@set -e; \
	trap 'bash tools/slurm.sh stop $(SLURM_DIR)' EXIT; trap 'exit 130' INT TERM HUP; \
	slurm_env=$$(bash tools/slurm.sh start $(SLURM_DIR)); eval "$$slurm_env"; \
	R_LIBS=$(RLIB) $(RSCRIPT) -e '$(SLURM_TEST)'

# The native tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks included): both builds, the vector one
# and the portable one, run.
native-sanitize: deps
	cmake -S tests/native -B $(BUILD)/native-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DZEMBRIK_SANITIZE=ON > /dev/null
	cmake --build $(BUILD)/native-sanitize -j $(JOBS)
	cd $(BUILD)/native-sanitize && bash $(CURDIR)/tools/sanitizer-check.sh reports \
	  ctest --output-on-failure -j $(JOBS)

# The package built with the same sanitizers into a library of its own,
# and the testthat suite and the examples run in R under them.
r-sanitize: deps install
	MAKEFLAGS=-j$(JOBS) SANITIZE_CXX=$(SANITIZE_CXX) bash tools/r-sanitize.sh $(TARBALL) $(BUILD)/asan-rlib $(BUILD)/r-sanitize

# The routines' tests, the large arrays and the map and raster tests under
# valgrind's memcheck, against the ordinary build, in two R processes side
# by side (tools/valgrind-r-tests.sh lists the files): 6.3 minutes on 2 cores.
valgrind: deps install
	bash tools/valgrind-r-tests.sh $(RLIB) $(BUILD)/valgrind

test: native-test r-test slurm-test site-test native-sanitize r-sanitize valgrind fuzz-test

# The website, built by pkgdown from the package installed in build/rlib,
# offline, into build/site (_pkgdown.yml, pkgdown/, NEWS.md, the vignettes
# and vignettes/articles/); about a minute.
site: install
	bash tools/install-deps.sh $(BUILD_DEPS) $(SITE_DEPS)
	R_LIBS=$(RLIB) $(RSCRIPT) tools/build-site.R $(SITE) $(CURDIR)

# The site checked in headless Chromium (links, images, JavaScript errors),
# and its search box, after the checks have been shown to fail on planted
# faults; under a minute.
site-test: site
	bash tools/install-deps.sh --browser
	bash tools/site-check.sh $(SITE) $(CURDIR)

# The fuzz targets of the native routines (tests/fuzz, tools/fuzz.sh): make
# test runs each a fixed number of times from the seed corpus with seed 1 and
# replays the corpus through a sanitized build with the package's compiler
# (GCC, whose AVX2 clones clang does not make); make fuzz runs each for
# FUZZ_SECONDS (600 unless set) and the test of indices beyond 2^31.
fuzz-deps:
	SANITIZE_CXX=$(SANITIZE_CXX) bash tools/install-deps.sh --native --sanitizers --fuzz

fuzz-test: fuzz-deps
	JOBS=$(JOBS) CXX_GCC=$(SANITIZE_CXX) bash tools/fuzz.sh test

fuzz-long: fuzz-deps
	JOBS=$(JOBS) CXX_GCC=$(SANITIZE_CXX) FUZZ_SECONDS=$(FUZZ_SECONDS) bash tools/fuzz.sh long

fuzz: fuzz-long

bench-deps:
	bash tools/install-deps.sh $(BUILD_DEPS) $(BENCH_DEPS)

# The benchmarks build the library with R's own compiler and flags, and the
# package's floating-point flags (bench/CMakeLists.txt takes them from
# src/Makevars.in); nothing is written into src/.
bench-build:
	bash tools/install-deps.sh --native
	cmake -S bench -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$(BENCH_CXX)" \
	  -DCMAKE_CXX_FLAGS="-DNDEBUG $$($(R) CMD config CXX17FLAGS) $$($(R) CMD config CXX17PICFLAGS)" > /dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)

bench: bench-deps install bench-build
	@echo "Machine: $$(nproc) cores, $$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $$($(R) --version | head -1)"
	$(BUILD)/bench/native_bench
	R_LIBS=$(RLIB) $(RSCRIPT) bench/r_bench.R

# Maps: pixels per second of classify_map() on one core and on several
# workers, against the per-pixel loop, its ceiling (the same job in C++ over
# the package's routines, bench/map_ceiling.cpp), its ABI floor (the same
# job called as the R layer calls the routines, paying .Fortran's copies,
# bench/abi_floor.cpp) and dtwclust; a few minutes. bench-ceiling: only
# classify_map() on one core against its ceiling and its floor, seven
# alternating rounds; a minute.
MAP_PROGRAMS := $(BUILD)/bench/map_ceiling $(BUILD)/bench/abi_floor

bench-map: install bench-build
	bash tools/install-deps.sh $(MAP_BENCH_DEPS)
	$(RSCRIPT) bench/map_bench.R $(RLIB) $(MAP_PROGRAMS)

bench-ceiling: install bench-build
	bash tools/install-deps.sh $(MAP_BENCH_DEPS)
	$(RSCRIPT) bench/map_bench.R $(RLIB) $(MAP_PROGRAMS) --ceiling-only

# 100 000 random small calls of every routine in one R process, with its
# resident memory before and after; a minute or two.
soak: install
	R_LIBS=$(RLIB) $(RSCRIPT) bench/soak.R

# R CMD check as CRAN runs it, on the tarball that make install built, with
# every suggested package and the tools that the check uses installed.
check: install
	bash tools/install-deps.sh --check-tools $(BUILD_DEPS) $(TEST_DEPS)
	rm -rf $(BUILD)/check
	mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD check --as-cran --no-manual $(TARBALL)

clean:
	rm -rf $(BUILD)
	./cleanup
