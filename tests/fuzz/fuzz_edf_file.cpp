// Whole EDF/BDF files: the library's open and sample reads over every
// signal, then the import into a bed as the program opens it.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "core/Display.h"
#include "formats/Edf.h"
#include "formats/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    std::string path = medra::fuzz::WriteScratch(data, size, ".edf");
    EdfFileInfo info;
    if (EdfOpenRead(path, info) == 0) {
        std::vector<double> buf(4096);
        for (int s = 0; s < info.signalCount; ++s) {
            for (int i = 0; i < 64; ++i)
                if (EdfReadSamples(info.handle, s, static_cast<int>(buf.size()), buf.data()) <= 0)
                    break;
        }
        EdfClose(info.handle);
    }
    medra::fuzz::LoadLikeTheProgram(path);
    return 0;
}
