// CSV files: the row reader with both separators, then the import into a bed as the program opens it.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/Display.h"
#include "formats/Csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    std::string path = medra::fuzz::WriteScratch(data, size, ".csv");
    for (char sep : {',', ';'}) {
        CsvParser p(path, sep);
        std::vector<std::string> row;
        int rows = 0;
        while (p.ReadRow(row) && ++rows < 100000) {}
    }
    medra::fuzz::LoadLikeTheProgram(path);
    return 0;
}
