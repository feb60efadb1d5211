# Shared build helpers: one library per source area, tests and benchmarks beside them.

set(ZAVRIN_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/tests/data")
set(ZAVRIN_PEERS_DIR "${CMAKE_SOURCE_DIR}/tests/peers")

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name order.
function(zavrin_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${dir}/${child}" AND EXISTS "${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${dir}/${child}")
    endif()
  endforeach()
endfunction()

# zavrin_add_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The include root is src/, so headers are included as "area/file.hpp".
function(zavrin_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# zavrin_test_deadline(<out-var> <seconds>): a test's deadline in this build. The sanitizers slow
# the numeric code several times over; a deadline that holds a plain build to account would end
# sound cases there.
function(zavrin_test_deadline out seconds)
  if(ZAVRIN_ASAN OR ZAVRIN_TSAN)
    math(EXPR seconds "${seconds} * 4")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# zavrin_add_gtest(<target> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [RESOURCE_LOCK name] [RUN_SERIAL]
#                  [LAUNCHER command...])
# Every test case is registered with CTest on its own, so ctest -j runs them in parallel;
# cases that share a RESOURCE_LOCK name (for example fixed network ports) run one at a time, and
# RUN_SERIAL cases run with no other test beside them.
# A LAUNCHER command (for example xvfb-run) runs the binary, for listing its cases and for each case.
# Tests find the real-world sample files (tests/data) through ZAVRIN_TESTDATA_DIR and the npm-installed
# independent readers through ZAVRIN_PEERS_DIR.
function(zavrin_add_gtest target)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  zavrin_test_deadline(ARG_TIMEOUT ${ARG_TIMEOUT})
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND extra_properties RUN_SERIAL TRUE)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_LAUNCHER)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  # Shared test helpers are included as "support/<file>.hpp".
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(ZAVRIN_TSAN)
    find_package(TBB REQUIRED)
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests/support/serial_tbb_under_tsan.cpp")
    target_link_libraries(${target} PRIVATE TBB::tbb)
  endif()
  target_compile_definitions(${target} PRIVATE
    ZAVRIN_TESTDATA_DIR="${ZAVRIN_TESTDATA_DIR}"
    ZAVRIN_PEERS_DIR="${ZAVRIN_PEERS_DIR}"
    ZAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # Cases keep the names their tables give them rather than a dump of the parameter's bytes.
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${extra_properties})
endfunction()

# zavrin_add_benchmark(<target> SOURCES ... [LIBS ...]); built always, never run by CI.
function(zavrin_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/bench" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE ZAVRIN_TESTDATA_DIR="${ZAVRIN_TESTDATA_DIR}")
endfunction()

# zavrin_add_area_library(<target> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One library per source area, made of every .cpp in the area's folder. An area that so far
# holds only headers becomes an interface library.
function(zavrin_add_area_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    zavrin_add_library(${target} SOURCES ${sources}
      PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(TARGET ${target} PROPERTY ZAVRIN_AREA_FOLDER "${folder}")
  set_property(GLOBAL APPEND PROPERTY ZAVRIN_AREA_LIBRARIES ${target})
endfunction()

# zavrin_write_area_links(<file>): one line per area library, "<folder under src> <target>
# <area libraries it links directly>", for tools/check_area_includes.py. Call it once every
# area has been added.
function(zavrin_write_area_links file)
  get_property(areas GLOBAL PROPERTY ZAVRIN_AREA_LIBRARIES)
  set(text "")
  foreach(target IN LISTS areas)
    get_target_property(folder ${target} ZAVRIN_AREA_FOLDER)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    set(linked_areas "")
    foreach(link IN LISTS links)
      if(link IN_LIST areas)
        list(APPEND linked_areas ${link})
      endif()
    endforeach()
    list(JOIN linked_areas " " linked_text)
    string(APPEND text "${folder} ${target} ${linked_text}\n")
  endforeach()
  file(WRITE "${file}" "${text}")
endfunction()

# zavrin_mark_app_library(<target>): the library of an application, made of the C++ under the
# calling folder, whose includes the area check reads as well.
function(zavrin_mark_app_library target)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(TARGET ${target} PROPERTY ZAVRIN_APP_FOLDER "${folder}")
  set_property(GLOBAL APPEND PROPERTY ZAVRIN_APP_LIBRARIES ${target})
endfunction()

# zavrin_write_app_links(<file>): one line per application library, "<folder under the source
# root> <target> <area libraries it links directly>"; empty when no application is built. Call it
# once every application has been added.
function(zavrin_write_app_links file)
  get_property(areas GLOBAL PROPERTY ZAVRIN_AREA_LIBRARIES)
  get_property(apps GLOBAL PROPERTY ZAVRIN_APP_LIBRARIES)
  set(text "")
  foreach(target IN LISTS apps)
    get_target_property(folder ${target} ZAVRIN_APP_FOLDER)
    get_target_property(links ${target} LINK_LIBRARIES)
    set(linked_areas "")
    foreach(link IN LISTS links)
      if(link IN_LIST areas)
        list(APPEND linked_areas ${link})
      endif()
    endforeach()
    list(JOIN linked_areas " " linked_text)
    string(APPEND text "${folder} ${target} ${linked_text}\n")
  endforeach()
  file(WRITE "${file}" "${text}")
endfunction()

# zavrin_add_fuzzer(<target> SOURCES ... [LIBS ...]): one fuzz entry point over outside bytes.
# Clang builds make it a libFuzzer target under address and undefined-behaviour checks; other
# compilers link it with a driver that runs it once per file. Either way the test
# fuzz_replay.<target> runs every file of the seed corpus (corpus/<target>/ next to the
# CMakeLists) and every kept reproducer (crashes/<target>/), so a fixed fault stays fixed.
function(zavrin_add_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}")
  set(crashes "${CMAKE_CURRENT_SOURCE_DIR}/crashes/${target}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    # libFuzzer refuses a folder that does not exist; only the present ones are replayed.
    set(folders "")
    foreach(folder "${corpus}" "${crashes}")
      if(IS_DIRECTORY "${folder}")
        list(APPEND folders "${folder}")
      endif()
    endforeach()
    set(replay_command ${target} -runs=0 ${folders})
  else()
    add_executable(${target} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
    set(replay_command ${target} "${corpus}" "${crashes}")
  endif()
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/fuzz")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(ZAVRIN_BUILD_TESTS)
    add_test(NAME fuzz_replay.${target} COMMAND ${replay_command})
    # Undefined behaviour only prints by default; a replay must fail on it like on a crash.
    set_tests_properties(fuzz_replay.${target} PROPERTIES LABELS fuzz_replay TIMEOUT 120
      ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
endfunction()
