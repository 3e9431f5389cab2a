// The debris programs that draw random numbers (the simulation, the slots'
// blink) share rolls.glsl: it is joined in front of their own text.
#pragma once

#include <string>

namespace fx {

// `program` with the rolls right after its version line; `#line` keeps the
// program's own line numbers in compile errors.
std::string withDebrisRolls(const std::string& program);

}  // namespace fx
