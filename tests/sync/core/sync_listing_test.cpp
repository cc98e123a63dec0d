// Listed names into records, the two folder layouts, the folder tree and
// the selection counted against the disk.
#include "support/support.h"
#include "sync/core/FolderTree.h"
#include "sync/core/RemoteFile.h"
#include "sync/core/Selection.h"

#include <gtest/gtest.h>

#include <filesystem>

using medra::test::TempDir;

namespace {

REMOTE_FILE Listed(const std::string& name, uint64_t size = 10)
{
    REMOTE_FILE f;
    EXPECT_TRUE(MakeRemoteFile(name, size, f)) << name;
    return f;
}

// The tree as text: one line per node, indented by depth, "*" when checked.
std::string Dump(const FolderTree& tree)
{
    std::string out;
    std::function<void(size_t, int)> walk = [&](size_t n, int depth) {
        out += std::string(size_t(depth) * 2, ' ') + tree.nodes[n].text + (tree.nodes[n].checked ? "*" : "") + "\n";
        for (size_t c : tree.nodes[n].children)
            walk(c, depth + 1);
    };
    for (size_t r : tree.roots)
        walk(r, 0);
    return out;
}

}  // namespace

TEST(SyncListing, NamesBecomeRecordsOrAreLeftOut)
{
    struct Case {
        const char* name;
        bool kept;
        const char* bed;
        const char* datekey;
    };
    const Case cases[] = {
        {"BED1_240105_120000.medra", true, "BED1", "20240105"},
        {"ICU_3_240105_120000.medra", true, "ICU_3", "20240105"},
        {"a_b_c.medra", true, "a", "20"},
        {"_240105_120000.medra", true, "", "20240105"},
        {"BED1_240105_120000.MEDRA", false, "", ""},
        {"BED1_240105.medra", false, "", ""},
        {".medra", false, "", ""},
        {"medra", false, "", ""},
        // Names that would reach outside the download folder or break a path.
        {"../x_240105_120000.medra", false, "", ""},
        {"/etc/x_240105_120000.medra", false, "", ""},
        {"a\\b_240105_120000.medra", false, "", ""},
        {".._240105_120000.medra", false, "", ""},
        {"x_1\n2_240105_120000.medra", false, "", ""},
        {"..xx_y_z1.medra", false, "", ""},  // its day folder would be ".."
        {"x_240105_120000\x7f.medra", false, "", ""},
    };
    for (const Case& c : cases) {
        REMOTE_FILE f;
        f.bed = "untouched";
        const bool kept = MakeRemoteFile(c.name, 7, f);
        EXPECT_EQ(kept, c.kept) << c.name;
        if (kept) {
            EXPECT_EQ(f.bed, c.bed) << c.name;
            EXPECT_EQ(f.datekey, c.datekey) << c.name;
            EXPECT_EQ(f.filename, c.name);
            EXPECT_EQ(f.filesize, 7u);
            EXPECT_TRUE(f.folder.empty());
        } else {
            EXPECT_EQ(f.bed, "untouched") << c.name;
        }
    }
    std::string longName(kMaxRemoteNameBytes, 'a');
    longName.append("_1_2.medra");
    REMOTE_FILE longFile;
    EXPECT_FALSE(MakeRemoteFile(longName, 1, longFile));
    EXPECT_TRUE(IsSafeFileName("OR1 (old) & new_240105_1.medra"));
    EXPECT_EQ(TrimSlashes("//a/b//"), "a/b");
    EXPECT_EQ(TrimSlashes("/"), "");
    EXPECT_EQ(TrimSlashes("a\\b/"), "a\\b");
}

TEST(SyncListing, LayoutsAndTreeOrder)
{
    std::vector<REMOTE_FILE> files = {Listed("OR1_240105_080000.medra"),   Listed("OR10_240105_080000.medra"),
                                      Listed("OR1-A_240107_080000.medra"), Listed("OR1_240103_080000.medra"),
                                      Listed("OR1_240105_090000.medra"),   Listed("_240105_100000.medra"),
                                      Listed("OR2_231231_235959.medra")};
    std::set<std::string> folders = AssignFolders(files, kLayoutMonthBedDay);
    EXPECT_EQ(files[0].folder, "202401/OR1/240105");
    EXPECT_EQ(files[5].folder, "202401//240105");
    EXPECT_EQ(folders.size(), 6u);  // two files of one bed and day share a folder
    FolderTree tree = BuildFolderTree(folders);
    EXPECT_EQ(Dump(tree), "202312\n"
                          "  OR2\n"
                          "    231231\n"
                          "202401\n"
                          "  240105\n"  // the empty bed leaves its level out
                          "  OR1-A\n"
                          "    240107\n"
                          "  OR1\n"
                          "    240103\n"
                          "    240105\n"
                          "  OR10\n"
                          "    240105\n");

    folders = AssignFolders(files, 7);  // any other index is the bed-first layout
    EXPECT_EQ(files[0].folder, "OR1/202401/240105");
    EXPECT_EQ(files[5].folder, "/202401/240105");
    tree = BuildFolderTree(folders);
    EXPECT_EQ(Dump(tree), "202401\n"
                          "  240105\n"
                          "OR1-A\n"
                          "  202401\n"
                          "    240107\n"
                          "OR1\n"
                          "  202401\n"
                          "    240103\n"
                          "    240105\n"
                          "OR10\n"
                          "  202401\n"
                          "    240105\n"
                          "OR2\n"
                          "  202312\n"
                          "    231231\n");
    // Paths a hostile list could make still give a finite tree.
    const FolderTree odd = BuildFolderTree({"a\\", "a\\b\\", "//x//y", "", "c/"});
    EXPECT_EQ(odd.nodes.size(), 7u);
}

