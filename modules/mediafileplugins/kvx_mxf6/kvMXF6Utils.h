// The files of a P2 card clip: one OP-Atom MXF file a track (the picture in
// CONTENTS/VIDEO, a file a sound channel in CONTENTS/AUDIO), each with the
// clip's material package and its own file package, the essence clip-wrapped
// from byte 32768 on; the clip's name kept unique through LASTCLIP.TXT at the
// card root, its metadata XML in CONTENTS/CLIP and its icon in CONTENTS/ICON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mxf.h"

namespace p2 {

constexpr uint32_t kIndexSID = 1;
constexpr uint32_t kBodySID = 2;
constexpr uint64_t kBodyPartitionAt = 32620; // its pack of one label ends at 32744
constexpr int64_t kEssenceStart = 32768;
constexpr uint32_t kHeaderBytes = 512;       // an AVC-Intra frame's parameter-set header
constexpr int kMaxOutputs = 17;              // the picture and 16 channels
constexpr int kMaxClips = 64;                // clips of one recording

// One track file of a clip: what it describes and where its parts lie.
struct P2AtomOutput {
  std::string filePath;
  MXFFile* mxfFile = nullptr;
  MXFDataModel* dataModel = nullptr;
  MXFFilePartitions* partitions = nullptr;
  MXFHeaderMetadata* headerMetadata = nullptr;
  MXFPartition* headerPartition = nullptr;
  MXFIndexTableSegment* indexSegment = nullptr;
  MXFIndexTableSegment* indexFirstSegment = nullptr; // picture: edit unit 0
  MXFMetadataSet* descriptor = nullptr;
  // The material package's components, one pair a track of the clip (the
  // timecode track first), and the file package's.
  std::vector<MXFMetadataSet*> materialDurations;
  std::vector<MXFMetadataSet*> fileDurations;

  // Picture.
  std::string codecString;   // the XML's Codec, e.g. "AVC-I_1080/50i"
  uint32_t avcClass = 100;   // 0: DVCPRO HD (8-bit DV frames, a CDCI descriptor, no class)
  std::string frameRateString;
  mxfRational frameRate = {25, 1};
  mxfRational aspectRatio = {16, 9};
  uint32_t verticalSubsampling = 1;
  uint32_t horizSubsampling = 2;
  mxfUL pictureEssenceCoding{};
  uint32_t storedWidth = 0, storedHeight = 0;
  int32_t videoLineMap[2] = {0, 0};
  uint32_t frameSizeFirst = 0; // edit unit 0 with its header
  uint32_t frameSize = 0;      // the others, without
  uint32_t frameLayout = 0;    // 0 full frame, 1 separate fields

  // Sound.
  mxfRational samplingRate = {48000, 1};
  uint32_t bitsPerSample = 16;
  uint16_t blockAlign = 2;
  uint32_t avgBps = 96000;

  mxfRational editRate = {25, 1};
  int64_t duration = 0;      // edit units written: frames, or samples
  mxfUL essenceContainerLabel{};
  mxfUL dataDef{};
  mxfKey essElementKey{};
  bool isPicture = false;
  mxfUMID sourcePackageUID{};
  uint32_t sourceTrackNumber = 0, sourceTrackID = 0;
  uint32_t materialTrackNumber = 0, materialTrackID = 0;
  uint64_t essenceBytes = 0;
  int64_t headerMetadataPos = 0;
  int64_t headerIndexPos = 0;
  int64_t essenceKeyPos = 0;
  bool writeFailed = false;  // an essence write failed: the file is cut
};

// What every file of a clip shares.
struct P2Clip {
  mxfUMID clipID{};
  mxfTimestamp now{};
  int64_t timecodeStart = 0;
  bool dropFrame = false;
  const P2AtomOutput* outputs = nullptr; // the clip's outputs, the picture first
  int count = 0;
};

// A new SMPTE UMID (basic, UUID material number).
mxfUMID newUmid();
// A GUID text ("{xxxxxxxx-xxxx-...}" or 32 hex digits) as 16 bytes; false when
// it is none.
bool guidBytes(const char* text, uint8_t out[16]);

// Opens the file for writing; false with `why` (errno's text).
bool openOutput(P2AtomOutput& o, const std::string& path, std::string* why);
// The header, its index, the body partition and the open essence element;
// 0 after a logged failure.
int createOutput(P2AtomOutput& o, const P2Clip& clip);
// Appends to the essence element; 0 after a logged failure.
int writeEssence(P2AtomOutput& o, const uint8_t* data, uint32_t n);
// The essence length, footer, index, random index pack and the header
// again with the durations of every output of the clip; 0 after a logged
// failure (the file then stays as far as it got).
int completeOutput(P2AtomOutput& o, const P2Clip& clip);
// After a failed write of a sound file: its essence as far as the file
// holds it (bytes still in the write buffer went with the failure), in
// whole samples. Before any output of the clip is completed, as each
// carries every track's duration.
void settleFailedOutput(P2AtomOutput& o);
// Closes the file and frees what the clip's file held.
void releaseOutput(P2AtomOutput& o);

// The two base-36 characters of a clip name that follow from its UMID.
void clipSuffix(const mxfUMID& umid, char out[2]);
// The next free clip name of the card (six characters), with the counter
// file read and rewritten under an exclusive lock, so writers on one card
// get distinct names. A name is free when neither its clip XML nor its
// picture file exists. False with `why`.
bool createClipName(const std::string& cardRoot, const mxfUMID& clipID, std::string* name, std::string* why);

// The black 80 x 60 bitmap (14,454 bytes); a file already there is kept.
// 0, -1 when it cannot be made, -2 when the write fails.
int writeIcon(const std::string& path);

// One clip of a recording as its XML tells it.
struct P2SegmentData {
  mxfUMID ClipID{};
  std::string filename;          // the clip name
  int64_t timecodeStart = 0;
  int64_t offsetInShot = 0;
  int64_t duration = 0;          // frames
  int64_t videoDataSize = 0;
  std::vector<int64_t> audioDataSize; // a channel each
  mxfTimestamp now{};
};

struct P2Document {
  std::string userClipName;
  mxfRational editUnit = {25, 1};
  bool dropFrame = false;
  const P2AtomOutput* picture = nullptr;
  std::vector<const P2AtomOutput*> sounds;
  std::vector<P2SegmentData> segments; // one: the single-clip form
  mxfUMID shotID{};                    // spanned: the recording's
  std::string cardname = "111111111";
  // Texts of the information record ("" when not given).
  std::string editor, composer, episode, scene, shot, take;
};

// The clip metadata XML of clip `i`; 0 after a logged failure.
int writeClipXml(const std::string& path, const P2Document& doc, size_t i);
// "HH:MM:SS:FF" of a frame count at a rate (drop-frame counting at 29.97
// and 59.94 when `drop`).
std::string timecodeText(int64_t frames, const mxfRational& rate, bool drop);

} // namespace p2
