// Export macro of the shared library, for C and C++. Only the classes and the xpupload_
// functions in include/ carry it; everything else is built with hidden visibility and stays
// private to the library.
#pragma once

#if defined(_WIN32)
#  if defined(XPUPLOAD_BUILDING_LIBRARY)
#    define XPUPLOAD_EXPORT __declspec(dllexport)
#  else
#    define XPUPLOAD_EXPORT __declspec(dllimport)
#  endif
#else
#  define XPUPLOAD_EXPORT __attribute__((visibility("default")))
#endif
