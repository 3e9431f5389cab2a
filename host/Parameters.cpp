#include "Parameters.h"

#include "HostText.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace oruhost {

using namespace ffgl;

namespace {
// More labels than any real option list; a broken count must not make the
// host ask forever.
constexpr uint32_t kMaxElements = 1024;

bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
}  // namespace

std::string ParameterInfo::label() const { return name ? *name : "#" + std::to_string(index); }

RangeStruct ParameterInfo::hostRange() const {
    if (range) return *range;
    return RangeStruct{0.0f, 1.0f};
}

std::string typeName(uint32_t type) {
    switch (type) {
    case FF_TYPE_BOOLEAN: return "boolean";
    case FF_TYPE_EVENT: return "event";
    case FF_TYPE_STANDARD: return "standard";
    case FF_TYPE_OPTION: return "option";
    case FF_TYPE_BUFFER: return "buffer";
    case FF_TYPE_INTEGER: return "integer";
    case FF_TYPE_FILE: return "file";
    case FF_TYPE_TEXT: return "text";
    default: return "type " + std::to_string(type);
    }
}

std::string pluginTypeName(uint32_t type) {
    switch (type) {
    case FF_EFFECT: return "effect";
    case FF_SOURCE: return "source";
    case FF_MIXER: return "mixer";
    default: return "type " + std::to_string(type);
    }
}

std::vector<ParameterInfo> queryParameters(PluginModule& module, void* instance) {
    std::vector<ParameterInfo> list;
    const std::optional<uint32_t> count = module.numParameters();
    if (!count) return list;
    for (uint32_t i = 0; i < *count && i < 4096; ++i) {
        ParameterInfo p;
        p.index = i;
        p.name = module.parameterName(i);
        p.type = module.parameterType(i);
        p.defaultValue = module.parameterDefault(i);
        p.range = module.parameterRange(i);
        p.elementCount = module.numParameterElements(i);
        if (p.elementCount) {
            for (uint32_t e = 0; e < *p.elementCount && e < kMaxElements; ++e) {
                ParameterElement element;
                element.label = module.parameterElementName(i, e).value_or("");
                element.value = module.parameterElementValue(i, e);
                p.elements.push_back(element);
            }
        }
        if (instance) p.displayName = module.parameterDisplayName(instance, i);
        list.push_back(std::move(p));
    }
    return list;
}

std::optional<ParameterSetting> resolveSetting(const std::vector<ParameterInfo>& parameters,
                                               const std::string& assignment, std::string& error) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "bad --set '" + printable(assignment) + "': expected NAME=VALUE";
        return std::nullopt;
    }
    const std::string key = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);

    // Names first, display names second: a display name may repeat another
    // parameter's name with different spacing.
    const ParameterInfo* found = nullptr;
    for (const ParameterInfo& p : parameters) {
        if (p.name && *p.name == key) {
            found = &p;
            break;
        }
    }
    if (!found) {
        for (const ParameterInfo& p : parameters) {
            if (p.displayName && *p.displayName == key) {
                found = &p;
                break;
            }
        }
    }
    if (!found) {
        std::vector<std::string> names;
        for (const ParameterInfo& p : parameters) names.push_back(printable(p.label()));
        error = "unknown parameter '" + printable(key) + "'; valid names: " +
                (names.empty() ? std::string("(the plug-in has no parameters)") : join(names, ", "));
        return std::nullopt;
    }

    ParameterSetting setting;
    setting.index = found->index;
    const std::string label = printable(found->label());
    const uint32_t type = found->type.value_or(FF_TYPE_STANDARD);

    if (type == FF_TYPE_OPTION) {
        std::vector<std::string> labels;
        for (const ParameterElement& e : found->elements) labels.push_back(printable(e.label));
        const ParameterElement* chosen = nullptr;
        for (const ParameterElement& e : found->elements) {
            if (e.label == text) chosen = &e;
        }
        if (!chosen) {
            for (const ParameterElement& e : found->elements) {
                if (sameText(e.label, text)) {
                    chosen = &e;
                    break;
                }
            }
        }
        if (!chosen) {
            error = "unknown option '" + printable(text) + "' for " + label + "; options: " +
                    (labels.empty() ? std::string("(none)") : join(labels, ", "));
            return std::nullopt;
        }
        if (!chosen->value) {
            error = "option '" + printable(text) + "' of " + label + " has no value (the plug-in refused code 36)";
            return std::nullopt;
        }
        setting.value = *chosen->value;
        setting.description = label + " = " + printable(chosen->label);
        return setting;
    }

    if (type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT) {
        static const char* const kWords[][2] = {{"1", "0"}, {"on", "off"}, {"true", "false"}, {"yes", "no"}};
        for (const auto& words : kWords) {
            for (int off = 0; off < 2; ++off) {
                if (!sameText(text, words[off])) continue;
                setting.value = off ? 0.0f : 1.0f;
                setting.description = label + (off ? " = off" : " = on");
            }
        }
        if (setting.description.empty()) {
            error = "bad value '" + printable(text) + "' for " + label + ": expected on/off, true/false or 1/0";
            return std::nullopt;
        }
        return setting;
    }

    if (type != FF_TYPE_STANDARD && type != FF_TYPE_INTEGER) {
        error = "parameter " + label + " has type " + typeName(type) + ", which --set does not take";
        return std::nullopt;
    }
    const std::optional<double> number = parseNumber(text);
    if (!number) {
        error = "bad value '" + printable(text) + "' for " + label + ": expected a number";
        return std::nullopt;
    }
    const RangeStruct range = found->hostRange();
    const double lo = std::min(range.min, range.max);
    const double hi = std::max(range.min, range.max);
    if (*number < lo || *number > hi) {
        error = "value " + printable(text) + " for " + label + " is outside its range " + fixedText(lo) + " .. " +
                fixedText(hi);
        return std::nullopt;
    }
    setting.value = static_cast<float>(*number);
    setting.description = label + " = " + fixedText(setting.value);
    return setting;
}

std::string parameterTable(const std::vector<ParameterInfo>& parameters) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"index", "name", "display name", "type", "min", "max", "default", "options"});
    for (const ParameterInfo& p : parameters) {
        std::vector<std::string> row;
        row.push_back(std::to_string(p.index));
        row.push_back(p.name ? printable(*p.name) : "(failed)");
        row.push_back(p.displayName ? printable(*p.displayName) : "(failed)");
        row.push_back(p.type ? typeName(*p.type) : "(failed)");
        row.push_back(p.range ? fixedText(p.range->min) : "-");
        row.push_back(p.range ? fixedText(p.range->max) : "-");
        row.push_back(p.defaultValue ? fixedText(*p.defaultValue) : "(failed)");
        std::vector<std::string> options;
        for (size_t e = 0; e < p.elements.size(); ++e) {
            std::string option = printable(p.elements[e].label);
            const std::optional<float>& v = p.elements[e].value;
            if (!v)
                option += "=(failed)";
            else if (*v != static_cast<float>(e))
                option += "=" + fixedText(*v);
            options.push_back(option);
        }
        row.push_back(options.empty() ? "-" : join(options, " | "));
        rows.push_back(std::move(row));
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace oruhost
