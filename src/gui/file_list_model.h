// The file list of the result page: the found files of the chosen type or folder, one page at a
// time, sortable by any column, with a check box per row. The selection (ticked rows) outlives
// paging, sorting and switching between folders. Rows stay in one vector and pages are slices
// of a sorted order, so a list of a million found files pages and sorts without copying
// records.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <string>
#include <unordered_map>
#include <vector>

#include "gui/scan_target.h"

namespace korvalin::gui {

class FileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName = 0, kSize, kModified, kCreated, kPath, kType, kColumnCount };
  static constexpr int kDefaultPageSize = 500;

  explicit FileListModel(std::vector<ScanTarget>* targets, QObject* parent = nullptr);

  // Shows `rows` (a folder's contents), or the rows of `source` at `indices` (a type node of
  // the collected results; `source` must outlive the list). Back to page 1, order kept.
  void ShowRows(std::vector<FoundItem> rows);
  void ShowIndices(const std::vector<FoundItem>* source, std::vector<uint32_t> indices);
  void Clear();

  int page() const { return page_; }
  int page_count() const;
  void SetPage(int page);
  void set_page_size(int rows) { page_size_ = rows > 0 ? rows : kDefaultPageSize; }
  int page_size() const { return page_size_; }
  size_t total_rows() const { return order_.size(); }

  // Ticks or clears every row of the current page.
  void CheckPage(bool on);
  // The ticked found files and folders, in the order they were ticked.
  std::vector<FoundItem> Selection() const;
  size_t selected_count() const { return selected_.size(); }
  void ClearSelection();

  // The row's found item (of the current page).
  const FoundItem& ItemAtRow(int row) const;
  // The found item at `position` of the whole list, in display order (all pages).
  const FoundItem& ItemAt(size_t position) const { return Row(order_[position]); }

  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Sizes and times sort by their values; names, paths and types by their text without regard
  // to case, an empty text first. Descending swaps the order.
  void sort(int column, Qt::SortOrder order) override;
  // Tells the views that captions changed (after a language switch).
  void Relabel();

 signals:
  void selectionCountChanged(qulonglong count);

 private:
  const FoundItem& Row(uint32_t i) const { return source_ != nullptr ? (*source_)[i] : own_[i]; }
  // The text a column shows for a row.
  std::string Text(uint32_t i, int column) const;
  const std::string& PathOf(uint32_t i) const;
  void Resort();

  std::vector<ScanTarget>* targets_;
  std::vector<FoundItem> own_;
  const std::vector<FoundItem>* source_ = nullptr;
  std::vector<uint32_t> order_;  // indices into the rows, in display order
  mutable std::unordered_map<uint32_t, std::string> paths_;
  int page_ = 0;
  int page_size_ = kDefaultPageSize;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  std::unordered_map<uint64_t, size_t> selected_;  // key → place in selection_order_
  std::vector<FoundItem> selection_order_;
  QIcon folder_icon_;  // made once: data() is asked for every visible row on every paint
  QIcon file_icon_;
};

// The type name shown for a found file: its extension in capitals ("JPG"), "unknow" without one.
std::string TypeNameOf(const core::FoundFileRecord& record);

}  // namespace korvalin::gui
