# Kivora — the two commands a newcomer needs: `make demo` and `make test` (on a machine without
# make: `./make.sh demo`, `./make.sh test`).
SHELL := /bin/bash
.DEFAULT_GOAL := build
PRESET ?= default
BUILD_DIR := build
# Every recipe builds and tests with the project's own Node.js (see scripts/node-env.sh).
export PATH := $(CURDIR)/scripts/node/node_modules/.bin:$(PATH)
# Two compile jobs unless asked for more (CMAKE_BUILD_PARALLEL_LEVEL=8 make build, or
# `cmake --build --preset default -j8`): a WebKitGTK build unit takes about a GiB.
export CMAKE_BUILD_PARALLEL_LEVEL ?= 2

.PHONY: deps client configure build test test-unit test-host test-client test-e2e demo demo-browser bench install-user deb check-deb fuzz check-fresh clean

deps:
	@scripts/deps.sh

client: deps
	@npm run --silent build

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: client configure
	@cmake --build --preset $(PRESET)

# Every suite: C++ unit and integration tests (ctest), client unit tests, browser end-to-end tests.
test: build
	@scripts/test.sh

# One suite alone. test-unit: the C++ unit, contract and fuzz-replay tests (no display); test-host:
# the real program under Xvfb on a private bus (label "host"); test-client: Vitest; test-e2e: Chromium.
test-unit: build
	@ctest --preset default -LE host

test-host: build
	@ctest --preset default -L host

test-client: deps
	@npx vitest run

test-e2e: build
	@node tests/e2e/run.mjs

demo: build
	@scripts/demo.sh

demo-browser: build
	@scripts/demo.sh --browser

bench: build
	@scripts/bench.sh

install-user: build
	@packaging/install-user.sh

# The Debian package (build/kivora_<version>-1_amd64.deb), checked with lintian, desktop-file-validate
# and appstreamcli.
deb: deps
	@scripts/deb.sh

# The package in a minimal Debian 12 chroot: installed with apt, started, links and autostart, purged
# (~10 min, root). Not part of `make test`: run it when the packaging changes.
check-deb: deb
	@scripts/check-deb.sh

# libFuzzer runs of the host's parsers in a separate clang build (build-fuzz/); FUZZ_SECONDS per target.
fuzz: deps
	@scripts/fuzz.sh

# The README's two commands in a minimal Debian 12 chroot with only git and a clone of HEAD (~15 min,
# root). Not part of `make test`: run it when dependencies, the toolchain or those commands change.
check-fresh:
	@scripts/check-fresh.sh

clean:
	rm -rf $(BUILD_DIR) build-debug build-fuzz client/dist client/gallery-dist
