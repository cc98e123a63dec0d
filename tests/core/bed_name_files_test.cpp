// A bed name the check takes names recording files that can be made, and a
// name it refuses records under a start of it whose files can: through every
// kind of file-name template, bytes of one to four per character, at the
// limit and one character either side of it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Display.h"
#include "support/support.h"

namespace fs = std::filesystem;
using medra::test::TempDir;

namespace {

// Whether the file at `path`, with the number the writer adds to a taken
// name at the longest, can be made (its folders first).
bool CanMake(const std::string& path)
{
    const std::string numbered = path.substr(0, path.size() - 6) + "_10000.medra";
    std::error_code ec;
    fs::create_directories(fs::path(numbered).parent_path(), ec);
    const int fd = ::open(numbered.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    fs::remove(numbered, ec);
    return true;
}

std::string Repeat(const std::string& unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Every name the check takes can name its files; every name it refuses
// records under a start that can, and a name with one character less than
// the first refused one is taken.
void CheckNamesUnder(const std::string& folder)
{
    const std::vector<std::string> templates = {"",      "%r", "%r/%r", "%y%m%d\\%r_%h%i%s", "%r %r", "x/%y/%m/%d/%r",
                                                "../%r", "/%r"};
    const std::vector<std::string> units = {"a", "b c", "\xC3\xA9", "\xE7\x97\x85", "\xF0\x9F\x8F\xA5"};
    const double now = 1.8e9;
    for (const std::string& tmpl : templates)
        for (const std::string& unit : units) {
            SCOPED_TRACE("template \"" + tmpl + "\", unit \"" + unit + "\"");
            bool sawRefused = false;
            for (size_t n = 1; n * unit.size() <= 400; ++n) {
                const std::string name = Repeat(unit, n);
                const std::string why = RecordingNameProblem(folder, tmpl, name);
                if (why.empty()) {
                    EXPECT_FALSE(sawRefused) << n << " characters taken after a shorter name was refused";
                    EXPECT_TRUE(CanMake(BuildRecordingPath(folder, tmpl, name, now)))
                        << "taken but no file: " << name.size() << " bytes";
                    EXPECT_EQ(RecordingFileBedName(folder, tmpl, name), name);
                    continue;
                }
                sawRefused = true;
                const std::string cut = RecordingFileBedName(folder, tmpl, name);
                EXPECT_LT(cut.size(), name.size());
                EXPECT_EQ(name.compare(0, cut.size(), cut), 0);
                EXPECT_NE(static_cast<unsigned char>(name[cut.size()]) & 0xC0, 0x80) << "cut inside a character";
                EXPECT_TRUE(RecordingNameProblem(folder, tmpl, cut).empty());
                EXPECT_TRUE(CanMake(BuildRecordingPath(folder, tmpl, cut, now))) << cut.size() << " bytes";
            }
        }
}

}  // namespace

TEST(BedNameFiles, ATakenNameNamesFilesThatCanBeMade)
{
    TempDir dir;
    CheckNamesUnder((dir.path() / "rec").string());
}

// A file system that counts a name's length in UTF-16 units (FAT, exFAT)
// says it takes 1530 bytes (255 units of up to six bytes) but holds 255
// ASCII characters at most. Run with MEDRA_TEST_FAT_FOLDER naming a folder on
// such a file system (mounted by hand; tests mount nothing).
TEST(BedNameFiles, ATakenNameNamesFilesThatCanBeMadeOnFat)
{
    const char* fat = std::getenv("MEDRA_TEST_FAT_FOLDER");
    if (!fat || !*fat)
        GTEST_SKIP() << "MEDRA_TEST_FAT_FOLDER is not set";
    CheckNamesUnder((fs::path(fat) / "medra-bed-name-files").string());
}
