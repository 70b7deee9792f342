# SPDX-License-Identifier: ISC
# clang 14 cannot compile libstdc++ 12's <expected>: the header asks for a
# concepts level that clang 14 does not announce, and clang 14 cannot choose
# between constrained destructors (it predates P0848), so every expected whose
# error holds a string loses its destructor. This writes a copy of the header
# that clang 14 compiles: the concepts test dropped and one destructor that
# does the work itself. Only the clang 14 tools (fuzz build, clang-tidy) use it.
#
# As a script:  cmake -DOUT=FOLDER -P clang14_expected.cmake
# As a module:  include() it with OUT set; it sets QUILLMAR_CLANG14_COMPAT.
file(GLOB candidates /usr/include/c++/12/expected)
if(NOT candidates)
  message(FATAL_ERROR "libstdc++ 12's <expected> not found (package libstdc++-12-dev)")
endif()
list(GET candidates 0 source)
file(READ ${source} text)

macro(edit from to)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${source} is not the header this patch knows: no '${from}'")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
endmacro()
edit("#if __cplusplus > 202002L && __cpp_concepts >= 202002L" "#if __cplusplus > 202002L")
edit("      constexpr ~expected() = default;\n" "")
edit("      requires (!is_trivially_destructible_v<_Tp>)\n\t    || (!is_trivially_destructible_v<_Er>)\n" "")
edit("constexpr ~expected() requires (!is_trivially_destructible_v<_Er>)" "constexpr ~expected()")

# Rewritten only when it changes, so that reconfiguring rebuilds nothing.
set(written "")
if(EXISTS ${OUT}/expected)
  file(READ ${OUT}/expected written)
endif()
if(NOT written STREQUAL text)
  file(WRITE ${OUT}/expected "${text}")
endif()
set(QUILLMAR_CLANG14_COMPAT ${OUT})
