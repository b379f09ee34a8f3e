# Zembrik: make demo runs the main job on the bundled example data, make test
# runs every test; both install what a fresh machine lacks first.

R       ?= R
RSCRIPT ?= Rscript
BUILD   := $(CURDIR)/build
RLIB    := $(BUILD)/rlib
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: demo test native-test r-test install deps bench check clean

deps:
	bash tools/install-deps.sh testthat dtw knitr markdown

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

check: deps
	mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build $(CURDIR) && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual Zembrik_*.tar.gz

clean:
	rm -rf $(BUILD)
	./cleanup
