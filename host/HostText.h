// Text the host reads from its command line and writes for people: strict
// number parsing, deterministic number formatting (the info table must match
// byte for byte between builds), escaping of plug-in strings, and the
// per-frame output file pattern.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace oruhost {

// Fixed-point text with the given decimals, the same on every platform and C
// library: "-0.5000", "12.0000", "nan", "inf".
std::string fixedText(double value, int decimals = 4);

// Control characters and DEL become \xNN, so a plug-in's strings cannot
// drive the terminal; other bytes (UTF-8) pass unchanged.
std::string printable(const std::string& text);

// Whole-string parses: no leading or trailing junk, finite values only.
std::optional<double> parseNumber(const std::string& text);
std::optional<long long> parseInteger(const std::string& text);

struct Size {
    int width = 0;
    int height = 0;
};
// "WxH" with 1 <= W, H <= maxSide.
std::optional<Size> parseSize(const std::string& text, int maxSide, std::string& error);
// "WxH" or "WxH,WxH,...", each as parseSize takes it.
std::optional<std::vector<Size>> parseSizeList(const std::string& text, int maxSide, std::string& error);
// "WxH".
std::string sizeText(const Size& size);

// An output path that may hold one printf-style frame number, "%d", "%4d" or
// "%04d"; "%%" is a literal percent sign. Anything else with a percent sign is
// refused, and the number is formatted here, never by printf with user text.
class OutputPattern {
public:
    static std::optional<OutputPattern> parse(const std::string& text, std::string& error);
    bool perFrame() const { return perFrame_; }
    std::string path(long long frame) const;

private:
    bool perFrame_ = false;
    std::string prefix_;
    std::string suffix_;
    bool zeroPad_ = false;
    int width_ = 0;
};

std::string join(const std::vector<std::string>& parts, const std::string& separator);

}  // namespace oruhost
