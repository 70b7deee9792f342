/* SPDX-License-Identifier: ISC */
/*
 * Usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
 *
 * Exits 0 only for a validly signed switch newer than the one last accepted
 * (whose time stamp STATE_FILE keeps); act on the switch only then. A
 * warning on standard error says the switch is accepted but its state may
 * not survive a power cut.
 * QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds (default 300).
 * Build: cc check_switch.c $(pkg-config --cflags --libs quillmar-receiver) -o check_switch
 */
#include <quillmar_receiver.h>
#include <stdio.h>

int main(int argc, char** argv) {
  char message[512];
  quillmar_key* key = NULL;
  quillmar_status status;
  if (argc != 6) {
    fputs("error: usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE\n", stderr);
    return 1;
  }
  status = quillmar_key_from_file(argv[1], &key, message, sizeof message);
  /* NULL options: the maximum age comes from QUILLMAR_SWITCH_MAX_AGE, else 300 seconds. */
  if (status == QUILLMAR_OK)
    status = quillmar_accept_switch(key, argv[2], argv[3], argv[4], argv[5], NULL, message, sizeof message);
  quillmar_key_free(key);
  if (status == QUILLMAR_OK) {
    printf("accepted: %s at %s\n", argv[3], argv[4]);
    /* Accepted all the same: the state may not survive a power cut. */
    if (message[0] != '\0') fprintf(stderr, "warning: %s\n", message);
    return 0;
  }
  if (quillmar_status_is_verdict(status))
    puts(message);
  else
    fprintf(stderr, "error: %s\n", message);
  return 1;
}
