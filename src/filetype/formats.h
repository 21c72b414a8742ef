// The header test and length rule of every family, each pair defined in its own format_*.cpp
// and named by the rows of signature_table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "filetype/signature_table.h"

namespace korvalin::filetype {

#define KORVALIN_FAMILY_RULE(name) \
  uint64_t name(CarvingContext& ctx, const uint8_t* bytes, size_t count)

// Video and audio.
extern const HeaderTest kMpegHeader;
KORVALIN_FAMILY_RULE(MeasureMpeg);
extern const HeaderTest kMp4Header;
KORVALIN_FAMILY_RULE(MeasureMp4);
extern const HeaderTest kRealMediaHeader;
KORVALIN_FAMILY_RULE(MeasureRealMedia);
extern const HeaderTest kAsfHeader;
KORVALIN_FAMILY_RULE(MeasureAsf);
extern const HeaderTest kSwfHeader;
KORVALIN_FAMILY_RULE(MeasureSwf);
extern const HeaderTest kAviHeader;
extern const HeaderTest kWavHeader;
KORVALIN_FAMILY_RULE(MeasureRiff);
extern const HeaderTest kFlvHeader;
KORVALIN_FAMILY_RULE(MeasureFlv);
extern const HeaderTest k3gpHeader;
KORVALIN_FAMILY_RULE(Measure3gp);
extern const HeaderTest kMatroskaHeader;
KORVALIN_FAMILY_RULE(MeasureMatroska);
extern const HeaderTest kTransportStreamHeader;
KORVALIN_FAMILY_RULE(MeasureTransportStream);
extern const HeaderTest kMtsHeader;
KORVALIN_FAMILY_RULE(MeasureMts);
extern const HeaderTest kMxfHeader;
KORVALIN_FAMILY_RULE(MeasureMxf);
extern const HeaderTest kMp3Header;
KORVALIN_FAMILY_RULE(MeasureMp3);
extern const HeaderTest kMidiHeader;
KORVALIN_FAMILY_RULE(MeasureMidi);
extern const HeaderTest kApeHeader;
KORVALIN_FAMILY_RULE(MeasureApe);
extern const HeaderTest kQuickTimeHeader;
KORVALIN_FAMILY_RULE(MeasureQuickTime);
extern const HeaderTest kMp2Header;
KORVALIN_FAMILY_RULE(MeasureMp2);
extern const HeaderTest kMmfHeader;
KORVALIN_FAMILY_RULE(MeasureMmf);
extern const HeaderTest kFlaHeader;
KORVALIN_FAMILY_RULE(MeasureFla);
extern const HeaderTest kIsoMediaHeader;  // m4a, cr3, heic, avif
KORVALIN_FAMILY_RULE(MeasureIsoMedia);
extern const HeaderTest kFlacHeader;
KORVALIN_FAMILY_RULE(MeasureFlac);
extern const HeaderTest kOggHeader;
KORVALIN_FAMILY_RULE(MeasureOgg);

// Pictures.
extern const HeaderTest kGifHeader;
KORVALIN_FAMILY_RULE(MeasureGif);
extern const HeaderTest kBmpHeader;
KORVALIN_FAMILY_RULE(MeasureBmp);
extern const HeaderTest kJpegHeader;
KORVALIN_FAMILY_RULE(MeasureJpeg);
extern const HeaderTest kPngHeader;
KORVALIN_FAMILY_RULE(MeasurePng);
extern const HeaderTest kPsdHeader;
KORVALIN_FAMILY_RULE(MeasurePsd);
extern const HeaderTest kTiffHeader;
KORVALIN_FAMILY_RULE(MeasureTiff);
extern const HeaderTest kIconHeader;
KORVALIN_FAMILY_RULE(MeasureIcon);
extern const HeaderTest kWebpHeader;  // measured by MeasureRiff

// Documents.
extern const HeaderTest kCompoundFileHeader;
KORVALIN_FAMILY_RULE(MeasureCompoundFile);
extern const HeaderTest kOfficeOpenXmlHeader;
KORVALIN_FAMILY_RULE(MeasureOfficeOpenXml);
extern const HeaderTest kPdfHeader;
KORVALIN_FAMILY_RULE(MeasurePdf);
extern const HeaderTest kOpenDocumentHeader;  // odt, ods, odp, epub
KORVALIN_FAMILY_RULE(MeasureOpenDocument);
extern const HeaderTest kRtfHeader;
KORVALIN_FAMILY_RULE(MeasureRtf);

// Archives.
extern const HeaderTest kGzipHeader;
KORVALIN_FAMILY_RULE(MeasureGzip);
extern const HeaderTest k7zHeader;
KORVALIN_FAMILY_RULE(Measure7z);
extern const HeaderTest kZipHeader;
KORVALIN_FAMILY_RULE(MeasureZip);
extern const HeaderTest kRarHeader;
KORVALIN_FAMILY_RULE(MeasureRar);
extern const HeaderTest kCabinetHeader;
KORVALIN_FAMILY_RULE(MeasureCabinet);
extern const HeaderTest kTarHeader;
KORVALIN_FAMILY_RULE(MeasureTar);
extern const HeaderTest kBzip2Header;
KORVALIN_FAMILY_RULE(MeasureBzip2);
extern const HeaderTest kXzHeader;
KORVALIN_FAMILY_RULE(MeasureXz);
extern const HeaderTest kZstdHeader;
KORVALIN_FAMILY_RULE(MeasureZstd);

// Programs, disk images, databases, mail stores, fonts.
extern const HeaderTest kPortableExecutableHeader;  // recognised, never carved
extern const HeaderTest kGhostHeader;               // recognised, never carved
extern const HeaderTest kSqliteHeader;
KORVALIN_FAMILY_RULE(MeasureSqlite);
extern const HeaderTest kDbxHeader;
KORVALIN_FAMILY_RULE(MeasureDbx);
extern const HeaderTest kPstHeader;
KORVALIN_FAMILY_RULE(MeasurePst);
extern const HeaderTest kTrueTypeHeader;
KORVALIN_FAMILY_RULE(MeasureTrueType);

// Text of every kind; the last row of the table.
extern const HeaderTest kTextHeader;
KORVALIN_FAMILY_RULE(MeasureText);

#undef KORVALIN_FAMILY_RULE

// Whether the JPEG picture at ctx.start_sector, its first `length` bytes, decodes to its end
// without a warning (libjpeg-turbo). Reads through the context's batch buffer.
bool JpegDecodesWhole(CarvingContext& ctx, uint64_t length);

// The length of a stream of fixed-size transport packets (188 bytes, or 192 with a time stamp
// in front) from the file's first byte: up to the first packet without its sync byte 47 at
// `sync`, and no further than the sector before the next header. At least one sector.
uint64_t MeasurePacketGrid(CarvingContext& ctx, size_t packet, size_t sync, uint64_t cap);

// The end of a ZIP archive (shared by ZIP, Office Open XML, OpenDocument and EPUB): the end of
// its end-of-central-directory record and comment, found by following the archive's headers
// and, where they cannot be followed, by the first such record whose central directory lies
// right before it.
uint64_t MeasureToEndOfCentralDirectory(CarvingContext& ctx, uint64_t cap);

// The end of an ISO base media file (MP4, QuickTime, 3GPP and relatives) found by walking its
// top-level boxes; when the boxes cannot be followed to a clean end, the next-header rule.
uint64_t MeasureIsoBoxes(CarvingContext& ctx, uint64_t cap);
// The box walk alone: nullopt when the boxes cannot be followed to a clean end (a box that runs
// to the end of the file, a file without the boxes that hold its index, a stop asked for).
std::optional<uint64_t> WalkIsoBoxes(CarvingContext& ctx, uint64_t cap);

}  // namespace korvalin::filetype
