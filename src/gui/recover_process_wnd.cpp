/*
 * Runs the recovery of a chosen selection on a worker thread while a pop-up shows its progress.
 * exec() starts Work on the worker and then enters the dialog loop. Work hands each item to its
 * target's engine with OnRecover as the callback. OnRecover writes the bar, the current path, the
 * counts and the detail lines under lock_, and Refresh copies them into the widgets under the same
 * lock. Finished then either closes with kRecoverCancelled or swaps Cancel for Open and Finish.
 * ChooseRecoveryDestination is the step before: it picks and makes the folder that the constructor
 * receives.
 */
#include "gui/recover_process_wnd.h"

#include <QDesktopServices>
#include <QUrl>

#include "combined/destination_check.h"
#include "core/categories.h"
#include "core/copy_out.h"
#include "core/destination.h"
#include "core/safe_name.h"
#include "gui/dialogs.h"
#include "gui/language_table.h"
#include "gui/message_box.h"
#include "gui/window_texts.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "ui_recover_process_wnd.h"

namespace korvalin::gui {

bool ChooseRecoveryDestination(QWidget* parent, const std::vector<ScanTarget>& targets,
                               std::filesystem::path* destination) {
  // An empty string counts as no choice, and the function returns false before any folder is made.
  QString chosen = ChooseFolder(parent, QString::fromStdString(Msg("MSG0814")));
  if (chosen.isEmpty()) return false;
  // A trailing separator is dropped unless the path is a single character, so "/mnt/out/" becomes
  // "/mnt/out" while a chosen "/" stays the root.
  if (chosen.size() > 1 && (chosen.endsWith('/') || chosen.endsWith('\\'))) chosen.chop(1);
  *destination = chosen.toStdString();
  // The folder is made before the source check, so it exists even when the user then declines.
  platform::CreateFolders(*destination);
  // The first target whose partition holds the destination decides; later targets are not checked,
  // and only an answer of 1 accepts the folder.
  for (const ScanTarget& t : targets) {
    if (combined::DestinationOnSource(*destination, t.partition)) {
      return CMessageBox::Show(kBoxConfirm, parent, Msg("MSG0805")) == 1;
    }
  }
  return true;
}

// `targets` is kept as a pointer and indexed by each item's target during Work, so the vector must
// outlive the window and stay unchanged while it runs.
CRecoverProcessWnd::CRecoverProcessWnd(QWidget* parent, std::filesystem::path destination,
                                       std::vector<ScanTarget>* targets,
                                       std::vector<FoundItem> selection)
    : CPopUpWnd(parent, "RecoverProcessWnd", "MSG1103"),
      ui_(new Ui::RecoverProcessWnd),
      destination_(std::move(destination)),
      targets_(targets),
      selection_(std::move(selection)) {
  ui_->setupUi(this);
  // Open and Finish are shown only by Finished after a run that was not cancelled; the detail list
  // stays hidden until the Details button is toggled.
  ui_->OpenBtn->hide();
  ui_->FinishBtn->hide();
  ui_->DetailList->hide();
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &CRecoverProcessWnd::reject);
  // Finish closes the dialog with kRecoverEnded, which exec() then returns.
  connect(ui_->FinishBtn, &QPushButton::clicked, this, [this] { done(kRecoverEnded); });
  connect(ui_->OpenBtn, &QPushButton::clicked, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(destination_.string())));
  });
  connect(ui_->DetailBtn, &QPushButton::toggled, ui_->DetailList, &QWidget::setVisible);
}

CRecoverProcessWnd::~CRecoverProcessWnd() { delete ui_; }

int CRecoverProcessWnd::exec() {
  // The worker starts before the modal loop, so Work runs while the dialog's event loop keeps the
  // window live.
  StartWorker([this] { Work(); });
  return CPopUpWnd::exec();
}

QStringList CRecoverProcessWnd::details() const {
  QStringList out;
  for (const std::string& d : details_) out << QString::fromStdString(d);
  return out;
}

