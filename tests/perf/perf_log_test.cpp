// The frame log without GL: the line, the folders, and the switch followed
// through a clock the test drives, on the real file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "perf/PerfFolders.h"
#include "perf/PerfSampler.h"

namespace {

namespace fs = std::filesystem;
using perf::PerfSampler;
using perf::PerfServices;
using perf::PerfSwitch;
using perf::PerfWindow;

// ---------------------------------------------------------------------------
// The line

TEST(PerfLine, GoldenWithGpuSamplesAndAFullName) {
    PerfWindow w;
    w.reset(10.0);
    // 290 × 4.0 + 9 × 3.0 + 12.5 = 1199.5 ms, a mean of 3.998 that prints as 4.00. The 300 frames
    // over the 5.0 s between reset and the closing time give 60.0 fps.
    for (int i = 0; i < 290; ++i) w.addCpu(4.0);
    for (int i = 0; i < 9; ++i) w.addCpu(3.0);
    w.addCpu(12.5);  // 1199.5 ms over 300 frames
    // GPU times are start and end stamps in nanoseconds: these two intervals are 2.25 ms and 1.25
    // ms, so the line shows a mean of 1.75 and a maximum of 2.25.
    EXPECT_TRUE(w.addGpu(1'000'000, 3'250'000));
    EXPECT_TRUE(w.addGpu(5'000'000, 6'250'000));
    EXPECT_EQ(perf::formatPerfLine("2025-03-14 15:09:26", "ABCDEFGHIJKLMNOP", 3840, 2160, 1.0f, w, 5.0),
              "2025-03-14 15:09:26  ABCDEFGHIJKLMNOP   3840x2160  scale 100%   60.0 fps  gpu   1.75 ms (max   2.25)"
              "  cpu  4.00 ms (max 12.50)\n");
}

TEST(PerfLine, EmptyWindowAndTinySpan) {
    PerfWindow w;
    w.reset(0.0);
    // No frames: the CPU average divides by one; a zero span counts as 1 ms.
    EXPECT_EQ(perf::formatPerfLine("2025-03-14 15:09:26", "", 64, 2, 0.75f, w, 0.0),
              "2025-03-14 15:09:26                       64x2     scale  75%    0.0 fps  gpu  -1.00 ms (max   0.00)"
              "  cpu  0.00 ms (max  0.00)\n");
}

struct GpuCase {
    const char* name;
    uint64_t start, end;
    bool kept;
};

TEST(PerfWindow, GpuIntervalsThatDoNotEndAfterTheyStartAreDropped) {
    // The rule compares the stamps before subtracting. In the wrapped row the unsigned difference
    // would be a plausible 31 ns, and in the row where the end comes first it would be a huge
    // number, so a check on the difference alone could not catch both.
    const GpuCase cases[] = {
        {"2 ms", 100, 2'000'100, true},
        {"1 ns", 7, 8, true},
        {"end equals start", 5'000, 5'000, false},
        {"end before start", 9'000'000, 1'000'000, false},
        {"counter wrapped", ~uint64_t(0) - 10, 20, false},
    };
    for (const GpuCase& c : cases) {
        PerfWindow w;
        w.reset(0.0);
        EXPECT_EQ(w.addGpu(c.start, c.end), c.kept) << c.name;
        EXPECT_EQ(w.gpuSamples, c.kept ? 1 : 0) << c.name;
        // The subtraction is made only for kept rows, because for the others it would wrap around
        // in uint64_t.
        const double expected = c.kept ? static_cast<double>(c.end - c.start) / 1e6 : 0.0;
        EXPECT_DOUBLE_EQ(w.gpuTotal, expected) << c.name;
    }
}

TEST(PerfLine, PluginNameStopsAfterSixteenCharacters) {
    // These sixteen characters fill the array with no terminating zero, so the reader must stop at
    // the array's size. The shorter name ends at its first zero byte instead.
    const char full[16] = {'O', 'r', 'u', ' ', 'P', 'r', 'i', 'n', 't', ' ', 'E', 'x', 't', 'e', 'n', 'd'};
    const char shorter[16] = "Oru Print";
    EXPECT_EQ(perf::perfPluginName(full), "Oru Print Extend");
    EXPECT_EQ(perf::perfPluginName(shorter), "Oru Print");
}

// ---------------------------------------------------------------------------
// Folders and paths

using Env = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays valid after the caller's map is gone. A
// variable set to an empty string is reported as found; skipping empty values is left to the
// candidate functions. A null value pointer asks only whether the name exists.
perf::EnvLookup lookupIn(const Env& env) {
    return [env](const char* name, std::string* value) {
        auto it = env.find(name);
        if (it == env.end()) return false;
        if (value) *value = it->second;
        return true;
    };
}

struct CandidateCase {
    const char* name;
    // An empty string stands for no shell documents folder. Only the Windows rules take this
    // field; the Linux rows leave it empty.
    std::string documents;
    Env env;
    std::vector<std::string> expected;
};

TEST(PerfFolders, WindowsRules) {
    // The expected order is the shell folder, OneDrive, USERPROFILE, then PUBLIC, which differs
    // from the map's sorted order, so the order must come from the function. Duplicates stay: in
    // the first row the shell folder and USERPROFILE give the same path twice.
    const CandidateCase cases[] = {
        {"documents, then each variable in order",
         "C:\\Users\\Ana\\Documents",
         {{"PUBLIC", "C:\\Users\\Public"}, {"USERPROFILE", "C:\\Users\\Ana"}, {"OneDrive", "C:\\Users\\Ana\\OneDrive"}},
         {"C:\\Users\\Ana\\Documents\\OruFX\\", "C:\\Users\\Ana\\OneDrive\\Documents\\OruFX\\",
          "C:\\Users\\Ana\\Documents\\OruFX\\", "C:\\Users\\Public\\Documents\\OruFX\\"}},
        {"no shell folder", "", {{"USERPROFILE", "D:\\\xd0\x94"}}, {"D:\\\xd0\x94\\Documents\\OruFX\\"}},
        {"an empty variable adds nothing", "E:\\Docs", {{"OneDrive", ""}, {"PUBLIC", "P:"}},
         {"E:\\Docs\\OruFX\\", "P:\\Documents\\OruFX\\"}},
        {"nothing known", "", {{"HOME", "/home/ana"}}, {}},
    };
    for (const CandidateCase& c : cases)
        EXPECT_EQ(perf::windowsPerfCandidates(c.documents, lookupIn(c.env)), c.expected) << c.name;
}

TEST(PerfFolders, LinuxRules) {
    // XDG_DOCUMENTS_DIR replaces the Documents folder under home instead of being added before it,
    // so with both variables set there are still two candidates. The plain home folder comes last.
    const CandidateCase cases[] = {
        {"documents under home, then home", "", {{"HOME", "/home/ana"}},
         {"/home/ana/Documents/OruFX/", "/home/ana/OruFX/"}},
        {"XDG documents folder first", "", {{"HOME", "/home/ana"}, {"XDG_DOCUMENTS_DIR", "/data/\xe6\x9b\xb8\xe9\xa1\x9e"}},
         {"/data/\xe6\x9b\xb8\xe9\xa1\x9e/OruFX/", "/home/ana/OruFX/"}},
        {"XDG alone", "", {{"XDG_DOCUMENTS_DIR", "/docs"}}, {"/docs/OruFX/"}},
        {"empty values count as missing", "", {{"HOME", ""}, {"XDG_DOCUMENTS_DIR", ""}}, {}},
        {"nothing known", "", {}, {}},
    };
    for (const CandidateCase& c : cases)
        EXPECT_EQ(perf::linuxPerfCandidates(lookupIn(c.env)), c.expected) << c.name;
}

TEST(PerfFolders, ThisProcessFollowsTheLinuxRules) {
    // The expected list is built from the real environment, so the test holds on machines with
    // different HOME or XDG settings, and with neither set.
    const std::vector<std::string> expected = perf::linuxPerfCandidates([](const char* name, std::string* value) {
        const char* v = std::getenv(name);
        if (!v) return false;
        *value = v;
        return true;
    });
    EXPECT_EQ(perf::perfFolderCandidates(), expected);
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::u16string wide;
};

TEST(PerfFolders, StrictUtf8) {
    // The pair row is U+1F3A8: less 0x10000 it leaves 0xF3A8, whose upper and lower ten bits give
    // D83C DFA8. Both overlong rows would decode to a plain slash under a lenient decoder, and F4
    // 90 80 80 would be U+110000, one past the last code point.
    const Utf8Case cases[] = {
        {"ASCII", "C:\\a b", true, u"C:\\a b"},
        {"two bytes", "\xd0\x94\xd0\xbe\xd0\xba", true, u"\u0414\u043e\u043a"},
        {"three bytes", "\xe6\x9b\xb8\xe9\xa1\x9e", true, u"\u66f8\u985e"},
        {"four bytes make a pair", "\xf0\x9f\x8e\xa8", true, u"\U0001F3A8"},
        {"highest code point", "\xf4\x8f\xbf\xbf", true, u"\U0010FFFF"},
        {"Latin-1 byte", "Caf\xe9", false, u""},
        {"overlong slash", "\xc0\xaf", false, u""},
        {"overlong three bytes", "\xe0\x80\xaf", false, u""},
        {"surrogate", "\xed\xa0\x80", false, u""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, u""},
        {"cut short", "ab\xe6\x9b", false, u""},
        {"lone continuation", "\x80x", false, u""},
        {"continuation expected", "\xd0x", false, u""},
    };
    for (const Utf8Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(perf::utf8ToUtf16(c.bytes, &out), c.valid) << c.name;
        // The output is compared only after success; what a failed conversion leaves in it is not
        // part of the contract tested here.
        if (c.valid) {
            EXPECT_EQ(out, c.wide) << c.name;
        }
        // Linux has no code page to fall back on: what is not UTF-8 has no wide form.
        EXPECT_EQ(perf::toWidePath(c.bytes), c.wide) << c.name;
    }
    // An empty result therefore has two meanings, an empty path or bytes that are not UTF-8, and a
    // caller cannot tell them apart from the result alone.
    EXPECT_EQ(perf::toWidePath(""), u"");
}

// ---------------------------------------------------------------------------
// The switch, the window and the file, on a clock the test drives

std::string readFile(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, so lineCount gives 0 for a log that
    // was never written.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int lineCount(const fs::path& p) {
    const std::string text = readFile(p);
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// A folder of the test's own, two candidate OruFX folders in it, and
// services that read the clock and the environment from the fixture.
class PerfLog : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id and test name keep parallel runs apart. Clearing the folder first removes
        // leftovers from a run that ended before TearDown under the same id.
        root_ = fs::temp_directory_path() / ("oru-perf-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The two candidate folders are only named here, not created: whether each exists is part
        // of what the tests vary.
        first_ = root_ / "first" / "OruFX";
        second_ = root_ / "second" / "OruFX";
        folders_ = {first_.string() + "/", second_.string() + "/"};
    }
    void TearDown() override { fs::remove_all(root_); }

    PerfServices services() {
        PerfServices s;
        // The closures capture the fixture, not its values, so a PerfServices made once, before a
        // loop, still sees later changes to the clock, the variable and the folders.
        s.now = [this] {
            ++clockReads_;
            return now_;
        };
        s.perfVariable = [this] { return variable_; };
        // The explicit return type matters: without it the lambda would return a copy of the
        // vector instead of a reference to the fixture's own.
        s.candidates = [this]() -> const std::vector<std::string>& { return folders_; };
        s.exists = [this](const std::string& p) {
            ++lookups_;
            return perf::perfPathExists(p);
        };
        s.append = perf::perfAppendLine;
        s.timeStamp = [] { return std::string("2025-03-14 15:09:26"); };
        s.name = [] { return std::string("Oru Print"); };
        s.gpu = false;
        return s;
    }

    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('\n');
    }

