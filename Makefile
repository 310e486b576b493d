# One-command set-up, build and test on a Debian 12 machine (run as root).
SHELL := /bin/bash
ROOT := $(CURDIR)
WINEPREFIX_DIR := $(ROOT)/build/win32/wineprefix
# The Wine environment of a Windows build is cmake/wine-env.sh's, as for the tests;
# $(call wine_env,win64) for the 64-bit build. It names the loader as $$nc_wine.
wine_env = export WINEPREFIX=$(ROOT)/build/$(1)/wineprefix && . $(ROOT)/cmake/wine-env.sh $(ROOT)/build/$(1) &&
WINE_ENV := $(call wine_env,win32)

.PHONY: test demo demo-wine timing-wine dist deps build native native-asan win32 win64 test-native test-asan test-win32 \
        test-win64 wine-start wine-stop clean fuzz soak

test: deps build
	@$(MAKE) --no-print-directory test-native
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-win32
	@$(MAKE) --no-print-directory test-win64

# The driver end to end against the simulated line, in timing mode (9600 baud).
DEMO_ENV := NC5000_SIM=$(ROOT)/demo/line.sim NC5000_SIM_LOG= NC5000_LOCK_DIR=$(ROOT)/build/demo-locks
# Only what the demo runs: the host console with the driver core, and the simulated library.
demo: deps
	@test -f build/native/CMakeCache.txt || cmake --preset native >/dev/null
	@cmake --build build/native --target parsec-host ftd2xx_sim
	@rm -rf build/demo-data
	@$(DEMO_ENV) build/native/tools/parsec-host/parsec-host demo/demo.host

# The same with the Windows DLL under Wine: registered, created by ProgID through COM.
demo-wine: deps win32 wine-start
	@rm -rf build/demo-data
	@status=0; $(WINE_ENV) wine regsvr32 /s build/win32/bin/ACParsecNC5000.dll >/dev/null 2>&1 || status=$$?; \
	  [ $$status -eq 0 ] && { $(WINE_ENV) $(DEMO_ENV) wine build/win32/bin/parsec-host.exe demo/demo.host || status=$$?; }; \
	  $(WINE_ENV) wineserver -k >/dev/null 2>&1 || true; exit $$status

# The host's wait for the line under Wine: a thousand timed calls with five busy
# controllers, and with 120 of 126 silent (figures in the README).
timing-wine: deps win32 wine-start
	@status=0; $(WINE_ENV) wine regsvr32 /s build/win32/bin/ACParsecNC5000.dll >/dev/null 2>&1 || status=$$?; \
	  for shape in busy silent; do \
	    [ $$status -eq 0 ] && { rm -rf build/timing-data; $(WINE_ENV) NC5000_SIM=$(ROOT)/demo/timing/$$shape.sim \
	      NC5000_SIM_LOG= NC5000_LOCK_DIR=$(ROOT)/build/demo-locks \
	      wine build/win32/bin/parsec-host.exe demo/timing/wait-$$shape.host || status=$$?; }; \
	  done; \
	  $(WINE_ENV) wineserver -k >/dev/null 2>&1 || true; exit $$status

# The soak at full size: 100,000 events through the driver on a misbehaving line (make
# test runs it with 3,000). SOAK_EVENTS and SOAK_SEED change it.
SOAK_EVENTS ?= 100000
SOAK_SEED ?= 1
soak: deps
	@test -f build/native/CMakeCache.txt || cmake --preset native >/dev/null
	@cmake --build build/native --target parsec-soak
	@build/native/tests/soak/parsec-soak --events $(SOAK_EVENTS) --seed $(SOAK_SEED)

# The installer and the zip of the Windows build, in dist/.
dist: deps win32 win64
	@sh tools/dist/make-dist.sh dist build/win32 build/win64

deps:
	@tools/install-deps.sh

build: native native-asan win32 win64

native:
	@test -f build/native/CMakeCache.txt || cmake --preset native
	@cmake --build build/native

native-asan:
	@test -f build/native-asan/CMakeCache.txt || cmake --preset native-asan
	@cmake --build build/native-asan

win32:
	@test -f build/win32/CMakeCache.txt || cmake --preset win32
	@cmake --build build/win32

