/*
 * Turns a running frame count into a status line on stderr: update() limits how often the line
 * composed by text() is drawn, and drawn_ tells end() whether a newline is owed.
 */
#include "ProgressLine.h"

#include "HostText.h"

#include <algorithm>
#include <cmath>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace oruhost {

ProgressLine::ProgressLine(long long total, bool enabled)
    : total_(total), enabled_(enabled), started_(std::chrono::steady_clock::now()), lastDraw_(started_) {}

// Clearing drawn_ keeps the destructor from adding a second newline after an explicit call.
void ProgressLine::end() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

void ProgressLine::update(long long done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw skips the wait; with total 0 no positive count matches, so time alone decides
    // after that.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(250) && done != total_) return;
    lastDraw_ = now;
    // \r and clear to the end of the line: the text may get shorter.
    const std::string line = "\r" + text(done, total_, std::chrono::duration<double>(now - started_).count()) + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

std::string ProgressLine::text(long long done, long long total, double seconds) {
    std::string line = "frame " + std::to_string(done);
    if (total > 0) line += "/" + std::to_string(total);
    if (done <= 0 || seconds <= 0.0) return line;
    const double fps = static_cast<double>(done) / seconds;
    line += "  " + fixedText(fps, 1) + " fps";
    if (total > 0) {
        // 120 of 300 frames in 5 s is 24 fps, so 180 / 24 = 7.5 rounds to 8, shown as 0:08; a
        // count past total gives 0:00.
        const long long left = std::llround(static_cast<double>(std::max(total - done, 0LL)) / fps);
        const std::string secs = std::to_string(left % 60);
        line += "  " + std::to_string(left / 60) + ":" + (secs.size() < 2 ? "0" : "") + secs + " left";
    }
    return line;
}

bool ProgressLine::stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace oruhost
