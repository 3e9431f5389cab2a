// The debris simulation's random rolls, through the CPU port (which the
// program matches bit for bit, see DebrisSimulation): at every frame of the
// cycle each slot breaks off at the set rate and its candidate points cover
// their square evenly. A float hash of a growing seed loses its fraction
// late in the cycle: there some slots never broke off and others nearly
// always did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "SimulationPort.h"
#include "fx/debris/Debris.h"

namespace {

struct Window {
    const char* name;
    uint32_t first, last;  // debris frames, both included
};
const Window kWindows[] = {{"early", 1, 1500}, {"middle", 4000, 5500}, {"late", 8400, 9972}};

uint32_t cycleFrameOf(uint32_t n) { return n % fx::kDebrisRollCycle; }

// Within five standard deviations of the binomial mean.
void expectBinomial(int count, int trials, double p, const char* what, int index) {
    const double mean = trials * p, sd = std::sqrt(trials * p * (1.0 - p));
    EXPECT_NEAR(count, mean, 5.0 * sd) << what << " " << index << ": " << count << " of " << trials;
}

// Each slot's rolls of one stream over steps first..last are under `chance`
// at that rate, and hardly ever repeat.
void expectEvenRate(uint32_t stream, float chance, uint32_t first, uint32_t last,
                    uint32_t (*step)(uint32_t) = [](uint32_t n) { return n; }) {
    const int trials = static_cast<int>(last - first + 1);
    for (uint32_t slot = 0; slot < 96; ++slot) {
        int count = 0;
        std::set<float> distinct;
        for (uint32_t n = first; n <= last; ++n) {
            const float r = simport::roll(slot, stream, step(n));
            ASSERT_GE(r, 0.0f);
            ASSERT_LT(r, 1.0f);
            count += r < chance ? 1 : 0;
            distinct.insert(r);
        }
        expectBinomial(count, trials, chance, "slot", static_cast<int>(slot));
        // 24-bit values: a repeat among a few thousand is rare, a handful of
        // values a fault.
        EXPECT_GE(static_cast<double>(distinct.size()), trials * (1.0 - trials / 8.0e6) - 3.0) << "slot " << slot;
    }
}

TEST(DebrisRolls, EverySlotBreaksOffAtTheSetRateThroughTheCycle) {
    // "Debris" 0.1 with mSpawn 1; 0.35; one half; the cap.
    for (const float chance : {0.06f, 0.21f, 0.5f, 0.95f}) {
        SCOPED_TRACE("chance " + std::to_string(chance));
        for (const Window& w : kWindows) {
            SCOPED_TRACE(w.name);
            expectEvenRate(simport::kSpawn, chance, w.first, w.last, cycleFrameOf);
        }
    }
}

// "Digital" pieces blink out in 18 % of the fifteenths of a second, each at
// that rate, at the start of a show, after half an hour and up to the debris
// clock's wrap at 4096 s.
TEST(DebrisRolls, EveryDigitalPieceBlinksAtTheSetRateAllShow) {
    const struct {
        const char* name;
        uint32_t first, last;  // steps of 1/15 s
    } windows[] = {{"first five minutes", 0, 4499}, {"after half an hour", 27000, 31499}, {"before the wrap", 56940, 61439}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        expectEvenRate(simport::kBlink, 0.18f, w.first, w.last);
    }
}

// Each slot's candidates, and each candidate number over all slots, fall
// evenly into the 8 x 8 cells of the unit square.
TEST(DebrisRolls, CandidatePointsSpreadOverTheirSquare) {
    for (const Window& w : kWindows) {
        SCOPED_TRACE(w.name);
        std::vector<int> perSlot(96 * 64, 0), perCandidate(24 * 64, 0);
        int perSlotTrials = 0;
        for (uint32_t n = w.first; n <= w.last; ++n) {
            for (uint32_t slot = 0; slot < 96; ++slot)
                for (uint32_t k = 0; k < 24; ++k) {
                    const simport::Vec2 c = simport::candidate(slot, k, cycleFrameOf(n));
                    const int cell = static_cast<int>(c.y * 8.0f) * 8 + static_cast<int>(c.x * 8.0f);
                    ASSERT_TRUE(cell >= 0 && cell < 64) << c.x << ", " << c.y;
                    ++perSlot[slot * 64 + static_cast<uint32_t>(cell)];
                    ++perCandidate[k * 64 + static_cast<uint32_t>(cell)];
                }
            perSlotTrials += 24;
        }
        const int perCandidateTrials = perSlotTrials / 24 * 96;
        for (int i = 0; i < 96 * 64; ++i) expectBinomial(perSlot[static_cast<size_t>(i)], perSlotTrials, 1.0 / 64, "slot x cell", i);
        for (int i = 0; i < 24 * 64; ++i)
            expectBinomial(perCandidate[static_cast<size_t>(i)], perCandidateTrials, 1.0 / 64, "candidate x cell", i);
    }
}

// The rolls of one slot and frame are unrelated to each other and to the next
// frame's: no two streams, slots or frames share a key.
TEST(DebrisRolls, NoTwoRollsShareAKey) {
    std::set<float> seen;
    int repeats = 0;
    for (uint32_t frame : {0u, 1u, 2u, 9972u})
        for (uint32_t slot = 0; slot < 96; ++slot)
            for (uint32_t stream = 0; stream < simport::kCandidate + 48; ++stream)
                repeats += seen.insert(simport::roll(slot, stream, frame)).second ? 0 : 1;
    // 21,504 values of 2^24: about 14 repeats by chance, thousands if keys collided.
    EXPECT_LT(repeats, 40);
}

}  // namespace
