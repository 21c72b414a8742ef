/*
 * Turns a found file's private copy into something the preview pane can show. PreviewKindOf picks
 * a kind from the extension, and MakePreview runs the matching conversion. That conversion is an
 * image decode, a helper program through RunHelper, an RTF or XML text extraction, or a libarchive
 * listing. Each case either returns its result or breaks out to the shared fallback, which shows
 * the given first bytes as text with `fallback` set.
 */
#include "gui/preview_content.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <set>

#include "core/categories.h"
#include "core/found_file_record.h"
#include "gui/language_table.h"

namespace korvalin::gui {

namespace {

// A helper gets 20000 ms to finish before it is killed.
constexpr int kHelperMillis = 20000;

// Runs a helper program; its standard output, or an empty array when it is not installed,
// fails or takes too long.
QByteArray RunHelper(const QString& program, const QStringList& args, bool* ran = nullptr) {
  // `*ran` stays false unless the helper exits normally with code 0.
  if (ran != nullptr) *ran = false;
  const QString path = QStandardPaths::findExecutable(program);
  // A program not found on the executable search path gives an empty result without starting
  // anything.
  if (path.isEmpty()) return {};
  QProcess p;
  p.start(path, args);
  if (!p.waitForStarted(5000)) return {};
  // On timeout the process is killed and given up to one more second to end, so QProcess does not
  // destroy a running child.
  if (!p.waitForFinished(kHelperMillis)) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  // A crash or a nonzero exit code discards any output already written.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  if (ran != nullptr) *ran = true;
  return p.readAllStandardOutput();
}

// The plain text of RTF: control words and groups of destinations dropped, escapes decoded.
QString RtfText(const QByteArray& rtf) {
  // A single pass tracks brace depth. While skip_below is set, text is dropped until the group at
  // that depth closes.
  QString out;
  int depth = 0;
  int skip_below = -1;  // inside a "{\*" destination (or fonts, colours, ...): skipped
  for (int i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '{') {
      ++depth;
      continue;
    }
    if (c == '}') {
      // Compared before the decrement, so only the brace closing the group that started the skip
      // ends it. For example, "{\*\generator x}" at depth 1 sets skip_below 1, and its '}' clears
      // it.
      if (depth == skip_below) skip_below = -1;
      --depth;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= rtf.size()) break;
      const char n = rtf[i + 1];
      // Escaped braces and backslashes are literal text, not group marks.
      if (n == '\\' || n == '{' || n == '}') {
        if (skip_below < 0) out += QChar(n);
        ++i;
        continue;
      }
      if (n == '*') {
        if (skip_below < 0) skip_below = depth;
        ++i;
        continue;
      }
      // A hex escape such as \'e9 gives the byte 0xE9 as a Latin-1 character and consumes four
      // characters in all.
      if (n == '\'' && i + 3 < rtf.size()) {
        bool ok = false;
        const int code = rtf.mid(i + 2, 2).toInt(&ok, 16);
        if (ok && skip_below < 0) out += QChar::fromLatin1(static_cast<char>(code));
        i += 3;
        continue;
      }
      // Control word: letters, then an optional signed number parameter, then one delimiting
      // space, which is consumed.
      int j = i + 1;
      while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
      const QByteArray word = rtf.mid(i + 1, j - i - 1);
      while (j < rtf.size() && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j])))) {
        ++j;
      }
      if (j < rtf.size() && rtf[j] == ' ') ++j;
      static const std::set<QByteArray> kSkipped = {"fonttbl", "colortbl", "stylesheet", "info",
                                                    "pict", "header", "footer"};
      // Only the first skipped word starts a skip, so a group nested inside keeps the outer depth
      // as its end mark.
      if (kSkipped.count(word) != 0 && skip_below < 0) skip_below = depth;
      if (skip_below < 0 && (word == "par" || word == "line")) out += '\n';
      if (skip_below < 0 && word == "tab") out += '\t';
      // The loop's ++i moves on to index j.
      i = j - 1;
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    if (skip_below < 0) out += QChar::fromLatin1(c);
  }
  return out.trimmed();
}

// The text inside the XML `xml`: character data, a line after each paragraph, row or cell.
QString XmlText(const QByteArray& xml) {
  // Paragraph, shared-string, row, heading and list-item ends each give one line break. Cell ends
  // give a tab.
  static const std::set<QString> kLineEnds = {"p", "si", "row", "h", "list-item", "table-row"};
  static const std::set<QString> kCellEnds = {"tc", "c", "table-cell"};
  QXmlStreamReader reader(xml);
  QString out;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isCharacters() && !reader.isWhitespace()) {
      out += reader.text();
    } else if (reader.isEndElement()) {
      const QString name = reader.name().toString();
      if (kLineEnds.count(name) != 0) {
        // Prevents blank lines from consecutive ends and a leading newline.
        if (!out.endsWith('\n') && !out.isEmpty()) out += '\n';
      } else if (kCellEnds.count(name) != 0) {
        out += '\t';
      }
    }
  }
  return out;
}

