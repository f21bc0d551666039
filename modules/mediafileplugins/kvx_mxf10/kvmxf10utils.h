// The XDCAM HD422 file: OP1a with KAG 512, the header metadata padded to a
// fixed offset, frame-wrapped content packages (system item, MPEG-2
// picture, one AES3 element a mono channel in a fixed slot), a body
// partition every `indexSize` frames carrying the index of the frames
// before it, and a footer with the whole index and the random index pack.
// Everything is written forwards; only the header is rewritten at the end
// (and, when asked, at every body partition), so a file that may not seek
// is complete except for its header's durations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mxf.h"
#include "mxfop1a.h"

namespace mxfw {

struct XdcamSetup {
  // Where the first body partition starts: the header metadata is padded
  // up to it, and the essence begins 512 bytes later.
  uint64_t headerEnd = 0x4000;
  uint32_t channels = 8;        // mono 24-bit 48 kHz tracks
  uint32_t indexSize = 240;     // frames between body partitions
  uint32_t soundSlot = 6144;    // bytes every sound element takes with its fill
  mxfRational editRate = {25, 1};
  uint8_t rateByte = 0x04;      // the system item's content package rate
  uint32_t framesPerSecond = 25; // the sound cadence's base (29 and 59 for the 1.001 rates)
  // Picture: stored and displayed sizes (a field's when interlaced).
  uint32_t storedWidth = 1920, storedHeight = 544, displayWidth = 1920, displayHeight = 540;
  uint8_t frameLayout = 1;      // 0 full frame, 1 separate fields
  uint32_t lineMap[2] = {21, 584};
  uint8_t signalStandard = 4;
  uint8_t codedContentType = 2; // 1 progressive, 2 interlaced
  mxfUL coding{};               // picture essence coding
  uint8_t profileLevel = 130;
  uint32_t bitRate = 50000000;
  uint32_t verticalSubsampling = 1;
  uint16_t maxGop = 12;
  uint16_t bPictures = 2;
  mxfRational aspect = {16, 9};
  int64_t startTimecode = 0;    // material package
  int64_t startTimecodeSource = 0;
  bool dropFrame = false;
  uint32_t timecodeType = 8;    // tcconv type of the system items' timecodes
  bool liveDurations = false;   // rewrite the header's durations at every body partition
  bool noSeeks = false;         // never seek: the header stays as first written
  uint32_t minorVersion = 2;
  // D-10 (the AS-11 X1 shape): each picture in a slot of `pictureSlot`
  // bytes with its fill, the eight channels in one AES3 element in the
  // sound slot, the essence in the header partition after a constant-size
  // index, no body partitions and no footer index. `container` is the
  // picture's (and the sound's) container label.
  bool d10 = false;
  uint32_t pictureSlot = 0;
  mxfUL container{};
  // AVC-Intra 100 (the AS-11 X2 shape): KAG 1, no system item, each
  // picture of exactly pictureSlot bytes with its key and length, sixteen
  // mono wave elements without fill, the constant-size index in a
  // partition of its own before the essence's body partition.
  bool avcIntra = false;
  // XAVC 4:2:2 (type 198): as D-10 (the index in the header partition at
  // `indexAt`, the essence from `essenceAt`), with eight mono AES3
  // elements in slots and a 512-byte slot of fill ending the package.
  bool xavc = false;
  uint64_t indexAt = 0, essenceAt = 0;
  // HDCAM SR (type 186): the XAVC shape with twelve channels, MPEG-4
  // Visual pictures described by a CDCI (4:2:2) or RGBA (4:4:4)
  // descriptor with an MPEG-4 sub-descriptor, and an ancillary-data
  // element (track 16, always present) closing every package in a block
  // of `ancSlot` bytes.
  bool hdcamSr = false;
  // XAVC long GOP (types 192 and 214): H.264 pictures in the XDCAM layout,
  // an AVC byte stream container and a 10-bit CDCI descriptor.
  bool avcLongGop = false;
  // XAVC (4:2:2 and long GOP): the stream's parameter sets as start-code
  // units (from a movie file's configuration); frames of length-prefixed
  // units become a byte stream, these sets before an IDR picture that
  // carries none.
  std::vector<uint8_t> h264Sets;
  bool rgba = false;
  uint32_t horizontalSubsampling = 2;
  uint32_t ancSlot = 0;
  // An ancillary-data track (SMPTE 436, captions): its element closes
  // every package, after the sound. In the constant-size shapes it takes
  // `ancSlot` bytes with its fill; in the XDCAM layout it is filled to the
  // next KAG boundary. HDCAM SR always has one.
  bool anc = false;
  bool hasAnc() const { return anc || hdcamSr; }
  bool cbr() const { return d10 || avcIntra || xavc; }
  // HDF: the header closed and complete from the start, the multiple
  // mappings label in every partition, the system item's bitmap.
  bool headerClosed = false;
  const char* productName = "Lumrix XDCAM HD422 writer"; // the Identification's
  bool multipleMappingsLabel = false;
  uint8_t systemBitmap = 0x50;
};

// The XDCAM layout of an MPEG-2 stream whose first picture is `first`:
// the profile (HD422 for 4:2:2, EX for 4:2:0) by size, rate and fields.
// False with `why` for a stream no XDCAM profile takes.
bool xdcamLayout(const Mpeg2Picture& first, uint32_t width, uint32_t height, uint32_t rate, uint32_t scale,
                 bool interlaced, uint32_t dataRateKbps, XdcamSetup* s, std::string* why);

// The XDCAM layout of an H.264 long-GOP stream (XAVC long GOP) of this
// size, rate and field order; false with `why` for one no profile takes.
bool xavcLongGopLayout(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, bool interlaced, XdcamSetup* s,
                       std::string* why);

// Sound samples of picture n at `framesPerSecond` (23, 29 and 59 for the
// 1.001 rates; 29.97: 1602, 1601, 1602, 1601, 1602); 0 for a rate without
// a cadence.
uint32_t xdcamSamplesForFrame(uint64_t n, uint32_t framesPerSecond);

class XdcamWriter;

// Sound depths the profiles carry in their 24 bits: 16-bit samples are
// widened, 32-bit words (the host's and the boards' containers) give their
// top 24 bits; 0 is a record that does not say.
inline bool soundDepthCarried(uint32_t bitsPerSample)
{
  return bitsPerSample == 0 || bitsPerSample == 16 || bitsPerSample == 20 || bitsPerSample == 24 ||
         bitsPerSample == 32;
}

// The channels one sound write names: a run of adjacent channels (a pair,
// or all) within the file's, `count` samples in 32-bit or 16-bit
// containers (their width in `sampleBytes`). False with `why` otherwise.
bool soundRun(uint32_t channelMask, uint32_t count, uint32_t length, uint32_t capacity, uint32_t fileChannels,
              uint32_t* first, uint32_t* channels, std::string* why, uint32_t* sampleBytes = nullptr);

// Sound written before the first picture (before the file exists), held
// up to the channel buffers' worth and handed on with that picture.
class EarlySound {
public:
  bool hold(uint32_t first, uint32_t channels, const uint8_t* data, uint32_t samples, std::string* why);
  bool drain(XdcamWriter& w, std::string* why);
  void clear()
  {
    m_held.clear();
    m_bytes = 0;
  }

private:
  struct Block {
    uint32_t first, channels, samples;
    std::vector<uint8_t> data;
  };
  std::vector<Block> m_held;
  size_t m_bytes = 0;
};

class XdcamWriter {
public:
  XdcamWriter() = default;
  ~XdcamWriter();
  XdcamWriter(const XdcamWriter&) = delete;
  XdcamWriter& operator=(const XdcamWriter&) = delete;