    // One render call of `cpu` seconds at the clock's current time; the
    // clock then moves on to the next frame.
    void frame(PerfSampler& s, double period = 0.02, double cpu = 0.004) {
        const PerfServices sv = services();
        // The switch belongs to the fixture, so all samplers driven through here share one scan
        // state. In all the clock advances by exactly one period, with the CPU time as its first
        // part.
        s.beginFrame(switch_, sv);
        now_ += cpu;
        s.endFrame(sv, 1920, 1080, 0.5f);
        now_ += period - cpu;
    }
    void runUntil(PerfSampler& s, double t) {
        while (now_ < t) frame(s);
    }

    fs::path root_, first_, second_;
    std::vector<std::string> folders_;
    // Holds the result of the last scan and the time of the next one, shared by the samplers of a
    // test.
    PerfSwitch switch_;
    double now_ = 100.0;
    bool variable_ = false;
    int clockReads_ = 0;
    int lookups_ = 0;
};

TEST_F(PerfLog, FirstLineAfterFiveSecondsInTheGoldenFormat) {
    touch(first_ / "perf_on");
    PerfSampler s;
    const PerfServices sv = services();
    // Frames at 50 per second, 4 ms of CPU each, on exact times.
    for (int k = 0; k <= 250; ++k) {
        // Frame 249 ends at 104.984, still inside the five seconds; frame 250 ends at 105.004 and
        // writes. 251 frames over 5.004 s print as 50.2 fps.
        now_ = 100.0 + k * 0.02;
        s.beginFrame(switch_, sv);
        now_ += 0.004;
        s.endFrame(sv, 1920, 1080, 0.5f);
        if (k < 250) {
            EXPECT_FALSE(fs::exists(first_ / "perf.log")) << "frame " << k;
        }
    }
    // 251 frames from 100 to 105.004: the frame that ends past 105 writes.
    EXPECT_EQ(readFile(first_ / "perf.log"),
              "2025-03-14 15:09:26  Oru Print          1920x1080  scale  50%   50.2 fps  gpu  -1.00 ms (max   0.00)"
              "  cpu  4.00 ms (max  4.00)\n");
    EXPECT_EQ(s.window().frames, 0);
    EXPECT_DOUBLE_EQ(s.window().start, 105.004);
}

