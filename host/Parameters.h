// A plug-in's parameter list as a host reads it, and the host's side of
// setting values: by name, display name or option label, in the parameter's
// own units.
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

struct ParameterInfo {
    uint32_t index = 0;
    std::optional<std::string> name;
    std::optional<std::string> displayName;  // needs an instance (code 51)
    std::optional<uint32_t> type;
    std::optional<float> defaultValue;
    std::optional<ffgl::RangeStruct> range;  // code 41, in the parameter's own units
    std::optional<uint32_t> elementCount;
    std::vector<ParameterElement> elements;

    std::string label() const;  // the name, or "#index" when it has none
    // The range a host offers: code 41, else 0..1.
    ffgl::RangeStruct hostRange() const;
};

std::string typeName(uint32_t type);
// "effect", "source", "mixer".
std::string pluginTypeName(uint32_t type);

// Reads name, type, default, range and option elements of every parameter
// in a host's order; display names too when an instance is given.
std::vector<ParameterInfo> queryParameters(PluginModule& module, void* instance);

struct ParameterSetting {
    uint32_t index = 0;
    float value = 0.0f;
    std::string description;  // "Palette = Riso (2)" for messages
};

// "NAME=VALUE": NAME is a name or display name; VALUE a number within the
// parameter's range, an option label, or for booleans on/off/true/false.
std::optional<ParameterSetting> resolveSetting(const std::vector<ParameterInfo>& parameters,
                                               const std::string& assignment, std::string& error);

// The deterministic table of the info command.
std::string parameterTable(const std::vector<ParameterInfo>& parameters);

}  // namespace oruhost
