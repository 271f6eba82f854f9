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

bench: build
	bash bench/run.sh build

format:
	clang-format -i src/*.h src/*.cpp tests/*.h tests/*.cpp bench/*.cpp fuzz/*.cpp

clean:
	rm -rf build build-sanitize build-fuzz
