# Thin wrappers; scripts/setup does the real preparation and is safe to run again.
PY      := .venv/bin/python
export PATH := $(CURDIR)/.venv/bin:$(PATH)

.PHONY: setup demo test bench bench-optimised wheel check-roots check-arm64 dev devtest tsan asan fuzz clean

setup:
	scripts/setup

# The demo's template has a chart over its table, which the C file library draws: a
# small program of the demo's own makes it (libxlsxwriter-dev, from scripts/setup).
build/demo/make_template: examples/template/make_template.c
	mkdir -p build/demo
	cc -O2 $< -o $@ $$(pkg-config --cflags --libs xlsxwriter)

demo: setup build/demo/make_template
	build/demo/make_template build/demo/sales_template.xlsx
	$(PY) examples/demo.py build/demo/sales_template.xlsx

test: setup
	ctest --test-dir build/release --output-on-failure --no-tests=error
	$(PY) -m pytest -q

bench: setup
	$(PY) -m pip install -q "openpyxl>=3.1" "orjson>=3.10" "python-calamine>=0.2" "XlsxWriter>=3.1" "polars>=1.0" "pyarrow>=15" "pandas>=2.2" "fastexcel>=0.11" "rustpy-xlsxwriter>=0.8" "wolfxl>=2.0"
	$(PY) bench/run.py

# The same table on an optimised interpreter: Debian's 3.14 in a Debian unstable root.
bench-optimised:
	PELORIX_SKIP_INSTALL=1 scripts/setup
	$(PY) -c 'import build' 2>/dev/null || $(PY) -m pip install -q "build>=1.2"
	$(PY) -m build --sdist --no-isolation --outdir dist . >/dev/null
	scripts/roots bench

# The sdist and a repaired wheel per interpreter (3.13 to 3.15) into dist/, for x86_64 or
# for each architecture named: make wheel WHEEL_ARCHS="x86_64 aarch64" (see scripts/wheel).
WHEEL_ARCHS ?= x86_64
wheel:
	PELORIX_SKIP_INSTALL=1 PELORIX_WHEEL_ARCHS="$(WHEEL_ARCHS)" scripts/setup
	scripts/wheel $(WHEEL_ARCHS)

# Each wheel in a clean root of its interpreter, and the sdist with Debian's 3.14 and 3.15
# (scripts/roots).
check-roots: wheel
	scripts/roots clean-room
	scripts/roots interpreters

# The aarch64 wheels, each imported by an arm64 interpreter under qemu, and the whole
# suite with 3.13 there (scripts/roots arm64; long: emulated).
check-arm64:
	$(MAKE) wheel WHEEL_ARCHS=aarch64
	scripts/roots arm64

# Developer loop: an incremental build in build/dev, imported straight from the tree.
dev:
	PELORIX_SKIP_INSTALL=1 scripts/setup
	cmake -S . -B build/dev -G Ninja -DPython_EXECUTABLE=$(CURDIR)/$(PY) -DPELORIX_BUILD_TESTS=ON >/dev/null
	cmake --build build/dev

devtest: dev
	ctest --test-dir build/dev --output-on-failure --no-tests=error
	PYTHONPATH=build/dev/pymod:python $(PY) -m pytest -q

# The core's tests under ThreadSanitizer.
tsan:
	PELORIX_SKIP_INSTALL=1 scripts/setup
	cmake -S . -B build/tsan -G Ninja -DPELORIX_BUILD_MODULE=OFF -DPELORIX_BUILD_TESTS=ON -DPELORIX_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/tsan
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure --no-tests=error

# The core's tests, then the whole pytest suite on the extension loaded by the ordinary
# interpreter, all built with AddressSanitizer + UndefinedBehaviorSanitizer. Any report
# ends the run with a failure. The interpreter is not instrumented: the ASan runtime is
# preloaded (with the C++ library, whose exception functions ASan must find at start),
# its objects come from malloc so that ASan sees them, and leak detection is off for it
# (the interpreter keeps much of its memory to the end on purpose).
ASAN_RUNTIME = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libstdc++.so)
SANITIZER_OPTIONS = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks
asan:
	PELORIX_SKIP_INSTALL=1 scripts/setup
	cmake -S . -B build/asan -G Ninja -DPython_EXECUTABLE=$(CURDIR)/$(PY) -DPELORIX_BUILD_TESTS=ON -DPELORIX_ASAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/asan
	$(SANITIZER_OPTIONS)=1 ctest --test-dir build/asan --output-on-failure --no-tests=error
	$(SANITIZER_OPTIONS)=0 LD_PRELOAD="$(ASAN_RUNTIME)" PYTHONMALLOC=malloc PYTHONPATH=build/asan/pymod:python \
	  $(PY) -m pytest -q -p no:cacheprovider

# Coverage-guided fuzzing with atheris: each fuzz/fuzz_*.py for FUZZ_SECONDS (see
# fuzz/run). The extension is built by clang with coverage counters and comparison
# tracing, and libFuzzer from the same clang is preloaded (atheris then uses it), so
# the fuzzer follows branches of the native code as well as of the Python checks.
FUZZ_SECONDS ?= 60
FUZZ_COVERAGE = -fsanitize-coverage=inline-8bit-counters,pc-table,trace-cmp
fuzz:
	PELORIX_SKIP_INSTALL=1 PELORIX_FUZZ=1 scripts/setup
	$(PY) -c 'import atheris' 2>/dev/null || $(PY) -m pip install -q "atheris>=2.3"
	cmake -S . -B build/fuzz -G Ninja -DPython_EXECUTABLE=$(CURDIR)/$(PY) -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(FUZZ_COVERAGE)" >/dev/null
	cmake --build build/fuzz --target _pelorix
	clang++ -shared -o build/fuzz/libfuzzer.so \
	  -Wl,--whole-archive $$(clang++ -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a) -Wl,--no-whole-archive
	LD_PRELOAD=$(CURDIR)/build/fuzz/libfuzzer.so PYTHONPATH=build/fuzz/pymod:python FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

clean:
	rm -rf build