// Engine callback, called on the worker with `this` as `user`. `percent` is scaled by `share`:
// percent 50 with share 40 gives a bar of 20. Returning kCancelled asks the engine to stop, and 0
// lets it go on. One file is counted only when the scaled value reaches exactly 100.
int CRecoverProcessWnd::OnRecover(void* user, int percent, int share, int error,
                                  const char* path) {
  auto* self = static_cast<CRecoverProcessWnd*>(user);
  std::lock_guard<std::mutex> hold(self->lock_);
  if (self->cancel_) return kCancelled;
  self->bar_ = percent * share / 100;
  self->current_ = path != nullptr ? path : "";
  if (self->bar_ == 100) {
    std::string line = self->current_ + ": ";
    if (error != 0) {
      line += core::CopyFailureText(error);
      ++self->failed_;
    } else {
      // A success takes one of two texts, chosen by CopyFoundAlreadyThere().
      line += Msg(core::CopyFoundAlreadyThere() ? "MSG1105" : "MSG1104");
    }
    self->details_.push_back(std::move(line));
    ++self->done_;
    // A folder's files are counted as they are copied.
    self->total_ = std::max(self->total_, self->done_);
  }
  return 0;
}

// Runs on the worker thread. The same `given` set is passed to FreeDestination for every item of
// this run.
void CRecoverProcessWnd::Work() {
  core::TakenNames given;
  // Every folder and file below the chosen folder is made through it: no link planted there is
  // followed.
  core::Destination destination(destination_);
  core::DestinationScope scope(&destination);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counts are reset under the lock because Refresh may read them at any moment; total_ starts
    // at one per selected item.
    done_ = failed_ = 0;
    total_ = static_cast<int>(selection_.size());
  }
  const int base = core::SeparatorCount(destination_);
  for (const FoundItem& item : selection_) {
    if (cancel_) break;
    // Items whose target index is out of range, or whose target has no engine, are skipped and
    // stay counted in total_.
    if (item.target >= targets_->size() || !(*targets_)[item.target].engine()) continue;
    core::IFileRecoveryParse& engine = *(*targets_)[item.target].engine();
    const std::string name(core::RecordName(item.record));
    std::filesystem::path to;
    int base_depth = base;
    if (item.record.IsDirectory) {
      // A folder keeps its tree under its own name; its contents are listed at its level.
      to = core::FreeDestination(destination_, core::SafeComponent(name), &given);
      // For example, if `to` has 3 separators and the folder lies at level 2, base_depth is 1;
      // files pass the destination's own count instead.
      base_depth = core::SeparatorCount(to) - static_cast<int>(item.level);
      std::lock_guard<std::mutex> hold(lock_);
      total_ -= 1;  // its files count instead, as they are copied
    } else {
      // A file goes into a subfolder named after its category, directly under the destination.
      const std::filesystem::path folder = destination_ / core::CategoryOfName(name);
      to = core::FreeDestination(folder, core::SafeComponent(name), &given);
    }
    // Callbacks are set for each item because items can come from different targets' engines.
    engine.SetCallbacks(nullptr, &CRecoverProcessWnd::OnRecover, this, 100);
    // Only kCancelled ends the loop; any other result moves on to the next item.
    if (engine.Recover(&item.record, to, base_depth) == kCancelled) break;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // cancelled_ is set under the lock after the loop, and Finished reads it to choose how the
  // window ends.
  cancelled_ = cancel_;
  // Notes gathered by the destination follow the per-file lines in the detail list.
  for (std::string& note : destination.TakeNotes()) details_.push_back(std::move(note));
}

void CRecoverProcessWnd::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  ui_->progress->setValue(bar_);
  ui_->current->setText(QString::fromStdString(current_));
  ui_->percent->setText(QString::fromStdString(Msg("MSG1101") + " " + std::to_string(bar_) + "%"));
  // The four values filled in are done, total, succeeded (done minus failed) and failed.
  ui_->recovered->setText(QString::fromStdString(
      FillIn(Msg("MSG1102"), {std::to_string(done_), std::to_string(total_),
                              std::to_string(done_ - failed_), std::to_string(failed_)})));
  for (; details_shown_ < details_.size(); ++details_shown_) {
    ui_->DetailList->addItem(QString::fromStdString(details_[details_shown_]));
  }
}

// A cancelled run closes at once with kRecoverCancelled; otherwise the window stays open for Open
// or Finish.
void CRecoverProcessWnd::Finished() {
  if (cancelled_) {
    done(kRecoverCancelled);
    return;
  }
  ui_->CancelBtn->hide();
  ui_->OpenBtn->show();
  ui_->FinishBtn->show();
  // The list of what failed, and why, is open at the end whenever something failed.
  if (failed_ > 0) ui_->DetailBtn->setChecked(true);
}

}  // namespace korvalin::gui
