/* The few pieces of an MSVC C runtime's static part that the C example needs, for a host
 * built here with clang for the MSVC target and linked by lld-link: Debian has no MSVC
 * libraries, so the program imports msvcrt.dll (through an import library llvm-dlltool makes
 * from msvcrt-imports.def) and this file supplies the entry point and the two names the
 * headers expect that msvcrt.dll exports under other names. */
#include <stdio.h>
#include <stdlib.h>

extern int main(int argc, char** argv);

typedef struct { int newmode; } startup_info;
extern int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int wildcard,
                                 startup_info* info);
extern FILE* __cdecl __iob_func(void);
extern long long __cdecl _strtoi64(const char* s, char** end, int base);

/* MSVC's compilers reference this when a program uses floating point; its CRT defines it. */
int _fltused = 0;

/* stdin, stdout and stderr as the headers name them. */
FILE* __cdecl __acrt_iob_func(unsigned index) { return &__iob_func()[index]; }

long long __cdecl strtoll(const char* s, char** end, int base) { return _strtoi64(s, end, base); }

/* The console program's entry point: the arguments from msvcrt.dll, exit through it too, so
 * its buffered output is flushed. */
int mainCRTStartup(void) {
  int argc = 0;
  char** argv = NULL;
  char** env = NULL;
  startup_info info = {0};
  if (__getmainargs(&argc, &argv, &env, 0, &info) != 0) return 255;
  exit(main(argc, argv));
}
