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

.PHONY: all build run test check install uninstall package test-sanitize test-portable bench fuzz mutate format clean

all: build

# What `make install` installs: the command and the libraries.
INSTALLED_TARGETS = ringwalk ringwalk_shared ringwalk_static

build:
	bash scripts/install-deps run
	$(CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target $(INSTALLED_TARGETS)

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

# The binary, its manual, its documents and shell completions, and the
# library with its header, pkg-config file and CMake package, through CMake.
# An up-to-date build/ is installed as it is: nothing is configured, built
# or set up (so `make && sudo make install` leaves no file of root's in
# build/ but CMake's list of what it installed); a stale one is brought up
# to date first, and a missing one built. Ninja is asked first with -n,
# which writes nothing: a build that does nothing still rewrites Ninja's own
# log once enough rebuilds have piled up in it.
# BUILD names another build folder (the install test's).
BUILD ?= build
install:
	@test -f $(BUILD)/build.ninja -o -f $(BUILD)/Makefile || $(MAKE) build
	@test -f $(BUILD)/build.ninja && cmake --build $(BUILD) --target $(INSTALLED_TARGETS) -- -n | \
	  grep -q 'no work to do' || cmake --build $(BUILD) --target $(INSTALLED_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what `make install` put in place, by CMake's list of it
# (build/install_manifest.txt), with the same PREFIX and DESTDIR, and
# ringwalk's own folders once empty; the folders that other programs' files
# share are left. A list made with another PREFIX is refused.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "make uninstall: nothing was installed from $(BUILD)/ (no $(BUILD)/install_manifest.txt)" >&2; exit 1; }
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" bash scripts/uninstall $(BUILD)/install_manifest.txt

# A Debian package, build/ringwalk_VERSION_ARCH.deb, through CPack. Its
# bytes depend only on the commit: file dates come from SOURCE_DATE_EPOCH,
# the last commit's time unless it is set.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
package: build
	bash scripts/install-deps package
	@command -v dpkg-shlibdeps >/dev/null || \
	  { echo "make package: a Debian package needs dpkg-shlibdeps (Debian's dpkg-dev) to find its dependencies" >&2; exit 1; }
	cd build && SOURCE_DATE_EPOCH="$(SOURCE_DATE_EPOCH)" cpack -G DEB

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang so that both compilers see every file.
test-sanitize:
	bash scripts/install-deps test sanitize
	CXX=clang++ $(CONFIGURE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
	  -DRINGWALK_SANITIZE=ON -DRINGWALK_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# The tests again with the portable fallbacks in place of Linux's own calls
# (processor affinity, pipe sizes, /proc, control groups), as on a system
# without them.
test-portable:
	bash scripts/install-deps test
	$(CONFIGURE) -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DRINGWALK_PORTABLE=ON \
	  -DRINGWALK_BENCH=OFF
	cmake --build build-portable -j $(JOBS)
	cd build-portable && ctest --output-on-failure -j $(JOBS) -LE slow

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
	  -DRINGWALK_HARDEN=OFF -DRINGWALK_TESTS=OFF -DRINGWALK_BENCH=OFF -DRINGWALK_LIBRARY=OFF \
	  -DRINGWALK_PYTHON=OFF
	cmake --build build-unhardened -j $(JOBS) --target ringwalk
	$(if $(BEFORE_REV),bash bench/build-rev.sh $(BEFORE_REV) build-before)
	$(if $(BEFORE_REV),BEFORE=build-before/build/ringwalk) bash bench/run.sh build build-unhardened

# Plants faults in lib/ and src/ one at a time and runs the tests against each
# (scripts/mutate.py); slow, and not part of `make test`.
mutate:
	bash scripts/install-deps test
	python3 scripts/mutate.py build-mutate

format:
	clang-format -i include/ringwalk/*.h lib/*.h lib/*.cpp src/*.h src/*.cpp python/*.cpp examples/*.cpp tests/*.h tests/*.cpp bench/*.cpp fuzz/*.cpp

clean:
	rm -rf build build-sanitize build-portable build-fuzz build-unhardened build-before build-mutate
