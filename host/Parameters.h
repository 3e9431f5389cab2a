// A plug-in's parameter list as a host reads it, and the host's side of
// setting values: by name, display name or option label, in the parameter's
// own units. Every kind a host meets: numbers (ranges, colours, positions,
// options, switches), strings (text and file) and buffers of numbers.
#pragma once

#include "PluginModule.h"

#include <optional>
#include <string>
#include <vector>

namespace oruhost {

struct ParameterElement {
    std::string label;
    std::optional<float> value;
};

// How a parameter's value travels through codes 6, 8 and 9.
enum class ValueKind {
    Number,  // float bits
    Text,    // a pointer to a NUL-terminated string (text and file)
    Buffer,  // element by element through code 37
};
ValueKind valueKind(uint32_t type);

struct ParameterInfo {
    uint32_t index = 0;
    std::optional<std::string> name;
    std::optional<std::string> displayName;  // needs an instance (code 51); empty: show the name
    std::optional<uint32_t> type;
    std::optional<float> defaultValue;        // numbers
    std::optional<std::string> defaultText;   // text and file
    std::optional<ffgl::RangeStruct> range;  // code 41, in the parameter's own units
    std::optional<uint32_t> elementCount;     // option labels, buffer values
    std::vector<ParameterElement> elements;   // options only
    std::vector<uint32_t> separators;         // option menus: a line before each of these elements
    std::vector<std::string> extensions;      // file parameters
    std::optional<std::string> group;
    std::optional<uint32_t> usage;            // buffers: FFT or not
    bool hidden = false;                      // code 45 answered 0

    std::string label() const;  // the name, or "#index" when it has none
    // The range a host offers: code 41, else 0..1.
    ffgl::RangeStruct hostRange() const;
    ValueKind kind() const { return valueKind(type.value_or(ffgl::FF_TYPE_STANDARD)); }
};

// "standard", "red", "hue", ... and "type 77" for codes nobody defined.
std::string typeName(uint32_t type);
bool knownType(uint32_t type);
// "effect", "source", "mixer".
std::string pluginTypeName(uint32_t type);

// Reads every parameter's answers in a host's order; display names too when
// an instance is given.
std::vector<ParameterInfo> queryParameters(PluginModule& module, void* instance);

// One value for one parameter, of the parameter's own kind.
struct ParameterSetting {
    uint32_t index = 0;
    ValueKind kind = ValueKind::Number;
    float value = 0.0f;
    std::string text;
    std::vector<float> values;  // a buffer's elements, from the first
    std::string description;    // "Palette = Riso" for messages
};

// Sends the setting through the codes its kind uses; false when the plug-in
// refused any of them.
bool applySetting(PluginModule& module, void* instance, const ParameterSetting& setting);

// "NAME=VALUE": NAME is a name or display name; VALUE a number within the
// parameter's range, an option label, on/off/true/false for switches, any
// string for text and file parameters, and for buffers one number for every
// element or a comma-separated number per element.
std::optional<ParameterSetting> resolveSetting(const std::vector<ParameterInfo>& parameters,
                                               const std::string& assignment, std::string& error);

// A setting that puts `p` to `value` (a buffer: every element; `text` for
// text and file parameters), described as --set would.
ParameterSetting settingFor(const ParameterInfo& p, float value, const std::string& text);
// Each parameter's default: numbers in `values` (0 where it gave none),
// strings in `texts`.
void defaultValues(const std::vector<ParameterInfo>& parameters, std::vector<float>& values,
                   std::vector<std::string>& texts);

// The deterministic table of the info command.
std::string parameterTable(const std::vector<ParameterInfo>& parameters);

}  // namespace oruhost
