// oruhost without GL: command-line text, parameter matching, pictures in
// memory and loading modules.
#include "CheckReport.h"
#include "ColourRule.h"
#include "HostFiles.h"
#include "HostImage.h"
#include "HostSession.h"
#include "HostText.h"
#include "ParameterChecks.h"
#include "Parameters.h"
#include "PluginModule.h"
#include "ProgressLine.h"
#include "VideoPipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace oruhost {
namespace {

using namespace ffgl;

// The text must suit exact comparison in other tests, so the table holds the values where
// formatting tends to vary: both zeros, rounding, not-a-number and infinity.
TEST(FixedText, SameDigitsEverywhere) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0000"},           {-0.0, "0.0000"},         {1.23456, "1.2346"},
        {-0.00001, "0.0000"},      {2.5, "2.5000"},          {-3.0, "-3.0000"},
        {12345.6789, "12345.6789"}, {1.0f / 3.0f, "0.3333"}, {std::nan(""), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    // Both -0.0 and -0.00001 must come out as "0.0000": the sign goes when nothing but zeros is
    // left after rounding, while -3.0 keeps it.
    for (const auto& c : cases) EXPECT_EQ(fixedText(c.value), c.text) << c.value;
    // The second argument is the number of decimals, four when left out. With 0 the point
    // disappears as well.
    EXPECT_EQ(fixedText(0.5, 1), "0.5");
    EXPECT_EQ(fixedText(7.0, 0), "7");
}

// Names and texts come from the plug-in, and raw control characters could move the cursor or break
// a line of the report.
TEST(Printable, EscapesControlCharactersOnly) {
    // The escape byte turns into four visible characters with upper-case hex digits, and the
    // harmless "[2J" after it stays.
    EXPECT_EQ(printable("Oru\x1b[2J"), "Oru\\x1B[2J");
    // 0x7F lies above the printable range instead of below 0x20, so it needs a condition of its
    // own.
    EXPECT_EQ(printable("a\nb\x7f"), "a\\x0Ab\\x7F");
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters whole. Treating them as
    // negative chars would wrongly escape them.
    EXPECT_EQ(printable("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(OutputPattern, FormatsOneFrameNumber) {
    const struct {
        const char* pattern;
        long long frame;
        // Whether the pattern holds a frame number. If not, each frame has the same path, as with
        // "out.png" at frame 3.
        bool perFrame;
        const char* path;
    } cases[] = {
        {"out.png", 3, false, "out.png"},
        {"f%04d.png", 7, true, "f0007.png"},
        {"f%04d.png", 12345, true, "f12345.png"},
        {"f%d.png", 7, true, "f7.png"},
        {"f%3d.png", 7, true, "f  7.png"},
        {"100%%_%02d.png", 7, true, "100%_07.png"},
        {"100%%.png", 7, false, "100%.png"},
        {"%d", 0, true, "0"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The result is empty on refusal. The ASSERT after it stops the test before an empty one
        // is dereferenced.
        const auto p = OutputPattern::parse(c.pattern, error);
        ASSERT_TRUE(p) << c.pattern << ": " << error;
        EXPECT_EQ(p->perFrame(), c.perFrame) << c.pattern;
        // The width is a minimum, not a limit: 12345 through %04d keeps its five digits. A doubled
        // percent sign becomes a single one even when the pattern has no frame number.
        EXPECT_EQ(p->path(c.frame), c.path) << c.pattern;
    }
}

// The pattern comes from the command line. In a printf call, %s or %n would treat the frame number
// as an address, and a second %d would read an argument that was not passed.
TEST(OutputPattern, RefusesEverythingButOneIntegerConversion) {
    // Harmless-looking forms are refused too: flags, a length prefix, a width of 100 and a percent
    // sign at the end. The empty pattern is refused because it names no file.
    const char* bad[] = {"f%s.png", "f%d%d.png", "f%n.png", "f%.png", "f%",   "%x",  "%04x",
                         "%-4d",    "%*d",       "%lld",    "%p",     "%08.3f", "%100d", ""};
    for (const char* pattern : bad) {
        std::string error;
        EXPECT_FALSE(OutputPattern::parse(pattern, error)) << pattern;
        // A refusal without a message would leave the user with nothing to act on.
        EXPECT_FALSE(error.empty()) << pattern;
    }
}

TEST(ProgressLine, FramesRateAndTimeLeft) {
    const struct {
        // A total of 0 means an unknown length. The text then leaves out both the total and the
        // time left.
        long long done, total;
        // Elapsed time. At 0 no rate can be worked out, so the first row shows only the frame
        // count.
        double seconds;
        const char* text;
    } cases[] = {
        {0, 300, 0.0, "frame 0/300"},
        {120, 300, 5.0, "frame 120/300  24.0 fps  0:08 left"},
        {10, 1000, 1.0, "frame 10/1000  10.0 fps  1:39 left"},
        {300, 300, 12.5, "frame 300/300  24.0 fps  0:00 left"},
        {7, 0, 2.0, "frame 7  3.5 fps"},  // a video that does not say its length
    };
    // 120 frames in 5 s are 24 fps, and the 180 still to come take 7.5 s, shown as 0:08. In the
    // next row 990 frames at 10 fps take 99 s, which is 1:39.
    for (const auto& c : cases) EXPECT_EQ(ProgressLine::text(c.done, c.total, c.seconds), c.text);
}

TEST(VideoPath, ByExtensionAnyCase) {
    // The last extension decides, in upper or lower case, so a folder called dir.png does not
    // matter.
    for (const char* video : {"a.mp4", "A.MOV", "dir.png/clip.mkv", "x.webm", "x.avi", "x.apng"})
        EXPECT_TRUE(isVideoPath(video)) << video;
    // A dot in a folder name does not count: "clip.mp4/still" has no extension of its own. Neither
    // has "mp4", which lacks the dot.
    for (const char* picture : {"a.png", "a.jpg", "frames/%04d.png", "clip.mp4/still", "mp4", ""})
        EXPECT_FALSE(isVideoPath(picture)) << picture;
    // Whatever the name, ffmpeg can take it only as a local file.
    EXPECT_EQ(ffmpegFileArgument("-y"), "file:-y");
    // The prefix is added in front of the text as it stands, so something that looks like a web
    // address stays a file name.
    EXPECT_EQ(ffmpegFileArgument("http://x.mp4"), "file:http://x.mp4");
}

TEST(ParseSize, AcceptsOnlyWxH) {
    std::string error;
    // The second argument is the largest side allowed, which the caller passes in. That lets this
    // test do without a GL context.
    const auto ok = parseSize("640x480", 16384, error);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->width, 640);
    EXPECT_EQ(ok->height, 480);
    // Besides zeros and missing parts, the list has forms that strtol would accept, such as a
    // leading space or plus sign. 16385x1 is the first width past the limit given.
    const char* bad[] = {"0x10", "10x0", "10x", "x10", "10*10", "-5x5", "5x5x5", " 5x5", "5x5 ", "99999x10",
                         "1e3x10", "", "x", "+5x5", "16385x1"};
    for (const char* text : bad) {
        // Emptied for each row, or the message of the row before would satisfy the check below.
        error.clear();
        EXPECT_FALSE(parseSize(text, 16384, error)) << text;
        EXPECT_NE(error.find("bad size"), std::string::npos) << text;
    }
}

TEST(ParseNumber, WholeStringFiniteOnly) {
    // The result is an optional, and an empty one never equals a number, so this checks success
    // and value together.
    EXPECT_EQ(parseNumber("1.5"), 1.5);
    EXPECT_EQ(parseNumber("-2"), -2.0);
    // Here the optional itself is tested for being empty, not its value for being zero. "1e999" is
    // well-formed but overflows to infinity, so it is refused along with "inf".
    for (const char* bad : {"", "abc", "1.5x", "nan", "inf", " 1", "1 ", "1e999"}) EXPECT_FALSE(parseNumber(bad)) << bad;
    EXPECT_EQ(parseInteger("42"), 42);
    // The last entry has 20 digits, more than a 64-bit integer can hold. It must be refused and
    // not cut down to the largest value.
    for (const char* bad : {"", "4.2", "42a", " 42", "99999999999999999999"}) EXPECT_FALSE(parseInteger(bad)) << bad;
}

// One parameter of each kind the host treats differently. Several tests below use this list and
// write out its names, ranges and defaults, so a change here reaches their expected texts. Each
// index equals the position in the list.
std::vector<ParameterInfo> sampleParameters() {
    std::vector<ParameterInfo> list(4);
    list[0].index = 0;
    list[0].name = "Gain_Level";
    // Differs from the name by a space in place of the underscore, so that a match by display name
    // can be told from a match by name.
    list[0].displayName = "Gain Level";
    list[0].type = FF_TYPE_STANDARD;
    list[0].defaultValue = 1.0f;
    list[0].range = RangeStruct{0.0f, 2.0f};
    list[1].index = 1;
    list[1].name = "Palette";
    list[1].displayName = "Palette";
    list[1].type = FF_TYPE_OPTION;
    list[1].defaultValue = 0.0f;
    list[1].range = RangeStruct{0.0f, 2.0f};
    list[1].elementCount = 3;
    // Each value equals its position here. The table test changes one to see when a value is
    // printed.
    list[1].elements = {{"Ink", 0.0f}, {"Riso", 1.0f}, {"Press", 2.0f}};
    list[2].index = 2;
    list[2].name = "Invert";
    list[2].displayName = "Invert";
    // No range is set for this one, so the table shows "-" for both limits.
    list[2].type = FF_TYPE_BOOLEAN;
    list[2].defaultValue = 1.0f;
    list[3].index = 3;
    list[3].name = "Caption";
    list[3].displayName = "Caption";
    list[3].type = FF_TYPE_TEXT;
    list[3].defaultText = "Hello";
    ParameterInfo tint;
    tint.index = 4;
    tint.name = "Tint";
    tint.displayName = "";  // show the name
    tint.type = FF_TYPE_RED;
    // A colour component without a range of its own. Settings for it are held to 0 .. 1.
    tint.defaultValue = 1.0f;
    ParameterInfo spectrum;
    spectrum.index = 5;
    spectrum.name = "Spectrum";
    spectrum.displayName = "Spectrum";
    spectrum.type = FF_TYPE_BUFFER;
    // For a buffer this is the number of values it holds, while for an option it is the number of
    // choices.
    spectrum.elementCount = 3;
    ParameterInfo odd;
    odd.index = 6;
    odd.name = "Odd";
    odd.displayName = "Odd";
    // A type number the host does not know. It must be listed and described, but neither set nor
    // swept.
    odd.type = 77u;
    odd.defaultValue = 0.0f;
    list.push_back(tint);
    list.push_back(spectrum);
    list.push_back(odd);
    return list;
}

// Covers the accepted spellings: labels and on/off words in any case, a value at the end of the
// range, and both forms for a buffer.
TEST(ResolveSetting, MatchesNameDisplayNameAndLabel) {
    const auto params = sampleParameters();
    const struct {
        // Split at the first equals sign, so "Caption=a=b, c" keeps "a=b, c" as its text. An empty
        // text is a valid value.
        const char* assignment;
        uint32_t index;
        ValueKind kind;
        float value;
        const char* text;
        // Filled for buffers only. A single number is repeated for all the elements, so 0.5
        // becomes three times 0.5, while a list must have one number for each element.
        std::vector<float> values;
    } cases[] = {
        {"Gain_Level=0.5", 0, ValueKind::Number, 0.5f, "", {}},
        {"Gain Level=2", 0, ValueKind::Number, 2.0f, "", {}},
        {"Gain_Level=0", 0, ValueKind::Number, 0.0f, "", {}},
        {"Palette=Riso", 1, ValueKind::Number, 1.0f, "", {}},
        {"Palette=press", 1, ValueKind::Number, 2.0f, "", {}},
        {"Invert=off", 2, ValueKind::Number, 0.0f, "", {}},
        {"Invert=TRUE", 2, ValueKind::Number, 1.0f, "", {}},
        {"Invert=0", 2, ValueKind::Number, 0.0f, "", {}},
        {"Caption=a=b, c", 3, ValueKind::Text, 0.0f, "a=b, c", {}},
        {"Caption=", 3, ValueKind::Text, 0.0f, "", {}},
        {"Tint=0.25", 4, ValueKind::Number, 0.25f, "", {}},  // a colour, within 0..1 without code 41
        {"Spectrum=0.5", 5, ValueKind::Buffer, 0.0f, "", {0.5f, 0.5f, 0.5f}},
        {"Spectrum=0,0.5,1", 5, ValueKind::Buffer, 0.0f, "", {0.0f, 0.5f, 1.0f}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto s = resolveSetting(params, c.assignment, error);
        // Stops at the first row that does not resolve, since the lines below read through the
        // result.
        ASSERT_TRUE(s) << c.assignment << ": " << error;
        EXPECT_EQ(s->index, c.index) << c.assignment;
        EXPECT_EQ(s->kind, c.kind) << c.assignment;
        // All the fields are compared in each row, so a text setting must leave the number at 0
        // and a number must leave the text empty.
        EXPECT_EQ(s->value, c.value) << c.assignment;
        EXPECT_EQ(s->text, c.text) << c.assignment;
        EXPECT_EQ(s->values, c.values) << c.assignment;
    }
}

// A message has to name the offending part and, where there is a choice, list what would have been
// accepted.
TEST(ResolveSetting, NamesTheProblem) {
    const auto params = sampleParameters();
    const struct {
        const char* assignment;
        // A part of the message. The first row lists the names in index order, so it also pins
        // their order.
        const char* mentions;
    } cases[] = {
        {"Nope=1", "unknown parameter 'Nope'; valid names: Gain_Level, Palette, Invert, Caption, Tint, Spectrum, Odd"},
        {"Gain_Level=3", "outside its range 0.0000 .. 2.0000"},
        {"Gain_Level=-0.1", "outside its range"},
        {"Palette=Neon", "unknown option 'Neon' for Palette; options: Ink, Riso, Press"},
        {"Invert=maybe", "expected on/off"},
        {"Tint=1.5", "value 1.5 for Tint is outside its range 0.0000 .. 1.0000"},
        {"Spectrum=0,1", "2 numbers for its 3 elements"},
        {"Spectrum=0,x,1", "bad value 'x' for Spectrum"},
        {"Odd=1", "parameter Odd has type 77, which --set does not know"},
        {"Gain_Level", "expected NAME=VALUE"},
        {"=1", "expected NAME=VALUE"},
        {"Gain_Level=abc", "expected a number"},
        {"Gain_Level=nan", "expected a number"},
    };
    for (const auto& c : cases) {
        std::string error;
        // "nan" must fail as a number. It would slip through a range test, because comparing it
        // with either limit gives false.
        EXPECT_FALSE(resolveSetting(params, c.assignment, error)) << c.assignment;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.assignment << " -> " << error;
        // The command-line program promises one line for each error, which holds only if no
        // message contains a line break.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(ParameterTable, IsAlignedAndDeterministic) {
    // A copy, changed below so that the details and placeholders of the table appear.
    auto params = sampleParameters();
    // Shown as "Press=5.0000". Values that equal their position are left out, which keeps ordinary
    // lists short.
    params[1].elements[2].value = 5.0f;  // a value other than its index is shown
    // The number is the position of the element the separator goes before, so "---" stands between
    // Riso and Press.
    params[1].separators = {2};
    // A missing default text is shown as "(failed)", which differs from an empty default.
    params[3].defaultText.reset();
    // One group is enough to bring in the group column, with "-" for the parameters that have
    // none.
    params[0].group = "Look";
    params[5].usage = FF_USAGE_FFT;
    params[6].hidden = true;
    const std::string expected =
        "index  name        display name  group  type      min     max     default   details\n"
        "0      Gain_Level  Gain Level    Look   standard  0.0000  2.0000  1.0000    -\n"
        "1      Palette     Palette       -      option    0.0000  2.0000  0.0000    Ink | Riso | --- | Press=5.0000\n"
        "2      Invert      Invert        -      boolean   -       -       1.0000    -\n"
        "3      Caption     Caption       -      text      -       -       (failed)  -\n"
        "4      Tint        Tint          -      red       -       -       1.0000    -\n"
        "5      Spectrum    Spectrum      -      buffer    -       -       -         3 values; FFT\n"
        "6      Odd         Odd           -      type 77   -       -       0.0000    hidden\n";
    // Each column is as wide as its widest cell: "(failed)" widens the default column and
    // "standard" the type column. The last column carries no trailing spaces.
    EXPECT_EQ(parameterTable(params), expected);
}

TEST(ParameterChecks, SweepsEachKindInItsOwnValues) {
    const auto params = sampleParameters();
    // Keeps only the number of each setting, so it suits the kinds that carry numbers and not
    // texts or buffers.
    auto numbers = [](const std::vector<ParameterSetting>& settings) {
        std::vector<float> v;
        for (const ParameterSetting& s : settings) v.push_back(s.value);
        return v;
    };
    // Five even steps across 0 .. 2, then the default of 1 once more. Ending on the default leaves
    // the parameter as it was before the next one is swept.
    EXPECT_EQ(numbers(sweepSettings(params[0])), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 1.0f}));
    // An option takes the value of each of its elements instead of even steps, then returns to its
    // default of 0.
    EXPECT_EQ(numbers(sweepSettings(params[1])), (std::vector<float>{0.0f, 1.0f, 2.0f, 0.0f}));
    // Starts at on, goes off and on again, so both directions of the switch are seen. The last 1
    // is the default.
    EXPECT_EQ(numbers(sweepSettings(params[2])), (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f}));
    // Without a range a colour is stepped through 0 .. 1 in quarters.
    EXPECT_EQ(numbers(sweepSettings(params[4])), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
    // Strings end at the default; buffers are set whole.
    const auto text = sweepSettings(params[3]);
    // Must hold before back() is called on the list, which is undefined for an empty vector.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back().kind, ValueKind::Text);
    EXPECT_EQ(text.back().text, "Hello");
    const auto buffer = sweepSettings(params[5]);
    ASSERT_FALSE(buffer.empty());
    // No setting may be shorter than the buffer's element count.
    for (const ParameterSetting& s : buffer) EXPECT_EQ(s.values.size(), 3u);
    EXPECT_TRUE(sweepSettings(params[6]).empty());  // unknown: no guessing at its encoding
    // Tells the caller not to compare a buffer with what the plug-in returns after it has been
    // set.
    EXPECT_FALSE(readsBack(params[5]));

    // Empty display names are sane; an unknown type is worth a word.
    EXPECT_TRUE(parameterProblems(params[4]).empty());
    const auto odd = parameterProblems(params[6]);
    // Exactly one remark: the unknown type must not bring on further complaints about its range or
    // default.
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0], "unknown type 77 (left out of the sweep)");
}

TEST(CheckReport, CountsFailuresAndWarningsApart) {
    std::ostringstream out, progress;
    // The last argument switches the progress line on. The results go to the first stream and the
    // progress to the second, so redirected output stays free of it.
    CheckReport report(out, progress, true);
    report.ok("one");
    report.progress("frame 1 of 3");
    // A failed expect is a warning and a failed require is a failure. Choosing between the two
    // calls decides whether a check can fail the run.
    report.expect(false, "two", "loose");
    report.require(false, "three", "broken");
    report.progress("frame 2");
    report.endProgress();
    EXPECT_EQ(out.str(), "ok   one\nWARN two: loose\nFAIL three: broken\n");
    // The progress line is drawn over and wiped before each result line.
    EXPECT_EQ(progress.str(), "\rframe 1 of 3\r            \r\rframe 2\r       \r");
    // The singular is used for one and the plural for two, as the second report shows.
    EXPECT_EQ(report.summary(), "result: FAIL (1 check failed, 1 warning)");
    // Writes to the same streams but counts from zero, so the failure above does not reach its
    // summary.
    CheckReport quiet(out, progress, false);
    quiet.warn("a");
    quiet.warn("b");
    EXPECT_EQ(quiet.summary(), "result: ok (2 warnings)");
}

TEST(Timing, HostClockAndBarPhase) {
    // Frame 15 at 30 fps is 0.5 s, which at 90 beats a minute is 0.75 beats. A bar of four beats
    // makes that 0.1875.
    const FrameTiming t = timingForFrame(15, 30.0, 90.0f);
    EXPECT_DOUBLE_EQ(t.time, 0.5);
    EXPECT_FLOAT_EQ(t.barPhase, 0.1875f);  // 0.75 beats of four
    EXPECT_FLOAT_EQ(t.bpm, 90.0f);
    // 240 bpm at 60 fps: one bar a second, the phase wraps at frame 60.
    EXPECT_GT(timingForFrame(59, 60.0, 240.0f).barPhase, 0.98f);
    // Close to zero is enough, as the phase is worked out in floating point. At frame 59 it is
    // 59/60, about 0.983.
    EXPECT_LT(timingForFrame(60, 60.0, 240.0f).barPhase, 1e-6f);
}

TEST(Premultiply, EightBitRoundTripIsAlphaAware) {
    // Straight colour c at alpha a survives premultiply + unpremultiply within
    // one step of the premultiplied value, exactly when opaque.
    for (int a = 0; a <= 255; a += 3) {
        for (int c = 0; c <= 255; c += 5) {
            // Green runs against red and blue stays at 0, so each pixel tests three different
            // colours and mixed-up channels would be seen.
            Image one{1, 1, {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), 0, static_cast<uint8_t>(a)}};
            const Image back = unpremultiply(premultiply(one));
            ASSERT_EQ(back.rgba[3], a);
            for (int ch = 0; ch < 3; ++ch) {
                // Premultiplying by 0 wipes out the colour. It comes back as 0, and dividing by
                // the alpha must be avoided.
                if (a == 0) {
                    EXPECT_EQ(back.rgba[ch], 0);
                    continue;
                }
                // Errors are measured after multiplying by alpha, as that is what shows. At alpha
                // 3 a straight value can be off by 85 and still be within one step, because 85 * 3
                // / 255 is 1.
                const double in = one.rgba[ch] * a / 255.0;
                const double out = back.rgba[ch] * a / 255.0;
                EXPECT_LE(std::fabs(in - out), 1.0) << "c=" << c << " a=" << a;
                if (a == 255) {
                    EXPECT_EQ(back.rgba[ch], one.rgba[ch]);
                }
            }
        }
    }
    // Red is 0.25 / 0.5 * 255 = 127.5, rounded to 128, and blue is 63.75, rounded to 64. Green
    // equals its alpha, so it becomes 255.
    PremultipliedImage pm{1, 1, {0.25f, 0.5f, 0.125f, 0.5f}};
    const Image straight = unpremultiply(pm);
    EXPECT_EQ(straight.rgba, (std::vector<uint8_t>{128, 255, 64, 128}));
    // Converting not-a-number to an integer is undefined in C++, so it has to be turned into 0
    // first.
    PremultipliedImage nan{1, 1, {std::nanf(""), 0.0f, 0.0f, 1.0f}};
    EXPECT_EQ(unpremultiply(nan).rgba[0], 0);
}

