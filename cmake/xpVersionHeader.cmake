# The public version header, generated from the project's one version number, which is also
# the CMake package version, the pkg-config version and the shared library's SONAME.
set(XP_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/xpUploadVersion.h.in
  ${XP_GENERATED_INCLUDE_DIR}/xpUploadVersion.h @ONLY)
