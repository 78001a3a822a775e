# Removes every file an install listed in MANIFEST (install_manifest.txt),
# then the directories of ours that are left empty. Directories that other
# packages share (lib, share/man/man1) are left alone even when empty.
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (install from this build tree first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(own_directories)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  # Walk up through the directories named for us (lib/cmake/zdrel32,
  # share/doc/zdrel32, the Python package), nearest first.
  get_filename_component(directory "${file}" DIRECTORY)
  while(directory MATCHES "zdrel32[^/]*$")
    list(APPEND own_directories "${directory}")
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES own_directories)
# Deepest first, so that a parent is empty by the time it comes.
list(SORT own_directories ORDER DESCENDING)
foreach(directory IN LISTS own_directories)
  file(GLOB left "${directory}/*")
  if(IS_DIRECTORY "${directory}" AND NOT left)
    file(REMOVE_RECURSE "${directory}")
  endif()
endforeach()
