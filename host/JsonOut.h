// Results a CI can keep and compare (check, soak and bench --json FILE): a
// small JSON value built as the text report is, written in one go. Objects
// keep their keys in the order given, so files diff well from run to run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oruhost {

class JsonValue {
public:
    enum class Kind { Null, Bool, Integer, Number, String, Array, Object };

    JsonValue() = default;
    static JsonValue boolean(bool b);
    static JsonValue integer(long long n);
    static JsonValue number(double x);  // not finite: null, as JSON has no NaN
    static JsonValue string(const std::string& text);
    static JsonValue array();
    static JsonValue object();

    Kind kind() const { return kind_; }
    // Appends to an array.
    JsonValue& push(JsonValue value);
    // Sets a key of an object (appended; keys are the caller's to keep unique).
    JsonValue& set(const std::string& key, JsonValue value);

    // Two-space indented text, a newline at the end.
    std::string dump() const;

private:
    void write(std::string& out, int depth) const;
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    long long integer_ = 0;
    double number_ = 0.0;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<std::string> keys_;  // an object's, one for each item
};

// Writes the value to `path` (UTF-8). False with a reason.
bool writeJson(const std::string& path, const JsonValue& value, std::string& error);

}  // namespace oruhost