win64:
	@test -f build/win64/CMakeCache.txt || cmake --preset win64
	@cmake --build build/win64

# Independent tests run side by side, one per core; those that share a resource (the
# adapter's usage mutex, the Wine prefix's registration or display, the real clock)
# name it as a ctest resource lock, and ctest keeps them apart.
TEST_JOBS ?= $(shell nproc)

test-native:
	@ctest --test-dir build/native --output-on-failure -j $(TEST_JOBS)

# The native tests once more, built with the address and undefined-behaviour sanitizers.
test-asan:
	@UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir build/native-asan --output-on-failure -j $(TEST_JOBS)

# Wine is started once before ctest, inside the same X display as the tests (the
# dialogs need a desktop with a display), its output sent away so that its helper
# processes do not hold ctest's pipes open; a server left from before is stopped first,
# and the prefix is stopped afterwards whatever happened.
# The 64-bit build runs in a 64-bit prefix of its own, made by its first wineboot.
wine_tests = @mkdir -p build/$(1)/wineprefix; \
	$(call wine_env,$(1)) wineserver -k >/dev/null 2>&1 || true; \
	status=0; $(call wine_env,$(1)) xvfb-run -a env NC_WINE="$$nc_wine" sh -c 'wineserver -p >/dev/null 2>&1 </dev/null; \
	  "$$NC_WINE" wineboot >/dev/null 2>&1 </dev/null; ctest --test-dir build/$(1) --output-on-failure -j $(TEST_JOBS)' || status=$$?; \
	  $(call wine_env,$(1)) wineserver -k >/dev/null 2>&1 || true; exit $$status

test-win32:
	$(call wine_tests,win32)

test-win64:
	$(call wine_tests,win64)

wine-start:
	@mkdir -p $(WINEPREFIX_DIR)
	@$(WINE_ENV) wineserver -p >/dev/null 2>&1 </dev/null || true
	@$(WINE_ENV) wine wineboot >/dev/null 2>&1 </dev/null || true

wine-stop:
	@$(WINE_ENV) wineserver -k >/dev/null 2>&1 || true

# Every fuzz target in turn for SECONDS seconds each, one process at a time, built with
# clang and libFuzzer (address and undefined-behaviour sanitizers on). New inputs go to
# build/fuzz/corpus; an input that fails goes to fuzz/found/<target>, which ctest replays.
# FUZZ_IGNORE=check (e.g. float-cast-overflow) leaves one sanitizer check out, in a build
# of its own, and NC_FUZZ_KNOWN=bounds keeps array bounds where they fit, so that a known
# finding does not stop every run at once.
SECONDS ?= 60
FUZZ_TARGETS := replies store controllers_list settings dispatch texts
FUZZ_IGNORE ?=
NC_FUZZ_KNOWN ?=
FUZZ_BUILD := build/fuzz$(if $(FUZZ_IGNORE),-without-$(FUZZ_IGNORE))
# The preset's flags, with one check left out when asked.
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
  -fno-sanitize=$(FUZZ_IGNORE)
fuzz: deps
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || cmake --preset fuzz -B $(FUZZ_BUILD) \
	  $(if $(FUZZ_IGNORE),"-DCMAKE_C_FLAGS=$(FUZZ_FLAGS)" "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)")
	@cmake --build $(FUZZ_BUILD) --target nc_fuzzers
	@status=0; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz-corpus/$$t $(FUZZ_BUILD)/work/$$t fuzz/found/$$t; \
	  echo "== fuzz_$$t for $(SECONDS) s"; \
	  ( cd $(FUZZ_BUILD)/work/$$t && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 NC_FUZZ_KNOWN=$(NC_FUZZ_KNOWN) NC5000_LOCK_DIR=$(ROOT)/$(FUZZ_BUILD)/locks \
	    $(ROOT)/$(FUZZ_BUILD)/fuzz/fuzz_$$t $(ROOT)/build/fuzz-corpus/$$t $(ROOT)/fuzz/corpus/$$t $(ROOT)/fuzz/found/$$t \
	      -max_total_time=$(SECONDS) -timeout=10 -print_final_stats=1 -artifact_prefix=$(ROOT)/fuzz/found/$$t/ ) || status=1; \
	done; exit $$status

clean:
	rm -rf build
