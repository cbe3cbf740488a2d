// XP_PRINTF_FORMAT(formatIndex, firstArgument) marks a function whose argument at
// formatIndex (counted from 1) is a printf format for the arguments from firstArgument on,
// so that -Wformat (in -Wall, an error with -Werror) rejects a call whose arguments do not
// match. mingw-w64's GCC takes plain "printf" to mean the Microsoft runtime's dialect, which
// knows neither %lld nor %zu; the library's formats are C99, so there it checks gnu_printf.
#pragma once

#if defined(__MINGW32__) && !defined(__clang__)
#define XP_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__) || defined(__clang__)
#define XP_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define XP_PRINTF_FORMAT(formatIndex, firstArgument)
#endif
