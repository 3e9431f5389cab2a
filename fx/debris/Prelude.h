// What the debris programs share, joined in front of their own text as the
// main programs share the common library: the shape numbers (shapes.txt),
// the key light and small helpers (prelude.glsl), and the random rolls
// (rolls.glsl).
#pragma once

#include <string>

namespace fx {

// `program` with the whole prelude right after its version line and any
// defines that follow it; `#line` keeps the program's own line numbers in
// compile errors.
std::string withDebrisPrelude(const std::string& program);
// The rolls alone, for a program that brings its own helpers.
std::string withDebrisRolls(const std::string& program);

}  // namespace fx
