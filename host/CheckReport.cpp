/*
 * Turns check results into printed lines, a stored list and a one-line verdict. The result calls
 * all end in line(), which clears the progress text, prints and flushes, then stores the check;
 * warn() and fail() first raise the counts that summary() reads. progress() and endProgress()
 * share progressWidth_, the number of progress characters now on screen.
 */
#include "CheckReport.h"

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

namespace oruhost {

namespace {
std::string count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }
}  // namespace

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

CheckReport::CheckReport(std::ostream& out, std::ostream& progress, bool showProgress)
    : out_(out), progressOut_(progress), showProgress_(showProgress) {}

void CheckReport::line(const char* level, const std::string& text) {
    endProgress();
    // Only the first letter picks the label, and anything but o or w prints as FAIL. The labels
    // are all five characters wide, so the texts line up.
    const std::string label = level[0] == 'o' ? "ok   " : level[0] == 'w' ? "WARN " : "FAIL ";
    out_ << label << text << "\n" << std::flush;
    lines_.push_back(CheckLine{level, text});
}

void CheckReport::ok(const std::string& what) { line("ok", what); }

void CheckReport::okAllowed(const std::string& what, const std::string& why) { line("ok", what + " (" + why + ")"); }

void CheckReport::warn(const std::string& what) {
    ++warnings_;
    line("warn", what);
}

void CheckReport::fail(const std::string& what) {
    ++failures_;
    line("fail", what);
}

void CheckReport::require(bool good, const std::string& what, const std::string& whyNot) {
    if (good)
        ok(what);
    else
        fail(what + ": " + whyNot);
}

void CheckReport::expect(bool good, const std::string& what, const std::string& whyNot) {
    if (good)
        ok(what);
    else
        warn(what + ": " + whyNot);
}

void CheckReport::progress(const std::string& text) {
    if (!showProgress_) return;
    // Carriage return and blanks, which every terminal understands.
    std::string shown = "\r" + text;
    // Blanks cover what a longer earlier text left behind: after 9 characters, a text of 4 gets 5
    // blanks.
    if (text.size() < progressWidth_) shown += std::string(progressWidth_ - text.size(), ' ');
    progressOut_ << shown << std::flush;
    progressWidth_ = text.size();
}

void CheckReport::endProgress() {
    if (!showProgress_ || progressWidth_ == 0) return;
    progressOut_ << "\r" << std::string(progressWidth_, ' ') << "\r" << std::flush;
    progressWidth_ = 0;
}

std::string CheckReport::summary() const {
    // Warnings alone leave the result ok. Three failures and no warnings give "result: FAIL (3
    // checks failed)".
    if (failures_ == 0) return warnings_ ? "result: ok (" + count(warnings_, "warning", "warnings") + ")" : "result: ok";
    std::string text = "result: FAIL (" + count(failures_, "check failed", "checks failed");
    if (warnings_) text += ", " + count(warnings_, "warning", "warnings");
    return text + ")";
}

}  // namespace oruhost
