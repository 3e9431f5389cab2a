/*
 * Turns a script of timed parameter changes into steps, hands them out when their time comes, and
 * keeps the beat clock. parseScript() checks only the form of each line and gives up at the first
 * bad one; the assignment stays text. ScriptClock returns indices into the steps, while Tempo
 * computes bars from an anchor, a pair of time and bar position that set() and tap() move.
 */
#include "PlayScript.h"

#include "HostText.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace oruhost {

namespace {

std::string trimmed(const std::string& text) {
    // With \r trimmed too, a file with CRLF line ends parses the same.
    const size_t from = text.find_first_not_of(" \t\r");
    if (from == std::string::npos) return {};
    const size_t to = text.find_last_not_of(" \t\r");
    return text.substr(from, to - from + 1);
}

}  // namespace

std::optional<std::vector<ScriptStep>> parseScript(const std::string& text, std::string& error) {
    std::vector<ScriptStep> steps;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines are skipped, so messages give the line number an editor
        // shows.
        ++number;
        const size_t hash = line.find('#');
        // Cuts at the first # anywhere, so a value can't contain one.
        if (hash != std::string::npos) line.resize(hash);
        line = trimmed(line);
        if (line.empty()) continue;
        const std::string where = "script line " + std::to_string(number) + ": ";
        const size_t space = line.find_first_of(" \t");
        if (space == std::string::npos) {
            error = where + "expected FRAME NAME=VALUE or SECONDSs NAME=VALUE, not '" + printable(line) + "'";
            return std::nullopt;
        }
        ScriptStep step;
        step.line = number;
        std::string at = line.substr(0, space);
        step.assignment = trimmed(line.substr(space));
        // The last letter picks the unit: "2.5s" is 2.5 seconds, "30" is frame 30.
        if (!at.empty() && at.back() == 's') {
            step.seconds = true;
            at.pop_back();
            const std::optional<double> seconds = parseNumber(at);
            if (!seconds || *seconds < 0.0) {
                error = where + "bad time '" + printable(line.substr(0, space)) + "': expected seconds like 2.5s";
                return std::nullopt;
            }
            step.at = *seconds;
        } else {
            const std::optional<long long> frame = parseInteger(at);
            if (!frame || *frame < 0) {
                error = where + "bad frame '" + printable(at) + "': expected a frame number from 0, or seconds like 2.5s";
                return std::nullopt;
            }
            step.at = static_cast<double>(*frame);
        }
        if (step.assignment.find('=') == std::string::npos) {
            error = where + "expected NAME=VALUE after the time, not '" + printable(step.assignment) + "'";
            return std::nullopt;
        }
        steps.push_back(step);
    }
    return steps;
}

// given_ can take its size from steps_ because steps_ is declared, and so initialised, first.
ScriptClock::ScriptClock(std::vector<ScriptStep> steps) : steps_(std::move(steps)), given_(steps_.size(), false) {}

// Scans all steps from next_ on, since they need not be in time order. With steps at frames 30 and
// 10, frame 10 gives index 1 and next_ stays 0; frame 30 gives index 0 and next_ moves to 2, which
// makes done() true.
std::vector<size_t> ScriptClock::due(long long frame, double seconds) {
    std::vector<size_t> now;
    for (size_t i = next_; i < steps_.size(); ++i) {
        if (given_[i]) continue;
        const ScriptStep& s = steps_[i];
        if (s.seconds ? s.at <= seconds : s.at <= static_cast<double>(frame)) {
            given_[i] = true;
            now.push_back(i);
        }
    }
    while (next_ < steps_.size() && given_[next_]) ++next_;
    return now;
}

namespace {
constexpr double kTapGapSeconds = 2.0;
}  // namespace

// As render's clock: time * bpm / 60 / 4 bars from the start.
double Tempo::barsAt(double time) const { return anchorBars_ + (time - anchorTime_) * bpm_ / 60.0 / 4.0; }

FrameTiming Tempo::at(double time) const {
    FrameTiming t;
    t.time = time;
    t.bpm = static_cast<float>(bpm_);
    const double bars = barsAt(time);
    // Keeps the part within the bar: 3 seconds at 120 bpm from the start is 1.5 bars, a phase of
    // 0.5.
    t.barPhase = static_cast<float>(bars - std::floor(bars));
    return t;
}

void Tempo::set(double bpm, double time) {
    // Must be read with the old anchor and tempo, before either changes, or the bar position would
    // jump.
    anchorBars_ = barsAt(time);
    anchorTime_ = time;
    bpm_ = bpm;
}

void Tempo::tap(double wall, double time) {
    if (taps_ > 0 && wall - lastTap_ > kTapGapSeconds) taps_ = 0;
    if (taps_ == 0) firstTap_ = wall;
    lastTap_ = wall;
    ++taps_;
    // Averages over the gaps between taps: three taps within one second are two gaps, so 120 bpm.
    // Taps with equal times would divide by zero and set nothing.
    if (taps_ >= 2 && lastTap_ > firstTap_)
        set(std::clamp(60.0 * (taps_ - 1) / (lastTap_ - firstTap_), 1.0, 1000.0), time);
    // Moves the position to the nearest beat: 1.3 bars is 5.2 beats, rounded to 5, so 1.25 bars.
    // Here the phase may jump, unlike in set().
    anchorBars_ = std::round(barsAt(time) * 4.0) / 4.0;
    anchorTime_ = time;
}

}  // namespace oruhost
