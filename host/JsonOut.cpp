/*
 * Builds a tree of JSON values in memory and prints it as indented text. One tagged type stands
 * for every kind: arrays and objects both keep their children in items_, and an object keeps its
 * keys in a second vector matched by index. Callers make values with the static functions and nest
 * them with push and set, which take the child over by value. dump() walks the tree recursively,
 * and writeJson makes the whole text before it opens the way to the file.
 */
#include "JsonOut.h"

#include "HostFiles.h"

#include <cmath>
#include <cstdio>

namespace oruhost {

JsonValue JsonValue::boolean(bool b) {
    JsonValue v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}

JsonValue JsonValue::integer(long long n) {
    JsonValue v;
    v.kind_ = Kind::Integer;
    v.integer_ = n;
    return v;
}

JsonValue JsonValue::number(double x) {
    JsonValue v;
    // A default-made value is already Null, so returning it here is what turns NaN and the
    // infinities into null.
    if (!std::isfinite(x)) return v;
    v.kind_ = Kind::Number;
    v.number_ = x;
    return v;
}

JsonValue JsonValue::string(const std::string& text) {
    JsonValue v;
    v.kind_ = Kind::String;
    v.text_ = text;
    return v;
}

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind_ = Kind::Array;
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind_ = Kind::Object;
    return v;
}

// The reference points into items_, so the next push on the same array may invalidate it. Objects
// need set() instead, because write() reads one key for each item.
JsonValue& JsonValue::push(JsonValue value) {
    items_.push_back(std::move(value));
    return items_.back();
}

// Keys and items grow together, which keeps keys_[i] the key of items_[i]. The returned reference
// lasts only until the next set on this object.
JsonValue& JsonValue::set(const std::string& key, JsonValue value) {
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return items_.back();
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (the texts are UTF-8 or made printable already).
void quote(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

void JsonValue::write(std::string& out, int depth) const {
    // Children are indented one level deeper than the closing bracket: at depth 0 by two spaces
    // and none.
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (kind_) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += bool_ ? "true" : "false"; break;
    case Kind::Integer: out += std::to_string(integer_); break;
    case Kind::Number: {
        // Enough digits to read back the same double.
        char text[32];
        // A whole number comes out without a decimal point, 2.0 as "2", so a reader of the file
        // cannot tell it from an integer value.
        std::snprintf(text, sizeof(text), "%.17g", number_);
        out += text;
        break;
    }
    case Kind::String: quote(out, text_); break;
    case Kind::Array:
    case Kind::Object: {
        const bool object = kind_ == Kind::Object;
        if (items_.empty()) {
            out += object ? "{}" : "[]";
            break;
        }
        out += object ? "{\n" : "[\n";
        for (size_t i = 0; i < items_.size(); ++i) {
            out += indent;
            if (object) {
                quote(out, keys_[i]);
                out += ": ";
            }
            items_[i].write(out, depth + 1);
            // JSON allows no comma after the last item, so that one gets only the newline.
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        out += closing + (object ? "}" : "]");
        break;
    }
    }
}

std::string JsonValue::dump() const {
    std::string out;
    write(out, 0);
    return out + "\n";
}

bool writeJson(const std::string& path, const JsonValue& value, std::string& error) {
    const std::string text = value.dump();
    std::string why;
    if (!writeFile(path, std::vector<uint8_t>(text.begin(), text.end()), why)) {
        error = "cannot write --json " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace oruhost
