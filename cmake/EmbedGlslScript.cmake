# cmake -DOUT=header.h -DPAIRS="kName=/abs/file.glsl|kOther=/abs/other.glsl" -P EmbedGlslScript.cmake
string(REPLACE "|" ";" pairs "${PAIRS}")
set(body "// Generated from .glsl files at build time; edit those, not this.\n#pragma once\n\n")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 file)
  file(READ "${file}" text)
  get_filename_component(base "${file}" NAME)
  # A raw string literal keeps the text byte for byte; the delimiter cannot
  # occur in GLSL.
  string(APPEND body "// ${base}\ninline constexpr const char ${name}[] = R\"oruglsl(${text})oruglsl\";\n\n")
endforeach()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}" "${body}")
