# SPDX-License-Identifier: ISC
# The project's commands. `make demo` and `make test` are the two set-up
# commands of the README; each installs what it needs when it is missing.

# The lists name every package a target uses, on a fresh Debian 12 (bookworm)
# or 13 (trixie) as `debootstrap --variant=minbase` leaves it: nothing is
# taken to be there because a developer's machine has it (`make debian-check`
# tries both). The two releases name alike every package listed here: g++,
# the release's own compiler (GCC 12 on 12, GCC 14 on 13); clang-19, in both;
# wine64, the 64-bit loader in both (/usr/lib/wine/wine64, wineserver64).
WINE_PACKAGES := wine64

# libp11-kit-dev: the PKCS#11 header (types only; nothing of p11-kit is linked).
# The static program's nettle is built from Debian 13's source package
# (scripts/build-crypto-libs.sh, run by CMake): apt fetches and checks it
# (debian-archive-keyring), dpkg-dev unpacks it, gcc, make and m4 build it.
BUILD_PACKAGES := g++ cmake ninja-build pkg-config nettle-dev libgmp-dev libp11-kit-dev \
  gcc make m4 apt debian-archive-keyring dpkg-dev
# The receiver packages are built offline with Debian's tools and tested in
# fresh environments: a venv, an npm project, a Go module; the Go module's
# tests also run as a Windows program under Wine. Debian's nodejs carries no
# npm: the npm package does.
RECEIVER_PACKAGES := python3 python3-build python3-setuptools python3-wheel python3-cryptography nodejs npm \
  golang-go $(WINE_PACKAGES)
# bash-completion, zsh and tmux: the completion scripts are tested by typing
# TAB into real interactive shells (and tmux types the PIN at the token's
# prompt); util-linux's flock serves the shell and Node.js receivers.
# softhsm2 is the token that token keys are tested against, p11-kit registers
# it and serves it through its proxy module, opensc's pkcs11-tool makes its
# keys and gnutls-bin's p11tool lists and exports them. abigail-tools' abidiff
# holds libquillmar-receiver to the ABI of its first release. The man page is
# rendered by groff (groff-base) and man (man-db).
TEST_PACKAGES := $(BUILD_PACKAGES) googletest libgtest-dev openssl python3 python3-cryptography \
  strace nodejs util-linux bash-completion zsh tmux $(RECEIVER_PACKAGES) python3-venv \
  softhsm2 p11-kit opensc gnutls-bin abigail-tools groff-base man-db
# clang 19 builds the fuzz targets and checks the tree (clang-format, clang-tidy);
# its llvm-symbolizer names the functions and lines in sanitizer reports.
CLANG_PACKAGES := clang-19 libclang-rt-19-dev llvm-19 clang-tidy-19 clang-format-19

.PHONY: all build demo test clean install uninstall package reproducible-check print-test-packages receivers

PREFIX ?= /usr/local

all: build

build:
	@scripts/install-deps.sh $(BUILD_PACKAGES)
	cmake --preset release
	cmake --build --preset release

demo: build
	@scripts/demo.sh build/release/quillmar

# Everything the run needs is installed before the first build, so that no
# install can change a library between two builds of one run.
test:
	@scripts/install-deps.sh $(ALL_TEST_PACKAGES)
	scripts/timed.sh dev cmake --workflow --preset dev
	scripts/timed.sh lint scripts/lint.sh
	scripts/timed.sh sanitizers scripts/test-sanitizers.sh
	scripts/timed.sh fuzz-regression fuzz/run.sh --regress
	scripts/timed.sh windows $(MAKE) --no-print-directory windows-run
	scripts/timed.sh arm64 $(MAKE) --no-print-directory arm64-run

# What `make test` installs, one package a line; docs/development.md lists the same.
ALL_TEST_PACKAGES = $(sort $(TEST_PACKAGES) $(CLANG_PACKAGES) $(WINDOWS_TEST_PACKAGES) $(ARM64_TEST_PACKAGES))
print-test-packages:
	@printf '%s\n' $(ALL_TEST_PACKAGES)

# Honours PREFIX (default /usr/local) and DESTDIR.
install:
	@scripts/install-deps.sh $(BUILD_PACKAGES)
	cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build --preset release
	cmake --install build/release

