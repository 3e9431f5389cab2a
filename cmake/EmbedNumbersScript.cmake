# cmake -DOUT=header.h -DTABLE=/abs/numbers.txt -DNAME=kConstant -P EmbedNumbersScript.cmake
#
# The numbers C++ and GLSL share, from one table (NumbersTable.cmake): C++
# gets the enums in namespace fx, GLSL the `#define` lines as the constant
# NAME (when given), which the programs join in front.
include("${CMAKE_CURRENT_LIST_DIR}/NumbersTable.cmake")
oru_read_numbers("${TABLE}" enums glsl)
get_filename_component(base "${TABLE}" NAME)
set(body "// Generated from ${base} at build time; edit that, not this.\n#pragma once\n\nnamespace fx {\n\n${enums}")
if(NOT NAME STREQUAL "")
  string(APPEND body "inline constexpr const char ${NAME}[] = R\"oruglsl(${glsl})oruglsl\";\n\n")
endif()
string(APPEND body "}  // namespace fx\n")
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}" "${body}")
