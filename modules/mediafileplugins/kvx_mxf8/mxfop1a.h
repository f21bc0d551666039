// The OP1a file the MXF writers make: header partition with its metadata,
// one body partition of frame-wrapped content packages (a picture element,
// then one sound element of every channel), a footer with the index table
// and the random index pack. Picture elements are of constant size and the
// sound of each frame follows a fixed cadence (29.97: 1602, 1601, 1602,
// 1601, 1602), so each edit unit has its own known slot and pictures and
// sound may arrive in any order. Units of one size get a constant-size
// index; a sound cadence gives one index entry a unit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mxf.h"

namespace mxfw {

// Drop-frame numbering exists at 30 and 60 frames a second only (29.97,
// 59.94): a timecode type that asks for it at another rate counts every
// frame.
inline bool dropFrameAt(bool asked, uint32_t timecodeBase)
{
  return asked && (timecodeBase == 30 || timecodeBase == 60);
}

// A DNxHD compression ID's frame: bytes, component depth, lines stored
// (a field's when interlaced) and width; false for an ID not written.
// DNxHR IDs (1270 4:4:4, 1271 HQX, 1272 HQ, 1273 SQ, 1274 LB) take any picture size
// (`width` x `height`), their bytes following its macroblocks.
struct DnxhdFrame {
  uint32_t bytes, depth, width, height;
  bool interlaced;
};
bool dnxhdFrame(uint32_t id, DnxhdFrame* f, uint32_t width = 0, uint32_t height = 0);
// The ID in a DNxHD frame's header, or 0 when it is not one.
uint32_t dnxhdFrameId(const uint8_t* data, uint32_t size);
// The uncompressed picture container label (ST 384) of the picture height
// and rate, frame- or clip-wrapped.
mxfUL uncompressedContainerLabel(uint32_t height, uint32_t rate, uint32_t scale, bool clipWrapped);
// The H.264 picture coding label of a profile_idc (the high profile's
// for one not listed).
mxfUL h264Coding(uint8_t profile);

// What the start of an MPEG-2 video frame says: the sequence header and
// its extension when the frame opens a sequence, a group-of-pictures
// header, and the first picture's header and coding extension.
struct Mpeg2Picture {
  bool sequenceHeader = false;
  uint32_t width = 0, height = 0;
  uint8_t aspectCode = 0;       // 2: 4:3, 3: 16:9
  uint32_t bitRate = 0;         // bits per second; 0 when not stated
  bool sequenceExtension = false;
  uint8_t profileAndLevel = 0;
  bool progressiveSequence = false;
  uint8_t chromaFormat = 1;     // 1: 4:2:0, 2: 4:2:2, 3: 4:4:4
  bool lowDelay = false;        // no B pictures, and pictures may exceed the buffer
  bool gopHeader = false;
  bool closedGop = false;
  bool picture = false;
  uint16_t temporalReference = 0;
  uint8_t codingType = 0;       // 1 I, 2 P, 3 B
  uint8_t pictureStructure = 3; // 1 top field, 2 bottom field, 3 frame
  bool topFieldFirst = false;
  bool progressiveFrame = false;
};
// Reads the headers before the first slice; false when no picture header
// comes before it (or before the end).
bool parseMpeg2Picture(const uint8_t* data, uint32_t size, Mpeg2Picture* p);

// The index facts of a long-GOP MPEG-2 stream, picture by picture in
// stored order: where each is shown, its flags (random access, sequence
// header, prediction, kind) and the offset of the key frame decoding
// starts from (a B picture of an open GOP shown before its I picture
// needs the GOP before). Also the longest GOP and B-picture run seen.
class Mpeg2GopIndex {
public:
  struct Entry {
    int64_t display;
    int8_t keyOffset;
    uint8_t flags;
  };
  // Reads stored picture `frame`; a sequence header of another size than
  // `width` x `height` is refused unless they are 0. False with `why`, the
  // state unchanged, for a picture no index can take.
  bool note(uint64_t frame, const uint8_t* data, uint32_t size, uint32_t width, uint32_t height, Entry* entry,
            std::string* why);
  bool allClosed() const { return m_allClosed; }
  uint32_t longestGop() const { return std::max(m_maxGop, m_gopLength); }
  uint32_t longestBRun() const { return m_maxB; }

private:
  int64_t m_gopStart = 0;       // stored position of the GOP's first picture
  int64_t m_key = -1;           // the last random-access picture, and the one before
  int64_t m_previousKey = -1;
  uint16_t m_keyReference = 0;  // its temporal reference
  bool m_gopClosed = true;
  bool m_allClosed = true;
  bool m_gopHeaders = false;
  uint32_t m_maxGop = 0, m_gopLength = 0, m_maxB = 0, m_bRun = 0;
};

// The XDCAM code an MPEG-2 video record's code stands for at this size and
// rate (HD422 for 4:2:2, EX otherwise), or the code itself when none fits.
uint32_t mpeg2FamilyCode(uint32_t code, uint32_t width, uint32_t height, uint32_t rate, uint32_t scale,
                         bool interlaced, bool chroma422);

// An AVC-Intra frame as an H.264 byte stream: a reader's 512-byte
// parameter header in front is dropped when the frame has its own
// parameter sets (else they go before it as units), length-prefixed units
// get start codes. False when the bytes are neither form.
bool avcIntraByteStream(const uint8_t* data, uint32_t size, std::vector<uint8_t>* out);
// The preface's identification (this program, a new generation; `product`
// null for a new product id) and the content storage with the file
// package's one essence container (the packages go into `storage`). False
// when a set or item cannot be made.
bool addIdentificationAndStorage(MXFHeaderMetadata* hm, MXFMetadataSet* preface, const char* productName,
                                 const mxfUUID* product, const mxfTimestamp& now, const mxfUMID& filePackage,
                                 uint32_t indexSID, uint32_t bodySID, MXFMetadataSet** storage);
// The parameter sets of an 'avcC' box (size and type first) as start-code
// units; empty when the box is none or cut.
std::vector<uint8_t> avcConfigurationSets(const uint8_t* box, uint32_t size);
// An H.264 frame as a byte stream (as avcIntraByteStream), with `sets`
// (start-code units of the stream's configuration) in front of an IDR
// picture that carries none of its own. False when the bytes are no
// H.264 frame.
bool h264ByteStream(const uint8_t* data, uint32_t size, const std::vector<uint8_t>& sets, std::vector<uint8_t>* out);

// What an H.264 long-GOP frame (a byte stream) says of its place: its
// parameter sets are kept from frame to frame, so each frame's picture
// order count follows from its first slice.
class H264Order {
public:
  struct Picture {
    bool sequenceSet = false; // the frame carries a sequence parameter set
    bool idr = false;
    bool reference = false;
    uint8_t sliceType = 0;    // 0 P, 1 B, 2 I (after the modulo of 5)
    int64_t order = 0;        // picture order count, from the last IDR
  };

