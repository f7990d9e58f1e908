# Installation: `cmake --install build --prefix P` puts the deliverables and the
# host library in P/lib, the public headers in P/include/flatcrypt (the host's in
# P/include/flatcrypt/host), the tool in P/bin with its manual page and bash
# completion under P/share, and two ways to find them:
# P/lib/pkgconfig/flatcrypt.pc and the CMake package P/lib/cmake/flatcrypt.
# Both are relocatable: they locate the prefix from their own path.
include(CMakePackageConfigHelpers)

# Fixed, not GNUInstallDirs' multiarch folder: the tool finds the deliverables
# at ../lib beside itself.
set(FLATCRYPT_INSTALL_LIBDIR lib)

install(TARGETS ${FLATCRYPT_DELIVERABLES} LIBRARY DESTINATION ${FLATCRYPT_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/flatcrypt DESTINATION include FILES_MATCHING PATTERN "*.h")

if(TARGET flatcrypt_host)
  install(TARGETS flatcrypt_host ARCHIVE DESTINATION ${FLATCRYPT_INSTALL_LIBDIR})
  file(GLOB FLATCRYPT_HOST_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.hpp)
  install(FILES ${FLATCRYPT_HOST_HEADERS} DESTINATION include/flatcrypt/host)
endif()
if(TARGET flatcrypt)
  install(TARGETS flatcrypt RUNTIME DESTINATION bin)
  # The manual page (built from tools/flatcrypt.1.scd) and the bash completion,
  # where man and bash-completion look for them under the prefix.
  install(FILES ${CMAKE_BINARY_DIR}/man/flatcrypt.1 DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/flatcrypt.bash DESTINATION share/bash-completion/completions
          RENAME flatcrypt)
endif()
if(TARGET flatcrypt-bench)
  install(TARGETS flatcrypt-bench RUNTIME DESTINATION bin)
endif()

# The deliverables built by this tree.
string(REPLACE ";" " " FLATCRYPT_DELIVERABLE_LIST "${FLATCRYPT_DELIVERABLES}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/flatcrypt.pc.in ${CMAKE_BINARY_DIR}/flatcrypt.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/flatcrypt.pc DESTINATION ${FLATCRYPT_INSTALL_LIBDIR}/pkgconfig)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/flatcryptConfig.cmake.in
  ${CMAKE_BINARY_DIR}/flatcryptConfig.cmake
  INSTALL_DESTINATION ${FLATCRYPT_INSTALL_LIBDIR}/cmake/flatcrypt)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/flatcryptConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/flatcryptConfig.cmake ${CMAKE_BINARY_DIR}/flatcryptConfigVersion.cmake
  DESTINATION ${FLATCRYPT_INSTALL_LIBDIR}/cmake/flatcrypt)
