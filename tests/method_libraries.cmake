# Method libraries for the tests, each built from one_method_library.cpp: it registers one method
# under METHOD, whose destructor throws when DESTRUCTOR_FAILS is 1; further arguments are more
# compile definitions. The library is built into the calling folder's build folder.
function(orvex_test_method_library target method destructor_fails)
    orvex_add_method_library(${target}
        SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/one_method_library.cpp)
    orvex_defaults(${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/registry)
    target_compile_definitions(${target} PRIVATE
        ORVEX_TEST_METHOD="${method}" ORVEX_TEST_DESTRUCTOR_FAILS=${destructor_fails} ${ARGN})
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