TEST(CompositeOver, IsTheLayerAboveOverTheOneBelow) {
    // top + (1 - top alpha) * bottom, channel by channel, premultiplied.
    const struct {
        std::vector<float> top, bottom, expected;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}},    // clear: the one below
        {{0.9f, 0.1f, 0.3f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, {0.9f, 0.1f, 0.3f, 1.0f}},    // opaque: hides it
        {{0.25f, 0.0f, 0.5f, 0.5f}, {0.2f, 0.4f, 0.6f, 1.0f}, {0.35f, 0.2f, 0.8f, 1.0f}},  // half
        {{0.25f, 0.0f, 0.5f, 0.5f}, {0.2f, 0.0f, 0.0f, 0.4f}, {0.35f, 0.0f, 0.5f, 0.7f}},  // over a soft one
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},    // nothing on nothing
    };
    for (const auto& c : cases) {
        PremultipliedImage top{1, 1, c.top};
        // The result replaces the first picture. In the half-transparent row red is 0.25 + 0.5 *
        // 0.2 = 0.35. Alpha follows the same formula: over the soft pixel it is 0.5 + 0.5 * 0.4 =
        // 0.7.
        compositeOver(top, PremultipliedImage{1, 1, c.bottom});
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(top.rgba[k], c.expected[k], 1e-6f) << "channel " << k;
    }
}

