// What the preview pane shows for a found file copied into a private temporary file: a picture,
// text (plain text, RTF, the text of office documents, an archive's listing, a PDF's first page
// as a picture; a camera's raw file as the picture it embeds), or, for audio and video, the
// user's player. Companion programs (pdftoppm, exiftool, catdoc, xls2csv, catppt, mpv, ffplay,
// xdg-open) are used when installed; a conversion that
// fails falls back to the file's first bytes as text.
#pragma once

#include <QImage>
#include <QString>

#include <string>

namespace korvalin::gui {

enum class PreviewKind { kPicture, kCameraRaw, kText, kRtf, kPdf, kOfficeXml, kOfficeBinary,
                         kArchive, kMedia, kOther };

// The kind of preview for a found file's name (by its extension).
PreviewKind PreviewKindOf(const std::string& name);

struct PreviewContent {
  bool is_picture = false;
  QImage picture;
  QString text;
  // Set when the preview fell back to the first bytes, or says in words why there is none.
  bool fallback = false;
};

// Makes the preview of `file` (a private copy of the found file named `name`); `first_bytes` are
// shown as text when nothing better can be made. Helper programs get `scratch` (a private
// folder) for their output and at most 20 seconds.
PreviewContent MakePreview(const std::string& name, const QString& file, const QString& scratch,
                           const QByteArray& first_bytes);

// The first bytes of a file as text a person can read: valid UTF-8 as it is, other bytes as
// Latin-1, control characters but tab and newline as dots.
QString BytesAsText(const QByteArray& bytes);

// The text of an office document of the zip family (docx, xlsx, pptx, odt, ods, odp): its
// paragraphs and cells, one per line; empty when it holds none or cannot be read.
QString OfficeXmlText(const QString& file);
// An archive's listing: one line per entry with its size; empty when libarchive cannot read it.
QString ArchiveListing(const QString& file, int max_entries = 2000);

}  // namespace korvalin::gui
