// One OP-Atom track file: its Avid header metadata, the clip-wrapped
// essence (one KLV whose length is patched at the end, so a frame is one
// write), the footer's index segment and the random index pack. The DNxHD
// and PCM classes give the descriptor, the keys and the labels.
#ifndef LUMRIX_KVX_MXF5_OPATOM_TRACK_H
#define LUMRIX_KVX_MXF5_OPATOM_TRACK_H

#include <memory>
#include <string>
#include <vector>

#include "avid_header_metadata.h"
#include "mxfop1a.h"

struct OPAtomTrackParams {
  uint32_t essenceType = 0;
  uint32_t trackIndex = 1;   // 1-based: the material track id
  uint32_t trackNumber = 1;  // the _V01 / _A01 number
  mxfRational editRate = {25, 1};
  uint32_t width = 0, height = 0;
  uint32_t maxFrameSize = 0;
  std::string fileBasePath;  // the clip's path without extension, where the file is written
  std::string mediaBasePath; // where the file is at close (moved there), when not the same
  std::string sourceName;
  std::u16string formatName;      // the "_EXPORT" attribute's "Video"
  mxfRational aspect = {16, 9};   // the display aspect: the picture descriptor and the comments
  bool interlaced = false;        // two fields a frame (ProRes: described as separate fields)
};

// The clip's packages, shared by every file: one material package UMID,
// and the tape package with a track for every track of the clip (pictures
// first, then the channels) and a timecode track.
struct OPAtomClipTrack {
  uint32_t trackId;      // the material track id (T)
  uint32_t trackNumber;  // N of _V01 / _A01
  bool picture;
  mxfUMID filePackage;
  bool data = false;     // the caption data track
};
struct OPAtomClip {
  mxfUMID material{}, tape{};
  std::string tapeName;
  std::vector<OPAtomClipTrack> tracks;
  int64_t startTimecode = 0;  // frames
  int64_t tapeStart = 0;      // frames: where the file tracks start on the tape
  bool dropFrame = false;
};

// A track of one of the file's packages, its sequence and the sequence's
// component (a source clip, or the timecode component).
struct OPAtomTrackSets {
  mxfpp::MetadataSet* track = nullptr;
  mxfpp::MetadataSet* sequence = nullptr;
  mxfpp::MetadataSet* component = nullptr;
};

// "file:///" and the path with every "\\" turned into "/" (an absolute
// path keeps its single leading slash).
std::string fileUrl(const std::string& path);

class OPAtomTrack {
 public:
  virtual ~OPAtomTrack();
  OPAtomTrack(const OPAtomTrack&) = delete;
  OPAtomTrack& operator=(const OPAtomTrack&) = delete;

  // Builds the header metadata (the clip's packages and this track's file
  // package) and names the file; throws mxfpp::MXFException.
  void createHeaderMetadata(const mxfTimestamp& now, const OPAtomClip& clip, const mxfUMID& filePackage,
                            const mxfUL& operationalPattern);
  // The clip's lengths for the material package's tracks: pictures in
  // frames, sound in samples (set before finishFile; by default this
  // track's own count for its kind).
  void setClipDurations(int64_t pictureFrames, int64_t samples);
  // The header written by createFile gives these durations (a clip read
  // while it is written shows its expected length); finishFile sets the
  // real ones.
  void expectDurations(int64_t pictureFrames, int64_t samples);
  // Creates the file up to its essence; false (logged) when it cannot be.
  bool createFile();
  // One frame, or one block of one channel's samples. False when the file
  // is absent or failed; a failed track takes nothing more.
  bool write(const uint8_t* data, uint32_t size);
  // Durations, footer, index, header rewrite; false when the file could
  // not be completed. A second call does nothing.
  bool finishFile();
  // What is written so far onto the disk, a clip-wrapped element's length
  // counting it, so that an editor reads the file while it grows.
  bool flush();
  // A clip of its AAF only: the lengths go into the header metadata, no
  // file exists.
  void finishAAFOnly(uint32_t units);
  // The finished file to its place at close (the media base path); the
  // file stays where it is written when it cannot be moved (false, logged).
  bool moveToMediaPath();

  const std::string& fileName() const { return m_fileName; }
  uint32_t frameCount() const { return m_frameCount; }
  AvidHeaderMetadataEx* headerMetadata() const { return m_header.get(); }
  virtual bool isPicture() const = 0;
  virtual bool isData() const { return false; }
  bool isSound() const { return !isPicture() && !isData(); }
  // The sets a clip file borrows or copies (valid once the header
  // metadata is built).
  mxfpp::MetadataSet* materialPackage() const { return m_materialPackage; }
  const OPAtomTrackSets& materialTrack() const { return m_materialTrack; }
  mxfpp::MetadataSet* filePackage() const { return m_filePackage; }
  const OPAtomTrackSets& fileTrack() const { return m_fileTrack; }
  mxfpp::MetadataSet* descriptor() const { return m_descriptor; }
  mxfpp::MetadataSet* locator() const { return m_locator; }
  mxfpp::MetadataSet* tapePackage() const { return m_tapePackage; }
  const OPAtomTrackSets& tapeTrack() const { return m_tapeTrack; }
  const OPAtomTrackSets& timecodeTrack() const { return m_timecodeTrack; }
  mxfpp::MetadataSet* importDescriptor() const { return m_importDescriptor; }
  mxfRational editRate() const { return trackEditRate(); }