// The members of the zip `file` whose names `wanted` accepts, read whole (at most 64 MB each).
std::vector<std::pair<std::string, QByteArray>> ZipMembers(
    const QString& file, const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::pair<std::string, QByteArray>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // The zip cannot be opened, so no members are returned.
  if (archive_read_open_filename(a, QFile::encodeName(file).constData(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return out;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !wanted(name)) continue;
    const la_int64_t size = archive_entry_size(entry);
    // Entries of unknown size (negative) or over 64 << 20 = 67108864 bytes are skipped unread.
    if (size < 0 || size > (64 << 20)) continue;
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    const la_ssize_t got = archive_read_data(a, data.data(), static_cast<size_t>(size));
    // A read error stops the scan, but members already read are kept.
    if (got < 0) break;
    // Shrinks the array to the bytes actually delivered.
    data.resize(got);
    out.emplace_back(name, std::move(data));
  }
  archive_read_free(a);
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    // slide2.xml before slide10.xml
    if (x.first.size() != y.first.size()) return x.first.size() < y.first.size();
    return x.first < y.first;
  });
  return out;
}

}  // namespace

PreviewKind PreviewKindOf(const std::string& name) {
  // The extension is lower-cased, so "PHOTO.JPG" and "photo.jpg" get the same kind.
  const std::string ext = core::AsciiLower(core::NameExtension(name));
  static const std::set<std::string> kText = {"txt", "log", "csv", "xml", "html", "htm", "ini",
                                              "json", "md", "c", "cpp", "h", "py", "sh", "cfg",
                                              "conf", "bat", "js", "css", "srt", "eml"};
  static const std::set<std::string> kOfficeXml = {"docx", "xlsx", "pptx", "odt", "ods", "odp"};
  static const std::set<std::string> kOfficeBinary = {"doc", "xls", "ppt"};
  static const std::set<std::string> kArchive = {"zip", "7z", "rar", "tar", "gz", "tgz", "bz2",
                                                 "xz", "cab", "iso", "zst", "lzh"};
  // A name without an extension is never previewed specially.
  if (ext.empty()) return PreviewKind::kOther;
  // Asked on every row change: the decoders' list is made once.
  static const std::set<std::string> kDecodable = [] {
    std::set<std::string> formats;
    for (const QByteArray& f : QImageReader::supportedImageFormats()) formats.insert(f.toStdString());
    return formats;
  }();
  if (kDecodable.count(ext) != 0) return PreviewKind::kPicture;
  // jpg and jpeg count as pictures even when the image plugins do not list them.
  if (ext == "jpg" || ext == "jpeg") return PreviewKind::kPicture;
  static const std::set<std::string> kCameraRaw = {"nef", "nrw", "cr2", "crw", "arw", "srf",
                                                   "sr2", "dng", "raf", "orf", "rw2", "pef",
                                                   "kdc", "dcr", "mos", "mef", "x3f", "k25"};
  if (kCameraRaw.count(ext) != 0) return PreviewKind::kCameraRaw;
  if (kText.count(ext) != 0) return PreviewKind::kText;
  if (ext == "rtf") return PreviewKind::kRtf;
  if (ext == "pdf") return PreviewKind::kPdf;
  if (kOfficeXml.count(ext) != 0) return PreviewKind::kOfficeXml;
  if (kOfficeBinary.count(ext) != 0) return PreviewKind::kOfficeBinary;
  if (kArchive.count(ext) != 0) return PreviewKind::kArchive;
  // Falls back to the name's category, so audio and video files with extensions unknown to the
  // sets above still become kMedia.
  const std::string category = core::CategoryOfName(name);
  if (category == "audio" || category == "video") return PreviewKind::kMedia;
  return PreviewKind::kOther;
}

QString BytesAsText(const QByteArray& bytes) {
  // Stateless, so the decoder carries nothing over from earlier calls.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  // Any invalid UTF-8 sequence makes the whole array re-read as Latin-1, which maps each byte to
  // one character and cannot fail.
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  for (QChar& c : text) {
    // Carriage returns are replaced too, so CRLF text shows each line ending as ".\n".
    if (c.unicode() < 0x20 && c != '\n' && c != '\t') c = QChar('.');
  }
  return text;
}

QString OfficeXmlText(const QString& file) {
  QString text;
  // Picks the Word body, Excel's shared strings, the OpenDocument content and each PowerPoint
  // slide, in ZipMembers' length-then-name order.
  auto members = ZipMembers(file, [](const std::string& n) {
    return n == "word/document.xml" || n == "xl/sharedStrings.xml" || n == "content.xml" ||
           (n.starts_with("ppt/slides/slide") && n.ends_with(".xml"));
  });
  for (const auto& [name, data] : members) {
    // Separates members by exactly one line break.
    if (!text.isEmpty() && !text.endsWith('\n')) text += '\n';
    text += XmlText(data);
  }
  return text.trimmed();
}

