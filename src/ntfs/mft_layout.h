// Byte layout of the NTFS structures the engines read: MFT file records, attribute headers,
// $FILE_NAME values, $ATTRIBUTE_LIST entries. All fields are little-endian.
#pragma once

#include <cstdint>

namespace korvalin::ntfs {

// MFT file record header.
inline constexpr uint32_t kFileSignature = 0x454C4946;  // "FILE"
inline constexpr int kRecUsaOffset = 0x04;              // u16: update-sequence array offset
inline constexpr int kRecUsaCount = 0x06;               // u16: 1 + entries
inline constexpr int kRecSequence = 0x10;               // u16
inline constexpr int kRecFirstAttribute = 0x14;         // u16
inline constexpr int kRecFlags = 0x16;                  // u16
inline constexpr int kRecBytesInUse = 0x18;             // u32
inline constexpr int kRecBytesAllocated = 0x1C;         // u32
inline constexpr int kRecBaseReference = 0x20;          // u64: 0 in a base record
inline constexpr int kRecNumber = 0x2C;                 // u32 (NTFS 3.1)
inline constexpr int kRecHeaderSize = 0x30;

inline constexpr uint16_t kRecFlagInUse = 0x0001;
inline constexpr uint16_t kRecFlagDirectory = 0x0002;

// The update sequence protects the last two bytes of every 512-byte stride of a record,
// whatever the device's sector size.
inline constexpr uint32_t kFixupStride = 512;

// Attribute header.
inline constexpr int kAttrType = 0x00;          // u32
inline constexpr int kAttrLength = 0x04;        // u32
inline constexpr int kAttrNonResident = 0x08;   // u8
inline constexpr int kAttrNameLength = 0x09;    // u8, UTF-16 units
inline constexpr int kAttrNameOffset = 0x0A;    // u16
inline constexpr int kAttrFlags = 0x0C;         // u16
inline constexpr int kAttrValueLength = 0x10;   // u32, resident
inline constexpr int kAttrValueOffset = 0x14;   // u16, resident
inline constexpr int kAttrLowestVcn = 0x10;     // u64, non-resident
inline constexpr int kAttrRunListOffset = 0x20; // u16, non-resident
inline constexpr int kAttrCompressionUnit = 0x22;  // u8, non-resident: log2 of clusters per unit
inline constexpr int kAttrAllocatedSize = 0x28; // u64, non-resident
inline constexpr int kAttrDataSize = 0x30;      // u64, non-resident
inline constexpr int kAttrInitializedSize = 0x38;  // u64, non-resident
inline constexpr int kAttrResidentHeader = 0x18;
inline constexpr int kAttrNonResidentHeader = 0x40;

// Attribute header flags. The low byte names the compression method; 1 is the only one in use.
inline constexpr uint16_t kAttrFlagCompressionMask = 0x00FF;
inline constexpr uint16_t kAttrFlagCompressedLznt1 = 0x0001;
inline constexpr uint16_t kAttrFlagEncrypted = 0x4000;

inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
// Types from here up are taken for uninitialised memory and end a walk.
inline constexpr uint32_t kAttrGarbage = 0xFDFDFDFD;

// $FILE_NAME value.
inline constexpr int kFnParent = 0x00;        // u64: low 48 bits record, high 16 sequence
inline constexpr int kFnCreated = 0x08;       // u64 FILETIME
inline constexpr int kFnModified = 0x10;
inline constexpr int kFnAccessed = 0x20;
inline constexpr int kFnRealSize = 0x30;      // u64
inline constexpr int kFnNameLength = 0x40;    // u8, UTF-16 units
inline constexpr int kFnNamespace = 0x41;     // u8
inline constexpr int kFnName = 0x42;
inline constexpr uint8_t kNamespacePosix = 0;
inline constexpr uint8_t kNamespaceWin32 = 1;
inline constexpr uint8_t kNamespaceDos = 2;
inline constexpr uint8_t kNamespaceWin32AndDos = 3;

// $ATTRIBUTE_LIST entry.
inline constexpr int kAlType = 0x00;          // u32
inline constexpr int kAlLength = 0x04;        // u16
inline constexpr int kAlNameLength = 0x06;    // u8
inline constexpr int kAlLowestVcn = 0x08;     // u64
inline constexpr int kAlReference = 0x10;     // u64: low 48 bits record number
inline constexpr int kAlHeaderSize = 0x1A;

// Fixed MFT record numbers.
inline constexpr uint32_t kMftRecordMft = 0;
inline constexpr uint32_t kMftRecordRoot = 5;
inline constexpr uint32_t kMftRecordBitmap = 6;
inline constexpr uint32_t kMftRecordExtend = 11;  // the folder of the newer system files
// Records 0 to this one belong to the file system itself and are never reported.
inline constexpr uint32_t kLastSystemRecord = 11;

// A file reference: the record number in the low 48 bits, the record's sequence number (how
// often the slot had been freed when the reference was made) in the high 16.
inline constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
inline constexpr int kReferenceSequenceShift = 48;

}  // namespace korvalin::ntfs
