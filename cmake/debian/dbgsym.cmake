# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS). CPackDeb writes the dbgsym
# package's md5sums with the build tree's absolute paths, and gives it no documentation folder;
# this remakes it as Debian's own dbgsym packages are: md5sums of the package's paths, and
# usr/share/doc/orvex-dbgsym a link to orvex's. dpkg-deb takes its times from SOURCE_DATE_EPOCH,
# which cpack has set, so the package stays reproducible.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.ddeb$")
        continue()
    endif()
    set(root ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-remade)
    file(REMOVE_RECURSE ${root})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${root} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-deb cannot open ${package}")
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
        file(MD5 ${root}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${sums}")
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK orvex ${root}/usr/share/doc/orvex-dbgsym SYMBOLIC)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${root} ${package}
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-deb cannot make ${package}")
    endif()
    file(REMOVE_RECURSE ${root})
endforeach()
