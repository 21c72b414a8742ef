/*
 * Scans the targets one after another on a worker thread while a pop-up shows progress. For each
 * target, Work opens a new ScanSession, asks through the window whether to resume a saved scan,
 * and runs Scan with OnScan as the callback. OnScan and Work write the shown state under lock_,
 * and Refresh reads it back. result_code_ tells whether any target could be opened.
 */
#include "gui/scan_process_wnd.h"

#include "combined/scan_session.h"
#include "gui/language_table.h"
#include "gui/message_box.h"
#include "platform/error_codes.h"
#include "ui_scan_process_wnd.h"

namespace korvalin::gui {

CScanProcessWnd::CScanProcessWnd(QWidget* parent, std::vector<ScanTarget>* targets,
                                 bool professional)
    : CPopUpWnd(parent, "ScanWnd", "MSG0709"),
      ui_(new Ui::ScanProcessWnd),
      targets_(targets),
      professional_(professional) {
  ui_->setupUi(this);
  connect(ui_->cancelbtn, &QPushButton::clicked, this, &CScanProcessWnd::reject);
}

CScanProcessWnd::~CScanProcessWnd() { delete ui_; }

int CScanProcessWnd::exec() {
  StartWorker([this] { Work(); });
  return CPopUpWnd::exec();
}

// Scan callback: the target's percent is scaled by share, so 80 with share 50 gives 40. Once the
// user cancels it returns kCancelled, and the scan stops.
int CScanProcessWnd::OnScan(void* user, int percent, int share, int64_t seconds_left, uint64_t a,
                            uint64_t b, uint64_t c, int) {
  auto* self = static_cast<CScanProcessWnd*>(user);
  std::lock_guard<std::mutex> hold(self->lock_);
  if (self->cancel_) return kCancelled;
  self->bar_ = percent * share / 100;
  self->seconds_left_ = seconds_left;
  self->a_ = a;
  self->b_ = b;
  self->c_ = c;
  return 0;
}

void CScanProcessWnd::Work() {
  size_t without_engine = 0;
  for (ScanTarget& t : *targets_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (cancel_) break;
      // Per-target values are reset first, so Refresh never shows the previous target's counters.
      stage_ = StageText(t, "MSG0702", "MSG0703");
      bar_ = 0;
      seconds_left_ = -1;
      a_ = b_ = c_ = 0;
    }
    // The previous session of this target ends first (its quick scan's folder with it).
    t.session.reset();
    auto session = std::make_unique<combined::ScanSession>(t.partition, professional_);
    if (session->Open() != kOk) {
      // A partition no engine reads (swap, an unknown file system) is left out; the others
      // of a disk are still scanned.
      ++without_engine;
      continue;
    }
    if (session->HasSavedScan()) {
      // The question is asked through AskFromWorker because a message box belongs to the GUI
      // thread. Only an answer of 1 keeps the saved scan; any other answer starts over.
      const int go_on =
          AskFromWorker([this] { return CMessageBox::Show(kBoxQuestion, this, Msg("MSG1206")); });
      if (go_on != 1) session->StartOver();
    }
    // The session is stored on the target before scanning, so a stopped scan still leaves its
    // engine there.
    t.session = std::move(session);
    scan_result_ = t.session->Scan(&CScanProcessWnd::OnScan, this);
    if (scan_result_ == kCancelled) break;
  }
  // kNoEngine is returned when no target opened; with an empty target list, 0 equals 0 and this
  // also gives kNoEngine.
  result_code_ = without_engine == targets_->size() ? kNoEngine : kScanEnded;
}

void CScanProcessWnd::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  ui_->stage->setText(QString::fromStdString(stage_));
  ui_->progress->setValue(bar_);
  ui_->percent->setText(QString::fromStdString(Msg("MSG0704") + " " + std::to_string(bar_) + "%"));
  ui_->time->setText(TimeLeftText(seconds_left_));
  // The sector and file counters stay hidden until the engine reports a nonzero b_.
  const bool counters = b_ != 0;
  ui_->sectors->setVisible(counters);
  ui_->totalfile->setVisible(counters);
  if (counters) {
    ui_->sectors->setText(SectorsText(a_, b_));
    ui_->totalfile->setText(QString::fromStdString(Msg("MSG0707") + " " + std::to_string(c_)));
  }
}

}  // namespace korvalin::gui
