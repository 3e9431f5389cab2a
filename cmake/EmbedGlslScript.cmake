# cmake -DOUT=header.h -DPAIRS="kName=/abs/file.glsl|kOther=/abs/other.glsl" [-DNUMBERS=/abs/table.txt] -P EmbedGlslScript.cmake
#
# With NUMBERS, every program text (one that starts with its #version line)
# gets the table's `#define` lines (NumbersTable.cmake) right below that
# line, then `#line 2`, so compile errors keep the file's own line numbers.
# Pieces without a version line (libraries joined into programs) are kept
# as they are.
if(DEFINED NUMBERS AND NOT NUMBERS STREQUAL "")
  include("${CMAKE_CURRENT_LIST_DIR}/NumbersTable.cmake")
  oru_read_numbers("${NUMBERS}" unused defines)
endif()
string(REPLACE "|" ";" pairs "${PAIRS}")
set(body "// Generated from .glsl files at build time; edit those, not this.\n#pragma once\n\n")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 file)
  file(READ "${file}" text)
  get_filename_component(base "${file}" NAME)
  if(DEFINED defines AND text MATCHES "^#version[^\n]*\n")
    string(LENGTH "${CMAKE_MATCH_0}" head)
    string(SUBSTRING "${text}" 0 ${head} version)
    string(SUBSTRING "${text}" ${head} -1 rest)
    set(text "${version}${defines}#line 2\n${rest}")
  endif()
  # A raw string literal keeps the text byte for byte; the delimiter cannot
  # occur in GLSL.
  string(APPEND body "// ${base}\ninline constexpr const char ${name}[] = R\"oruglsl(${text})oruglsl\";\n\n")
endforeach()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}" "${body}")
