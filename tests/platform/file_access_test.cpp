#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileAccess.h"
#include "support/support.h"

TEST(HasWriteAccess, FoldersAndFiles)
{
    medra::test::TempDir dir;
    EXPECT_TRUE(HasWriteAccess(dir.path().string()));
    EXPECT_TRUE(HasWriteAccess(dir.path().string() + "/"));
    // The probe file is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    EXPECT_FALSE(HasWriteAccess(dir.file("missing")));
    EXPECT_FALSE(HasWriteAccess(dir.file("missing/deeper")));
    EXPECT_FALSE(HasWriteAccess(""));

    medra::test::WriteFile(dir.file("f"), "keep");
    EXPECT_TRUE(HasWriteAccess(dir.file("f")));
    EXPECT_EQ(medra::test::ReadFile(dir.file("f")), "keep");

    // A folder nobody can create files in, not even the superuser.
    EXPECT_FALSE(HasWriteAccess("/proc"));
}

TEST(HasWriteAccess, ReadOnlyFolderForAnOrdinaryUser)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser may write to read-only folders";
    medra::test::TempDir dir;
    const std::string ro = dir.file("ro");
    std::filesystem::create_directory(ro);
    chmod(ro.c_str(), 0555);
    EXPECT_FALSE(HasWriteAccess(ro));
    chmod(ro.c_str(), 0755);
}
