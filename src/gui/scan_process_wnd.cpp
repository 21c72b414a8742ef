#include "gui/scan_process_wnd.h"

#include "combined/professional_recovery.h"
#include "core/scan_log_store.h"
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
  auto& store = core::ScanLogStore::Instance();
  size_t without_engine = 0;
  for (ScanTarget& t : *targets_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (cancel_) break;
      stage_ = StageText(t, "MSG0702", "MSG0703");
      bar_ = 0;
      seconds_left_ = -1;
      a_ = b_ = c_ = 0;
    }
    // The previous engine of this target goes first (its quick scan's folder with it).
    t.engine.reset();
    if (!t.quick_folder.empty()) {
      store.DeleteSavedScan(t.quick_folder);
      t.quick_folder.clear();
    }
    if (!professional_) {
      store.StartNewScanFolder();
      t.quick_folder = store.CurrentScanFolder();
    }
    t.engine = combined::CreateEngine(t.partition, professional_);
    if (!t.engine) {
      // A partition no engine reads (swap, an unknown file system) is left out; the others
      // of a disk are still scanned.
      if (!t.quick_folder.empty()) store.GiveBackScanFolder();
      t.quick_folder.clear();
      ++without_engine;
      continue;
    }
    if (auto* deep = dynamic_cast<combined::CProfessionalRecovery*>(t.engine.get());
        deep != nullptr && deep->continuing()) {
      const int go_on = AskFromWorker(
          [this] { return CMessageBox::Show(kBoxQuestion, this, Msg("MSG1206")); });
      if (go_on != 1) {
        deep->DiscardSavedScan();
      }
    }
    t.engine->SetCallbacks(&CScanProcessWnd::OnScan, nullptr, this, 100);
    scan_result_ = t.engine->Scan(nullptr);
    if (scan_result_ == kCancelled) break;
  }
  result_code_ = without_engine == targets_->size() ? kNoEngine : kScanEnded;
}

void CScanProcessWnd::Refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  ui_->stage->setText(QString::fromStdString(stage_));
  ui_->progress->setValue(bar_);
  ui_->percent->setText(QString::fromStdString(Msg("MSG0704") + " " + std::to_string(bar_) + "%"));
  ui_->time->setText(TimeLeftText(seconds_left_));
  const bool counters = b_ != 0;
  ui_->sectors->setVisible(counters);
  ui_->totalfile->setVisible(counters);
  if (counters) {
    ui_->sectors->setText(SectorsText(a_, b_));
    ui_->totalfile->setText(
        QString::fromStdString(Msg("MSG0707") + " " + std::to_string(c_)));
  }
}

}  // namespace korvalin::gui
