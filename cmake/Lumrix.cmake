# Helpers shared by every target of the tree.

# lumrix_platform_library(<name> [LIBS ...])
# A shared library standing in for an outside library; sources are every
# .cpp in its folder's src/, public headers in the folder itself.
function(lumrix_platform_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC lumrix_include ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default)
endfunction()

# lumrix_test(<name> LIBS ...): one test program of every *.cpp in the
# current folder, registered test by test with CTest.
function(lumrix_test name)
  cmake_parse_arguments(ARG "SERIAL" "COST;SANITIZER_PROCESSORS;TSAN_PROCESSORS;LOCK;POOL" "LIBS;ENV;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${_src} ${CMAKE_SOURCE_DIR}/tests/support/testenv.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(LUMRIX_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${LUMRIX_TEST_OPTIMIZE})
  endif()
  # The program sets its own environment (tests/support/testenv.cpp).
  set(_env "LUMRIX_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  # No real processor load in tests: a busy build machine would have the
  # thumbnail item refuse its pictures (at 98 %); tests that look at the
  # load name counters of their own.
  string(APPEND _env "|LUMRIX_CPU_STAT=/nonexistent/lumrix-test-cpu-stat")
  # Encoders see four processors (tests/support/testenv.cpp).
  string(APPEND _env "|LUMRIX_FIXED_CPUS_RUN=${CMAKE_SOURCE_DIR}/tests/support/fixedcpus/run")
  foreach(_e ${ARG_ENV})
    string(APPEND _env "|${_e}")
  endforeach()
  target_compile_definitions(${name} PRIVATE "LUMRIX_TEST_ENV=\"${_env}\"")
  # LABELS: CTest labels of every case (threaded: run under the thread sanitizer).
  # SERIAL: cases that run alone on an otherwise idle machine. CTest starts
  # one only when nothing runs, so without a COST above every other case's
  # they wait for the end; with one they run first.
  # LOCK: a CTest resource lock the cases hold. Programs that stream at line
  # rate on loopback to or from an outside tool take one of two lanes
  # (loopback-stream-1, -2), so at most two such streams run at a time,
  # beside the rest of the suite.
  # POOL: the cases take one slot of a CTest resource of that name (lower
  # case, digits and underscores), whose slots
  # tests/support/ctest-resources.json counts (`make test` passes it to
  # CTest). The IP video board's programs share the pool ipvideo_board, two
  # cases at a time, three processors kept each: its meters and its coded
  # receiver (decoding as the stream comes) need the cores. Run alone
  # (SERIAL) they held up the whole run for minutes, and one at a time (a
  # lock) they were the thread checker's stage's last ten minutes. Cases
  # that keep more processors than the pool's others wait behind them: CTest
  # fills slots as they free with whatever fits, so a wider case starts only
  # when the run thins out at its end.
  # COST: CTest starts costlier cases first (long runs that should not be
  # the last to begin). A fresh build has no timings, so every other case
  # costs nothing and they start in folder order: the two lanes, whose cases
  # run one after another, take a COST so they run beside the rest rather
  # than alone after it. Order: the IP video board 30000, lanes 20000, the real-time
  # minute runs and the window cases with a board chosen 10000: a case that
  # keeps several processors and starts late waits for the run to thin out.
  # SANITIZER_PROCESSORS: the cores a case keeps busy in a sanitizer build
  # (real-time runs whose threads must keep their slots), so CTest starts
  # fewer others beside it.
  # TSAN_PROCESSORS: the same under the thread checker, where the cases
  # that do not keep time run at a lower priority (LUMRIX_SANITIZER_NICE in
  # the Makefile, tests/support/sanitizer-run): a timed case then gets the
  # processors when it wakes and keeps only what it uses.
  # Cases that keep processors, a lock or a pool's slot keep time (LUMRIX_TEST_TIMED).
  set(_props "")
  set(_procs "")
  if(ARG_SANITIZER_PROCESSORS AND (LUMRIX_SANITIZE OR LUMRIX_TSAN))
    set(_procs ${ARG_SANITIZER_PROCESSORS})
  endif()
  if(ARG_TSAN_PROCESSORS AND LUMRIX_TSAN)
    set(_procs ${ARG_TSAN_PROCESSORS})
  endif()
  # Without a sanitizer the line-rate cases keep two processors and the IP
  # video board's as many as under a sanitizer: on a four-processor machine,
  # beside three busy cases, their feed fell behind the stream and their
  # receivers lost pictures (a 1080-line DNxHD translation, two at once).
  if(NOT (LUMRIX_SANITIZE OR LUMRIX_TSAN))
    if(ARG_POOL STREQUAL "ipvideo_board" AND ARG_SANITIZER_PROCESSORS)
      set(_procs ${ARG_SANITIZER_PROCESSORS})
    elseif(ARG_LOCK OR ARG_POOL STREQUAL "ipvideo_board")
      set(_procs 2)
    endif()
  endif()
  set(_timed OFF)
  if(ARG_SANITIZER_PROCESSORS OR ARG_TSAN_PROCESSORS OR ARG_LOCK OR ARG_POOL)
    set(_timed ON)
  endif()
  if(ARG_LABELS OR ARG_SERIAL OR ARG_LOCK OR ARG_POOL OR ARG_COST OR _procs OR _timed)
    set(_props PROPERTIES)
  endif()
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  # The thread checker's build leaves out the programs it does not run
  # (lumrix_partial_targets).
  if(NOT "threaded" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMRIX_UNTHREADED_TESTS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY LUMRIX_TEST_PROGRAMS ${name})
  if(ARG_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  if(ARG_LOCK)
    list(APPEND _props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(ARG_POOL)
    list(APPEND _props RESOURCE_GROUPS "${ARG_POOL}:1")
  endif()
  if(ARG_COST)
    list(APPEND _props COST ${ARG_COST})
  endif()
  if(_procs)
    list(APPEND _props PROCESSORS ${_procs})
  endif()
  if(_timed)
    list(APPEND _props ENVIRONMENT LUMRIX_TEST_TIMED=1)
  endif()
  if(LUMRIX_SANITIZE OR LUMRIX_TSAN)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/sanitizer-run)
    # Programs a test starts run through it too (programrun.h).
    target_compile_definitions(${name} PRIVATE "LUMRIX_SANITIZER_RUN=\"${CMAKE_SOURCE_DIR}/tests/support/sanitizer-run\"")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    # Names without the printed parameter bytes (pointers that change with
    # every build), so a run's timings and failures match the next run's.
    NO_PRETTY_VALUES
    ${_props})
endfunction()

# lumrix_media_plugin(<format> SOURCES ... [LIBS ...])
# A media plug-in kvx_<format>.k3q loaded at run time by the media-file host.
# Only the plug-in entries are exported.
function(lumrix_media_plugin format)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target kvx_${format})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE clipcore ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".k3q"
    OUTPUT_NAME kvx_${format}
    LIBRARY_OUTPUT_DIRECTORY ${LUMRIX_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# lumrix_add_subfolders(): add_subdirectory of every folder below the
# current one that has a CMakeLists.txt, so new parts join by existing.
function(lumrix_add_subfolders)
  file(GLOB _subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_sub ${_subs})
    if(IS_DIRECTORY ${_sub} AND EXISTS ${_sub}/CMakeLists.txt)
      add_subdirectory(${_sub})
    endif()
  endforeach()
endfunction()

# lumrix_moc_follows_sources(<target>): with Ninja, moc runs again only for
# headers its depfile already names, so a header that arrives with a pull
# (a new Q_OBJECT class) would go without its moc code and the link fails.
# When the target's list of sources changed since the last configure (or
# is not known), the last moc run is made stale.
function(lumrix_moc_follows_sources target)
  get_target_property(_src ${target} SOURCES)
  get_target_property(_bin ${target} BINARY_DIR)
  string(SHA1 _hash "${_src}")
  set(_seen ${_bin}/${target}_sources.sha1)
  set(_old "")
  if(EXISTS ${_seen})
    file(READ ${_seen} _old)
  endif()
  if(NOT _old STREQUAL _hash)
    file(REMOVE ${_bin}/${target}_autogen/timestamp)
  endif()
  file(WRITE ${_seen} "${_hash}")
endfunction()

# lumrix_fuzz_util_sources(<var> <glob>...): the utility sources a fuzz
# target compiles in with clang (the tree's own libraries may carry gcc's
# sanitizer runtime, which cannot mix with clang's). Left out: the program
# log (the fuzzers' stand-in drops each message), the calls that need an
# HTTP client or OpenSSL the fuzzers do not link (release check, HTTP
# commands, the obfuscation), and the object-store and web file calls, for
# which a stand-in that takes no name for remote comes in.
function(lumrix_fuzz_util_sources var)
  file(GLOB _src ${ARGN})
  list(FILTER _src EXCLUDE REGEX "/kvutil/src/(log|os_version|http_command|xc)\\.cpp$")
  list(FIND _src ${CMAKE_SOURCE_DIR}/platform/kvutil/src/os_s3.cpp _s3)
  if(NOT _s3 EQUAL -1)
    list(REMOVE_AT _src ${_s3})
    list(APPEND _src ${CMAKE_SOURCE_DIR}/tests/support/fuzz/remote_off.cpp)
  endif()
  set(${var} ${_src} PARENT_SCOPE)
endfunction()

# lumrix_clang_fuzz_target(<name> SOURCES ... [DEPENDS ...] [FLAGS ...]
#                          [LIBS ...] SEEDS <folder> [MAX_LEN n] [WHAT text])
# A libFuzzer target over code that reads memory only, built with clang
# beside the main build (no library of the main build is linked), and
# <name>_short: a 15 s run of it seeded from <folder>. Not under the thread
# checker; without clang++ nothing is built, and in CI a failing stand-in
# takes the test's place so a missing compiler does not pass unnoticed.
function(lumrix_clang_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS;MAX_LEN;WHAT" "SOURCES;DEPENDS;FLAGS;LIBS" ${ARGN})
  if(LUMRIX_TSAN)
    return()
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 16384)
  endif()
  if(NOT ARG_WHAT)
    set(ARG_WHAT ${name})
  endif()
  find_program(LUMRIX_CLANGXX clang++)
  if(NOT LUMRIX_CLANGXX)
    message(STATUS "clang++ not found: ${ARG_WHAT} fuzz target not built")
    if("$ENV{CI}" STREQUAL "true")
      add_test(NAME ${name}_short COMMAND ${CMAKE_COMMAND} -E echo "clang++ is missing: the fuzz target was not built")
      set_tests_properties(${name}_short PROPERTIES WILL_FAIL TRUE)
    endif()
    return()
  endif()
  set(_out ${CMAKE_BINARY_DIR}/tests/${name})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${LUMRIX_CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${ARG_FLAGS} ${ARG_SOURCES} ${ARG_LIBS} -o ${_out}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Building ${ARG_WHAT} fuzz target with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${_out})
  set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  file(MAKE_DIRECTORY ${_corpus})
  add_test(NAME ${name}_short
    COMMAND ${_out} -max_total_time=15 -timeout=10 -rss_limit_mb=2048 -max_len=${ARG_MAX_LEN} ${_corpus} ${ARG_SEEDS})
  set_tests_properties(${name}_short PROPERTIES TIMEOUT 120)
endfunction()

# lumrix_all_but(<target> <regex> <skipped>...): the target <target>, every
# target of the tree built by default but those named and those whose name
# matches <regex> ("" for none).
function(lumrix_all_but target regex)
  set(_dirs ${CMAKE_SOURCE_DIR})
  set(_all)
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_t DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _all ${_t})
    list(APPEND _dirs ${_subs})
  endwhile()
  set(_want)
  foreach(_t ${_all})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_excluded ${_t} EXCLUDE_FROM_ALL)
    if(_type STREQUAL "INTERFACE_LIBRARY" OR _excluded OR _t IN_LIST ARGN)
      continue()
    endif()
    if(regex AND _t MATCHES "${regex}")
      continue()
    endif()
    list(APPEND _want ${_t})
  endforeach()
  add_custom_target(${target})
  add_dependencies(${target} ${_want})
endfunction()

# The target `threaded_tests`: every target but the test programs without
# the "threaded" label: what the tests CI runs under ThreadSanitizer need
# (their programs, and the plug-ins and tools they start), without
# compiling the rest of the tests. The target `bench_programs`: every
# target but the test programs and fuzz targets, what `make bench` runs
# (the benchmarks and the programs, plug-ins and tools they start).
function(lumrix_partial_targets)
  get_property(_unthreaded GLOBAL PROPERTY LUMRIX_UNTHREADED_TESTS)
  lumrix_all_but(threaded_tests "" ${_unthreaded})
  get_property(_tests GLOBAL PROPERTY LUMRIX_TEST_PROGRAMS)
  lumrix_all_but(bench_programs "^fuzz_" ${_tests} threaded_tests)
endfunction()
