# Warnings are errors in the project's own code (not in GLEW, stb or CLI11,
# which come in as system headers).
function(oru_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Werror)
endfunction()
