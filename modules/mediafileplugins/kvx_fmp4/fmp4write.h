// Box records of the fragmented MP4 writer and their serialization: the
// initialisation part (ftyp, moov with mvex) and each fragment (moof, then
// mdat). Fields go out big-endian one by one; a box's size is written when
// it is complete, the runs' data offsets once the fragment box is. Every
// write is checked: a failed one makes the whole operation report failure.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kvos.h"

namespace fmp4 {

// Track numbering of written files: one track of each kind, in this order.
enum WriteTrack : uint32_t { kWriteVideo = 0, kWriteAudio = 1, kWrite608 = 2, kWrite708 = 3, kWriteTracks = 4 };
constexpr uint32_t TrackIdOf(uint32_t kind) { return kind + 1; }
// Sound tracks past the first (one a pair of channels) follow them.
constexpr uint32_t kMoreSoundTrackId = TrackIdOf(kWriteTracks);

// The output: a file handle, its write position and whether every write
// so far succeeded. Fields are gathered and go out in one write (a box's
// size patched in place while gathered); the box writers below hand them
// on at their end, as does the destructor.
class BoxWriter {
public:
  explicit BoxWriter(KVHANDLE file) : m_file(file) {}
  ~BoxWriter() { flush(); }
  BoxWriter(const BoxWriter&) = delete;
  BoxWriter& operator=(const BoxWriter&) = delete;
  bool ok() const { return m_ok; }
  int64_t tell() const;
  bool seek(int64_t at);
  bool bytes(const void* p, size_t n);
  // What is gathered, written; false when this or an earlier write failed.
  bool flush();
  bool u8(uint8_t v) { return bytes(&v, 1); }
  bool u16(uint16_t v);
  bool u24(uint32_t v);
  bool u32(uint32_t v);
  bool u64(uint64_t v);
  bool fcc(const char* four) { return bytes(four, 4); }
  // Size placeholder and type; the mark keeps where the box starts.
  bool beginBox(int64_t* mark, const char* type);
  // Writes the size of the box begun at mark (refused, and failed, at 4 GiB
  // or more: those boxes are the media data's, written by WriteMediaDataBox).
  bool endBox(int64_t mark);
  // The byte count of a descriptor length: 4, or the shortest form.
  static uint32_t DescriptorLengthSize(uint32_t value, bool shortest);
  bool descriptorLength(uint32_t value, bool shortest);

private:
  KVHANDLE m_file;
  bool m_ok = true;
  std::vector<uint8_t> m_gathered;
  int64_t m_base = -1; // file position of the first gathered byte; -1 none gathered
  size_t m_at = 0;     // the cursor within them
};

struct FileTypeRecord {
  char majorBrand[5] = "iso6";
  uint32_t minorVersion = 0x1FFF;
  std::vector<std::string> brands{"iso6", "dash", "msix"};
};

// The stream formats the set-up operations read.
struct StreamFormats {
  int32_t width = 0, height = 0;
  uint32_t rate = 30000, scale = 1001; // video
  uint32_t audioRate = 48000;
  uint16_t audioChannels = 2;
};

struct EsConfig { // the decoder configuration of an 'esds'
  uint8_t objectType = 0x40, streamType = 0x15;
  uint32_t bufferSize = 0, maxBitrate = 0, avgBitrate = 0;
  std::vector<uint8_t> specificInfo;
  uint16_t esId = 0;
  uint8_t esFlags = 0;
};

struct TrackWriteRecord {
  bool present = false;
  uint32_t trackId = 0;
  uint64_t duration = 0;          // tkhd, in the movie's time scale
  uint32_t width16 = 0, height16 = 0; // 16.16
  int32_t matrix[9] = {};
  uint32_t timeScale = 0;         // mdhd
  uint64_t mediaDuration = 0;
  uint16_t language = 0x55C4;     // "und"
  char handlerType[5] = {};
  std::string handlerName;
  // Sample entry.
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> avcC;      // the configuration's payload, or empty
  uint16_t channels = 2, sampleSize = 16;
  uint32_t sampleRate = 0;
  bool hasEsds = false;
  EsConfig esds;
  // Media time the presentation starts at (an edit list when above 0): the
  // samples an audio encoder puts before the first input sample.
  uint32_t editMediaTime = 0;
  // Movie extends defaults.
  uint32_t defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
};

struct MovieWriteRecord {
  uint64_t creationTime = 0, modificationTime = 0;
  uint32_t timeScale = 90000;
  uint64_t duration = 0;
  uint16_t volume = 0x0100;
  uint32_t nextTrackId = 1;
  TrackWriteRecord tracks[kWriteTracks];
  std::vector<TrackWriteRecord> moreSound; // like the sound track, numbered from kMoreSoundTrackId
  bool hasMehd = false;
  uint64_t fragmentDuration = 0;
  // User data texts ("@TIM", "@TSC", "@TSZ", "@UBS"); empty ones are left out.
  std::string userTexts[4];
};

struct RunEntry {
  uint32_t duration = 0, size = 0, flags = 0, compositionOffset = 0;
};

struct TrackFragmentWriteRecord {
  bool present = false;
  uint32_t tfhdFlags = 0, trackId = 0;
  uint64_t baseDataOffset = 0;
  uint32_t sampleDescriptionIndex = 0, defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
  uint8_t tfdtVersion = 0;
  uint64_t decodeTime = 0;
  uint32_t trunFlags = 0;
  int32_t dataOffset = 8;
  uint32_t firstSampleFlags = 0;
  std::vector<RunEntry> entries;
  uint32_t mediaStart = 0; // where the run's bytes start in the mdat (sound tracks past the first)
};

struct FragmentWriteRecord {
  uint32_t sequenceNumber = 0;
  TrackFragmentWriteRecord tracks[kWriteTracks];
  std::vector<TrackFragmentWriteRecord> moreSound; // written after the sound track's
};

void InitFileTypeBox(FileTypeRecord* r);
bool WriteFileTypeBox(BoxWriter& w, const FileTypeRecord& r);

// The movie record with the system's defaults for the tracks present.
void InitMovieRecord(MovieWriteRecord* r, const StreamFormats& f, bool video, bool audio, bool cc608, bool cc708);
// One more sound track like the record's own (which must be present);
// the next free track number follows it.
TrackWriteRecord& AddSoundTrack(MovieWriteRecord* r);
bool WriteMovieBox(BoxWriter& w, const MovieWriteRecord& r);

void InitMovieFragmentRecord(FragmentWriteRecord* r, uint32_t sequence, bool video, bool audio, bool cc608,
                             bool cc708);
// A track fragment for the sound track numbered `trackId` past the first.
TrackFragmentWriteRecord& AddSoundTrackFragment(FragmentWriteRecord* r, uint32_t trackId, uint32_t mediaStart);
// One moof of the given records' track fragments (video's mfhd), the runs'
// data offsets patched to point into the mdat that follows (video at 0,
// then the starts given; the further sound tracks' at their own). The
// moof's size, or 0 when a write failed.
uint32_t WriteMovieFragmentSet(BoxWriter& w, const FragmentWriteRecord* const records[kWriteTracks],
                               uint32_t audioStart, uint32_t start608, uint32_t start708);
uint32_t WriteMovieFragment(BoxWriter& w, FragmentWriteRecord& r, uint32_t audioStart, uint32_t start608,
                            uint32_t start708, bool video, bool audio, bool cc608, bool cc708);
// An mdat of `length` bytes; its 64-bit form past 4 GiB.
bool WriteMediaDataBoxHeader(BoxWriter& w, uint64_t length);
bool WriteMediaDataBox(BoxWriter& w, const uint8_t* bytes, uint64_t length);

} // namespace fmp4
