# Helpers shared by every component's CMakeLists.txt.

# tolvane_product_library(<name> <output-name> SOURCES ...): a shared object of the product,
# named <output-name>.dll in the install folder, with hidden visibility.
# EXPORT_MAP names a linker version script for an object whose exports are not the usual
# Init/Uninit names (cmake/exports.map is the default).
function(tolvane_product_library target output_name)
  cmake_parse_arguments(ARG "" "EXPORT_MAP" "SOURCES" ${ARGN})
  if(NOT ARG_EXPORT_MAP)
    set(ARG_EXPORT_MAP ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${output_name} SUFFIX ".dll"
    LINK_DEPENDS ${ARG_EXPORT_MAP})
  target_compile_definitions(${target} PRIVATE TOLVANE_BUILDING_DLL)
  target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_EXPORT_MAP})
  # clang leaves the sanitizer runtime to the program, so a fuzz build's objects keep its symbols open.
  if(NOT TOLVANE_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# tolvane_product_program(<name> <output-name> SOURCES ...): a program named <output-name>.exe.
function(tolvane_product_program target output_name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name} SUFFIX ".exe")
endfunction()

# tolvane_test(<name> SOURCES ... LIBS ... [LABELS ...] [SLOW test ...] [TIMEOUT n]): a GoogleTest
# program registered with CTest, one CTest test per test case. The tests named under SLOW (Suite.Name)
# also carry the label "slow", so a quick local run can leave them out (ctest -LE slow); CI runs
# them all.
function(tolvane_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES;SLOW" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # tolvane_child_reports (tests/support): a sanitizer report of a program the test starts fails it;
  # tolvane_run_reaper: what the test starts ends with it.
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tolvane_child_reports tolvane_run_reaper
    GTest::gmock GTest::gtest
    GTest::gtest_main Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOLVANE_TEST_BIN_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${TOLVANE_TEST_BIN_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
  if(ARG_SLOW)
    # Read by CTest after the discovered tests, so it can add to their labels.
    set(slow_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_slow.cmake)
    set(slow_text "")
    foreach(test ${ARG_SLOW})
      string(APPEND slow_text "set_tests_properties([=[${test}]=] PROPERTIES LABELS \"${ARG_LABELS};slow\")\n")
    endforeach()
    file(WRITE ${slow_file} "${slow_text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${slow_file})
  endif()
endfunction()

# tolvane_discovered_labels(<target> <label>...): gives every test that gtest_discover_tests finds
# in <target> these labels. A list given to gtest_discover_tests' PROPERTIES is flattened on its
# way into the discovered tests (LABELS "a;b" becomes the label a and a property named b), so the
# labels are set by a file CTest reads after the discovered tests, from their list.
function(tolvane_discovered_labels target)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
    "set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# tolvane_fuzzer(<name> SOURCES ... LIBS ... CORPUS <folder> LABELS ... [TIMEOUT n]): a libFuzzer
# target, built only with TOLVANE_FUZZ (clang). Without it the same sources build into a program
# that replays files given on its command line, so the fuzz entry point always compiles. CORPUS is
# the folder of seed inputs in the tree (one valid input of each kind the target parses): CTest
# replays it as <name>_replay (within TIMEOUT seconds, 60 unless given), and libFuzzer takes the
# same folder as its starting corpus.
function(tolvane_fuzzer target)
  cmake_parse_arguments(ARG "" "CORPUS;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TOLVANE_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "tolvane_fuzzer(${target}): no CORPUS of seed inputs")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT TOLVANE_FUZZ)
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
    if(NOT IS_DIRECTORY ${corpus})
      message(FATAL_ERROR "tolvane_fuzzer(${target}): no seed corpus at ${corpus}")
    endif()
    add_test(NAME ${target}_replay COMMAND ${target} ${corpus})
    set_tests_properties(${target}_replay PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
