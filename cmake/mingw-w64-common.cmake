# What the two mingw-w64 toolchains share; each sets ZDREL_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR, then includes this.
# The posix thread model gives the tests std::thread; the module links its
# runtime statically, so it still imports only KERNEL32.dll and the C runtime.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZDREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZDREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZDREL_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${ZDREL_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${ZDREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in whatever WINEPREFIX the caller set up.
find_program(ZDREL_WINE wine)
if(ZDREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZDREL_WINE})
endif()
