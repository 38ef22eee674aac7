# The whole set-up: `make run` starts the program, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: build run test bootstrap bootstrap-test configure clean install package windows bootstrap-windows
# The steps must run in order even under `make -j` (packages before the
# configure step, one package install at a time); the build itself is
# parallel through cmake.
.NOTPARALLEL:

build: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

bootstrap:
	@scripts/bootstrap

bootstrap-test:
	@scripts/bootstrap --test

run: build
	./$(BUILD)/talmora-transfer $(ARGS)

# The Windows build's tests run under Wine among the others.
test: bootstrap-test build windows
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The Windows build: cross-built with MinGW-w64 into build-windows.
WINDOWS_BUILD ?= build-windows
windows: bootstrap-windows
	@[ -f $(WINDOWS_BUILD)/build.ninja ] || cmake -S . -B $(WINDOWS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

bootstrap-windows:
	@scripts/bootstrap --windows

# `make install PREFIX=/opt/x DESTDIR=/tmp/stage`; the launcher names the
# program by its path below PREFIX.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, left in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