  // False with `why` set when the frame has no slice, or a slice names
  // parameter sets not seen, or picture order type 1 (not followed here).
  bool parse(const uint8_t* data, uint32_t size, Picture* p, std::string* why);
  // The last sequence set's profile and chroma format (1 4:2:0, 2 4:2:2).
  uint8_t profile() const { return m_sps.count(m_lastSps) ? m_sps.at(m_lastSps).profile : 0; }
  uint32_t chroma() const { return m_sps.count(m_lastSps) ? m_sps.at(m_lastSps).chroma : 1; }
  // Bits a luma sample (8 for the profiles below high).
  uint32_t depth() const { return m_sps.count(m_lastSps) ? m_sps.at(m_lastSps).depth : 8; }

private:
  struct Sps {
    uint8_t profile = 0;
    uint32_t chroma = 1;
    uint32_t depth = 8;
    bool separatePlanes = false;
    uint32_t frameNumBits = 4, orderType = 0, orderLsbBits = 4;
    bool frameMbsOnly = true;
  };
  struct Pps {
    uint32_t sps = 0;
    bool bottomFieldOrder = false;
  };
  std::map<uint32_t, Sps> m_sps;
  std::map<uint32_t, Pps> m_pps;
  uint32_t m_lastSps = 0;
  int64_t m_prevMsb = 0, m_prevLsb = 0, m_decoded = 0;
};

// The display positions of the pictures [start, end) of one IDR period:
// their ranks by picture order count (`order`, one a picture), ties kept
// in coding order.
template <class Entry>
void settleH264Display(std::vector<Entry>& entries, const std::vector<int64_t>& order, uint64_t start, uint64_t end)
{
  end = std::min<uint64_t>(end, entries.size());
  if (end <= start) return;
  std::vector<uint64_t> shown;
  for (uint64_t i = start; i < end; ++i) shown.push_back(i);
  std::stable_sort(shown.begin(), shown.end(), [&](uint64_t a, uint64_t b) { return order[a] < order[b]; });
  for (uint64_t k = 0; k < shown.size(); ++k) entries[shown[k]].display = int64_t(start + k);
}

struct Op1aSetup {
  // Pictures: uncompressed 8-bit 4:2:2 (Cb Y Cr Y) or 10-bit 4:2:2 v210
  // (lines of 48 pixels a 128 bytes), each a whole frame, or
  // DNxHD (VC-3) frames of one compression ID, each of that ID's size.
  // JPEG 2000 frames (4:2:2) vary in size: they are written in order.
  // MPEG-2 frames (long GOP) vary in size and come in stored order; the
  // first frame's sequence header describes them.
  // AVC-Intra (class 100 and 200) frames are written as they come, in
  // order, each standing alone.
  // DV (25 and 50 Mb/s) frames are of one size by rate and kind; so are
  // DVCPRO HD (DV 100) frames, 1080i at 25 and 29.97, 720p at 50 and 59.94
  // frames a second.
  // H.264 long-GOP frames (with B pictures) vary in size and come in
  // stored order, the first an IDR picture with its parameter sets.
  enum class Coding { Uyvy8, Dnxhd, Jpeg2000, Mpeg2, AvcIntra, Dv25, Dv50, H264, Dv100, V210 };
  Coding coding = Coding::Uyvy8;
  uint32_t dnxhdId = 0; // the compression ID (1235 ...)
  Mpeg2Picture mpeg2;   // the first MPEG-2 frame's headers
  uint32_t code = 0;    // the video record's code (after remapping)
  // H.264: the parameter sets of the source's configuration (a movie's
  // 'avcC'), as start-code units; they go before an IDR frame without its
  // own, so each key frame decodes alone.
  std::vector<uint8_t> h264Sets;
  uint32_t overrideBitRate = 0; // MPEG-2: the bit rate to describe, 0 or all ones for the codec's own
  uint32_t width = 0;
  uint32_t height = 0;
  // Two fields a frame, and which one comes first in time (the upper: the
  // frame's first line).
  bool interlaced = false;
  bool upperFieldFirst = true;
  // JPEG 2000 fields each an element and an edit unit of their own: the
  // rate below is then the fields' (the timecode counts them too).
  bool fieldWrapped = false;
  uint32_t rate = 25;   // frames per second = rate / scale
  uint32_t scale = 1;
  mxfRational aspect = {4, 3};
  // Sound: 0 channels for none; 24-bit PCM at sampleRate, in one track of
  // all channels, a track a channel pair or a track a channel; tracks of
  // one channel are AES3 or wave (BWF) elements.
  enum class SoundLayout { Single, Pairs, Mono };
  uint32_t channels = 0;
  uint32_t sampleRate = 48000;
  SoundLayout soundLayout = SoundLayout::Single;
  bool aes3 = false;
  // An ancillary data track (SMPTE ST 436, captions): each frame's element
  // follows its sound. In units of one size it has a slot of its own, made
  // for an element of ancFirstBytes value bytes (at least 512 bytes).
  bool anc = false;
  uint32_t ancFirstBytes = 0;
  // Start timecode, counted in frames of the rounded base, and its kind.
  int64_t startTimecode = 0;
  bool dropFrame = false;
  std::string productName = "Lumrix";
};

class Op1aWriter {
public:
  Op1aWriter() = default;
  ~Op1aWriter();
  Op1aWriter(const Op1aWriter&) = delete;
  Op1aWriter& operator=(const Op1aWriter&) = delete;

