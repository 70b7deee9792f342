# SPDX-License-Identifier: ISC
# libFuzzer targets, one per reader of untrusted bytes plus the whole shell.
# The libraries are already built with -fsanitize=...,fuzzer-no-link by the
# preset; only the targets link libFuzzer's driver.
function(quillmar_fuzz_target name)
  add_executable(fuzz_${name} ${QUILLMAR_FUZZ_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE quillmar_warnings ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

quillmar_fuzz_target(pem quillmar_keys)
quillmar_fuzz_target(sec1 quillmar_keys)
quillmar_fuzz_target(spki quillmar_keys)
quillmar_fuzz_target(signature_text quillmar_keys)
quillmar_fuzz_target(uri quillmar_token)
quillmar_fuzz_target(shell quillmar_app)
target_compile_definitions(fuzz_shell PRIVATE QUILLMAR_FUZZ_KEYS="${PROJECT_SOURCE_DIR}/tests/data/keys")
quillmar_fuzz_target(receiver_api quillmar_receiver_static)
target_include_directories(fuzz_receiver_api PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fuzz_receiver_api PRIVATE
  QUILLMAR_FUZZ_KEY="${PROJECT_SOURCE_DIR}/receivers/testdata/keys/p256.pem")
