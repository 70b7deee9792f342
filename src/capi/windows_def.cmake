# SPDX-License-Identifier: ISC
# Writes the .def of the DLL from the export list ld wrote: the LIBRARY line
# first, which ld leaves out and without which MSVC's lib would name the DLL
# after the .def. A DLL that exports anything but the interface (ld exports
# every symbol, nettle's and GMP's among them, when none is marked) fails the
# build here.
# Usage: cmake -DLD_EXPORTS=LD_DEF -DDLL=NAME.dll -DOUTPUT=FILE.def -P windows_def.cmake
cmake_policy(VERSION 3.25)
file(STRINGS ${LD_EXPORTS} lines)
list(POP_FRONT lines first)
if(NOT first STREQUAL "EXPORTS" OR NOT lines)
  message(FATAL_ERROR "${LD_EXPORTS} is not an export list as ld writes it")
endif()
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ +quillmar_[a-z0-9_]+ @[0-9]+$")
    message(FATAL_ERROR "${DLL} exports more than the quillmar_ interface: ${line}")
  endif()
endforeach()
file(READ ${LD_EXPORTS} exports)
file(WRITE ${OUTPUT} "LIBRARY \"${DLL}\"\n${exports}")
