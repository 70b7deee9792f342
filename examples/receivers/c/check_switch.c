/* SPDX-License-Identifier: ISC */
/*
 * Usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE
 *
 * Exits 0 only for a validly signed switch newer than the one last accepted
 * (whose time stamp STATE_FILE keeps); act on the switch only then. A
 * warning on standard error says the switch is accepted but its state may
 * not survive a power cut.
 * QUILLMAR_SWITCH_MAX_AGE: how old a switch may be, in seconds (default 300).
 * The library reads no environment: this program reads the setting and
 * passes it, as a service passes its own configuration.
 * Build: cc -std=c99 check_switch.c $(pkg-config --cflags --libs quillmar-receiver) -o check_switch
 */
#include <quillmar_receiver.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utf8_arguments.h"

/* 0, or 1 to 18 decimal digits without a leading zero, as the other
 * receivers read the setting. */
static int read_seconds(const char* text, int64_t* seconds) {
  size_t length = strlen(text), i;
  int64_t value = 0;
  if (length == 0 || length > 18 || (text[0] == '0' && length > 1)) return 0;
  for (i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  *seconds = value;
  return 1;
}

int main(int argc, char** argv) {
  char message[QUILLMAR_MESSAGE_MAX];
  quillmar_keys* keys = NULL;
  quillmar_switch_options options = {0}; /* all zero: the defaults and the system's clock */
  const char* max_age = getenv("QUILLMAR_SWITCH_MAX_AGE");
  quillmar_status status;
  if (!utf8_arguments(&argc, &argv)) {
    fputs("error: the arguments cannot be read as UTF-8\n", stderr);
    return 1;
  }
  if (argc != 6) {
    fputs("error: usage: check_switch PUBLIC_KEY SIGNATURE true|false TIMESTAMP STATE_FILE\n", stderr);
    return 1;
  }
  status = quillmar_keys_from_file(argv[1], &keys, message, sizeof message);
  if (quillmar_status_is_accepted(status) && max_age != NULL && !read_seconds(max_age, &options.max_age)) {
    /* As in the other receivers, the switch itself is judged before the setting. */
    status = quillmar_check_switch(keys, argv[2], argv[3], argv[4], message, sizeof message);
    if (quillmar_status_is_accepted(status)) {
      status = QUILLMAR_ARGUMENT;
      snprintf(message, sizeof message, "QUILLMAR_SWITCH_MAX_AGE is not a number of seconds: '%s'", max_age);
    }
  } else if (quillmar_status_is_accepted(status)) {
    if (max_age != NULL) options.fields |= QUILLMAR_OPTION_MAX_AGE;
    status = quillmar_accept_switch(keys, argv[2], argv[3], argv[4], argv[5], &options, message, sizeof message);
  }
  quillmar_keys_free(keys);
  if (quillmar_status_is_accepted(status)) {
    printf("accepted: %s at %s\n", argv[3], argv[4]);
    /* Accepted all the same: the state may not survive a power cut. */
    if (message[0] != '\0') fprintf(stderr, "warning: %s\n", message);
    return 0;
  }
  if (quillmar_status_is_error(status))
    fprintf(stderr, "error: %s\n", message);
  else
    puts(message);
  return 1;
}
