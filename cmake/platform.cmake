# The one place that tells the platforms apart. A part names its files for each platform, each
# file named for what it speaks (ELF and dlopen, PE and LoadLibrary, X11, POSIX, Linux's /proc,
# the Windows API), and this adds those of the platform being built for:
#   orvex_platform_sources(TARGET [LINUX FILE...] [WINDOWS FILE...]
#                          [WINDOWS_LINK <PRIVATE|PUBLIC> TARGET...])
# WINDOWS_LINK: what the target links on Windows alone.
if(WIN32)
    set(ORVEX_PLATFORM WINDOWS)
else()
    set(ORVEX_PLATFORM LINUX)
endif()

function(orvex_platform_sources target)
    cmake_parse_arguments(P "" "" "LINUX;WINDOWS;WINDOWS_LINK" ${ARGN})
    target_sources(${target} PRIVATE ${P_${ORVEX_PLATFORM}})
    if(ORVEX_PLATFORM STREQUAL "WINDOWS" AND P_WINDOWS_LINK)
        target_link_libraries(${target} ${P_WINDOWS_LINK})
    endif()
endfunction()
