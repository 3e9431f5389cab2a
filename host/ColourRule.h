// Which colour convention a plug-in's output is in, as the main host decides
// it: effects and mixers return premultiplied colour; a source that declares
// FFGL API 2.2 or older returns straight colour, which the host premultiplies
// itself; from API 2.3 every type returns premultiplied colour. A host that
// judges or shows a straight source as premultiplied gets its picture wrong.
#pragma once

#include "HostImage.h"
#include "ffgl/FFGLAbi.h"

#include <cstdint>
#include <string>

namespace oruhost {

enum class OutputColour { Premultiplied, Straight };

struct ColourConvention {
    OutputColour output = OutputColour::Premultiplied;
    std::string why;  // "a source declaring API 2.1 returns straight colour; the host premultiplies it"
};

ColourConvention colourConvention(uint32_t pluginType, uint32_t apiMajor, uint32_t apiMinor);
ColourConvention colourConvention(const ffgl::PluginInfoStruct& info);

// "premultiplied" or "straight".
const char* colourName(OutputColour colour);

// Valid output by the convention: finite and within 0..1 always; colour not
// above alpha only for premultiplied output.
PremultipliedVerdict checkOutput(const PremultipliedImage& image, OutputColour colour, float tolerance);

// Straight output multiplied by its alpha (clamped to 0..1 first, as a host's
// blend would), so it composites like any other layer; premultiplied output
// is left as it is.
void toPremultiplied(PremultipliedImage& image, OutputColour colour);

// The output as a file holds it, straight: straight output as it came (only
// clamped and rounded), so a pixel's colour survives a low alpha; premultiplied
// output divided by its alpha.
Image toStraightImage(const PremultipliedImage& image, OutputColour colour);

}  // namespace oruhost
