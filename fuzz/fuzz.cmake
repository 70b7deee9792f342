# SPDX-License-Identifier: ISC
# Hooked in by the `fuzz` preset through CMAKE_PROJECT_INCLUDE, so that the
# fuzz targets build against the same libraries as the program without the
# program's own build knowing about them. This runs right after project(); the
# targets are defined once the top-level folder has defined its libraries.
include_guard(GLOBAL)

# A deferred call reads its variables when it runs, so name the folder now.
set(QUILLMAR_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${QUILLMAR_FUZZ_DIR}/targets.cmake)
