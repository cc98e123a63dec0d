// A file opened for reading, with its size: what the binary readers start from.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

struct InputFile {
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file;
    int64_t size = 0;
};

// Opens the file at its start. False with the reason: the system's text when
// it cannot be opened, "File read error" when its size cannot be read.
inline bool OpenInputFile(const std::string& path, InputFile& in, std::string& error)
{
    in.file.reset(std::fopen(path.c_str(), "rb"));
    if (!in.file) {
        error = std::strerror(errno);
        return false;
    }
    in.size = fseeko(in.file.get(), 0, SEEK_END) == 0 ? int64_t(ftello(in.file.get())) : -1;
    if (in.size < 0 || fseeko(in.file.get(), 0, SEEK_SET) != 0) {
        error = "File read error";
        return false;
    }
    return true;
}