QString ArchiveListing(const QString& file, int max_entries) {
  archive* a = archive_read_new();
  // All filters and formats are enabled, so compressed tars and other libarchive formats are
  // listed, not only zips.
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, QFile::encodeName(file).constData(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return {};
  }
  QString out;
  archive_entry* entry = nullptr;
  int n = 0;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    // With the default 2000, the 2001st entry adds "..." and ends the listing without being shown.
    if (++n > max_entries) {
      out += "...\n";
      break;
    }
    // The UTF-8 name is preferred. The raw pathname is used when the UTF-8 one is missing, and "?"
    // when both are.
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    out += QString::fromUtf8(name != nullptr ? name : "?");
    // The size is printed only when the entry's header records it.
    if (archive_entry_size_is_set(entry)) {
      out += QString("  (%1 bytes)").arg(archive_entry_size(entry));
    }
    out += '\n';
    // Skips the entry's data so the next header can be read.
    archive_read_data_skip(a);
  }
  archive_read_free(a);
  return out;
}

PreviewContent MakePreview(const std::string& name, const QString& file, const QString& scratch,
                           const QByteArray& first_bytes) {
  PreviewContent c;
  switch (PreviewKindOf(name)) {
    case PreviewKind::kPicture: {
      QImageReader reader(file);
      // Applies the orientation stored in the image's metadata before reading.
      reader.setAutoTransform(true);
      c.picture = reader.read();
      if (!c.picture.isNull()) {
        c.is_picture = true;
        return c;
      }
      // A failed decode shows the message plus Qt's reason instead of the first bytes, still
      // marked as fallback.
      c.text = QString::fromStdString(Msg("MSG0907")) + " " + reader.errorString();
      c.fallback = true;
      return c;
    }
    case PreviewKind::kCameraRaw: {
      // The picture a camera embeds in its raw file, as exiftool finds it.
      for (const char* tag : {"-PreviewImage", "-JpgFromRaw", "-ThumbnailImage"}) {
        // Tags are tried in order, and the first output that loads as an image wins.
        const QByteArray jpeg = RunHelper("exiftool", {"-b", tag, file});
        if (!jpeg.isEmpty() && c.picture.loadFromData(jpeg)) {
          c.is_picture = true;
          return c;
        }
      }
      c.text = QString::fromStdString(Msg("MSG0907"));
      c.fallback = true;
      return c;
    }
    case PreviewKind::kText: {
      QFile f(file);
      // Reads at most 1 << 20 bytes. An unreadable or empty file falls through to the first bytes.
      if (f.open(QIODevice::ReadOnly)) c.text = BytesAsText(f.read(1 << 20));
      if (!c.text.isEmpty()) return c;
      break;
    }
    case PreviewKind::kRtf: {
      QFile f(file);
      // RTF is read up to 8 << 20 bytes, since control words inflate it well beyond its text.
      if (f.open(QIODevice::ReadOnly)) c.text = RtfText(f.read(8 << 20));
      if (!c.text.isEmpty()) return c;
      break;
    }
    case PreviewKind::kPdf: {
      // With -singlefile, pdftoppm writes just page 1 at 72 dpi to this name plus ".png".
      const QString out = scratch + "/page";
      bool ran = false;
      RunHelper("pdftoppm", {"-f", "1", "-l", "1", "-r", "72", "-png", "-singlefile", file, out},
                &ran);
      // The PNG is loaded only after a successful run, so a file left from an earlier page is
      // never shown for a failed one.
      if (ran && c.picture.load(out + ".png")) {
        QFile::remove(out + ".png");
        c.is_picture = true;
        return c;
      }
      break;
    }
    case PreviewKind::kOfficeXml:
      c.text = OfficeXmlText(file);
      if (!c.text.isEmpty()) return c;
      break;
    case PreviewKind::kOfficeBinary: {
      const std::string ext = core::AsciiLower(core::NameExtension(name));
      // xls goes to xls2csv and ppt to catppt; doc and any other extension go to catdoc.
      const QString program = ext == "xls" ? "xls2csv" : ext == "ppt" ? "catppt" : "catdoc";
      c.text = BytesAsText(RunHelper(program, {file})).trimmed();
      if (!c.text.isEmpty()) return c;
      break;
    }
    case PreviewKind::kArchive:
      c.text = ArchiveListing(file);
      if (!c.text.isEmpty()) return c;
      break;
    case PreviewKind::kMedia:
    case PreviewKind::kOther:
      break;
  }
  // Every case that breaks ends here: the caller's first bytes, shown as text.
  c.text = BytesAsText(first_bytes);
  c.fallback = true;
  return c;
}

}  // namespace korvalin::gui
