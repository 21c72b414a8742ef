/*
 * Runs the recovery program's main window as a stack of four pages: mode, source, file types and
 * results. The constructor puts four forms into the page stack, connects their controls and labels
 * them from the language table. A scan clears the previous results, turns the chosen source row
 * into `targets_`, runs the scan window and then the collecting window, which fill `results_`.
 * `BuildTypeTree` groups `results_` into `type_groups_`, and the type tree's items hold indices
 * into it. The folder tree and file list models share `targets_`, and image creation and copy-out
 * each run in their own modal window.
 */
#include "gui/main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <map>

#include "combined/destination_check.h"
#include "core/categories.h"
#include "core/text_format.h"
#include "disk/sector_device.h"
#include "gui/create_image_wnd.h"
#include "gui/dialogs.h"
#include "gui/language_table.h"
#include "gui/main_window_shared.h"
#include "gui/message_box.h"
#include "gui/preview_wnd.h"
#include "gui/recover_process_wnd.h"
#include "gui/scan_process_wnd.h"
#include "gui/search_process_wnd.h"
#include "gui/window_texts.h"
#include "platform/block_devices.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "ui_control_panel.h"
#include "ui_file_type.h"
#include "ui_main_window.h"
#include "ui_recover_file.h"
#include "ui_scan_disk.h"

