// The preview pane of the result page, on deleted files of a FAT image: a picture is shown as a
// picture, a PDF as its first page, a docx as its text, a zip as its listing, text and RTF as
// text; a folder is never copied; the private folder the copies go to is the user's alone, is
// emptied at the next preview, and is not used once it is no longer private.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

#include "gui/dialogs.h"
#include "gui/language_table.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/preview_pane.h"
#include "gui/preview_wnd.h"
#include "gui/previewer.h"
#include "gui_test_env.h"
#include "support/test_support.h"

namespace korvalin::gui {

class PreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    UsePrivateHome(home_.path());
    image_ = korvalin::testing::EnsureFixture("preview_image.sh", "preview.img") / "preview.img";
    SetMessageBoxAnswerer([](int, const std::string&) { return 1; });
  }

  void eachKindOfFileShowsWhatItHolds() {
    CMainWnd w;
    w.show();
    QModelIndex top;
    QVERIFY(ScanAndShowKeep(w, &top));
    auto* tree = w.findChild<QTreeView*>("FileTree");
    auto* list = w.findChild<QTableView*>("FileList");
    auto* pane = w.findChild<QStackedWidget*>("PreviewPane");
    auto* text = w.findChild<QPlainTextEdit*>("PreviewEdit");
    auto* picture = w.findChild<QLabel*>("PreviewPicture");
    QVERIFY(pane != nullptr && text != nullptr && picture != nullptr);
    auto choose = [&](const QString& suffix) { return Choose(w, suffix); };
    QVERIFY(choose("hoto.jpg"));
    QCOMPARE(pane->currentWidget(), static_cast<QWidget*>(picture));
    QVERIFY(!picture->pixmap().isNull());
    QVERIFY(w.preview_image().size() == QSize(64, 48));

    if (!QStandardPaths::findExecutable("pdftoppm").isEmpty()) {
      QVERIFY(choose("eport.pdf"));
      QCOMPARE(pane->currentWidget(), static_cast<QWidget*>(picture));
      // The first page at 72 dpi: the fixture's 200 x 100 point page, with its line of text
      // drawn in dark pixels on white.
      const QImage page = w.preview_image();
      QCOMPARE(page.size(), QSize(200, 100));
      int dark = 0;
      for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) dark += qGray(page.pixel(x, y)) < 100 ? 1 : 0;
      }
      QVERIFY2(dark > 50 && dark < 200 * 100 / 4, qPrintable(QString::number(dark)));
    }
    const std::pair<QString, QString> texts[] = {
        {"hello.docx", "Hello from a document.\nIts second paragraph."},
        {"undle.zip", "inner.txt"},
        {"otes.txt", "These notes survived the deletion."},
        {"etter.rtf", "Rich text survives too."},
    };
    for (const auto& [file, shows] : texts) {
      QVERIFY2(choose(file), qPrintable(file));
      QCOMPARE(pane->currentWidget(), static_cast<QWidget*>(text));
      QVERIFY2(text->toPlainText().contains(shows), qPrintable(file + ": " + text->toPlainText()));
    }

    // Only this user can read the preview copies, and the previous one is gone.
    const QString folder = w.previewer_folder();
    struct stat st {};
    QCOMPARE(stat(folder.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    const QStringList copies = QDir(folder).entryList(QDir::Files);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(stat((folder + "/" + copies[0]).toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    // The preview window: the chosen file larger, the next one, and a copy of just that one.
    QVERIFY(choose("hoto.jpg"));
    QTemporaryDir one;
    SetFolderChooser([&] { return one.path(); });
    bool checked = false;
    bool recovered = false;
    // The copy's window closes when its copy is done; then the preview window.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      auto* close = modal->findChild<QPushButton*>("FinishBtn");
      if (modal->objectName() == "RecoverProcessWnd" && close != nullptr && close->isVisible()) {
        recovered = true;
        close->click();
      } else if (recovered && qobject_cast<CPreviewWnd*>(modal) != nullptr) {
        close->click();
      }
    });
    closer.start(10);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      auto* window = qobject_cast<CPreviewWnd*>(modal);
      if (window == nullptr || checked) return;
      checked = true;
      auto* shown = window->findChild<PreviewPane*>("PreviewPane");
      QVERIFY(shown != nullptr && shown->image().size() == QSize(64, 48));
      const QString before = window->findChild<QLabel*>("FileName")->text();
      window->findChild<QPushButton*>("BtnNextFile")->click();
      QVERIFY(window->findChild<QLabel*>("FileName")->text() != before);
      window->findChild<QPushButton*>("BtnPrevFile")->click();
      QCOMPARE(window->findChild<QLabel*>("FileName")->text(), before);
      // The copy runs its own window, from outside this timer's call.
      QTimer::singleShot(0, window->findChild<QPushButton*>("BtnRecoverOne"), &QPushButton::click);
    });
    poll.start(10);
    QTest::mouseClick(w.findChild<QPushButton*>("BtnPreview"), Qt::LeftButton);
    poll.stop();
    closer.stop();
    QVERIFY(recovered);
    SetFolderChooser(nullptr);
    QVERIFY(checked);
    QCOMPARE(korvalin::testing::ReadFileBytes(one.path().toStdString() + "/photo/!hoto.jpg"),
             korvalin::testing::ReadFileBytes(image_.parent_path() / "preview_orig/photo.jpg"));

    // A sound plays in the player this program starts (here a stand-in named mpv), only when
    // asked; the next preview ends it, and nothing else.
    QTemporaryDir bin;
    const QString player = bin.path() + "/mpv";
    {
      QFile script(player);
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write("#!/bin/sh\nexec sleep 60\n");
    }
    QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    QVERIFY(choose("one.wav"));
    QVERIFY(!w.previewer_playing());
    QVERIFY(text->toPlainText().contains(QString::fromStdString(Msg("MSG0906"))));
    const QModelIndex wav = list->currentIndex();
    emit list->doubleClicked(wav);
    QVERIFY(w.previewer_playing());
    QVERIFY(text->toPlainText().contains("mpv"));
    QVERIFY(choose("otes.txt"));
    QVERIFY(!w.previewer_playing());
    qputenv("PATH", path);

    // A folder row copies nothing.
    tree->setCurrentIndex(top);
    for (int r = 0; r < list->model()->rowCount(); ++r) {
      if (list->model()->index(r, 0).data().toString() == "Keep") {
        list->setCurrentIndex(list->model()->index(r, 0));
      }
    }
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    QVERIFY(text->toPlainText().contains("Keep"));
  }

  // The preview folder is made in the session's private runtime folder, and checked before
  // each use: swapped for a link, or opened to others, it is not written to.
  void aPreviewFolderThatIsNoLongerPrivateIsNotUsed() {
    QTemporaryDir runtime, elsewhere;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray old_runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    CMainWnd w;
    w.show();
    QVERIFY(ScanAndShowKeep(w, nullptr));
    auto* text = w.findChild<QPlainTextEdit*>("PreviewEdit");
    const QString folder = w.previewer_folder();
    QVERIFY2(folder.startsWith(runtime.path() + "/korvalin-preview-"), qPrintable(folder));
    QVERIFY(Choose(w, "otes.txt"));
    QVERIFY(text->toPlainText().contains("These notes survived the deletion."));

    // Swapped for a link to a place of someone else's choosing.
    QVERIFY(QDir().rename(folder, folder + ".moved"));
    QVERIFY(QFile::link(elsewhere.path(), folder));
    QFile keep(elsewhere.path() + "/keep");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY(Choose(w, "etter.rtf"));
    QVERIFY2(text->toPlainText().contains(QString::fromStdString(Msg("MSG0904"))),
             qPrintable(text->toPlainText()));
    // Nothing written there, and nothing of its emptied.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"keep"});

    // Back in place, but open to everyone.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(folder + ".moved", folder));
    QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0777) == 0);
    const QStringList before = QDir(folder).entryList(QDir::Files);
    QVERIFY(Choose(w, "otes.txt"));
    QVERIFY(text->toPlainText().contains(QString::fromStdString(Msg("MSG0904"))));
    QCOMPARE(QDir(folder).entryList(QDir::Files), before);
    QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", old_runtime);
  }

 private:
  // Scans the fixture for deleted files and shows the folder Keep, which lists them; `top`
  // gets the partition's row.
  bool ScanAndShowKeep(CMainWnd& w, QModelIndex* top_out) {
    QTest::mouseClick(w.findChild<QPushButton*>("BtnDeletedRecovery"), Qt::LeftButton);
    if (!w.AddImage(QString::fromStdString(image_.string()))) return false;
    QTest::mouseClick(w.findChild<QPushButton*>("BtnScan"), Qt::LeftButton);
    if (w.current_page() != int(CMainWnd::kResultPage)) return false;
    auto* tree = w.findChild<QTreeView*>("FileTree");
    QAbstractItemModel* folders = tree->model();
    const QModelIndex top = folders->index(0, 0);
    if (folders->canFetchMore(top)) folders->fetchMore(top);
    for (int r = 0; r < folders->rowCount(top); ++r) {
      if (folders->index(r, 0, top).data().toString() == "Keep") {
        tree->setCurrentIndex(folders->index(r, 0, top));
        if (top_out != nullptr) *top_out = top;
        return true;
      }
    }
    return false;
  }

  // Chooses the row of the file list whose name ends in `suffix`.
  static bool Choose(CMainWnd& w, const QString& suffix) {
    auto* list = w.findChild<QTableView*>("FileList");
    for (int r = 0; r < list->model()->rowCount(); ++r) {
      if (list->model()->index(r, 0).data().toString().endsWith(suffix)) {
        list->setCurrentIndex(list->model()->index(r, 0));
        return true;
      }
    }
    return false;
  }

  QTemporaryDir home_;
  std::filesystem::path image_;
};

}  // namespace korvalin::gui

QTEST_MAIN(korvalin::gui::PreviewTest)
#include "preview_test.moc"
