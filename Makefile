# The project's commands. `make demo` and `make test` are the two set-up
# commands of the README; each installs what it needs when it is missing.

BUILD_PACKAGES := g++ cmake ninja-build pkg-config libgcrypt20-dev
TEST_PACKAGES := $(BUILD_PACKAGES) googletest libgtest-dev openssl python3 python3-cryptography

.PHONY: all build demo test clean install package

PREFIX ?= /usr/local

all: build

build:
	@scripts/install-deps.sh $(BUILD_PACKAGES)
	cmake --preset release
	cmake --build --preset release

demo: build
	@scripts/demo.sh build/release/quillmar

test:
	@scripts/install-deps.sh $(TEST_PACKAGES)
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev

# Honours PREFIX (default /usr/local) and DESTDIR.
install:
	@scripts/install-deps.sh $(BUILD_PACKAGES)
	cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build --preset release
	cmake --install build/release

# A Debian package in build/package/.
package:
	@scripts/install-deps.sh $(BUILD_PACKAGES) dpkg-dev
	cmake --preset package
	cmake --build --preset package
	cd build/package && cpack --config CPackConfig.cmake

clean:
	rm -rf build demo dist
