#include "sync/FileTree.h"

#include <QHeaderView>
#include <QSignalBlocker>

namespace {

constexpr int kNodeRole = Qt::UserRole;

}  // namespace

FileTree::FileTree(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    header()->hide();
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    // One column as wide as its widest text: long names scroll sideways.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemChanged, this, &FileTree::OnItemChanged);
}

void FileTree::Clear()
{
    const QSignalBlocker block(this);
    clear();
    items_.clear();
    model_ = FolderTree();
}

void FileTree::Rebuild(FolderTree model)
{
    const QSignalBlocker block(this);
    clear();
    model_ = std::move(model);
    items_.assign(model_.nodes.size(), nullptr);
    const QIcon icon = folderIcon_.isNull() ? style()->standardIcon(QStyle::SP_DirClosedIcon) : folderIcon_;
    // Parents come before their children in the model, so one pass in node
    // order finds every parent's widget node made.
    for (size_t i = 0; i < model_.nodes.size(); ++i) {
        const FolderNode& n = model_.nodes[i];
        auto* item =
            new QTreeWidgetItem(QStringList{QString::fromUtf8(n.text.data(), static_cast<qsizetype>(n.text.size()))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, n.checked ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kNodeRole, QVariant::fromValue<qulonglong>(i));
        item->setIcon(0, icon);
        items_[i] = item;
    }
    for (size_t root : model_.roots)
        addTopLevelItem(items_[root]);
    for (size_t i = 0; i < model_.nodes.size(); ++i)
        for (size_t child : model_.nodes[i].children)
            items_[i]->addChild(items_[child]);
}

QTreeWidgetItem* FileTree::FindNode(const std::string& path) const
{
    for (size_t i = 0; i < model_.nodes.size(); ++i)
        if (model_.nodes[i].path == path)
            return items_[i];
    return nullptr;
}

void FileTree::ShowChecks()
{
    const QSignalBlocker block(this);
    for (size_t i = 0; i < model_.nodes.size(); ++i) {
        const Qt::CheckState state = model_.nodes[i].checked ? Qt::Checked : Qt::Unchecked;
        if (items_[i]->checkState(0) != state)
            items_[i]->setCheckState(0, state);
    }
}

void FileTree::OnItemChanged(QTreeWidgetItem* item, int column)
{
    // Only the user's change of a box reaches here: the texts are not
    // editable and the tree's own fills run with signals blocked.
    if (column != 0 || item == nullptr)
        return;
    const size_t node = item->data(0, kNodeRole).toULongLong();
    if (node >= model_.nodes.size())
        return;
    model_.SetChecked(node, item->checkState(0) != Qt::Unchecked);
    ShowChecks();
    if (item->childCount() > 0) {
        const QSignalBlocker block(this);
        setCurrentItem(item);
    }
    emit checksChanged();
}
