#include "PassTimers.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "ffgl/ffglex/GLObjects.h"
#include "platform/Platform.h"

namespace perf {

namespace {

struct PassTimers {
    bool enabled = platform::getEnv("FX_PASS_TIMES");
    // Query objects are not shared between contexts: the context they were
    // made on is the only one timed. When it retires they are forgotten (and
    // deleted if it is still current), and the next timed frame makes new
    // ones on its own context: a name of a context that is gone is never
    // used again, whatever context gets its handle.
    const char* names[kMaxPassStages] = {};
    int named = 0;  // stages 0 to named - 1 are in the report
    ffglex::Queries<kMaxPassStages> queries;
    bool pending[kMaxPassStages] = {};
    double sums[kMaxPassStages] = {};
    int open = -1;
    int frames = 0;
};

// Read once, when the library loads.
PassTimers gTimers;

void forget(ffglex::ContextId id, bool current) {
    PassTimers& t = gTimers;
    if (!t.queries.valid() || t.queries.context() != id) return;
    if (current && t.open >= 0) glEndQuery(GL_TIME_ELAPSED);
    t.queries.releaseRetired(current);
    for (bool& p : t.pending) p = false;
    t.open = -1;
}

}  // namespace

bool passTimersEnabled() { return gTimers.enabled; }

void passTimerBegin(int stage, const char* name) {
    PassTimers& t = gTimers;
    if (!t.enabled || stage < 0 || stage >= kMaxPassStages) return;
    t.names[stage] = name;
    t.named = std::max(t.named, stage + 1);
    const ffglex::ContextId current = ffglex::currentContext();
    if (!t.queries.valid()) {
        static std::once_flag hooked;
        std::call_once(hooked, [] { ffglex::onContextRetired(forget); });
        if (!t.queries.create()) return;
    }
    if (current != t.queries.context()) return;
    if (t.open >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        t.open = -1;
    }
    glBeginQuery(GL_TIME_ELAPSED, t.queries.id(stage));
    t.pending[stage] = true;
    t.open = stage;
}

void passTimesEndFrame() {
    PassTimers& t = gTimers;
    if (!t.enabled || !t.queries.valid() || ffglex::currentContext() != t.queries.context()) return;
    if (t.open >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        t.open = -1;
    }
    for (int k = 0; k < kMaxPassStages; ++k) {
        if (!t.pending[k]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(t.queries.id(k), GL_QUERY_RESULT, &ns);
        t.sums[k] += static_cast<double>(ns) / 1e6;
        t.pending[k] = false;
    }
    if (++t.frames % 30 != 0) return;
    std::string line = "passes ms:";
    for (int k = 0; k < t.named; ++k) {
        char figure[48];
        std::snprintf(figure, sizeof figure, " %.3f", t.sums[k] / 30);
        line += std::string(" ") + (t.names[k] ? t.names[k] : "?") + figure;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    for (double& s : t.sums) s = 0.0;
}

}  // namespace perf
