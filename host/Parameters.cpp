/*
 * Reads a plug-in's parameter list into ParameterInfo records and prints such a list as a text
 * table. queryParameters asks the module about one index after another, and the type it gets
 * decides which further questions make sense: a text or a float default, option elements and
 * separators, file extensions or buffer usage. A name, type, default or range that did not come
 * stays an empty optional, which parameterTable prints as "(failed)" or "-" instead of an invented
 * value. The table formats its cells first and pads them afterwards, because a column's width is
 * known only once its last row is there.
 */
#include "Parameters.h"

#include "HostText.h"

#include <algorithm>

namespace oruhost {

using namespace ffgl;

namespace {
// More labels, separators or extensions than any real list; a broken count
// must not make the host ask forever.
constexpr uint32_t kMaxElements = 1024;
// The same guard for the list itself: a larger count is cut to the first 4096 parameters, without
// an error.
constexpr uint32_t kMaxParameters = 4096;
}  // namespace

// Any code that is not text, file or buffer counts as a number, unknown codes included, so those
// are read and set as floats.
ValueKind valueKind(uint32_t type) {
    if (type == FF_TYPE_TEXT || type == FF_TYPE_FILE) return ValueKind::Text;
    if (type == FF_TYPE_BUFFER) return ValueKind::Buffer;
    return ValueKind::Number;
}

// The index counts from 0, so an unnamed fourth parameter is "#3". A name that is present but
// empty is returned as it is.
std::string ParameterInfo::label() const { return name ? *name : "#" + std::to_string(index); }

RangeStruct ParameterInfo::hostRange() const {
    if (range) return *range;
    return RangeStruct{0.0f, 1.0f};
}

std::string typeName(uint32_t type) {
    switch (type) {
    case FF_TYPE_BOOLEAN: return "boolean";
    case FF_TYPE_EVENT: return "event";
    case FF_TYPE_RED: return "red";
    case FF_TYPE_GREEN: return "green";
    case FF_TYPE_BLUE: return "blue";
    case FF_TYPE_XPOS: return "x position";
    case FF_TYPE_YPOS: return "y position";
    case FF_TYPE_STANDARD: return "standard";
    case FF_TYPE_OPTION: return "option";
    case FF_TYPE_BUFFER: return "buffer";
    case FF_TYPE_INTEGER: return "integer";
    case FF_TYPE_FILE: return "file";
    case FF_TYPE_TEXT: return "text";
    case FF_TYPE_HUE: return "hue";
    case FF_TYPE_SATURATION: return "saturation";
    case FF_TYPE_BRIGHTNESS: return "brightness";
    case FF_TYPE_ALPHA: return "alpha";
    default: return "type " + std::to_string(type);
    }
}

// rfind from position 0 tests only the start of the string. This depends on the default case of
// typeName beginning with "type " and on no named type doing so; keep both in step.
bool knownType(uint32_t type) { return typeName(type).rfind("type ", 0) != 0; }

std::string pluginTypeName(uint32_t type) {
    switch (type) {
    case FF_EFFECT: return "effect";
    case FF_SOURCE: return "source";
    case FF_MIXER: return "mixer";
    default: return "type " + std::to_string(type);
    }
}

// A failed count gives an empty list, just like a plug-in without parameters. No index is skipped,
// even when its answers fail, so list[i].index == i and callers may use the index as a position.
std::vector<ParameterInfo> queryParameters(PluginModule& module, void* instance) {
    std::vector<ParameterInfo> list;
    const std::optional<uint32_t> count = module.numParameters();
    if (!count) return list;
    for (uint32_t i = 0; i < *count && i < kMaxParameters; ++i) {
        ParameterInfo p;
        p.index = i;
        p.name = module.parameterName(i);
        // Has to come before the default, because kind() looks at the type. With no type answered,
        // kind() falls back to standard and the default is read as a float.
        p.type = module.parameterType(i);
        // A string's default read as a float would be a pointer's bits.
        if (p.kind() == ValueKind::Text)
            p.defaultText = module.parameterDefaultText(i);
        else
            p.defaultValue = module.parameterDefault(i);
        p.range = module.parameterRange(i);
        p.elementCount = module.numParameterElements(i);
        // An empty type compares unequal to every code, so a parameter whose type failed skips the
        // type-specific questions.
        if (p.type == FF_TYPE_OPTION && p.elementCount) {
            for (uint32_t e = 0; e < *p.elementCount && e < kMaxElements; ++e) {
                ParameterElement element;
                // An element with a failed label or value is still added, so that its position
                // stays the plug-in's element index, which the separators refer to.
                element.label = module.parameterElementName(i, e).value_or("");
                element.value = module.parameterElementValue(i, e);
                p.elements.push_back(element);
            }
            const uint32_t separators = module.numElementSeparators(i).value_or(0);
            for (uint32_t s = 0; s < separators && s < kMaxElements; ++s) {
                if (const std::optional<uint32_t> at = module.separatorElementIndex(i, s)) p.separators.push_back(*at);
            }
            // Ascending, whatever order the plug-in answers in. Duplicates stay in the list.
            std::sort(p.separators.begin(), p.separators.end());
        }
        if (p.type == FF_TYPE_FILE) {
            const uint32_t extensions = module.numFileExtensions(i).value_or(0);
            for (uint32_t e = 0; e < extensions && e < kMaxElements; ++e) {
                if (const std::optional<std::string> ext = module.fileExtension(i, e)) p.extensions.push_back(*ext);
            }
        }
        if (p.type == FF_TYPE_BUFFER) p.usage = module.parameterUsage(i);
        p.group = module.parameterGroup(instance, i);
        p.hidden = module.parameterVisibility(i) == 0u;
        if (instance) p.displayName = module.parameterDisplayName(instance, i);
        list.push_back(std::move(p));
    }
    return list;
}

namespace {

// A buffer without a single default is normal and gets "-", while a number or text without one is
// a failed answer.
std::string defaultCell(const ParameterInfo& p) {
    if (p.kind() == ValueKind::Text) return p.defaultText ? "\"" + printable(*p.defaultText) + "\"" : "(failed)";
    if (p.kind() == ValueKind::Buffer && !p.defaultValue) return "-";
    return p.defaultValue ? fixedText(*p.defaultValue) : "(failed)";
}

// Option labels (with their values where they are not the index and the
// menu's separator lines), file extensions, a buffer's size and use.
std::string detailCell(const ParameterInfo& p) {
    std::vector<std::string> details;
    if (p.type == FF_TYPE_OPTION) {
        std::vector<std::string> options;
        for (size_t e = 0; e < p.elements.size(); ++e) {
            // With elements A, B, C and separators {2} the cell reads "A | B | --- | C". The count
            // is only tested for non-zero, so a repeated separator draws one line.
            if (std::count(p.separators.begin(), p.separators.end(), e)) options.push_back("---");
            std::string option = printable(p.elements[e].label);
            const std::optional<float>& v = p.elements[e].value;
            if (!v)
                option += "=(failed)";
            else if (*v != static_cast<float>(e))
                option += "=" + fixedText(*v);
            options.push_back(option);
        }
        if (!options.empty()) details.push_back(join(options, " | "));
    }
    if (p.type == FF_TYPE_FILE) {
        std::vector<std::string> extensions;
        for (const std::string& e : p.extensions) extensions.push_back(printable(e));
        // An empty list means no restriction, and so does an extension count that could not be
        // read.
        details.push_back(extensions.empty() ? "any file" : "files " + join(extensions, ", "));
    }
    if (p.type == FF_TYPE_BUFFER) {
        details.push_back(p.elementCount ? std::to_string(*p.elementCount) + " values" : "values (failed)");
        if (p.usage == FF_USAGE_FFT) details.push_back("FFT");
    }
    if (p.hidden) details.push_back("hidden");
    return details.empty() ? "-" : join(details, "; ");
}

}  // namespace

std::string parameterTable(const std::vector<ParameterInfo>& parameters) {
    // The group column only when some parameter has one.
    const bool groups = std::any_of(parameters.begin(), parameters.end(),
                                    [](const ParameterInfo& p) { return p.group && !p.group->empty(); });
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header{"index", "name", "display name", "type", "min", "max", "default", "details"};
    // Position 3 lies between "display name" and "type"; the rows below push their group cell at
    // the same place.
    if (groups) header.insert(header.begin() + 3, "group");
    rows.push_back(header);
    for (const ParameterInfo& p : parameters) {
        std::vector<std::string> row;
        row.push_back(std::to_string(p.index));
        row.push_back(p.name ? printable(*p.name) : "(failed)");
        // An empty display name asks the host to show the name.
        if (!p.displayName)
            row.push_back("(failed)");
        else
            row.push_back(printable(p.displayName->empty() ? p.label() : *p.displayName));
        if (groups) row.push_back(p.group && !p.group->empty() ? printable(*p.group) : "-");
        row.push_back(p.type ? typeName(*p.type) : "(failed)");
        row.push_back(p.range ? fixedText(p.range->min) : "-");
        row.push_back(p.range ? fixedText(p.range->max) : "-");
        row.push_back(defaultCell(p));
        row.push_back(detailCell(p));
        rows.push_back(std::move(row));
    }
    // Sized from the header, so each row must have exactly as many cells as the header or widths
    // is indexed past its end.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Two spaces separate the columns: under "index", 5 wide, the cell "3" gets 5 - 1 + 2
            // = 6 spaces. The last column needs no padding.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace oruhost