namespace korvalin::gui {

namespace {

// The result page's category nodes: node name, category folder, caption key.
struct CategoryNode {
  // Object name stored under kNameRole on a category node; `CaptionTypeTree` matches it to find
  // the node's caption key.
  const char* node;
  // Compared with the category `core::CategoryOfName` gives a result's name.
  const char* category;
  const char* caption;
};
// The array's order is the order of top-level nodes in the type tree; a category with no files
// gets no node.
constexpr CategoryNode kCategoryNodes[] = {
    {"NodePhoto", "photo", "MSG0807"}, {"NodeAudio", "audio", "MSG0808"},
    {"NodeVideo", "video", "MSG0809"}, {"NodeOffice", "document", "MSG0810"},
    {"NodeZip", "archive", "MSG0811"}, {"NodeOther", "other", "MSG0812"},
};

}  // namespace

// `folder_tree_` and `file_list_` get a pointer to `targets_`, which the header declares before
// them, so `targets_` is constructed first.
CMainWnd::CMainWnd(QWidget* parent)
    : QWidget(parent),
      ui_(new Ui::MainWnd),
      mode_ui_(new Ui::ControlPanel),
      disk_ui_(new Ui::ScanDisk),
      type_ui_(new Ui::FileType),
      result_ui_(new Ui::RecoverFile),
      folder_tree_(&targets_),
      file_list_(&targets_) {
  // Must run before `add_page`, which puts its pages into `ui_->TabPage`.
  ui_->setupUi(this);
  // Each form is set up on a new page widget that is appended to the stack, so the call order
  // below gives the indices of the Page enum: mode 0, source 1, types 2, results 3.
  auto add_page = [this](auto* form) {
    auto* page = new QWidget(ui_->TabPage);
    form->setupUi(page);
    ui_->TabPage->addWidget(page);
  };
  add_page(mode_ui_);
  add_page(disk_ui_);
  add_page(type_ui_);
  add_page(result_ui_);
  // setupUi names each page after its form (ControlPanel, ScanDisk, FileType, RecoverFile).
  const char* const kPageNames[] = {"ControlPanel", "ScanDisk", "FileType", "RecoverFile"};
  // The names are given in the same order as the `add_page` calls above.
  for (int i = 0; i < 4; ++i) ui_->TabPage->widget(i)->setObjectName(kPageNames[i]);
  setWindowIcon(QIcon(":/korvalin/korvalin.svg"));

  // All four mode buttons share one slot, which tells them apart by `sender()`.
  for (QPushButton* b : {mode_ui_->BtnDeletedRecovery, mode_ui_->BtnFormattedRecovery,
                         mode_ui_->BtnDeepRecovery, mode_ui_->BtnCreateImageMode}) {
    connect(b, &QPushButton::clicked, this, &CMainWnd::OnModeButton);
  }
  connect(ui_->BtnPrev, &QPushButton::clicked, this, &CMainWnd::OnPrev);
  connect(ui_->BtnNext, &QPushButton::clicked, this, &CMainWnd::OnNext);
  connect(ui_->BtnScan, &QPushButton::clicked, this, &CMainWnd::OnScan);
  connect(ui_->BtnRecover, &QPushButton::clicked, this, &CMainWnd::OnRecover);
  connect(ui_->BtnCreateImage, &QPushButton::clicked, this, &CMainWnd::OnCreateImage);
  connect(disk_ui_->BtnLoadImage, &QPushButton::clicked, this, &CMainWnd::OnLoadImage);

  // Source list.
  QTreeWidget* list = disk_ui_->DiskList;
  const char* const kDiskColumns[] = {"DiskName", "DiskFs", "DiskSize"};
  for (int c = 0; c < 3; ++c) {
    // Each column keeps its key under WhatsThisRole and also shows it as its text.
    list->headerItem()->setData(c, Qt::WhatsThisRole, QString(kDiskColumns[c]));
    list->headerItem()->setText(c, kDiskColumns[c]);
  }
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  connect(list, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { ShowSourceInfo(item); });
  // A double click on a partition or image row scans at once, skipping the file-type page, so
  // `OnScan` records `through_type_page_` as false and all types are collected; in image mode it
  // does nothing.
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const SourceRow* row = RowOf(item);
    if (row != nullptr && (row->kind == SourceRow::kEntry || row->kind == SourceRow::kImage) &&
        !image_mode_) {
      OnScan();
    }
  });
  BuildDiskList();
  // Disks that come and go (a card put in, a stick pulled) show up within five seconds.
  device_timer_.setInterval(5000);
  connect(&device_timer_, &QTimer::timeout, this, &CMainWnd::RefreshDevicesIfChanged);
  device_timer_.start();

  // File types.
  connect(type_ui_->ChkRecoverAll, &QCheckBox::toggled, this, [this](bool on) {
    // Ticking or unticking the all-types box sets every one of the six type boxes to the same
    // state.
    for (QCheckBox* c : {type_ui_->ChkPhoto, type_ui_->ChkMusic, type_ui_->ChkVideo,
                         type_ui_->ChkOffice, type_ui_->ChkArchive, type_ui_->ChkOther}) {
      c->setChecked(on);
    }
  });

  // Results.
  result_ui_->FileTree->setModel(&folder_tree_);
  result_ui_->FileList->setModel(&file_list_);
  // Column widths that show a whole name, size and time at the window's size; the user can
  // drag them. Set again after each new listing, which resets the header.
  auto size_columns = [this] {
    QHeaderView* header = result_ui_->FileList->horizontalHeader();
    // Six widths, one per column; `FileListModel::kColumnCount` must not exceed six.
    const int widths[] = {240, 90, 150, 150, 220, 70};
    for (int c = 0; c < FileListModel::kColumnCount; ++c) header->resizeSection(c, widths[c]);
  };
  size_columns();
  connect(&file_list_, &QAbstractItemModel::modelReset, this, size_columns);
  result_ui_->FileList->verticalHeader()->setDefaultSectionSize(22);
  result_ui_->FileList->verticalHeader()->hide();
  // A header click sorts: names, paths and types ascending first, sizes and times descending
  // first (the largest and newest on top); a second click on the same column turns the order.
  result_ui_->FileList->setSortingEnabled(false);
  QHeaderView* header = result_ui_->FileList->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
    Qt::SortOrder order;
    // Example: a first click on Size sorts descending, a second click ascending; a click on Name
    // then sorts ascending.
    if (column == sort_column_) {
      order = sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
      const bool by_value = column == FileListModel::kSize || column == FileListModel::kModified ||
                            column == FileListModel::kCreated;
      order = by_value ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    sort_column_ = column;
    sort_order_ = order;
    file_list_.sort(column, order);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, order);
  });
  connect(result_ui_->TypeTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { OnTypeNode(item); });
  connect(result_ui_->FileTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { OnFolderNode(index); });
  connect(&file_list_, &FileListModel::selectionCountChanged, this,
          [this] { UpdateSelectionText(); });
  connect(&file_list_, &QAbstractItemModel::modelReset, this, [this] { UpdatePageLabel(); });
  // Uses `clicked` rather than `toggled`, so the `setChecked(false)` in `UpdatePageLabel` does not
  // untick the page's files.
  connect(result_ui_->ChkAllListSel, &QCheckBox::clicked, this,
          [this](bool on) { file_list_.CheckPage(on); });
  // These buttons are disabled at the first and last page by `UpdatePageLabel`.
  connect(result_ui_->BtnPagePrev, &QPushButton::clicked, this,
          [this] { file_list_.SetPage(file_list_.page() - 1); });
  connect(result_ui_->BtnPageNext, &QPushButton::clicked, this,
          [this] { file_list_.SetPage(file_list_.page() + 1); });
  // Choosing a row previews it only when `CPreviewer::PreviewsAtOnce` allows; a double click
  // always previews.
  connect(result_ui_->FileList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& index) {
            if (index.isValid()) ShowPreview(index.row(), /*asked=*/false);
          });
  connect(result_ui_->FileList, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) {
            if (index.isValid()) ShowPreview(index.row(), /*asked=*/true);
          });
  connect(result_ui_->BtnPreview, &QPushButton::clicked, this, &CMainWnd::OpenPreviewWindow);
  result_ui_->ListSplitter->setStretchFactor(0, 3);
  result_ui_->ListSplitter->setStretchFactor(1, 2);

  // Languages.
  for (const std::string& name : LanguageTable::Instance().available()) {
    ui_->LanguageBox->addItem(Q(name));
  }
  ui_->LanguageBox->setCurrentText(Q(LanguageTable::Instance().current()));
  connect(ui_->LanguageBox, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    // Returns early when the text already names the current language, so echoes of
    // `setCurrentText` do not rewrite settings.
    if (name.isEmpty() || name.toStdString() == LanguageTable::Instance().current()) return;
    LanguageTable::Instance().SetLanguage(name.toStdString());
    Relabel();
  });

  resize(960, 640);
  // `GoToPage` runs before `Relabel`, which takes the header text from the current page.
  GoToPage(kModePage);
  Relabel();
}

