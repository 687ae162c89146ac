# Method libraries for the tests, each built from clash_library.cpp: it registers one method
# under METHOD, whose destructor throws when DESTRUCTOR_FAILS is 1; further arguments are more
# compile definitions. The library is built into the calling folder's build folder.
function(orvex_test_method_library target method destructor_fails)
    add_library(${target} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/clash_library.cpp)
    orvex_defaults(${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/registry)
    target_link_libraries(${target} PRIVATE orvex_kernel)
    target_compile_definitions(${target} PRIVATE
        ORVEX_TEST_METHOD="${method}" ORVEX_TEST_DESTRUCTOR_FAILS=${destructor_fails} ${ARGN})
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
