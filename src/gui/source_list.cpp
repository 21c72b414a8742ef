// The main window's list of sources: the disks, their partitions and gaps, and the image files
// the user added, with what each holds.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

#include "combined/destination_check.h"
#include "core/categories.h"
#include "core/text_format.h"
#include "disk/sector_device.h"
#include "gui/dialogs.h"
#include "gui/language_table.h"
#include "gui/main_window.h"
#include "gui/main_window_shared.h"
#include "gui/message_box.h"
#include "gui/window_texts.h"
#include "platform/block_devices.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "ui_control_panel.h"
#include "ui_file_type.h"
#include "ui_main_window.h"
#include "ui_scan_disk.h"

namespace korvalin::gui {

// RefreshDevicesIfChanged compares this string with the stored one, and any difference triggers a
// rebuild.
std::string CMainWnd::DeviceSignature() const { return platform::BlockDevicesSignature(); }

// The list is rebuilt only when the signature differs from the one BuildDiskList last stored.
void CMainWnd::RefreshDevicesIfChanged() {
  const std::string now = DeviceSignature();
  if (now == device_signature_) return;
  BuildDiskList();
}

// Rebuilds rows_ and the tree from scratch. The user's images and the chosen row are saved first,
// because clearing rows_ drops them. The chosen row is found again by device and start for
// partitions, or by path for images, so the selection survives a rebuild while that entry still
// exists.
void CMainWnd::BuildDiskList() {
  device_signature_ = DeviceSignature();
  QTreeWidget* list = disk_ui_->DiskList;
  // Keep the images the user added and the chosen row.
  std::vector<std::string> images;
  for (const SourceRow& r : rows_) {
    if (r.kind == SourceRow::kImage) images.push_back(r.image);
  }
  std::string chosen_device;
  uint64_t chosen_start = 0;
  if (const SourceRow* r = RowOf(list->currentItem()); r != nullptr) {
    chosen_device = r->kind == SourceRow::kImage ? r->image : r->entry.device;
    chosen_start = r->entry.start;
  }
  list->clear();
  rows_.clear();
  // clear() deletes the tree's items, so the old image node pointer would dangle.
  image_node_ = nullptr;

  disk::DiskMap disks;
  disk::EnumerateDisks(&disks);
  bool any_unreadable = false;
  note_row_ = SourceRow();
  bool noted = false;
  QTreeWidgetItem* chosen = nullptr;
  for (const auto& [disk, entries] : disks) {
    SourceRow node;
    node.kind = SourceRow::kDisk;
    node.disk = disk;
    // Only a return of exactly 1 counts as removable.
    node.removable = disk::IsRemovableDisk(disk) == 1;
    const std::filesystem::path device = platform::DiskDevicePath(disk);
    // Readability comes from this user's access to the device file, and the disk's partition rows
    // inherit it.
    node.readable = QFileInfo(QString::fromStdString(device.string())).isReadable();
    any_unreadable |= !node.readable;
    // When GetDiskLength fails (nonzero), the size is taken from the block device by name.
    if (disk::GetDiskLength(disk, &node.disk_bytes) != 0) {
      node.disk_bytes = platform::BlockDeviceBytes(device.filename().string());
    }
    QTreeWidgetItem* disk_item = AddSourceRow(nullptr, node);
    for (const disk::PartitionEntry& e : entries) {
      SourceRow row;
      row.kind = SourceRow::kEntry;
      row.entry = e;
      row.disk = disk;
      row.removable = node.removable;
      row.readable = node.readable;
      QTreeWidgetItem* item = AddSourceRow(disk_item, row);
      // A partition is chosen again only when both its device and its start still match.
      if (e.device == chosen_device && e.start == chosen_start) chosen = item;
    }
    disk_item->setExpanded(true);
  }
  // Disks the system has but this user cannot open are left out of the enumeration: they are
  // listed greyed, and the note says how to reach them.
  for (const disk::UnopenableDisk& d : disk::DisksThatCannotBeOpened(disks)) {
    SourceRow node;
    node.kind = SourceRow::kDisk;
    node.disk = d.number;
    node.readable = false;
    // A refusal text is kept only for disks root could not open either; for the others
    // AccessNoteFor gives the general note.
    if (!d.RootWouldOpen()) {
      node.refusal = "/dev/" + d.name + ": " + d.reason;
      node.refused_to_administrator = d.RefusedToAdministrator();
    }
    node.removable = disk::IsRemovableDisk(node.disk) == 1;
    node.disk_bytes = platform::BlockDeviceBytes(d.name);
    AddSourceRow(nullptr, node);
    any_unreadable = true;
    // The note speaks of the first such disk; each row's own reason is shown when it is chosen.
    if (!noted) note_row_ = node;
    noted = true;
  }
  SourceRow image_node;
  image_node.kind = SourceRow::kImageNode;
  // The image node is always added, even with no images, and is hidden while image_mode_ is set.
  image_node_ = AddSourceRow(nullptr, image_node);
  for (const std::string& path : images) {
    SourceRow row;
    row.kind = SourceRow::kImage;
    row.image = path;
    QTreeWidgetItem* item = AddSourceRow(image_node_, row);
    if (path == chosen_device) chosen = item;
  }
  image_node_->setExpanded(true);
  image_node_->setHidden(image_mode_);
  disk_ui_->DiskAccessNote->setText(Q(AccessNoteFor(note_row_)));
  // The note shows whenever any disk is unreadable, whether it was enumerated or not.
  disk_ui_->DiskAccessNote->setVisible(any_unreadable);
  CaptionSourceRows();
  // When the previous row no longer exists, no row is chosen.
  if (chosen != nullptr) list->setCurrentItem(chosen);
}

// Rows without a refusal get the general note; otherwise the refusal is filled into one of two
// messages, chosen by refused_to_administrator.
std::string CMainWnd::AccessNoteFor(const SourceRow& row) const {
  if (row.refusal.empty()) return Msg("MSG0221");
  return FillIn(Msg(row.refused_to_administrator ? "MSG0224" : "MSG0225"), {row.refusal});
}

// Walks every item in the tree and sets its captions in columns 0 to 2, its icon and its colour
// from its SourceRow. It runs after each change to the rows, so new items get captions too.
void CMainWnd::CaptionSourceRows() {
  QTreeWidget* list = disk_ui_->DiskList;
  QStyle* style = this->style();
  for (QTreeWidgetItemIterator it(list); *it != nullptr; ++it) {
    QTreeWidgetItem* item = *it;
    const SourceRow* row = RowOf(item);
    if (row == nullptr) continue;
    switch (row->kind) {
      case SourceRow::kDisk:
        item->setText(
            0, Q(Msg(row->removable ? "MSG0202" : "MSG0201") + " " + std::to_string(row->disk + 1) +
                 "  (" + platform::DiskDevicePath(row->disk).string() + ")"));
        item->setText(2, Q(core::FormatSize(row->disk_bytes)));
        item->setIcon(0, style->standardIcon(row->removable ? QStyle::SP_DriveFDIcon
                                                            : QStyle::SP_DriveHDIcon));
        break;
      case SourceRow::kEntry: {
        const disk::PartitionEntry& e = row->entry;
        std::string name = std::to_string(e.number) + ": " + e.device;
        if (e.kind == disk::EntryKind::kGap) name += "  " + Msg("MSG0222");
        if (e.kind == disk::EntryKind::kWholeDisk) name += "  " + Msg("MSG0223");
        if (!e.label.empty()) name += "  " + e.label;
        if (!e.mount_point.empty()) name += "  [" + e.mount_point + "]";
        item->setText(0, Q(name));
        item->setText(1, Q(e.fs_name));
        item->setText(2, Q(core::FormatSize(e.total_bytes)));
        item->setIcon(0, style->standardIcon(QStyle::SP_DriveHDIcon));
        break;
      }
      case SourceRow::kImageNode:
        item->setText(0, Q(Msg("MSG0214")));
        item->setIcon(0, style->standardIcon(QStyle::SP_DirIcon));
        break;
      case SourceRow::kImage: {
        QFileInfo info(Q(row->image));
        item->setText(0, info.fileName());
        item->setToolTip(0, Q(row->image));
        // QFileInfo reports size 0 for an image file that no longer exists.
        item->setText(2, Q(core::FormatSize(static_cast<uint64_t>(info.size()))));
        item->setIcon(0, style->standardIcon(QStyle::SP_FileIcon));
        break;
      }
    }
    // Rows this user cannot read are shown, but greyed.
    const bool usable = row->readable;
    for (int c = 0; c < 3; ++c) {
      item->setForeground(c, usable ? list->palette().text() : list->palette().placeholderText());
    }
  }
}

// The item stores its index in rows_ under kRowRole, and RowOf reads it back. An index is valid
// only until rows_ is cleared, which is why every rebuild also makes new items.
QTreeWidgetItem* CMainWnd::AddSourceRow(QTreeWidgetItem* parent, const SourceRow& row) {
  auto* item =
      parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(disk_ui_->DiskList);
  item->setData(0, kRowRole, static_cast<int>(rows_.size()));
  rows_.push_back(row);
  return item;
}

// The returned pointer points into rows_, so it must not be kept across a push_back or clear of
// rows_.
const CMainWnd::SourceRow* CMainWnd::RowOf(QTreeWidgetItem* item) const {
  if (item == nullptr) return nullptr;
  bool ok = false;
  const int i = item->data(0, kRowRole).toInt(&ok);
  // Items without a usable index, or with one past the end of rows_, give null.
  if (!ok || i < 0 || static_cast<size_t>(i) >= rows_.size()) return nullptr;
  return &rows_[static_cast<size_t>(i)];
}

// All six labels are cleared first, so a kind that fills fewer leaves the rest empty; an image
// node row leaves all of them empty.
void CMainWnd::ShowSourceInfo(QTreeWidgetItem* item) {
  QLabel* labels[] = {disk_ui_->Label1, disk_ui_->Label2, disk_ui_->Label3,
                      disk_ui_->Label4, disk_ui_->Label5, disk_ui_->Label6};
  for (QLabel* l : labels) l->clear();
  const SourceRow* row = RowOf(item);
  if (row == nullptr) return;
  switch (row->kind) {
    case SourceRow::kDisk:
      labels[0]->setText(Q(Msg("MSG0209") + " " + item->text(0).toStdString()));
      labels[1]->setText(Q(Msg("MSG0210") + " " + core::FormatSize(row->disk_bytes)));
      break;
    case SourceRow::kEntry: {
      const disk::PartitionEntry& e = row->entry;
      labels[0]->setText(
          Q(Msg("MSG0203") + " " + std::to_string(e.number) + " (" + e.device + ")"));
      labels[1]->setText(Q(Msg("MSG0204") + " " + e.label));
      labels[2]->setText(Q(Msg("MSG0205") + " " + e.fs_name));
      labels[3]->setText(Q(Msg("MSG0206") + " " + core::FormatSize(e.total_bytes)));
      labels[4]->setText(Q(Msg("MSG0207") + " " + core::FormatSize(e.used_bytes)));
      labels[5]->setText(Q(Msg("MSG0208") + " " + core::FormatSize(e.free_bytes)));
      break;
    }
    // Image rows fill only the first and fourth labels.
    case SourceRow::kImage: {
      QFileInfo info(Q(row->image));
      labels[0]->setText(Q(Msg("MSG0216") + " " + row->image));
      labels[3]->setText(
          Q(Msg("MSG0206") + " " + core::FormatSize(static_cast<uint64_t>(info.size()))));
      break;
    }
    case SourceRow::kImageNode:
      break;
  }
}

// The source is resolved first, so a file that cannot serve as a source is reported and not added.
// A path already listed, compared in absolute form, is only chosen again. A new path is appended
// under the image node, captioned and chosen.
bool CMainWnd::AddImage(const QString& path) {
  std::vector<combined::Partition> parts;
  std::string error;
  if (!combined::ResolveSource(path.toStdString(), &parts, &error)) {
    CMessageBox::Show(kBoxError, this, Msg("MSG0220") + " " + path.toStdString() + ": " + error);
    return false;
  }
  const std::string absolute = QFileInfo(path).absoluteFilePath().toStdString();
  for (int i = 0; i < image_node_->childCount(); ++i) {
    const SourceRow* row = RowOf(image_node_->child(i));
    if (row != nullptr && row->image == absolute) {
      disk_ui_->DiskList->setCurrentItem(image_node_->child(i));
      return true;
    }
  }
  SourceRow row;
  row.kind = SourceRow::kImage;
  row.image = absolute;
  // rows_ grows here, so any pointer returned earlier by RowOf must not be used afterwards.
  QTreeWidgetItem* item = AddSourceRow(image_node_, row);
  image_node_->setExpanded(true);
  CaptionSourceRows();
  disk_ui_->DiskList->setCurrentItem(item);
  return true;
}

void CMainWnd::OnLoadImage() {
  const QString path = ChooseImageFile(this);
  // An empty path adds nothing.
  if (!path.isEmpty()) AddImage(path);
}

}  // namespace korvalin::gui