// `ReleaseTargets` runs before the forms go; the forms are deleted in reverse order of creation,
// while their widgets are children of this window.
CMainWnd::~CMainWnd() {
  ReleaseTargets(&targets_);
  delete result_ui_;
  delete type_ui_;
  delete disk_ui_;
  delete mode_ui_;
  delete ui_;
}

int CMainWnd::current_page() const { return ui_->TabPage->currentIndex(); }

// Also re-captions the source rows, the type tree and the file list, and refreshes the status,
// page and access texts in the new language.
void CMainWnd::Relabel() {
  ApplySection(this, "MainWnd");
  mode_ui_->DescDeleted->setText(Q(Msg("MSG0101")));
  mode_ui_->DescFormatted->setText(Q(Msg("MSG0102")));
  mode_ui_->DescDeep->setText(Q(Msg("MSG0103")));
  mode_ui_->DescCreateImage->setText(Q(Msg("MSG0104")));
  ui_->HeaderText->setText(Q(HeaderTextOf(current_page())));
  ui_->StatusText1->setText(Q(Msg("MSG0601")));
  disk_ui_->DiskAccessNote->setText(Q(AccessNoteFor(note_row_)));
  CaptionSourceRows();
  ShowSourceInfo(disk_ui_->DiskList->currentItem());
  CaptionTypeTree();
  file_list_.Relabel();
  UpdateSelectionText();
  UpdatePageLabel();
}

