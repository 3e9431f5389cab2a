// The check command's report: one line per check, written and flushed as soon
// as it is known, so a run that is killed still shows how far it got. Two
// levels of trouble: a failure breaks a show and fails the run; a warning is
// protocol looseness that hosts tolerate, printed and counted only. On a
// terminal a progress line on stderr shows the frames go by.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace oruhost {

// One check as printed: its level ("ok", "warn", "fail") and its text.
struct CheckLine {
    std::string level;
    std::string text;
};

class CheckReport {
public:
    // progress: whether to draw the progress line (stderr is a terminal).
    CheckReport(std::ostream& out, std::ostream& progress, bool showProgress);

    void ok(const std::string& what);
    void okAllowed(const std::string& what, const std::string& why);
    void warn(const std::string& what);
    void fail(const std::string& what);
    // ok, or a failure with the reason.
    void require(bool good, const std::string& what, const std::string& whyNot);
    // ok, or a warning with the reason.
    void expect(bool good, const std::string& what, const std::string& whyNot);

    // Replaces the progress line; nothing when not on a terminal.
    void progress(const std::string& text);
    // Removes the progress line.
    void endProgress();

    int failures() const { return failures_; }
    int warnings() const { return warnings_; }
    // "result: ok", "result: ok (2 warnings)", "result: FAIL (1 check failed, 2 warnings)".
    std::string summary() const;
    // Every check so far, in order.
    const std::vector<CheckLine>& lines() const { return lines_; }

private:
    void line(const char* level, const std::string& text);

    std::ostream& out_;
    std::ostream& progressOut_;
    bool showProgress_;
    size_t progressWidth_ = 0;
    int failures_ = 0;
    int warnings_ = 0;
    std::vector<CheckLine> lines_;
};

// Whether standard error is a terminal.
bool stderrIsTerminal();

}  // namespace oruhost
