# Installation and packaging: `cmake --install` puts the shared library, its public headers
# (include/ and the generated version header -> include/xpupload), a CMake package
# (find_package(xpupload) gives the imported target xpupload::xpupload), a pkg-config file,
# the licence and the tools (xpupload, xpupload-server) when they are built under the prefix.
# Also registers the checks that concern the shipped artefact: the packaging tests (a small
# consumer built against a fresh install, the export table, a library-only build). The
# Windows build has checks of its own (tests/windows, scripts/test-windows.sh).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(XP_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xpupload)

install(TARGETS xpupload EXPORT xpuploadTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xpupload
  FILES_MATCHING PATTERN "*.h")
install(FILES ${XP_GENERATED_INCLUDE_DIR}/xpUploadVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xpupload)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(MINGW)
  install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/xpupload.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT xpuploadTargets NAMESPACE xpupload:: DESTINATION ${XP_CMAKE_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/xpuploadConfig.cmake.in
  ${PROJECT_BINARY_DIR}/xpuploadConfig.cmake INSTALL_DESTINATION ${XP_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xpuploadConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/xpuploadConfig.cmake
              ${PROJECT_BINARY_DIR}/xpuploadConfigVersion.cmake
  DESTINATION ${XP_CMAKE_PACKAGE_DIR})

# The .pc file finds its prefix from its own place, so an install tree can be moved.
file(RELATIVE_PATH XP_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" XP_PC_TO_PREFIX "${XP_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/xpupload.pc.in ${PROJECT_BINARY_DIR}/xpupload.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xpupload.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(tool xpupload-cli xpupload-server)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(XPUPLOAD_BUILD_TESTS AND NOT WIN32)
  # The consumer is built with the same compiler and sanitizer as the library it links.
  set(XP_CONSUMER_FLAGS "")
  if(XPUPLOAD_SANITIZE STREQUAL "address")
    set(XP_CONSUMER_FLAGS "-fsanitize=address,undefined")
  elseif(XPUPLOAD_SANITIZE STREQUAL "thread")
    set(XP_CONSUMER_FLAGS "-fsanitize=thread")
  endif()
  add_test(NAME packaging_install_and_consume
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/run-packaging-test.sh
            ${PROJECT_BINARY_DIR} ${CMAKE_CXX_COMPILER} "${XP_CONSUMER_FLAGS}" ${CMAKE_C_COMPILER})
  set_tests_properties(packaging_install_and_consume PROPERTIES TIMEOUT 300)

  add_test(NAME packaging_exports_interface_only
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/check-exports.sh $<TARGET_FILE:xpupload>
            ${PROJECT_SOURCE_DIR}/include)

  # A fresh library-only configure and build with every other package hidden from CMake.
  # Unsanitized only: it builds its own tree with the default flags.
  if(XPUPLOAD_SANITIZE STREQUAL "")
    add_test(NAME packaging_library_only_build
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/library-only-build.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/library-only)
    set_tests_properties(packaging_library_only_build PROPERTIES TIMEOUT 900)
  endif()
endif()

# The tool's tests (tests/cli*_test.cpp) run the built executable as a user would.
foreach(t cli_test cli_put_test cli_user_paths_test cli_outage_test cli_failure_test
        cli_language_test cli_names_test cli_signals_test cli_server_test cli_trees_test
        cli_cache_test)
  if(TARGET ${t} AND TARGET xpupload-cli)
    target_compile_definitions(${t} PRIVATE XPUPLOAD_CLI_PATH="$<TARGET_FILE:xpupload-cli>"
                               XPUPLOAD_SERVER_PATH="$<TARGET_FILE:xpupload-server>")
    add_dependencies(${t} xpupload-cli xpupload-server)
  endif()
endforeach()

# The tool's pure text units are tested directly: their sources are compiled into the test.
if(TARGET cli_text_test)
  target_sources(cli_text_test PRIVATE
    ${PROJECT_SOURCE_DIR}/cli/xpTextFormat.cpp ${PROJECT_SOURCE_DIR}/cli/xpLocale.cpp
    ${PROJECT_SOURCE_DIR}/cli/xpFailureCause.cpp ${PROJECT_SOURCE_DIR}/cli/xpLocalFile.cpp
    ${PROJECT_SOURCE_DIR}/cli/xpInterrupt.cpp ${PROJECT_SOURCE_DIR}/cli/xpToolText.cpp
    ${PROJECT_SOURCE_DIR}/cli/xpCertificateCheck.cpp)
  target_include_directories(cli_text_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
endif()
# The certificate check runs against servers with certificates of its own making.
if(TARGET cli_failure_test)
  target_sources(cli_failure_test PRIVATE ${PROJECT_SOURCE_DIR}/cli/xpCertificateCheck.cpp)
endif()
# The tool's units tested directly (options, listing, key command, file identity, JSON text,
# result lines, the scratch folder).
if(TARGET cli_units_test)
  foreach(unit xpCliOptions xpFileList xpFailureCause xpLocalFile xpInterrupt xpTextFormat
          xpKeyCommand xpKeyRunner xpFileIdentity xpJsonText xpToolText xpPutReport xpConsole xpScratchDir
          xpPathFilter)
    target_sources(cli_units_test PRIVATE ${PROJECT_SOURCE_DIR}/cli/${unit}.cpp)
  endforeach()
  target_include_directories(cli_units_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
endif()

# The tool's tree rules (--include/--exclude, skipped files) and hash cache, tested directly.
if(TARGET cli_filters_test)
  foreach(unit xpPathFilter xpFileList xpHashCache xpFileIdentity xpCliOptions xpKeyCommand
          xpFailureCause xpLocalFile xpInterrupt xpTextFormat xpToolText)
    target_sources(cli_filters_test PRIVATE ${PROJECT_SOURCE_DIR}/cli/${unit}.cpp)
  endforeach()
  target_include_directories(cli_filters_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
endif()

# The tool's retry rules and network watcher, compiled into their test.
if(TARGET cli_network_test)
  target_sources(cli_network_test PRIVATE
    ${PROJECT_SOURCE_DIR}/cli/xpRetryPolicy.cpp ${PROJECT_SOURCE_DIR}/cli/xpNetworkWatcher.cpp
    ${PROJECT_SOURCE_DIR}/cli/xpNetworkChangeSource.cpp ${PROJECT_SOURCE_DIR}/cli/xpNetworkGate.cpp
    ${PROJECT_SOURCE_DIR}/cli/xpRouteProbe.cpp)
  target_include_directories(cli_network_test PRIVATE ${PROJECT_SOURCE_DIR}/cli)
endif()