TEST_F(PerfLog, MarkerOnlyInTheSecondCandidate) {
    // With the variable set as well, the marker still decides the folder: the first candidate
    // exists but has no marker, so it is passed over.
    variable_ = true;
    fs::create_directories(first_);
    touch(second_ / "perf_on");
    PerfSampler s;
    runUntil(s, 111.0);
    EXPECT_TRUE(s.on());
    EXPECT_EQ(s.folder(), folders_[1]);
    EXPECT_EQ(lineCount(second_ / "perf.log"), 2);
    EXPECT_FALSE(fs::exists(first_ / "perf.log"));
}

TEST_F(PerfLog, VariableAloneWritesToTheFirstCandidate) {
    variable_ = true;
    fs::create_directories(first_);
    fs::create_directories(second_);
    PerfSampler s;
    runUntil(s, 106.0);
    EXPECT_EQ(lineCount(first_ / "perf.log"), 1);
    EXPECT_FALSE(fs::exists(second_ / "perf.log"));
}

TEST_F(PerfLog, VariableAloneWithTheFirstFolderMissingWritesNothing) {
    variable_ = true;
    fs::create_directories(second_);  // exists, but is not first
    PerfSampler s;
    runUntil(s, 104.9);
    EXPECT_TRUE(s.on());
    EXPECT_GT(s.window().frames, 200);
    // Had the failed write left the window running, it would hold about 550 frames by now. It
    // restarts near 105 and again near 110, so only about 50 remain.
    runUntil(s, 111.0);
    EXPECT_FALSE(fs::exists(first_));
    EXPECT_FALSE(fs::exists(second_ / "perf.log"));
    // The window starts again as if the line had been written.
    EXPECT_LT(s.window().frames, 60 * 5);
    EXPECT_GT(s.window().start, 105.0);
}