  bool open(const std::string& path, const XdcamSetup& setup, std::string* error);
  bool isOpen() const { return m_file != nullptr; }
  // One stored picture with its timecode (a frame count) and user bits.
  // The sound of the picture before is written first.
  bool writePicture(const uint8_t* data, uint32_t size, int64_t timecode, uint32_t userBits, std::string* error);
  // Samples of `channels` channels from `firstChannel`, interleaved, each a
  // 32-bit container with the sample in its top 24 bits. Held until the
  // package they belong to is written; more than the buffers hold is
  // refused.
  bool addSound(uint32_t firstChannel, uint32_t channels, const uint8_t* data, uint32_t samples, std::string* error);
  // The ancillary element value (SMPTE 436) of the picture just written;
  // it goes out with that package's sound. Refused (the element stays
  // empty) in a file without the track, over 8 KB, or when it does not
  // fit the package's ancillary slot.
  bool setAnc(const std::vector<uint8_t>& value, std::string* error);
  uint64_t frames() const { return m_frames; }
  // The source package's tracks start at this edit unit (given at the
  // end: 0 when negative or not below the frames written).
  void setSourceOrigin(int64_t origin) { m_sourceOrigin = origin; }
  // A write to the file failed: nothing more is taken.
  bool failed() const { return m_failed; }
  // Completes the file: the last package's sound, the footer with the
  // index and the random index pack, the header closed and complete.
  bool close(std::string* error);

  static constexpr uint32_t kChannelBufferBytes = 1048576;

