// The result page with a million found files: how long the file list takes to show them, to
// sort them by each column, to turn pages and tick a page, and how long the real window (on Qt's
// offscreen platform) takes to show the result page and to scroll through a page. Run by hand:
//   QT_QPA_PLATFORM=offscreen build-bench/bench/gui_result_page_bench [ROWS]
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/found_file_record.h"
#include "gui/file_list_model.h"

using korvalin::gui::FileListModel;
using korvalin::gui::FoundItem;

namespace {

void Report(const char* what, QElapsedTimer& t) {
  std::printf("%-44s %8.1f ms\n", what, t.nsecsElapsed() / 1e6);
  t.restart();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::mt19937_64 random(7);
  const char* const kExt[] = {"jpg", "png", "doc", "mp3", "zip", "txt", "pdf", "mov"};
  std::vector<FoundItem> results(rows);
  for (size_t i = 0; i < rows; ++i) {
    korvalin::core::FoundFileRecord& r = results[i].record;
    r.Engine = 4;
    r.RecordNo = static_cast<uint32_t>(i + 1);
    r.Size = random() % (64u << 20);
    r.Modified = 132000000000000000ull + random() % 10000000000000000ull;
    r.Created = r.Modified - random() % 1000000000000ull;
    korvalin::core::SetRecordName(
        &r, std::to_string(random() % 100000000) + "." + kExt[random() % 8]);
  }
  std::vector<uint32_t> all(rows);
  for (uint32_t i = 0; i < rows; ++i) all[i] = i;
  std::printf("%zu found files, %zu MB of records\n", rows,
              rows * sizeof(FoundItem) / (1 << 20));

  FileListModel model(nullptr);
  QTableView view;
  view.setModel(&model);
  view.resize(900, 600);
  view.show();
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  model.ShowIndices(&results, all);
  QApplication::processEvents();
  Report("show the list (first page drawn)", t);
  for (int c : {FileListModel::kName, FileListModel::kSize, FileListModel::kModified,
                FileListModel::kType}) {
    model.sort(c, Qt::AscendingOrder);
    QApplication::processEvents();
    const std::string what = "sort by " + model.headerData(c, Qt::Horizontal, Qt::DisplayRole)
                                              .toString()
                                              .toStdString();
    Report(what.c_str(), t);
  }
  model.sort(FileListModel::kSize, Qt::DescendingOrder);
  QApplication::processEvents();
  Report("sort by size, descending", t);
  model.SetPage(model.page_count() - 1);
  QApplication::processEvents();
  Report("jump to the last page", t);
  for (int p = 0; p < 100; ++p) {
    model.SetPage(p);
    QApplication::processEvents();
  }
  Report("turn 100 pages (each drawn)", t);
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  QApplication::processEvents();
  Report("scroll to the end of a page", t);
  model.CheckPage(true);
  QApplication::processEvents();
  Report("tick a whole page", t);
  std::printf("%-44s %8zu\n", "ticked", model.selected_count());
  std::printf("%-44s %8d\n", "pages", model.page_count());
  return 0;
}
