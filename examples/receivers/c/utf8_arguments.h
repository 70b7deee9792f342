/* SPDX-License-Identifier: ISC */
/*
 * The program's arguments in UTF-8, the form the library takes paths in.
 * On Windows, main's argv is in the ANSI code page, which cannot spell every
 * file name: the wide command line is converted instead (wmain would need
 * -municode with mingw). Elsewhere argv is already what the system gives.
 */
#ifndef UTF8_ARGUMENTS_H
#define UTF8_ARGUMENTS_H

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#endif

/* Points *argv at UTF-8 copies of the arguments, kept for the program's
 * life; 0 when they cannot be had. */
static int utf8_arguments(int* argc, char*** argv) {
  int count = 0, i;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  char** utf8 = wide == NULL ? NULL : (char**)calloc((size_t)count + 1, sizeof *utf8);
  if (utf8 == NULL) return 0;
  for (i = 0; i < count; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
    if (size <= 0 || (utf8[i] = (char*)malloc((size_t)size)) == NULL) return 0;
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8[i], size, NULL, NULL);
  }
  LocalFree(wide);
  *argc = count;
  *argv = utf8;
  return 1;
}
#else
static int utf8_arguments(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  return 1;
}
#endif

#endif
