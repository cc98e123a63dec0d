// In-memory compression around zlib for the online services: one call on a
// buffer sized by a bound, no streaming.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A gzip stream of the data at the default level (filter requests). False on
// failure; out then holds nothing useful.
bool GzipCompress(const void* data, size_t size, std::vector<uint8_t>& out);

// Decodes a gzip stream into out, which holds exactly expected bytes (filter
// replies). True only when the stream decoded completely into exactly that
// many bytes.
bool InflateBuffer(const void* data, size_t size, void* out, size_t expected);

// A zlib-format stream at level 1 (the web-monitoring status, sent often);
// empty on failure.
std::vector<uint8_t> ZlibCompress(const void* data, size_t size);
// ZlibCompress of the text's bytes; empty for the empty text.
std::vector<uint8_t> ZlibCompressString(const std::string& text);
