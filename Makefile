# Entry points for a fresh Debian 12 machine:
#   make run   installs what is missing, builds and starts tavrine
#   make package  builds the Debian package (build-package/tavrine_*.deb, hardened)
#   make test  installs what is missing, builds and runs every test in the
#              optimized build (build/), then again under AddressSanitizer
#              and UndefinedBehaviorSanitizer (build-asan/)
# make test-default and make test-asan run one of the two.
#   make test-fresh  follows the above in a fresh Debian 12 root made by
#              debootstrap, as root (tools/test-fresh.sh; FRESH_ARGS for it)
JOBS ?= $(shell nproc)
# Most suites spend their time waiting (on frames drawn, servers, timers):
# measured over the whole set, a running suite keeps half to two thirds of a
# core busy on average. On a machine of few cores twice as many suites as
# cores run at once.
TEST_JOBS ?= $(shell n=$$(nproc); if [ $$n -lt 4 ]; then echo $$((n * 2)); else echo $$n; fi)

# The two builds and their suites run one after the other even under make -j:
# each already uses every core, and both would install packages at once.
.NOTPARALLEL:

.PHONY: run test test-default test-asan test-fresh deps build build-asan configure configure-asan clean package

run: build
	./build/desktop/app/tavrine

test: test-default test-asan

test-default: build
	ctest --preset default -j $(TEST_JOBS)

test-asan: build-asan
	ctest --preset asan -j $(TEST_JOBS)

test-fresh:
	./tools/test-fresh.sh $(FRESH_ARGS)

deps:
	./tools/install-deps.sh

configure: deps
	cmake --preset default

configure-asan: deps
	cmake --preset asan

build: configure
	cmake --build --preset default -j $(JOBS)

build-asan: configure-asan
	cmake --build --preset asan -j $(JOBS)

package:
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cd build-package && cpack -G DEB

clean:
	rm -rf build build-asan build-package
