# One-command set-up, build and test on a Debian 12 machine (run as root).
SHELL := /bin/bash
ROOT := $(CURDIR)
WINEPREFIX_DIR := $(ROOT)/build/win32/wineprefix
WINE_ENV := WINEPREFIX=$(WINEPREFIX_DIR) WINEDEBUG=-all,err+heap,warn+heap LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 WINEDLLOVERRIDES=mscoree,mshtml=

.PHONY: test deps build native native-asan win32 test-native test-asan test-win32 wine-start wine-stop clean

test: deps build
	@$(MAKE) --no-print-directory test-native
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-win32

deps:
	@tools/install-deps.sh

build: native native-asan win32

native:
	@test -f build/native/CMakeCache.txt || cmake --preset native
	@cmake --build build/native

native-asan:
	@test -f build/native-asan/CMakeCache.txt || cmake --preset native-asan
	@cmake --build build/native-asan

win32:
	@test -f build/win32/CMakeCache.txt || cmake --preset win32
	@cmake --build build/win32

test-native:
	@ctest --test-dir build/native --output-on-failure

# The native tests once more, built with the address and undefined-behaviour sanitizers.
test-asan:
	@UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir build/native-asan --output-on-failure

# Wine is started once before ctest, its output sent away so that its helper processes
# do not hold ctest's pipes open; the prefix is stopped afterwards whatever happened.
test-win32: wine-start
	@status=0; $(WINE_ENV) xvfb-run -a ctest --test-dir build/win32 --output-on-failure || status=$$?; \
	  $(WINE_ENV) wineserver -k >/dev/null 2>&1 || true; exit $$status

wine-start:
	@mkdir -p $(WINEPREFIX_DIR)
	@$(WINE_ENV) wineserver -p >/dev/null 2>&1 </dev/null
	@$(WINE_ENV) wine wineboot >/dev/null 2>&1 </dev/null || true

wine-stop:
	@$(WINE_ENV) wineserver -k >/dev/null 2>&1 || true

clean:
	rm -rf build
