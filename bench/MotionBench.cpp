// oru_motion_bench: what each feature costs per frame on a moving subject. A
// patterned disc slides over the host's test card, one step a frame; every
// plug-in and setting has its own instance on one GL context, and they take
// turns frame by frame (the first of each round rotating) with the
// pass-through plug-in among them, so all see the machine in the same state.
// The figure is wall time from the start of the process call to the end of a
// glFinish after it (GL timestamps miss llvmpipe's deferred work), median over
// the frames, and its ratio to the pass-through plug-in's: copies.
//
//   oru_motion_bench PLUGIN [PLUGIN ...] [--baseline PLUGIN] [--size WxH[,WxH...]]
//                    [--frames N] [--warm N] [--config LABEL=NAME=VALUE[;NAME=VALUE...] ...]
//
// Several plug-ins (two builds of one, say) are measured side by side; the
// configurations default to the default look, "Motion_Mode" on, the 3D
// finish ("Studio_3D" and "Volume_3D" 1) and both.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Figures.h"
#include "HostImage.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"

namespace {

using oruhost::HostInstance;
using oruhost::HostSession;
using oruhost::HostTarget;
using oruhost::Image;
using oruhost::InputTexture;
using oruhost::median;

// Settings stay as NAME=VALUE text until an instance exists whose parameters they can be resolved
// against.
struct Config {
    std::string label;
    std::vector<std::string> settings;
};

// The test card with a disc of checks and rings sliding across it, a little
// further each frame, opaque, so every part of the pipeline sees motion.
class MovingCard {
public:
    // card_ stays untouched as the source for restore(), while frame_ is drawn on. The copy relies
    // on card_ being declared, and so initialised, before frame_.
    MovingCard(int w, int h) : card_(oruhost::makeTestCard(w, h, 0)), frame_(card_) {}
    // Returns a reference to the working frame, which the next call overwrites. The disc's place
    // depends on n alone, and only the old and new disc areas are rewritten.
    const Image& at(int n) {
        const int w = card_.width, h = card_.height;
        const float r = 0.18f * static_cast<float>(h);
        const float travel = static_cast<float>(w) - 2.0f * r;
        // A triangle wave: phase 0 to 1 moves right, 1 to 2 moves back. At 1920x1080 the radius is
        // 194.4 and the travel 1531.2, about 16.8 pixels a frame; frame 100 has phase 1.1, which
        // folds to 0.9 and puts the centre near x = 1572.
        const float phase = std::fmod(static_cast<float>(n) * 0.011f, 2.0f);
        const float cx = r + travel * (phase < 1.0f ? phase : 2.0f - phase);
        // The centre stays between 0.4 and 0.6 of the height, so a radius of 0.18 never reaches
        // the top or bottom edge.
        const float cy = 0.5f * static_cast<float>(h) + 0.1f * static_cast<float>(h) * std::sin(static_cast<float>(n) * 0.07f);
        // Put back the card where the previous disc was, then draw the new one.
        restore();
        // The box has inclusive ends and a pixel of margin for the soft rim, clamped to the
        // picture. In frame 0 at 1080p, x runs from 0 to 389.
        const int x0 = std::max(0, static_cast<int>(cx - r) - 1), x1 = std::min(w - 1, static_cast<int>(cx + r) + 1);
        const int y0 = std::max(0, static_cast<int>(cy - r) - 1), y1 = std::min(h - 1, static_cast<int>(cy + r) + 1);
        // Scales the pattern with the picture, 27 pixels at 1080 rows and 54 at 2160. The floor of
        // 2 keeps the divisions below from meeting a zero on very small pictures.
        const int cell = std::max(2, h / 40);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
                const float d = std::sqrt(dx * dx + dy * dy);
                const float a = std::clamp(r - d, 0.0f, 1.0f);
                if (a <= 0.0f) continue;
                // Counted from the box corner rather than the picture's, so the checks travel with
                // the disc instead of standing still beneath it.
                const bool check = (((x - x0) / cell) + ((y - y0) / cell)) % 2 == 0;
                // Every third band outward from the centre is a ring and overrides the checks.
                // With a cell of 27, distance 90 falls in band 3 and is a ring; distance 30 falls
                // in band 1 and is not.
                const bool ring = static_cast<int>(d / static_cast<float>(cell)) % 3 == 0;
                const uint8_t disc[3] = {static_cast<uint8_t>(ring ? 250 : (check ? 40 : 200)),
                                         static_cast<uint8_t>(ring ? 200 : (check ? 90 : 60)),
                                         static_cast<uint8_t>(ring ? 30 : (check ? 220 : 40))};
                uint8_t* p = &frame_.rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
                // Blends the disc over the restored card by coverage: 200 at coverage 0.25 over
                // 100 gives 125. This needs the old disc erased first, or its remains would show
                // through the rim.
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(std::lround(static_cast<float>(disc[c]) * a + static_cast<float>(p[c]) * (1.0f - a)));
                p[3] = static_cast<uint8_t>(std::lround(255.0f * a + static_cast<float>(p[3]) * (1.0f - a)));
            }
        // Remembered for restore(), which erases exactly this area at the start of the next call.
        box_[0] = x0;
        box_[1] = y0;
        box_[2] = x1;
        box_[3] = y1;
        return frame_;
    }

private:
    void restore() {
        // The initial box ends before it starts, which marks that no disc has been drawn and there
        // is nothing to put back.
        if (box_[2] < box_[0]) return;
        const size_t row = static_cast<size_t>(card_.width) * 4;
        for (int y = box_[1]; y <= box_[3]; ++y) {
            // Byte offset of the row's first pixel, valid in both images because they share one
            // size. The end is inclusive, hence the + 1 below: columns 10 to 12 copy three pixels,
            // 12 bytes.
            const size_t at = static_cast<size_t>(y) * row + static_cast<size_t>(box_[0]) * 4;
            std::copy(card_.rgba.begin() + static_cast<std::ptrdiff_t>(at),
                      card_.rgba.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(box_[2] - box_[0] + 1) * 4),
                      frame_.rgba.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    Image card_, frame_;
    int box_[4] = {0, 0, -1, -1};
};

// The session is borrowed and must outlive the instance. The samples in ms exclude warm-up frames.
struct Subject {
    std::string name;
    HostSession* session = nullptr;
    std::unique_ptr<HostInstance> instance;
    std::vector<double> ms;
};

// The first '=' ends the label and semicolons split the rest: "3D=Studio_3D=1;Volume_3D=1" gives
// label "3D" and two settings. Empty pieces are skipped, so "plain=" means defaults. Settings are
// appended, so out should start empty.
bool parseConfig(const std::string& text, Config& out) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out.label = text.substr(0, eq);
    size_t start = eq + 1;
    while (start < text.size()) {
        // Without a further semicolon, find returns npos and the minimum turns it into the text's
        // length; start then passes the end and the loop stops.
        const size_t end = std::min(text.find(';', start), text.size());
        if (end > start) out.settings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Looks beside the plug-in: "build/A.so" gives "build/OruCopy.so", and a bare "A.so" gives
// "./OruCopy.so".
std::string defaultBaseline(const std::string& plugin) {
    const size_t slash = plugin.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : plugin.substr(0, slash)) + "/OruCopy.so";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> plugins;
    std::string baseline;
    std::vector<oruhost::Size> sizes;
    std::vector<Config> configs;
    int frames = 15, warm = 6;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            std::string error;
            const auto list = oruhost::parseSizeList(argv[++i], 8192, error);
            if (!list) {
                std::fprintf(stderr, "oru_motion_bench: %s\n", error.c_str());
                return 2;
            }
            sizes.insert(sizes.end(), list->begin(), list->end());
        } else if (a == "--frames" && hasValue) {
            // Text that is not a number reads as 0 and is raised to 1, so there is at least one
            // sample for each median.
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--warm" && hasValue) {
            warm = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--baseline" && hasValue) {
            baseline = argv[++i];
        } else if (a == "--config" && hasValue) {
            Config c;
            if (!parseConfig(argv[++i], c)) {
                std::fprintf(stderr, "oru_motion_bench: --config wants LABEL=NAME=VALUE[;NAME=VALUE...]\n");
                return 2;
            }
            configs.push_back(c);
        } else if (!a.empty() && a[0] != '-') {
            // Anything without a leading dash is taken as a plug-in path; an empty argument falls
            // through to the usage message.
            plugins.push_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: oru_motion_bench PLUGIN [PLUGIN ...] [--baseline PLUGIN] [--size WxH[,WxH...]] "
                         "[--frames N] [--warm N] [--config LABEL=NAME=VALUE[;NAME=VALUE...] ...]\n");
            return 2;
        }
    }
    if (plugins.empty()) {
        std::fprintf(stderr, "oru_motion_bench: name at least one plug-in\n");
        return 2;
    }
    if (baseline.empty()) baseline = defaultBaseline(plugins[0]);
    if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
    if (configs.empty())
        configs = {Config{"default", {}}, Config{"Motion_Mode", {"Motion_Mode=Motion"}},
                   Config{"3D finish", {"Studio_3D=1", "Volume_3D=1"}},
                   Config{"Motion + 3D", {"Motion_Mode=Motion", "Studio_3D=1", "Volume_3D=1"}}};

    for (const oruhost::Size& size : sizes) {
        std::string error;
        // The baseline's session owns the context; the plug-ins share it.
        std::unique_ptr<HostSession> base = HostSession::open(baseline, std::cerr, error);
        if (!base || !base->start(error)) {
            std::fprintf(stderr, "oru_motion_bench: baseline %s: %s\n", baseline.c_str(), error.c_str());
            return 1;
        }
        // Declared after base and before subjects, so an early return destroys instances first,
        // then their sessions, and the context's owner last.
        std::vector<std::unique_ptr<HostSession>> sessions;
        std::vector<Subject> subjects;
        // Appends a subject only once it is created and fully configured. On failure it returns
        // false with the reason in error, and the half-made instance goes with the local.
        auto add = [&](HostSession& session, const std::string& name, const std::vector<std::string>& settings) {
            Subject s;
            s.name = name;
            // Stays valid as sessions grows, because the vector moves its unique_ptrs and not the
            // sessions they point to.
            s.session = &session;
            s.instance = std::make_unique<HostInstance>(session, HostTarget::Format::RGBA8);
            if (!s.instance->create(size.width, size.height, error)) return false;
            const auto parameters = oruhost::queryParameters(session.module(), s.instance->handle());
            for (const std::string& assignment : settings) {
                const auto setting = oruhost::resolveSetting(parameters, assignment, error);
                if (!setting || !s.instance->apply(*setting)) {
                    // apply() is given no error string, so a refusal gets its message here unless
                    // one is already set.
                    if (error.empty()) error = "refused " + assignment;
                    return false;
                }
            }
            subjects.push_back(std::move(s));
            return true;
        };
        // The pass-through has to be added first: the report takes subject 0 as the divisor and
        // lists the rows from 1.
        if (!add(*base, "pass-through", {})) {
            std::fprintf(stderr, "oru_motion_bench: baseline: %s\n", error.c_str());
            return 1;
        }
        for (size_t p = 0; p < plugins.size(); ++p) {
            sessions.push_back(HostSession::open(plugins[p], std::cerr, error, base.get()));
            if (!sessions.back() || !sessions.back()->start(error)) {
                std::fprintf(stderr, "oru_motion_bench: %s: %s\n", plugins[p].c_str(), error.c_str());
                return 1;
            }
            for (const Config& c : configs) {
                // With several plug-ins the label carries the plug-in's place on the command line,
                // so the second one's default reads "[2] default".
                const std::string name = plugins.size() > 1 ? "[" + std::to_string(p + 1) + "] " + c.label : c.label;
                if (!add(*sessions.back(), name, c.settings)) {
                    std::fprintf(stderr, "oru_motion_bench: %s, %s: %s\n", plugins[p].c_str(), c.label.c_str(),
                                 error.c_str());
                    return 1;
                }
            }
        }

        MovingCard card(size.width, size.height);
        InputTexture input;
        std::vector<InputTexture*> inputs{&input};
        const size_t count = subjects.size();
        for (int n = 0; n < warm + frames; ++n) {
            // Uploaded once per frame for all subjects, which therefore process the same picture,
            // and outside the timed span.
            if (!input.upload(card.at(n), error)) {
                std::fprintf(stderr, "oru_motion_bench: %s\n", error.c_str());
                return 1;
            }
            for (size_t k = 0; k < count; ++k) {
                // With five subjects, frame 7 starts at subject 2 and ends at subject 1, so no
                // subject keeps the place right after the upload.
                Subject& s = subjects[(k + static_cast<size_t>(n)) % count];
                // Binding comes before the glFinish and the clock, so its cost stays out of the
                // figure.
                s.instance->bind();
                glFinish();
                const auto t0 = std::chrono::steady_clock::now();
                const bool ok = s.instance->renderFrame(oruhost::timingForFrame(n, 60.0, 120.0f), inputs);
                glFinish();
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (!ok) {
                    std::fprintf(stderr, "oru_motion_bench: %s failed frame %d\n", s.name.c_str(), n);
                    return 1;
                }
                if (n >= warm) s.ms.push_back(ms);
            }
        }
        const double copy = median(subjects[0].ms);
        std::printf("%dx%d, moving disc, wall time to glFinish, median of %d frames after %d: pass-through %.2f ms\n",
                    size.width, size.height, frames, warm, copy);
        std::printf("  %-28s %10s %8s\n", "setting", "frame ms", "copies");
        for (size_t k = 1; k < count; ++k) {
            const double m = median(subjects[k].ms);
            // A 40 ms frame beside a 2.5 ms pass-through prints 16.00 copies; a zero pass-through
            // time prints 0 instead of dividing by it.
            std::printf("  %-28s %10.1f %8.2f\n", subjects[k].name.c_str(), m, copy > 0.0 ? m / copy : 0.0);
        }
        // Output sent to a file or pipe is buffered, so this makes a finished table visible before
        // the next size begins.
        std::fflush(stdout);
        // The test decrements after comparing, so the body runs from count - 1 down to 0 without
        // the unsigned index wrapping inside it. The pass-through's instance goes last.
        for (size_t k = count; k-- > 0;) {
            subjects[k].instance->destroy();
            subjects[k].instance.reset();
        }
        // Plug-in sessions close once their instances are gone and while base, whose context they
        // share, is still open; base itself goes at the end of the iteration.
        sessions.clear();
    }
    return 0;
}
