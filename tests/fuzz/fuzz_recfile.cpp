// The recording-file reader on hostile packet streams: the input is the
// decompressed file (header and packets); the harness gzips it to a scratch
// file, opens it as the program does, reads it into a bed and merges it into
// the same bed a second time, and runs the quick scan over it.
#include <cstdint>

#include "FuzzSupport.h"
#include "core/Display.h"
#include "core/RecFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    std::string path = medra::fuzz::WriteScratchGz(data, size, ".medra");
    medra::fuzz::LoadLikeTheProgram(path);
    {
        DISPLAY bed("", {});
        if (bed.ReadRecordingFile(path, false))
            bed.ReadRecordingFile(path, true);
    }
    FirstRecordTime(path);
    return 0;
}
