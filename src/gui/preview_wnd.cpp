/*
 * Steps through the found-file list one item at a time. ShowAt fills in the name, size, position
 * and button states, then asks the previewer for the item's preview through its scan target's
 * engine. The previous and next buttons move by one within total_rows. The recover button copies
 * the shown item after the user picks a destination.
 */
#include "gui/preview_wnd.h"

#include "core/text_format.h"
#include "gui/language_table.h"
#include "gui/recover_process_wnd.h"
#include "gui/window_texts.h"
#include "ui_preview_wnd.h"

namespace korvalin::gui {

CPreviewWnd::CPreviewWnd(QWidget* parent, CPreviewer* previewer, std::vector<ScanTarget>* targets,
                         const FileListModel* list, size_t position)
    : QDialog(parent), ui_(new Ui::PreviewWnd), previewer_(previewer), targets_(targets),
      list_(list) {
  ui_->setupUi(this);
  ApplySection(this, "PreviewWnd");
  connect(ui_->BtnPrevFile, &QPushButton::clicked, this, [this] {
    // The bound checks repeat the buttons' enabled state, so a stray click cannot step outside the
    // list.
    if (position_ > 0) ShowAt(position_ - 1);
  });
  connect(ui_->BtnNextFile, &QPushButton::clicked, this, [this] {
    if (position_ + 1 < list_->total_rows()) ShowAt(position_ + 1);
  });
  connect(ui_->BtnRecoverOne, &QPushButton::clicked, this, &CPreviewWnd::RecoverThisFile);
  connect(ui_->FinishBtn, &QPushButton::clicked, this, &QDialog::accept);
  ShowAt(position);
}

CPreviewWnd::~CPreviewWnd() {
  // The player of the last file shown stops with the window.
  previewer_->Reset();
  delete ui_;
}

void CPreviewWnd::ShowAt(size_t position) {
  // An out-of-range position is ignored and leaves position_ unchanged.
  if (position >= list_->total_rows()) return;
  position_ = position;
  const FoundItem& item = list_->ItemAt(position);
  ui_->FileName->setText(QString::fromStdString(
      std::string(core::RecordName(item.record)) + "  (" +
      (item.record.IsDirectory ? Msg("MSG0804") : core::FormatSize(item.record.Size)) + ")"));
  // Shown one-based: position 0 of 12 rows reads "1 / 12".
  ui_->Position->setText(QString("%1 / %2").arg(position + 1).arg(list_->total_rows()));
  ui_->BtnPrevFile->setEnabled(position > 0);
  ui_->BtnNextFile->setEnabled(position + 1 < list_->total_rows());
  // A directory cannot be recovered as a single file.
  ui_->BtnRecoverOne->setEnabled(!item.record.IsDirectory);
  // When the target index is out of range or the target has no engine, the pane is cleared instead
  // of previewed.
  if (item.target >= targets_->size() || !(*targets_)[item.target].engine()) {
    ui_->PreviewPane->Clear();
    return;
  }
  // Here the user asked: large files and sounds are previewed too.
  ui_->PreviewPane->Show(previewer_->Preview(*(*targets_)[item.target].engine(), item, this));
}

void CPreviewWnd::RecoverThisFile() {
  // Taken by value before the destination dialog opens.
  const FoundItem item = list_->ItemAt(position_);
  std::filesystem::path destination;
  // Nothing is copied when the user does not choose a destination.
  if (!ChooseRecoveryDestination(this, *targets_, &destination)) return;
  CRecoverProcessWnd recover(this, destination, targets_, {item});
  recover.exec();
}

}  // namespace korvalin::gui
