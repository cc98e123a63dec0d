#include "sync/core/FolderTree.h"

#include "sync/core/RemoteFile.h"

#include <map>

namespace {

class TreeBuilder {
public:
    explicit TreeBuilder(FolderTree& tree) : tree_(tree) {}

    // The node of a path, made with its missing ancestors. Each parent path
    // is shorter than its child's, so the recursion ends; its depth is at most
    // the number of separators in the path.
    size_t Node(const std::string& path)
    {
        const auto found = nodes_.find(path);
        if (found != nodes_.end())
            return found->second;
        const size_t sep = path.find_last_of("/\\");
        std::string parentPath;
        std::string text = path;
        if (sep != std::string::npos) {
            parentPath = TrimSlashes(path.substr(0, sep + 1));
            text = path.substr(sep + 1);
        }
        size_t parent = FolderTree::kNoParent;
        // A parent path that is not shorter (a trailing backslash) would be
        // its own parent: such a node hangs at the top.
        if (!parentPath.empty() && parentPath.size() < path.size())
            parent = Node(parentPath);
        const size_t index = tree_.nodes.size();
        FolderNode node;
        node.path = path;
        node.text = std::move(text);
        node.parent = parent;
        tree_.nodes.push_back(std::move(node));
        if (parent == FolderTree::kNoParent)
            tree_.roots.push_back(index);
        else
            tree_.nodes[parent].children.push_back(index);
        nodes_.emplace(path, index);
        return index;
    }

private:
    FolderTree& tree_;
    std::map<std::string, size_t> nodes_;
};

}  // namespace

void FolderTree::SetChecked(size_t node, bool checked)
{
    if (node >= nodes.size())
        return;
    nodes[node].checked = checked;
    for (size_t d : Descendants(node))
        nodes[d].checked = checked;
}

std::set<std::string> FolderTree::CheckedPaths() const
{
    std::set<std::string> paths;
    for (const FolderNode& n : nodes)
        if (n.checked)
            paths.insert(n.path);
    return paths;
}

std::vector<size_t> FolderTree::Descendants(size_t node) const
{
    std::vector<size_t> out;
    if (node >= nodes.size())
        return out;
    // Depth first in child order, without recursion.
    std::vector<size_t> stack(nodes[node].children.rbegin(), nodes[node].children.rend());
    while (!stack.empty()) {
        const size_t n = stack.back();
        stack.pop_back();
        out.push_back(n);
        stack.insert(stack.end(), nodes[n].children.rbegin(), nodes[n].children.rend());
    }
    return out;
}

FolderTree BuildFolderTree(const std::set<std::string>& folders)
{
    FolderTree tree;
    TreeBuilder builder(tree);
    for (const std::string& path : folders)
        builder.Node(path);
    return tree;
}
