/*
 * Runs the functions that read device text against tables of literal inputs and expected results.
 * ReadDeviceNumber is tried in four forms that differ in what they take as a number and in what
 * may follow it, and ReadUnsignedField is checked on its value and its damage flag together.
 * TextForm reduces a text to its pattern, and IsTimeForm judges that pattern, not the text. The
 * tests keep no state between them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devices/DeviceText.h"

namespace {

constexpr auto kLead = NumberForm::LeadingDecimal;
// Stops at the decimal point, so "12.5" gives 12, while ".5" has no digit before the point and
// gives nothing.
constexpr auto kInt = NumberForm::LeadingInteger;
constexpr auto kSci = NumberForm::LeadingScientific;
// Unlike the leading forms, which ignore what follows the number, this one allows only white space
// around it: "12a" is refused.
constexpr auto kWhole = NumberForm::WholeDecimal;

}  // namespace

TEST(DeviceText, NumbersOfEveryForm)
{
    struct Case {
        std::string text;
        NumberForm form;
        std::optional<float> value;
    } cases[] = {
        {"12.5 mL", kLead, 12.5f},
        {" \t+7", kLead, 7},
        {"-.5x", kLead, -0.5f},
        {"1e3", kLead, 1},
        {"1e3", kSci, 1000},
        {"1.5e3x", kSci, 1500},
        {"12.5", kInt, 12},
        {"-42|", kInt, -42},
        {".5", kInt, std::nullopt},
        {"99999999999999999999", kInt, std::nullopt},
        {" 38.5 \r\n", kWhole, 38.5f},
        {"12a", kWhole, std::nullopt},
        {"1e5", kWhole, std::nullopt},
        {std::string("\0\r 3", 4), kLead, 3},
        // Nothing that is not a number becomes one, in any form.
        {"", kLead, std::nullopt},
        {"   ", kSci, std::nullopt},
        {"---", kLead, std::nullopt},
        {"-", kInt, std::nullopt},
        {"+-5", kLead, std::nullopt},
        {"+-5", kInt, std::nullopt},
        {"inf", kSci, std::nullopt},
        {"nan", kLead, std::nullopt},
        {"-infinity", kSci, std::nullopt},
        {".", kLead, std::nullopt},
        {"A1", kLead, std::nullopt},
        {"1e39", kSci, std::nullopt},
        {"1e400", kSci, std::nullopt},
        {std::string(60, '9'), kLead, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' as form " + std::to_string(static_cast<int>(c.form)));
        // Compares floats exactly, which works because the expected values, such as 12.5 and -0.5,
        // have exact float representations.
        EXPECT_EQ(ReadDeviceNumber(c.text, c.form), c.value);
    }
}

TEST(DeviceText, TextsAreCutAndCleaned)
{
    // Only the escape byte and the line end go; the printable rest of the sequence, "[2J", stays.
    EXPECT_EQ(CleanDeviceText("ab\x1b[2Jc\n"), "ab[2Jc");
    EXPECT_EQ(CleanDeviceText(std::string(100, 'x')).size(), 64u);
    // The length of 16 keeps the zero byte inside the string; the text is then cut there.
    EXPECT_EQ(CleanDeviceText(std::string("Propofol\0garbage", 16)), "Propofol");
    EXPECT_EQ(CleanDeviceText("Heparin   \t "), "Heparin");
    EXPECT_EQ(CleanDeviceText("Morphine", 4), "Morp");
    // The 0x7F is dropped from the middle, the zero ends the text, and the blank before it is
    // trimmed.
    const uint8_t bytes[] = {'N', 'a', 0x7F, 'C', 'l', ' ', 0, 'x'};
    EXPECT_EQ(CleanDeviceText(bytes, sizeof bytes), "NaCl");
}

// A count or a ratio: a number with a sign is no such field but parts run
// together; without a digit it is no reading.
TEST(DeviceText, UnsignedFields)
{
    struct Case {
        std::string text;
        std::optional<float> value;
        bool damaged;
    } cases[] = {
        {"75", 75, false},           {" 4 ", 4, false},          {"75.5", 75.5f, false},     {"-", std::nullopt, false},
        {"--", std::nullopt, false}, {"", std::nullopt, false},  {"-0", std::nullopt, true}, {"-5", std::nullopt, true},
        {"+5", std::nullopt, true},  {"4x", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const DeviceField f = ReadUnsignedField(c.text);
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.damaged, c.damaged);
    }
}

TEST(DeviceText, TextForms)
{
    // A run of digits becomes one 9 and a run of letters one a, so "12" and "9" look alike; other
    // characters stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"12:00:01", "9:9:9"}, {"9:05:07", "9:9:9"}, {"2026-12-15", "9-9-9"}, {"0.52", "9.9"}, {"A", "a"},
        {"OK", "a"},           {"S1", "a9"},         {"---", "---"},          {"", ""},        {"x 1", "a 9"},
    };
    for (const auto& [text, form] : cases)
        EXPECT_EQ(TextForm(text), form) << text;
    for (const char* time : {"12:00:01", "9:05", "00:00:00"})
        EXPECT_TRUE(IsTimeForm(TextForm(time))) << time;
    // Two or three groups joined by colons make a time; a fourth group, a fraction or a letter
    // does not.
    for (const char* other : {"12.00.01", "12:00:01.5", "12:00:01:00", "1200", "", "a:00"})
        EXPECT_FALSE(IsTimeForm(TextForm(other))) << other;
}
