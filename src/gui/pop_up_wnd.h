// The pattern of every progress window: a modal dialog whose work runs on one worker thread.
// The worker's progress callbacks store what they report under the window's lock; the window
// shows it from a timer on its own thread. Cancelling asks first (with the lock held, so that no
// progress is stored meanwhile), then sets the cancel flag, which the next callback answers
// with kCancelled, and waits for the worker to finish before the window closes.
#pragma once

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvalin::gui {

class CPopUpWnd : public QDialog {
  Q_OBJECT

 public:
  ~CPopUpWnd() override;

  bool cancel_requested() const { return cancel_; }
  bool finished() const { return finished_; }

 protected:
  // The progress lines the scan and image windows share: the time left ("estimating" while
  // unknown, -1) and the sectors done of all.
  static QString TimeLeftText(int64_t seconds_left);
  static QString SectorsText(uint64_t done, uint64_t total);

  // `section`: the window's section of the language file; `cancel_question`: the message key
  // asked before cancelling.
  CPopUpWnd(QWidget* parent, std::string section, std::string cancel_question);

  // Applies the window's texts, then runs `work` on the worker thread. When it returns, the
  // finished flag is set and Finished() is called on the window's thread.
  void StartWorker(std::function<void()> work);
  // Called every 100 ms on the window's thread while the worker runs, and once after it ends.
  virtual void Refresh() = 0;
  // Called once on the window's thread after the worker ended; by default closes the window
  // with result().
  virtual void Finished();
  // The close button, Escape and the cancel button: ask, then stop the worker (see above).
  void reject() override;
  // Whether cancelling asks first: not once the work is done.
  bool AsksBeforeClosing() const { return !finished_; }
  // Runs `ask` on the window's thread and waits for its answer (for questions a worker has).
  int AskFromWorker(const std::function<int()>& ask);

  std::mutex lock_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  int result_code_ = 1;
  std::string section_;

 private:
  void Tick();

  std::string cancel_question_;
  std::thread worker_;
  QTimer timer_;
  bool finish_handled_ = false;
};

}  // namespace korvalin::gui
