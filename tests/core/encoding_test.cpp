#include <gtest/gtest.h>

#include "core/Encoding.h"
#include "support/support.h"

namespace {

std::string Hex(std::string_view bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

// Damaged UTF-8 is repaired exactly as Python's "replace" error handler does
// (one U+FFFD per maximal ill-formed subpart).
TEST(Encoding, ValidationMatchesPython)
{
    const std::string inputs[] = {
        "abc",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x98\x80",  // well-formed: 2-, 3- and 4-byte characters
        "\xEF\xBF\xBD",                     // U+FFFD itself is well-formed
        "a\xFF"
        "b",     // byte that never occurs
        "\xC3",  // cut off at the end
        "\xE2\x82"
        "x",                                         // cut off before an ASCII byte
        "\xC0\xAF",                                  // overlong '/'
        "\xE0\x80\xAF",                              // overlong, three bytes
        "\xED\xA0\x80",                              // a surrogate
        "\xF4\x90\x80\x80",                          // above U+10FFFF
        "\xF0\x9F\x98",                              // four-byte character cut off
        "\x80\x80\xBF",                              // stray continuation bytes
        std::string("nul\0inside", 10),              // NUL bytes convert too
        "\xF5\xC1\xE1\x80\xE1\x80\x80\xF1\x80\x80",  // mixed
        "\xC3\xA4\xE9t\xE9",                         // Latin-1 letters inside UTF-8
    };
    for (const auto& in : inputs) {
        medra::test::TempDir dir;
        medra::test::WriteFile(dir.file("in"), in);
        auto r = medra::test::RunPython("import sys\n"
                                        "s=open(sys.argv[1],'rb').read().decode('utf-8','replace')\n"
                                        "sys.stdout.write(s.encode('utf-8').hex()+' '+s.encode('utf-16-le').hex())",
                                        {dir.file("in")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string expectUtf8 = r.out.substr(0, r.out.find(' '));
        const std::string expectUtf16 = r.out.substr(r.out.find(' ') + 1);

        const std::string utf8 = AnsiToUtf8(in);
        EXPECT_EQ(Hex(utf8), expectUtf8) << Hex(in);
        EXPECT_EQ(Hex(Utf8ToAnsi(in)), expectUtf8) << Hex(in);
        EXPECT_EQ(Utf8Length(in), utf8.size()) << Hex(in);
        EXPECT_EQ(IsValidUtf8(in), utf8 == in) << Hex(in);
        EXPECT_TRUE(IsValidUtf8(utf8));

        const std::u16string wide = AnsiToWide(in);
        EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)), expectUtf16)
            << Hex(in);
        EXPECT_EQ(WideToAnsi(wide), utf8) << Hex(in);
    }
}

TEST(Encoding, EdgeCases)
{
    EXPECT_EQ(Utf8Length("abc"), 3u);
    EXPECT_EQ(Utf8Length("\xC3\xA4"), 2u);
    EXPECT_EQ(Utf8Length(""), 0u);
    EXPECT_EQ(Utf8Length("\xE9"), 3u);  // a stray Latin-1 byte is written as U+FFFD
    const std::string ascii = "plain ascii 123";
    EXPECT_EQ(Utf8ToAnsi(ascii), ascii);
    EXPECT_EQ(AnsiToWide(""), u"");
    EXPECT_EQ(WideToAnsi(u""), "");
    // Unpaired surrogates in UTF-16 become U+FFFD.
    EXPECT_EQ(WideToAnsi(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD"
                                                                        "b");
    EXPECT_EQ(WideToAnsi(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToAnsi(std::u16string{char16_t(0xD83D), char16_t(0xDE00)}), "\xF0\x9F\x98\x80");
}

// Texts of files that state no encoding: UTF-8 kept, anything else read as
// Latin-1 (its C1 controls as '?'), always well-formed.
TEST(Encoding, Latin1OrUtf8)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"ECG II", "ECG II"}, Case{"\xC2\xB5V", "\xC2\xB5V"}, Case{"\xB5V", "\xC2\xB5V"},
                          Case{"Ableitung \xE9", "Ableitung \xC3\xA9"}, Case{"a\x85z", "a?z"},
                          Case{"\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"}, Case{"", ""}}) {
        EXPECT_EQ(Latin1OrUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(IsValidUtf8(Latin1OrUtf8(c.in)));
    }
}

TEST(Encoding, Base64Decode)
{
    using Bytes = std::vector<uint8_t>;
    struct Case {
        std::string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"TWFu", {'M', 'a', 'n'}},
        {"TQ", {'M'}},
        {"TQ==", {'M'}},
        {"TWE", {'M', 'a'}},
        {"TWFu\nTWFu", {'M', 'a', 'n'}},  // a line break ends the data
        {"TWFuT", {'M', 'a', 'n'}},       // a single leftover character gives nothing
        {"", {}},
        {"////", {0xFF, 0xFF, 0xFF}},
        {"T W", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;

    // Against Python's decoder on every byte value.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    auto r =
        medra::test::RunPython("import base64,sys\nsys.stdout.write(base64.b64encode(bytes(range(256))).decode())");
    ASSERT_EQ(r.exitCode, 0);
    const Bytes decoded = Base64Decode(r.out);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), all);
}
