/*
 * Builds range, option and boolean parameters directly, with no plug-in or GL context, and checks
 * them through their getters. One test writes values and reads them back, while the other two look
 * only at freshly constructed parameters.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ffgl/ffglqs/Params.h"

namespace {

using ffglqs::ParamBool;
using ffglqs::ParamOption;
using ffglqs::ParamRange;

TEST(Params, ValuesAreBroughtIntoTheirDomain) {
    ParamRange range("Cell", 12.0f, {3.0f, 30.0f});
    ParamOption option("Palette", {{"Riso", 0}, {"News", 1}, {"Blue", 2}}, 1);
    ParamBool boolean("Keep", true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Ranges clamp, so 100 reads 30. Options round to the nearest element, so 1.6 reads 2, but 3,
    // past the last element, reads 0 rather than 2. Booleans need more than 0.5 to be on.
    const struct {
        ffglqs::Param* param;
        float set;
        float read;
    } cases[] = {
        {&range, 7.5f, 7.5f},     {&range, 100.0f, 30.0f}, {&range, -1.0f, 3.0f},  {&range, nan, 3.0f},
        {&option, 2.0f, 2.0f},    {&option, 1.4f, 1.0f},   {&option, 1.6f, 2.0f},  {&option, 3.0f, 0.0f},
        {&option, -0.6f, 0.0f},   {&option, 2.49f, 2.0f},  {&option, nan, 2.0f},   {&boolean, 0.0f, 0.0f},
        {&boolean, 0.51f, 1.0f},  {&boolean, 0.5f, 0.0f},  {&boolean, 7.0f, 1.0f},
    };
    // The parameters carry their value from row to row, and each NaN row expects what the row
    // before it left: 3 after -1, 2 after 2.49.
    for (const auto& c : cases) {
        c.param->SetValue(c.set);
        EXPECT_EQ(c.param->GetValue(), c.read) << c.param->GetName() << " set to " << c.set;
    }
}

TEST(Params, KindsAndDefaults) {
    ParamRange range("Cell_Size", 12.0f, {3.0f, 30.0f});
    ParamOption option("Palette", {{"Riso", 0}, {"News", 1}}, 1);
    ParamBool boolean("Keep", true);
    EXPECT_EQ(range.GetType(), ffgl::FF_TYPE_STANDARD);
    EXPECT_EQ(option.GetType(), ffgl::FF_TYPE_OPTION);
    EXPECT_EQ(boolean.GetType(), ffgl::FF_TYPE_BOOLEAN);
    EXPECT_EQ(range.GetDefault(), 12.0f);
    EXPECT_EQ(option.GetDefault(), 1.0f);
    EXPECT_EQ(boolean.GetDefault(), 1.0f);
    // Two elements put the top of the range at index 1.
    EXPECT_EQ(option.GetRange().max, 1.0f);
    EXPECT_STREQ(range.UniformPrefix(), "uniform float ");
    EXPECT_STREQ(option.UniformPrefix(), "uniform float ");
    EXPECT_STREQ(boolean.UniformPrefix(), "uniform bool ");
    EXPECT_EQ(range.GetDisplayName(), "Cell_Size");
    EXPECT_EQ(option.GetNumElements(), 2u);
    EXPECT_EQ(*option.GetElementName(1), "News");
    // Index 2 is one past the end and yields a null pointer.
    EXPECT_EQ(option.GetElementName(2), nullptr);
    EXPECT_EQ(option.GetElementValue(1), 1.0f);
}

TEST(Params, DisplayTexts) {
    ParamRange cells("Cell", 12.0f, {3.0f, 30.0f});
    ParamRange amount("Amount", 0.25f, {0.0f, 1.0f});
    ParamOption option("Palette", {{"Riso", 0}, {"News", 1}}, 1);
    ParamBool boolean("Keep", false);
    EXPECT_EQ(cells.DisplayText(), "12");
    EXPECT_EQ(amount.DisplayText(), "0.25");
    // The text is the selected element's name, not its number.
    EXPECT_EQ(option.DisplayText(), "News");
    EXPECT_EQ(boolean.DisplayText(), "Off");
}

}  // namespace
