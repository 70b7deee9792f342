// SPDX-License-Identifier: ISC
// Marks a printf-style function so that the compiler checks its formats.
#pragma once

// GCC's printf for mingw is Microsoft's unless asked for GNU's; clang knows
// only printf, and without the attribute cannot tell the format is checked.
#ifdef __clang__
#define QM_PRINTF_LIKE(formatAt, firstAt) __attribute__((format(printf, formatAt, firstAt)))
#else
#define QM_PRINTF_LIKE(formatAt, firstAt) __attribute__((format(gnu_printf, formatAt, firstAt)))
#endif