TEST(Resized, BilinearOnPixelCentresInPremultipliedColour) {
    // A 2x1 picture: opaque red, transparent (its colour zero, premultiplied).
    const PremultipliedImage pair{2, 1, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    // Four wide: centres at 1/8, 3/8, 5/8, 7/8 of the width; the outer two
    // fall past the input's centres and take the edge pixels.
    const PremultipliedImage wide = resized(pair, 4, 1);
    // Output pixel 1 has its centre at 1.5 * 2 / 4 - 0.5 = 0.25 in the input, so it takes three
    // quarters of the red pixel and one quarter of the clear one.
    const float expected[4] = {1.0f, 0.75f, 0.25f, 0.0f};
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(wide.at(x, 0)[0], expected[x], 1e-6f) << x;
        EXPECT_NEAR(wide.at(x, 0)[3], expected[x], 1e-6f) << x;  // colour never above alpha
        EXPECT_EQ(wide.at(x, 0)[1], 0.0f);
    }
    // Halving a 4x4 averages each 2x2 block; the same size gives it back.
    PremultipliedImage grid{4, 4, std::vector<float>(64)};
    // An uneven pattern of values from 0 to 1: pixel 1 gets 0.7 in its first channel, pixel 4 gets
    // 0.6. Swapped rows, columns or channels would change the averages.
    for (size_t i = 0; i < 16; ++i)
        for (size_t k = 0; k < 4; ++k) grid.rgba[i * 4 + k] = static_cast<float>((i * 7 + k * 3) % 11) / 10.0f;
    // Each output centre falls halfway between two inputs in both directions, which gives all four
    // neighbours the same weight.
    const PremultipliedImage half = resized(grid, 2, 2);
    ASSERT_EQ(half.rgba.size(), 16u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 4; ++k) {
                const float mean = (grid.at(2 * x, 2 * y)[k] + grid.at(2 * x + 1, 2 * y)[k] +
                                    grid.at(2 * x, 2 * y + 1)[k] + grid.at(2 * x + 1, 2 * y + 1)[k]) / 4.0f;
                EXPECT_NEAR(half.at(x, y)[k], mean, 1e-6f) << x << "," << y << " channel " << k;
            }
    // Compared exactly: at equal size each centre meets an input centre, and no mixing may disturb
    // the values.
    EXPECT_EQ(resized(grid, 4, 4).rgba, grid.rgba);
}

