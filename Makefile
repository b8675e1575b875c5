# Thin front door over CMake.
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan

.PHONY: all test demo bench fuzz clean format

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/Makefile:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DORVEK_SANITIZE=ON

# The whole suite twice: plain, then under ASan + UBSan.
test: all $(ASAN)/Makefile
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

demo: all
	sh examples/demo.sh $(BUILD)

bench: all
	sh bench/run.sh $(BUILD)

# Coverage-guided fuzzing of the readers of outside input (clang's libFuzzer).
FUZZ := build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Debug -DORVEK_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)

format:
	clang-format -i orvek/*/*.cc orvek/*/*.h orvekpend/*.cc orvekpend/*.h orvektag/*.cc orvektag/*.h \
	  tests/*.cc tests/*.h bench/*.cc fuzz/*.cc fuzz/*.h