# Removes exactly the files the last `make install` put in place, as cmake
# listed them; give it the DESTDIR that install had.
INSTALL_MANIFEST ?= build/release/install_manifest.txt
uninstall:
	DESTDIR="$(DESTDIR)" scripts/uninstall.sh $(INSTALL_MANIFEST)

VERSION := $(shell scripts/version.sh)

# Release artifacts carry the time of the last commit instead of the time of
# the build, so two builds of one commit are identical; outside a git
# checkout the release day stands in.
RELEASE_EPOCH := $(shell test -e .git && git log -1 --format=%ct 2>/dev/null || echo 1797465600)
package windows windows-build: export SOURCE_DATE_EPOCH ?= $(RELEASE_EPOCH)

# dist/quillmar_<version>_<arch>.deb and the C library's
# dist/libquillmar-receiver1_<version>_<arch>.deb and
# dist/libquillmar-receiver-dev_<version>_<arch>.deb, from one build, checked
# by lintian: any error or warning fails the build.
PACKAGE_PACKAGES := $(BUILD_PACKAGES) dpkg-dev binutils lintian

# `make package ARCH=arm64` cross-builds dist/quillmar_<version>_arm64.deb.
# Only the command line chooses it: an ARCH in the environment means other
# builds' architectures (a kernel's x86_64).
ifneq ($(origin ARCH),command line)
ARCH :=
endif
DEB_ARCH = $(or $(ARCH),$(shell dpkg --print-architecture))
PACKAGE_NAMES := quillmar libquillmar-receiver1 libquillmar-receiver-dev
PACKAGE_DEBS = $(foreach name,$(PACKAGE_NAMES),dist/$(name)_$(VERSION)_$(DEB_ARCH).deb)

package:
	@scripts/install-deps.sh $(PACKAGE_PACKAGES) $(if $(filter arm64,$(ARCH)),$(ARM64_PACKAGE_PACKAGES))
	scripts/build-deb.sh $(VERSION) $(DEB_ARCH)
	lintian --pedantic --fail-on error,warning $(PACKAGE_DEBS)

# dist/quillmar.exe: one self-contained 64-bit Windows program, cross-built;
# and the download, dist/quillmar-<version>-windows-x86_64.zip. The C library
# has a download of its own, dist/quillmar-receiver-<version>-windows-x86_64.zip:
# the DLL (nettle, GMP and the C++ runtime inside, only the quillmar_*
# functions exported), its import library for mingw, the .def from which
# MSVC's lib makes one, the headers and the licenses. nettle and GMP
# are built for it from Debian's source packages (scripts/build-crypto-libs.sh):
# apt-get fetches and checks them, dpkg-dev unpacks them, the autotools
# regenerate GMP's build system.
WINDOWS_PACKAGES := cmake ninja-build pkg-config libp11-kit-dev googletest gcc g++-mingw-w64-x86-64-posix \
  gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3 make apt debian-archive-keyring \
  dpkg-dev autoconf automake libtool m4
# Linux builds and runs the program-level tests against it under Wine.
WINDOWS_TEST_PACKAGES := $(WINDOWS_PACKAGES) $(TEST_PACKAGES) $(WINE_PACKAGES)

.PHONY: windows windows-test windows-build windows-run

windows:
	@scripts/install-deps.sh $(WINDOWS_PACKAGES)
	$(MAKE) --no-print-directory windows-build

RECEIVER_DLL := libquillmar-receiver-1.dll
RECEIVER_BUILD := build/windows/src/capi

windows-build:
	scripts/build-crypto-libs.sh windows-x86_64
	cmake --preset windows
	cmake --build --preset windows --target quillmar quillmar_receiver_shared
	mkdir -p dist
	x86_64-w64-mingw32-strip -o dist/quillmar.exe build/windows/quillmar.exe
	scripts/windows-zip.py dist/quillmar-$(VERSION)-windows-x86_64.zip \
	  dist/quillmar.exe README.md LICENSE THIRD-PARTY-NOTICES
	x86_64-w64-mingw32-strip --strip-unneeded -o build/windows/$(RECEIVER_DLL) $(RECEIVER_BUILD)/$(RECEIVER_DLL)
	scripts/windows-zip.py dist/quillmar-receiver-$(VERSION)-windows-x86_64.zip \
	  bin/$(RECEIVER_DLL)=build/windows/$(RECEIVER_DLL) \
	  lib/libquillmar-receiver.dll.a=$(RECEIVER_BUILD)/libquillmar-receiver.dll.a \
	  lib/quillmar-receiver.def=$(RECEIVER_BUILD)/quillmar-receiver.def \
	  include/quillmar_receiver.h=src/capi/quillmar_receiver.h \
	  include/quillmar_receiver_version.h=$(RECEIVER_BUILD)/include/quillmar_receiver_version.h \
	  examples/check_file.c=examples/receivers/c/check_file.c \
	  examples/check_switch.c=examples/receivers/c/check_switch.c \
	  examples/utf8_arguments.h=examples/receivers/c/utf8_arguments.h \
	  README.md=src/capi/README.windows.md LICENSE THIRD-PARTY-NOTICES

