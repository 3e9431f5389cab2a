// Timed parameter changes for oruhost play, one a line:
//   30 Red=0.5      at frame 30 (the first frame is 0)
//   2.5s Mode=Soft  at 2.5 seconds on the host clock
// NAME=VALUE as for --set; blank lines and lines from # on are skipped.
#pragma once

#include "HostSession.h"

#include <optional>
#include <string>
#include <vector>

namespace oruhost {

struct ScriptStep {
    bool seconds = false;  // `at` in seconds, else a frame number
    double at = 0.0;
    std::string assignment;
    int line = 0;
};

// Steps in the file's order; false with "LINE: reason" in error.
std::optional<std::vector<ScriptStep>> parseScript(const std::string& text, std::string& error);

// Gives each step once, at the first frame its time has come; steps due
// together go in the file's order.
class ScriptClock {
public:
    explicit ScriptClock(std::vector<ScriptStep> steps);
    // The indices of the steps due at frame `frame`, time `seconds`, not
    // given before.
    std::vector<size_t> due(long long frame, double seconds);
    bool done() const { return next_ >= steps_.size(); }

private:
    std::vector<ScriptStep> steps_;
    std::vector<bool> given_;
    size_t next_ = 0;  // steps before it were all given
};

// The live tempo: beats from it, four a bar; a tempo change keeps the bar
// position, so the phase never jumps. Unchanged, it is render's clock.
class Tempo {
public:
    explicit Tempo(double bpm) : bpm_(bpm) {}
    double bpm() const { return bpm_; }
    FrameTiming at(double time) const;
    void set(double bpm, double time);
    // A tap is on a beat: the tempo from the taps so far (a pause of more
    // than two seconds starts a new count), the beat from this one.
    // `wall` is when the tap came, `time` the host clock then.
    void tap(double wall, double time);

private:
    double barsAt(double time) const;
    double bpm_;
    double anchorTime_ = 0.0;
    double anchorBars_ = 0.0;
    double firstTap_ = 0.0;
    double lastTap_ = 0.0;
    int taps_ = 0;
};

}  // namespace oruhost
