// One track file of an interoperable master or digital cinema package: an
// MXF file of one essence track.
// Interoperable master (OP1a): pictures are JPEG 2000 frames, one element
// each, with an index partition after every segment of frames and the last
// one before the footer; sound is all in one clip-wrapped element of
// interleaved 24-bit PCM. Every partition carries the real BodyOffset.
// Digital cinema (OP-Atom): the essence follows the header metadata in the
// header partition, an element an edit unit (sound: the samples of one
// picture), and the footer holds the index, in segments whose entry arrays
// fit a local set. Preface and partitions name the same pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mxf.h"

namespace mxfpkg {

struct TrackSetup {
  bool picture = true;
  bool opAtom = false;       // the digital cinema layout
  uint32_t samplesPerUnit = 0; // OP-Atom sound: samples an element
  mxfUMID filePackage{};     // its material number is the asset's identifier
  mxfUMID materialPackage{};
  mxfRational editRate = {24, 1};
  mxfRational timecodeRate = {24, 1}; // the pictures' rate, for both files
  mxfTimestamp now{};
  int64_t startTimecode = 0;
  bool dropFrame = false;
  // Pictures: stored size (a field's when frameLayout is 1), layout, line
  // map, aspect; CDCI 4:2:2 10-bit or RGBA (XYZ 12-bit); JPEG 2000 profile.
  uint32_t width = 0, height = 0;
  uint8_t frameLayout = 0;
  uint32_t lineMap[2] = {0, 0};
  mxfRational aspect = {16, 9};
  bool rgba = false;
  uint16_t rsiz = 3;
  mxfUL codingLabel{};
  uint32_t indexSegmentLength = 1440; // frames between index partitions
  // Sound: channels of 24 bits at sampleRate; optional 5.1 soundfield label.
  uint32_t channels = 6;
  uint32_t sampleRate = 48000;
  bool soundfieldLabel = false;
  mxfUMID mcaLink{};
};

class TrackFile {
public:
  TrackFile() = default;
  ~TrackFile();
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;

  // Creates the file and writes its header and first body partition.
  bool open(const std::string& path, const TrackSetup& setup, std::string* error);
  bool isOpen() const { return m_file != nullptr; }
  const std::string& path() const { return m_path; }
  const TrackSetup& setup() const { return m_setup; }
  // The essence descriptor's instance identifier (what a playlist's
  // source encoding names).
  const mxfUUID& descriptorId() const { return m_descriptorId; }

  bool writePicture(const uint8_t* data, uint32_t size, std::string* error);
  // Interleaved samples of every channel, 3 bytes each.
  bool writeSound(const uint8_t* data, uint32_t size, std::string* error);
  uint64_t frames() const { return m_frames; }
  uint64_t samples() const { return m_soundBytes / (3ull * m_setup.channels); }
  // Edit units written: pictures, samples (clip-wrapped) or elements.
  uint64_t editUnits() const;

  // The last index, footer, random index pack, durations in the header;
  // `pictures` is the timecode track's duration (OP-Atom sound is padded
  // with silence to as many elements). After a failed essence write the
  // file is completed the same way with the whole edit units before it
  // (and false is answered).
  bool close(int64_t pictures, std::string* error);

private:
  bool writeHeader(std::string* error);
  bool writeIndexSegment(uint64_t start, uint64_t count, std::string* error);
  bool newBody(std::string* error);
  bool fail(std::string* error, const std::string& what);

  TrackSetup m_setup;
  std::string m_path;
  uint32_t m_trackNumber = 0;
  mxfKey m_elementKey{};
  MXFFile* m_file = nullptr;
  MXFDataModel* m_dm = nullptr;
  MXFHeaderMetadata* m_hm = nullptr;
  MXFFilePartitions* m_partitions = nullptr;
  MXFPartition* m_header = nullptr;
  std::vector<MXFMetadataSet*> m_durationSets;
  std::vector<MXFMetadataSet*> m_timecodeSets;
  MXFMetadataSet* m_descriptor = nullptr;
  mxfUUID m_descriptorId{};
  int64_t m_headerPos = 0;
  std::vector<uint64_t> m_offsets; // each picture's essence offset
  uint64_t m_essenceBytes = 0;     // keys, lengths and values of the elements so far
  uint64_t m_frames = 0;
  uint64_t m_indexed = 0;         // pictures in the index partitions so far
  uint64_t m_soundBytes = 0;
  int64_t m_clipLengthPos = -1;    // where the sound element's length goes
  std::vector<uint8_t> m_unit;     // OP-Atom sound: the element being filled
  uint64_t m_units = 0;
  bool writeUnit(std::string* error);
  bool writeFooterIndex(std::string* error);
  bool m_failed = false;
  bool m_essenceFailed = false; // the failure was an essence write's
  int64_t m_wholeEnd = 0;       // the file's end after its last whole element
  // Back to the end of the last whole element after a failed essence write.
  bool cutToWholeUnits(std::string* error);
};

// What a JPEG 2000 codestream's SIZ marker says: profile, size, and
// each component's depth and subsampling. False for bytes that do not
// start a codestream with one.
struct J2kSiz {
  uint16_t rsiz = 0;
  uint32_t width = 0, height = 0;
  uint16_t components = 0;
  uint8_t depth[4] = {}, xr[4] = {}, yr[4] = {};
};
bool jpeg2000Siz(const uint8_t* data, uint32_t size, J2kSiz* siz);
// The codestream of a frame: the frame itself, or the contents of the
// 'jp2c' box of a JP2 file (as movies carry JPEG 2000); MXF holds bare
// codestreams. False when there is none.
bool jpeg2000Codestream(const uint8_t* data, uint32_t size, uint32_t* offset, uint32_t* length);

// A new UMID: the MXF library's label and a new material number.
mxfUMID newUmid();

} // namespace mxfpkg