// Example: on the source page in image mode only BtnCreateImage shows; outside image mode Next and
// Scan show; the file-type page shows Scan; the result page shows Recover.
void CMainWnd::GoToPage(int page) {
  ui_->TabPage->setCurrentIndex(page);
  ui_->SubBar1->setVisible(page == kModePage);
  ui_->SubBar2->setVisible(page != kModePage);
  ui_->BtnNext->setVisible(page == kDiskPage && !image_mode_);
  ui_->BtnScan->setVisible((page == kDiskPage && !image_mode_) || page == kFileTypePage);
  ui_->BtnCreateImage->setVisible(page == kDiskPage && image_mode_);
  ui_->BtnRecover->setVisible(page == kResultPage);
  // An image is made of disks and partitions only.
  if (image_node_ != nullptr) image_node_->setHidden(image_mode_);
  ui_->HeaderText->setText(Q(HeaderTextOf(page)));
  // Picks the first readable partition or image row in tree order; if there is none, it picks the
  // second top-level row when there is more than one.
  if (page == kDiskPage && disk_ui_->DiskList->currentItem() == nullptr) {
    // A partition row is chosen when there is one, else the first row.
    QTreeWidget* list = disk_ui_->DiskList;
    QTreeWidgetItem* pick = nullptr;
    for (QTreeWidgetItemIterator it(list); *it != nullptr && pick == nullptr; ++it) {
      const SourceRow* row = RowOf(*it);
      if (row != nullptr && (row->kind == SourceRow::kEntry || row->kind == SourceRow::kImage) &&
          row->readable) {
        pick = *it;
      }
    }
    if (pick == nullptr && list->topLevelItemCount() > 1) pick = list->topLevelItem(1);
    if (pick != nullptr) list->setCurrentItem(pick);
  }
  UpdateSelectionText();
}

// `page` must be 0 to 3, since it indexes `kHeaders` directly.
std::string CMainWnd::HeaderTextOf(int page) const {
  static const char* const kHeaders[] = {"MSG0211", "MSG0212", "MSG0213", "MSG0501"};
  if (page == kDiskPage && image_mode_) return Msg("MSG0502");
  return Msg(kHeaders[page]);
}

void CMainWnd::OnModeButton() {
  // Deleted recovery sets `professional_` false and Formatted or Deep recovery sets it true; image
  // mode leaves it as it was.
  image_mode_ = sender() == mode_ui_->BtnCreateImageMode;
  if (!image_mode_) professional_ = sender() != mode_ui_->BtnDeletedRecovery;
  if (image_mode_) {
    // Only a disk or partition is imaged: leave an image row that was chosen.
    const SourceRow* row = RowOf(disk_ui_->DiskList->currentItem());
    if (row != nullptr && (row->kind == SourceRow::kImage || row->kind == SourceRow::kImageNode)) {
      // Clearing the current row lets `GoToPage` pick a row again.
      disk_ui_->DiskList->setCurrentItem(nullptr);
    }
  }
  GoToPage(kDiskPage);
}

void CMainWnd::OnPrev() {
  const int page = current_page();
  // From the results, Back returns to the page the scan was started from.
  if (page == kResultPage) {
    GoToPage(through_type_page_ ? kFileTypePage : kDiskPage);
  } else if (page > kModePage) {
    GoToPage(page - 1);
  }
}

void CMainWnd::OnNext() {
  // Only the source page moves forward with Next; the other pages are left with the Scan button.
  if (current_page() != kDiskPage) return;
  if (disk_ui_->DiskList->currentItem() == nullptr) {
    CMessageBox::Show(kBoxInformation, this, Msg("MSG0506"));
    return;
  }
  GoToPage(kFileTypePage);
}

// ---- Scanning ----

