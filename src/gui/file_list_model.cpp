/*
 * Rows are either owned, through ShowRows, or borrowed from a source vector, through ShowIndices,
 * and Row() reads whichever is active. order_ holds row indices in display order, and page_ and
 * page_size_ cut it into pages. Sorting rewrites only order_, and the path column is worked out
 * through the target's engine and cached per row index until the next Show call. Ticks live in
 * selected_, keyed by ItemKey, while selection_order_ records the order they were made in, so they
 * survive paging, sorting and new row sets.
 */
#include "gui/file_list_model.h"

#include <QApplication>
#include <QColor>
#include <QStyle>

#include <algorithm>

#include "core/categories.h"
#include "core/text_format.h"
#include "filetype/file_type_recovery.h"
#include "gui/language_table.h"

namespace korvalin::gui {

namespace {

const char* const kColumnKeys[] = {"FileName", "Size", "ModifiedTime", "CreatedTime", "Path",
                                   "Type"};

}  // namespace

// Only ASCII a to z are raised to capitals; every other byte, UTF-8 sequences included, is left as
// it is.
std::string TypeNameOf(const core::FoundFileRecord& record) {
  std::string ext(core::NameExtension(core::RecordName(record)));
  if (ext.empty()) return "unknow";
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ext;
}

FileListModel::FileListModel(std::vector<ScanTarget>* targets, QObject* parent)
    : QAbstractTableModel(parent),
      targets_(targets),
      folder_icon_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      file_icon_(QApplication::style()->standardIcon(QStyle::SP_FileIcon)) {}

// The row set is replaced inside one model reset. order_ starts as 0..n-1, and Resort then applies
// the current sort column again, if there is one.
void FileListModel::ShowRows(std::vector<FoundItem> rows) {
  beginResetModel();
  own_ = std::move(rows);
  source_ = nullptr;
  order_.resize(own_.size());
  for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
  // The path cache is keyed by row index, so it has to go whenever the indices start to mean other
  // rows.
  paths_.clear();
  page_ = 0;
  Resort();
  endResetModel();
}

void FileListModel::ShowIndices(const std::vector<FoundItem>* source,
                                std::vector<uint32_t> indices) {
  beginResetModel();
  own_.clear();
  source_ = source;
  order_ = std::move(indices);
  paths_.clear();
  page_ = 0;
  Resort();
  endResetModel();
}

// The selection is left as it is; only the rows are dropped.
void FileListModel::Clear() { ShowRows({}); }

int FileListModel::page_count() const {
  // Rounds up and never gives fewer than one page: 1001 rows at 500 a page give (1001 + 499) / 500
  // = 3 pages, and an empty list still gives 1.
  return std::max<int>(1, static_cast<int>((order_.size() + page_size_ - 1) / page_size_));
}

void FileListModel::SetPage(int page) {
  page = std::clamp(page, 0, page_count() - 1);
  if (page == page_) return;
  beginResetModel();
  page_ = page;
  endResetModel();
}

const FoundItem& FileListModel::ItemAtRow(int row) const {
  // Precondition: row is below rowCount, because nothing here checks the bounds.
  return Row(order_[static_cast<size_t>(page_) * page_size_ + static_cast<size_t>(row)]);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const size_t first = static_cast<size_t>(page_) * page_size_;
  if (first >= order_.size()) return 0;
  // The last page may be short: with 1001 rows on page index 2, first is 1000 and the page shows
  // min(500, 1) = 1 row.
  return static_cast<int>(std::min<size_t>(page_size_, order_.size() - first));
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

const std::string& FileListModel::PathOf(uint32_t i) const {
  auto it = paths_.find(i);
  if (it != paths_.end()) return it->second;
  const FoundItem& item = Row(i);
  std::string path;
  // The path stays empty when there is no target list, the target index is out of range or the
  // target has no engine, and that empty result is cached too.
  if (targets_ != nullptr && item.target < targets_->size() && (*targets_)[item.target].engine()) {
    (*targets_)[item.target].engine()->GetFullPath(item.record, &path);
  }
  return paths_.emplace(i, std::move(path)).first->second;
}

std::string FileListModel::Text(uint32_t i, int column) const {
  const core::FoundFileRecord& r = Row(i).record;
  switch (column) {
    case kName: return std::string(core::RecordName(r));
    case kSize: return r.IsDirectory ? Msg("MSG0804") : core::FormatSize(r.Size);
    case kModified: return core::FiletimeToListText(r.Modified);
    case kCreated: return core::FiletimeToListText(r.Created);
    case kPath: return PathOf(i);
    case kType:
      if (r.IsDirectory) return Msg("MSG0804");
      return filetype::IsDamagedCarvedFile(r) ? TypeNameOf(r) + " (" + Msg("MSG0816") + ")"
                                              : TypeNameOf(r);
    default: return {};
  }
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end of the current page are turned away before order_ is indexed.
  if (!index.isValid() || index.row() >= rowCount({})) return {};
  const uint32_t i = order_[static_cast<size_t>(page_) * page_size_ + index.row()];
  if (role == Qt::DisplayRole) return QString::fromStdString(Text(i, index.column()));
  if (role == Qt::CheckStateRole && index.column() == kName) {
    return selected_.count(ItemKey(Row(i))) != 0 ? Qt::Checked : Qt::Unchecked;
  }
  if (role == Qt::DecorationRole && index.column() == kName) {
    return Row(i).record.IsDirectory ? folder_icon_ : file_icon_;
  }
  // A damaged carved file gets the colour and the tooltip in every column, not only in the name
  // column.
  if ((role == Qt::ForegroundRole || role == Qt::ToolTipRole) &&
      filetype::IsDamagedCarvedFile(Row(i).record)) {
    if (role == Qt::ToolTipRole) return QString::fromStdString(Msg("MSG0817"));
    return QColor(Qt::darkRed);
  }
  if (role == Qt::TextAlignmentRole && index.column() == kSize) {
    return int(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != kName || index.row() >= rowCount({})) {
    return false;
  }
  const FoundItem& item = ItemAtRow(index.row());
  const uint64_t key = ItemKey(item);
  const bool on = value.toInt() == Qt::Checked;
  // The key is given its place in selection_order_ before the append, so the map value equals the
  // new item's position.
  if (on && selected_.count(key) == 0) {
    selected_.emplace(key, selection_order_.size());
    selection_order_.push_back(item);
  } else if (!on && selected_.count(key) != 0) {
    // The order vector keeps a hole (its key no longer maps to it); Selection skips holes.
    selected_.erase(key);
  } else {
    // The row is already in the wanted state, so no signals are sent, but the call still reports
    // success.
    return true;
  }
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit selectionCountChanged(selected_.size());
  return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kName) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  // WhatsThisRole gives the column key itself, a constant text that does not depend on the
  // language.
  if (role == Qt::WhatsThisRole) return QString(kColumnKeys[section]);
  if (role == Qt::DisplayRole) {
    const std::string text = LanguageTable::Instance().Text("MainWnd", kColumnKeys[section]);
    // When the language table has no caption, the key is shown instead.
    return QString::fromStdString(text.empty() ? kColumnKeys[section] : text);
  }
  return {};
}

void FileListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumnCount) return;
  beginResetModel();
  sort_column_ = column;
  sort_order_ = order;
  Resort();
  // Sorting goes back to the first page, and the one reset covers both the new order and the page
  // change.
  page_ = 0;
  endResetModel();
}

