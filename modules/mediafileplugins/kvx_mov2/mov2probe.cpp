// Whether the plug-in takes a file: MP4 files that the container opens, and
// QuickTime movies whose first video and sound codes the host can handle.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "kvos.h"
#include "mov2Class.h"

namespace {

constexpr uint32_t kCannotInspect = 0xE802300Cu;

// Video codes of formats this plug-in leaves to others.
const char* const kRefusedVideo[] = {
    ".SGI", "24BG", "5551", "ABGR", "B565", "BGRA", "IV41", "L555", "L565", "PNTG", "RGBA", "SVQ1", "SVQ3", "WRAW",
    "WRLE", "avr ", "b16g", "b32a", "b48r", "b64a", "base", "clou", "cmyk", "fire", "flic", "frgb", "gif ", "h261",
    "h263", "icod", "kpcd", "msvc", "myuv", "path", "pxlt", "qdgx", "qdrw", "raw ", "ripl", "rle ", "rpza", "scal",
    "smc ", "syv9", "tga ", "tiff", "v216", "v308", "v408", "v410", "y420", "yuv2", "yuvs", "yuvu"};
const char* const kRefusedAudio[] = {"MAC3", "MAC6", "QDM2", "QDMC", "Qclp", "alaw", "apvs", "cdx2", "cdx4",
                                     "celp", "dvca", "hvxc", "ima4", "samr", "twvq", "ulaw", "vdva"};

bool codeIs(const char* code, const char* text) { return memcmp(code, text, 4) == 0; }

bool refusedVideo(const char* code)
{
  static const uint8_t rawDepths[2][4] = {{0, 0, 0, 0x18}, {0, 0, 0, 0x20}};
  for (const auto& d : rawDepths)
    if (memcmp(code, d, 4) == 0) return true;
  for (const char* c : kRefusedVideo)
    if (codeIs(code, c)) return true;
  return false;
}

bool refusedAudio(const char* code)
{
  for (const char* c : kRefusedAudio)
    if (codeIs(code, c)) return true;
  // "ms" followed by a WAVE format tag: ADPCM and GSM forms.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(code);
  return b[0] == 'm' && b[1] == 's' && b[2] == 0 && (b[3] == 0x02 || b[3] == 0x11 || b[3] == 0x31);
}

// Uncompressed sound; of compressed sound AAC, AC-3, E-AC-3 and ALAC are
// decoded here, movies with other compressed sound are left to the plug-ins
// that decode it.
bool pcmAudio(const char* code)
{
  static const char* const kPcm[] = {"twos", "sowt", "in24", "in32", "fl32", "fl64", "lpcm", "raw ", "NONE", "ipcm"};
  for (const char* c : kPcm)
    if (codeIs(code, c)) return true;
  return false;
}

// Whether every sound track of the movie is one this plug-in reads.
bool readsAllSound(kvquicktime_t* movie)
{
  for (int i = 0; i < kvquicktime_count_audio_tracks(movie); ++i) {
    kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(movie, i);
    if (!t || !(pcmAudio(t->format) || mov2CompressedCode(t))) return false;
  }
  return true;
}

// AVI video handlers (as the stream header stores them) that the FFmpeg
// plug-in decodes: MPEG-4 part 2, DivX, Motion JPEG and the like.
const char* const kRefusedAviVideo[] = {"AP41", "ap41", "iv41", "MP42", "M4S2", "m4s2", "MP43", "mp43", "DIV3", "div3",
                                        "FMP4", "DIV4", "div4", "DIV5", "div5", "3VID", "XVID", "05XD", "MJPG", "2YLU",
                                        "DIVX", "VNUY", "2YUY", "VYVY", "3vid", "xvid", "dsvd", "mjpg", "divx", "21vy"};

// An AVI file: refused when a video stream header in its first 512 bytes
// names one of those handlers.
uint32_t checkAvi(const char* path)
{
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MF_CHECK_REFUSE;
  uint8_t head[512];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  close(fd);
  if (n < 0) return MF_CHECK_REFUSE;
  for (size_t at = 0; at + 8 <= size_t(n); ++at) {
    if (memcmp(head + at, "vids", 4) != 0) continue;
    for (const char* c : kRefusedAviVideo)
      if (codeIs(reinterpret_cast<const char*>(head + at + 4), c)) return MF_CHECK_REFUSE;
  }
  // Sound this plug-in does not decode (MPEG audio, ADPCM ...) is the FFmpeg
  // plug-in's too: the file would play silent here.
  kvquicktime_t* movie = kvquicktime_open_read(path, 1, 0, 0);
  if (!movie) return MF_CHECK_REFUSE;
  const bool sound = readsAllSound(movie);
  kvquicktime_close(movie);
  return sound ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

} // namespace

uint32_t mov2CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  // A file to be created is taken as it is; the probe never deletes (the
  // open that creates it replaces it).
  if (flags & MF_CHECK_CREATE) return MF_CHECK_TAKE;
  if (kvOSIsNetworkSource(path)) return MF_CHECK_TAKE;
  std::string lower(path, strnlen(path, 4095));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.find(".mp4") != std::string::npos || lower.find(".m4v") != std::string::npos) {
    kvquicktime_t* movie = kvquicktime_open_read(path, 1, 0, 0);
    if (!movie) return kCannotInspect;
    const bool take = readsAllSound(movie);
    kvquicktime_close(movie);
    return take ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
  }
  const bool avi = lower.find(".avi") != std::string::npos || lower.find(".divx") != std::string::npos;
  if (lower.find(".crm") != std::string::npos || lower.find(".mov") == std::string::npos)
    return avi ? checkAvi(path) : MF_CHECK_TAKE;
  kvquicktime_t* movie = kvquicktime_open_read(path, 1, 0, 0);
  if (!movie) return kCannotInspect;
  uint32_t result = MF_CHECK_TAKE;
  if (!kvquicktime_has_video(movie) && !kvquicktime_has_audio(movie)) result = MF_CHECK_REFUSE;
  if (kvquicktime_count_video_tracks(movie) > 0) {
    kvquicktime_stsd_table_t* t = kvquicktime_video_stsd_table(movie, 0);
    if (t && refusedVideo(t->format)) result = MF_CHECK_REFUSE;
  }
  if (kvquicktime_count_audio_tracks(movie) > 0) {
    kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(movie, 0);
    if (t && refusedAudio(t->format)) result = MF_CHECK_REFUSE;
  }
  if (!readsAllSound(movie)) result = MF_CHECK_REFUSE;
  kvquicktime_close(movie);
  return result == MF_CHECK_TAKE && avi ? checkAvi(path) : result;
}
