// How many GL objects of each kind are alive on the current context, found by
// asking glIs* about every name up to a bound: drivers hand out small names
// first, so the live ones sit below it. Two censuses around something the
// host did tell what it left behind.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace oruhost {

struct GLObjectCensus {
    static constexpr size_t kKinds = 11;
    std::array<size_t, kKinds> live{};

    static GLObjectCensus take();
    // "3 textures, 1 framebuffer" for the kinds of which `after` holds more
    // than `before`; empty when none.
    static std::string growth(const GLObjectCensus& before, const GLObjectCensus& after);
};

}  // namespace oruhost
