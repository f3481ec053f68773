# make       set up and build every program for every processor, and the
#            race lab
# make test  the same, the programs of the tests too, then every test
# make test-fresh  make test on a fresh minimal Debian 12 and Debian 13
#            (as root: debootstrap chroots of the committed HEAD)
# make demo  the same, then the race lab: every program many times, on 1, 2
#            and all CPUs, with a table of what sharing did, and the whole
#            report as one page, build/report.html (REPORT=FILE puts it
#            elsewhere; BUILD_LOG=FILE, what its build printed)
# make bench instruction counts (callgrind), checkact's wall time, what the
#            race lab adds to each run it times, how long make demo takes,
#            whether checkact side by side prints what it prints alone, how
#            often a demo shows a negative count (20 demos, some minutes), and
#            how the outcome model's search grows with the size and how fast
#            it goes beside a plain enumerator, and every full-size witness
#            forced on its build
#
# CMAKE_ARGS passes settings to the build, e.g. another distribution's cross
# compilers: make CMAKE_ARGS="-DI686_CXX_COMPILER=i686-linux-gnu-g++-13"
#
# make and make demo install only what building and running need
# (tools/setup.sh demo); test, bench and test-fresh install what the tests
# and benchmarks need too, and test and bench configure so that a tool
# missing anyway stops them at configuring (tools/configure.sh). Where the
# tools are there, both ways configure the tree alike, and a tree configured
# for the tests is left as it is for the demo: going from one to the other
# rebuilds nothing that configuring does not rewrite.

PRESET := $(if $(CI),ci,default)
JOBS := $(shell nproc)
MAKEFLAGS += --no-print-directory

configure = tools/configure.sh $(1) $(PRESET) $(CMAKE_ARGS)
compile = cmake --build --preset $(PRESET) --parallel $(JOBS)
# The programs and the lab, for every processor: what the demo runs, without
# the programs only the tests and benchmarks run.
compile_demo = $(compile) --target demo
REPORT := build/report.html
BUILD_LOG := build/build.log

.PHONY: all setup setup-demo setup-tests build build-for-tests test test-fresh demo bench clean

all: build

setup: setup-tests
setup-demo:
	@tools/setup.sh demo
setup-tests:
	@tools/setup.sh test

build: setup-demo
	@$(call configure,demo)
	@$(compile_demo)

build-for-tests: setup-tests
	@$(call configure,test)
	@$(compile)

test: build-for-tests
	@ctest --preset $(PRESET) --parallel $(JOBS)

# A fresh minimal chroot of each supported Debian release, the committed HEAD
# cloned into it, only make installed, then `make test` (as root).
test-fresh: setup-tests
	@tools/test-fresh.sh

# The lab's table is what the demo is for: the build shows only how far it
# is, and what it printed only if it fails.
demo: setup-demo
	@$(call configure,demo)
	@tools/quiet-build.sh $(BUILD_LOG) build demo -- $(compile_demo) || \
		{ tail -n 40 $(BUILD_LOG); echo "make demo: the build failed; all of it is in $(BUILD_LOG)" >&2; exit 1; }
	@build/bin/racelab --html $(REPORT) --force-ends

bench: build-for-tests
	@tools/bench/callgrind.sh build/bin
	@tools/bench/checkact_time.sh build/bin
	@tools/bench/lab_overhead.sh build/bin
	@tools/bench/demo_time.sh
	@tools/bench/checkact_side_by_side.sh build/bin
	@tools/bench/checkact_negatives.sh build/bin
	@tools/bench/model_states.sh build/bin
	@tools/bench/search_speed.sh build/bin
	@tools/bench/search_cpu.sh build/bin
	@tools/bench/force_witnesses.sh build/bin
	@tools/bench/witness_time.sh build/bin
	@tools/bench/quick_answers.sh build/bin

# A folder in it that its owner may not write (or list) is removed too.
clean:
	@chmod -R u+rwX build 2>/dev/null || true
	rm -rf build
