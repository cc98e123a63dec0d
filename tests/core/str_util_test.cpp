/*
 * Checks the string helpers by comparing their results with literal expected values: number
 * formatting and parsing, trimming, splitting, paths, file reading, JSON, CSV and XML text, and
 * random integers. The tests share no data, so they can run in any order. Those that need files
 * work in a TempDir of their own. The locale test changes process-wide state and puts it back
 * before its first assertion on the results, and the JSON test has Python parse the output as an
 * independent judge.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/StrUtil.h"
#include "support/Tools.h"
#include "support/support.h"

using Fields = std::vector<std::string>;

TEST(StrUtil, NumberTexts)
{
    struct Case {
        double value;
        const char* text;
    };
    // At most six decimals, with trailing zeros dropped and no exponent: 0.1234567 rounds to
    // 0.123457, 0.0000001 rounds away to 0, and 1e20 is written out in full.
    for (const Case& c : std::initializer_list<Case>{{2.5, "2.5"},
                                                     {3, "3"},
                                                     {100, "100"},
                                                     {-0.5, "-0.5"},
                                                     {0.0000001, "0"},
                                                     {1e20, "100000000000000000000"},
                                                     {0.1234567, "0.123457"},
                                                     {-12.000001, "-12.000001"}})
        EXPECT_EQ(DoubleToString(c.value), c.text) << c.value;

    // Float values: the shortest text that reads back as the same float.
    for (float v : {32.37f, 56.642f, 0.1f, -1.5f, 1e-7f, 3.4028235e38f, 123456.79f})
        EXPECT_EQ(std::strtof(FloatToString(v).c_str(), nullptr), v) << FloatToString(v);
    // The nearest float to 32.37 is about 32.3699989, so printing it with a double's precision
    // would show that tail.
    EXPECT_EQ(FloatToString(32.37f), "32.37");
    EXPECT_EQ(FloatToString(56.642f), "56.642");
    EXPECT_EQ(FloatToString(-0.0f), "0");
    EXPECT_EQ(FloatToString(7.0f), "7");
    EXPECT_EQ(ShortestDoubleToString(0.1), "0.1");
    EXPECT_EQ(ShortestDoubleToString(-0.0), "0");

    // Unlike DoubleToString, the number of decimals is fixed and zeros are kept. A negative count
    // acts like 0.
    EXPECT_EQ(FormatNumber(2.5, 2), "2.50");
    EXPECT_EQ(FormatNumber(7, 0), "7");
    EXPECT_EQ(FormatNumber(7, -1), "7");
    EXPECT_EQ(FormatNumber(2.675, 1), "2.7");
    // 301 digits before the point, the point and two decimals make 304 characters, so the result
    // must not be cut to a small fixed buffer.
    EXPECT_EQ(FormatNumber(1e300, 2).size(), 304u);

    // Written as a subtraction because 2147483648 alone does not fit in an int.
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(UIntToString(4294967295u), "4294967295");
    EXPECT_EQ(ByteToString(255), "255");
    EXPECT_EQ(StrFormat("%d", -7), "-7");
    EXPECT_EQ(StrFormat("%05u", 42), "00042");
    EXPECT_EQ(StrFormat("ch%02X%%", 10), "ch0A%");
    EXPECT_EQ(StrFormat("", 1), "");
    // Formats that would read arguments that are not there give nothing.
    EXPECT_EQ(StrFormat("%s", 1), "");
    // One integer is passed, so a second conversion has nothing to read. The same goes for "%*d",
    // where the star takes an argument of its own for the width.
    EXPECT_EQ(StrFormat("%d %d", 1), "");
    EXPECT_EQ(StrFormat("%f", 1), "");
    EXPECT_EQ(StrFormat("%*d", 1), "");

    EXPECT_FLOAT_EQ(StrToFloat("2.5"), 2.5f);
    // Leading blanks are skipped and parsing ends at the first character that cannot continue the
    // number. Text without a number gives 0, which the caller cannot tell from a real "0".
    EXPECT_FLOAT_EQ(StrToFloat("  -1e3xyz"), -1000.f);
    EXPECT_EQ(StrToFloat("abc"), 0.f);
    EXPECT_EQ(StrToFloat(""), 0.f);
    EXPECT_DOUBLE_EQ(StrToDouble("0.1"), 0.1);
}

// Number texts keep the point whatever the process locale says. The test
// builds a German locale (decimal comma) of its own with localedef.
TEST(StrUtil, DisplayNumbersHaveFourSignificantDigits)
{
    struct Case {
        double value, scale;
        const char* text;
    };
    // Scale 0 counts the four digits from the value itself. Otherwise the scale fixes the
    // decimals: 200 has three whole digits, leaving one decimal, so 41.666668 gives 41.7. At scale
    // 1 three decimals remain, so -0.00004 rounds to zero and loses its sign. Whole digits are
    // never dropped, as 12346 shows.
    const Case cases[] = {
        {78.929634, 0, "78.93"},
        {41.666668, 0, "41.67"},
        {-0.15701458, 0, "-0.157"},
        {137.987, 0, "138"},
        {12345.6, 0, "12346"},
        {9.99996, 0, "10"},
        {0.00012346, 0, "0.0001235"},
        {5.2510427e-07, 0, "5.251e-07"},
        {2e20, 0, "2e+20"},
        {-0.0, 0, "0"},
        {NAN, 0, "-"},
        {INFINITY, 0, "-"},
        // Digits counted from the scale of the values shown together.
        {5.2510427e-07, 1, "0"},
        {-0.00004, 1, "0"},
        {41.666668, 200, "41.7"},
        {2.5, 4, "2.5"},
        {0.5, 137.9, "0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayNumber(c.value, c.scale), c.text) << c.value << " at " << c.scale;
}

TEST(StrUtil, NumberTextsIgnoreTheLocale)
{
    medra::test::TempDir dir;
    auto made = medra::test::RunProcess({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.file("de_DE.UTF-8")});
    MEDRA_NEED_TOOLS(made.exitCode == 0, "cannot build a German locale (localedef, locales): " + made.err);
    const char* oldLocPath = std::getenv("LOCPATH");
    // Copied before setenv, which may invalidate the pointer getenv returned. The pointer itself
    // is kept only to tell an unset variable from an empty one.
    const std::string savedLocPath = oldLocPath ? oldLocPath : "";
    setenv("LOCPATH", dir.path().c_str(), 1);
    // A null locale only asks for the current name. It is copied because a later setlocale call
    // may overwrite the returned text.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    char probe[16] = {};
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Results are only collected here. A failing ASSERT leaves the test at once, so checking
    // before the restore could leave the German locale on for later tests.
    const std::string d = DoubleToString(2.5), f = FormatNumber(1.25, 2);
    const float parsed = StrToFloat("1.5");
    std::setlocale(LC_NUMERIC, old.c_str());
    if (oldLocPath)
        setenv("LOCPATH", savedLocPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    ASSERT_TRUE(switched);
    ASSERT_STREQ(probe, "1,5");  // the locale is really in force
    EXPECT_EQ(d, "2.5");
    EXPECT_EQ(f, "1.25");
    EXPECT_FLOAT_EQ(parsed, 1.5f);
}

TEST(StrUtil, TrimSubstrReplaceCase)
{
    // The second argument is a set of characters, not a substring to match.
    const std::string ws = " \r\n\v\t";
    EXPECT_EQ(Trim(" \tvalue 1\r\n", ws), "value 1");
    EXPECT_EQ(Trim(" \t\r\n", ws), "");
    EXPECT_EQ(LTrim("xxaxx", "x"), "axx");
    EXPECT_EQ(RTrim("xxaxx", "x"), "xxa");
    EXPECT_EQ(LTrim("", "x"), "");
    EXPECT_EQ(TrimRightChar("1.500", '0'), "1.5");
    EXPECT_EQ(TrimRightChar("000", '0'), "");

    EXPECT_EQ(SubstrOrEmpty("abc", 1, 5), "bc");
    EXPECT_EQ(SubstrOrEmpty("abc", 3, 1), "");
    // std::string::substr throws when the start is past the end, but these helpers must return an
    // empty string.
    EXPECT_EQ(SubstrOrEmpty("abc", 10, 1), "");
    EXPECT_EQ(SafeWideSubstr(u"abc", 7, 1), u"");
    EXPECT_EQ(SafeWideSubstr(u"abc", 0, 2), u"ab");

    // The search goes on after the inserted text. Rescanning it would never finish here, and would
    // turn "abab" below into something other than "baba".
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("a-b-c", "-", ""), "abc");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("abab", "ab", "ba"), "baba");

    EXPECT_EQ(ToUpper("abc Z \xC3\xA4"), "ABC Z \xC3\xA4");  // UTF-8 left whole
    EXPECT_EQ(ToLower("ABC z \xC3\x84"), "abc z \xC3\x84");
}

TEST(StrUtil, Split)
{
    struct Case {
        std::string text;
        Fields fields;
    };
    // A separator ends a field, so a trailing one opens no further field: "a;;" gives "a" and "",
    // ";" gives one empty field, and empty text gives none.
    const Case bySemicolon[] = {
        {"a;;b;", {"a", "", "b"}}, {";a", {"", "a"}}, {"", {}}, {"a", {"a"}}, {";", {""}}, {"a;;", {"a", ""}},
    };
    for (const auto& c : bySemicolon)
        EXPECT_EQ(SplitString(c.text, ';'), c.fields) << c.text;

    const Case byColons[] = {
        {"a::b::", {"a", "b"}}, {"a::b", {"a", "b"}},       {"::", {""}}, {"", {}},
        {"::a", {"", "a"}},     {"a::::b", {"a", "", "b"}},
    };
    for (const auto& c : byColons)
        EXPECT_EQ(SplitByString(c.text, "::"), c.fields) << c.text;
    EXPECT_EQ(SplitByString("abc", ""), Fields{"abc"});
}

TEST(StrUtil, Paths)
{
    EXPECT_EQ(FindLastSlash("C:\\data/x\\y.csv"), 9);
    EXPECT_EQ(FindLastSlash("file"), -1);
    EXPECT_EQ(FindLastSlash(""), -1);
    // The directory keeps its trailing slash, so directory plus base name gives the path back.
    // Both slash kinds count.
    EXPECT_EQ(GetDirName("/home/u/rec.medra"), "/home/u/");
    EXPECT_EQ(GetDirName("C:\\data\\x.csv"), "C:\\data\\");
    EXPECT_EQ(GetDirName("x.csv"), "");
    EXPECT_EQ(GetBaseName("/home/u/rec.medra"), "rec.medra");
    EXPECT_EQ(GetBaseName("C:\\data/x\\y.csv"), "y.csv");
    EXPECT_EQ(GetBaseName("x.csv"), "x.csv");
    EXPECT_EQ(GetBaseName("/home/u/"), "");
    EXPECT_EQ(GetFileExt("C:\\data\\x.CSV"), "csv");
    EXPECT_EQ(GetFileExt("C:\\dir.v\\file"), "v\\file");
    EXPECT_EQ(GetFileExt("C:\\data\\file"), "");
    EXPECT_EQ(GetFileExt("/a/b.tar.GZ"), "gz");

    const std::string exeDir = GetExeDir();
    ASSERT_FALSE(exeDir.empty());
    EXPECT_EQ(exeDir.back(), '/');
    // Ties the result to this test program's own directory, so renaming the binary means changing
    // this name too.
    EXPECT_TRUE(std::filesystem::exists(exeDir + "medra_core_tests"));
}

TEST(StrUtil, ReadFileToStringIsByteForByte)
{
    medra::test::TempDir dir;
    std::string bytes;
    // 7 and 256 share no factor, so the low byte of i * 7 runs through all 256 values, including
    // NUL, CR and LF.
    for (int i = 0; i < 10000; ++i)
        bytes += static_cast<char>(i * 7);
    bytes += "\r\n\0end";
    medra::test::WriteFile(dir.file("b"), bytes);
    EXPECT_EQ(ReadFileToString(dir.file("b")), bytes);
    EXPECT_EQ(ReadFileToString(dir.file("missing")), "");
    medra::test::WriteFile(dir.file("empty"), "");
    EXPECT_EQ(ReadFileToString(dir.file("empty")), "");
    // The returned text is "" for both an empty and a missing file. Only this flag tells them
    // apart.
    bool opened = false;
    EXPECT_EQ(ReadFileToString(dir.file("empty"), &opened), "");
    EXPECT_TRUE(opened) << "an empty file is there";
    ReadFileToString(dir.file("missing"), &opened);
    EXPECT_FALSE(opened);
}

// JsonEscape's output must be a valid JSON string whatever the bytes.
TEST(StrUtil, JsonEscapeGivesValidJson)
{
    std::string all;
    for (int c = 1; c < 0x80; ++c)
        all += static_cast<char>(c);
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it.
    all += "Gr\xC3\xBC\xC3\x9F"
           "e";
    const std::string doc = "[\"" + JsonEscape(all) + "\"]";
    medra::test::TempDir dir;
    medra::test::WriteFile(dir.file("in.json"), doc);
    // Python sends the parsed string back as hex, so control characters and line ends cannot be
    // altered on the way through stdout.
    auto r = medra::test::RunPython("import json,sys\n"
                                    "v=json.load(open(sys.argv[1],encoding='utf-8'))[0]\n"
                                    "sys.stdout.write(v.encode('utf-8').hex())",
                                    {dir.file("in.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string hex;
    // Must be unsigned: with a signed char, 0xC3 would be negative and c >> 4 a negative index. As
    // it stands it gives 12 and 3, "c3".
    for (unsigned char c : all) {
        static const char* d = "0123456789abcdef";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    EXPECT_EQ(r.out, hex);
    EXPECT_EQ(JsonEscape("a\tb\n\"\\"), "a\\tb\\n\\\"\\\\");
    EXPECT_EQ(JsonEscape(std::string("\x01\x1f", 2)), "\\u0001\\u001f");
}

TEST(StrUtil, CsvQuote)
{
    // Quotes are added only for a comma, a quote, CR or LF, and inner quotes are doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"plain", "plain"},   {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CsvQuote(in), out) << in;
}

TEST(StrUtil, IsNumber)
{
    // Digits are not required without an exponent, so "" and "+" pass, and a true result does not
    // promise a value to parse.
    for (const char* yes : {"", "12", "-1.5", ".5", "5.", "1e5", "1E-5", "+", "--1", "-.5e+3", "0"})
        EXPECT_TRUE(IsNumber(yes)) << yes;
    // An exponent needs a digit before the "e" and one after it, and may hold no point.
    for (const char* no : {"1e", "1.2.3", "1e5.5", "1-", "e5", "12a", "1e5e5", " 1", ".e5", "1e5-", "1e+"})
        EXPECT_FALSE(IsNumber(no)) << no;
}

TEST(StrUtil, XmlElement)
{
    EXPECT_EQ(GetXmlElement(u"<a><keyMaterial>s3cret</keyMaterial></a>", u"keyMaterial"), u"s3cret");
    EXPECT_EQ(GetXmlElement(u"<k>x", u"k"), u"");
    // The closing tag is looked for after the opening one. An empty result can therefore mean an
    // empty element or an incomplete one.
    EXPECT_EQ(GetXmlElement(u"</k><k>", u"k"), u"");
    EXPECT_EQ(GetXmlElement(std::string("<n></n>"), std::string("n")), "");
    EXPECT_EQ(GetXmlElement(std::string("<n>1</n><n>2</n>"), std::string("n")), "1");
}

TEST(StrUtil, RandomInt)
{
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(RandomInt(3, 3), 3);
    std::set<int> seen;
    // Both bounds are included, giving five values. With even draws, the chance that 400 of them
    // miss one is about 5 * 0.8^400, below 1e-37.
    for (int i = 0; i < 400; ++i) {
        const int v = RandomInt(-2, 2);
        ASSERT_GE(v, -2);
        ASSERT_LE(v, 2);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 5u);
    // Reversed bounds are accepted and cover the same range.
    const int swapped = RandomInt(10, 5);
    EXPECT_GE(swapped, 5);
    EXPECT_LE(swapped, 10);
}
