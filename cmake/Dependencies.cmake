# GLEW loads the GL entry points on the host's context. Linux links the system
# library; the Windows DLL links a static GLEW built by scripts/build-glew-mingw.sh
# so that it needs no DLL beyond the system's opengl32.
if(WIN32)
  set(ORU_GLEW_ROOT "${CMAKE_SOURCE_DIR}/.deps/glew-mingw" CACHE PATH "Static mingw-w64 GLEW (include/, lib/libglew32.a)")
  if(NOT EXISTS "${ORU_GLEW_ROOT}/lib/libglew32.a")
    message(FATAL_ERROR "No static GLEW at ${ORU_GLEW_ROOT}; run scripts/build-glew-mingw.sh")
  endif()
  add_library(GLEW::GLEW STATIC IMPORTED)
  set_target_properties(GLEW::GLEW PROPERTIES
    IMPORTED_LOCATION "${ORU_GLEW_ROOT}/lib/libglew32.a"
    INTERFACE_COMPILE_DEFINITIONS GLEW_STATIC)
  target_include_directories(GLEW::GLEW SYSTEM INTERFACE "${ORU_GLEW_ROOT}/include")
  target_link_libraries(GLEW::GLEW INTERFACE opengl32)
  # No libstdc++/libgcc/winpthread DLLs: a user drops the DLL into a clean Windows.
  # -static makes the linker take libwinpthread.a over its import library.
  set(ORU_STATIC_RUNTIME_FLAGS -static -static-libgcc -static-libstdc++)
  # The same for every executable (oruhost.exe, tools), so they run anywhere too.
  add_link_options(${ORU_STATIC_RUNTIME_FLAGS})
else()
  set(OpenGL_GL_PREFERENCE GLVND)
  find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
  find_package(GLEW REQUIRED)
  set(ORU_STATIC_RUNTIME_FLAGS)
endif()
find_package(Threads REQUIRED)

# Header-only libraries from Debian (libstb-dev, libcli11-dev).
find_path(ORU_STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_path(ORU_CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
add_library(oru_stb INTERFACE)
target_include_directories(oru_stb SYSTEM INTERFACE ${ORU_STB_INCLUDE_DIR})
add_library(oru_cli11 INTERFACE)
target_include_directories(oru_cli11 SYSTEM INTERFACE ${ORU_CLI11_INCLUDE_DIR})

# A module both hosts can load: OruPrint.dll on Windows, OruPrint.so on Linux.
function(oru_plugin_module target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_options(${target} PRIVATE ${ORU_STATIC_RUNTIME_FLAGS})
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  endif()
endfunction()
