# Cross-builds this same source tree for 64-bit Windows with mingw-w64 into
# ${CMAKE_BINARY_DIR}/win as part of the normal build: OruPrint.dll,
# OruCopy.dll and oruhost.exe land in win/bin. The tests in tests/windows
# check them and run them under Wine.
include(ExternalProject)

set(ORU_WIN_BINARY_DIR "${CMAKE_BINARY_DIR}/win")
set(ORU_WIN_BIN_DIR "${ORU_WIN_BINARY_DIR}/bin")
set(ORU_WIN_GLEW_ROOT "${CMAKE_SOURCE_DIR}/.deps/glew-mingw" CACHE PATH "Static mingw-w64 GLEW for the cross build")

find_program(ORU_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT ORU_MINGW_CXX)
  message(FATAL_ERROR "ORU_WINDOWS_CROSS needs x86_64-w64-mingw32-g++-posix; run scripts/setup.sh")
endif()
if(NOT EXISTS "${ORU_WIN_GLEW_ROOT}/lib/libglew32.a")
  message(FATAL_ERROR "ORU_WINDOWS_CROSS needs a static GLEW in ${ORU_WIN_GLEW_ROOT}; run scripts/build-glew-mingw.sh")
endif()

# stb and CLI11 are header-only and portable, but their Debian folder is
# /usr/include, which must not reach the mingw compiler's include path
# (glibc's headers would shadow mingw's). Copy just those headers aside.
set(ORU_WIN_HEADERS "${CMAKE_BINARY_DIR}/win-headers")
file(MAKE_DIRECTORY "${ORU_WIN_HEADERS}/stb")
file(GLOB _oru_stb_headers "${ORU_STB_INCLUDE_DIR}/stb_*.h")
file(COPY ${_oru_stb_headers} DESTINATION "${ORU_WIN_HEADERS}/stb")
file(COPY "${ORU_CLI11_INCLUDE_DIR}/CLI" DESTINATION "${ORU_WIN_HEADERS}")

set(ORU_WIN_OUTPUTS "${ORU_WIN_BIN_DIR}/OruPrint.dll" "${ORU_WIN_BIN_DIR}/OruCopy.dll")
if(ORU_BUILD_HOST)
  list(APPEND ORU_WIN_OUTPUTS "${ORU_WIN_BIN_DIR}/oruhost.exe")
endif()

ExternalProject_Add(oru_windows
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${ORU_WIN_BINARY_DIR}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw64.cmake"
    "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    -DORU_BUILD_TESTS=OFF
    "-DORU_BUILD_HOST=${ORU_BUILD_HOST}"
    -DORU_WINDOWS_CROSS=OFF
  CMAKE_CACHE_ARGS
    "-DORU_GLEW_ROOT:PATH=${ORU_WIN_GLEW_ROOT}"
    "-DORU_STB_INCLUDE_DIR:PATH=${ORU_WIN_HEADERS}/stb"
    "-DORU_CLI11_INCLUDE_DIR:PATH=${ORU_WIN_HEADERS}"
  # The inner build tracks its own dependencies; always running it is what
  # makes a source edit reach the DLL.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${ORU_WIN_OUTPUTS}
  LOG_CONFIGURE ON
  LOG_OUTPUT_ON_FAILURE ON)
