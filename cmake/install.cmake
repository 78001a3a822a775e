# What `cmake --install` lays out; packaging/debian makes the Debian packages
# from it.
include(CMakePackageConfigHelpers)

# cmake --build BUILD --target uninstall removes what the last install from
# this build tree put down, as install_manifest.txt lists it.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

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

# The static library is C++ inside: a C program that links it needs the C++
# runtime, which its link interface names (and pkg-config's Libs.private).
# libm too: the number conversions call fesetround, and a fully static link
# (cc -static) gets libm only when it is named, as the C++ driver would.
set(ZDREL_STATIC_RUNTIME stdc++ m)
target_link_libraries(zdrel32_static INTERFACE ${ZDREL_STATIC_RUNTIME})
# The targets carry their include directory themselves (INSTALL_INTERFACE),
# so the install rule adds none, and the package lists it once.
install(TARGETS zdrel32 zdrel32_static EXPORT zdrel32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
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

# pkg-config --cflags --libs zdrel32. Installed under /usr the paths are the
# system's own; anywhere else the prefix is found relative to the file, so
# that an installed tree may be moved.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZDREL_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH ZDREL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(ZDREL_PC_PREFIX "\${pcfiledir}/${ZDREL_PC_TO_PREFIX}")
endif()
list(TRANSFORM ZDREL_STATIC_RUNTIME PREPEND -l OUTPUT_VARIABLE ZDREL_PC_LIBS_PRIVATE)
list(JOIN ZDREL_PC_LIBS_PRIVATE " " ZDREL_PC_LIBS_PRIVATE)
configure_file(packaging/zdrel32.pc.in ${CMAKE_BINARY_DIR}/zdrel32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zdrel32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The declarations for the other languages, which a developer copies into a
# program of their own (C# and Visual Basic have no library path to look
# in; Free Pascal takes the unit with -Fu). Python's package is installed by
# pip or by the python3-zdrel32 package instead.
set(ZDREL_BINDINGS_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zdrel32)
install(FILES bindings/csharp/ZDrel32.cs DESTINATION ${ZDREL_BINDINGS_DIR}/csharp)
install(FILES bindings/pascal/zdrel32.pas DESTINATION ${ZDREL_BINDINGS_DIR}/pascal)
install(FILES bindings/vb/ZDREL32.bas DESTINATION ${ZDREL_BINDINGS_DIR}/vb)

# A plain installation's copyright and changelog; the Debian packages
# (packaging/debian) give each package its own.
set(ZDREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zdrel32)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
add_custom_target(zdrel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${ZDREL_DOC_DIR})
