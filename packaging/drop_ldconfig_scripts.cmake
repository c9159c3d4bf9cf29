# Run by cpack after it built the .deb (CPACK_POST_BUILD_SCRIPTS). CPack gives every
# package with a shared object under /usr/lib a postinst and postrm that run ldconfig.
# Ours are tavik-decode's modules in /usr/lib/tavik, opened by path, which the dynamic
# linker's cache never holds: the scripts do nothing useful, and a package should not run
# ldconfig itself anyway (glibc's trigger does that). The package is rebuilt without them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script IN ITEMS postinst postrm)
        # Only CPack's own script goes: one that does more came from somewhere else.
        if(EXISTS "${tree}/DEBIAN/${script}")
            file(READ "${tree}/DEBIAN/${script}" text)
            string(REGEX REPLACE "[ \t\n]" "" text "${text}")
            if(NOT text MATCHES "^#!/bin/shset-eif\\[\"\\$1\"=\"(configure|remove)\"\\];thenldconfigfi$")
                message(FATAL_ERROR "${deb}: ${script} does more than run ldconfig; left as it is")
            endif()
            file(REMOVE "${tree}/DEBIAN/${script}")
        endif()
    endforeach()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
