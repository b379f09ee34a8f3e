# Zembrik: make demo runs the main job on the bundled example data, make test
# runs every test; both install what a fresh machine lacks first.

R       ?= R
RSCRIPT ?= Rscript
BUILD   := $(CURDIR)/build
RLIB    := $(BUILD)/rlib
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: demo test native-test r-test install deps bench-deps bench check clean

deps:
	bash tools/install-deps.sh testthat dtw

install:
	mkdir -p $(RLIB)
	$(R) CMD INSTALL --preclean --library=$(RLIB) . > $(BUILD)/install.log 2>&1 || (cat $(BUILD)/install.log; exit 1)

demo: deps install
	R_LIBS=$(RLIB) $(RSCRIPT) tools/demo.R $(BUILD)/demo

native-test: deps
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	cmake --build $(BUILD)/native -j $(JOBS)
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS)

r-test: deps install
	$(RSCRIPT) tools/run-r-tests.R $(RLIB)

test: native-test r-test

bench-deps:
	bash tools/install-deps.sh testthat dtw bench dtwclust

# The benchmarks build the library with R's own compiler flags and the ones
# that configure chose for the package (read back from src/Makevars).
bench: bench-deps install
	cmake -S bench -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_CXX_FLAGS="$$($(R) CMD config CXX17FLAGS) $$($(R) CMD config CXX17PICFLAGS) $$(sed -n 's/^PKG_CXXFLAGS = //p' src/Makevars)" > /dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	@echo "Machine: $$(nproc) cores, $$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $$($(R) --version | head -1)"
	$(BUILD)/bench/native_bench
	R_LIBS=$(RLIB) $(RSCRIPT) bench/r_bench.R

# The vignette needs knitr and markdown to build.
check:
	bash tools/install-deps.sh testthat dtw knitr markdown
	mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build $(CURDIR) && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual Zembrik_*.tar.gz

clean:
	rm -rf $(BUILD)
	./cleanup
