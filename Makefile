# The commands a person types. Everything else is CMake's.
#
#   make run    install what is missing, build Entravo and run it on the demo
#               install (demo/) with private settings under build/run; without
#               a DISPLAY under xvfb-run, leaving a screenshot in build/entravo.png
#   make demo-shots  build Entravo and photograph each tab of the demo install,
#               in English and in German, under Xvfb: build/demo-shots/{en,de}/
#   make demo-convert  build, convert a sample WAV to MP3 and FLV with Tonvar
#   make test   install what is missing, build and run every test:
#               plain, then under AddressSanitizer and UndefinedBehaviorSanitizer,
#               then the messaging and start window tests under ThreadSanitizer,
#               then bounded fuzz runs of the messaging wire format, languages.xml,
#               the ".strings" files and the start window's page rewriting
#               (clang, libFuzzer). Each of the three test runs has one Xvfb of
#               its own (tools/with-xvfb) for the tests of the programs' windows.
#   make bench  build and run the benchmarks

JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN_BUILD = build-asan
TSAN_BUILD = build-tsan
FUZZ_BUILD = build-fuzz
FUZZ_SECONDS ?= 60
BENCH_BUILD = build-bench
# Line tables and function names are all the stack traces of the runs need,
# and far cheaper to compile and link than full debug information.
DEBUG_INFO = -DCMAKE_CXX_FLAGS_DEBUG=-g1 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
CMAKE_FLAGS = -DNORVO_WERROR=ON $(DEBUG_INFO)
# Every test case has its own time limit (cmake/NorvoTesting.cmake); --timeout
# bounds any test registered without one, so nothing can hang the run.
CTEST     = ctest --output-on-failure --no-tests=error --timeout 300 -j $(JOBS)
WITH_XVFB = $(CURDIR)/tools/with-xvfb

.PHONY: all deps build run demo-shots demo-convert test test-plain test-asan test-tsan test-fuzz bench clean

all: build

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the programs it runs, not the tests.
run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target entravo xprobe
	@tools/run-entravo $(BUILD)

# Language ids 0809 (English) and 0407 (German), as the language-setup tool
# stores them; always under Xvfb, so that the pictures are alike everywhere.
demo-shots: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target entravo xprobe
	@env -u DISPLAY tools/run-entravo $(BUILD) --language 0809 --tabs $(BUILD)/demo-shots/en
	@env -u DISPLAY tools/run-entravo $(BUILD) --language 0407 --tabs $(BUILD)/demo-shots/de

demo-convert: build
	@tools/demo-convert $(BUILD)

test: test-plain test-asan test-tsan test-fuzz

test-plain: build
	cd $(BUILD) && $(WITH_XVFB) $(CTEST)

# Unoptimised: the sanitizers' instrumentation of optimised code is what
# makes this build slow, and the tests take little longer without it.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) \
	    -DNORVO_SANITIZER=address,undefined -DCMAKE_CXX_FLAGS=-O0
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
	    UBSAN_OPTIONS=print_stacktrace=1 $(WITH_XVFB) $(CTEST)

# ThreadSanitizer cannot share a build with AddressSanitizer; the threaded
# library's tests and the start window's (whose endpoint is called on the
# library's queue thread) need it. Qt's own libraries are not instrumented:
# tools/tsan-suppressions.txt names those alone.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) \
	    -DNORVO_SANITIZER=thread -DCMAKE_CXX_FLAGS=-O1
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target messaging_tests startwindow_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    $(CTEST) -L messaging
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tools/tsan-suppressions.txt \
	    $(WITH_XVFB) $(CTEST) -L startwindow

# libFuzzer needs clang; a crash it finds fails the run and leaves its input
# in $(FUZZ_BUILD)/fuzz-artifacts. FUZZ_SECONDS is shared by the four
# targets. The localisation targets report bad files on standard error,
# which libFuzzer closes (its own and the sanitizers' reports still show).
FUZZ_SHARE = $$(( $(FUZZ_SECONDS) / 4 ))
LOCALISATION_FUZZ = $(FUZZ_BUILD)/localisation/tests/fuzz
test-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	    -DNORVO_BUILD_TESTS=OFF -DNORVO_BUILD_FUZZ=ON \
	    -DNORVO_SANITIZER=address,undefined,fuzzer-no-link
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target messaging_fuzz localisation_fuzz startwindow_fuzz
	tools/run-fuzz $(FUZZ_BUILD)/messaging/tests/fuzz/messaging_fuzz \
	    messaging/tests/fuzz/corpus $(FUZZ_BUILD) $(FUZZ_SHARE)
	tools/run-fuzz $(LOCALISATION_FUZZ)/localisation_languagesxml_fuzz \
	    localisation/tests/fuzz/corpus/languagesxml $(FUZZ_BUILD) $(FUZZ_SHARE) \
	    -close_fd_mask=2 -dict=localisation/tests/fuzz/languagesxml.dict
	tools/run-fuzz $(LOCALISATION_FUZZ)/localisation_strings_fuzz \
	    localisation/tests/fuzz/corpus/strings $(FUZZ_BUILD) $(FUZZ_SHARE) \
	    -close_fd_mask=2 -dict=localisation/tests/fuzz/strings.dict
	tools/run-fuzz $(FUZZ_BUILD)/startwindow/tests/fuzz/startwindow_fuzz \
	    startwindow/tests/fuzz/corpus $(FUZZ_BUILD) $(FUZZ_SHARE)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) \
	    -DNORVO_BUILD_TESTS=OFF -DNORVO_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@tools/run-benchmarks $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
