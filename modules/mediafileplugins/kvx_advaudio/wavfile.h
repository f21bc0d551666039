// RIFF/WAVE and Broadcast Wave headers as the audio file plug-in reads and
// writes them, and the ADTS and ID3 headers of raw AAC streams. Pure code
// over byte ranges: every length and count read from a file is checked
// against what remains before it is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace advaudio {

// Result codes of the header reader.
constexpr uint32_t kNotWave = 0xE8023028u;     // not RIFF / WAVE
constexpr uint32_t kNotOurs = 0xE8023025u;     // a sample format this reader leaves to others
constexpr uint32_t kNoData = 0xE8023024u;      // no data chunk where the reader looks
constexpr uint32_t kUnsupported = 0xE8023029u; // mono, 8-bit, or bits outside 16..32

constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

// Bytes the first header read covers; a data chunk beyond it is found by
// one further read at the next chunk's position.
constexpr uint32_t kHeaderBytes = 20480;

// What the chunk walk found.
struct WaveLayout {
  uint16_t formatTag = 0;       // 1 integer PCM, 3 IEEE float (extensible resolved)
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;      // bytes of one stored sample frame
  uint16_t bitsPerSample = 0;   // container bits (valid bits of extensible kept apart)
  uint16_t validBits = 0;
  uint32_t channelMask = 0;     // extensible speaker mask, 0 when none
  bool extensible = false;
  std::vector<uint8_t> fmt;     // the fmt chunk's data as read (at most 1,042 bytes)
  int64_t dataOffset = -1;      // file offset of the first sample byte
  uint64_t dataSize = 0;        // the data chunk's size field
  uint32_t riffSize = 0;
  std::vector<uint8_t> bext;    // the first bext chunk's data
  std::vector<uint8_t> film;    // the first film chunk, from its ID on
  std::vector<std::string> warnings; // CAUTION lines for the log
};

// Reads `bytes` at `offset` into `out`; false on a failed read. A short read
// answers true with *got below bytes.
using ReadAt = std::function<bool(int64_t offset, uint8_t* out, uint32_t bytes, uint32_t* got)>;

// Walks the chunks of a RIFF/WAVE file of `fileSize` bytes. 0, or one of the
// codes above (a failed read: 0xFFFFFFFF). Chunks are padded to even sizes.
uint32_t ParseWave(const ReadAt& read, uint64_t fileSize, WaveLayout* out);

// Broadcast Wave extension fields read from a bext chunk.
struct BextFields {
  std::string description, originator, originatorReference, originationDate, originationTime;
  uint64_t timeReference = 0;
  uint16_t version = 0;
};
bool ParseBext(const std::vector<uint8_t>& data, BextFields* out);

// Timecode type of a bext description's sSPEED line: 132 (23.976), 1 (24),
// 8 (25), 4 (29.97 drop frame), 2 (29.97 non-drop and no line at all).
uint32_t TimecodeTypeOfDescription(const std::string& description);
// Frames per second of a timecode type as num / den (2 and 4 count frames
// at 30000/1001, 32 at 60000/1001).
void TimecodeTypeRate(uint32_t type, uint32_t* num, uint32_t* den);
// Start timecode as a frame count from a time reference in samples at the
// file's rate, to the nearest frame; and back (truncated).
uint32_t FramesOfTimeReference(uint64_t timeReference, uint32_t sampleRate, uint32_t type);
uint64_t TimeReferenceOfFrames(uint32_t frames, uint32_t sampleRate, uint32_t type);
// Timecode type of a film chunk (from its ID on) by the rate text at chunk
// bytes 278-279: 128 (23.976), 1 (24), 8 (25), 4 (other 2x rates and
// anything unreadable), 2 (3x).
uint32_t TimecodeTypeOfFilm(const std::vector<uint8_t>& film);
// The 90 kHz transport-stream time stamp an HLS sound segment carries in
// the first frame of its ID3 tag (a PRIV frame owned by
// "com.apple.streaming.transportStreamTimestamp"); the tag's body in `body`.
bool Id3HlsTimestamp(const uint8_t* body, size_t bytes, uint64_t* timestamp);
// The sSPEED line of a type ("" for types without one).
const char* SpeedLineOfType(uint32_t type);

// The header a written file begins with.
struct HeaderSpec {
  uint16_t channels = 2;
  uint32_t sampleRate = 48000;
  uint16_t storedBits = 16;     // bits of each stored sample (16, 24 or 32)
  uint32_t channelMask = 3;     // one bit per channel
  uint16_t language = 0;
  uint32_t sectorSize = 512;    // the data starts on a multiple of it
  uint64_t dataBytes = 0;       // sample bytes now in the file
  uint64_t samples = 0;         // sample frames now in the file
  bool bext = true;
  // bext fields (with bext)
  std::string description;      // lines, each ending in "\r\n"
  std::string originator = "Originator";
  std::string originatorReference = "OriginatorReference";
  std::string date = "2000:01:01";  // "YYYY:MM:DD"
  std::string time = "00:00:00";    // "HH:MM:SS"
  uint64_t timeReference = 0;
};
// The header bytes; their count is the data offset, a multiple of the
// sector size. Sizes from 4 GiB on are written 0xFFFFFFFF.
std::vector<uint8_t> BuildWaveHeader(const HeaderSpec& spec);
// Appends a description line unless it would leave no room for the NUL of
// the 256-byte field (the line is then dropped, earlier lines kept).
void AppendDescriptionLine(std::string* description, const std::string& line);

// ADTS frame header fields.
struct AdtsHeader {
  uint32_t id = 0, layer = 0, protectionAbsent = 0, profile = 0, frequencyIndex = 0, channelConfig = 0;
  uint32_t frameLength = 0;     // bytes of the whole frame, header included
};
// The header at p (at least 7 bytes); false when there is no sync word or
// the frame length is shorter than its header.
bool ParseAdts(const uint8_t* p, size_t bytes, AdtsHeader* out);
// Sampling rate of an MPEG-4 frequency index, 0 for 13-15.
uint32_t AdtsSampleRate(uint32_t index);
// Size of the ID3v2 tag at p (header and body, footer included when
// flagged), 0 when p holds no ID3v2 header.
uint32_t Id3TagSize(const uint8_t* p, size_t bytes);

} // namespace advaudio