# Builds the .deb and the Windows program in two fresh clones of this
# checkout's last commit and compares them byte for byte; with ARCH=arm64,
# the arm64 .deb.
reproducible-check:
	@scripts/install-deps.sh $(PACKAGE_PACKAGES) git $(if $(filter arm64,$(ARCH)),$(ARM64_PACKAGE_PACKAGES),$(WINDOWS_PACKAGES))
	scripts/reproducible-check.sh $(ARCH)

# 64-bit ARM Linux, cross-built with Debian's cross compiler against Debian's
# arm64 nettle and GMP, installed beside this machine's own (multiarch: the
# first install adds the arm64 architecture to dpkg); its libstdc++ is what
# dpkg-shlibdeps reads the package's dependency off. qemu-user runs the
# arm64 programs: the unit tests (GoogleTest's arm64 build), the program
# itself for this machine's program-level tests, and the cross-checks with
# openssl (python3 turns a signature text into DER for it).
ARM64_PACKAGE_PACKAGES := g++-aarch64-linux-gnu nettle-dev:arm64 libgmp-dev:arm64 libstdc++6:arm64
ARM64_TEST_PACKAGES := $(ARM64_PACKAGE_PACKAGES) $(PACKAGE_PACKAGES) qemu-user libgtest-dev:arm64 \
  googletest libgtest-dev libp11-kit-dev openssl python3

.PHONY: arm64-test arm64-run

arm64-test:
	@scripts/install-deps.sh $(ARM64_TEST_PACKAGES)
	$(MAKE) --no-print-directory arm64-run

# The arm64 suite without the install step (make test installs beforehand):
# the arm64 packages, then the tests under qemu-user and the cross-checks
# against this machine's program, openssl, the package's program and the
# packaged library.
arm64-run:
	$(MAKE) --no-print-directory package ARCH=arm64
	scripts/arm64-test.sh $(foreach name,$(PACKAGE_NAMES),dist/$(name)_$(VERSION)_arm64.deb)

windows-test:
	@scripts/install-deps.sh $(WINDOWS_TEST_PACKAGES)
	$(MAKE) --no-print-directory windows-run

# The Windows suite without the install step (make test installs beforehand).
windows-run: windows-build
	scripts/windows-test.sh

clean:
	rm -rf build demo dist

# Times the release program against minisign, signify and openssl on this
# machine, with an empty program linked like it as the floor; on a 256 MiB
# and a 1 GiB file, against `openssl dgst`, sha256sum, minisign and the SHA-256
# limit, with the Debian package's way of linking and the Windows program
# under Wine beside it; the start-up of
# the other ways to link it (the C library shared, as when the program loaded
# token modules itself; everything shared, as the Debian package links), each
# with its own empty program; the in-process parts with Google Benchmark; and
# each protection of the program against a build without it; and the C
# library, in-process, against nettle's verification and SHA-256 and against
# OpenSSL's libcrypto. Run it when the machine is quiet (`uptime`).
# Results: bench/results/latest.md and the performance span of
# docs/development.md. `make bench BENCH_ARGS=--quick` is a short smoke run
# that leaves the doc as it is.
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libssl-dev openssl python3 minisign signify-openbsd time \
  $(WINDOWS_PACKAGES) $(WINE_PACKAGES)
BENCH_ARGS ?=

.PHONY: bench

