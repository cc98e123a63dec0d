// The download tool's file tree: the check-box tree widget that shows the
// folder model (sync/core/FolderTree.h) of the listed files. Every widget
// node stands for one model node; a box the user changes goes to the model,
// which pushes it down to every descendant (never up), and the widget then
// shows the model's boxes and says so with checksChanged.
#pragma once
#include <QIcon>
#include <QTreeWidget>
#include <set>
#include <string>

#include "sync/core/FolderTree.h"

class FileTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit FileTree(QWidget* parent = nullptr);

    // Shows a new model: every node unchecked and collapsed, none selected.
    void Rebuild(FolderTree model);
    // Deletes every node (the model too).
    void Clear();
    const FolderTree& Model() const { return model_; }
    // The paths of all checked nodes at every level.
    std::set<std::string> CheckedFolders() const { return model_.CheckedPaths(); }
    // The widget node of a folder path (nullptr when none).
    QTreeWidgetItem* FindNode(const std::string& path) const;
    // The picture of every node (a closed folder).
    void SetFolderIcon(const QIcon& icon) { folderIcon_ = icon; }

signals:
    // A box was changed by the user (click or space key); the descendants
    // already follow it.
    void checksChanged();

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    // Puts the model's box of every node into the widget.
    void ShowChecks();

    FolderTree model_;
    std::vector<QTreeWidgetItem*> items_;  // widget node of each model node
    QIcon folderIcon_;
};
