# Each source folder globs its own *.cpp so that adding a unit needs no edit here.
# Files ending in _shani.cpp are built with the SHA extension flags only for that unit.
function(xp_glob_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
