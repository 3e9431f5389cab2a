// The host's side of setting a value: resolving "NAME=VALUE" against the
// parameter list, and sending it through the codes the parameter's kind uses.
#include "HostText.h"
#include "Parameters.h"

#include <algorithm>
#include <cctype>

namespace oruhost {

using namespace ffgl;

namespace {

// Compares byte by byte, ignoring case as tolower sees it. The size test comes first so that b can
// be indexed by a's length, and the casts are needed because tolower is undefined for negative
// char values.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Matches exactly, case included, and the first match in list order wins. The result points into
// the caller's vector, so it is good only while that vector is unchanged; null means no match.
const ParameterInfo* findParameter(const std::vector<ParameterInfo>& parameters, const std::string& key) {
    // Names first, display names second: a display name may repeat another
    // parameter's name with different spacing.
    for (const ParameterInfo& p : parameters) {
        if (p.name && *p.name == key) return &p;
    }
    for (const ParameterInfo& p : parameters) {
        if (p.displayName && !p.displayName->empty() && *p.displayName == key) return &p;
    }
    return nullptr;
}

// Parses and checks in double and narrows to float only at the end, so a number too large for
// float is still compared as typed. Both ends of the range are allowed.
std::optional<float> numberInRange(const ParameterInfo& p, const std::string& text, std::string& error) {
    const std::string label = printable(p.label());
    const std::optional<double> number = parseNumber(text);
    if (!number) {
        error = "bad value '" + printable(text) + "' for " + label + ": expected a number";
        return std::nullopt;
    }
    const RangeStruct range = p.hostRange();
    // Ordering the ends lets a reversed range work: 1 .. 0 accepts 0.5 just as 0 .. 1 does.
    const double lo = std::min(range.min, range.max);
    const double hi = std::max(range.min, range.max);
    if (*number < lo || *number > hi) {
        error = "value " + printable(text) + " for " + label + " is outside its range " + fixedText(lo) + " .. " +
                fixedText(hi);
        return std::nullopt;
    }
    return static_cast<float>(*number);
}

// Looks for the exact label first and ignores case only if that fails, so labels "Add" and "ADD"
// can both be reached. Among identical labels the exact pass keeps the last one, while the second
// pass stops at its first match.
bool resolveOption(const ParameterInfo& p, const std::string& text, ParameterSetting& setting, std::string& error) {
    const std::string label = printable(p.label());
    const ParameterElement* chosen = nullptr;
    for (const ParameterElement& e : p.elements) {
        if (e.label == text) chosen = &e;
    }
    if (!chosen) {
        for (const ParameterElement& e : p.elements) {
            if (sameText(e.label, text)) {
                chosen = &e;
                break;
            }
        }
    }
    if (!chosen) {
        std::vector<std::string> labels;
        for (const ParameterElement& e : p.elements) labels.push_back(printable(e.label));
        error = "unknown option '" + printable(text) + "' for " + label + "; options: " +
                (labels.empty() ? std::string("(none)") : join(labels, ", "));
        return false;
    }
    // A label can be known while its value is not, and then there is nothing to send.
    if (!chosen->value) {
        error = "option '" + printable(text) + "' of " + label + " has no value (the plug-in refused code 36)";
        return false;
    }
    // The setting carries the element's value, not its position in the list. The description uses
    // the plug-in's spelling of the label rather than the user's.
    setting.value = *chosen->value;
    setting.description = label + " = " + printable(chosen->label);
    return true;
}

bool resolveSwitch(const ParameterInfo& p, const std::string& text, ParameterSetting& setting, std::string& error) {
    const std::string label = printable(p.label());
    // Each row is an on word and its off word, so the column index doubles as the off flag in the
    // loop below. A new pair must keep that order. Words match in whole, so "1.0" is refused.
    static const char* const kWords[][2] = {{"1", "0"}, {"on", "off"}, {"true", "false"}, {"yes", "no"}};
    for (const auto& words : kWords) {
        for (int off = 0; off < 2; ++off) {
            if (!sameText(text, words[off])) continue;
            setting.value = off ? 0.0f : 1.0f;
            setting.description = label + (off ? " = off" : " = on");
            return true;
        }
    }
    error = "bad value '" + printable(text) + "' for " + label + ": expected on/off, true/false or 1/0";
    return false;
}

// One number for every element, or one per element.
bool resolveBuffer(const ParameterInfo& p, const std::string& text, ParameterSetting& setting, std::string& error) {
    const std::string label = printable(p.label());
    const uint32_t count = p.elementCount.value_or(0);
    // Checked first because a single number would otherwise fill a list of no elements and count
    // as a success.
    if (count == 0) {
        error = "buffer " + label + " has no elements (code 31)";
        return false;
    }
    std::vector<float> values;
    size_t from = 0;
    // Takes one item per turn and leaves after the piece with no comma behind it. An empty piece,
    // as in "1,,2" or "1,", reaches numberInRange as empty text and is refused there, which also
    // sets the error.
    while (true) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::optional<float> v = numberInRange(p, item, error);
        if (!v) return false;
        values.push_back(*v);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // A lone number is spread before the count is compared. For 4 elements "0.5" becomes four
    // values, while "0.1,0.2" stays at two and is refused.
    if (values.size() == 1) values.assign(count, values[0]);
    if (values.size() != count) {
        error = "bad value for " + label + ": " + std::to_string(values.size()) + " numbers for its " +
                std::to_string(count) + " elements (give one for all, or one each)";
        return false;
    }
    setting.values = values;
    setting.description = label + " = " + std::to_string(count) + " values";
    return true;
}

}  // namespace

// Splits the assignment, finds the parameter, then lets its kind and type choose how the value
// text is read. Nothing is sent to the plug-in here; the result is for applySetting. On failure
// the optional is empty and error says why.
std::optional<ParameterSetting> resolveSetting(const std::vector<ParameterInfo>& parameters,
                                               const std::string& assignment, std::string& error) {
    const size_t eq = assignment.find('=');
    // The split is at the first equals sign, so "Title=a=b" sets Title to "a=b", and a name
    // containing one cannot be addressed. An empty name is refused, but an empty value goes on,
    // and a text parameter accepts it.
    if (eq == std::string::npos || eq == 0) {
        error = "bad --set '" + printable(assignment) + "': expected NAME=VALUE";
        return std::nullopt;
    }
    const std::string key = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);
    const ParameterInfo* found = findParameter(parameters, key);
    if (!found) {
        std::vector<std::string> names;
        // The message lists labels, so the user can see what to type after a misspelt name.
        for (const ParameterInfo& p : parameters) names.push_back(printable(p.label()));
        error = "unknown parameter '" + printable(key) + "'; valid names: " +
                (names.empty() ? std::string("(the plug-in has no parameters)") : join(names, ", "));
        return std::nullopt;
    }

