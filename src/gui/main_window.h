// The main window: the four pages a user goes through (mode, source, file types, results), the
// source list of disks, partitions and image files, the result views (type tree, folder tree,
// file list) and the copy-out of the ticked files. Long work runs in the progress windows.
#pragma once

#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "disk/partition_enumeration.h"
#include "gui/file_list_model.h"
#include "gui/folder_tree_model.h"
#include "gui/previewer.h"
#include "gui/scan_target.h"

class QTreeWidgetItem;

namespace Ui {
class MainWnd;
class ControlPanel;
class ScanDisk;
class FileType;
class RecoverFile;
}  // namespace Ui

namespace korvalin::gui {

class CMainWnd : public QWidget {
  Q_OBJECT

 public:
  enum Page { kModePage = 0, kDiskPage = 1, kFileTypePage = 2, kResultPage = 3 };

  explicit CMainWnd(QWidget* parent = nullptr);
  ~CMainWnd() override;

  int current_page() const;
  bool professional() const { return professional_; }
  bool image_mode() const { return image_mode_; }
  // Adds an image file to the source list and selects its row; false (with the reason shown)
  // when it cannot be opened.
  bool AddImage(const QString& path);
  // The collected results and the scan targets, for tests.
  const std::vector<FoundItem>& results() const { return results_; }
  FileListModel* file_list() { return &file_list_; }
  FolderTreeModel* folder_tree() { return &folder_tree_; }
  std::vector<ScanTarget>& targets() { return targets_; }
  // The picture the preview pane shows (null when it shows text), and the private folder of
  // preview copies, for tests.
  const QImage& preview_image() const;
  QString previewer_folder() const { return previewer_.folder(); }
  bool previewer_playing() const { return previewer_.player_running(); }
  // Puts the current language's texts on every control.
  void Relabel();

 public slots:
  void OnModeButton();
  void OnPrev();
  void OnNext();
  void OnScan();
  void OnRecover();
  void OnLoadImage();
  void OnCreateImage();

 private:
  // A row of the source list.
  struct SourceRow {
    enum Kind { kDisk, kEntry, kImageNode, kImage } kind = kEntry;
    disk::PartitionEntry entry;  // kEntry
    int disk = -1;               // kDisk, kEntry
    uint64_t disk_bytes = 0;     // kDisk
    bool removable = false;
    bool readable = true;        // the device node can be opened by this user
    // Why an unreadable disk cannot be opened where starting as root would not help (refused
    // even to root, or no medium): the system's words; empty when root would open it.
    std::string refusal;
    bool refused_to_administrator = false;
    std::string image;           // kImage
  };

  void GoToPage(int page);
  std::string HeaderTextOf(int page) const;
  void BuildDiskList();
  void RefreshDevicesIfChanged();
  std::string DeviceSignature() const;
  void CaptionSourceRows();
  // What the page says about a disk that cannot be opened: how to reach it, or why not even
  // root can.
  std::string AccessNoteFor(const SourceRow& row) const;
  // Appends `row` to the source list under `parent` (null: at the top).
  QTreeWidgetItem* AddSourceRow(QTreeWidgetItem* parent, const SourceRow& row);
  const SourceRow* RowOf(QTreeWidgetItem* item) const;
  void ShowSourceInfo(QTreeWidgetItem* item);
  // The targets the selected source row stands for; false with the reason shown.
  bool BuildTargets(QTreeWidgetItem* item, std::vector<ScanTarget>* out);
  bool AddTargetsOf(const SourceRow& row, std::vector<ScanTarget>* out, std::string* error);
  std::string ChosenTypes() const;
  void BuildTypeTree();
  void CaptionTypeTree();
  void OnTypeNode(QTreeWidgetItem* item);
  void OnFolderNode(const QModelIndex& index);
  void UpdateSelectionText();
  // Shows the preview of a row of the file list; `asked` when the user asked for it (a double
  // click) rather than only chose the row.
  void ShowPreview(int row, bool asked);
  // Opens the preview window on the file list's current row.
  void OpenPreviewWindow();
  void UpdatePageLabel();

  Ui::MainWnd* ui_;
  Ui::ControlPanel* mode_ui_;
  Ui::ScanDisk* disk_ui_;
  Ui::FileType* type_ui_;
  Ui::RecoverFile* result_ui_;
  bool professional_ = false;
  bool through_type_page_ = false;
  bool image_mode_ = false;  // the page of sources leads to an image, not a scan
  std::vector<SourceRow> rows_;
  // The disk the access note on the disk page speaks of (no disk: how to reach disks as root).
  SourceRow note_row_;
  QTreeWidgetItem* image_node_ = nullptr;
  std::string device_signature_;
  QTimer device_timer_;
  std::vector<ScanTarget> targets_;
  std::vector<FoundItem> results_;
  // Result indices of each type node: (category, type name) → indices.
  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<uint32_t>>> type_groups_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  CPreviewer previewer_;
  FolderTreeModel folder_tree_;
  FileListModel file_list_;
};

}  // namespace korvalin::gui