TEST(PremultipliedVerdict, FindsEachKindOfBadPixel) {
    PremultipliedImage img{4, 1, {0.2f, 0.2f, 0.2f, 0.5f,  std::nanf(""), 0, 0, 1,  0.8f, 0.1f, 0.1f, 0.5f,
                                  0.0f, 0.0f, -0.5f, 0.5f}};
    // The pixels are, in order, valid, not-a-number, red 0.8 above alpha 0.5, and blue below zero.
    // The last argument is the tolerance.
    const PremultipliedVerdict v = checkPremultiplied(img, 0.002f);
    // Each bad pixel is counted under one heading only, so the three counts do not overlap here.
    EXPECT_EQ(v.notFinite, 1u);
    EXPECT_EQ(v.colourAboveAlpha, 1u);
    EXPECT_EQ(v.outOfRange, 1u);
    EXPECT_FALSE(v.valid());
    // Colour equal to alpha is the limit and still valid: it is white at half opacity.
    EXPECT_TRUE(checkPremultiplied(PremultipliedImage{1, 1, {0.5f, 0.5f, 0.5f, 0.5f}}, 0.002f).valid());
}

TEST(TestCard, HasEdgesAndTransparency) {
    const PremultipliedImage card = premultiply(makeTestCard(64, 40));
    EXPECT_FALSE(isFlat(card, 0.01f));
    size_t transparent = 0, opaque = 0, partial = 0;
    // Starts at the fourth float and goes on in fours, so it visits the alpha of each pixel.
    for (size_t i = 3; i < card.rgba.size(); i += 4) {
        // A comparison adds 1 or 0, so each pixel raises exactly one of the three counters as long
        // as its alpha lies in 0 .. 1.
        transparent += card.rgba[i] == 0.0f;
        opaque += card.rgba[i] == 1.0f;
        partial += card.rgba[i] > 0.0f && card.rgba[i] < 1.0f;
    }
    EXPECT_GT(transparent, 0u);
    EXPECT_GT(opaque, 0u);
    EXPECT_GT(partial, 0u);
    // No tolerance is given: a card that broke the rule itself would put the blame on a plug-in
    // that merely copies it.
    EXPECT_TRUE(checkPremultiplied(card, 0.0f).valid());
    // The third argument selects another picture. It has to differ clearly somewhere, so that two
    // frames of input can be told apart.
    EXPECT_GT(maxDifference(card, premultiply(makeTestCard(64, 40, 1))), 0.5f);
}