TEST_F(PerfLog, DeletingTheMarkerStopsTheLogAndPuttingItBackStartsAFreshWindow) {
    const fs::path marker = second_ / "perf_on";
    touch(marker);
    PerfSampler s;
    runUntil(s, 101.5);
    ASSERT_TRUE(s.on());

    fs::remove(marker);
    const double removed = now_;
    while (s.on() && now_ < removed + 10.0) frame(s);
    EXPECT_FALSE(s.on());
    // Allows two scan intervals of three seconds and a couple of frames.
    EXPECT_LE(now_ - removed, 6.05);
    const int linesWhenOff = lineCount(second_ / "perf.log");
    runUntil(s, now_ + 12.0);
    EXPECT_EQ(lineCount(second_ / "perf.log"), linesWhenOff);
    EXPECT_FALSE(s.on());

    touch(marker);
    const double restored = now_;
    while (!s.on() && now_ < restored + 10.0) frame(s);
    ASSERT_TRUE(s.on());
    EXPECT_LE(now_ - restored, 6.05);
    // The window began with the frame that turned the log on.
    const double turnedOn = now_ - 0.02;
    EXPECT_NEAR(s.window().start, turnedOn, 1e-9);
    EXPECT_EQ(s.window().frames, 1);
    runUntil(s, turnedOn + 4.99);
    EXPECT_EQ(lineCount(second_ / "perf.log"), linesWhenOff);
    runUntil(s, turnedOn + 5.01);
    ASSERT_EQ(lineCount(second_ / "perf.log"), linesWhenOff + 1);
    // Only the frames since the log came back: 50 a second. A window that
    // had gone on from before would count 14 or so.
    const std::string text = readFile(second_ / "perf.log");
    // Searching from the end picks the newest line. The five characters before the unit are the
    // padded number, and stod skips the leading blank.
    const size_t at = text.rfind(" fps");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(at - 5, 5)), 50.0, 0.5) << text;
}

