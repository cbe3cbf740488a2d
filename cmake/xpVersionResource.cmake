# Version resources (file version, product name) for the Windows DLL and the tool, compiled by
# the toolchain's resource compiler (mingw-w64's windres here).
function(xp_version_resource target description filename filetype)
  set(XP_RC_DESCRIPTION ${description})
  set(XP_RC_FILENAME ${filename})
  set(XP_RC_FILETYPE ${filetype})
  get_filename_component(XP_RC_INTERNAL ${filename} NAME_WE)
  set(rc ${PROJECT_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/xpVersion.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

xp_version_resource(xpupload "xpupload upload library" xpupload.dll VFT_DLL)
if(TARGET xpupload-cli)
  xp_version_resource(xpupload-cli "xpupload command-line uploader" xpupload.exe VFT_APP)
endif()
