# Removes every file an install listed in MANIFEST (install_manifest.txt),
# then the directories that install made, as DIRECTORIES
# (install_directories.txt) lists them, and those named for us
# (lib/cmake/zdrel32, share/doc/zdrel32), each only when it is left empty.
# A directory that was there before the install stays, even when empty.
#   cmake -DMANIFEST=BUILD/install_manifest.txt -DDIRECTORIES=BUILD/install_directories.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (install from this build tree first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(own_directories)
if(DIRECTORIES AND EXISTS "${DIRECTORIES}")
  file(STRINGS "${DIRECTORIES}" own_directories)
endif()
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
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
  file(GLOB left "${directory}/*" "${directory}/.*")
  if(IS_DIRECTORY "${directory}" AND NOT left)
    message(STATUS "Removing ${directory}/")
    file(REMOVE_RECURSE "${directory}")
  endif()
endforeach()
if(DIRECTORIES)
  file(REMOVE "${DIRECTORIES}")
endif()