bool CMainWnd::AddTargetsOf(const SourceRow& row, std::vector<ScanTarget>* out,
                            std::string* error) {
  // Resolves one partition or image row into scan targets: an image through `ResolveSource` with
  // the deep-scan flag, a partition through its sector range on its disk.
  std::vector<combined::Partition> parts;
  std::string shown;
  bool resolved = false;
  if (row.kind == SourceRow::kImage) {
    shown = QFileInfo(Q(row.image)).fileName().toStdString();
    // A deep scan also carves the stretches of a disk image that no partition covers.
    resolved = combined::ResolveSource(row.image, &parts, error, professional_);
  } else if (row.kind == SourceRow::kEntry) {
    shown = row.entry.device;
    resolved = combined::ResolveDiskRange(row.disk, row.entry.start, row.entry.sector_count, &parts,
                                          error);
  } else {
    // Disk rows and image-node rows add nothing here and count as success; `BuildTargets` expands
    // them.
    return true;
  }
  if (!resolved) {
    *error = shown + ": " + *error;
    return false;
  }
  for (combined::Partition& p : parts) {
    ScanTarget t;
    t.label = p.Label(shown);
    // The label is taken before the row's partition number replaces the resolved one.
    if (row.kind == SourceRow::kEntry) p.number = row.entry.number;
    t.partition = p;
    out->push_back(std::move(t));
  }
  return true;
}

bool CMainWnd::BuildTargets(QTreeWidgetItem* item, std::vector<ScanTarget>* out) {
  const SourceRow* row = RowOf(item);
  std::string error;
  bool ok = true;
  // A disk or image node stands for each of its child rows and stops at the first one that fails.
  if (row != nullptr && (row->kind == SourceRow::kDisk || row->kind == SourceRow::kImageNode)) {
    // A node with rows below it stands for all of them.
    for (int i = 0; i < item->childCount() && ok; ++i) {
      if (const SourceRow* child = RowOf(item->child(i)); child != nullptr) {
        ok = AddTargetsOf(*child, out, &error);
      }
    }
    // A disk with no partition rows is scanned whole through a row built for it here.
    if (ok && row->kind == SourceRow::kDisk && item->childCount() == 0) {
      SourceRow whole;
      whole.kind = SourceRow::kEntry;
      whole.disk = row->disk;
      whole.entry.device = platform::DiskDevicePath(row->disk).string();
      // In the disk's own sectors, which may be 4096 bytes.
      const std::string name = std::filesystem::path(whole.entry.device).filename().string();
      // Example: 500107862016 bytes give 976773168 sectors of 512 bytes, or 122096646 sectors of
      // 4096 bytes.
      whole.entry.sector_count = row->disk_bytes / platform::DiskLogicalSectorSize(name);
      ok = AddTargetsOf(whole, out, &error);
    }
  } else if (row != nullptr) {
    ok = AddTargetsOf(*row, out, &error);
  }
  if (!ok) CMessageBox::Show(kBoxError, this, Msg("MSG0220") + " " + error);
  // An empty target list gives false without a message.
  return ok && !out->empty();
}

std::string CMainWnd::ChosenTypes() const {
  // A scan not started from the file-type page collects every type.
  if (!through_type_page_) {
    return core::AllTypesText();
  }
  // The ticked lists are joined with "|" in the order photo, audio, video, office, archive, other;
  // with nothing ticked the result is empty.
  std::string types;
  auto add = [&types](bool on, std::string_view list) {
    if (!on) return;
    if (!types.empty()) types += "|";
    types += list;
  };
  add(type_ui_->ChkPhoto->isChecked(), core::kPhotoList);
  add(type_ui_->ChkMusic->isChecked(), core::kAudioList);
  add(type_ui_->ChkVideo->isChecked(), core::kVideoList);
  add(type_ui_->ChkOffice->isChecked(), core::kOfficeList);
  add(type_ui_->ChkArchive->isChecked(), core::kArchiveList);
  add(type_ui_->ChkOther->isChecked(), core::kOtherToken);
  return types;
}