TEST(SyncListing, ChecksPushDownOnly)
{
    std::vector<REMOTE_FILE> files = {Listed("OR1_240105_080000.medra"), Listed("OR1_240106_080000.medra"),
                                      Listed("OR2_240105_080000.medra")};
    FolderTree tree = BuildFolderTree(AssignFolders(files, kLayoutMonthBedDay));
    ASSERT_EQ(tree.roots.size(), 1u);
    const size_t month = tree.roots[0];
    tree.SetChecked(month, true);
    EXPECT_EQ(tree.CheckedPaths(), (std::set<std::string>{"202401", "202401/OR1", "202401/OR1/240105",
                                                          "202401/OR1/240106", "202401/OR2", "202401/OR2/240105"}));
    const size_t or1 = tree.nodes[month].children[0];
    tree.SetChecked(tree.nodes[or1].children[0], false);
    EXPECT_TRUE(tree.nodes[month].checked);
    EXPECT_TRUE(tree.nodes[or1].checked);
    EXPECT_EQ(tree.CheckedPaths().count("202401/OR1/240105"), 0u);
    tree.SetChecked(month, false);
    tree.SetChecked(tree.nodes[or1].children[0], true);
    tree.SetChecked(tree.nodes[or1].children[1], true);
    EXPECT_FALSE(tree.nodes[or1].checked);  // nothing climbs up
    EXPECT_EQ(tree.Descendants(month).size(), 5u);
}

TEST(SyncListing, SelectionAgainstTheDisk)
{
    TempDir dir;
    std::vector<REMOTE_FILE> files = {Listed("OR1_240105_080000.medra", 3000), Listed("OR1_240105_090000.medra", 5),
                                      Listed("OR2_240105_080000.medra", 7), Listed("OR1_240105_090000.medra", 5)};
    AssignFolders(files, kLayoutMonthBedDay);
    const std::string target = dir.file("rec");
    EXPECT_EQ(LocalPath(target, files[0]), target + "/202401/OR1/240105/OR1_240105_080000.medra");
    std::filesystem::create_directories(target + "/202401/OR1/240105");
    std::filesystem::create_directories(target + "/202401/OR2/240105/OR2_240105_080000.medra");  // a folder
    medra::test::WriteFile(LocalPath(target, files[0]), std::string(3000, 'x'));
    medra::test::WriteFile(LocalPath(target, files[1]), std::string(6, 'x'));  // one byte too many

    SelectionTotals t;
    EXPECT_TRUE(CollectSelection(files, {}, target, t).empty());
    EXPECT_EQ(TotalsLine(t), "Total 4 (2 KB), Selected 0 (0 Byte), Downloaded 0 (0 Byte)");

    const std::vector<REMOTE_FILE> list =
        CollectSelection(files, {"202401", "202401/OR1/240105", "202401/OR2/240105"}, target, t);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].filename, "OR1_240105_090000.medra");
    EXPECT_EQ(list[1].filename, "OR2_240105_080000.medra");
    EXPECT_EQ(list[2].filename, "OR1_240105_090000.medra");  // listed twice, counted twice
    EXPECT_EQ(t.selectedFiles, 4u);
    EXPECT_EQ(t.downloadedFiles, 1u);
    EXPECT_EQ(t.downloadedBytes, 3000u);
    EXPECT_EQ(t.queueFiles, 3u);
    EXPECT_EQ(t.queueBytes, 17u);
    EXPECT_EQ(t.selectedBytes, t.downloadedBytes + t.queueBytes);

    // Files stored under the other layout count as missing.
    AssignFolders(files, kLayoutBedMonthDay);
    CollectSelection(files, {"OR1/202401/240105"}, target, t);
    EXPECT_EQ(t.downloadedFiles, 0u);
    EXPECT_EQ(t.queueFiles, 3u);
}
