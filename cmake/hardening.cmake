# SPDX-License-Identifier: ISC
# The program parses untrusted bytes (key files, signature texts, arguments)
# and holds a private key, so our own code is built with the protections its
# platform expects: a canary on every frame that holds an array, probes that
# keep the stack from jumping over its guard page, control-flow enforcement
# (CET) landing pads, fortified libc calls where an object's size is known,
# and relocations made read-only before main. Libraries linked in keep the
# flags they were built with.
option(QUILLMAR_HARDENING
       "Build our code with the stack protector, stack-clash and CET protection, fortified libc calls, RELRO and immediate binding"
       ON)
if(QUILLMAR_HARDENING AND NOT WIN32)
  include(CheckCXXCompilerFlag)
  add_compile_options(-fstack-protector-strong)
  # Both exist on x86-64 and on some other processors only.
  foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QUILLMAR_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      add_compile_options(${flag})
    endif()
  endforeach()
  # Fortified calls need an optimised build; glibc takes level 3 only from a
  # compiler that has __builtin_dynamic_object_size and falls back to 2. The
  # sanitizers intercept the plain calls, which fortification would bypass.
  if(NOT "${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=3>")
    unset(optimised)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
