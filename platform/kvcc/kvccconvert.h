// Caption file conversions of the kvcc layer: the list of caption file
// types it names (display name and file extension), the settings of a
// conversion, and kvccConvertCC between Scenarist SCC (29.97 frames a
// second, non-drop or drop-frame timecode) and SubRip or WebVTT. SCC is
// read through the CEA-608 decoder of kvcaption (pop-on, roll-up and
// paint-on captions of CC1); text cues are written as pop-on captions.
// Types listed but not converted answer -1 (the caller falls back to its
// own frame-by-frame path or reports it).
//
// Times: an SCC timecode is taken as clock time at the nominal rate
// (HH:MM:SS plus FF thirtieths), the way subtitle players read it. The
// settings' start timecode is the SCC timecode of time 0 of a text file
// (subtracted going to text, added going to SCC); the offset is added to
// every timecode going either way.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <string>
#include <vector>

struct KVCCSettings {
  double rate = 29.97;          // caption frame rate
  uint8_t dropFrame = 0;        // SCC written with drop-frame timecode
  uint32_t encoding = 0;        // text input: 0 auto, 1 UTF-8, 2 UTF-16, 3 IBM-850, 4 IBM-860, 5 Windows-1252
  uint8_t convertedToScc = 0;   // the input was first turned into SCC
  uint32_t startFrames = 0;     // SCC timecode (frames) of time 0 of a text file
  int64_t offsetFrames = 0;     // added to every timecode
  uint8_t fileToFile = 0;       // caption file to caption file
  std::wstring title;           // free text of the caller
};

// Index of the SCC entries in the type list (types 124 and 125 of the tools).
constexpr uint32_t kKvccTypeScc = 24;
constexpr uint32_t kKvccTypeSccDf = 25;

// The type list: two arrays of count wide strings (display names and
// extensions without the dot), owned by the caller until
// kvccFreeOutputTypes. Answers 0.
uint32_t kvccOutputTypes(wchar_t*** names, wchar_t*** extensions, uint32_t* count);
void kvccFreeOutputTypes(wchar_t** names, wchar_t** extensions, uint32_t count);

KVCCSettings* getDefaultSettings();
void kvccFreeSettings(KVCCSettings* settings);

// Converts the caption file `in` (its kind by its extension: scc, srt, vtt)
// into `out` of the type named typeName (a display name of the list).
// Answers 0; -1 when the pair of types is not converted here; -2 for an
// input that cannot be read or is malformed; -3 when the output cannot be
// written; -4 for bad arguments. The reason is logged.
int32_t kvccConvertCC(const wchar_t* in, const wchar_t* typeName, const wchar_t* out, KVCCSettings* settings);

// ---------------------------------------------------------------- SCC
struct KvccSccPair {
  uint32_t frame; // timecode as a frame count
  uint8_t b1, b2; // parity included
};

struct KvccSccFile {
  bool dropFrame = false;          // the timecodes use ';' (drop-frame counting)
  std::vector<KvccSccPair> pairs;  // one per frame, ascending
};

// Reads an SCC file: the "Scenarist_SCC V1.0" header, then lines of a
// timecode, a tab or blanks and four-digit hexadecimal words, one pair per
// frame from the line's timecode on. A line that starts before the
// previous line's pairs end is moved on to the first free frame. False,
// with the reason in why, for a file that is not such text.
bool kvccReadScc(const char* path, KvccSccFile* out, std::string* why);

// Frame count of an SCC timecode text (HH:MM:SS:FF, ';' or '.' before FF
// for drop-frame); false when malformed.
bool kvccSccTimecode(const char* text, uint32_t* frames, bool* dropFrame);
// Text of a frame count as an SCC timecode (30 frames a second nominal).
std::string kvccSccTimecodeText(uint32_t frames, bool dropFrame);

// One caption cue of a text file: start and end in milliseconds, its rows
// in UTF-8.
struct KvccCue {
  int64_t startMs = 0, endMs = 0;
  std::vector<std::string> rows;
};

// The cues shown by the CC1 captions of an SCC file.
std::vector<KvccCue> kvccSccToCues(const KvccSccFile& scc, const KVCCSettings& settings);
// Pop-on pairs that show the cues (CC1, up to 4 rows of 32 characters).
KvccSccFile kvccCuesToScc(const std::vector<KvccCue>& cues, const KVCCSettings& settings);
// Writes an SCC file; false when it cannot be written.
bool kvccWriteScc(const char* path, const KvccSccFile& scc, bool dropFrame);
