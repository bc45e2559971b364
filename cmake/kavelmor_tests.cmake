# GoogleTest, and kavelmor_test() for the module's test programs.
if(KAVELMOR_GTEST_FROM_SOURCE)
  # Built with this build's own flags (the 32-bit build has no packaged 32-bit GoogleTest).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
else()
  find_package(GTest REQUIRED)
endif()
find_package(Threads REQUIRED)
include(GoogleTest)

# kavelmor_test(NAME SOURCES... [KIND LABEL] [LINKS TARGET...] [LABELS LABEL...] [TIMEOUT SECONDS]
#               [PREFIX TEXT]): one test program, linked with the testing library and the given targets.
# Its tests carry the label KIND ("unit" unless given) and any LABELS; ctest selects the threaded
# tests by the label "threads". PREFIX goes before every test name (for a second program built from
# the same source).
function(kavelmor_test name)
  cmake_parse_arguments(PARSE_ARGV 1 TEST "" "KIND;TIMEOUT;PREFIX" "LINKS;LABELS")
  if(NOT TEST_KIND)
    set(TEST_KIND unit)
  endif()
  if(NOT TEST_TIMEOUT)
    set(TEST_TIMEOUT 120)
  endif()
  add_executable(${name} ${TEST_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${TEST_LINKS} kavelmor_testing GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${TEST_PREFIX}"
                       PROPERTIES LABELS ${TEST_KIND} TIMEOUT ${TEST_TIMEOUT})
  if(TEST_LABELS)
    # A list does not survive the discovery script as one property value, so the further labels are
    # set by a script that ctest reads after the discovered tests (listed in ${name}_TESTS).
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "foreach(test IN LISTS ${name}_TESTS)\n"
                         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${TEST_KIND};${TEST_LABELS}\")\n"
                         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
