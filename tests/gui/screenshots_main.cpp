// Drives the desktop program through its pages and progress windows on a fixture image and saves
// a picture of each into the folder given as the first argument (tools/screenshots.sh runs it
// under Xvfb). Not a test: it checks nothing, it shows.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>
#include <functional>

#include "gui/dialogs.h"
#include "gui/language_table.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/recover_process_wnd.h"
#include "gui/scan_process_wnd.h"
#include "gui/search_process_wnd.h"
#include "gui_test_env.h"
#include "support/test_support.h"

namespace {

using namespace korvalin::gui;

// Drives the main window through its pages and saves a PNG of each page or window into the output
// folder. Modal progress windows and message boxes run their own event loops inside a button's
// click. So each picture of such a window is taken by a timer started before that click, which
// polls the active modal widget and closes it when done. `g_out` is set by main before any `Save`,
// and `Save` builds every file name from it.
QString g_out;

// Pending events are processed first so the layout and paints from the previous step are in the
// grab; the file is written as g_out/name.png.
void Save(QWidget* w, const char* name) {
  QApplication::processEvents();
  const QString path = g_out + "/" + name + ".png";
  if (!w->grab().save(path)) std::fprintf(stderr, "could not save %s\n", qPrintable(path));
  std::fprintf(stderr, "saved %s\n", qPrintable(path));
}

// A local event loop lets timers, scans and repaints run for `ms` milliseconds, then returns
// whether or not anything happened.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Looks a child up by object name and returns null when none matches; callers here dereference the
// result directly.
template <typename T>
T* Find(QWidget* root, const char* name) {
  return root->findChild<T*>(name);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Without an output folder the program exits with 2 before showing anything.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);
  QTemporaryDir home;
  // A private home keeps the program's settings away from the real user's.
  UsePrivateHome(home.path());
  const auto fixtures = korvalin::testing::EnsureFixture("cli_images.sh", "cli_disk.img");
  const QString image = QString::fromStdString((fixtures / "cli_fat.img").string());
  // Questions are answered yes, after a picture of the first one.
  bool box_shown = false;
  // Every question gets answer 1, so no box waits for a click.
  SetMessageBoxAnswerer([&](int, const std::string&) { return 1; });

  CMainWnd w;
  w.show();
  Pump(300);
  Save(&w, "1-mode-page");