  // Where the elements of the packages written lie, for the real-time
  // index: picture n's value and size; once its package's sound is in the
  // file (unitWritten), channel c's value and the bytes it takes.
  uint64_t pictureValueAt(uint64_t n) const { return m_pictureValues[n]; }
  bool unitWritten(uint64_t n) const { return n < m_soundValues.size(); }
  uint64_t soundValueAt(uint64_t n, uint32_t channel) const
  {
    return m_soundValues[n] + (m_s.d10 ? 0 : uint64_t(channel) * m_s.soundSlot);
  }
  // Package n's ancillary element value, once its package is whole.
  uint64_t ancValueAt(uint64_t n) const { return m_ancValues[n]; }
  uint32_t soundBytes(uint64_t n) const
  {
    const uint32_t samples = xdcamSamplesForFrame(n, m_s.framesPerSecond);
    return m_s.d10 ? 4 + 32 * samples : 3 * samples;
  }

private:
  struct Entry {
    uint64_t streamOffset;
    uint32_t sliceOffset;
    uint8_t flags;
    int8_t keyOffset;
    int64_t display;
  };
  bool fail(std::string* error, const std::string& what);
  bool writeHeader(std::string* error);
  bool flushSound(std::string* error);
  bool writeBodyPartition(std::string* error);
  bool writeIndex(uint64_t first, uint64_t count, bool footer, std::string* error);
  uint64_t indexBytes(uint64_t first, uint64_t count, uint64_t perSegment);
  bool noteMpegPicture(const uint8_t* data, uint32_t size, std::string* error);
  bool hdcamPicture(MXFMetadataSet* picture, std::string* error);
  bool noteH264Picture(const uint8_t* data, uint32_t size, std::string* error);
  // H.264: the frames since the last IDR picture (from m_idr) take their
  // display positions from their picture order counts.
  H264Order m_h264;
  std::vector<int64_t> m_h264Order;
  uint64_t m_idr = 0;
  bool mpeg4SubDescriptor(MXFMetadataSet* picture, std::string* error);
  bool avcSubDescriptor(MXFMetadataSet* picture, std::string* error);
  bool noteAvcProfile(const uint8_t* data, uint32_t size, std::string* error);
  bool rewriteHeader(int64_t duration, std::string* error);
  void setDurations(int64_t duration);
  MXFIndexTableSegment* newSegment(uint64_t first, uint64_t count);

  XdcamSetup m_s;
  MXFFile* m_file = nullptr;
  MXFDataModel* m_dm = nullptr;
  MXFHeaderMetadata* m_hm = nullptr;
  MXFFilePartitions* m_partitions = nullptr;
  MXFPartition* m_header = nullptr;
  std::vector<MXFMetadataSet*> m_durationSets;
  std::vector<MXFMetadataSet*> m_sourceTracks;
  int64_t m_sourceOrigin = 0;
  MXFMetadataSet* m_pictureSet = nullptr;
  MXFMetadataSet* m_avcSub = nullptr; // until the first picture gives its profile
  mxfUL m_pictureLabel{}, m_soundLabel{};
  mxfUMID m_sourceUmid{};
  std::vector<mxfKey> m_soundKeys;
  uint64_t m_headerMetadataPos = 512;
  uint64_t m_cbrIndexPos = 0;   // D-10: the constant-size index segment
  uint64_t m_firstEssence = 0;  // where the first package starts
  std::vector<uint64_t> m_packageEnds; // the file position after each whole package
  std::vector<uint64_t> m_pictureValues, m_soundValues, m_ancValues;
  std::vector<uint8_t> m_ancValue; // the next package's ancillary element value
  uint64_t m_cutEnd = 0;
  bool recoverCut();
  mxfKey m_pictureKey{};
  uint32_t m_pictureTrackNumber = 0;
  std::vector<uint8_t> m_pair;  // D-10: one pair's samples as 32-bit words
  std::vector<uint8_t> m_avcFrame; // AVC-Intra: the frame as written
  bool writeCbrIndex(std::string* error);
  bool writeAnc(std::string* error);
  uint32_t ancTrackId() const { return m_s.hdcamSr ? 16 : (m_s.d10 ? 8 : m_s.channels) + 4; }
  uint64_t m_essenceStart = 0;  // bytes before the current point that are not essence
  uint64_t m_frames = 0;
  uint64_t m_indexed = 0;       // frames whose index went into a body partition
  uint16_t m_continuity = 0;
  bool m_soundOwed = false;     // the last package still lacks its sound
  // Per channel: 24-bit samples waiting for their package.
  std::vector<std::vector<uint8_t>> m_sound;
  std::vector<uint32_t> m_soundFill;
  std::vector<uint8_t> m_zeros;      // silence and fill: one zero block
  std::vector<uint8_t> m_soundOut;   // the sound elements of one package
  std::vector<Entry> m_entries;
  Mpeg2GopIndex m_gops;
  bool m_failed = false;
  std::string m_failWhy;
};

} // namespace mxfw
