# SPDX-License-Identifier: ISC
# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which the C++ runtime needs for std::thread and friends in the test programs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLMAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMAR_MINGW_TRIPLE}-windres)

# nettle and GMP for Windows, built by scripts/build-crypto-libs.sh
# windows-x86_64 (which `make windows` runs first) in a cache outside the
# tree, to which build/windows-libs/current points.
get_filename_component(QUILLMAR_WINDOWS_LIBS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-libs/current" REALPATH)
if(NOT EXISTS "${QUILLMAR_WINDOWS_LIBS}/lib/pkgconfig/hogweed.pc")
  message(FATAL_ERROR "nettle and GMP for Windows are not built yet: run scripts/build-crypto-libs.sh windows-x86_64")
endif()

# Headers and libraries come from the mingw tree and those libraries only;
# build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_MINGW_TRIPLE} ${QUILLMAR_WINDOWS_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nettle's install wrote nettle.pc and hogweed.pc there; the host's .pc files
# must not leak in.
set(ENV{PKG_CONFIG_LIBDIR} ${QUILLMAR_WINDOWS_LIBS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
