# Writes the module's export definitions (.def) from src/interface/exports.list.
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
