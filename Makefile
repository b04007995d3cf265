# Two entry points for a fresh Debian 12 machine:
#   make run   installs what is missing, builds and starts tavrine
#   make test  installs what is missing, builds and runs every test
JOBS ?= $(shell nproc)

.PHONY: run test deps build configure clean

run: build
	./build/desktop/app/tavrine

test: build
	ctest --preset default -j $(JOBS)

deps:
	./tools/install-deps.sh

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

clean:
	rm -rf build
