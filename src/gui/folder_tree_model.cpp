/*
 * The nodes form a tree that each parent owns through unique_ptr children, and each QModelIndex
 * carries its Node as its internal pointer, so index, parent and data read the tree directly.
 * Reset rebuilds only the top nodes. A node stays unlisted until the view calls fetchMore, which
 * asks the engine for that folder's children and keeps only the directories.
 */
#include "gui/folder_tree_model.h"

#include <QApplication>
#include <QStyle>

namespace korvalin::gui {

FolderTreeModel::FolderTreeModel(std::vector<ScanTarget>* targets, QObject* parent)
    : QAbstractItemModel(parent),
      targets_(targets),
      drive_icon_(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon)),
      folder_icon_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)) {
  // The invisible root is marked listed, so canFetchMore and fetchMore never treat it as an
  // unopened folder.
  root_.listed = true;
}

FolderTreeModel::~FolderTreeModel() = default;

void FolderTreeModel::Reset() {
  beginResetModel();
  // The old nodes are destroyed inside the reset because the view's indices hold pointers to them.
  root_.children.clear();
  for (uint32_t i = 0; i < targets_->size(); ++i) {
    // A target without an engine gets no node, so a node's row can differ from its target index;
    // item.target keeps the real index.
    if (!(*targets_)[i].engine()) continue;
    auto node = std::make_unique<Node>();
    node->parent = &root_;
    node->row = static_cast<int>(root_.children.size());
    node->is_target = true;
    node->item.target = i;
    node->item.level = 0;
    root_.children.push_back(std::move(node));
  }
  endResetModel();
}

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  // An invalid index stands for the root, and const_cast lets the const model methods hand the
  // root back as a mutable Node.
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : const_cast<Node*>(&root_);
}

bool FolderTreeModel::ItemAt(const QModelIndex& index, FoundItem* item) const {
  if (!index.isValid()) return false;
  *item = NodeOf(index)->item;
  return true;
}

bool FolderTreeModel::IsTargetNode(const QModelIndex& index) const {
  return index.isValid() && NodeOf(index)->is_target;
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* p = NodeOf(parent);
  if (row < 0 || column != 0 || row >= static_cast<int>(p->children.size())) return {};
  return createIndex(row, column, p->children[static_cast<size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const Node* p = NodeOf(child)->parent;
  // A top node's parent is the root, which Qt represents as an invalid index.
  if (p == nullptr || p == &root_) return {};
  return createIndex(p->row, 0, const_cast<Node*>(p));
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (parent.column() > 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* n = NodeOf(index);
  if (role == Qt::DisplayRole) {
    if (n->is_target) return QString::fromStdString((*targets_)[n->item.target].label);
    return QString::fromStdString(std::string(core::RecordName(n->item.record)));
  }
  if (role == Qt::DecorationRole) {
    return n->is_target ? drive_icon_ : folder_icon_;
  }
  return {};
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  const Node* n = NodeOf(parent);
  // An unopened node claims to have children, so the view draws an expand mark before anything is
  // listed.
  return n->listed ? !n->children.empty() : true;
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  return parent.isValid() && !NodeOf(parent)->listed;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  Node* n = NodeOf(parent);
  if (n->listed) return;
  // The node is marked listed first, so it is listed at most once, even when the engine gives
  // nothing back.
  n->listed = true;
  ScanTarget& t = (*targets_)[n->item.target];
  if (!t.engine()) return;
  core::RecordList children;
  if (n->is_target) {
    // A top node has no record, so the target's top level is asked for with a null record and
    // level 0.
    t.engine()->ListChildren(nullptr, 0, &children);
  } else {
    t.engine()->ListChildren(&n->item.record, n->item.level, &children);
  }
  std::vector<std::unique_ptr<Node>> folders;
  for (const core::FoundFileRecord& r : children) {
    if (!r.IsDirectory) continue;
    auto child = std::make_unique<Node>();
    child->parent = n;
    // The rows number the folders alone, in the order the engine returned them; files are dropped.
    child->row = static_cast<int>(folders.size());
    child->item = {n->item.target, r, n->item.level + 1};
    folders.push_back(std::move(child));
  }
  if (folders.empty()) {
    // No folders inside: the expand mark goes.
    emit dataChanged(parent, parent);
    return;
  }
  // The children are moved in between the begin and end calls, so the view sees them arrive as
  // rows 0..n-1 of this node.
  beginInsertRows(parent, 0, static_cast<int>(folders.size()) - 1);
  n->children = std::move(folders);
  endInsertRows();
}

}  // namespace korvalin::gui
