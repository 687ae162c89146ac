# Method libraries for the tests, each built from one_method_library.cpp: it registers one method
# under METHOD, whose destructor throws when DESTRUCTOR_FAILS is 1; further arguments are more
# compile definitions. The library is built into the calling folder's build folder.
function(orvex_test_method_library target method destructor_fails)
    orvex_add_method_library(${target}
        SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/one_method_library.cpp)
    orvex_defaults(${target})
    target_compile_definitions(${target} PRIVATE
        ORVEX_TEST_METHOD="${method}" ORVEX_TEST_DESTRUCTOR_FAILS=${destructor_fails} ${ARGN})
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Libraries built for the kernel interface versions around this one: "future" for the next major
# version, "past" for the one before. On ELF systems "past" also needs the previous kernel file
# (liborvex_kernel.so.N-1, a stand-in with nothing in it), as a library built then does.
function(orvex_interface_version_libraries)
    math(EXPR next_major "${ORVEX_INTERFACE_MAJOR} + 1")
    math(EXPR previous_major "${ORVEX_INTERFACE_MAJOR} - 1")
    orvex_test_method_library(future "NO.ORVEX.TEST.future" 0
        ORVEX_TEST_KERNEL_MAJOR=${next_major})
    orvex_test_method_library(past "NO.ORVEX.TEST.past" 0
        ORVEX_TEST_KERNEL_MAJOR=${previous_major})
    if(NOT WIN32 AND ORVEX_SOVERSION GREATER 0)
        add_library(previous_kernel SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/previous_kernel.cpp)
        math(EXPR previous_soversion "${ORVEX_SOVERSION} - 1")
        set_target_properties(previous_kernel PROPERTIES
            OUTPUT_NAME orvex_kernel SOVERSION ${previous_soversion}
            LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/previous_kernel)
        target_link_options(past PRIVATE LINKER:--no-as-needed)
        target_link_libraries(past PRIVATE previous_kernel)
    endif()
endfunction()
