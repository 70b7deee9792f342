# SPDX-License-Identifier: ISC
# Hooked in by the `asan` preset through CMAKE_PROJECT_INCLUDE (and included by
# the `fuzz` hook): every program of the tree links the sanitizer defaults.
# Runs right after project(), before any target exists, so link_libraries()
# reaches all of them.
include_guard(GLOBAL)
add_library(quillmar_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
link_libraries(quillmar_sanitizer_defaults)
