# Cross-compiles for 64-bit Windows with Debian's mingw-w64, posix thread
# model (std::thread and std::mutex work; the runtime is linked statically).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORU_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${ORU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${ORU_MINGW_PREFIX}-windres)
set(CMAKE_AR           ${ORU_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${ORU_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot (and .deps/), never from
# the Linux system; programs (cmake -P, tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
