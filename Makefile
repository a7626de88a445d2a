BUILD ?= build

.PHONY: all deps build run test check package fuzz clean

all: build

deps:
	@scripts/install-deps.sh test

build:
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@ninja -C $(BUILD)

run:
	@scripts/install-deps.sh run
	@$(MAKE) --no-print-directory build
	@scripts/run.sh

# Every suite, as CI runs it.
test: deps
	@$(MAKE) --no-print-directory build
	@scripts/test.sh $(BUILD)

# The daily loop: the plain build, its unit and end-to-end tests; no
# package, no sanitizer builds.
check: deps
	@$(MAKE) --no-print-directory build
	@scripts/test.sh $(BUILD) check

# build/quarvel_<version>_<arch>.deb
package:
	@scripts/install-deps.sh package
	@$(MAKE) --no-print-directory build
	@ninja -C $(BUILD) package

# Each fuzz target for FUZZ_SECONDS (default 60) or FUZZ_RUNS executions,
# by FUZZ_JOBS processes (default: half the machine's cores); `make test`
# only compiles the targets.
fuzz:
	@scripts/install-deps.sh fuzz
	@FUZZ_JOBS=$${FUZZ_JOBS:-$$(( ($$(nproc) + 1) / 2 ))} scripts/fuzz.sh

clean:
	rm -rf $(BUILD)