  // A deep scan of a big empty image, to catch its window at work; stopped after a moment.
  const QString big = home.path() + "/empty.img";
  {
    std::ofstream make(big.toStdString(), std::ios::binary);
    // Seeking to 4 GiB minus one and putting a single byte gives a file of exactly 4294967296
    // bytes while writing only that byte.
    make.seekp((4LL << 30) - 1);
    make.put('\0');
  }
  Find<QPushButton>(&w, "BtnDeepRecovery")->click();
  w.AddImage(big);
  QTimer watch;
  // The timer fires every 20 ms while the scan button's click runs the scan window. It stops
  // itself at the first sight of that window, so the picture is taken once.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* scan = qobject_cast<CScanProcessWnd*>(QApplication::activeModalWidget())) {
      watch.stop();
      Pump(700);
      Save(scan, "4-scan-window");
      // The stop question, as the user sees it.
      SetMessageBoxAnswerer(nullptr);
      QTimer::singleShot(400, [&] {
        for (QWidget* box : QApplication::topLevelWidgets()) {
          if (box->objectName() != "MessageBox" || !box->isVisible()) continue;
          Save(box, "5-stop-question");
          box_shown = true;
          if (auto* ok = box->findChild<QPushButton*>("okbtn")) ok->click();
        }
      });
      // This click opens the question inside its own loop, where the queued single-shot runs; the
      // yes-answerer is restored only after the click returns.
      Find<QPushButton>(scan, "cancelbtn")->click();
      SetMessageBoxAnswerer([&](int, const std::string&) { return 1; });
    }
  });
  watch.start(20);
  Find<QPushButton>(&w, "BtnScan")->click();
  // The scan button's click returns only once the scan window is gone.
  watch.stop();

  // Deleted files of a FAT image, through every page.
  Find<QPushButton>(&w, "BtnPrev")->click();
  Find<QPushButton>(&w, "BtnPrev")->click();
  Find<QPushButton>(&w, "BtnDeletedRecovery")->click();
  w.AddImage(image);
  Pump(100);
  Save(&w, "2-source-page");
  Find<QPushButton>(&w, "BtnNext")->click();
  Pump(100);
  Save(&w, "3-file-type-page");
  Find<QPushButton>(&w, "BtnScan")->click();
  Pump(100);
  Save(&w, "6-result-page-by-type");
  auto* tree = Find<QTreeView>(&w, "FileTree");
  QAbstractItemModel* model = tree->model();
  QModelIndex top = model->index(0, 0);
  if (model->canFetchMore(top)) model->fetchMore(top);
  tree->expand(top);
  for (int r = 0; r < model->rowCount(top); ++r) {
    if (model->index(r, 0, top).data().toString() == "Docs") tree->setCurrentIndex(model->index(r, 0, top));
  }
  auto* files = Find<QTableView>(&w, "FileList");
  for (int r = 0; r < files->model()->rowCount(); ++r) {
    // Every row is checked so that the recovery below has files to copy into `out`.
    files->model()->setData(files->model()->index(r, 0), Qt::Checked, Qt::CheckStateRole);
  }
  files->selectRow(0);
  Pump(100);
  Save(&w, "7-result-page-by-folder");

  QTemporaryDir out;
  SetFolderChooser([&] { return out.path(); });
  QTimer finish;
  // Polls until the recovery window reports finished and shows its FinishBtn, then opens the
  // details before the grab.
  QObject::connect(&finish, &QTimer::timeout, [&] {
    auto* recover = qobject_cast<CRecoverProcessWnd*>(QApplication::activeModalWidget());
    if (recover == nullptr || !recover->finished()) return;
    auto* close = recover->findChild<QPushButton*>("FinishBtn");
    if (close == nullptr || !close->isVisible()) return;
    finish.stop();
    if (auto* details = recover->findChild<QPushButton*>("DetailBtn")) details->setChecked(true);
    Pump(200);
    Save(recover, "8-recover-window");
    close->click();
  });
  finish.start(20);
  Find<QPushButton>(&w, "BtnRecover")->click();

  // The image window, where a loop device can stand for a disk.
  {
    korvalin::testing::LoopDisk loop(fixtures / "cli_disk.img");
    QTreeWidgetItem* disk = nullptr;
    if (loop.ok()) {
      // Three steps back reach the mode page from the result page.
      for (int k = 0; k < 3; ++k) Find<QPushButton>(&w, "BtnPrev")->click();
      Find<QPushButton>(&w, "BtnCreateImageMode")->click();
      // The list learns of the new device within five seconds.
      for (int tries = 0; tries < 70 && disk == nullptr; ++tries) {
        Pump(100);
        auto* list = Find<QTreeWidget>(&w, "DiskList");
        for (QTreeWidgetItemIterator it(list); *it != nullptr; ++it) {
          // The closing parenthesis keeps a device such as /dev/loop1 from matching a row for
          // /dev/loop10.
          if ((*it)->text(0).contains(QString::fromStdString(loop.device()) + ")")) disk = *it;
        }
      }
    }
    if (disk != nullptr) {
      Find<QTreeWidget>(&w, "DiskList")->setCurrentItem(disk);
      Pump(100);
      Save(&w, "10-image-mode-page");
      QTemporaryDir images;
      SetImageDestinationChooser([&] { return images.path() + "/disk.img"; });
      QTimer done;
      QObject::connect(&done, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Any modal with a visible FinishBtn counts as the image window having finished.
        auto* close = modal != nullptr ? modal->findChild<QPushButton*>("FinishBtn") : nullptr;
        if (close == nullptr || !close->isVisible()) return;
        done.stop();
        Pump(200);
        Save(modal, "11-image-window");
        close->click();
      });
      done.start(20);
      Find<QPushButton>(&w, "BtnCreateImage")->click();
    } else {
      std::fprintf(stderr, "no loop device here: no picture of the image window\n");
    }
  }

  // The preview pane, with a picture and with a document, on the preview fixture.
  {
    const auto previews = korvalin::testing::EnsureFixture("preview_image.sh", "preview.img");
    while (w.current_page() != CMainWnd::kModePage) Find<QPushButton>(&w, "BtnPrev")->click();
    Find<QPushButton>(&w, "BtnDeletedRecovery")->click();
    w.AddImage(QString::fromStdString((previews / "preview.img").string()));
    Find<QPushButton>(&w, "BtnScan")->click();
    // The tree's model is read again rather than reusing `model` from the first scan.
    QAbstractItemModel* folders = tree->model();
    const QModelIndex root = folders->index(0, 0);
    if (folders->canFetchMore(root)) folders->fetchMore(root);
    tree->expand(root);
    for (int r = 0; r < folders->rowCount(root); ++r) {
      if (folders->index(r, 0, root).data().toString() == "Keep") {
        tree->setCurrentIndex(folders->index(r, 0, root));
      }
    }
    for (const auto& [suffix, picture] : {std::pair<QString, const char*>{"hoto.jpg", "12-preview-picture"},
                                          {"hello.docx", "13-preview-document"},
                                          {"eport.pdf", "14-preview-pdf"}}) {
      for (int r = 0; r < files->model()->rowCount(); ++r) {
        // Every matching row is selected in turn, so the last match is the one pictured.
        if (files->model()->index(r, 0).data().toString().endsWith(suffix)) files->selectRow(r);
      }
      Pump(150);
      Save(&w, picture);
    }
  }

  Find<QComboBox>(&w, "LanguageBox")->setCurrentText("Deutsch");
  while (w.current_page() != CMainWnd::kModePage) Find<QPushButton>(&w, "BtnPrev")->click();
  Pump(100);
  Save(&w, "9-mode-page-deutsch");
  // A missing stop question is only reported; the exit code stays 0.
  if (!box_shown) std::fprintf(stderr, "the stop question was not seen\n");
  return 0;
}