 protected:
  // The class's essence element key, its registered essence container
  // label and its descriptor's set key.
  struct Kind {
    mxfKey elementKey;
    mxfUL containerLabel;
    const mxfKey* descriptorKey;
  };
  OPAtomTrack(const OPAtomTrackParams& params, const Kind& kind) : m_params(params), m_kind(kind) {}
  const mxfKey& essenceElementKey() const { return m_kind.elementKey; }
  const mxfUL& essenceContainerLabel() const { return m_kind.containerLabel; }
  virtual void setupDescriptor(mxfpp::MetadataSet* descriptor) = 0;
  virtual void updateDescriptor();
  // Samples for sound (size / bytes per sample), 1 for a picture.
  virtual uint32_t unitsOf(uint32_t size) const = 0;
  virtual uint32_t editUnitByteCount() const;
  // Called before a frame's bytes are counted (variable-size classes keep
  // its index entry).
  // False refuses the frame (nothing is written).
  virtual bool noteFrame(uint64_t /*streamOffset*/, const uint8_t* /*data*/, uint32_t /*size*/) { return true; }
  // The essence bytes of the whole units within `bytes`, and their count.
  virtual uint64_t wholeBytes(uint64_t bytes, uint32_t* units);
  // The footer's index segment: constant size by default.
  virtual void writeIndexSegment(mxfpp::IndexTableSegment& segment);
  mxfRational trackEditRate() const;

  OPAtomTrackParams m_params;
  Kind m_kind;
  std::unique_ptr<mxfpp::DataModel> m_dataModel;
  std::unique_ptr<AvidHeaderMetadataEx> m_header;
  std::unique_ptr<mxfpp::File> m_file;
  mxfpp::MetadataSet* m_descriptor = nullptr;
  mxfpp::MetadataSet* m_locator = nullptr;
  mxfpp::MetadataSet* m_materialPackage = nullptr;
  mxfpp::MetadataSet* m_filePackage = nullptr;
  mxfpp::MetadataSet* m_tapePackage = nullptr;
  mxfpp::MetadataSet* m_importDescriptor = nullptr;
  OPAtomTrackSets m_materialTrack, m_fileTrack, m_tapeTrack, m_timecodeTrack;
  std::vector<::MXFMetadataSet*> m_durationSets;  // this file track's sequence and clip
  // The material package's sequences and clips, with whether they count
  // pictures.
  std::vector<std::pair<::MXFMetadataSet*, bool>> m_materialDurationSets;
  int64_t m_clipFrames = -1, m_clipSamples = -1;
  std::string m_fileName;
  std::string m_mediaName;  // the file's name at close
  mxfUL m_op{};
  uint32_t m_frameCount = 0;
  uint64_t m_essenceBytes = 0;
  int64_t m_essencePosition = 0;
  int64_t m_indexPosition = 0;
  int64_t m_headerPosition = 0;
  bool m_failed = false;
  bool m_finished = false;

 private:
  void writeHeaderArea();
  void keepWholeUnits();
  void setHeaderDurations();
};

// DNxHD / DNxHR pictures of one compression ID, each frame that ID's size.
std::unique_ptr<OPAtomTrack> createDNXTrack(const OPAtomTrackParams& params, uint32_t compressionId);
// ProRes 422 (type 77 'apcn'), LT (78 'apcs') or HQ (79 'apch'), frames
// of any size, each with its index entry.
std::unique_ptr<OPAtomTrack> createProresTrack(const OPAtomTrackParams& params, uint32_t essenceType);
// IMX 30, 40, 50 Mb/s (types 9, 11, 13 625 lines; 10, 12, 14 525 lines),
// each frame the format's constant size (imxFrameBytes; 0 for another
// type).
std::unique_ptr<OPAtomTrack> createIMXTrack(const OPAtomTrackParams& params, uint32_t essenceType);
uint32_t imxFrameBytes(uint32_t essenceType);
// DV 25 Mb/s (types 37 625i, 38 525i, 39 625p, 40 525p), frames of the
// standard's size.
std::unique_ptr<OPAtomTrack> createDVCTrack(const OPAtomTrackParams& params, uint32_t essenceType);
// AVC-Intra 100 (types 15 1080p, 16 1080i, 19 720p) as H.264 byte
// stream, frames of one size.
std::unique_ptr<OPAtomTrack> createAVCiTrack(const OPAtomTrackParams& params, uint32_t essenceType);
// MPEG-2 long GOP (XDCAM HD422 / EX) in stored order; each picture's
// index entry (display offset, key frame, kind) from its headers. `first`
// is what the first picture's sequence header and extension say.
std::unique_ptr<OPAtomTrack> createXDCAMTrack(const OPAtomTrackParams& params, const mxfw::Mpeg2Picture& first);
// The clip's ancillary data (SMPTE 436 elements, one a frame), NAME_D01.mxf.
std::unique_ptr<OPAtomTrack> createDataTrack(const OPAtomTrackParams& params);
// 8-bit 4:2:2 UYVY pictures of the parameters' size; null (logged) for a
// size it does not take.
std::unique_ptr<OPAtomTrack> createUncompressedTrack(const OPAtomTrackParams& params);
// H.264 long-GOP pictures (byte stream frames in stored order, the first
// an IDR picture); null (logged) without a size.
std::unique_ptr<OPAtomTrack> createH264Track(const OPAtomTrackParams& params);
// One channel of PCM, bytesPerSample 2 or 3, at 48 kHz.
std::unique_ptr<OPAtomTrack> createPCMTrack(const OPAtomTrackParams& params, uint32_t bytesPerSample);

#endif
