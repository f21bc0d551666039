// Private parts shared by the host's own sources (loader, C interface,
// conversion, comparison, plug-in base). Nothing here is seen by plug-ins;
// the threaded reader uses the public mf* calls and the second handles below.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clipcore.h"
#include "codecinfo.h"
#include "kvresult.h"
#include "pixconv.h"

namespace clipcore {

// Log lines of the host, "ERROR(clipcore): ..." and friends.
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logStatus(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Result of the last Open that the base's MFXCmd ran on this thread, so the
// host can log why xMediaFile(MFX_OPEN) gave no object.
void setLastOpenResult(uint32_t result);
uint32_t lastOpenResult();

// One file type a plug-in offers, with its own copies of the texts.
struct PluginType {
  FILETYPEINFO record{};        // texts point into the strings below
  std::string patterns;
  std::string shortName;
  std::string longName;
};

// One plug-in library. Its records may come from the type cache, the
// library then being opened when it is first tried (openPlugin). Never
// unloaded once opened: objects it created may live until the process ends.
struct Plugin {
  std::string path;             // full path it was loaded from
  std::string name;             // file name, e.g. "kvx_MXF.k3q"
  // Set once the library is open (state 1); read only after openPlugin
  // answered true.
  mutable void* library = nullptr;
  mutable PFN_xCheckVersionAndFile check = nullptr;
  mutable PFN_xMediaFile media = nullptr;
  mutable std::atomic<int> state{0}; // 0 not opened yet, 1 open, 2 unusable
  uint32_t order = 0;           // load order, the last tie-breaker
  std::vector<PluginType> types;
};

// Opens a plug-in known from the type cache on its first use (thread-safe).
// False, after logging why, when it cannot be used.
bool openPlugin(const Plugin* plugin);

// One plug-in worth trying for a name, in the order it is to be tried.
struct Candidate {
  const Plugin* plugin;
  uint32_t typeCode;            // code of the record that matched
};

// Loads the default plug-in folder once (thread-safe, re-entrant from a
// plug-in's own open). False when no plug-in could be loaded.
bool ensureLoaded();

// True when `name` matches one of the ';'-separated patterns: "*.ext" and
// ".ext" compare the extension without regard to case; "*" and "*.*" match
// every name; other wildcard patterns match the last part of the name;
// a literal with ':' is a case-insensitive prefix (URL schemes such as
// "ndi://"); any other literal is the exact last part of the name.
bool patternsMatch(const char* patterns, const char* name);

// Plug-ins to try for an open, best first (see loader.cpp for the rules).
std::vector<Candidate> chooseCandidates(const char* name, uint32_t fileType, bool creates);

// Bytes-per-sample conversion of PCM words (16, 24 or 32 bits, little-endian,
// signed): every sample of `src` is widened (left-justified) or narrowed
// (the low bits dropped). Answers the bytes written, 0 for widths it does
// not handle or when `dst` holds too few bytes.
uint32_t convertPcm(const uint8_t* src, uint32_t srcBytes, uint32_t srcBits, uint8_t* dst, uint32_t dstCapacity,
                    uint32_t dstBits);
// True for the sample widths convertPcm handles.
bool pcmWidthSupported(uint32_t bits);

// Uncompressed picture layouts through the pixel conversion layer. A form is
// the layout of a video record (compression code; 0 or 'BGRA' with 32 bits
// is BGRA), its size (a negative height is a top-down BGRA picture) and row
// pitch. False when the layout is not one the layer knows.
bool describeVideo(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height, uint32_t bytesPerLine,
                   PCFRAMEDESC* out);
bool describeVideo(const XJQVIDEO& v, PCFRAMEDESC* out);
// Bytes of one picture of that layout and size with the tightest rows; 0
// when unknown (compressed layouts).
uint32_t videoFrameBytes(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height);
// Bytes of one picture as a video record describes it (its row pitch kept);
// 0 when unknown.
uint32_t videoRecordBytes(const XJQVIDEO& v);
// Row pitch of the first plane with the tightest rows; 0 when unknown.
uint32_t videoLumaPitch(uint32_t compression, uint32_t bitCount, int32_t width);
// True when the layer converts between the two layouts (tried on a small
// picture, so the answer is the layer's own).
bool videoConversionWorks(const PCFRAMEDESC& from, const PCFRAMEDESC& to);

// What an MPEG-1/2 frame's headers say, up to its first picture header.
struct MpegPictureInfo {
  bool sequenceHeader = false;
  bool gopHeader = false;
  bool picture = false;
  uint32_t temporalReference = 0;
  uint32_t codingType = 0;      // 1 I, 2 P, 3 B
};
MpegPictureInfo mpegPictureInfo(const uint8_t* data, size_t size);

// The decoder between an object that hands out stored compressed frames
// (its Read) and a caller that asked for pictures: frame n of read() is
// the n-th picture in display order, decoded into the colour space given
// at open (KVCODEC_CS_*). Used under the object's lock.
class StoredDecoder {
public:
  StoredDecoder() = default;
  ~StoredDecoder();
  StoredDecoder(const StoredDecoder&) = delete;
  StoredDecoder& operator=(const StoredDecoder&) = delete;
  // False when no decoder serves the record's compression.
  bool open(const XJQVIDEO& stored, uint32_t colorSpace, const char* shownName);
  void close();
  bool isOpen() const { return m_decoder != nullptr; }
  uint32_t pictureBytes() const { return m_pictureBytes; }
  // Picture `frame` of a clip of `length` frames into `out` (pictureBytes);
  // the stored frame's information goes into `info` when non-null. 0, or a
  // result code after a log line.
  uint32_t read(CAMediaFile* o, uint32_t frame, uint32_t mask, uint32_t length, uint8_t* out, DFRAME* info);

private:
  void forget();
  bool readStored(CAMediaFile* o, uint32_t n, uint32_t mask, DFRAME* rec);
  uint32_t keyAtOrBefore(CAMediaFile* o, uint32_t s, uint32_t mask);
  void keep(int64_t display, const uint8_t* picture);
  void cameOut(int64_t tag, const uint8_t* picture);

  KVDECODER* m_decoder = nullptr;
  uint32_t m_code = 0, m_colorSpace = 0, m_pictureBytes = 0;
  int32_t m_width = 0, m_height = 0;
  bool m_mpeg = false, m_intra = false;
  std::string m_name;
  std::vector<uint8_t> m_frame;               // the stored frame read last
  int64_t m_nextFeed = -1;                    // stored frame fed next; -1 before a start
  int64_t m_seekStart = -1;                   // stored frame decoding began at
  int64_t m_outCounter = 0;                   // display number of the next picture out, when it says none
  int64_t m_gopBase = -1;                     // MPEG-2: frames stored before the last GOP header
  int64_t m_validFrom = 0;                    // the first display number with its references
  std::map<int64_t, std::vector<uint8_t>> m_pictures; // display number -> picture
  std::map<int64_t, DFRAME> m_headers;        // stored number -> its record, without data
  std::map<int64_t, int64_t> m_display;       // stored number -> display number
  std::set<uint32_t> m_keys;                  // key frames met so far
};

// A second handle on the file behind reading handle `h`, opened through the
// same plug-in and brought to the same state by the calls that changed `h`
// (its sys info, set commands, active state), with *stateCount the state
// count of `h` it matches. Null when the file is not worth it or cannot
// take it: pictures not stored uncompressed, not a regular file, a state
// that cannot be played again (metadata texts, other commands), or a second
// handle whose pictures would differ. Closed with mfClose.
MFHANDLE openSecondHandle(MFHANDLE h, uint64_t* stateCount);
// Bumped by every call that may change what frames of `h` hold; all ones
// when `h` is not open.
uint64_t handleStateCount(MFHANDLE h);

// Image sequences ("dir/prefix*ext"): whether a name is one, the host's own
// entry that closes and deletes their objects, and the open of one (null,
// logged, when it fails). A numbered name ("dir/prefix%06d.ext", one "%d"
// or "%0Nd", any other '%' doubled) opens as the files it stands for too,
// when no plug-in reads it (FFmpeg's looks for a first number up to 4).
bool isSequenceName(const char* name);
bool isNumberedName(const char* name);
const Plugin* sequencePlugin();
CAMediaFile* openSequence(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                          uint32_t flagsAndAttributes);
// The name as a log line may show it: secrets in its options and the
// user part of its address read "***".
std::string logName(const char* name);

} // namespace clipcore

// Closes the caption and timecode side files of an object (fileops.cpp).
void clipcoreCloseSideFiles(CAMediaFile* o);
