/*
 * Decides whether a plug-in's output colour is straight or premultiplied, and checks and converts
 * images by that decision. colourConvention() works from the plug-in's type and declared API
 * version and adds a sentence of explanation; its output value is what the other functions take as
 * their colour argument.
 */
#include "ColourRule.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace oruhost {

using namespace ffgl;

ColourConvention colourConvention(uint32_t pluginType, uint32_t apiMajor, uint32_t apiMinor) {
    const std::string api = "API " + std::to_string(apiMajor) + "." + std::to_string(apiMinor);
    // The minor version counts only within major 2: 2.3 and 3.0 pass, 2.2 and 1.9 do not.
    const bool from23 = apiMajor > 2 || (apiMajor == 2 && apiMinor >= 3);
    ColourConvention c;
    if (pluginType == FF_SOURCE && !from23) {
        c.output = OutputColour::Straight;
        c.why = "a source declaring " + api + " returns straight colour; the host premultiplies it";
    } else if (pluginType == FF_SOURCE) {
        c.why = "a source declaring " + api + " returns premultiplied colour, as every type does from API 2.3";
    } else {
        c.why = std::string("a") + (pluginType == FF_EFFECT ? "n " : " ") + pluginTypeName(pluginType) +
                " declaring " + api + " gets premultiplied inputs and returns premultiplied colour, whatever its API";
    }
    return c;
}

ColourConvention colourConvention(const PluginInfoStruct& info) {
    return colourConvention(info.PluginType, info.APIMajorVersion, info.APIMinorVersion);
}

const char* colourName(OutputColour colour) { return colour == OutputColour::Straight ? "straight" : "premultiplied"; }

PremultipliedVerdict checkOutput(const PremultipliedImage& image, OutputColour colour, float tolerance) {
    return colour == OutputColour::Premultiplied ? checkPremultiplied(image, tolerance)
                                                 : checkStraight(image, tolerance);
}

void toPremultiplied(PremultipliedImage& image, OutputColour colour) {
    if (colour == OutputColour::Premultiplied) return;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        float* p = &image.rgba[i];
        // Alpha is cleaned first because the colours are multiplied by it. With alpha 0.5, a
        // colour of 0.8 becomes 0.4 and one of 1.5 is clamped to 1 and becomes 0.5; an alpha that
        // is not finite turns the whole pixel to zero.
        const float a = std::isfinite(p[3]) ? std::clamp(p[3], 0.0f, 1.0f) : 0.0f;
        for (int c = 0; c < 3; ++c) p[c] = std::isfinite(p[c]) ? std::clamp(p[c], 0.0f, 1.0f) * a : 0.0f;
        p[3] = a;
    }
}

Image toStraightImage(const PremultipliedImage& image, OutputColour colour) {
    if (colour == OutputColour::Premultiplied) return unpremultiply(image);
    Image out{image.width, image.height, std::vector<uint8_t>(image.rgba.size())};
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        const float v = image.rgba[i];
        // Straight values need only scaling and rounding, so 0.5 becomes 127.5 and then 128. The
        // finite test comes first because clamp lets NaN through, and NaN has no valid integer
        // conversion.
        out.rgba[i] = std::isfinite(v) ? static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) : 0;
    }
    return out;
}

}  // namespace oruhost
