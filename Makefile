# zelk: `make run` builds and starts the window, `make test` builds and runs every test.
BUILD ?= build
DIR ?=
# Where `make install` puts the programs: PREFIX=~/.local for one user.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
# CI builds with warnings as errors.
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps configure build run test bench install package clean

all: build

deps:
	@tools/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_WERROR=$(WERROR)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/zelk $(DIR)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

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
	rm -rf $(BUILD)
