# orvex_add_method_library(TARGET SOURCES source... [LINK library...] [INSTALL])
#
# Makes TARGET a method library: a plugin that orvex-host loads (a module: no SONAME, nothing
# links it) built from the sources, in C++20, against the kernel and the LINK libraries (for
# example Orvex::tools). It exports nothing: the registrars register its methods while it loads.
# On ELF systems it is linked with -z defs, so a library that the plugin needs and does not link
# fails the build, not the load.
#
# INSTALL has `cmake --install` put the library into ORVEX_METHOD_LIBRARY_DIR, the folder that
# the found Orvex installation's orvex-host loads by default, so that the host finds it with no
# option. That folder belongs to the Orvex installation, not to the project: it is an absolute
# path, which the project's install prefix (CMAKE_INSTALL_PREFIX, `cmake --install --prefix`)
# does not move and DESTDIR does; under /usr, installing there needs root. For another place,
# leave INSTALL out and give the library an install() rule of its own.
#
#     find_package(Orvex REQUIRED)
#     orvex_add_method_library(greeting SOURCES greeting.cpp INSTALL)
function(orvex_add_method_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "INSTALL" "" "SOURCES;LINK")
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
    if(arg_INSTALL)
        if(NOT ORVEX_METHOD_LIBRARY_DIR)
            message(FATAL_ERROR "orvex_add_method_library(${target}): INSTALL needs "
                                "ORVEX_METHOD_LIBRARY_DIR, which find_package(Orvex) sets")
        endif()
        # Installed, it finds the libraries it links (the tools and utility libraries, which the
        # host itself does not load) one folder up, where the installation keeps them, unless the
        # dynamic loader looks there by itself (under /usr). Windows finds them beside the host.
        get_filename_component(libraries "${ORVEX_METHOD_LIBRARY_DIR}" DIRECTORY)
        if(NOT WIN32 AND NOT libraries IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
            set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN/..")
        endif()
        # A module is a LIBRARY to install(), on Windows too, where it is a DLL.
        install(TARGETS ${target} LIBRARY DESTINATION "${ORVEX_METHOD_LIBRARY_DIR}")
    endif()
endfunction()
