#include "sync/core/FolderTree.h"

void FolderTree::SetChecked(size_t, bool) {}
std::set<std::string> FolderTree::CheckedPaths() const
{
    return {};
}
std::vector<size_t> FolderTree::Descendants(size_t) const
{
    return {};
}
FolderTree BuildFolderTree(const std::set<std::string>&)
{
    return {};
}
