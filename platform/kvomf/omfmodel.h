// The OMF Interchange objects a media plug-in walks, over a Bento
// container: mobs (master, file, tape) with their tracks (source clips,
// timecode, fill), media descriptors of file and tape mobs (pictures
// CDCI, RGBA, JPEG, DV; sound AIFC and WAVE; locators of media held in
// other files), comments, and the media data objects whose samples the
// file mobs describe. A file is read whole into this model at open (its
// metadata only; samples are read on demand through MediaData) and written
// from it at close, samples having gone to the container as they came.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bento.h"

namespace omf {

// Compositions are read (editing systems' files hold them) but not walked
// as sources. OMF 1.0 files (classes named by OMFI:ObjID: MOBJ mobs with
// TRAK tracks, their kind told by a usage code or a physical media
// descriptor) are read into the same model.
enum class MobKind : int32_t { Master = 1, File = 2, Tape = 3, Composition = 4 };

struct MobId {
  uint32_t prefix = 0, major = 0, minor = 0;
  bool operator==(const MobId& o) const { return prefix == o.prefix && major == o.major && minor == o.minor; }
  bool empty() const { return !prefix && !major && !minor; }
};

struct Rational {
  int32_t num = 0, den = 1;
};

struct Timecode {
  int32_t start = 0;
  int32_t drop = 0;
  uint16_t fps = 0;
};

enum class Segment : int32_t { SourceClip = 1, Timecode = 2, Fill = 3, Sequence = 4 };

struct Track {
  uint32_t id = 0;
  std::string name;
  std::string datakind;      // "omfi:data:Picture", "omfi:data:Sound", "omfi:data:Timecode"
  Rational editRate;
  int64_t length = 0;
  Segment segment = Segment::SourceClip;
  MobId source;              // source clip: the mob it refers to (empty: none)
  uint32_t sourceTrack = 0;
  int64_t startTime = 0;
  Timecode timecode;         // timecode segment
  // Sequence: its components in order (source clips and fill; a sequence
  // holds no sequence), their lengths adding up to the track's.
  std::vector<Track> components;
  // The source clip that plays first: the track itself, or the first clip
  // of its sequence; null when there is none.
  const Track* firstClip() const;
};

struct Locator {
  std::string kind;          // "DOSL" or "UNXL"
  std::string path;
};

// Media descriptor of a file or tape mob.
struct Descriptor {
  std::string codec;         // "CDCI", "RGBA", "JPEG", "DV/C", "AIFC", "WAVE", "TAPE"; empty: none
  Rational sampleRate;       // pictures: the edit rate; sound: samples per second
  int64_t length = 0;        // samples
  // Pictures.
  int32_t width = 0, height = 0, layout = 0;
  uint32_t compression = 0;  // four-character code of the stored pictures
  int32_t componentWidth = 8, horizontalSubsampling = 2;
  int32_t pictureBits = 0;   // RGBA: bits of a stored pixel (24 or 32)
  // JPEG and AVR pictures: fields per frame, coded lines above the picture
  // (per field), JPEG table id, TIFF kind (0 RGB, 1 AVR, 2 JFIF) and the
  // AVR format's name.
  int32_t fields = 0, topLines = 0, tableId = 0, tiffKind = 0;
  std::string avrFormat;
  // How the stored lines map to the video signal (first line, field mode),
  // the displayed part of the stored picture (width 0: all of it), the
  // field that comes first (0 none given), the stored pixels' component
  // order and sizes (RGBA: "BGRA", 8 8 8 8), component-video levels and
  // siting (0: none given) and the picture's aspect ratio.
  std::vector<int32_t> lineMap;
  int32_t displayX = 0, displayY = 0, displayWidth = 0, displayHeight = 0;
  int32_t fieldDominance = 0;
  std::string componentOrder;
  std::vector<uint8_t> componentSizes;
  int32_t colorSiting = 0, blackLevel = 0, whiteLevel = 0, colorRange = 0, padBits = 0;
  Rational aspect{0, 1};
  // Sound.
  int32_t bits = 0, channels = 0;
  std::vector<Locator> locators;
  // Pictures of one size each that start past a header inside their media
  // data (TIFF files hold their header first): where the first begins and
  // the bytes of each; 0: the data holds the pictures alone.
  uint64_t firstSample = 0, sampleBytes = 0;
};

struct Mob {
  MobKind kind = MobKind::Master;
  MobId id;
  std::string name;
  std::vector<Track> tracks;
  Descriptor descriptor;
  std::vector<std::pair<std::string, std::string>> comments; // category, text
  const Track* track(uint32_t trackId) const;
};

// Samples of one file mob as the container holds them: pictures as a list
// of sample sizes over one data value, sound as one value of interleaved
// big-endian samples.
struct MediaData {
  MobId mob;
  bento::Value data;
  std::vector<uint64_t> offsets;    // pictures: start of each sample in `data`, one more at the end
};

struct File {
  int32_t revision = 2;             // 2, or 1 (stored as 0 by the writer of revision-1 files)
  std::vector<Mob> mobs;
  std::vector<MediaData> media;

  const Mob* findMob(const MobId& id) const;
  const MediaData* findMedia(const MobId& id) const;
  // The file mob a track's clip reaches (through master and file mobs), or null.
  const Mob* resolveFileMob(const Mob& from, uint32_t trackId, uint32_t* fileTrack = nullptr) const;
  // The tape mob at the end of the clip chain of a mob's first track, or null.
  const Mob* resolveTapeMob(const Mob& from) const;
};

// Reads the model from a container; false with the reason in `error`.
bool read(const bento::ReadAt& readAt, uint64_t fileSize, File* file, std::string* error);

// Writes a container: samples are appended as they come, the model at
// finish().
class Writer {
public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool create(const std::string& path, int32_t revision, std::string* error);
  File& model() { return m_file; }
  MobId newMobId();
  // A media data object for file mob `mob`; its index.
  size_t addMedia(const MobId& mob);
  // One picture sample (its own size) or a block of sound bytes.
  bool appendSample(size_t media, const void* data, uint32_t n);
  bool appendSound(size_t media, const void* data, uint32_t n);
  bool finish(std::string* error);
  void abandon();  // closes without a table: the file is removed

private:
  bool flushSound(size_t media);
  File m_file;
  FILE* m_fp = nullptr;
  std::string m_path;
  std::unique_ptr<bento::Writer> m_bento;
  std::vector<uint32_t> m_mediaObjects;
  std::vector<std::vector<uint32_t>> m_sampleSizes;
  std::vector<std::vector<uint8_t>> m_soundBuffers;
  uint32_t m_nextMinor = 1;
};

} // namespace omf
