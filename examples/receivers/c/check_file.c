/* SPDX-License-Identifier: ISC */
/*
 * Usage: check_file PUBLIC_KEY SIGNATURE FILE
 *
 * Exits 0 only when SIGNATURE is a valid quillmar signature of FILE.
 * Build: cc -std=c99 check_file.c $(pkg-config --cflags --libs quillmar-receiver) -o check_file
 */
#include <quillmar_receiver.h>
#include <stdio.h>

#include "utf8_arguments.h"

int main(int argc, char** argv) {
  char message[QUILLMAR_MESSAGE_MAX];
  quillmar_keys* keys = NULL;
  quillmar_status status;
  if (!utf8_arguments(&argc, &argv)) {
    fputs("error: the arguments cannot be read as UTF-8\n", stderr);
    return 1;
  }
  if (argc != 4) {
    fputs("error: usage: check_file PUBLIC_KEY SIGNATURE FILE\n", stderr);
    return 1;
  }
  status = quillmar_keys_from_file(argv[1], &keys, message, sizeof message);
  if (quillmar_status_is_accepted(status))
    status = quillmar_verify_file(keys, argv[2], argv[3], message, sizeof message);
  quillmar_keys_free(keys);
  if (quillmar_status_is_accepted(status)) {
    puts("valid signature");
    return 0;
  }
  /* A refusal is the answer; an error means no answer could be given. */
  if (quillmar_status_is_error(status))
    fprintf(stderr, "error: %s\n", message);
  else
    puts(message);
  return 1;
}
