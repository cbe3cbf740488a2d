# Windows builds (mingw-w64 here; MSVC is meant to work from the same files but is not tested).
# Programs and DLLs land together in bin/, since Windows looks for a program's DLLs next to
# it; import and static libraries go to lib/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# windows.h without the old winsock.h (which clashes with winsock2.h) and without the min/max
# macros; Windows 7 is the oldest target.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The DLLs a program of this build needs at run time besides the system's: libcurl's, and for
# mingw-w64 its shared C++ runtime. The host and xpupload.dll must share that one runtime
# (the interface passes std::string and std::shared_ptr), so it ships with the DLL instead of
# being linked into each module.
set(XP_RUNTIME_DLLS "")
get_target_property(xp_curl_type CURL::libcurl TYPE)
if(xp_curl_type STREQUAL "SHARED_LIBRARY")
  foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO
                   IMPORTED_LOCATION_NOCONFIG IMPORTED_LOCATION)
    get_target_property(xp_curl_dll CURL::libcurl ${property})
    if(xp_curl_dll)
      list(APPEND XP_RUNTIME_DLLS ${xp_curl_dll})
      break()
    endif()
  endforeach()
endif()
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE xp_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${xp_dll}")
      # libwinpthread lives in the target tree rather than in the compiler's directory.
      find_file(xp_dll_${dll} ${dll} PATH_SUFFIXES bin lib NO_CACHE)
      set(xp_dll ${xp_dll_${dll}})
    endif()
    if(NOT EXISTS "${xp_dll}")
      message(FATAL_ERROR "mingw-w64 runtime ${dll} not found")
    endif()
    list(APPEND XP_RUNTIME_DLLS ${xp_dll})
  endforeach()
endif()
file(COPY ${XP_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${XP_RUNTIME_DLLS} DESTINATION bin)

# Cross builds run their test programs through bin/wine-run (see cmake/wine-run.sh.in), which
# uses a wine prefix inside the build directory and makes it on first use.
if(CMAKE_CROSSCOMPILING AND XP_WINE)
  set(XP_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
endif()
