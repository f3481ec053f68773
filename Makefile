# make       set up and build every program for every processor
# make test  the same, then every test
# make demo  the same, then run each program once
# make bench instruction counts (callgrind) and checkact's wall time
#
# CMAKE_ARGS passes settings to the build, e.g. another distribution's cross
# compilers: make CMAKE_ARGS="-DI686_CXX_COMPILER=i686-linux-gnu-g++-13"

PRESET := $(if $(CI),ci,default)
JOBS := $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: all setup build test demo bench clean

all: build

setup:
	@tools/setup.sh

build: setup
	@cmake --preset $(PRESET) --log-level=WARNING $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset $(PRESET) --parallel $(JOBS)

test: build
	@ctest --preset $(PRESET) --parallel $(JOBS)

demo: build
	@tools/run_each.sh build/bin

bench: build
	@tools/bench/callgrind.sh build/bin
	@tools/bench/checkact_time.sh build/bin

clean:
	rm -rf build
