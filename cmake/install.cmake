# What `cmake --install` lays out; packaging/debian makes the Debian packages
# from it.
include(CMakePackageConfigHelpers)

# A distribution's packaging installs the manual page, the shell completion,
# the licence and the changelog with its own tools, in its own forms (Debian:
# dh_installman, dh_bash-completion, dh_installdocs, dh_installchangelogs);
# a plain installation gets them from here.
option(ZDREL_INSTALL_SUPPORT_FILES "Install the manual page, the bash completion, the licence and the changelog" ON)

# cmake --build BUILD --target uninstall removes what the last install from
# this build tree put down, as install_manifest.txt lists it, and then the
# directories it made, as install_directories.txt lists them. CMake lists no
# directory, so the first install rule notes which of the directories the
# rules below install into are not there yet: those, and no directory that
# was there before (share/man/man1 on a fresh system, say), go again.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DDIRECTORIES=${CMAKE_BINARY_DIR}/install_directories.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
set(ZDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zdrel32)
set(ZDREL_BINDINGS_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zdrel32)
set(ZDREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zdrel32)
set(ZDREL_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Every DESTINATION below; package_test.sh finds any left out, as a
# directory that the uninstall leaves behind.
set(ZDREL_INSTALL_DESTINATIONS ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${ZDREL_CMAKE_DIR}
    ${ZDREL_BINDINGS_DIR}/csharp ${ZDREL_BINDINGS_DIR}/pascal ${ZDREL_BINDINGS_DIR}/vb ${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_MANDIR}/man1 ${ZDREL_COMPLETION_DIR} ${ZDREL_DOC_DIR})
if(NOT WIN32)
  install(CODE "
    set(zdrel_record \"${CMAKE_BINARY_DIR}/install_directories.txt\")
    set(zdrel_made)
    if(EXISTS \"\${zdrel_record}\")
      file(STRINGS \"\${zdrel_record}\" zdrel_made)
    endif()
    set(zdrel_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    foreach(zdrel_destination IN ITEMS ${ZDREL_INSTALL_DESTINATIONS})
      set(zdrel_directory \"\${zdrel_prefix}/\${zdrel_destination}\")
      while(NOT IS_DIRECTORY \"\${zdrel_directory}\")
        list(APPEND zdrel_made \"\${zdrel_directory}\")
        get_filename_component(zdrel_directory \"\${zdrel_directory}\" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES zdrel_made)
    list(JOIN zdrel_made \"\\n\" zdrel_lines)
    file(WRITE \"\${zdrel_record}\" \"\${zdrel_lines}\\n\")
  ")
endif()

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
install(FILES bindings/csharp/ZDrel32.cs DESTINATION ${ZDREL_BINDINGS_DIR}/csharp)
install(FILES bindings/pascal/zdrel32.pas DESTINATION ${ZDREL_BINDINGS_DIR}/pascal)
install(FILES bindings/vb/ZDREL32.bas DESTINATION ${ZDREL_BINDINGS_DIR}/vb)

# The tool, its manual page as it stands (a distribution compresses its own)
# and its completion, where bash-completion looks for it by the command's name.
if(TARGET zdrel)
  install(TARGETS zdrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(ZDREL_INSTALL_SUPPORT_FILES)
    install(FILES tools/zdrel/zdrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES tools/zdrel/zdrel.bash-completion DESTINATION ${ZDREL_COMPLETION_DIR} RENAME zdrel)
  endif()
endif()

# A plain installation's licence and changelog.
if(ZDREL_INSTALL_SUPPORT_FILES)
  install(FILES LICENSE CHANGELOG.md DESTINATION ${ZDREL_DOC_DIR})
endif()
