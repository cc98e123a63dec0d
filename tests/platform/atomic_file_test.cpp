// Replacing a file only once its new content is whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/AtomicFile.h"
#include "support/support.h"

using medra::test::ReadFile;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {
size_t Entries(const TempDir& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++n;
    return n;
}
}  // namespace

TEST(AtomicFile, ReplacesOnlyWhenCommitted)
{
    TempDir dir;
    const std::string target = dir.file("a.txt");
    WriteFile(target, "old");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    std::string error;
    {
        AtomicFile f(target);
        ASSERT_TRUE(f.Open(error)) << error;
        EXPECT_EQ(f.TempPath().rfind(dir.file(".a.txt."), 0), 0u) << "hidden, beside the target";
        ASSERT_TRUE(f.Write("new", 3, error)) << error;
        EXPECT_EQ(ReadFile(target), "old") << "not before the commit";
        // Dropped without a commit: the old file stays, the temporary goes.
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Entries(dir), 1u);

    AtomicFile f(target);
    ASSERT_TRUE(f.Open(error)) << error;
    ASSERT_TRUE(f.Write("new", 3, error)) << error;
    ASSERT_TRUE(f.Commit(error)) << error;
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(Entries(dir), 1u);
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write |
                                                                 std::filesystem::perms::group_read);

    // A folder that is not there, a folder as the target: the reason names it.
    AtomicFile missing(dir.file("no/b.txt"));
    EXPECT_FALSE(missing.Open(error));
    EXPECT_EQ(error, "Cannot write " + dir.file("no/b.txt") + ": No such file or directory");
    AtomicFile folder(dir.path().string());
    EXPECT_FALSE(folder.Open(error));
    EXPECT_EQ(error, dir.path().string() + " is a folder");
}

// Under a file-size limit (the limit's signal ignored, as the program does)
// the write fails with the system's reason and the old file is untouched.
TEST(AtomicFile, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string target = dir.file("a.csv");
    WriteFile(target, "the old content");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        AtomicFile f(target);
        if (!f.Open(error))
            _exit(2);
        const std::string data(4096, 'x');
        if (f.Write(data.data(), data.size(), error))
            _exit(3);
        f.Discard();
        _exit(error == "Cannot write " + target + ": File too large" ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(target), "the old content");
    EXPECT_EQ(Entries(dir), 1u);
}
