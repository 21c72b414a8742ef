// Preview of found files for the result page: a found file is copied into a private temporary
// folder (mode 0700, files 0600; emptied at the next preview and removed at exit, so that other
// users never see recovered data) and turned into what the pane shows. Audio and video open in
// the user's player, which this program starts and ends again before the next preview and at
// exit; it never touches other processes.
#pragma once

#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "gui/preview_content.h"
#include "gui/scan_target.h"

class QWidget;

namespace korvalin::gui {

class CPreviewer : public QObject {
  Q_OBJECT

 public:
  // Files up to this size are previewed as soon as their row is chosen; larger ones, and audio
  // and video, when the user asks (double click), with a window that shows progress.
  static constexpr uint64_t kQuickPreviewBytes = 32ull << 20;

  explicit CPreviewer(QObject* parent = nullptr);
  ~CPreviewer() override;

  // Whether choosing the row is enough to preview `item` (no large copy, no player).
  static bool PreviewsAtOnce(const FoundItem& item);
  // Makes the preview of `item` (found by `engine`). `parent` owns the preparation window of a
  // large file. A folder is never copied: its preview says what it is.
  PreviewContent Preview(core::IFileRecoveryParse& engine, const FoundItem& item, QWidget* parent);
  // Ends the player this program started, and removes the previous preview's files.
  void Reset();
  // The private folder (for tests).
  QString folder() const { return dir_.path(); }
  bool player_running() const;

 private:
  // Copies the found file into the private folder; false (with the reason) when it could not.
  bool CopyOut(core::IFileRecoveryParse& engine, const FoundItem& item, const QString& path,
               QWidget* parent, std::string* why);
  // Starts mpv, else ffplay, else xdg-open on `file`; the name of what was started, or empty.
  QString StartPlayer(const QString& file);

  QTemporaryDir dir_;
  std::unique_ptr<QProcess> player_;
};

}  // namespace korvalin::gui
