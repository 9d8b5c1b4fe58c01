# Thin wrappers; scripts/setup does the real preparation and is safe to run again.
PY      := .venv/bin/python
export PATH := $(CURDIR)/.venv/bin:$(PATH)

.PHONY: setup demo test bench dev devtest tsan clean

setup:
	scripts/setup

demo: setup
	$(PY) examples/demo.py

test: setup
	ctest --test-dir build/release --output-on-failure --no-tests=error
	$(PY) -m pytest -q

bench: setup
	$(PY) -m pip install -q "openpyxl>=3.1" "orjson>=3.10" "XlsxWriter>=3.1"
	$(PY) bench/run.py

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

clean:
	rm -rf build
