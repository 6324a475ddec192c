# Two entry points do everything on a fresh Debian 12 machine: `make demo` and
# `make test`. Both install what is missing, build, then run.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PY = $(shell cat $(BUILD)/.python 2>/dev/null)
RUNPY = PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/python $(PY)

.PHONY: setup build test test-cpp test-python test-asan check-install test-refleaks check-format format demo bench fuzz clean

setup:
	@scripts/setup-debian.sh
	@mkdir -p $(BUILD)
	@scripts/bootstrap-python.sh > $(BUILD)/.python.new && mv $(BUILD)/.python.new $(BUILD)/.python

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(PY) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python: build
	$(RUNPY) -m pytest -q tests/python

test: test-cpp test-python

# The C++ tests (and the fuzz corpora) again under ASan and UBSan.
test-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCORVANE_SANITIZE=ON -DCORVANE_MODULE=OFF -DCMAKE_BUILD_TYPE=Debug > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The Python tests on the debug interpreter, whose reference counts the leak tests read.
PYD = $(dir $(PY))python3.14d
test-refleaks: setup
	@if [ ! -x "$(PYD)" ]; then echo "no debug interpreter beside $(PY): skipping"; exit 0; fi; \
	cmake -S . -B build-dbg -G Ninja -DPython_EXECUTABLE=$(PYD) -DCORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug > /dev/null && \
	cmake --build build-dbg -j $(JOBS) && \
	PYTHONPATH=$(CURDIR)/build-dbg:$(CURDIR)/python $(PYD) -X dev -m pytest -q -p no:cacheprovider tests/python

# The package as users get it: pip builds it through scikit-build-core.
check-install: setup
	@rm -rf $(BUILD)/pip-target
	$(PY) -m pip install -q --no-build-isolation --no-deps --root-user-action=ignore --target $(BUILD)/pip-target .
	cd /tmp && PYTHONPATH=$(CURDIR)/$(BUILD)/pip-target $(PY) -c "import corvane, _corvane; \
	  assert _corvane.__file__.startswith('$(CURDIR)/$(BUILD)/pip-target'), _corvane.__file__; \
	  assert corvane.loads(b'a: [1, 2]') == {'a': [1, 2]}; print('installed package works')"

# Every C++ file as the checked-in .clang-format lays it out.
FORMATTED = $(shell git ls-files '*.cpp' '*.hpp')
check-format: setup
	clang-format --dry-run --Werror $(FORMATTED)

format: setup
	clang-format -i $(FORMATTED)

demo: build
	$(RUNPY) examples/demo.py

bench: build
	@cmake -S . -B $(BUILD) -DCORVANE_BENCH=ON > /dev/null && cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/corvane_bench --benchmark_min_time=0.5
	$(RUNPY) bench/bench_python.py
	$(RUNPY) bench/bench_schema.py

# libFuzzer needs clang. Debian 12's clang 16 implements what libstdc++ 12's
# <expected> needs but still reports concepts as C++20-draft, which hides the
# header: raising the feature macro unhides it.
fuzz: setup
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
	  "-DCMAKE_CXX_FLAGS=-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
	  -DCORVANE_FUZZ=ON -DCORVANE_SANITIZE=ON -DCORVANE_MODULE=OFF -DCORVANE_TESTS=OFF > /dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-dbg
