/*
 * Turns numbers the host sets into values that fit each parameter kind, then into uniforms and
 * display text. The SetValue overrides ignore NaN and infinity, which keeps the previous value.
 * Uploads read the value latched for the frame and display text the live one, so the two can
 * differ mid-frame.
 */
#include "Params.h"

#include <cmath>
#include <cstdio>

#include "ffgl/ffglex/FFGLShader.h"

namespace ffglqs {

void Param::Upload(ffglex::FFGLShader& shader) const { shader.Set(GetName().c_str(), GetFrameValue()); }

std::string Param::DisplayText() const {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3g", static_cast<double>(GetValue()));
    return text;
}

ParamRange::ParamRange(std::string name, float defaultValue, ffgl::RangeStruct range)
    : Param(std::move(name), ffgl::FF_TYPE_STANDARD, defaultValue), range_(range) {
    // The base has stored the default unclamped; this clamps the live value, which the next Latch
    // carries into the frame.
    SetValue(defaultValue);
}

void ParamRange::SetValue(float value) {
    if (!std::isfinite(value)) return;
    // A range may run backwards: 1 to 0 still clamps to 0..1.
    const float lo = std::fmin(range_.min, range_.max);
    const float hi = std::fmax(range_.min, range_.max);
    StoreValue(std::fmin(std::fmax(value, lo), hi));
}

std::string ParamRange::DisplayText() const {
    char text[32];
    // Whole-number ranges (cell sizes, counts) read best without decimals.
    const float v = GetValue();
    // On 0..64, 8 shows as "8" and 8.5 as "8.50"; on 0..1, 1 shows as "1.00".
    if (std::fabs(range_.max - range_.min) >= 10.0f && std::fabs(v - std::round(v)) < 1e-4f)
        std::snprintf(text, sizeof(text), "%.0f", static_cast<double>(v));
    else
        std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(v));
    return text;
}

// The base is initialised before options_, so the size is read before the list is moved away.
ParamOption::ParamOption(std::string name, std::vector<Option> options, size_t defaultIndex)
    : Param(std::move(name), ffgl::FF_TYPE_OPTION, static_cast<float>(defaultIndex < options.size() ? defaultIndex : 0)),
      options_(std::move(options)) {}

void ParamOption::SetValue(float value) {
    if (!std::isfinite(value)) return;
    const float index = std::round(value);
    // With three options, 1.5 rounds to 2, but 2.5 rounds to 3 and falls back to 0.
    StoreValue(index >= 0.0f && index < static_cast<float>(options_.size()) ? index : 0.0f);
}

ffgl::RangeStruct ParamOption::GetRange() const {
    // The maximum is inclusive; the empty test keeps size() - 1 from wrapping.
    return {0.0f, options_.empty() ? 0.0f : static_cast<float>(options_.size() - 1)};
}

const std::string* ParamOption::GetElementName(size_t index) const {
    return index < options_.size() ? &options_[index].label : nullptr;
}

std::string ParamOption::DisplayText() const {
    return options_.empty() ? std::string() : options_[GetSelectedIndex()].label;
}

ParamBool::ParamBool(std::string name, bool defaultValue)
    : Param(std::move(name), ffgl::FF_TYPE_BOOLEAN, defaultValue ? 1.0f : 0.0f) {}

void ParamBool::SetValue(float value) {
    if (!std::isfinite(value)) return;
    StoreValue(value > 0.5f ? 1.0f : 0.0f);
}

void ParamBool::Upload(ffglex::FFGLShader& shader) const {
    shader.Set(GetName().c_str(), GetFrameValue() > 0.5f ? 1 : 0);
}

}  // namespace ffglqs