  // Creates the file and writes its open header. False with `error` set.
  bool open(const std::string& path, const Op1aSetup& setup, std::string* error);
  bool isOpen() const { return m_file != nullptr; }

  uint32_t pictureBytes() const { return m_pictureBytes; }
  // Sound samples of a frame (29.97: 1602, 1601, 1602, 1601, 1602 ...),
  // and before it.
  uint32_t samplesIn(uint64_t frame) const;
  uint64_t samplesBefore(uint64_t frame) const;
  // Where the content package of a frame starts, and where its picture's
  // bytes (after key and length) lie in the file, and how many there are.
  uint64_t unitOffset(uint64_t frame) const;
  uint64_t pictureValueAt(uint64_t frame) const;
  uint32_t storedPictureBytes(uint64_t frame) const { return pictureSize(frame); }
  // Sound tracks (elements a content package), the channels of each, and
  // where track `track`'s samples of a frame lie once the frame's unit is
  // whole in the file, and how many bytes they take.
  uint32_t soundTracks() const { return m_soundTracks; }
  uint32_t trackChannels() const { return m_trackChannels; }
  bool unitWritten(uint64_t frame) const
  {
    return frame < m_frames && (!m_setup.channels || (frame < m_soundDone.size() && m_soundDone[frame]));
  }
  uint32_t soundBytes(uint64_t frame) const { return samplesIn(frame) * m_trackChannels * 3; }
  uint64_t soundValueAt(uint64_t frame, uint32_t track) const
  {
    return pictureValueAt(frame) + pictureSize(frame) + uint64_t(track) * (kElementKL + soundBytes(frame)) + kElementKL;
  }
  static constexpr uint32_t kElementKL = 20; // 16-byte key, 4-byte length

