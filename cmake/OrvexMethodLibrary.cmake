# orvex_add_method_library(TARGET SOURCES source... [LINK library...])
#
# Makes TARGET a method library: a plugin that orvex-host loads (a module: no SONAME, nothing
# links it) built from the sources, in C++20, against the kernel and the LINK libraries (for
# example Orvex::tools). It exports nothing: the registrars register its methods while it loads.
# On ELF systems it is linked with -z defs, so a library that the plugin needs and does not link
# fails the build, not the load.
#
#     find_package(Orvex REQUIRED)
#     orvex_add_method_library(greeting SOURCES greeting.cpp)
function(orvex_add_method_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "orvex_add_method_library(${target}): no SOURCES given")
    endif()
    add_library(${target} MODULE ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE Orvex::kernel ${arg_LINK})
    target_compile_features(${target} PRIVATE cxx_std_20)
    set_target_properties(${target} PROPERTIES
        CXX_EXTENSIONS OFF
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(WIN32)
        # MinGW's linker would otherwise export every symbol of a DLL that marks none.
        target_link_options(${target} PRIVATE LINKER:--exclude-all-symbols)
    elseif(NOT APPLE)
        target_link_options(${target} PRIVATE LINKER:-z,defs)
    endif()
endfunction()
