/*
 * Judges the answers a plug-in gave about one parameter and plans the values to try on it. Both
 * jobs work from an already filled ParameterInfo and make no plug-in calls. parameterProblems
 * gathers messages, handing ranges and options to helpers that append to the same list, while
 * sweepSettings builds ready settings in the order they are to be sent. Both stop early when the
 * type is missing or unknown, because the remaining answers can only be read in the light of the
 * type.
 */
#include "ParameterChecks.h"

#include "HostText.h"

#include <algorithm>
#include <cmath>

namespace oruhost {

using namespace ffgl;

namespace {

// Counted in bytes, not characters, so UTF-8 labels reach it sooner.
constexpr size_t kMaxSaneName = 256;

bool saneLabel(const std::string& s) { return !s.empty() && s.size() <= kMaxSaneName && !hasControl(s); }

// Types whose values are numbers within a range (0..1 unless code 41 says).
bool isRangeType(uint32_t type) {
    return valueKind(type) == ValueKind::Number && knownType(type) && type != FF_TYPE_BOOLEAN &&
           type != FF_TYPE_EVENT && type != FF_TYPE_OPTION;
}

// The type must be present, since it is dereferenced at once; parameterProblems returns before
// this call when it is not.
void rangeProblems(const ParameterInfo& p, std::vector<std::string>& problems) {
    // Standard and integer ranges come from code 41; the other kinds may go without.
    const uint32_t type = *p.type;
    if (!p.range) {
        if (type == FF_TYPE_STANDARD || type == FF_TYPE_INTEGER) problems.push_back("no range (code 41 failed)");
        return;
    }
    // Writing the test as not-less-than also catches equal ends, such as 1 .. 1. The return keeps
    // a default from being measured against a range that means nothing.
    if (!std::isfinite(p.range->min) || !std::isfinite(p.range->max) || !(p.range->min < p.range->max)) {
        problems.push_back("range " + fixedText(p.range->min) + " .. " + fixedText(p.range->max) +
                           " is not finite and increasing");
        return;
    }
    // The ends are inclusive. A NaN default passes both comparisons and is reported by the
    // caller's finite test instead. Buffers get the range test above but not this one.
    if (p.kind() == ValueKind::Number && p.defaultValue &&
        (*p.defaultValue < p.range->min || *p.defaultValue > p.range->max))
        problems.push_back("default " + fixedText(*p.defaultValue) + " outside its range " +
                           fixedText(p.range->min) + " .. " + fixedText(p.range->max));
}

void optionProblems(const ParameterInfo& p, std::vector<std::string>& problems) {
    if (!p.elementCount || *p.elementCount == 0) {
        problems.push_back("an option parameter without elements (code 31)");
        return;
    }
    // Set when an element's value equals the default exactly, with no tolerance. With values 0, 1
    // and 2, a default of 1.5 is reported.
    bool defaultIsAnOption = false;
    for (size_t e = 0; e < p.elements.size(); ++e) {
        const ParameterElement& el = p.elements[e];
        if (!saneLabel(el.label)) problems.push_back("element " + std::to_string(e) + " has no sane label (code 35)");
        if (!el.value || !std::isfinite(*el.value))
            problems.push_back("element " + std::to_string(e) + " has no finite value (code 36)");
        else if (p.defaultValue && *el.value == *p.defaultValue)
            defaultIsAnOption = true;
    }
    if (p.defaultValue && !defaultIsAnOption)
        problems.push_back("default " + fixedText(*p.defaultValue) + " is not the value of any element");
    for (uint32_t s : p.separators) {
        // A separator equal to the element count is accepted: with 3 elements, 3 passes and 4 is
        // reported.
        if (s > p.elements.size()) problems.push_back("separator at element " + std::to_string(s) + ", past the last");
    }
}

}  // namespace

// Tests for the same bytes that printable escapes. The unsigned cast keeps UTF-8 bytes from
// counting as controls where char is signed.
bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Problems add up in the order the checks run, and a bad name does not stop the later ones. Checks
// that need an answer skip it when it is absent, unless its absence is itself a problem.
std::vector<std::string> parameterProblems(const ParameterInfo& p) {
    std::vector<std::string> problems;
    if (!p.name)
        problems.push_back("no name (code 5 failed)");
    else if (!saneLabel(*p.name))
        problems.push_back("name is empty, too long or has control characters");
    if (!p.type) {
        problems.push_back("no type (code 15 failed)");
        return problems;
    }
    if (!knownType(*p.type)) {
        problems.push_back("unknown type " + std::to_string(*p.type) + " (left out of the sweep)");
        return problems;
    }
    switch (p.kind()) {
    case ValueKind::Text:
        if (!p.defaultText) problems.push_back("no default string (code 6)");
        else if (p.defaultText->size() > 4095) problems.push_back("default string of 4096 bytes or more");
        break;
    case ValueKind::Buffer:
        if (!p.elementCount || *p.elementCount == 0) problems.push_back("a buffer without elements (code 31)");
        // A missing usage answer is accepted; only a given one is held to the two known values.
        if (p.usage && *p.usage != FF_USAGE_STANDARD && *p.usage != FF_USAGE_FFT)
            problems.push_back("usage " + std::to_string(*p.usage) + " is neither standard (0) nor FFT (1)");
        break;
    case ValueKind::Number:
        if (!p.defaultValue || !std::isfinite(*p.defaultValue)) problems.push_back("no finite default (code 6)");
        break;
    }
    const uint32_t type = *p.type;
    if (isRangeType(type) || type == FF_TYPE_BUFFER) rangeProblems(p, problems);
    // Switches and events have no range check, so their default is held to exactly 0 or 1 here.
    if ((type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT) && p.defaultValue && *p.defaultValue != 0.0f &&
        *p.defaultValue != 1.0f)
        problems.push_back("default " + fixedText(*p.defaultValue) + " is neither 0 nor 1");
    if (type == FF_TYPE_OPTION) optionProblems(p, problems);
    for (const std::string& e : p.extensions) {
        if (!saneLabel(e)) problems.push_back("a file extension that is empty, too long or has control characters");
    }
    // Unlike names and extensions, a group name may be empty or long.
    if (p.group && hasControl(*p.group)) problems.push_back("group name has control characters");
    return problems;
}

// Returns an empty list when there is nothing meaningful to set: no known type, an unusable range,
// or a buffer without elements. Values are not filtered for repeats, so the same one can appear
// twice.
std::vector<ParameterSetting> sweepSettings(const ParameterInfo& p) {
    std::vector<ParameterSetting> settings;
    if (!p.type || !knownType(*p.type)) return settings;
    const uint32_t type = *p.type;
    auto number = [&](float v) {
        ParameterSetting s;
        s.index = p.index;
        s.value = v;
        s.description = "parameter " + std::to_string(p.index) + " = " + fixedText(v);
        settings.push_back(s);
    };
    const RangeStruct range = p.hostRange();
    // The same test as in rangeProblems, needed again because a sweep can be asked for whatever
    // that check found.
    const bool rangeUsable = std::isfinite(range.min) && std::isfinite(range.max) && range.min < range.max;
    switch (p.kind()) {
    case ValueKind::Text: {
        // Covers plain, empty and non-ASCII text. File parameters get an empty path and a made-up
        // file name instead, using the first listed extension if there is one.
        std::vector<std::string> texts{"oruhost", "", "Grüße, 1 2 3"};
        if (type == FF_TYPE_FILE)
            texts = {"", "oruhost-no-such-file." + (p.extensions.empty() ? std::string("dat") : p.extensions[0])};
        if (p.defaultText) texts.push_back(*p.defaultText);
        for (const std::string& t : texts) {
            ParameterSetting s;
            s.index = p.index;
            s.kind = ValueKind::Text;
            s.text = t;
            s.description = "parameter " + std::to_string(p.index) + " = \"" + printable(t) + "\"";
            settings.push_back(s);
        }
        return settings;
    }
    case ValueKind::Buffer: {
        // The cap bounds the memory for a huge element count; a buffer of 10000 elements has 4096
        // values in its setting.
        const uint32_t count = std::min<uint32_t>(p.elementCount.value_or(0), 4096);
        if (count == 0 || !rangeUsable) return settings;
        // Buffers end at the default like the others, or at the low end of the range when there is
        // no finite default.
        const float back = p.defaultValue && std::isfinite(*p.defaultValue) ? *p.defaultValue : range.min;
        for (float v : {range.max, range.min, (range.min + range.max) * 0.5f, back}) {
            ParameterSetting s;
            s.index = p.index;
            s.kind = ValueKind::Buffer;
            s.values.assign(count, v);
            s.description = "parameter " + std::to_string(p.index) + " = " + std::to_string(count) + " x " + fixedText(v);
            settings.push_back(s);
        }
        return settings;
    }
    case ValueKind::Number: break;
    }
    if (type == FF_TYPE_OPTION) {
        for (const ParameterElement& e : p.elements) {
            // Elements without a value are passed over, as there is nothing to send for them.
            if (e.value) number(*e.value);
        }
    } else if (type == FF_TYPE_BOOLEAN) {
        // On, off, on gives a change in both directions whatever the switch held at first.
        for (float v : {1.0f, 0.0f, 1.0f}) number(v);
    } else if (type == FF_TYPE_EVENT) {
        // A press and a release.
        for (float v : {1.0f, 0.0f}) number(v);
        // Returns before the default is appended, so the sweep ends with the release.
        return settings;
    } else if (rangeUsable) {
        const float lo = range.min;
        const float hi = range.max;
        // Integer types are rounded, halves away from zero: 0 .. 10 gives 0, 3, 5, 8, 10. A narrow
        // range repeats values, as 0 .. 1 gives 0, 0, 1, 1, 1.
        for (float v : {lo, lo + (hi - lo) * 0.25f, lo + (hi - lo) * 0.5f, lo + (hi - lo) * 0.75f, hi})
            number(type == FF_TYPE_INTEGER ? std::round(v) : v);
    }
    // The empty test keeps a parameter with an unusable range out of the sweep even if it has a
    // default.
    if (!settings.empty() && p.defaultValue) number(*p.defaultValue);  // back to where it was
    return settings;
}

// A missing or unknown type gives false, in step with sweepSettings, which has no values for it.
bool readsBack(const ParameterInfo& p) {
    return p.type && knownType(*p.type) && *p.type != FF_TYPE_EVENT && p.kind() != ValueKind::Buffer;
}

}  // namespace oruhost
