# The Windows module: ZDREL32.dll for 32-bit or 64-bit x86, its export
# definitions and its two import libraries. Included by the root
# CMakeLists.txt on Windows, in its scope, after the zdrel32 target: it sets
# ZDREL_WINDOWS_ARCH (x86 or x64), which the install rules and the tests
# use, and finds ZDREL_LLVM_DLLTOOL, without which there is no ZDREL32.lib.
#
# The module's bytes must not depend on where the tree lies (the test
# command builds it twice and compares): no timestamp, no build path.
enable_language(RC)
# 32-bit or 64-bit x86: one source, one list of exports, two modules that
# both keep the name ZDREL32.dll, as Windows keeps kernel32.dll's.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZDREL_WINDOWS_ARCH x64)
  set(ZDREL_DECORATED_EXPORTS OFF)
  set(ZDREL_LLVM_MACHINE i386:x86-64)
else()
  set(ZDREL_WINDOWS_ARCH x86)
  set(ZDREL_DECORATED_EXPORTS ON)
  set(ZDREL_LLVM_MACHINE i386)
endif()
include(cmake/export_definitions.cmake)
set(ZDREL_DEF_FILE ${CMAKE_BINARY_DIR}/ZDREL32.def)
zdrel_write_export_definitions(${PROJECT_SOURCE_DIR}/src/interface/exports.list
                               ${ZDREL_DEF_FILE} ${ZDREL_DECORATED_EXPORTS})
# ZDREL32.dll, the module name its export table gives, with the version
# resource, the export ordinals of the .def file and undecorated names.
# The version resource takes the project's version (the one place it is
# written); its text form runs minor and patch together, 1.3.4 as "1.34".
set(ZDREL_RC_VERSION "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, 0")
set(ZDREL_RC_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}${PROJECT_VERSION_PATCH}")
configure_file(src/interface/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
target_sources(zdrel32 PRIVATE ${CMAKE_BINARY_DIR}/version.rc ${ZDREL_DEF_FILE})
set_target_properties(zdrel32 PROPERTIES
  OUTPUT_NAME ZDREL32
  PREFIX ""
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a"
  LINK_DEPENDS ${ZDREL_DEF_FILE})
# The module ships stripped. A build with ZDREL_MODULE_SYMBOLS is the
# module's debugging symbols instead, for the Windows kit: the same objects
# compiled with -g as well (GCC's code does not change with -g) and linked
# without -s into the same bin/ZDREL32.dll (the linker derives the image
# base from that name), so that every loaded section is the stripped
# module's, byte for byte, plus DWARF and a symbol table. scripts/make-release
# builds both and compares the sections. The module carries no reference to a
# symbol file, so no debugger finds this one by itself: it is for gdb
# (add-symbol-file), addr2line and objdump to name the function and line of
# an address in ZDREL32.dll.
option(ZDREL_MODULE_SYMBOLS "Build the module with its debugging symbols (not the module that ships)" OFF)
if(ZDREL_MODULE_SYMBOLS)
  # The build directory named as the source root, so that a file of the
  # debugging information reads as ./src/... of the source tree.
  foreach(part IN ITEMS boundary core)
    target_compile_options(zdrel32_${part}_objects PRIVATE -g -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
  endforeach()
  target_link_options(zdrel32 PRIVATE -Wl,--no-insert-timestamp)
else()
  target_link_options(zdrel32 PRIVATE -Wl,--no-insert-timestamp -s)
endif()
set(ZDREL_KILL_AT)
if(ZDREL_DECORATED_EXPORTS)
  target_link_options(zdrel32 PRIVATE -Wl,--kill-at)
  set(ZDREL_KILL_AT -k)
endif()
# The import library the linker writes knows only the stripped names, but
# C callers compiled with the header ask for the decorated ones
# (WEP@4): dlltool -k writes one that maps each to its undecorated export.
# It runs beside its output, as dlltool names internal symbols after the
# output path and the build must not depend on where the tree lies.
# ZDREL32.lib is the same for Microsoft's linker, made by LLVM's dlltool.
find_program(ZDREL_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool PATHS /usr/lib/llvm-14/bin)
set(ZDREL_MSVC_IMPORT_LIBRARY)
if(ZDREL_LLVM_DLLTOOL)
  set(ZDREL_MSVC_IMPORT_LIBRARY
    COMMAND ${ZDREL_LLVM_DLLTOOL} -m ${ZDREL_LLVM_MACHINE} ${ZDREL_KILL_AT}
            -D ZDREL32.dll -d ${ZDREL_DEF_FILE} -l $<TARGET_FILE_DIR:zdrel32>/ZDREL32.lib)
endif()
add_custom_command(TARGET zdrel32 POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} ${ZDREL_KILL_AT} --deterministic-libraries
          -t zdrel32_implib -D ZDREL32.dll -d ${ZDREL_DEF_FILE}
          -l $<TARGET_LINKER_FILE_NAME:zdrel32>
  WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:zdrel32>
  ${ZDREL_MSVC_IMPORT_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E copy ${ZDREL_DEF_FILE} $<TARGET_FILE_DIR:zdrel32>/ZDREL32.def
  VERBATIM)

