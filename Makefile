# Front doors. Each target sets up what it needs on a fresh Debian 12 machine first.
#   make demo       build, then limit the bundled example and print the report
#   make test       build everything and run the test suite
#   make bench      build, then run the engine benchmarks, the plug-in formats side by side and
#                   the renderer beside ffmpeg's loudness meter
#   make test-asan  the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make test-tsan  the test suite under ThreadSanitizer
#   make fuzz       build the libFuzzer targets with clang, replay their corpora and fuzz each for a minute
#   make package    build, then the Debian package orvan_<version>-1_amd64.deb in the build folder
#   make package-test  install that package, check it from the installed locations, remove it (root)
#   make install-user  build what ships and install it for this user: ~/.vst3, ~/.lv2, ~/.local (no root)
#   make uninstall-user  remove exactly what install-user put there

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

# Paths under the tree are hashed relative to it, so clones and worktrees share ccache hits.
export CCACHE_BASEDIR := $(CURDIR)
# Asked by the shell when a recipe runs, after deps has installed ccache on a fresh machine, so
# that the very first build fills the cache.
LAUNCHER = $$(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps configure build test demo bench test-asan test-tsan fuzz package package-test install-user uninstall-user clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

DEMO_INPUT := tools/render/example/dnb-hot.flac

# Only the renderer is built, so the demo is quick on a fresh machine.
demo: configure
	cmake --build $(BUILD) --target orvan-render -j $(JOBS)
	@mkdir -p $(BUILD)/demo
	@echo
	$(BUILD)/orvan-render --plot $(BUILD)/demo/dnb-hot-limited.png $(DEMO_INPUT) $(BUILD)/demo/dnb-hot-limited.wav

bench: build
	$(BUILD)/bench/orvan-bench
	$(BUILD)/bench/hosts/orvan-bench-hosts_artefacts/Release/orvan-bench-hosts
	bash bench/render-speed.sh $(BUILD)/orvan-render $(BUILD)/bench-render

# The package is made from this very build's install rules, so its files are the build's.
package: build
	cd $(BUILD) && cpack -G DEB
	@ls -l $(BUILD)/orvan_*.deb

package-test: package
	$(if $(filter 0,$(shell id -u)),,sudo) bash tests/hosts/package/package-test.sh $$(ls $(BUILD)/orvan_*.deb | tail -n 1) $(BUILD)

# Only what ships is built, so a user's install does not wait for the tests and benchmarks.
install-user: configure
	cmake --build $(BUILD) --target orvan-installable -j $(JOBS)
	bash scripts/user-install.sh install $(BUILD)

uninstall-user:
	bash scripts/user-install.sh uninstall

# LeakSanitizer reads the suppressions of system libraries' own leaks for every test,
# the tools' checks included.
test-asan:
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt $(MAKE) test BUILD=build-asan CMAKE_ARGS="-DORVAN_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVAN_BUILD_BENCH=OFF"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DORVAN_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVAN_BUILD_BENCH=OFF"

FUZZ_BUILD ?= build-fuzz
fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(LAUNCHER)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz
