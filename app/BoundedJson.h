#pragma once
// One reader for JSON that comes from outside (the web-monitoring server, the
// filter server, the cloud services). jsoncpp recurses once per nesting level
// and throws past its stack limit; this reader measures the nesting first,
// without recursion, refuses a document deeper or larger than its bounds, and
// catches whatever the parser still throws, so a hostile document is one
// refused message and never an exception on a worker thread.

#include <json/json.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct JsonBounds {
    size_t maxBytes = 16u << 20;      // the whole text
    int maxDepth = 64;                // arrays and objects inside each other
    size_t maxElements = 1u << 20;    // values of every array and object together
    bool allowSpecialFloats = false;  // NaN, Infinity, -Infinity
    bool allowComments = false;       // "//" and "/* */" between values
    bool failIfExtra = false;         // text after the value is refused
};

// A reader kept for many texts of the same bounds (one list element after
// another): the parser is made once.
class BoundedJsonReader {
public:
    explicit BoundedJsonReader(const JsonBounds& bounds = {});
    ~BoundedJsonReader();
    BoundedJsonReader(const BoundedJsonReader&) = delete;
    BoundedJsonReader& operator=(const BoundedJsonReader&) = delete;
    // As ParseBoundedJson.
    bool Parse(std::string_view text, Json::Value& out, std::string* why = nullptr);

private:
    JsonBounds bounds_;
    std::unique_ptr<Json::CharReader> reader_;
};

// Parses text into out. False with a one-line reason in *why (size, depth,
// element count or the parser's own message) when the text is refused; out
// is then null.
bool ParseBoundedJson(std::string_view text, Json::Value& out, std::string* why = nullptr,
                      const JsonBounds& bounds = {});

// The nesting depth and element count of a JSON text, measured on its bytes
// (brackets inside strings do not count). Used before parsing.
struct JsonShape {
    int depth = 0;
    size_t elements = 0;
};
JsonShape MeasureJson(std::string_view text);
