# The two commands of the README: `make run` and `make test`.
BUILD ?= build/host
JOBS ?= $(shell nproc)

.PHONY: all deps web configure program host run test test-layers test-host test-sanitize test-web test-e2e clean

all: host

deps:
	bash scripts/install-deps.sh

# The pages are built again only when something they are made of changed, so
# that an unchanged tree does not repack the host's asset table.
WEB_STAMP := build/.web-built
WEB_INPUTS := $(wildcard web/*.ts web/*.json web/*.html) \
	$(shell find web/src apps/shared/locales assets/sample-pet -type f 2>/dev/null)

$(WEB_STAMP): $(WEB_INPUTS) | deps
	cd web && npm run build
	@touch $@

web: $(WEB_STAMP)

# Ninja for a new build folder: it builds independent targets side by side
# (make's top level builds the goals one after another) and checks an
# unchanged tree faster. A folder made earlier keeps the generator it has.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

configure: web
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# What `make run` starts: the program and its side-car, nothing else.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target tovel ruvareriv-izazo

# Everything: the program, the tests and the benchmarks.
host: configure
	cmake --build $(BUILD) -j $(JOBS)

run: program
	$(BUILD)/tovel

test: host
	@status=0; \
	$(MAKE) --no-print-directory test-layers || status=1; \
	$(MAKE) --no-print-directory test-host || status=1; \
	$(MAKE) --no-print-directory test-sanitize || status=1; \
	$(MAKE) --no-print-directory test-web || status=1; \
	$(MAKE) --no-print-directory test-e2e || status=1; \
	exit $$status

# A test that fails is run once more before it counts as failed: several
# tests hold real-time limits that a loaded machine can overrun now and then.
# The failed attempt and its output stay in the log.
CTEST = ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

# Every include of src/, sidecar/src/ and tests/ against the layers that src/README.md,
# sidecar/src/README.md and tests/README.md draw.
test-layers:
	python3 scripts/check-layers.py

test-host:
	cd $(BUILD) && $(CTEST)

# The host's unit tests once more under AddressSanitizer and UBSan.
test-sanitize: deps
	cmake -S . -B build/asan $(call generator,build/asan) -DTOVEL_GUI=OFF -DTOVEL_SANITIZE=ON -DTOVEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/asan -j $(JOBS)
	cd build/asan && $(CTEST)

test-web:
	cd web && npm test

test-e2e:
	TOVEL_BIN=$(abspath $(BUILD))/tovel bash tests/e2e/run.sh

clean:
	rm -rf build
