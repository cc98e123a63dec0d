/*
 * Parses JSON text within fixed bounds and turns a refusal or a parser exception into false with a
 * reason. Parse checks the byte count, then lets MeasureJson count nesting and values in one flat
 * pass, and hands the text to jsoncpp only when these are within the bounds. The parser is built
 * once from the bounds in the constructor and reused by each Parse of that reader.
 */
#include "app/BoundedJson.h"

#include <exception>
#include <memory>

// Counts without checking the grammar, which is left to the parser. Object keys count as elements
// too: {"a":[1,2]} has depth 2 and 5 elements, namely the object, the key, the array and two
// numbers.
JsonShape MeasureJson(std::string_view text)
{
    JsonShape shape;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool valueStarted = false;  // a scalar is being read at the current level
    for (const char c : text) {
        if (inString) {
            // The flag covers just the one byte after a backslash, so an escaped quote does not
            // end the string, but a quote after an escaped backslash does.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            ++shape.elements;
            valueStarted = false;
            break;
        case '[':
        case '{':
            ++depth;
            ++shape.elements;
            if (depth > shape.depth)
                shape.depth = depth;
            valueStarted = false;
            break;
        case ']':
        case '}':
            // A closing bracket without an opening one leaves the depth at 0; going negative would
            // hide the nesting that follows it.
            if (depth > 0)
                --depth;
            valueStarted = false;
            break;
        case ',':
        case ':':
        case ' ':
        case '\t':
        case '\r':
        case '\n': valueStarted = false; break;
        default:
            // A number or word such as -12.5 or true counts once, at its first byte; the flag
            // holds until a separator, bracket or quote.
            if (!valueStarted) {
                ++shape.elements;
                valueStarted = true;
            }
            break;
        }
    }
    return shape;
}

BoundedJsonReader::BoundedJsonReader(const JsonBounds& bounds) : bounds_(bounds)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = bounds.allowComments;
    builder["allowSpecialFloats"] = bounds.allowSpecialFloats;
    builder["failIfExtra"] = bounds.failIfExtra;
    // The measured depth is already bounded; the parser's own limit is a
    // second guard (it counts a little differently) and throws, caught below.
    builder["stackLimit"] = bounds.maxDepth + 8;
    reader_.reset(builder.newCharReader());
}

BoundedJsonReader::~BoundedJsonReader() = default;

bool BoundedJsonReader::Parse(std::string_view text, Json::Value& out, std::string* why)
{
    out = Json::Value();
    auto refuse = [&](std::string reason) {
        if (why)
            *why = std::move(reason);
        // Cleared again because the parser may have filled part of the value before it failed.
        out = Json::Value();
        return false;
    };
    // The size comes first, so the measuring pass runs over at most maxBytes. A text exactly at a
    // bound is accepted.
    if (text.size() > bounds_.maxBytes)
        return refuse("a JSON text of " + std::to_string(text.size()) + " bytes (at most " +
                      std::to_string(bounds_.maxBytes) + ")");
    const JsonShape shape = MeasureJson(text);
    if (shape.depth > bounds_.maxDepth)
        return refuse("JSON nested " + std::to_string(shape.depth) + " deep (at most " +
                      std::to_string(bounds_.maxDepth) + ")");
    if (shape.elements > bounds_.maxElements)
        return refuse("JSON of " + std::to_string(shape.elements) + " values (at most " +
                      std::to_string(bounds_.maxElements) + ")");
    try {
        std::string errors;
        if (!reader_->parse(text.data(), text.data() + text.size(), &out, &errors)) {
            // The parser's message can span several lines; it is trimmed, joined into one line and
            // cut to 200 bytes to keep the reason short.
            while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
                errors.pop_back();
            for (char& c : errors)
                if (c == '\n')
                    c = ' ';
            return refuse("not JSON: " + errors.substr(0, 200));
        }
    } catch (const std::exception& e) {
        return refuse(std::string("not JSON: ") + e.what());
    } catch (...) {
        return refuse("not JSON");
    }
    return true;
}

bool ParseBoundedJson(std::string_view text, Json::Value& out, std::string* why, const JsonBounds& bounds)
{
    // Builds a parser for this one call; for many texts of the same bounds a kept
    // BoundedJsonReader saves that.
    return BoundedJsonReader(bounds).Parse(text, out, why);
}
