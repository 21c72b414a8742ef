// The desktop program driven end to end on the offscreen platform: deleted files recovered from a
// FAT image through the four pages (byte for byte), a deep scan stopped from its window and
// continued, and a language switch that relabels the open window.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/scan_log_store.h"
#include "gui/dialogs.h"
#include "gui/language_table.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/recover_process_wnd.h"
#include "gui/scan_process_wnd.h"
#include "gui_test_env.h"
#include "support/test_support.h"

namespace korvalin::gui {

namespace {

std::vector<char> Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T* Find(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(name);
  if (w == nullptr) qFatal("no control named %s", name);
  return w;
}

// Runs `step` on every modal window that opens until it returns true (polled every 10 ms).
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<bool(QWidget*)> step) : step_(std::move(step)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && step_(modal)) timer_.stop();
    });
    timer_.start(10);
  }

 private:
  std::function<bool(QWidget*)> step_;
  QTimer timer_;
};

// The row of the file list whose name column reads `name`; -1 when none does.
int RowNamed(QAbstractItemModel* model, const QString& name) {
  for (int r = 0; r < model->rowCount(); ++r) {
    if (model->index(r, 0).data().toString() == name) return r;
  }
  return -1;
}

// The folder `path` ("Photos/2019") below the first target in the folder tree, opened on the way.
QModelIndex OpenFolder(QTreeView* tree, const QStringList& path) {
  QAbstractItemModel* model = tree->model();
  QModelIndex at = model->index(0, 0);
  for (const QString& part : path) {
    if (model->canFetchMore(at)) model->fetchMore(at);
    tree->expand(at);
    QModelIndex next;
    for (int r = 0; r < model->rowCount(at); ++r) {
      if (model->index(r, 0, at).data().toString() == part) next = model->index(r, 0, at);
    }
    if (!next.isValid()) return {};
    at = next;
  }
  return at;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    UsePrivateHome(home_.path());
    fixtures_ = korvalin::testing::EnsureFixture("cli_images.sh", "cli_disk.img");
    SetMessageBoxAnswerer([this](int kind, const std::string& text) {
      boxes_.push_back(std::to_string(kind) + ":" + text);
      return 1;
    });
  }

  void cleanup() {
    SetFolderChooser(nullptr);
    SetImageChooser(nullptr);
    SetImageDestinationChooser(nullptr);
  }

  void recoversDeletedFilesFromAnImageThroughTheFourPages() {
    CMainWnd w;
    w.show();
    QCOMPARE(w.current_page(), int(CMainWnd::kModePage));
    QTest::mouseClick(Find<QPushButton>(&w, "BtnDeletedRecovery"), Qt::LeftButton);
    QCOMPARE(w.current_page(), int(CMainWnd::kDiskPage));
    QVERIFY(!w.professional());

    const QString image = QString::fromStdString((fixtures_ / "cli_fat.img").string());
    SetImageChooser([&] { return image; });
    QTest::mouseClick(Find<QPushButton>(&w, "BtnLoadImage"), Qt::LeftButton);
    auto* list = Find<QTreeWidget>(&w, "DiskList");
    QVERIFY(list->currentItem() != nullptr);
    QCOMPARE(list->currentItem()->text(0), QString("cli_fat.img"));

    // The scan and collect windows run and close by themselves.
    QTest::mouseClick(Find<QPushButton>(&w, "BtnScan"), Qt::LeftButton);
    QCOMPARE(w.current_page(), int(CMainWnd::kResultPage));
    QVERIFY(!w.results().empty());
    auto* types = Find<QTreeWidget>(&w, "TypeTree");
    QVERIFY(types->topLevelItemCount() > 0);

    // Tick a file in one folder and another in a second folder: the ticks outlive the switch.
    auto* tree = Find<QTreeView>(&w, "FileTree");
    auto* files = Find<QTableView>(&w, "FileList");
    const QModelIndex photos = OpenFolder(tree, {"Photos", "2019"});
    QVERIFY(photos.isValid());
    tree->setCurrentIndex(photos);
    int row = RowNamed(files->model(), "beach day.jpg");
    QVERIFY(row >= 0);
    QVERIFY(files->model()->setData(files->model()->index(row, 0), Qt::Checked,
                                    Qt::CheckStateRole));
    const QModelIndex docs = OpenFolder(tree, {"Docs"});
    QVERIFY(docs.isValid());
    tree->setCurrentIndex(docs);
    row = RowNamed(files->model(), "budget plan.xls");
    QVERIFY(row >= 0);
    QVERIFY(files->model()->setData(files->model()->index(row, 0), Qt::Checked,
                                    Qt::CheckStateRole));
    QCOMPARE(w.file_list()->selected_count(), size_t{2});
    // Sizes sort largest first on the first click, smallest first on the second; names A to Z.
    QHeaderView* header = files->horizontalHeader();
    auto click_header = [&](int column) {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(column) + 5, 5));
    };
    auto sizes = [&] {
      std::vector<uint64_t> out;
      for (int r = 0; r < files->model()->rowCount(); ++r) {
        out.push_back(uint64_t{w.file_list()->ItemAtRow(r).record.Size});
      }
      return out;
    };
    click_header(FileListModel::kSize);
    std::vector<uint64_t> got = sizes();
    QVERIFY(got.size() >= 2);
    QVERIFY(std::is_sorted(got.rbegin(), got.rend()));
    click_header(FileListModel::kSize);
    got = sizes();
    QVERIFY(std::is_sorted(got.begin(), got.end()));
    // The ticks stay with their files whatever the order.
    QCOMPARE(w.file_list()->selected_count(), size_t{2});
    QVERIFY(Find<QLabel>(&w, "StatusText")->text().contains("2"));

    QTemporaryDir out;
    SetFolderChooser([&] { return out.path(); });
    const QStringList details = RecoverThroughTheWindow(w);
    QCOMPARE(details.size(), 2);
    const std::filesystem::path dest = out.path().toStdString();
    const std::filesystem::path orig = fixtures_ / "cli_fat_orig";
    QVERIFY(!Bytes(orig / "Photos/2019/beach day.jpg").empty());
    QCOMPARE(Bytes(dest / "photo" / "beach day.jpg"), Bytes(orig / "Photos/2019/beach day.jpg"));
    QCOMPARE(Bytes(dest / "document" / "budget plan.xls"), Bytes(orig / "Docs/budget plan.xls"));
  }

  void recoveryGoesAroundLinksPlantedInTheDestination() {
    // The folder chosen is shared with others, who planted links where the category folders
    // and a file go: the worker copies beside them and says so, and writes nothing through them.
    CMainWnd w;
    w.show();
    QTest::mouseClick(Find<QPushButton>(&w, "BtnDeletedRecovery"), Qt::LeftButton);
    const QString image = QString::fromStdString((fixtures_ / "cli_fat.img").string());
    SetImageChooser([&] { return image; });
    QTest::mouseClick(Find<QPushButton>(&w, "BtnLoadImage"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(&w, "BtnScan"), Qt::LeftButton);
    QCOMPARE(w.current_page(), int(CMainWnd::kResultPage));
    auto* tree = Find<QTreeView>(&w, "FileTree");
    auto* files = Find<QTableView>(&w, "FileList");
    for (const auto& [folder, name] :
         std::vector<std::pair<QStringList, QString>>{{{"Photos", "2019"}, "beach day.jpg"},
                                                      {{"Docs"}, "budget plan.xls"}}) {
      const QModelIndex at = OpenFolder(tree, folder);
      QVERIFY(at.isValid());
      tree->setCurrentIndex(at);
      const int row = RowNamed(files->model(), name);
      QVERIFY(row >= 0);
      QVERIFY(files->model()->setData(files->model()->index(row, 0), Qt::Checked,
                                      Qt::CheckStateRole));
    }
    QTemporaryDir out, elsewhere;
    const std::filesystem::path dest = out.path().toStdString();
    const std::filesystem::path away = elsewhere.path().toStdString();
    ::chmod(dest.c_str(), 01777);
    std::filesystem::create_symlink(away, dest / "photo");
    std::filesystem::create_directories(dest / "document");
    std::filesystem::create_symlink(away / "victim", dest / "document" / "budget plan.xls");
    SetFolderChooser([&] { return out.path(); });
    const QStringList details = RecoverThroughTheWindow(w);
    const std::filesystem::path orig = fixtures_ / "cli_fat_orig";
    QCOMPARE(Bytes(dest / "photo(1)" / "beach day.jpg"), Bytes(orig / "Photos/2019/beach day.jpg"));
    QCOMPARE(Bytes(dest / "document" / "budget plan(1).xls"), Bytes(orig / "Docs/budget plan.xls"));
    QVERIFY(std::filesystem::is_empty(away));
    QVERIFY2(details.join("\n").contains("photo is a symbolic link"),
             qPrintable(details.join("\n")));
    QVERIFY2(details.join("\n").contains("budget plan.xls is a symbolic link"),
             qPrintable(details.join("\n")));
    // The same recovery again into the same folder copies nothing a second time, and says so.
    const QStringList again = RecoverThroughTheWindow(w);
    QVERIFY2(again.join("\n").count("Already there whole") == 2, qPrintable(again.join("\n")));
    QVERIFY(!std::filesystem::exists(dest / "photo(1)" / "beach day(1).jpg"));
    QVERIFY(!std::filesystem::exists(dest / "document" / "budget plan(2).xls"));
  }

  void aDeepScanStoppedFromItsWindowIsSavedAndContinued() {
    // A gigabyte of nothing, so that the scan is still running when it is stopped.
    QTemporaryDir dir;
    const QString image = dir.path() + "/empty.img";
    {
      std::ofstream make(image.toStdString(), std::ios::binary);
      make.seekp((1LL << 30) - 1);
      make.put('\0');
    }
    CMainWnd w;
    w.show();
    QTest::mouseClick(Find<QPushButton>(&w, "BtnDeepRecovery"), Qt::LeftButton);
    QVERIFY(w.professional());
    QVERIFY(w.AddImage(image));
    boxes_.clear();
    // The user takes a moment to answer the stop question: the window goes on drawing meanwhile.
    SetMessageBoxAnswerer([this](int kind, const std::string& text) {
      boxes_.push_back(std::to_string(kind) + ":" + text);
      QEventLoop thinking;
      QTimer::singleShot(300, &thinking, &QEventLoop::quit);
      thinking.exec();
      return 1;
    });
    bool stopped = false;
    ModalWatcher stop([&](QWidget* modal) {
      auto* scan = qobject_cast<CScanProcessWnd*>(modal);
      if (scan == nullptr) return false;
      Find<QPushButton>(scan, "cancelbtn")->click();
      stopped = true;
      return true;
    });
    QTest::mouseClick(Find<QPushButton>(&w, "BtnScan"), Qt::LeftButton);
    QVERIFY(stopped);
    // The question was asked, and the scan was left saved part way.
    QVERIFY(!boxes_.empty());
    QCOMPARE(boxes_.front(), "4:" + Msg("MSG0709"));
    QCOMPARE(w.current_page(), int(CMainWnd::kResultPage));
    core::ScanLogStore::ResetForTesting();
    core::ScanEntry saved;
    QVERIFY(core::ScanLogStore::Instance().FindSavedScanForImage(image.toStdString(), &saved));
    QVERIFY(saved.sectors_done < (1u << 21));

    // Scanning it again asks whether to continue; yes continues it to the end.
    boxes_.clear();
    QTest::mouseClick(Find<QPushButton>(&w, "BtnPrev"), Qt::LeftButton);
    QCOMPARE(w.current_page(), int(CMainWnd::kDiskPage));
    QTest::mouseClick(Find<QPushButton>(&w, "BtnScan"), Qt::LeftButton);
    QVERIFY(!boxes_.empty());
    QCOMPARE(boxes_.front(), "4:" + Msg("MSG1206"));
    QCOMPARE(w.current_page(), int(CMainWnd::kResultPage));
    SetMessageBoxAnswerer([this](int kind, const std::string& text) {
      boxes_.push_back(std::to_string(kind) + ":" + text);
      return 1;
    });
  }

  void aDiskIsCopiedIntoAnImageFromTheImageMode() {
    const auto disk_image = fixtures_ / "cli_disk.img";
    korvalin::testing::LoopDisk loop(disk_image);
    if (!loop.ok()) QSKIP(("no loop device here: " + loop.why()).c_str());
    CMainWnd w;
    w.show();
    QVERIFY(w.AddImage(QString::fromStdString(disk_image.string())));
    QTest::mouseClick(Find<QPushButton>(&w, "BtnCreateImageMode"), Qt::LeftButton);
    QVERIFY(w.image_mode());
    QVERIFY(Find<QPushButton>(&w, "BtnCreateImage")->isVisible());
    QVERIFY(!Find<QPushButton>(&w, "BtnScan")->isVisible());
    // The loop disk's own row; image files are not offered for imaging.
    auto* list = Find<QTreeWidget>(&w, "DiskList");
    QTreeWidgetItem* disk = nullptr;
    for (QTreeWidgetItemIterator it(list); *it != nullptr; ++it) {
      if ((*it)->text(0).contains(QString::fromStdString(loop.device()) + ")")) disk = *it;
      if ((*it)->text(0) == "cli_fat.img" || (*it)->text(0) == "cli_disk.img") {
        QVERIFY((*it)->parent() == nullptr || (*it)->parent()->isHidden());
      }
    }
    if (disk == nullptr) QSKIP("the loop disk is not in the platform's disk list here");
    list->setCurrentItem(disk);
    QTemporaryDir out;
    const QString image = out.path() + "/copy.img";
    SetImageDestinationChooser([&] { return image; });
    bool closed = false;
    ModalWatcher finish([&](QWidget* modal) {
      auto* close = modal->findChild<QPushButton*>("FinishBtn");
      if (close == nullptr || !close->isVisible()) return false;
      close->click();
      closed = true;
      return true;
    });
    QTest::mouseClick(Find<QPushButton>(&w, "BtnCreateImage"), Qt::LeftButton);
    SetImageDestinationChooser(nullptr);
    QVERIFY(closed);
    QCOMPARE(Bytes(image.toStdString()), Bytes(disk_image));
  }

  // A disk the system refuses to open even to root is greyed with the system's reason; the
  // page does not tell root to start as root. Run by gui.refused_disk, with the library that
  // makes the refusal loaded.
  void aDiskRefusedEvenToRootIsExplained() {
    if (dlsym(RTLD_DEFAULT, "kv_refuse_device_loaded") == nullptr) {
      QSKIP("needs LD_PRELOAD of the refusing library (ctest gui.refused_disk)");
    }
    if (::geteuid() != 0) QSKIP("the case is root's");
    korvalin::testing::TempDir tmp;
    std::filesystem::copy_file(fixtures_ / "cli_disk.img", tmp / "disk.img");
    korvalin::testing::LoopDisk loop(tmp / "disk.img");
    if (!loop.ok()) QSKIP(("no loop device here: " + loop.why()).c_str());
    qputenv("KV_REFUSE_DEVICE", QByteArray::fromStdString(loop.device()));
    CMainWnd w;
    w.show();
    QTest::mouseClick(Find<QPushButton>(&w, "BtnDeletedRecovery"), Qt::LeftButton);
    auto* list = Find<QTreeWidget>(&w, "DiskList");
    QTreeWidgetItem* disk = nullptr;
    for (QTreeWidgetItemIterator it(list); *it != nullptr; ++it) {
      if ((*it)->text(0).contains(QString::fromStdString(loop.device()) + ")")) disk = *it;
    }
    qunsetenv("KV_REFUSE_DEVICE");
    if (disk == nullptr) QSKIP("the loop disk is not in the platform's disk list here");
    QCOMPARE(disk->childCount(), 0);
    auto* note = Find<QLabel>(&w, "DiskAccessNote");
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains("Operation not permitted"), qPrintable(note->text()));
    QVERIFY(note->text() != QString::fromStdString(Msg("MSG0221")));
    list->setCurrentItem(disk);
    boxes_.clear();
    QTest::mouseClick(Find<QPushButton>(&w, "BtnScan"), Qt::LeftButton);
    QCOMPARE(boxes_.size(), size_t{1});
    QVERIFY2(QString::fromStdString(boxes_[0]).contains(QString::fromStdString(
                 "/dev/" + std::filesystem::path(loop.device()).filename().string() +
                 ": Operation not permitted")),
             boxes_[0].c_str());
    QVERIFY(boxes_[0].find("sudo") == std::string::npos);
  }

  void switchingTheLanguageRelabelsTheWindowAndIsRemembered() {
    CMainWnd w;
    w.show();
    auto* box = Find<QComboBox>(&w, "LanguageBox");
    QVERIFY(box->findText("Deutsch") >= 0);
    QCOMPARE(Find<QPushButton>(&w, "BtnDeepRecovery")->text(), QString("Deep Recovery"));
    box->setCurrentText("Deutsch");
    QCOMPARE(Find<QPushButton>(&w, "BtnDeepRecovery")->text(), QString("Tiefensuche"));
    QCOMPARE(Find<QPushButton>(&w, "BtnScan")->text(), QString("Durchsuchen"));
    QCOMPARE(QString::fromStdString(Msg("MSG0401")), QString("Fehler"));
    // The choice is in the settings file, for the next start.
    LanguageTable again(LanguageTable::DefaultSettingsPath(), LanguageTable::DefaultLanguagesDir());
    QCOMPARE(QString::fromStdString(again.current()), QString("Deutsch"));
    box->setCurrentText("English");
    QCOMPARE(Find<QPushButton>(&w, "BtnScan")->text(), QString("Scan"));
  }

  // The settings folder turned into a link to a place of another user's is not written to; one
  // the user linked to a place of their own is.
  void settingsGoOnlyWhereTheUserOwns() {
    if (::geteuid() != 0) QSKIP("needs a folder owned by someone else");
    QTemporaryDir config, theirs, mine;
    QVERIFY(::chown(theirs.path().toLocal8Bit().constData(), 65534, 65534) == 0);
    const std::filesystem::path base = config.path().toStdString();
    std::filesystem::create_symlink(theirs.path().toStdString(), base / "korvalin");
    LanguageTable table(base / "korvalin" / "config.ini", LanguageTable::DefaultLanguagesDir());
    QVERIFY(!table.SetLanguage("Deutsch"));
    QVERIFY(QDir(theirs.path()).isEmpty());
    std::filesystem::remove(base / "korvalin");
    std::filesystem::create_symlink(mine.path().toStdString(), base / "korvalin");
    QVERIFY(table.SetLanguage("Deutsch"));
    QVERIFY(QFile::exists(mine.path() + "/config.ini"));
  }

 private:
  // Clicks Recover and closes the recovery window once it has finished; its detail lines.
  static QStringList RecoverThroughTheWindow(CMainWnd& w) {
    QStringList details;
    ModalWatcher finish([&](QWidget* modal) {
      auto* recover = qobject_cast<CRecoverProcessWnd*>(modal);
      if (recover == nullptr || !recover->finished()) return false;
      QPushButton* close = recover->findChild<QPushButton*>("FinishBtn");
      if (close == nullptr || !close->isVisible()) return false;
      details = recover->details();
      close->click();
      return true;
    });
    QTest::mouseClick(Find<QPushButton>(&w, "BtnRecover"), Qt::LeftButton);
    return details;
  }

  QTemporaryDir home_;
  std::filesystem::path fixtures_;
  std::vector<std::string> boxes_;
};

}  // namespace korvalin::gui

QTEST_MAIN(korvalin::gui::MainWindowTest)
#include "main_window_test.moc"
