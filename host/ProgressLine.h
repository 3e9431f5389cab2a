// "frame 120/300  24.1 fps  0:07 left" rewritten in place on a terminal's
// stderr; nothing at all when stderr is a file or a pipe.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace oruhost {

class ProgressLine {
public:
    // total 0: unknown, no time left shown.
    ProgressLine(long long total, bool enabled);
    ~ProgressLine() { end(); }
    // Ends the line if one was drawn, before anything else is said.
    void end();
    // At most a few redraws a second, and always the last frame.
    void update(long long done);

    // The text for `done` frames after `seconds`; for tests.
    static std::string text(long long done, long long total, double seconds);
    // Whether stderr is a terminal.
    static bool stderrIsTerminal();

private:
    long long total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace oruhost
