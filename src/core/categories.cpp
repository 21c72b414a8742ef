/*
 * Holds the category extension lists and matches file names against them. A list is scanned entry
 * by entry for a whole "*.ext" entry equal to the extension in ASCII lower case. CategoryOfName
 * tries the lists in a fixed order, so an extension listed twice takes the first list that holds
 * it. KnownExtensionText and AllTypesText build their joined text once, on the first call, and
 * return that same string afterwards.
 */
#include "core/categories.h"

#include "core/found_file_record.h"

namespace korvalin::core {

const std::string_view kPhotoList =
    "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.nef|*.nrw|*.crw|*.cr2|"
    "*.sr2|*.arw|*.srf|*.divu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.mef|*.jp2|*.mos|*.x3f|"
    "*.orf|*.erf|*.indd|*.pef|*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga|*.thm|*.webp|*.heic|*.heif|"
    "*.avif|*.cr3|*.rw2|*.jfif|*.jpe|*.dib";
const std::string_view kAudioList =
    "*.mp3|*.wav|*.ape|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|"
    "*.amr|*.at3|*.caf|*.dss|*.m4r|*.nra|*.snd|*.flac|*.opus|*.mp2|*.mmf|*.aac|*.aif";
const std::string_view kOfficeList =
    "*.doc|*.xls|*.ppt|*.odt|*.ods|*.pdf|*.docx|*.xlsx|*.pptx|*.ole|*.txt|*.xml|*.chm|*.htm|"
    "*.html|*.pst|*.dbx|*.wps|*.dps|*.et|*.one|*.mpp|*.mdb|*.accdb|*.odp|*.rtf|*.epub|*.docm|"
    "*.dot|*.dotm|*.dotx|*.pptm|*.pps|*.ppsm|*.ppsx|*.pot|*.potm|*.potx|*.xlsm|*.xlsb|*.xlt|"
    "*.xltm|*.xltx|*.xlam|*.csv|*.wpt|*.dpt|*.ett|*.odg|*.md";
const std::string_view kVideoList =
    "*.rmvb|*.rm|*.mpeg|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.m4v|*.3gp|*.dv|*.3g2|"
    "*.m4b|*.mkv|*.mts|*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|*.hdmov|"
    "*.mod|*.mxf|*.lrv|*.webm|*.mpg|*.mpe|*.m2ts|*.m2t|*.ts";
const std::string_view kArchiveList =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso|*.xz|*.zst|"
    "*.tgz|*.lzma|*.gho";
const std::string_view kPreviewDocumentList =
    "*.pdf|*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt|*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|"
    "*.ppsm|*.odp|*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|"
    "*.msg|*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

const std::string& KnownExtensionText() {
  // A function-local static, so the joined text is built on the first call and reused after that.
  static const std::string text = std::string(kPhotoList) + "|" + std::string(kAudioList) + "|" +
                                  std::string(kOfficeList) + "|" + std::string(kVideoList) +
                                  "|" + std::string(kArchiveList);
  return text;
}

const std::string& AllTypesText() {
  // Built from KnownExtensionText's string, so calling this one first also builds that text.
  static const std::string text = KnownExtensionText() + "|" + std::string(kOtherToken);
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ExtensionInList(std::string_view extension, std::string_view list) {
  if (extension.empty()) return false;
  // Only the extension is lowered, not the list, so list entries must already be lower case to
  // match.
  const std::string lower = AsciiLower(extension);
  // The condition allows pos == size, so the last entry, which has no "|" after it, is still
  // checked. For "*.a|*.b": bar = 3 gives "*.a", pos becomes 4, bar = npos gives "*.b" up to 7,
  // and pos becomes 8, which ends the loop.
  for (size_t pos = 0; pos <= list.size();) {
    size_t bar = list.find('|', pos);
    if (bar == std::string_view::npos) bar = list.size();
    const std::string_view entry = list.substr(pos, bar - pos);
    // The length test comes first. For "avi" an entry must be 5 characters, so "*.avif" (6) is
    // rejected before any text is compared.
    if (entry.size() == lower.size() + 2 && entry.substr(0, 2) == "*." && entry.substr(2) == lower) {
      return true;
    }
    pos = bar + 1;
  }
  return false;
}

bool NameLessNoCase(std::string_view a, std::string_view b) {
  // For example, "abc" and "ABCd" match on the first three letters, and the shorter one sorts
  // first. "Apple" and "apple" sort equal, so each call returns false.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    // The bytes are compared as unsigned, so UTF-8 bytes above 0x7F sort after all ASCII.
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

const char* CategoryOfName(std::string_view name) {
  // A name without an extension would be "contained" in every list; it is no picture.
  std::string_view ext = NameExtension(name);
  if (ext.empty()) return "other";
  // Video is tried before Office here, unlike the order in KnownExtensionText. "*.rm" is in both
  // the Audio and Video lists, so "clip.rm" is "audio".
  if (ExtensionInList(ext, kPhotoList)) return "photo";
  if (ExtensionInList(ext, kAudioList)) return "audio";
  if (ExtensionInList(ext, kVideoList)) return "video";
  if (ExtensionInList(ext, kOfficeList)) return "document";
  if (ExtensionInList(ext, kArchiveList)) return "archive";
  return "other";
}

}  // namespace korvalin::core