    ParameterSetting setting;
    setting.index = found->index;
    setting.kind = found->kind();
    // A parameter that did not report its type is read as a standard number if its kind is Number.
    const uint32_t type = found->type.value_or(FF_TYPE_STANDARD);
    // Stays false unless a branch succeeds. A branch that leaves it false has already filled
    // error.
    bool ok = false;
    switch (setting.kind) {
    case ValueKind::Text:
        setting.text = text;
        setting.description = printable(found->label()) + " = \"" + printable(text) + "\"";
        ok = true;
        break;
    case ValueKind::Buffer: ok = resolveBuffer(*found, text, setting, error); break;
    case ValueKind::Number:
        if (type == FF_TYPE_OPTION) {
            ok = resolveOption(*found, text, setting, error);
        } else if (type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT) {
            ok = resolveSwitch(*found, text, setting, error);
        } else if (!knownType(type)) {
            // This test has to come before the plain number case, which would otherwise accept a
            // value for a type the host cannot interpret.
            error = "parameter " + printable(found->label()) + " has " + typeName(type) + ", which --set does not know";
        } else if (const std::optional<float> v = numberInRange(*found, text, error)) {
            setting.value = *v;
            setting.description = printable(found->label()) + " = " + fixedText(*v);
            ok = true;
        }
        break;
    }
    if (!ok) return std::nullopt;
    return setting;
}

// Builds a setting without parsing or range checks, so the caller answers for the value. Both
// value and text are stored, and the kind decides which one applySetting sends.
ParameterSetting settingFor(const ParameterInfo& p, float value, const std::string& text) {
    ParameterSetting setting;
    setting.index = p.index;
    setting.kind = p.kind();
    setting.value = value;
    setting.text = text;
    // Buffers are sent from values rather than value, so the number is repeated for each element.
    // An unknown element count gives an empty list.
    if (setting.kind == ValueKind::Buffer) setting.values.assign(p.elementCount.value_or(0), value);
    setting.description = printable(p.label()) + " = " + (setting.kind == ValueKind::Text ? "\"" + printable(text) + "\""
                                                                                         : fixedText(value));
    return setting;
}

// Fills two lists parallel to parameters, by position in that list and not by the parameter's own
// index. Earlier contents are replaced. A missing default becomes 0 or an empty string, so both
// lists can be indexed for any parameter whatever its kind.
void defaultValues(const std::vector<ParameterInfo>& parameters, std::vector<float>& values,
                   std::vector<std::string>& texts) {
    values.assign(parameters.size(), 0.0f);
    texts.assign(parameters.size(), std::string());
    for (size_t i = 0; i < parameters.size(); ++i) {
        values[i] = parameters[i].defaultValue.value_or(0.0f);
        texts[i] = parameters[i].defaultText.value_or("");
    }
}

// Sends one setting through the call its kind needs and returns whether the plug-in took it. The
// setting's values go out as they are, so checks belong in the code that built it.
bool applySetting(PluginModule& module, void* instance, const ParameterSetting& setting) {
    switch (setting.kind) {
    case ValueKind::Text: return module.setParameterText(instance, setting.index, setting.text);
    case ValueKind::Buffer: {
        bool ok = true;
        // The call stands before "&& ok" so that it still runs after an earlier element failed;
        // the other way round, the first refusal would skip the rest. One failure is enough to
        // make the result false, and an empty list gives true.
        for (size_t e = 0; e < setting.values.size(); ++e)
            ok = module.setParameterElement(instance, setting.index, static_cast<uint32_t>(e), setting.values[e]) && ok;
        return ok;
    }
    case ValueKind::Number: break;
    }
    return module.setParameter(instance, setting.index, setting.value);
}

}  // namespace oruhost