  // One picture of exactly pictureBytes() bytes, and in a file with an
  // ancillary track the value of the frame's ancillary element.
  bool writePicture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error,
                    const std::vector<uint8_t>* anc = nullptr);
  // Where a frame's ancillary element value lies (its unit placed).
  uint64_t ancValueAt(uint64_t frame) const
  {
    return soundValueAt(frame, m_soundTracks); // after the last sound element's
  }
  uint32_t ancSlot() const { return m_ancSlot; }
  // `count` samples from sample `position` of the channels in `mask`
  // (bit 0 the first channel), interleaved in the order of their bits,
  // each `bytesPerSample` (2: 16-bit, 4: 24 bits in the top of 32) bytes.
  bool writeSound(uint64_t position, uint32_t count, uint32_t mask, const uint8_t* data, uint32_t bytesPerSample,
                  std::string* error);
  // What is written so far onto the disk (a file read while it grows).
  bool flush(std::string* error);
  // A write to the file failed: nothing more is taken.
  bool failed() const { return m_failed; }
  // A frame this far past the last whole one is refused rather than
  // leaving a hole that large.
  static constexpr uint64_t kMaxGap = 100000;
  static constexpr uint64_t kMaxSoundAhead = 250;
  // The frames written without a gap from the first.
  uint64_t frames() const { return m_frames; }

  // Completes the file: sound slots still open take silence, the footer,
  // its index and the random index pack follow the last whole edit unit,
  // the header is rewritten closed and complete with the durations.
  bool close(std::string* error);
  // Closes the file as it stands, nothing completed (a layout made again
  // before anything but the header was written).
  void abandon();

