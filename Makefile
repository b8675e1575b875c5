# Thin front door over CMake.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan
PREFIX ?= /usr/local
DESTDIR ?=
# The three programs, and the message viewer a sysop will want beside them.
PROGRAMS := orvek orvekpend orvektag orvekview

.PHONY: all programs test demo install uninstall deb example-netmail bench fuzz clean format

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
	@command -v crashmail >/dev/null || echo "Note: crashmail is not installed, so the tests with a real tosser were skipped (Debian: apt-get install crashmail)."
	@[ "$$(id -u)" != 0 ] || echo "Note: run as root, whom file permissions do not bind, so Overlay.AFileTheRunCouldNotWriteIsRefusedToo was skipped (run make test as another user to run it)."

demo: programs
	sh examples/demo.sh $(BUILD)
	sh examples/check.sh $(BUILD)

# The programs (stripped), their manual pages, and in $(PREFIX)/share/doc/orvek the manuals,
# the format reference and the examples; CMake's install rules list them, for the Debian
# package too. Configuring with the prefix first lets the manual pages name that folder.
install: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --strip

uninstall:
	rm -f $(addprefix $(DESTDIR)$(PREFIX)/bin/,$(PROGRAMS))
	rm -f $(addprefix $(DESTDIR)$(PREFIX)/share/man/man1/,$(addsuffix .1,$(PROGRAMS)))
	rm -rf $(DESTDIR)$(PREFIX)/share/doc/orvek

# The Debian package, as dpkg-buildpackage builds it (needs debhelper and cmake; not
# GoogleTest), then checked by lintian: an error fails. It is built from a copy of the tree in
# build-deb/orvek, so that the package, written beside the tree it is built from, lands in
# build-deb/ and the tree itself stays as it was.
DEB := build-deb
deb:
	rm -rf $(DEB)
	mkdir -p $(DEB)/orvek
	tar -cf - --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./bench/out . \
	  | tar -xf - -C $(DEB)/orvek
	cd $(DEB)/orvek && dpkg-buildpackage -us -uc -b
	ls -l $(DEB)/*deb
	lintian --fail-on error $(DEB)/*.changes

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
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(DEB)

format:
	clang-format -i orvek/*/*.cc orvek/*/*.h orvekpend/*.cc orvekpend/*.h orvektag/*.cc orvektag/*.h \
	  tools/*.cc tools/*.h tests/*/*.cc tests/*/*.h bench/*.cc fuzz/*.cc fuzz/*.h