void CMainWnd::OnScan() {
  QTreeWidgetItem* item = disk_ui_->DiskList->currentItem();
  // Rejects no row, a row without a `SourceRow`, and an image node with no images below it.
  if (item == nullptr || RowOf(item) == nullptr ||
      (RowOf(item)->kind == SourceRow::kImageNode && item->childCount() == 0)) {
    CMessageBox::Show(kBoxInformation, this, Msg("MSG0505"));
    return;
  }
  if (!RowOf(item)->readable) {
    // A disk this program cannot open: say how to reach it, or why not even root can.
    CMessageBox::Show(kBoxWarning, this, AccessNoteFor(*RowOf(item)));
    return;
  }
  // Read later by `ChosenTypes` and `OnPrev`.
  through_type_page_ = current_page() == kFileTypePage;
  // Previews, lists, results and type groups are cleared before `ReleaseTargets`, since the models
  // and previewer work on `targets_`.
  previewer_.Reset();
  file_list_.Clear();
  file_list_.ClearSelection();
  results_.clear();
  type_groups_.clear();
  result_ui_->TypeTree->clear();
  folder_tree_.Reset();
  ReleaseTargets(&targets_);
  if (!BuildTargets(item, &targets_)) return;

  int rc;
  {
    // Each progress window lives in its own block, so the scan window is gone before the
    // collecting window opens.
    CScanProcessWnd scan(this, &targets_, professional_);
    rc = scan.exec();
  }
  // Without an engine nothing is collected and the page stays as it is.
  if (rc == CScanProcessWnd::kNoEngine) {
    CMessageBox::Show(kBoxWarning, this, Msg("MSG0504"));
    return;
  }
  {
    // Fills `results_` with the results of the types `ChosenTypes` gives.
    CSearchProcessWnd collect(this, &targets_, ChosenTypes(), &results_);
    collect.exec();
  }
  result_ui_->PreviewPane->Clear();
  BuildTypeTree();
  // Reset again now that the targets have been scanned.
  folder_tree_.Reset();
  GoToPage(kResultPage);
  // The first category with files is shown.
  if (result_ui_->TypeTree->topLevelItemCount() > 0) {
    result_ui_->TypeTree->setCurrentItem(result_ui_->TypeTree->topLevelItem(0));
  }
}

// ---- Images ----

void CMainWnd::OnCreateImage() {
  // Only a whole disk or one partition is imaged.
  const SourceRow* row = RowOf(disk_ui_->DiskList->currentItem());
  if (row == nullptr || (row->kind != SourceRow::kDisk && row->kind != SourceRow::kEntry)) {
    CMessageBox::Show(kBoxInformation, this, Msg("MSG0506"));
    return;
  }
  if (!row->readable) {
    CMessageBox::Show(kBoxWarning, this, AccessNoteFor(*row));
    return;
  }
  const std::filesystem::path device = platform::DiskDevicePath(row->disk);
  // A whole disk passes start 0 and count 0 to `MeasureImageSource`.
  const uint64_t first = row->kind == SourceRow::kEntry ? row->entry.start : 0;
  combined::ImageSource source;
  if (const int rc = combined::MeasureImageSource(
          device, first, row->kind == SourceRow::kEntry ? row->entry.sector_count : 0, &source);
      rc != kOk) {
    CMessageBox::Show(kBoxError, this,
                      Msg("MSG0305") + " " + device.string() + ": " + ErrorText(rc));
    return;
  }
  const uint64_t count = source.count;
  const uint64_t bytes = source.bytes;
  const bool is_image = source.is_image;
  const QString chosen = ChooseImageDestination(this);
  // An empty choice ends the command without a message.
  if (chosen.isEmpty()) return;
  // The chosen path is made absolute and normalized before it is checked against the device.
  const std::filesystem::path out =
      std::filesystem::absolute(chosen.toStdString()).lexically_normal();
  // The save dialog has asked before a file is replaced.
  if (std::string problem =
          combined::ImageOutputProblem(device, is_image, out, bytes, /*overwrite=*/true);
      !problem.empty()) {
    CMessageBox::Show(kBoxError, this, Msg("MSG0305") + " " + out.string() + ": " + problem);
    return;
  }
  CCreateImageWnd image(this, device, first, count, out);
  // Only a cancelled image is reported here.
  if (image.exec() == CCreateImageWnd::kImageCancelled) {
    CMessageBox::Show(kBoxInformation, this, Msg("MSG0307") + " " + out.string());
  }
}

