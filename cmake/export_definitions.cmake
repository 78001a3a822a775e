# src/interface/exports.list is the one table of the exports; what the
# linkers need is written from it at configure time: the Windows module's
# export definitions (.def) and the shared object's version script. The
# Debian symbols file and the header's ordinals are checked against it
# (tests/check_export_table.py).
#
# The module's export definitions (.def):
#
# On 32-bit x86 a name carries its __stdcall argument size (UP_RegisterProduct@4),
# so that the linker finds the function, and --kill-at strips it from the
# exported name; dlltool -k then makes an import library that maps a C
# caller's decorated reference to the undecorated export. On x64 there is
# one calling convention and no decoration.
function(zdrel_write_export_definitions list_file def_file decorated)
  file(STRINGS ${list_file} lines REGEX "^[0-9]")
  set(text "; Made from src/interface/exports.list: undecorated names under fixed\n")
  string(APPEND text "; ordinals, base 1; ordinals 5, 6 and 8 stay empty.\n")
  string(APPEND text "LIBRARY \"ZDREL32.dll\"\nEXPORTS\n")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9]+) +([A-Za-z_0-9]+) +([0-9]+)$" matched "${line}")
    if(NOT matched)
      message(FATAL_ERROR "exports.list: cannot read \"${line}\"")
    endif()
    set(name ${CMAKE_MATCH_2})
    if(decorated)
      set(name "${name}@${CMAKE_MATCH_3}")
    endif()
    string(APPEND text "  ${name} @${CMAKE_MATCH_1}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${text}" @ONLY)
endfunction()

# Reads the exports' names from the table, in its order, into out_var.
function(zdrel_read_export_names list_file out_var)
  file(STRINGS ${list_file} lines REGEX "^[0-9]")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9]+ +([A-Za-z_0-9]+) +[0-9]+$")
      message(FATAL_ERROR "exports.list: cannot read \"${line}\"")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The shared object's version script: the exports and nothing else, under
# the version node (ZDREL32_1.0), or under none for the library as it was
# before its functions had a version. Programs linked against that one ask
# for the bare names, and the dynamic linker gives them the versioned ones;
# programs linked now ask for ZDREL32_1.0, so that a later library may add
# functions (ZDREL32_1.1) or change one under a new version while this one
# stays.
function(zdrel_write_version_script list_file script_file version)
  zdrel_read_export_names(${list_file} names)
  set(text "/* Made from src/interface/exports.list. */\n${version} {\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()
