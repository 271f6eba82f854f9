# The two commands a newcomer runs are `make run` and `make test`: each first
# installs what this machine lacks for it (scripts/install-deps), then builds.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# CI builds with WERROR=ON; warnings stay warnings for everyone else.
WERROR ?= OFF
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
CONFIGURE = cmake $(CMAKE_GEN) -DRINGWALK_WERROR=$(WERROR)

# Where `make install` puts things, below DESTDIR when that is set.
PREFIX ?= /usr/local

.PHONY: all build run test check install package test-sanitize bench fuzz mutate format clean

all: build

build:
	bash scripts/install-deps run
	$(CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target ringwalk

run: build
	./build/ringwalk examples/three-cubes.txt

test:
	bash scripts/install-deps test
	$(CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)
	@test -f build/tests/CTestTestfile.cmake || \
	  { echo "make test: GoogleTest was not found; run scripts/install-deps test" >&2; exit 1; }
	cd build && ctest --output-on-failure -j $(JOBS)

check: test

# The binary, its manual, its documents and shell completions, through CMake.
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# A Debian package, build/ringwalk_VERSION_ARCH.deb, through CPack.
package: build
	bash scripts/install-deps package
	cd build && cpack -G DEB

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang so that both compilers see every file.
test-sanitize:
	bash scripts/install-deps test sanitize
	CXX=clang++ $(CONFIGURE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
	  -DRINGWALK_SANITIZE=ON -DRINGWALK_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# Fuzzes the reader for FUZZ_SECONDS, starting from fuzz/corpus. New inputs
# go to build-fuzz/corpus, crashes to build-fuzz/artifacts.
fuzz:
	bash scripts/install-deps fuzz
	CXX=clang++ $(CONFIGURE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DRINGWALK_FUZZ=ON -DRINGWALK_TESTS=OFF -DRINGWALK_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_reader
	mkdir -p build-fuzz/corpus build-fuzz/artifacts
	./build-fuzz/fuzz_reader -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus fuzz/corpus

# The benchmark also builds ringwalk without hardening, to show what the
# hardening costs. BEFORE_REV=<git revision> builds that revision too and
# sets it beside this build on the before/after rows (BEFORE=<binary> names
# one already built).
BEFORE_REV ?=
bench: build
	bash scripts/install-deps bench
	cmake --build build -j $(JOBS)
	$(CONFIGURE) -S . -B build-unhardened -DCMAKE_BUILD_TYPE=Release \
	  -DRINGWALK_HARDEN=OFF -DRINGWALK_TESTS=OFF -DRINGWALK_BENCH=OFF
	cmake --build build-unhardened -j $(JOBS) --target ringwalk
	$(if $(BEFORE_REV),bash bench/build-rev.sh $(BEFORE_REV) build-before)
	$(if $(BEFORE_REV),BEFORE=build-before/build/ringwalk) bash bench/run.sh build build-unhardened

# Plants faults in src/ one at a time and runs the tests against each
# (scripts/mutate.py); slow, and not part of `make test`.
mutate:
	bash scripts/install-deps test
	python3 scripts/mutate.py build-mutate

format:
	clang-format -i src/*.h src/*.cpp tests/*.h tests/*.cpp bench/*.cpp fuzz/*.cpp

clean:
	rm -rf build build-sanitize build-fuzz build-unhardened build-before build-mutate
