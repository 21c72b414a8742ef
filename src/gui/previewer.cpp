#include "gui/previewer.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>

#include "core/categories.h"
#include "core/copy_out.h"
#include "core/safe_name.h"
#include "core/text_format.h"
#include "gui/language_table.h"
#include "gui/preview_process_wnd.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::gui {

namespace {

constexpr uint32_t kFirstBytes = 4096;
// Preview copies are only for their owner.
constexpr unsigned kPreviewFileMode = 0600;

// Where preview folders are made: the user's runtime folder when the session has a private
// one, else the temporary folder.
QString PreviewBase() {
  const std::string runtime = platform::EnvironmentValue("XDG_RUNTIME_DIR");
  if (runtime.starts_with('/') && platform::IsPrivateFolder(runtime)) {
    return QString::fromLocal8Bit(runtime.c_str());
  }
  return QDir::tempPath();
}

}  // namespace

CPreviewer::CPreviewer(QObject* parent)
    : QObject(parent), dir_(PreviewBase() + "/korvalin-preview-XXXXXX") {
  // QTemporaryDir makes its folder with an unpredictable name and mode 0700. Folders this
  // user's earlier runs left when they crashed go now, once they are an hour old (a preview in
  // use is younger).
  QDir temp(PreviewBase());
  const QDateTime hour_ago = QDateTime::currentDateTime().addSecs(-3600);
  for (const QFileInfo& old :
       temp.entryInfoList({"korvalin-preview-*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (old.absoluteFilePath() != dir_.path() && old.ownerId() == platform::CurrentUserId() &&
        !old.isSymLink() && old.lastModified() < hour_ago) {
      QDir(old.absoluteFilePath()).removeRecursively();
    }
  }
}

CPreviewer::~CPreviewer() {
  Reset();
  // A folder swapped for a link is left alone: removing it would empty the place it leads to.
  if (dir_.isValid() && !platform::IsPrivateFolder(dir_.path().toStdString())) {
    dir_.setAutoRemove(false);
  }
}

bool CPreviewer::player_running() const {
  return player_ && player_->state() != QProcess::NotRunning;
}

bool CPreviewer::PreviewsAtOnce(const FoundItem& item) {
  if (item.record.IsDirectory) return true;
  const PreviewKind kind = PreviewKindOf(std::string(core::RecordName(item.record)));
  return kind != PreviewKind::kMedia && item.record.Size <= kQuickPreviewBytes;
}

void CPreviewer::Reset() {
  if (player_) {
    if (player_->state() != QProcess::NotRunning) {
      player_->terminate();
      if (!player_->waitForFinished(2000)) {
        player_->kill();
        player_->waitForFinished(2000);
      }
    }
    player_.reset();
  }
  if (!dir_.isValid() || !platform::IsPrivateFolder(dir_.path().toStdString())) return;
  QDir folder(dir_.path());
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    folder.remove(name);
  }
}

bool CPreviewer::CopyOut(core::IFileRecoveryParse& engine, const FoundItem& item,
                         const QString& path, QWidget* parent, std::string* why) {
  platform::Handle out;
  int rc = platform::OpenForWrite(path.toStdString(), /*truncate=*/true, /*no_follow=*/true,
                                  kPreviewFileMode, &out);
  if (rc != kOk) {
    *why = ErrorText(rc);
    return false;
  }
  if (item.record.Size > kQuickPreviewBytes) {
    CPreviewProcessWnd window(parent, engine, item.record, out);
    window.exec();
    rc = window.copy_result();
  } else {
    engine.SetCallbacks(nullptr, nullptr, nullptr, 100);
    rc = engine.WriteFileTo(item.record, out);
  }
  platform::Close(out);
  if (rc != kOk) {
    *why = rc == kCancelled ? std::string() : core::CopyFailureText(rc);
    QFile::remove(path);
    return false;
  }
  return true;
}

QString CPreviewer::StartPlayer(const QString& file) {
  const std::pair<const char*, QStringList> players[] = {
      {"mpv", {"--force-window=yes", "--keep-open=no", file}},
      {"ffplay", {"-autoexit", "-loglevel", "quiet", file}},
      {"xdg-open", {file}},
  };
  for (const auto& [program, args] : players) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) continue;
    player_ = std::make_unique<QProcess>();
    player_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player_->setStandardOutputFile(QProcess::nullDevice());
    player_->start(path, args);
    if (player_->waitForStarted(5000)) return program;
    player_.reset();
  }
  return {};
}

PreviewContent CPreviewer::Preview(core::IFileRecoveryParse& engine, const FoundItem& item,
                                   QWidget* parent) {
  Reset();
  PreviewContent c;
  const std::string name(core::RecordName(item.record));
  if (item.record.IsDirectory) {
    c.text = QString::fromStdString(name + "/  (" + Msg("MSG0804") + ")");
    c.fallback = true;
    return c;
  }
  // Checked before each use: a folder swapped for a link, or made open to others, is not used.
  if (!dir_.isValid() || !platform::IsPrivateFolder(dir_.path().toStdString())) {
    c.text = QString::fromStdString(Msg("MSG0904"));
    c.fallback = true;
    return c;
  }
  const PreviewKind kind = PreviewKindOf(name);
  const std::string ext = core::AsciiLower(core::NameExtension(name));
  if (kind == PreviewKind::kOther && std::string(core::CategoryOfName(name)) == "other" &&
      !core::ExtensionInList(ext, core::kPreviewDocumentList)) {
    // Nothing to convert: the engine hands over the first bytes, and nothing is copied.
    QByteArray first(kFirstBytes, '\0');
    uint32_t length = kFirstBytes;
    std::filesystem::path unused;
    engine.Preview(&item.record, &unused, reinterpret_cast<uint8_t*>(first.data()), &length,
                   nullptr, nullptr);
    first.resize(length);
    c.text = BytesAsText(first);
    c.fallback = true;
    return c;
  }
  // The copy keeps the found file's extension, which the helper programs go by.
  const QString copy =
      dir_.path() + "/preview-" + QString::fromStdString(core::SafeComponent(name));
  std::string why;
  if (!CopyOut(engine, item, copy, parent, &why)) {
    c.text = why.empty() ? QString() : QString::fromStdString(Msg("MSG0904") + " " + why);
    c.fallback = true;
    return c;
  }
  if (kind == PreviewKind::kMedia) {
    const QString player = StartPlayer(copy);
    c.text = player.isEmpty() ? QString::fromStdString(Msg("MSG1207"))
                              : QString::fromStdString(Msg("MSG0901")) + ": " + player + "\n" +
                                    QString::fromStdString(name);
    c.fallback = player.isEmpty();
    return c;
  }
  QFile f(copy);
  QByteArray first;
  if (f.open(QIODevice::ReadOnly)) first = f.read(kFirstBytes);
  return MakePreview(name, copy, dir_.path(), first);
}

}  // namespace korvalin::gui
