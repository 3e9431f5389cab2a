// A strict little JSON reader for the tests, written apart from the host's
// writer so a file the host writes is judged by JSON's grammar, not by the
// code that wrote it. Throws std::runtime_error on anything else.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orutest {

// One struct serves all kinds of value, and kind tells which fields mean something; the others
// keep their defaults. In an object keys[i] belongs to items[i], so both vectors must grow
// together. In an array keys stays empty.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // a string's value, or a number's digits as written
    std::vector<Json> items;
    std::vector<std::string> keys;  // an object's, in order

    bool has(const std::string& key) const {
        for (const std::string& k : keys)
            if (k == key) return true;
        return false;
    }
    // Throws instead of returning a null value, so a misspelt or missing key fails the test and is
    // not mistaken for a JSON null. With duplicate keys the first one wins. Arrays and plain
    // values have no keys, so they throw as well.
    const Json& operator[](const std::string& key) const {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return items[i];
        throw std::runtime_error("no key " + key);
    }
    // An index past the end throws std::out_of_range. On an object this gives the value at that
    // place in written order.
    const Json& operator[](size_t i) const { return items.at(i); }
    size_t size() const { return items.size(); }
};

class JsonReader {
public:
    // The text must hold exactly one value, with nothing but whitespace around it: "{} x" is
    // refused at the x. The result owns its strings, so the text may go away after the call.
    static Json parse(const std::string& text) {
        JsonReader r(text);
        r.space();
        Json value = r.value();
        r.space();
        if (r.at_ != text.size()) r.fail("text after the value");
        return value;
    }

private:
    explicit JsonReader(const std::string& text) : s_(text) {}
    // Marked noreturn because callers go straight on as if their check had passed. The position is
    // where reading stopped, which can be just past the offending byte.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at_));
    }
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }
    // Moves on just when the whole word is there; otherwise the position stays, so callers can try
    // one word after another. What follows the word is not looked at: in "truex" the x is left for
    // the caller to refuse.
    bool take(const char* word) {
        const std::string w(word);
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    // Picks the rule by the first character, so the caller must have skipped whitespace before.
    // Arrays and objects call back into this for their members, which is how nesting works.
    Json value() {
        if (at_ >= s_.size()) fail("end of text");
        Json v;
        const char c = s_[at_];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
            return v;
        }
        if (take("true") || take("false")) {
            v.kind = Json::Kind::Bool;
            // The position is already past the word, so the two letters before it tell which it
            // was: "ue" ends true, "se" ends false.
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return v;
        }
        if (take("null")) return v;
        // Anything not recognised so far lands here too, and is refused as a "bad value" unless it
        // starts like a number.
        return numberValue();
    }
    Json numberValue() {
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        if (at_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[at_]))) fail("bad value");
        // A leading zero must be the whole integer part. In "012" the number ends after the 0, and
        // the caller then trips over the 1.
        if (s_[at_] == '0') {
            ++at_;
        } else {
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (at_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[at_]))) fail("bad fraction");
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (at_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[at_]))) fail("bad exponent");
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        }
        Json v;
        v.kind = Json::Kind::Number;
        // The digits are kept beside the double so that integers too large for it can still be
        // compared exactly.
        v.text = s_.substr(start, at_ - start);
        v.number = std::strtod(v.text.c_str(), nullptr);
        return v;
    }
    std::string string() {
        // Skips one byte without looking at it, so callers must have seen the quote first.
        ++at_;  // the opening quote
        std::string out;
        while (true) {
            if (at_ >= s_.size()) fail("unterminated string");
            // Unsigned, because with a signed char the bytes of a UTF-8 letter would be negative
            // and fall under the control character check below. As it is, they are copied through
            // unchanged.
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) fail("unterminated escape");
            const char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (at_ + 4 > s_.size()) fail("short \\u escape");
                const unsigned code = static_cast<unsigned>(std::stoul(s_.substr(at_, 4), nullptr, 16));
                at_ += 4;
                if (code >= 0x80) fail("the tests only expect ASCII escapes");
                out += static_cast<char>(code);
                break;
            }
            default: fail("bad escape");
            }
        }
    }
    Json array() {
        ++at_;
        Json v;
        v.kind = Json::Kind::Array;
        space();
        // The empty array is settled before the loop. Inside it a comma must be followed by a
        // value, so "[1,]" fails at the bracket.
        if (take("]")) return v;
        while (true) {
            space();
            v.items.push_back(value());
            space();
            if (take("]")) return v;
            if (!take(",")) fail("expected , or ]");
        }
    }
    Json object() {
        ++at_;
        Json v;
        v.kind = Json::Kind::Object;
        space();
        if (take("}")) return v;
        while (true) {
            space();
            if (at_ >= s_.size() || s_[at_] != '"') fail("expected a key");
            // The key goes in before its value is read, and an error in between throws the whole
            // object away, so no caller sees a key without its value.
            v.keys.push_back(string());
            space();
            if (!take(":")) fail("expected :");
            space();
            v.items.push_back(value());
            space();
            if (take("}")) return v;
            if (!take(",")) fail("expected , or }");
        }
    }

    // A reference, not a copy: the text has to outlive the reader, which holds because the reader
    // lives only inside parse.
    const std::string& s_;
    size_t at_ = 0;
};

}  // namespace orutest