TEST_F(PerfLog, OffAFrameReadsTheClockOnceAndLooksAtFilesOnlyEveryThreeSeconds) {
    fs::create_directories(first_);
    PerfSampler s;
    runUntil(s, 110.0);  // checks at 100, 103, 106, 109
    EXPECT_FALSE(s.on());
    // Ten seconds at 50 frames a second is 500 frames, so endFrame must add no clock read of its
    // own while the log is off.
    EXPECT_EQ(clockReads_, 500);
    // Four scans, each looking in both folders because neither has a marker. A scan that finds one
    // in the first folder stops after a single lookup.
    EXPECT_EQ(lookups_, 4 * 2);
    EXPECT_FALSE(fs::exists(first_ / "perf.log"));
    EXPECT_FALSE(fs::exists("perf.log"));
}

TEST_F(PerfLog, InstancesShareOneScanAndEachWritesWholeLines) {
    touch(first_ / "perf_on");
    PerfSampler a, b;
    // b starts a second later, between a's scans.
    while (now_ < 101.0) frame(a);
    while (now_ < 112.0) {
        // Two half-length periods make one 0.02 s round, so each instance still runs at 50 frames
        // a second.
        frame(a, 0.01, 0.002);
        frame(b, 0.01, 0.002);
    }
    // Scans at 100, 103, 106, 109 and 112 at most; each finds the marker in
    // the first folder.
    EXPECT_LE(lookups_, 5);
    EXPECT_GE(lookups_, 4);
    EXPECT_TRUE(b.on());
    const std::string text = readFile(first_ / "perf.log");
    EXPECT_EQ(lineCount(first_ / "perf.log"), 4);  // a at 105 and 110, b at 106 and 111
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("2025-03-14 15:09:26  Oru Print          1920x1080  scale  50%", 0), 0u) << line;
}

TEST_F(PerfLog, AScanFarInTheFutureIsStale) {
    touch(first_ / "perf_on");
    // More than ten seconds ahead counts as stale, so the next frame scans at once instead of
    // waiting a minute.
    switch_.nextScan = now_ + 60.0;  // left by a clock that has since gone back
    PerfSampler s;
    frame(s);
    EXPECT_TRUE(s.on());
    EXPECT_EQ(lookups_, 1);

    // Within ten seconds it is kept: a second instance copies what was found.
    PerfSwitch near;
    near.nextScan = now_ + 9.0;
    near.enabled = true;
    near.folder = "elsewhere/";
    PerfSampler t;
    t.beginFrame(near, services());
    EXPECT_EQ(t.folder(), "elsewhere/");
    EXPECT_EQ(lookups_, 1);
}

TEST_F(PerfLog, NoCandidateFolderAndTheVariableWritesInTheCurrentFolder) {
    variable_ = true;
    folders_.clear();
    const fs::path previous = fs::current_path();
    // An empty folder makes the log path relative. The current folder belongs to the whole
    // process, so it is moved into the test's own folder and put back before the checks.
    fs::current_path(root_);
    PerfSampler s;
    runUntil(s, 106.0);
    fs::current_path(previous);
    EXPECT_EQ(s.folder(), "");
    EXPECT_EQ(lineCount(root_ / "perf.log"), 1);
}

TEST_F(PerfLog, AppendCreatesTheFileAndAddsAtTheEnd) {
    fs::create_directories(first_);
    const std::string path = (first_ / "perf.log").string();
    EXPECT_TRUE(perf::perfAppendLine(path, "one\n"));
    EXPECT_TRUE(perf::perfAppendLine(path, "two\n"));
    EXPECT_EQ(readFile(path), "one\ntwo\n");
    EXPECT_FALSE(perf::perfAppendLine((second_ / "perf.log").string(), "three\n"));  // no such folder
    // Here a regular file stands where a folder is needed, so opening fails too.
    EXPECT_FALSE(perf::perfAppendLine((first_ / "perf.log" / "x").string(), "four\n"));
    EXPECT_TRUE(perf::perfPathExists(first_.string()));
    EXPECT_FALSE(perf::perfPathExists((second_ / "perf_on").string()));
}

}  // namespace
