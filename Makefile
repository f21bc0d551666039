# The commands of the README: `make run`, `make test` and `make bench`.
JOBS ?= $(shell nproc)
# CI runs the tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the threaded ones again under ThreadSanitizer.
ifeq ($(CI),true)
SANITIZE ?= 1
endif
SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
else ifeq ($(SANITIZE),thread)
BUILD_DIR ?= build-tsan
else
BUILD_DIR ?= build
endif
BUILD_TYPE ?= RelWithDebInfo

SANITIZE_FLAG = $(if $(filter 1,$(SANITIZE)),ON,OFF)
TSAN_FLAG = $(if $(filter thread,$(SANITIZE)),ON,OFF)
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMRIX_SANITIZE=$(SANITIZE_FLAG) -DLUMRIX_TSAN=$(TSAN_FLAG)

# Under ThreadSanitizer only the tests labelled "threaded" run; reports in
# outside libraries are suppressed in tests/support/tsan.supp.
ifeq ($(SANITIZE),thread)
CTEST_SELECT = -L threaded
# ... and the cases that keep no time run at the lowest priority
# (tests/support/sanitizer-run), so the real-time and line-rate ones get the
# processors as soon as they wake and keep fewer of them (TSAN_PROCESSORS in
# cmake/Lumrix.cmake). A board or the engine raises its process by steps
# from where it started (up to 15), so from 19 such a case stays below them.
SAN_NICE_ENV = LUMRIX_SANITIZER_NICE=19
# ... and only what those tests run is built (not the other test programs).
BUILD_TARGET = --target threaded_tests
endif
# LeakSanitizer's tracer now and then crashes at the exit of a test that
# passed ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
# error"): tests/support/sanitizer-run runs such a program again, and under a
# sanitizer a failed test runs once more; a fault of ours fails every run.
# A failed run ends with the last lines of each failed test's output.
ifneq ($(SANITIZE),0)
CTEST_RETRY = --repeat until-pass:2
endif
# A case that hangs fails by its name instead of using up CI's time; the
# longest sanitized cases take about 70 s on a loaded 8-processor machine.
CTEST_RETRY += --timeout 600
# Under AddressSanitizer the tests wait on peers, clocks and sockets more
# than they compute (with one case a job the processors stayed 40-60 %
# idle): half as many again are started as there are jobs. Cases that keep
# processors busy say so (SANITIZER_PROCESSORS in their CMakeLists). Fewer
# under the thread checker (below): there the IP video board's coded
# receiver, slowed five times, lost pictures beside so many others at
# the same priority.
ifeq ($(SANITIZE),1)
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 / 2 )))
endif
# Under the thread checker a quarter more: the real-time and line-rate cases
# that start first wait more than they compute, and the cases beside them
# run at the lowest priority (above).
ifeq ($(SANITIZE),thread)
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 5 / 4 )))
endif
CTEST_JOBS ?= $(JOBS)
# The slots of the resources cases share (POOL in cmake/Lumrix.cmake):
# a hand-run ctest takes the same with --resource-spec-file.
# CI's two stages take the fixtures made once from one folder
# (tests/support/madeonce.h).
ifeq ($(CI),true)
TEST_CACHE_ENV = LUMRIX_TEST_CACHE=$(CURDIR)/build-test-cache
endif
SAN_ENV = $(TEST_CACHE_ENV) $(SAN_NICE_ENV) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/tsan.supp:second_deadlock_stack=1:history_size=4

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@start=$$(date +%s); $(NICE) cmake --build $(BUILD_DIR) -j $(JOBS) $(BUILD_TARGET) && \
	  echo "make: build of $(BUILD_DIR) took $$(( $$(date +%s) - start )) s"

run: build
	@scripts/run-main $(BUILD_DIR)

# CI: the thread checker's build runs beside the first stage's tests, on
# the processors they leave idle (at the lowest priority), and its tests
# after them. Both stages run whatever the first one's result; either
# failing fails the run.
ifeq ($(CI)$(SANITIZE),true1)
TSAN_STAGE = 1
endif
test: build
	@status=0; \
	$(if $(TSAN_STAGE),mkdir -p build-tsan; $(MAKE) --no-print-directory SANITIZE=thread BUILD_DIR=build-tsan NICE="nice -n 19" build \
	  >build-tsan/build.log 2>&1 & tsan=$$!;) \
	start=$$(date +%s); \
	( cd $(BUILD_DIR) && $(SAN_ENV) ctest --output-on-failure -j $(CTEST_JOBS) $(CTEST_SELECT) $(CTEST_RETRY) \
	  --resource-spec-file $(CURDIR)/tests/support/ctest-resources.json ) || \
	  { $(CURDIR)/scripts/ctest-failures $(BUILD_DIR); status=1; }; \
	echo "make: tests of $(BUILD_DIR) took $$(( $$(date +%s) - start )) s"; \
	$(if $(TSAN_STAGE),if wait $$tsan; then tail -n 1 build-tsan/build.log; \
	  $(MAKE) --no-print-directory SANITIZE=thread BUILD_DIR=build-tsan test || status=1; \
	  else cat build-tsan/build.log; echo "make: the ThreadSanitizer build failed"; status=1; fi;) \
	exit $$status

# Every benchmark program once (BENCH=pattern picks programs by name,
# BENCH_FILTER=pattern benchmarks within them, BENCH_REPETITIONS=N takes
# medians of N), then the table: each of our rows
# beside the outside tool's row from the same run, the ratio and the load.
BENCH ?=
BENCH_FILTER ?=
BENCH_REPETITIONS ?= 1
# It builds what the benchmarks run, not the test programs.
bench: BUILD_TARGET = --target bench_programs
bench: build
	@python3 bench/table.py $(BUILD_DIR)/bench $(if $(BENCH),--only '$(BENCH)') $(if $(BENCH_FILTER),--filter '$(BENCH_FILTER)') --repetitions $(BENCH_REPETITIONS)

# Every built fuzz target for FUZZ_SECONDS (1800) each, FUZZ_JOBS (half the
# processors) at a time, corpora and finds kept in the user's cache folder
# between runs (scripts/fuzz-long --help); FUZZ=names picks some.
FUZZ ?=
fuzz: build
	@nice -n 19 scripts/fuzz-long $(BUILD_DIR) $(FUZZ)

clean:
	rm -rf $(BUILD_DIR)
