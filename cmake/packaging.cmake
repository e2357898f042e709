# Installation and the Debian package.
#
# Installed: the interpreter, the debugger, their manual pages, and under
# share/doc/xbf the README, the change log, the licence and the examples with
# their expected output; the oracle binary, the tests and developer tools
# stay in the build tree. Every destination is relative, so `cmake --install
# build --prefix DIR` puts them under any DIR and the package under /usr. The
# package takes the components `xbf` and `debian` alone, so an install rule
# that something else brings in (a fetched library, a tool) cannot slip into
# the .deb; the licence goes into it as Debian's copyright file.

include(GNUInstallDirs)

install(TARGETS xbf
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT xbf)

# A page's footer names the project version, put in here from project() so
# that the version lives in one place; pages go in uncompressed, and man
# reads them as they are.
function(xbf_install_page name)
  set(source ${PROJECT_SOURCE_DIR}/man/${name}.1)
  set(built ${PROJECT_BINARY_DIR}/man/${name}.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} page)
  string(REGEX REPLACE "\n(\\.TH [A-Z-]+ 1 [0-9-]+) xbf " "\n\\1 \"xbf ${PROJECT_VERSION}\" " page "${page}")
  if(NOT page MATCHES "\"xbf ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "man/${name}.1: no line '.TH NAME 1 DATE xbf ...' to put the version into")
  endif()
  set(before "")
  if(EXISTS ${built})
    file(READ ${built} before)
  endif()
  if(NOT before STREQUAL page)
    file(WRITE ${built} "${page}")
  endif()
  install(FILES ${built}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT xbf)
endfunction()

xbf_install_page(xbf)
# The debugger beside it, where the build has it (not on Windows).
if(TARGET xbf-debug)
  install(TARGETS xbf-debug
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT xbf)
  xbf_install_page(xbf-debug)
endif()

install(FILES README.md CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT xbf)
install(DIRECTORY examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT xbf)
install(FILES LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT licence)
install(FILES LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME copyright
  COMPONENT debian
  EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME xbf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the xbf authors")
set(XBF_PACKAGE_MAINTAINER "xbf maintainers <maintainers@users.noreply.c-seed-416d5e5b.example>" CACHE STRING
    "The package's Maintainer field: name <address>")
set(CPACK_PACKAGE_CONTACT "${XBF_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interpreter for an extended Brainfuck dialect")
set(CPACK_PACKAGE_DESCRIPTION
"xbf runs a program file of an extended Brainfuck dialect on a machine of
256 pages of 256 byte cells. Besides Brainfuck's eight commands the dialect
has twelve of its own: copies to and from the first cell of a page, pointer
and page set from a cell, shifts, bitwise combines into the next cell, a
complement, and string and number literals. On request it echoes the
program and prints the final memory page. xbf-debug steps through a
program, with breakpoints, watches and a view of the whole machine.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};xbf;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time dependencies (libc6, libstdc++6, libgcc-s1) come from the binary
# itself through dpkg-shlibdeps, so they match the toolchain that built it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