bench:
	@scripts/install-deps.sh $(BENCH_PACKAGES)
	cmake --preset release
	cmake --build --preset release
	cmake --preset bench
	cmake --build --preset bench --target quillmar_bench empty_program receiver_bench
	cmake -S . -B build/bench-without/pie -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF \
	  -DQUILLMAR_STATIC_PIE=OFF
	cmake --build build/bench-without/pie -j 2 --target quillmar
	cmake -S . -B build/bench-without/protections -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF \
	  -DQUILLMAR_HARDENING=OFF
	cmake --build build/bench-without/protections -j 2 --target quillmar
	cmake -S . -B build/bench-builds/shared-libc -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF \
	  -DQUILLMAR_BENCH=ON -DQUILLMAR_STATIC_PROGRAM=OFF
	cmake --build build/bench-builds/shared-libc -j 2 --target quillmar empty_program
	cmake -S . -B build/bench-builds/shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF \
	  -DQUILLMAR_BENCH=ON -DQUILLMAR_STATIC_PROGRAM=OFF -DQUILLMAR_STATIC_CRYPTO=OFF -DQUILLMAR_STATIC_CXX_RUNTIME=OFF
	cmake --build build/bench-builds/shared -j 2 --target quillmar empty_program
	$(MAKE) --no-print-directory windows-build
	python3 bench/bench.py --program build/release/bin/quillmar --floor build/bench/bench/empty_program \
	  --gbench build/bench/bench/quillmar_bench --receiver-bench build/bench/bench/receiver_bench \
	  --build "C library shared=build/bench-builds/shared-libc/bin/quillmar,build/bench-builds/shared-libc/bench/empty_program" \
	  --build "every library shared=build/bench-builds/shared/bin/quillmar,build/bench-builds/shared/bench/empty_program" \
	  --large "every library shared, as the .deb links (Debian's nettle)=build/bench-builds/shared/bin/quillmar" \
	  --wine dist/quillmar.exe \
	  --without "random load address (PIE)=build/bench-without/pie/bin/quillmar" \
	  --without "stack protector, stack-clash, CET, fortify, RELRO and BIND_NOW=build/bench-without/protections/bin/quillmar" \
	  --workdir build/bench/work --results bench/results/latest.md --doc docs/development.md $(BENCH_ARGS)

# dist/: the receiver packages built from this tree without the network: the
# Python wheel and sdist (Debian's python3-build, setuptools and wheel, no
# isolated environment) and the npm tarball (npm pack); then the Go module's
# checks (go vet, go test, a Windows build and its tests under Wine).
receivers:
	@scripts/install-deps.sh $(RECEIVER_PACKAGES)
	scripts/build-receivers.sh dist
	receivers/go/check.sh

# Hardening: fuzzing, the sanitizer suite on its own, and the linters.
# `make fuzz` runs each fuzz target for FUZZ_SECONDS (default 60) seconds.
FUZZ_SECONDS ?= 60
FUZZ_PACKAGES := $(BUILD_PACKAGES) clang-19 libclang-rt-19-dev llvm-19
LINT_PACKAGES := $(TEST_PACKAGES) $(CLANG_PACKAGES)

.PHONY: fuzz sanitize lint

fuzz:
	@scripts/install-deps.sh $(FUZZ_PACKAGES)
	fuzz/run.sh --seconds $(FUZZ_SECONDS)

sanitize:
	@scripts/install-deps.sh $(TEST_PACKAGES)
	scripts/test-sanitizers.sh

lint:
	@scripts/install-deps.sh $(LINT_PACKAGES)
	scripts/lint.sh

# The README's two commands on a fresh minimal Debian system of each release
# (debootstrap, from the archive this machine's apt uses), as root in a
# chroot; not part of `make test`: it takes about an hour a release.
# docs/development.md says more.
RELEASES ?= bookworm trixie

.PHONY: debian-check

debian-check:
	@scripts/install-deps.sh debootstrap debian-archive-keyring git
	scripts/debian-check.sh $(RELEASES)

# The three Debian packages (make package) installed on a fresh minimal
# Debian system of RELEASE (default: this machine's release, from the archive
# its apt uses), where C and C++ programs, a CMake project and a static
# program are built and run against them; as root, with the network, and not
# part of `make test`. docs/development.md says more.
RELEASE ?=

.PHONY: deb-install-check

deb-install-check: package
	@scripts/install-deps.sh debootstrap debian-archive-keyring
	scripts/deb-install-check.sh $(RELEASE)
