# What `cmake --install` lays out, and the Debian package made from it.
include(CMakePackageConfigHelpers)

if(WIN32)
  # The folder a Windows developer unzips, one directory an architecture
  # (x86, x64): the module, its import libraries for Microsoft's linker
  # (ZDREL32.lib) and for MinGW (libZDREL32.dll.a), its export definitions;
  # beside them the header and how to link. Install the 32-bit and the
  # 64-bit build into one prefix to get both.
  install(TARGETS zdrel32 RUNTIME DESTINATION ${ZDREL_WINDOWS_ARCH} ARCHIVE DESTINATION ${ZDREL_WINDOWS_ARCH})
  install(FILES ${CMAKE_BINARY_DIR}/bin/ZDREL32.def DESTINATION ${ZDREL_WINDOWS_ARCH})
  if(ZDREL_LLVM_DLLTOOL)
    install(FILES ${CMAKE_BINARY_DIR}/bin/ZDREL32.lib DESTINATION ${ZDREL_WINDOWS_ARCH})
  endif()
  install(FILES include/zdrel32.h DESTINATION include)
  install(FILES packaging/LINKING-WINDOWS.txt DESTINATION .)
  # The declarations for the other languages the products are written in.
  install(FILES bindings/csharp/ZDrel32.cs DESTINATION bindings/csharp)
  install(FILES bindings/pascal/zdrel32.pas DESTINATION bindings/pascal)
  install(FILES bindings/vb/ZDREL32.bas DESTINATION bindings/vb)
  install(FILES bindings/python/pyproject.toml bindings/python/README.md DESTINATION bindings/python)
  install(FILES bindings/python/zdrel32/__init__.py DESTINATION bindings/python/zdrel32)
  return()
endif()

install(TARGETS zdrel32 zdrel32_static EXPORT zdrel32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/zdrel32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(zdrel32 CONFIG) gives zdrel32::zdrel32 (and zdrel32::zdrel32_static).
set(ZDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zdrel32)
install(EXPORT zdrel32Targets NAMESPACE zdrel32:: DESTINATION ${ZDREL_CMAKE_DIR})
configure_package_config_file(packaging/zdrel32Config.cmake.in
  ${CMAKE_BINARY_DIR}/zdrel32Config.cmake INSTALL_DESTINATION ${ZDREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zdrel32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zdrel32Config.cmake ${CMAKE_BINARY_DIR}/zdrel32ConfigVersion.cmake
  DESTINATION ${ZDREL_CMAKE_DIR})

# pkg-config --cflags --libs zdrel32
file(RELATIVE_PATH ZDREL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(packaging/zdrel32.pc.in ${CMAKE_BINARY_DIR}/zdrel32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zdrel32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Debian's documentation rules: a copyright file and a compressed changelog.
set(ZDREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zdrel32)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(zdrel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${ZDREL_DOC_DIR})

# cpack -G DEB: the shared library, the header, the tool and its manual
# page, with the dependencies dpkg-shlibdeps finds.
set(CPACK_PACKAGE_NAME zdrel32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zdrel32 developers <zdrel32@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shared user profile for a group of desktop applications")
set(CPACK_PACKAGE_DESCRIPTION "zdrel32 keeps one shared user profile for a group of desktop applications.
Each application enrols by name, stores texts, numbers and dates with the time
of writing, reads them back, and asks which application stored a key most
recently. This package holds the library, its C header and the zdrel tool.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file and an ldconfig trigger of our own: CPack's generated
# shlibs come with maintainer scripts that call ldconfig, which Debian's
# policy replaced by the trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/shlibs ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