// ---- Results ----

void CMainWnd::BuildTypeTree() {
  // The map orders groups by category and then by type name; `type_groups_` keeps that order, and
  // the tree stores positions in it. Folders are left out.
  std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> groups;
  for (uint32_t i = 0; i < results_.size(); ++i) {
    const core::FoundFileRecord& r = results_[i].record;
    if (r.IsDirectory) continue;
    groups[{core::CategoryOfName(core::RecordName(r)), TypeNameOf(r)}].push_back(i);
  }
  type_groups_.assign(groups.begin(), groups.end());
  QTreeWidget* tree = result_ui_->TypeTree;
  tree->clear();
  // A group whose category is not in `kCategoryNodes` gets no node in the tree.
  for (const CategoryNode& c : kCategoryNodes) {
    QTreeWidgetItem* node = nullptr;
    for (size_t g = 0; g < type_groups_.size(); ++g) {
      if (type_groups_[g].first.first != c.category) continue;
      if (node == nullptr) {
        node = new QTreeWidgetItem(tree);
        // -1 marks a category node, which `OnTypeNode` expands to all its children.
        node->setData(0, kNodeRole, -1);
        node->setData(0, kNameRole, QString(c.node));
        node->setExpanded(true);
      }
      auto* type = new QTreeWidgetItem(node);
      type->setData(0, kNodeRole, static_cast<int>(g));
    }
  }
  CaptionTypeTree();
}

// Example: jpg with 12 files and png with 3 give "jpg Files (12)", "png Files (3)" and a photo
// node "<MSG0807 text> (15)"; the type "unknow" is shown without "Files".
void CMainWnd::CaptionTypeTree() {
  QTreeWidget* tree = result_ui_->TypeTree;
  for (int n = 0; n < tree->topLevelItemCount(); ++n) {
    QTreeWidgetItem* node = tree->topLevelItem(n);
    const std::string name = node->data(0, kNameRole).toString().toStdString();
    size_t sum = 0;
    for (int k = 0; k < node->childCount(); ++k) {
      QTreeWidgetItem* type = node->child(k);
      // Depends on `type_groups_` matching the tree, so both are rebuilt together in
      // `BuildTypeTree`.
      const auto& group = type_groups_[static_cast<size_t>(type->data(0, kNodeRole).toInt())];
      const std::string& type_name = group.first.second;
      const std::string count = std::to_string(group.second.size());
      type->setText(0, Q(type_name == "unknow" ? type_name + " (" + count + ")"
                                               : type_name + " Files (" + count + ")"));
      sum += group.second.size();
    }
    for (const CategoryNode& c : kCategoryNodes) {
      if (name == c.node) node->setText(0, Q(Msg(c.caption) + " (" + std::to_string(sum) + ")"));
    }
  }
}

void CMainWnd::OnTypeNode(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  const int g = item->data(0, kNodeRole).toInt();
  std::vector<uint32_t> indices;
  if (g >= 0) {
    // A type node shows its own group; a category node shows its children's groups one after
    // another in child order.
    indices = type_groups_[static_cast<size_t>(g)].second;
  } else {
    for (int k = 0; k < item->childCount(); ++k) {
      const auto& group =
          type_groups_[static_cast<size_t>(item->child(k)->data(0, kNodeRole).toInt())];
      indices.insert(indices.end(), group.second.begin(), group.second.end());
    }
  }
  // Clears the folder tree's current index so that only one view looks chosen.
  result_ui_->FileTree->selectionModel()->clearCurrentIndex();
  file_list_.ShowIndices(&results_, std::move(indices));
}