TEST(PointerResult, TestsTheThirtyTwoBitMember) {
    FFMixed failure;
    // The low half is all ones, the failure code, and the upper half holds other bits, as when a
    // plug-in fills in only the 32-bit member. Comparing the whole pointer would take this for a
    // valid address.
    failure.PointerValue = reinterpret_cast<void*>(static_cast<uintptr_t>(0x12345678FFFFFFFFull));
    EXPECT_EQ(pointerResult(failure), nullptr);
    EXPECT_EQ(pointerResult(mixedPtr(nullptr)), nullptr);
    static const char text[] = "x";
    // Both sides are pointers, so addresses are compared and not the characters.
    EXPECT_EQ(pointerResult(mixedPtr(text)), text);
}

TEST(PluginModule, LoadFailuresSayWhatAndWhere) {
    const std::string scratch = ORU_TEST_SCRATCH;
    std::string error;
    // A file that exists but is no library fails inside the loader, at a later point than a path
    // that does not exist.
    ASSERT_TRUE(writeFile(scratch + "/not-a-library.so", {'h', 'i', '\n'}, error)) << error;
    const struct {
        std::string path;
        const char* mentions;
    } cases[] = {
        {scratch + "/missing.so", "missing.so"},
        {scratch + "/not-a-library.so", "not-a-library.so"},
        {ORU_NOENTRY_MODULE, "exports no plugMain"},
    };
    for (const auto& c : cases) {
        // Emptied first, so that the text checked below comes from this load.
        error.clear();
        EXPECT_EQ(PluginModule::load(c.path, error), nullptr) << c.path;
        // The path is quoted in the message whatever the reason, and the second check looks for
        // the file name or the cause.
        EXPECT_NE(error.find("cannot load plug-in '" + c.path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(PluginModule, TypedCallsWithoutGL) {
    std::string error;
    auto module = PluginModule::load(ORU_DIRTY_PLUGIN, error);
    ASSERT_TRUE(module) << error;
    // Whether the module offers a way to hand it a log function.
    EXPECT_TRUE(module->hasLogCallback());
    const PluginInfoStruct* info = module->info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->PluginName), "Oru Dirty");
    // The calls keep the host's order: information first, then initialise, then the questions
    // about parameters, and deinitialise at the end.
    EXPECT_TRUE(module->initialise());
    EXPECT_EQ(module->numParameters(), 3u);
    EXPECT_EQ(module->parameterName(0), "Gain_Level");
    EXPECT_EQ(module->parameterType(1), FF_TYPE_OPTION);
    EXPECT_EQ(module->parameterDefault(0), 1.0f);
    const auto range = module->parameterRange(0);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->max, 2.0f);
    // The first number is the parameter and the second the element, both from 0, so this is the
    // third option of Tint.
    EXPECT_EQ(module->parameterElementName(1, 2), "Cool");
    EXPECT_EQ(module->parameterElementValue(1, 2), 2.0f);
    // Three parameters mean that 3 is the first index past the end. The failure code must come
    // back as an empty result and not as a name or a number.
    EXPECT_FALSE(module->parameterName(3));
    EXPECT_FALSE(module->parameterDefault(3));
    EXPECT_FALSE(module->parameterElementName(1, 3));
    EXPECT_EQ(module->pluginCaps(FF_CAP_MAXIMUM_INPUT_FRAMES), 1u);
    // The null pointer says that there is no instance. The rest of the description can still be
    // read this way.
    const auto params = queryParameters(*module, nullptr);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[1].elements.size(), 3u);
    EXPECT_FALSE(params[0].displayName);  // needs an instance
    EXPECT_TRUE(module->deinitialise());
}

