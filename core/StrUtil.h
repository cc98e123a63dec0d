// String functions shared by every subsystem. Texts in memory are UTF-8 byte
// strings; all functions take their arguments by value or constant reference
// and return new strings. Number texts are always written and read in the
// "C" locale (a point as decimal mark), whatever the process locale is.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The printf format applied to one integer (for "%d", "%05u", "%x" and the
// like); a format that produces nothing gives the empty text.
std::string StrFormat(const char* format, int value);

std::string IntToString(int32_t value);
std::string UIntToString(uint32_t value);
std::string ByteToString(uint8_t value);

// "%f" with trailing zeros and then a trailing point removed:
// 2.5 -> "2.5", 3 -> "3", 0.0000001 -> "0", 1e20 -> "100000000000000000000".
std::string DoubleToString(double value);

// The shortest text that reads back as the same 32-bit float: 32.37f ->
// "32.37" (not "32.369999"), 1e-7f -> "1e-07", -0.0f -> "0"; NaN -> "nan",
// infinities -> "inf" / "-inf". Values of float tracks are shown and written
// with it, so no widening noise appears.
std::string FloatToString(float value);
// The same for a double: the shortest text that reads back as that double.
std::string ShortestDoubleToString(double value);

// A measured value as the window shows it: four significant digits, but
// every digit of the integer part (137.987 -> "138", 78.929634 -> "78.93",
// -0.15701458 -> "-0.157", 12345.6 -> "12346"), trailing zeros dropped,
// written without an exponent from 0.0001 below 1e15 and with one outside
// (5.2510427e-07 -> "5.251e-07"); 0 and -0 -> "0"; not finite -> "-".
// With a scale (the largest magnitude of the values shown together) the
// digits count from the scale instead, so that values shown side by side
// have the same decimals and noise far below the scale reads as 0
// (5.2510427e-07 at scale 1 -> "0").
std::string DisplayNumber(double value, double scale = 0);

// decimals < 0: DoubleToString; otherwise fixed with that many decimals
// ("%.2f" for 2), not trimmed.
std::string FormatNumber(double value, int decimals);

// The C library's text-to-double conversion (leading blanks, longest number
// prefix) in the "C" locale; text that is not a number gives 0.
double StrToDouble(const std::string& text);
// StrToDouble narrowed to a 32-bit float.
float StrToFloat(const std::string& text);

// The substring from pos of at most count characters; a position past the end
// gives the empty text instead of an error.
std::string SubstrOrEmpty(const std::string& text, size_t pos, size_t count = std::string::npos);
std::u16string SafeWideSubstr(const std::u16string& text, size_t pos, size_t count = std::u16string::npos);

// Without the leading / trailing / both runs of characters from set.
std::string LTrim(const std::string& text, std::string_view set = " \t\r\n\v");
std::string RTrim(const std::string& text, std::string_view set = " \t\r\n\v");
std::string Trim(const std::string& text, std::string_view set = " \t\r\n\v");
// Trim as a view into the text (nothing copied).
std::string_view TrimView(std::string_view text, std::string_view set = " \t\r\n\v");
std::string TrimRightChar(const std::string& text, char c);

// Every occurrence replaced, left to right; an inserted replacement is never
// searched again. An empty search text leaves the text unchanged.
std::string ReplaceAll(const std::string& text, std::string_view search, std::string_view replacement);

// ASCII letters only; other bytes (UTF-8 sequences included) stay as they are.
std::string ToUpper(std::string text);
std::string ToLower(std::string text);
// The two texts are equal when ASCII letters are compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Fields between separators in order. Empty fields inside and at the start are
// kept; a trailing empty field (text ending in the separator) is not; the
// empty text gives no fields. "a;;b;" -> a, "", b.
std::vector<std::string> SplitString(const std::string& text, char separator);
// Same with a separator text: "a::b::" and "a::b" -> a, b; "::" -> one empty
// field. An empty separator gives the whole text as one field.
std::vector<std::string> SplitByString(const std::string& text, std::string_view separator);

// Index of the last '/' or '\\', or -1 when there is none.
int FindLastSlash(const std::string& path);
// The path up to and including its last '/' or '\\'; empty when there is none.
std::string GetDirName(const std::string& path);
// The path after its last '/' or '\\' (the whole path when there is none).
std::string GetBaseName(const std::string& path);
// Lower-case text after the last '.' of the whole path (it does not stop at
// separators); empty when there is no '.'.
std::string GetFileExt(const std::string& path);
// The program file's folder with a trailing '/'.
std::string GetExeDir();
// The whole file, byte for byte; empty when it cannot be opened. *opened
// (when given) tells a missing or unreadable file from an empty one.
std::string ReadFileToString(const std::string& path, bool* opened = nullptr);

// Text for a JSON string literal: \t \n \r \" \\ as two characters, every other
// control character below 0x20 as \u00XX, so the output is always valid JSON.
std::string JsonEscape(const std::string& text);
// A CSV field: double quotes doubled, and the whole enclosed in double quotes
// when it holds a double quote, a comma, a carriage return or a line feed.
std::string CsvQuote(const std::string& text);

// Decimal number with optional signs, point and exponent, lenient about signs:
// "", "12", "-1.5", ".5", "5.", "1e5", "1E-5", "+", "--1" pass;
// "1e", "1.2.3", "1e5.5", "1-", "e5", "12a" do not.
bool IsNumber(const std::string& text);

// The text between the first "<name>" and the first "</name>" after it; empty
// when either is missing.
std::u16string GetXmlElement(const std::u16string& text, const std::u16string& name);
std::string GetXmlElement(const std::string& text, const std::string& name);

// A uniformly distributed integer in [lo, hi] (the bounds are swapped when
// given the wrong way round).
int RandomInt(int lo, int hi);