void CMainWnd::OnFolderNode(const QModelIndex& index) {
  FoundItem folder;
  if (!folder_tree_.ItemAt(index, &folder)) return;
  ScanTarget& t = targets_[folder.target];
  if (!t.engine()) return;
  core::RecordList children;
  // A target's node lists its top level (no record, level 0); a folder lists its children, which
  // are one level deeper.
  if (folder_tree_.IsTargetNode(index)) {
    t.engine()->ListChildren(nullptr, 0, &children);
  } else {
    t.engine()->ListChildren(&folder.record, folder.level, &children);
  }
  std::vector<FoundItem> rows;
  rows.reserve(children.size());
  for (const core::FoundFileRecord& r : children)
    rows.push_back({folder.target, r, folder.level + 1});
  // Clearing the type tree calls `OnTypeNode` with null, which returns at once.
  result_ui_->TypeTree->setCurrentItem(nullptr);
  file_list_.ShowRows(std::move(rows));
}

void CMainWnd::UpdateSelectionText() {
  if (current_page() == kResultPage) {
    // Shows the count of ticked files on the result page; other pages have no status text.
    ui_->StatusText->setText(Q(Msg("MSG0801") + " " + std::to_string(file_list_.selected_count()) +
                               " " + Msg("MSG0802")));
  } else {
    ui_->StatusText->clear();
  }
}

void CMainWnd::UpdatePageLabel() {
  // Pages are shown from 1: page index 0 of 3 reads "1" and "3".
  result_ui_->PageLabel->setText(
      Q(FillIn(Msg("MSG0803"),
               {std::to_string(file_list_.page() + 1), std::to_string(file_list_.page_count())})));
  result_ui_->BtnPagePrev->setEnabled(file_list_.page() > 0);
  result_ui_->BtnPageNext->setEnabled(file_list_.page() + 1 < file_list_.page_count());
  // Every new listing unticks the page box.
  result_ui_->ChkAllListSel->setChecked(false);
}

// ---- Preview ----

const QImage& CMainWnd::preview_image() const { return result_ui_->PreviewPane->image(); }

void CMainWnd::ShowPreview(int row, bool asked) {
  // An out-of-range row leaves the preview pane unchanged.
  if (row < 0 || row >= file_list_.rowCount({})) return;
  const FoundItem item = file_list_.ItemAtRow(row);
  // The pane is cleared before the checks, so a failed lookup leaves it empty rather than showing
  // the previous file.
  result_ui_->PreviewPane->Clear();
  if (item.target >= targets_.size() || !targets_[item.target].engine()) return;
  if (!asked && !CPreviewer::PreviewsAtOnce(item)) {
    // A large file, or one that plays: copied only when the user asks.
    previewer_.Reset();
    result_ui_->PreviewPane->ShowText(Q(std::string(core::RecordName(item.record)) + "  " +
                                        core::FormatSize(item.record.Size) + "\n" +
                                        Msg("MSG0906")));
    return;
  }
  result_ui_->PreviewPane->Show(previewer_.Preview(*targets_[item.target].engine(), item, this));
}

void CMainWnd::OpenPreviewWindow() {
  const QModelIndex current = result_ui_->FileList->currentIndex();
  // The window takes an index over the whole list: page 2 with 100 rows per page and row 5 gives
  // 205; with no current row it opens on the page's first row.
  const size_t first = static_cast<size_t>(file_list_.page()) * file_list_.page_size();
  const size_t at = current.isValid() ? first + static_cast<size_t>(current.row()) : first;
  if (file_list_.total_rows() == 0) return;
  CPreviewWnd window(this, &previewer_, &targets_, &file_list_, at);
  window.exec();
  // The pane shows the list's row again.
  if (current.isValid()) ShowPreview(current.row(), /*asked=*/false);
}

// ---- Copying out ----

void CMainWnd::OnRecover() {
  // The ticked files across all pages; with none ticked the user is told and nothing is copied.
  std::vector<FoundItem> selection = file_list_.Selection();
  if (selection.empty()) {
    CMessageBox::Show(kBoxInformation, this, Msg("MSG0815"));
    return;
  }
  std::filesystem::path destination;
  // When the destination chooser returns false, nothing is copied.
  if (!ChooseRecoveryDestination(this, targets_, &destination)) return;
  CRecoverProcessWnd recover(this, destination, &targets_, std::move(selection));
  recover.exec();
}

}  // namespace korvalin::gui
