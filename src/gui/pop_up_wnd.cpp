#include "gui/pop_up_wnd.h"

#include <QCoreApplication>
#include <QThread>

#include "core/text_format.h"
#include "gui/language_table.h"
#include "gui/message_box.h"
#include "gui/window_texts.h"

namespace korvalin::gui {

QString CPopUpWnd::TimeLeftText(int64_t seconds_left) {
  return QString::fromStdString(seconds_left < 0 ? Msg("MSG0705")
                                                 : Msg("MSG0708") + " " +
                                                       core::FormatRemaining(seconds_left));
}

QString CPopUpWnd::SectorsText(uint64_t done, uint64_t total) {
  return QString::fromStdString(Msg("MSG0706") + " " + std::to_string(done) + " / " +
                                std::to_string(total));
}

CPopUpWnd::CPopUpWnd(QWidget* parent, std::string section, std::string cancel_question)
    : QDialog(parent), section_(std::move(section)), cancel_question_(std::move(cancel_question)) {
  setModal(true);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &CPopUpWnd::Tick);
}

CPopUpWnd::~CPopUpWnd() {
  // Never leave a worker running past its window.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void CPopUpWnd::StartWorker(std::function<void()> work) {
  ApplySection(this, section_);
  cancel_ = false;
  finished_ = false;
  finish_handled_ = false;
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    finished_ = true;
  });
  timer_.start();
}

void CPopUpWnd::Tick() {
  Refresh();
  if (finished_ && !finish_handled_) {
    finish_handled_ = true;
    timer_.stop();
    if (worker_.joinable()) worker_.join();
    Refresh();
    Finished();
  }
}

void CPopUpWnd::Finished() { done(result_code_); }

void CPopUpWnd::reject() {
  if (!AsksBeforeClosing()) {
    QDialog::reject();
    return;
  }
  {
    // The refresh timer would take the lock this thread holds while the question is open.
    timer_.stop();
    std::unique_lock<std::mutex> hold(lock_);
    if (finished_) {  // it ended while the user reached for the button
      timer_.start();
      return;
    }
    if (CMessageBox::Show(kBoxQuestion, this, Msg(cancel_question_)) != 1) {
      timer_.start();
      return;
    }
    cancel_ = true;
  }
  // The worker's next callback answers kCancelled; the window closes once it has ended.
  while (!finished_) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    QThread::msleep(50);
  }
  Tick();
}

int CPopUpWnd::AskFromWorker(const std::function<int()>& ask) {
  int answer = 0;
  QMetaObject::invokeMethod(this, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace korvalin::gui
