# SPDX-License-Identifier: ISC
# Builds that are handed to users (the Debian package, quillmar.exe) come out
# byte for byte the same from any checkout folder at any time, so anyone can
# rebuild a release and compare it with the one we published.
option(QUILLMAR_REPRODUCIBLE "Keep build paths and link times out of the program" OFF)
if(QUILLMAR_REPRODUCIBLE)
  # Debug information, __FILE__ and the build id name the sources relative to
  # the checkout. A debugger then needs `directory` pointed at the checkout,
  # which is why everyday builds keep their absolute paths.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
  if(MINGW)
    # The PE header otherwise records the link time; its checksum follows.
    add_link_options(LINKER:--no-insert-timestamp)
  endif()
endif()
