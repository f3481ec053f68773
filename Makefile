# make       set up and build every program for every processor
# make test  the same, then every test
# make test-fresh  make test on a fresh minimal Debian 12 and Debian 13
#            (as root: debootstrap chroots of the committed HEAD)
# make demo  the same, then the race lab: every program many times, on 1, 2
#            and all CPUs, with a table of what sharing did, and the whole
#            report as one page, build/report.html
# make bench instruction counts (callgrind), checkact's wall time, what the
#            race lab adds to each run it times, how long make demo takes, and
#            how the outcome model's search grows with the size
#
# CMAKE_ARGS passes settings to the build, e.g. another distribution's cross
# compilers: make CMAKE_ARGS="-DI686_CXX_COMPILER=i686-linux-gnu-g++-13"

PRESET := $(if $(CI),ci,default)
JOBS := $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: all setup build test test-fresh demo bench clean

all: build

setup:
	@tools/setup.sh

build: setup
	@cmake --preset $(PRESET) --log-level=WARNING $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset $(PRESET) --parallel $(JOBS)

test: build
	@ctest --preset $(PRESET) --parallel $(JOBS)

# A fresh minimal chroot of each supported Debian release, the committed HEAD
# cloned into it, only make installed, then `make test` (as root).
test-fresh: setup
	@tools/test-fresh.sh

# The lab's table is what the demo is for: the build says nothing unless it
# fails, and then shows what it printed.
demo: setup
	@cmake --preset $(PRESET) --log-level=WARNING $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset $(PRESET) --parallel $(JOBS) >build/build.log 2>&1 || \
		{ tail -n 40 build/build.log; echo "make demo: the build failed; all of it is in build/build.log" >&2; exit 1; }
	@build/bin/racelab --html build/report.html

bench: build
	@tools/bench/callgrind.sh build/bin
	@tools/bench/checkact_time.sh build/bin
	@tools/bench/lab_overhead.sh build/bin
	@tools/bench/demo_time.sh
	@tools/bench/model_states.sh build/bin

clean:
	rm -rf build
