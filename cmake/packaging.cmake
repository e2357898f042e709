# Installation and the Debian package.
#
# Only the interpreter, the debugger and their manual pages are installed;
# the oracle binary, the tests and developer tools stay in the build tree.
# Every destination is relative, so `cmake --install build --prefix DIR` puts
# the files under any DIR and the package under /usr. All go into the
# component `xbf`, and the package takes that component alone, so an install
# rule that something else brings in (a fetched library, a tool) cannot slip
# into the .deb.

include(GNUInstallDirs)

install(TARGETS xbf
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT xbf)
# The page goes in uncompressed; man reads it as it is.
install(FILES ${PROJECT_SOURCE_DIR}/man/xbf.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT xbf)
# The debugger beside it, where the build has it (not on Windows).
if(TARGET xbf-debug)
  install(TARGETS xbf-debug
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT xbf)
  install(FILES ${PROJECT_SOURCE_DIR}/man/xbf-debug.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT xbf)
endif()

set(CPACK_PACKAGE_NAME xbf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "xbf maintainers")
set(CPACK_PACKAGE_CONTACT "xbf maintainers <maintainers@users.noreply.c-seed-416d5e5b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interpreter for an extended Brainfuck dialect")
set(CPACK_PACKAGE_DESCRIPTION
"xbf runs a program file of an extended Brainfuck dialect on a machine of
256 pages of 256 byte cells. Besides Brainfuck's eight commands the dialect
has twelve of its own: copies to and from the first cell of a page, pointer
and page set from a cell, shifts, bitwise combines into the next cell, a
complement, and string and number literals. On request it echoes the
program and prints the final memory page. xbf-debug steps through a
program, with breakpoints, watches and a view of the whole machine.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};xbf;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time dependencies (libc6, libstdc++6, libgcc-s1) come from the binary
# itself through dpkg-shlibdeps, so they match the toolchain that built it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