TEST(ColourRule, ByTypeAndDeclaredApiVersion) {
    const struct {
        // Type and version as the plug-in declares them. The number before the point counts first:
        // 1.5 comes before 2.3, and 3.0 after it although its second number is smaller.
        uint32_t type, major, minor;
        OutputColour colour;
    } cases[] = {
        {FF_SOURCE, 2, 0, OutputColour::Straight},      {FF_SOURCE, 2, 1, OutputColour::Straight},
        {FF_SOURCE, 2, 2, OutputColour::Straight},      {FF_SOURCE, 2, 3, OutputColour::Premultiplied},
        {FF_SOURCE, 2, 4, OutputColour::Premultiplied}, {FF_SOURCE, 3, 0, OutputColour::Premultiplied},
        {FF_SOURCE, 1, 5, OutputColour::Straight},      {FF_EFFECT, 2, 1, OutputColour::Premultiplied},
        {FF_EFFECT, 2, 3, OutputColour::Premultiplied}, {FF_MIXER, 2, 0, OutputColour::Premultiplied},
        {FF_MIXER, 2, 3, OutputColour::Premultiplied},
    };
    // Only sources change with the version: straight colour below 2.3, premultiplied from there
    // on. Effects and mixers give premultiplied colour in each row.
    for (const auto& c : cases)
        EXPECT_EQ(colourConvention(c.type, c.major, c.minor).output, c.colour) << c.type << " " << c.major << "." << c.minor;
}

