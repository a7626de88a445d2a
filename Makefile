BUILD ?= build

.PHONY: all deps build run test clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@ninja -C $(BUILD)

run: build
	@scripts/run.sh

test: build
	@scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
