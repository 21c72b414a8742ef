/*
 * Stacks a read-only text editor and a centred picture label. Show picks the page by is_picture
 * and keeps the full image, so each resize refits it from the original rather than from a scaled
 * copy.
 */
#include "gui/preview_pane.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>

namespace korvalin::gui {

PreviewPane::PreviewPane(QWidget* parent) : QStackedWidget(parent) {
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("PreviewEdit");
  text_->setReadOnly(true);
  picture_ = new QLabel(this);
  picture_->setObjectName("PreviewPicture");
  picture_->setAlignment(Qt::AlignCenter);
  // Lets the label shrink below its pixmap's size, so a large picture does not hold the pane open.
  picture_->setMinimumSize(1, 1);
  addWidget(text_);
  addWidget(picture_);
}

void PreviewPane::Show(const PreviewContent& content) {
  if (!content.is_picture) {
    ShowText(content.text);
    return;
  }
  image_ = content.picture;
  setCurrentWidget(picture_);
  FitPicture();
}

void PreviewPane::ShowText(const QString& text) {
  image_ = QImage();
  picture_->clear();
  text_->setPlainText(text);
  setCurrentWidget(text_);
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
  QStackedWidget::resizeEvent(event);
  FitPicture();
}

void PreviewPane::FitPicture() {
  if (image_.isNull()) return;
  const QSize room = picture_->size();
  QPixmap pixmap = QPixmap::fromImage(image_);
  // Only pictures larger than the label are scaled down, keeping aspect ratio; smaller ones stay
  // at their own size.
  if (pixmap.width() > room.width() || pixmap.height() > room.height()) {
    pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  picture_->setPixmap(pixmap);
}

}  // namespace korvalin::gui
