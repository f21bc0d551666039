// The text descriptor that stands beside a raw picture file (".khdr" or
// ".hdr"): its geometry, rate, offsets, timecode and companion audio file.
// Read into the host's records and written back from them; shared by the
// raw YUV and film-space plug-ins.
#pragma once

#include <stdint.h>

#include <string>

#include "xjqrecords.h"

namespace hdr {

// Bits of HdrLayout::flags.
constexpr uint32_t kFieldDominance = 0x3u;
constexpr uint32_t kInterlaced = 0x100u;
constexpr uint32_t kProgressive = 0x200u;
constexpr uint32_t kSegmented = 0x400u;
constexpr uint32_t kSignalMask = 0x700u;
constexpr uint32_t kRecording = 0x10000u;
constexpr uint32_t kAvidAudio = 0x100000u;

constexpr uint32_t kPathMax = 4096;

// The timecode fields of a plug-in object (start timecode as frames, its
// user bits, a second start timecode, the type and its two copies).
struct Timecode {
  int32_t start = 0;
  uint32_t userBits = 0;
  int32_t start2 = 0;
  uint32_t userBits2 = 0;
  int32_t type = -1;
  int32_t type1 = -1;
  int32_t type2 = -1;
};

// What the descriptor holds beside the records. The paths are buffers of
// kPathMax bytes the caller may leave out (null).
struct Layout {
  int32_t startFrame = 0;
  int32_t maxFrame = 0;
  int32_t headerOffset = 0;
  int32_t videoOffset = 0;
  uint32_t videoAlignment = 0;
  int32_t fieldCount = 1;
  uint32_t flags = 0;
  char* videoPath = nullptr;
  char* audioPath = nullptr;
};

// The lower-cased colour-format name into the video record's code, handler,
// bit count, header size and masks (and fieldCount for "yuv422_f"); true
// when the name is known. An unknown name leaves its first four bytes, upper
// cased, as the code.
bool ParseColorFormatName(const char* lowered, XJQVIDEO* vid, int32_t* fieldCount);

// Reads the descriptor at `path` into the records (fields it does not name
// keep what the caller put there). 0 when the colour format was known and
// an image size was read, else -1 (the records are filled either way); -1
// with nothing changed when the file cannot be opened.
int ParseHdrDescriptor(const char* path, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, Timecode* tc, Layout* layout);

// Writes the descriptor at `path` from the records (aud may be null). May
// change the video record's rate and scale (an unknown fractional rate
// becomes 30000/1001) and the timecode fields. 0, or -1 when the file
// cannot be written.
int WriteHdrDescriptor(const char* path, XJQSYSTEM* sys, XJQVIDEO* vid, const XJQAUDIO* aud, Timecode* tc,
                       const Layout& layout, int32_t expectedStartTimecode);

// The descriptor's folder joined with the folder and name of `name`;
// ExistsBesideDescriptor says whether that file exists (false when the
// joined path would not fit), MakePathBesideDescriptor writes it over
// `name` (kPathMax bytes).
bool ExistsBesideDescriptor(const char* name, const char* descriptor);
void MakePathBesideDescriptor(char* name, const char* descriptor);

// Bytes per line of v210 pictures: 128 bytes for every started 48 pixels.
inline int32_t v210Pitch(int32_t width) { return (width + 47) / 48 * 128; }

} // namespace hdr

namespace hdr {

// What a raw file's path says of its pictures, for a file that has no
// descriptor: the records, the layout flags and field count, and where its
// descriptor belongs (beside it; for one eye of a stereo pair under the
// pair's name).
struct Inferred {
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  Timecode tc;
  Layout layout;
  std::string descriptor;
  bool stereoPair = false;
};

// Infers the descriptor of `path` from its name; false when the name gives
// no format, size or rate, or the file looks like a member of a numbered
// sequence. Writes nothing.
bool InferHdrDescriptor(const char* path, Inferred* out);

// Infers and writes the descriptor of `path`: 0 once written, -1 when
// nothing could be inferred or the descriptor could not be written (then
// nothing is left behind).
int AutoCreateHdrDescriptor(const char* path, Inferred* out = nullptr);

// The stereo redirector of the pair one eye (".._l.ext" or ".._r.ext") of
// which is `eyePath`: both eyes by name beside it, with the audio file
// when one is given. False when it cannot be written (logged).
bool WriteStereoRedirector(const char* eyePath, const std::string& audio);

} // namespace hdr
