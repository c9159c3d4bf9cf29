# make run   installs what is missing, builds, opens the window
# make test  installs what is missing, builds, runs every test
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench clean fuzz fuzz-regress test-sanitize

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@scripts/fuzz.sh regress

run: build
	@scripts/run-window.sh $(BUILD)

bench: build
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# Fuzzing (clang, fuzz/build): every target FUZZ_SECONDS in turn, stats in fuzz/build/summary.txt;
# fuzz-regress runs each briefly over its corpus and is part of make test.
FUZZ_SECONDS ?= 600
fuzz: deps
	scripts/fuzz.sh run $(FUZZ_SECONDS)

fuzz-regress: deps
	scripts/fuzz.sh regress

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
test-sanitize: deps
	scripts/test-sanitize.sh $(SANITIZE_BUILD) $(JOBS) $(CMAKE_FLAGS)
