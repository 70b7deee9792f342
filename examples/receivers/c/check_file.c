/* SPDX-License-Identifier: ISC */
/*
 * Usage: check_file PUBLIC_KEY SIGNATURE FILE
 *
 * Exits 0 only when SIGNATURE is a valid quillmar signature of FILE.
 * Build: cc check_file.c $(pkg-config --cflags --libs quillmar-receiver) -o check_file
 */
#include <quillmar_receiver.h>
#include <stdio.h>

int main(int argc, char** argv) {
  char message[512];
  quillmar_key* key = NULL;
  quillmar_status status;
  if (argc != 4) {
    fputs("error: usage: check_file PUBLIC_KEY SIGNATURE FILE\n", stderr);
    return 1;
  }
  status = quillmar_key_from_file(argv[1], &key, message, sizeof message);
  if (status == QUILLMAR_OK) status = quillmar_verify_file(key, argv[2], argv[3], message, sizeof message);
  quillmar_key_free(key);
  if (status == QUILLMAR_OK) {
    puts("valid signature");
    return 0;
  }
  /* A verdict is the answer; anything else means no answer could be given. */
  if (quillmar_status_is_verdict(status))
    puts(message);
  else
    fprintf(stderr, "error: %s\n", message);
  return 1;
}
