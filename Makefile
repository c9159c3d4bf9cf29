# make run   installs what is missing, builds, opens the window
# make test  installs what is missing, builds, runs every test
BUILD ?= build
JOBS  ?= $(shell nproc)
# Most tests spend their time waiting on servers, child programs and timeouts, so twice
# as many run at once as there are cores.
TEST_JOBS ?= $(shell expr 2 '*' $(JOBS))
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench clean fuzz fuzz-regress test-sanitize install package

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)
	@scripts/fuzz.sh regress

run: build
	@scripts/run-window.sh $(BUILD)

bench: build
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=/tmp/stage]: the programs, man pages, desktop
# entry and icon, built first without the tests and benchmarks.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target tavik-installable
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# make package: $(BUILD)/tavik_<version>_<arch>.deb, its dependencies found by dpkg-shlibdeps.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target tavik-installable
	cd $(BUILD) && cpack -G DEB

# Fuzzing (clang, fuzz/build): every target FUZZ_SECONDS in turn, stats in fuzz/build/summary.txt;
# fuzz-regress runs each briefly over its corpus and is part of make test.
FUZZ_SECONDS ?= 600
fuzz: deps
	scripts/fuzz.sh run $(FUZZ_SECONDS)

fuzz-regress: deps
	scripts/fuzz.sh regress

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer (but the checks
# of the installed tree and the package, which would only package sanitized programs).
SANITIZE_BUILD ?= build-sanitize
test-sanitize: deps
	TEST_JOBS=$(TEST_JOBS) scripts/test-sanitize.sh $(SANITIZE_BUILD) $(JOBS) $(CMAKE_FLAGS)
