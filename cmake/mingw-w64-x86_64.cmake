# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). XPUPLOAD_WINDOWS_DEPS names an extra prefix with the
# Windows builds of the dependencies (libcurl, googletest); find_* look there and in the
# cross compiler's own tree, never in the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XP_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${XP_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${XP_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${XP_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${XP_MINGW_TRIPLET})
if(DEFINED XPUPLOAD_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${XPUPLOAD_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES XPUPLOAD_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine (Debian's wine64) when ctest calls them; cmake/xpWindows.cmake
# wraps it so that every run uses the build directory's own wine prefix.
find_program(XP_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(XP_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
