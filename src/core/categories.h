// The category extension lists that sort found files into Photo, Audio, Office, Video,
// Archive and Other, and the list of documents that preview opens under their own name.
// A list is entries "*.ext" joined by "|"; an extension matches an entry whole (".avi" is not
// ".avif"), without regard to ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace korvalin::core {

extern const std::string_view kPhotoList;
extern const std::string_view kAudioList;
extern const std::string_view kOfficeList;
extern const std::string_view kVideoList;
extern const std::string_view kArchiveList;
extern const std::string_view kPreviewDocumentList;
// The token that asks for every file whose extension is in none of the five lists.
inline constexpr std::string_view kOtherToken = ".other";

// The five lists joined with "|" in the order Photo, Audio, Office, Video, Archive.
const std::string& KnownExtensionText();

// Every category and the files of none: the type list that asks for all found files.
const std::string& AllTypesText();

// ASCII lower case (names are UTF-8; other bytes stay as they are).
std::string AsciiLower(std::string_view text);

// True when the non-empty extension is one of the "*.ext" entries of `list` (other entries of a
// type list, such as kOtherToken, never match).
bool ExtensionInList(std::string_view extension, std::string_view list);

// True when `a` sorts before `b` comparing without regard to ASCII case.
bool NameLessNoCase(std::string_view a, std::string_view b);

// The category folder of a found file: the first list, in the order Photo, Audio, Video,
// Office, Archive, that holds its extension ("photo", "audio", "video",
// "document", "archive"), else "other". A name without an extension is "other".
const char* CategoryOfName(std::string_view name);

}  // namespace korvalin::core
