#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A folder its owner made read-only: an ordinary user cannot create files
// in it. Run as the superuser (who may write anywhere), the check runs in a
// child process as the user nobody.
TEST(HasWriteAccess, ReadOnlyFolderForAnOrdinaryUser)
{
    medra::test::TempDir dir;
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    if (root) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);  // nobody may pass through
        ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
    }
    // HasWriteAccess(folder) as the folder's owner, an ordinary user.
    auto asOwner = [&]() -> bool {
        if (!root)
            return HasWriteAccess(folder);
        const pid_t child = fork();
        if (child == 0) {
            const bool ok = setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
            _exit(!ok ? 2 : HasWriteAccess(folder) ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
            ADD_FAILURE() << "cannot check as the user nobody";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(asOwner());
    chmod(folder.c_str(), 0555);
    EXPECT_FALSE(asOwner());
    chmod(folder.c_str(), 0755);
}
