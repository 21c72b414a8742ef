// The folder tree of the result page: one top node per scan target, and below it the found
// folders, listed through the engine's ListChildren only when a node is opened, so that a scan
// with millions of folders opens at once.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <memory>
#include <vector>

#include "gui/scan_target.h"

namespace korvalin::gui {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit FolderTreeModel(std::vector<ScanTarget>* targets, QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // Starts over from the targets (after a scan).
  void Reset();
  // The found folder a node stands for: target, record and level; a target's top node gives a
  // zeroed record with level 0.
  bool ItemAt(const QModelIndex& index, FoundItem* item) const;
  bool IsTargetNode(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool hasChildren(const QModelIndex& parent) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  struct Node {
    Node* parent = nullptr;
    int row = 0;
    FoundItem item;
    bool is_target = false;
    bool listed = false;
    std::vector<std::unique_ptr<Node>> children;
  };
  Node* NodeOf(const QModelIndex& index) const;

  std::vector<ScanTarget>* targets_;
  Node root_;
  QIcon drive_icon_;  // made once, not per row and paint
  QIcon folder_icon_;
};

}  // namespace korvalin::gui
