# Cross-compiles xbf.exe for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix-threads flavour of the compiler (Debian's
# g++-mingw-w64-x86-64-posix) is taken where it is installed; the win32
# flavour builds xbf just as well, since xbf starts no threads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XBF_MINGW_TARGET x86_64-w64-mingw32)
find_program(XBF_MINGW_CXX NAMES ${XBF_MINGW_TARGET}-g++-posix ${XBF_MINGW_TARGET}-g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${XBF_MINGW_CXX})

set(CMAKE_FIND_ROOT_PATH /usr/${XBF_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
