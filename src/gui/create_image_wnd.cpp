/*
 * A modal progress window that copies `count` sectors, starting at `first`, from a source into an
 * image file on a worker thread. The worker's callback, OnImage, writes the percent, counts and
 * time left into fields guarded by lock_, and Refresh reads them for display. Finished shows the
 * outcome from copy_result_. While cancel_ is set, each callback answers kCancelled to the copy.
 */
#include "gui/create_image_wnd.h"

#include "disk/image_creation.h"
#include "gui/language_table.h"
#include "gui/window_texts.h"
#include "platform/error_codes.h"
#include "ui_create_image_wnd.h"

namespace korvalin::gui {

CCreateImageWnd::CCreateImageWnd(QWidget* parent, std::filesystem::path source, uint64_t first,
                                 uint64_t count, std::filesystem::path destination)
    : CPopUpWnd(parent, "CreateImageWnd", "MSG0306"),
      ui_(new Ui::CreateImageWnd),
      source_(std::move(source)),
      first_(first),
      count_(count),
      destination_(std::move(destination)) {
  ui_->setupUi(this);
  // The finish button and result line stay hidden until Finished shows them in place of the cancel
  // button.
  ui_->FinishBtn->hide();
  ui_->result->hide();
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CCreateImageWnd::reject);
  connect(ui_->FinishBtn, &QPushButton::clicked, this,
          [this] { done(copy_result_ == kOk ? kImageWritten : kImageFailed); });
}

CCreateImageWnd::~CCreateImageWnd() { delete ui_; }

int CCreateImageWnd::exec() {
  ui_->stage->setText(QString::fromStdString(Msg("MSG0301") + ": " + source_.string()));
  ui_->target->setText(QString::fromStdString(Msg("MSG0302") + " " + destination_.string()));
  // The results are stored under lock_ because OnImage and Refresh use the same lock for their
  // fields.
  StartWorker([this] {
    disk::UnreadableTally unreadable;
    // The save dialog has asked before a file is replaced.
    const int rc = disk::CreateImage(source_, first_, count_, destination_,
                                     &CCreateImageWnd::OnImage, this, &unreadable,
                                     /*overwrite=*/true);
    std::lock_guard<std::mutex> hold(lock_);
    copy_result_ = rc;
    unreadable_ = unreadable.sectors;
    first_unreadable_ = unreadable.first;
  });
  return CPopUpWnd::exec();
}

// Static so it can be passed as a plain function; `user` is the window that exec handed to
// CreateImage.
int CCreateImageWnd::OnImage(void* user, int percent, uint64_t copied, uint64_t total,
                             int64_t seconds_left) {
  auto* self = static_cast<CCreateImageWnd*>(user);
  std::lock_guard<std::mutex> hold(self->lock_);
  // Checked under the lock at every progress report, so a cancel takes effect at the next report.
  if (self->cancel_) return kCancelled;
  self->percent_ = percent;
  self->copied_ = copied;
  self->total_ = total;
  self->seconds_left_ = seconds_left;
  return 0;
}

void CCreateImageWnd::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  ui_->progress->setValue(percent_);
  ui_->percent->setText(QString::fromStdString(Msg("MSG0704") + " " + std::to_string(percent_) +
                                               "%"));
  ui_->time->setText(TimeLeftText(seconds_left_));
  ui_->sectors->setText(SectorsText(copied_, total_));
}

void CCreateImageWnd::Finished() {
  // A cancelled copy closes the window at once, with no result line.
  if (copy_result_ == kCancelled) {
    done(kImageCancelled);
    return;
  }
  ui_->cancelbtn->hide();
  ui_->time->hide();
  ui_->FinishBtn->show();
  ui_->result->show();
  std::string text = Msg("MSG0305") + " " + ErrorText(copy_result_);
  // Success replaces the error text: one message when no sector was unreadable, otherwise one
  // filled in with the count of unreadable sectors and the first of them.
  if (copy_result_ == kOk) {
    text = unreadable_ == 0 ? Msg("MSG0304")
                            : FillIn(Msg("MSG0308"), {std::to_string(unreadable_),
                                                      std::to_string(first_unreadable_)});
  }
  ui_->result->setText(QString::fromStdString(text));
}

}  // namespace korvalin::gui
