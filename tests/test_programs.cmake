# What both test trees (Linux's, tests/; Windows's, tests/windows/) build their GoogleTest
# programs with. Each tree sets, before it adds a test:
#   ORVEX_TEST_DEFINITIONS  the paths of what its tests start or load, as compile definitions
#   ORVEX_TEST_DEPENDS      the targets those are
#   ORVEX_TEST_PROPERTIES   properties every test of the tree gets (say, the fixture it needs)
# and may set ORVEX_TEST_DISCOVERY_TIMEOUT (seconds to list a program's tests; default 5).

# Fakes at the host's seams: a recording context and instance, tools and utility libraries that
# record and fail on cue.
function(orvex_test_fakes target)
    add_library(${target} STATIC ${ORVEX_TESTS_DIR}/fakes/events.cpp
                ${ORVEX_TESTS_DIR}/fakes/fake_tools.cpp ${ORVEX_TESTS_DIR}/fakes/fake_util.cpp)
    orvex_defaults(${target})
    target_include_directories(${target} PUBLIC ${ORVEX_TESTS_DIR})
    target_link_libraries(${target} PUBLIC orvex_kernel)
endfunction()

# orvex_test(NAME SOURCES FILE... [LIBRARIES TARGET...] [ENVIRONMENT VAR=VALUE...]
#            [FILTER PATTERN])
# A test program from FILEs (names relative to tests/, or absolute), each of its tests a CTest
# test of its own; FILTER leaves out the cases that cannot run in this tree.
function(orvex_test name)
    cmake_parse_arguments(T "" "FILTER" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    list(TRANSFORM T_SOURCES PREPEND ${ORVEX_TESTS_DIR}/ REGEX "^[^/]")
    add_executable(${name} ${T_SOURCES})
    orvex_defaults(${name})
    target_include_directories(${name} PRIVATE ${ORVEX_TESTS_DIR})
    target_compile_definitions(${name} PRIVATE ${ORVEX_TEST_DEFINITIONS})
    target_link_libraries(${name} PRIVATE ${T_LIBRARIES} expected_methods GTest::gmock_main)
    if(ORVEX_TEST_DEPENDS)
        add_dependencies(${name} ${ORVEX_TEST_DEPENDS})
    endif()
    if(NOT T_FILTER)
        set(T_FILTER "*")
    endif()
    if(NOT ORVEX_TEST_DISCOVERY_TIMEOUT)
        set(ORVEX_TEST_DISCOVERY_TIMEOUT 5)
    endif()
    # Each test in a process of its own: the registry is one per process.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT ${ORVEX_TEST_DISCOVERY_TIMEOUT} TEST_FILTER ${T_FILTER}
                         PROPERTIES ${ORVEX_TEST_PROPERTIES} ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()
