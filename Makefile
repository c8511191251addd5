# Vismo: the two commands of the README are `make run` and `make test`.
SHELL := /bin/bash
.DEFAULT_GOAL := build
JOBS ?= $(shell nproc)

.PHONY: deps build build-test run run-second test test-native test-web test-e2e bench format clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Starts the local stand-in service and the desktop app.
run: build
	scripts/run.sh

# A second app instance with a profile of its own, to chat with yourself.
run-second: build
	scripts/run.sh second

# Every test: C++ unit and functional tests, the web client's Node tests,
# browser tests and end-to-end tests against the real service and shell.
test: build-test
	scripts/test.sh all

test-native: build-test
	scripts/test.sh native

test-web: deps
	scripts/test.sh web

test-e2e: build-test
	scripts/test.sh e2e

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/bench.sh

format:
	find native service bench -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf build
