// The preview pane: a found file's preview as text (PreviewEdit) or as a picture
// (PreviewPicture), the picture fitted to the pane and never enlarged. The result page and the
// preview window both show previews through it.
#pragma once

#include <QImage>
#include <QStackedWidget>

#include "gui/preview_content.h"

class QLabel;
class QPlainTextEdit;

namespace korvalin::gui {

class PreviewPane : public QStackedWidget {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);

  void Show(const PreviewContent& content);
  void ShowText(const QString& text);
  void Clear() { ShowText(QString()); }
  // The picture shown; null while the pane shows text.
  const QImage& image() const { return image_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitPicture();

  QPlainTextEdit* text_;
  QLabel* picture_;
  QImage image_;
};

}  // namespace korvalin::gui
