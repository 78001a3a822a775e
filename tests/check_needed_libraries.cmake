# The shared object needs the C library (and the dynamic loader, for its
# thread-local storage)
# and nothing else: the C++ runtime is linked into it, so that a C program
# loading it loads no libstdc++ or libgcc_s.
cmake_policy(SET CMP0007 NEW)
execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" name "${entry}")
  if(NOT name MATCHES "^(libc\\.so\\.6|ld-linux-x86-64\\.so\\.2)$")
    message(FATAL_ERROR "${LIBRARY} needs ${name}")
  endif()
endforeach()
message(STATUS "needs only the C library: ${needed}")