void FileListModel::Resort() {
  // While no sort column has been chosen, the order given by the Show call stays.
  if (sort_column_ < 0) return;
  const int c = sort_column_;
  const bool ascending = sort_order_ == Qt::AscendingOrder;
  // Each row's key is worked out once, then the keys are sorted: a million rows sort in well
  // under a second, where comparing through the records took seconds.
  auto sort_by = [&](auto& keyed) {
    if (ascending) {
      // Stable sorting keeps rows with equal keys in their previous order. The descending
      // comparator swaps its arguments instead of negating the result, so it stays a strict order
      // and ties stay stable.
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
    } else {
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& x, const auto& y) { return y.first < x.first; });
    }
    // keyed has exactly order_.size() entries, so every slot of order_ is overwritten.
    for (size_t k = 0; k < keyed.size(); ++k) order_[k] = keyed[k].second;
  };
  if (c == kSize || c == kModified || c == kCreated) {
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(order_.size());
    for (uint32_t i : order_) {
      const core::FoundFileRecord& r = Row(i).record;
      // Packed fields are read by value: a reference to one would be misaligned.
      const uint64_t key = c == kSize ? uint64_t{r.Size}
                           : c == kModified ? uint64_t{r.Modified}
                                            : uint64_t{r.Created};
      keyed.emplace_back(key, i);
    }
    sort_by(keyed);
    return;
  }
  // Text columns compare without regard to case: the keys are lower-cased.
  std::vector<std::pair<std::string, uint32_t>> keyed;
  keyed.reserve(order_.size());
  // The folder caption is looked up once here, not once for each folder row.
  const std::string folder_type = c == kType ? Msg("MSG0804") : std::string();
  for (uint32_t i : order_) {
    const core::FoundFileRecord& r = Row(i).record;
    std::string key = c == kName   ? std::string(core::RecordName(r))
                      : c == kType ? (r.IsDirectory ? folder_type : TypeNameOf(r))
                                   : PathOf(i);
    keyed.emplace_back(core::AsciiLower(key), i);
  }
  sort_by(keyed);
}

void FileListModel::CheckPage(bool on) {
  const int rows = rowCount({});
  for (int r = 0; r < rows; ++r) {
    // This goes through setData, so each row that changes sends its own dataChanged and
    // selectionCountChanged.
    setData(index(r, kName), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  }
}

std::vector<FoundItem> FileListModel::Selection() const {
  std::vector<FoundItem> out;
  out.reserve(selected_.size());
  // How a hole arises: tick A (place 0), tick B (1), untick A, then tick A again (2). The map now
  // holds A at 2, so place 0 fails the check and the result is B, A.
  for (size_t k = 0; k < selection_order_.size(); ++k) {
    auto it = selected_.find(ItemKey(selection_order_[k]));
    if (it != selected_.end() && it->second == k) out.push_back(selection_order_[k]);
  }
  return out;
}

void FileListModel::ClearSelection() {
  selected_.clear();
  selection_order_.clear();
  // Only the name column of the current page is repainted; other pages are read again when paging
  // resets the model.
  if (rowCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, 0));
  emit selectionCountChanged(0);
}

void FileListModel::Relabel() {
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
  // Every cell of the current page is repainted, so texts taken from the language table, such as
  // the folder caption, are read again.
  if (rowCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, kColumnCount - 1));
}

}  // namespace korvalin::gui
