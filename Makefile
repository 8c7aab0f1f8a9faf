# zelk: `make run` builds and starts the window, `make test` builds and runs every test.
BUILD ?= build
DIR ?=
# Where `make install` puts the programs: PREFIX=~/.local for one user.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
# CI builds with warnings as errors.
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps configure build run test sanitize fuzz bench install package clean

all: build

deps:
	@tools/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_WERROR=$(WERROR)

configure: $(BUILD)/build.ninja

# The fuzz targets' clang build inside it takes its parallelism from CMAKE_BUILD_PARALLEL_LEVEL.
build: deps configure
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/zelk $(DIR)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite again, built with AddressSanitizer and UBSan in a folder of its own.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_ASAN_OPTIONS := detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
$(SANITIZE_BUILD)/build.ninja: | deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_WERROR=$(WERROR) -DZELK_SANITIZE=ON

sanitize: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=$(SANITIZE_ASAN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt:print_suppressions=0 \
		ctest --output-on-failure -j $(JOBS) --timeout 900

# Each fuzz target (tests/fuzz builds them with clang) for FUZZ_SECONDS.
FUZZ_SECONDS ?= 10
FUZZ_TARGETS ?= *
fuzz: build
	tools/run-fuzz-targets $(BUILD) $(FUZZ_SECONDS) '$(FUZZ_TARGETS)'

bench: build
	bench/run $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A .deb in $(BUILD)/package/, installed with `apt-get install ./zelk_*.deb`. Built in a
# folder of its own without the tests (BUILD_TESTING=OFF): only what ships, and no GTest.
PACKAGE_BUILD := $(BUILD)/package-build
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_WERROR=$(WERROR) -DBUILD_TESTING=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB -B $(abspath $(BUILD))/package

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
