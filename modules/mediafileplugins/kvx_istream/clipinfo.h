// The clip-information file (".cpi") of an AVCHD recording, found in the
// CLIPINF folder beside the STREAM folder that holds the ".mts"/".m2ts"; the
// plug-in takes the recording's start timecode from its extension data.
// Multi-byte numbers in the file are big-endian; the record holds them in
// host order. Every length in the file is checked against what the file
// still holds before anything is allocated or read.
#pragma once

#include <cstdint>
#include <string>

// Result codes of clipInfoOpen.
enum : int32_t {
  CLIPINFO_OK = 0,
  CLIPINFO_OPEN_FAILED = -1,     // no file, or the header or clip information unreadable
  CLIPINFO_SHORT_HEADER = -2,    // fewer than 40 bytes
  CLIPINFO_BAD_SEQUENCE = -3,    // clip-mark word or sequence-information header
  CLIPINFO_BAD_BODY = -4,        // sequence or program information body
  CLIPINFO_BAD_CPI = -5,
  CLIPINFO_BAD_EXTENSION = -6,   // extension-data header
  CLIPINFO_BAD_EXTENSION_BODY = -7,
};

struct ClipInfoHeader {
  char typeIndicator[4];
  char version[4];
  uint32_t sequenceInfoStart;
  uint32_t programInfoStart;
  uint32_t cpiStart;
  uint32_t clipMarkStart;
  uint32_t extensionDataStart;
  uint8_t reserved[12];
};

struct ClipInfoFile {
  static constexpr uint32_t kHeaderBytes = 40;
  static constexpr uint32_t kClipInfoBytes = 1057;
  static constexpr uint32_t kStcEntryBytes = 16;

  ClipInfoHeader header;
  uint8_t clipInfo[kClipInfoBytes];

  uint32_t sequenceInfoLength;
  uint8_t atcSequenceCount;
  uint8_t* sequenceBody;          // sequenceInfoLength bytes when atcSequenceCount != 0
  uint8_t* stcEntries;            // stcEntryCount x 16 bytes
  uint32_t stcEntryCount;

  uint32_t programInfoLength;
  uint8_t programCount;
  uint8_t* programBody;           // programInfoLength bytes when programCount != 0

  uint32_t cpiLength;
  uint32_t clipMarkLength;

  uint32_t extensionDataLength;
  uint32_t extensionDataBlockStart;
  uint8_t extensionEntryCount;
  uint8_t* extensionBody;         // extensionDataLength bytes when extensionEntryCount != 0
};

// Loads a clip-information file. The record is created before the file is
// opened: the caller owns *record (and releases it) whatever the result.
int32_t clipInfoOpen(const char* path, ClipInfoFile** record);
// Frees the record and its bodies; sets *record to null.
void clipInfoRelease(ClipInfoFile** record);

// The 4 timecode bytes that start 8 bytes after the "TMCD" tag in the
// extension data, in file order; false when there is no such tag with its 4
// bytes inside the extension body.
bool clipInfoTimecode(const ClipInfoFile* record, uint8_t timecode[4]);

// The clip-information file of an AVCHD stream: ".../STREAM/NAME.MTS" ->
// ".../CLIPINF/NAME.cpi" (or ".CPI", as cameras write it) when that exists;
// empty otherwise.
std::string clipInfoPathFor(const std::string& streamPath);
