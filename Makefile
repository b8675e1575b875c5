# Thin front door over CMake.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan
PREFIX ?= /usr/local
DESTDIR ?=
BINDIR = $(DESTDIR)$(PREFIX)/bin
MANDIR = $(DESTDIR)$(PREFIX)/share/man/man1
# The three programs, and the message viewer a sysop will want beside them.
PROGRAMS := orvek orvekpend orvektag orvekview
MANPAGES := docs/orvek.1 docs/orvekpend.1 docs/orvektag.1 docs/orvekview.1

.PHONY: all programs test demo install uninstall example-netmail bench fuzz clean format

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The programs alone: no test suite, no GoogleTest needed.
programs: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

$(ASAN)/Makefile:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DORVEK_SANITIZE=ON

# The whole suite twice: plain, then under ASan + UBSan. Configuring again first finds a
# GoogleTest installed since the last build, and stops with a clear message without one.
test: $(ASAN)/Makefile
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEK_NEED_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN) -DORVEK_NEED_TESTS=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	@command -v crashmail >/dev/null || echo "Note: crashmail is not installed, so the test with a real tosser was skipped (Debian: apt-get install crashmail)."

demo: programs
	sh examples/demo.sh $(BUILD)
	sh examples/check.sh $(BUILD)

install: programs
	install -d $(BINDIR) $(MANDIR)
	install -m 755 $(addprefix $(BUILD)/,$(PROGRAMS)) $(BINDIR)
	install -m 644 $(MANPAGES) $(MANDIR)

uninstall:
	rm -f $(addprefix $(BINDIR)/,$(PROGRAMS)) $(addprefix $(MANDIR)/,$(notdir $(MANPAGES)))

# Writes the netmail areas and the forward queue of examples/hub anew from
# examples/netmail.txt, always to the same bytes (fixed clock and time zone).
HUB := examples/hub
example-netmail: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target mkmsgs orvekpend
	rm -f $(HUB)/netmail/*.MSG $(HUB)/sqmail/netmail.SQD $(HUB)/sqmail/netmail.SQI $(HUB)/orvek.que
	mkdir -p $(HUB)/netmail $(HUB)/sqmail
	TZ=UTC ORVEK_FIXED_TIME=731322423 $(BUILD)/mkmsgs examples/netmail.txt $(HUB)
	$(BUILD)/orvekpend $(HUB)/orvek.que DEL 1 >/dev/null
	$(BUILD)/orvekpend $(HUB)/orvek.que ADD FIDO.DOS "DOS software, old and new" \
	  2:280/100 2:280/5 "Bob Node" 2:280/1 2:280/1 >/dev/null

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
	  tools/*.cc tools/*.h tests/*.cc tests/*.h bench/*.cc fuzz/*.cc fuzz/*.h
