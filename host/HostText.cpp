/*
 * Turns command-line text into checked numbers, sizes and output paths, and turns numbers and
 * plug-in strings into text for reports. The parsers answer with an empty optional when they
 * refuse, and those that take `error` also put the reason there. parseSizeList cuts its text at
 * commas and hands each item to parseSize, so both accept the same sizes. An output pattern is
 * split once, in parse, into prefix, number format and suffix; path() then only formats the frame
 * number and joins the pieces.
 */
#include "HostText.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace oruhost {

// The value is scaled to a whole number and split by integer division, so no locale or library
// float formatting takes part. 2.05 at 4 decimals gives 20500 units, split by 10000 into "2" and
// "500", and the fraction is padded to "2.0500".
std::string fixedText(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) scale *= 10.0;
    const double scaled = std::round(std::fabs(value) * scale);
    // Keeps the cast below within 64 bits; at 4 decimals the limit is met from 9e14.
    if (scaled >= 9.0e18) return value < 0 ? "-huge" : "huge";
    const auto units = static_cast<unsigned long long>(scaled);
    const auto divisor = static_cast<unsigned long long>(scale);
    // The sign depends on the rounded units, so -0.00001 at 4 decimals gives "0.0000" and not
    // "-0.0000".
    std::string text = (value < 0 && units != 0) ? "-" : "";
    text += std::to_string(units / divisor);
    if (decimals > 0) {
        std::string fraction = std::to_string(units % divisor);
        text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned here: where char is signed, UTF-8 bytes from 0x80 up would
    // compare below 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<double> parseNumber(const std::string& text) {
    // strtod skips leading white space by itself, so that is refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end must be the end of the whole string, which also refuses an embedded NUL. strtod
    // accepts "inf" and "nan", so finiteness is a test of its own.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<long long> parseInteger(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
    return v;
}

std::string sizeText(const Size& size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::optional<Size> parseSize(const std::string& text, int maxSide, std::string& error) {
    const size_t x = text.find('x');
    auto side = [&](const std::string& part) -> std::optional<int> {
        // Six digits at most keep atoi within int, and the digit test below refuses signs and
        // spaces.
        if (part.empty() || part.size() > 6) return std::nullopt;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        const int v = std::atoi(part.c_str());
        if (v < 1 || v > maxSide) return std::nullopt;
        return v;
    };
    if (x == std::string::npos) {
        error = "bad size '" + printable(text) + "': expected WxH, e.g. 1280x720";
        return std::nullopt;
    }
    // The split is at the first 'x', so "1x2x3" leaves "2x3" as the height, which side() refuses.
    const auto w = side(text.substr(0, x));
    const auto h = side(text.substr(x + 1));
    if (!w || !h) {
        error = "bad size '" + printable(text) + "': expected WxH with each side 1.." + std::to_string(maxSide);
        return std::nullopt;
    }
    return Size{*w, *h};
}

std::optional<std::vector<Size>> parseSizeList(const std::string& text, int maxSide, std::string& error) {
    std::vector<Size> sizes;
    size_t from = 0;
    while (true) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // A leading, doubled or trailing comma leaves an empty item: "64x64," fails on its second
        // round.
        if (item.empty()) {
            error = "bad size '" + printable(text) + "': expected WxH, or WxH,WxH,... for several";
            return std::nullopt;
        }
        const std::optional<Size> size = parseSize(item, maxSide, error);
        if (!size) return std::nullopt;
        sizes.push_back(*size);
        if (comma == std::string::npos) return sizes;
        from = comma + 1;
    }
}

std::optional<OutputPattern> OutputPattern::parse(const std::string& text, std::string& error) {
    OutputPattern pattern;
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zero = false;
        if (j < text.size() && text[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        size_t digits = 0;
        // The width takes two digits at most. "%100d" therefore stops at its last 0, which is not
        // 'd', and is refused.
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && digits < 2) {
            width = width * 10 + (text[j] - '0');
            ++j;
            ++digits;
        }
        if (j >= text.size() || text[j] != 'd') {
            error = "bad output pattern '" + printable(text) + "': only one %d, %Nd or %0Nd frame number is allowed";
            return std::nullopt;
        }
        if (pattern.perFrame_) {
            error = "bad output pattern '" + printable(text) + "': more than one frame number";
            return std::nullopt;
        }
        pattern.perFrame_ = true;
        pattern.prefix_ = literal;
        literal.clear();
        pattern.zeroPad_ = zero;
        pattern.width_ = width;
        i = j;
    }
    if (pattern.perFrame_)
        pattern.suffix_ = literal;
    else
        pattern.prefix_ = literal;
    if (pattern.prefix_.empty() && pattern.suffix_.empty() && !pattern.perFrame_) {
        error = "empty output path";
        return std::nullopt;
    }
    return pattern;
}

// The minus sign counts towards the width: with "%04d", frame 7 becomes "0007" and frame -7
// becomes "-007". With "%4d" the spaces go before the sign. A number wider than the width is not
// cut.
std::string OutputPattern::path(long long frame) const {
    if (!perFrame_) return prefix_;
    std::string number = std::to_string(frame < 0 ? -frame : frame);
    const size_t width = static_cast<size_t>(width_);
    const size_t sign = frame < 0 ? 1 : 0;
    if (number.size() + sign < width) {
        const std::string pad(width - number.size() - sign, zeroPad_ ? '0' : ' ');
        number = zeroPad_ ? (frame < 0 ? "-" : "") + pad + number : pad + (frame < 0 ? "-" : "") + number;
    } else if (frame < 0) {
        number = "-" + number;
    }
    return prefix_ + number + suffix_;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

}  // namespace oruhost