TEST(ColourRule, StraightIsValidAboveAlphaAndPremultipliedForShowing) {
    // Straight (0.8, 0.4, 0.2) at alpha 0.5; one pixel out of range; one NaN.
    PremultipliedImage image{3, 1, {0.8f, 0.4f, 0.2f, 0.5f, 1.2f, 0.0f, 0.0f, 1.0f,
                                    std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 1.0f}};
    // 0.8 at alpha 0.5 is fine for straight colour, so only 1.2 and the not-a-number are counted.
    // Each value is held to 0 .. 1 instead of to the alpha.
    const PremultipliedVerdict straight = checkOutput(image, OutputColour::Straight, 1e-3f);
    EXPECT_EQ(straight.colourAboveAlpha, 0u);
    EXPECT_EQ(straight.outOfRange, 1u);
    EXPECT_EQ(straight.notFinite, 1u);
    const PremultipliedVerdict premultiplied = checkOutput(image, OutputColour::Premultiplied, 1e-3f);
    EXPECT_EQ(premultiplied.colourAboveAlpha, 2u);  // the first, and 1.2 above its alpha of 1

    // The conversion works in place, so it gets a copy and the source stays usable for the second
    // call.
    PremultipliedImage shown = image;
    toPremultiplied(shown, OutputColour::Straight);
    // 0.8 * 0.5 is 0.4 in the first pixel. In the others 1.2 is limited to 1 and not-a-number
    // becomes 0, so neither reaches the screen.
    const float want[] = {0.4f, 0.2f, 0.1f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(shown.rgba[i], want[i], 1e-6f) << i;
    PremultipliedImage same = image;
    toPremultiplied(same, OutputColour::Premultiplied);
    // Covers the first 8 floats, two pixels, byte for byte. Premultiplied input passes through
    // untouched, and even 1.2 is not limited here.
    EXPECT_EQ(std::memcmp(same.rgba.data(), image.rgba.data(), 8 * sizeof(float)), 0);

    // Into a file: straight values kept as they are, not divided.
    const Image file = toStraightImage(PremultipliedImage{1, 1, {0.8f, 0.4f, 0.2f, 0.02f}}, OutputColour::Straight);
    // 0.8 * 255 is 204, and alpha 0.02 gives 5.1, stored as 5. Dividing by that small alpha would
    // have driven all three colours to 255.
    EXPECT_EQ(file.rgba, (std::vector<uint8_t>{204, 102, 51, 5}));
}

}  // namespace
}  // namespace oruhost
