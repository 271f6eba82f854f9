# The two commands a newcomer runs are `make run` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all build run test test-sanitize bench fuzz format clean

all: build

build:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

run: build
	./build/ringwalk < examples/three-cubes.txt

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang so that both compilers see every file.
test-sanitize:
	CXX=clang++ cmake -S . -B build-sanitize $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DRINGWALK_SANITIZE=ON -DRINGWALK_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# Fuzzes the reader for FUZZ_SECONDS, starting from fuzz/corpus. New inputs
# go to build-fuzz/corpus, crashes to build-fuzz/artifacts.
fuzz:
	CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRINGWALK_FUZZ=ON -DRINGWALK_TESTS=OFF -DRINGWALK_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_reader
	mkdir -p build-fuzz/corpus build-fuzz/artifacts
	./build-fuzz/fuzz_reader -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus fuzz/corpus

# The benchmark also builds ringwalk without hardening, to show what the
# hardening costs.
bench: build
	cmake -S . -B build-unhardened $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DRINGWALK_HARDEN=OFF -DRINGWALK_TESTS=OFF -DRINGWALK_BENCH=OFF
	cmake --build build-unhardened -j $(JOBS) --target ringwalk
	bash bench/run.sh build build-unhardened

format:
	clang-format -i src/*.h src/*.cpp tests/*.h tests/*.cpp bench/*.cpp fuzz/*.cpp

clean:
	rm -rf build build-sanitize build-fuzz build-unhardened
