# Installation and the Debian packages.
#
# Two components: "runtime" (orvex-host, the kernel, tools and utility libraries, the method
# library as a plugin, the manual page) and "development" (headers, the CMake package, the
# pkg-config file, the libraries' link names).

include(CMakePackageConfigHelpers)
set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvex)
set(ORVEX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The CMake package and orvex.pc describe the installed tree. They are written to to-install/, a
# folder that find_package and pkg-config do not look in when pointed at the build folder (its
# name is none of cmake, lib*, share or orvex*), so that the build folder is no Orvex package at
# all rather than a broken one; copies at its top, from an older configuration, are removed.
set(ORVEX_TO_INSTALL_DIR ${PROJECT_BINARY_DIR}/to-install)
file(REMOVE ${PROJECT_BINARY_DIR}/OrvexConfig.cmake ${PROJECT_BINARY_DIR}/OrvexConfigVersion.cmake
     ${PROJECT_BINARY_DIR}/orvex.pc)

install(TARGETS orvex_kernel orvex_tools qim_util EXPORT OrvexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime  # a DLL, beside the host
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development  # its import library
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS orvexmethods LIBRARY DESTINATION ${ORVEX_PLUGIN_DIR} COMPONENT runtime)
install(TARGETS orvex-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(WIN32)
    # What the host needs when it starts, beside it: Windows looks for a program's DLLs in its
    # own folder first, and in the current folder only after the system's, where a copy planted
    # there would otherwise be found. The compiler's runtime, and Qt with its platform plugins.
    foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(IS_ABSOLUTE "${runtime_dll}")
            install(FILES ${runtime_dll} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
        endif()
    endforeach()
    install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
            DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    foreach(plugin QWindowsIntegrationPlugin QOffscreenIntegrationPlugin)
        if(TARGET Qt6::${plugin})
            install(FILES $<TARGET_FILE:Qt6::${plugin}>
                    DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms COMPONENT runtime)
        endif()
    endforeach()
endif()

install(EXPORT OrvexTargets NAMESPACE Orvex:: DESTINATION ${ORVEX_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/OrvexConfig.cmake.in
    ${ORVEX_TO_INSTALL_DIR}/OrvexConfig.cmake INSTALL_DESTINATION ${ORVEX_CMAKE_DIR}
    PATH_VARS ORVEX_PLUGIN_DIR)
write_basic_package_version_file(${ORVEX_TO_INSTALL_DIR}/OrvexConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${ORVEX_TO_INSTALL_DIR}/OrvexConfig.cmake
              ${ORVEX_TO_INSTALL_DIR}/OrvexConfigVersion.cmake cmake/OrvexMethodLibrary.cmake
        DESTINATION ${ORVEX_CMAKE_DIR} COMPONENT development)

# pkg-config: under /usr the prefix as it is (pkg-config then leaves the system's -I/usr/include
# out); elsewhere relative to its own folder, so that a moved prefix still works.
if(ORVEX_LIBDIR_SEARCHED)
    set(ORVEX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
    file(RELATIVE_PATH to_prefix ${CMAKE_INSTALL_PREFIX}/${ORVEX_PKGCONFIG_DIR}
         ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
    set(ORVEX_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
configure_file(cmake/orvex.pc.in ${ORVEX_TO_INSTALL_DIR}/orvex.pc @ONLY)
install(FILES ${ORVEX_TO_INSTALL_DIR}/orvex.pc DESTINATION ${ORVEX_PKGCONFIG_DIR}
        COMPONENT development)

# The time the packages and the manual page carry: SOURCE_DATE_EPOCH when it is set, otherwise
# the last commit's, so that the same source gives the same bytes.
set(ORVEX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(ORVEX_SOURCE_DATE_EPOCH STREQUAL "")
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE ORVEX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
endif()
if(ORVEX_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ORVEX_SOURCE_DATE_EPOCH "%s" UTC)
endif()

# The manual page, written by the program itself (orvex-host --man) from the sections its --help
# shows, so that the two say the same.
find_program(GZIP gzip)
if(GZIP AND NOT CMAKE_CROSSCOMPILING)
    set(manpage ${PROJECT_BINARY_DIR}/man/orvex-host.1)
    add_custom_command(OUTPUT ${manpage} ${manpage}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=QT_QPA_PLATFORM
                SOURCE_DATE_EPOCH=${ORVEX_SOURCE_DATE_EPOCH}
                # installed under /usr, the build's own program has no search path of its own
                LD_LIBRARY_PATH=${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}
                $<TARGET_FILE:orvex-host> --man > ${manpage}
        COMMAND ${GZIP} -9n -c ${manpage} > ${manpage}.gz
        DEPENDS orvex-host VERBATIM)
    add_custom_target(manpage ALL DEPENDS ${manpage}.gz)
    install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
else()
    message(STATUS "gzip not found: the manual page orvex-host(1) is not built")
endif()

# Each package's copyright and changelog, in Debian's form: for the packages only.
if(ORVEX_DEBIAN_PACKAGE)
    set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
    add_custom_command(OUTPUT ${changelog}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
    add_custom_target(debian_changelog ALL DEPENDS ${changelog})
    install(FILES cmake/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvex COMPONENT runtime)
    install(FILES cmake/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvex-dev COMPONENT development)
endif()

# The Debian packages, made by cpack in a build configured for /usr (the `package` preset).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VENDOR "The Orvex developers")
set(CPACK_PACKAGE_CONTACT "Orvex developers <orvex-devel@lists.orvex.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The runtime package's files are stripped, and their debug information split out as Debian
# does: orvex-dbgsym (a .ddeb), with each file's in /usr/lib/debug/.build-id/, found by its build
# ID. CPackDeb strips what it splits, so nothing is stripped before.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/dbgsym.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Each package's summary is the first line of its description: CPackDeb puts the project-wide
# summary before it unless that is CPack's own default, so the default is kept.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME orvex)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# Line editing: orvex-host opens libedit when a shell runs on a terminal (when it was built with
# it), and reads plain lines without it.
if(ORVEX_LINE_EDITING)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS libedit2)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
# The shlibs: a package built against these libraries depends on this upstream version or later
# (not on this very build, which CPack's own shlibs would name with its Debian revision), so a
# rebuild of orvex does not break it.
set(shlibs "")
foreach(library orvex_kernel orvex_tools qim_util)
    string(APPEND shlibs "lib${library} ${ORVEX_SOVERSION} orvex (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs "${shlibs}")
# The libraries' ldconfig run comes from dpkg's trigger; maintainer scripts of our own keep
# CPack from adding its own ldconfig calls.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm
    ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "host and method library for the Orvex environment
orvex-host loads method libraries into the Orvex kernel's registry and calls
their methods by name, from the command line or from an interactive shell.
This package holds orvex-host, the kernel, tools and utility libraries, and
the Orvex method library with its five methods: a document launcher, an age
query, a small Qt window and two console methods.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME orvex-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "orvex (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for Orvex method libraries
The headers, link names, CMake package (find_package(Orvex)) and pkg-config
file (orvex) for writing method libraries that orvex-host loads: a method
class derived from OrvexMethod and a static MethodRegistrar for it.")
# cpack takes the time from SOURCE_DATE_EPOCH; when it is not set, the source's.
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
     "if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
     "    set(ENV{SOURCE_DATE_EPOCH} ${ORVEX_SOURCE_DATE_EPOCH})\n"
     "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
