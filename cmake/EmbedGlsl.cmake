# Shader text lives in .glsl files; the build turns each into a constant
# (kNameVS / kNameFS / ...) in a generated header, so the DLL never reads
# shader files at run time. Runs in script mode so the cross build needs no
# host tool.
#
#   oru_embed_glsl(<target> HEADER <name.h> [NUMBERS table.txt] ENTRIES kConstA file_a.glsl ...)
#
# NUMBERS writes a table's shared numbers (see oru_embed_numbers) as
# `#define` lines into every program text of the call, below its version
# line.
#
# Files are relative to the calling folder; the header is generated into the
# target's binary folder and added to its include path.
set(ORU_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedGlslScript.cmake")
set(ORU_NUMBERS_TABLE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/NumbersTable.cmake")

function(oru_embed_glsl target)
  cmake_parse_arguments(ARG "" "HEADER;NUMBERS" "ENTRIES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_HEADER}")
  set(pairs "")
  set(deps "")
  set(numbers "")
  if(ARG_NUMBERS)
    get_filename_component(numbers "${ARG_NUMBERS}" ABSOLUTE)
    list(APPEND deps "${numbers}" "${ORU_NUMBERS_TABLE_SCRIPT}")
  endif()
  list(LENGTH ARG_ENTRIES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_ENTRIES ${i} name)
    list(GET ARG_ENTRIES ${j} file)
    get_filename_component(abs "${file}" ABSOLUTE)
    list(APPEND pairs "${name}=${abs}")
    list(APPEND deps "${abs}")
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DPAIRS=${pairs_arg}" "-DNUMBERS=${numbers}" -P "${ORU_EMBED_SCRIPT}"
    DEPENDS ${deps} "${ORU_EMBED_SCRIPT}"
    COMMENT "Embedding GLSL into ${ARG_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/generated")
endfunction()

# The numbers C++ and GLSL share, from one table (EmbedNumbersScript.cmake):
#
#   oru_embed_numbers(<target> HEADER <name.h> TABLE numbers.txt [GLSL kConstant])
set(ORU_NUMBERS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedNumbersScript.cmake")

function(oru_embed_numbers target)
  cmake_parse_arguments(ARG "" "HEADER;TABLE;GLSL" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_HEADER}")
  get_filename_component(table "${ARG_TABLE}" ABSOLUTE)
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DTABLE=${table}" "-DNAME=${ARG_GLSL}" -P "${ORU_NUMBERS_SCRIPT}"
    DEPENDS "${table}" "${ORU_NUMBERS_SCRIPT}" "${ORU_NUMBERS_TABLE_SCRIPT}"
    COMMENT "Writing the shared numbers into ${ARG_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/generated")
endfunction()
