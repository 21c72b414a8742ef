/*
 * Copies one found record into an open file descriptor on the CPopUpWnd worker thread. The
 * engine's copy callback stores the progress under lock_, and Refresh shows it on each timer tick.
 */
#include "gui/preview_process_wnd.h"

#include "gui/language_table.h"
#include "platform/error_codes.h"
#include "ui_preview_process_wnd.h"

namespace korvalin::gui {

CPreviewProcessWnd::CPreviewProcessWnd(QWidget* parent, core::IFileRecoveryParse& engine,
                                       const core::FoundFileRecord& record, int out)
    : CPopUpWnd(parent, "PreviewProcessWnd", "MSG0905"),
      ui_(new Ui::PreviewProcessWnd),
      engine_(engine),
      record_(record),
      out_(out) {
  ui_->setupUi(this);
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CPreviewProcessWnd::reject);
}

CPreviewProcessWnd::~CPreviewProcessWnd() { delete ui_; }

int CPreviewProcessWnd::exec() {
  ui_->stage->setText(QString::fromStdString(Msg("MSG0903") + ": " +
                                             std::string(core::RecordName(record_))));
  StartWorker([this] {
    // The callbacks are installed only for this copy and cleared afterwards, so the engine no
    // longer holds this window as its callback user.
    engine_.SetCallbacks(nullptr, &CPreviewProcessWnd::OnCopy, this, 100);
    const int rc = engine_.WriteFileTo(record_, out_);
    engine_.SetCallbacks(nullptr, nullptr, nullptr, 100);
    std::lock_guard<std::mutex> hold(lock_);
    // A cancel overrides the engine's code, so copy_result() is kCancelled even when the copy had
    // already succeeded.
    copy_result_ = cancel_ ? kCancelled : rc;
  });
  return CPopUpWnd::exec();
}

int CPreviewProcessWnd::OnCopy(void* user, int percent, int share, int, const char*) {
  auto* self = static_cast<CPreviewProcessWnd*>(user);
  std::lock_guard<std::mutex> hold(self->lock_);
  // Answering kCancelled is how a cancel request reaches the engine during the copy.
  if (self->cancel_) return kCancelled;
  // Scales the reported percent by the share, so 50 percent of an 80 share shows as 40.
  self->percent_ = percent * share / 100;
  return 0;
}

void CPreviewProcessWnd::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  ui_->progress->setValue(percent_);
  ui_->percent->setText(QString::fromStdString(Msg("MSG0704") + " " + std::to_string(percent_) +
                                               "%"));
}

}  // namespace korvalin::gui
