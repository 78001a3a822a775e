# The shared object's dynamic symbol table must define the library's
# functions and nothing else, each under the version VERSION.
cmake_policy(SET CMP0007 NEW)
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(defined)
foreach(line IN LISTS lines)
  # The version node itself is an absolute symbol; every function is
  # defined as the default (@@) under it.
  if(line MATCHES " A ${VERSION}$")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  if(NOT name MATCHES "@@${VERSION}$")
    message(FATAL_ERROR "${name}: not under the version ${VERSION}")
  endif()
  string(REGEX REPLACE "@@.*" "" name "${name}")
  list(APPEND defined "${name}")
endforeach()
list(SORT defined)

# EXPECTED is the export table, src/interface/exports.list: ordinal, name,
# argument bytes a line.
file(STRINGS ${EXPECTED} rows REGEX "^[0-9]+ ")
set(expected)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9]+ +([A-Za-z_0-9]+) .*" "\\1" name "${row}")
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)

if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported: ${defined}\nexpected: ${expected}")
endif()
list(LENGTH defined count)
message(STATUS "${count} symbols, as expected")
