# SPDX-License-Identifier: ISC
# What `make install` and the Debian package put on a user's machine;
# scripts/build-deb.sh adds what only the package carries.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  # The program that runs its helper from PREFIX/libexec/quillmar, and the
  # helper there. The prefix is the one configured: the installed program
  # has the path compiled in, so `cmake --install --prefix` cannot move it.
  install(TARGETS ${QUILLMAR_INSTALLED_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS quillmar_pkcs11_helper RUNTIME DESTINATION ${QUILLMAR_HELPER_INSTALL_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/quillmar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/quillmar.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillmar)
# zsh on Debian searches vendor-completions under /usr and site-functions elsewhere.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUILLMAR_ZSH_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(QUILLMAR_ZSH_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/completions/_quillmar DESTINATION ${QUILLMAR_ZSH_DIR})
# The licenses travel with every copy of the program.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides and the examples, laid out as in the source so that the links
# between them hold; examples/ goes whole, so a new example needs no entry here.
file(GLOB QUILLMAR_GUIDES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${QUILLMAR_GUIDES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN __pycache__ EXCLUDE PATTERN node_modules EXCLUDE PATTERN "*.pyc" EXCLUDE)
# The Go receiver module's source, where the Go examples' `replace` finds it
# (../../../receivers/go, as in the source tree): the Go pair builds from a
# copy of the installed examples. Its tests and their cases stay behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/receivers/go/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/receivers/go
        FILES_MATCHING PATTERN "*.go" PATTERN go.mod PATTERN README.md PATTERN "*_test.go" EXCLUDE)
