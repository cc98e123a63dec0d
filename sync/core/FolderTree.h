// The check-box tree of folders, as a plain model the dialog's tree widget
// mirrors: one node per folder path, ancestors made on demand, children in
// the order in which the ascending walk of the folder paths first meets them.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <vector>

struct FolderNode {
    // The relative folder path the node stands for ("202401/OR1/240105"); the
    // paths of day nodes equal the folder of the listed files below them.
    std::string path;
    // What the tree shows: the path after its last "/" or "\".
    std::string text;
    // Index of the parent node in FolderTree::nodes, or kNoParent at the top.
    size_t parent = 0;
    std::vector<size_t> children;
    // The node's check box; a new node is unchecked.
    bool checked = false;
};

struct FolderTree {
    static constexpr size_t kNoParent = size_t(-1);
    std::vector<FolderNode> nodes;
    // Top-level nodes in order.
    std::vector<size_t> roots;

    // A changed box at `node`: sets the node and every descendant, at all
    // levels, to `checked`; nothing changes above the node.
    void SetChecked(size_t node, bool checked);
    // The paths of every checked node (all levels), for CollectSelection.
    std::set<std::string> CheckedPaths() const;
    // Every descendant of the node, depth first in child order.
    std::vector<size_t> Descendants(size_t node) const;
};

// The tree for a set of folder paths (AssignFolders), built path by path in
// the set's ascending order. A path's parent is the part before its last "/"
// or "\" with leading and trailing "/" removed; empty components in front of
// or between separators make no node, an empty last component does. Ends for
// every path (a parent path that does not get shorter hangs at the top).
FolderTree BuildFolderTree(const std::set<std::string>& folders);