  static constexpr uint64_t kEssenceStart = 0xA000;

private:
  struct PendingSound {
    // The frame's sound elements as they go to the file: each track's key,
    // length and samples (its channels interleaved, 3 bytes each).
    std::vector<uint8_t> data;
    std::vector<uint32_t> filled;     // samples given, per channel
    bool whole = false;               // every channel's samples given
  };
  bool writeHeader(bool final, std::string* error);
  void releaseMetadata(); // the header metadata and partitions of a closed file
  bool flushSound(uint64_t frame, PendingSound& p, std::string* error);
  // A frame's elements with their keys and lengths, silent (from a spare
  // buffer when there is one); a buffer done with goes back to the spares.
  void startPending(uint64_t frame, PendingSound& p);
  void releasePending(std::map<uint64_t, PendingSound>::iterator it);
  std::vector<std::vector<uint8_t>> m_spare;
  bool writeNextPicture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error,
                        const std::vector<uint8_t>* anc);
  bool writeAnc(uint64_t frame, const std::vector<uint8_t>* anc, std::string* error);
  bool fail(std::string* error, const std::string& what);
  void setDurations(int64_t duration);

  Op1aSetup m_setup;
  MXFFile* m_file = nullptr;
  MXFDataModel* m_dm = nullptr;
  MXFHeaderMetadata* m_hm = nullptr;
  MXFFilePartitions* m_partitions = nullptr;
  MXFPartition* m_header = nullptr;
  MXFPartition* m_body = nullptr;
  std::vector<MXFMetadataSet*> m_durationSets; // every set whose Duration or ContainerDuration follows the length
  mxfUL m_pictureLabel{};
  mxfUL m_codingLabel{};
  mxfKey m_pictureKey{};
  uint32_t m_pictureTrackNumber = 0;
  uint32_t m_depth = 8;
  bool m_variable = false;               // pictures of any size up to m_pictureBytes, in order
  std::vector<uint64_t> m_unitStart;     // variable: where each placed unit starts, and the next
  std::vector<uint32_t> m_pictureSizes;  // variable: each placed picture's bytes
  uint32_t pictureSize(uint64_t frame) const
  {
    return m_variable ? (frame < m_pictureSizes.size() ? m_pictureSizes[frame] : 0) : m_pictureBytes;
  }
  uint32_t m_pictureBytes = 0;
  uint32_t m_ancSlot = 0;                // units of one size: the ancillary element and its fill
  mxfKey m_ancKey{};
  uint64_t frameOfSample(uint64_t sample) const;

  uint32_t m_soundTracks = 0;            // sound elements in a content package
  uint32_t m_trackChannels = 0;          // channels of each
  std::vector<mxfKey> m_soundKeys;
  std::vector<uint32_t> m_soundTrackNumbers;
  mxfUL m_soundLabel{};
  uint32_t m_samplesPerFrame = 0;        // the most of any frame
  std::vector<uint32_t> m_cadence;       // samples of successive frames, repeating
  uint64_t m_cadenceTotal = 0;
  bool m_constantSize = true;            // every content package of one size
  uint64_t m_editUnit = 0;               // bytes of a package without its samples
  std::vector<bool> m_pictureDone;
  std::vector<bool> m_soundDone;
  std::map<uint64_t, PendingSound> m_pending;
  uint64_t m_frames = 0;
  // MPEG-2: each stored frame's display position, key-frame offset and
  // index flags; the GOP the frames belong to.
  using MpegUnit = Mpeg2GopIndex::Entry;
  bool noteMpegPicture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error);
  bool noteH264Picture(uint64_t frame, const uint8_t* data, uint32_t size, std::string* error);
  // H.264: the frames since the last IDR take their display positions from
  // their picture order counts once the period is whole.
  void settleH264Period(uint64_t end);
  H264Order m_h264;
  std::vector<int64_t> m_h264Order;
  std::vector<MpegUnit> m_mpeg;
  Mpeg2GopIndex m_gops;
  int64_t m_gopStart = 0;       // H.264: stored position of the last IDR picture
  int64_t m_key = -1;
  uint32_t m_indexSize = 5000;  // entries a footer index segment
  MXFMetadataSet* m_pictureSet = nullptr;
  std::vector<uint8_t> m_avcFrame;        // an AVC-Intra frame as written
  bool m_failed = false;
  std::string m_failWhy;                 // the first failure
};

} // namespace mxfw
