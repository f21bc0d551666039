// Entries of the audio file plug-in.
#include <string.h>
#include <strings.h>

#include "advAudioClass.h"
#include "kvutil.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {107, 0, "*.wav", "wav - Windows Wave Multi Channel",
   "wav - Windows Wave extensible multi channel WM9 4/5/6/7.1 Compatible", 0x10000043u, 0xC8000000u, {0}},
  {117, 0, "*.bwf", "bwf - Broadcast Wave Format",
   "bwf - Broadcast wave format which includes extended time code and other meta data", 0x10000043u, 0xC8000000u,
   {0}},
  {171, 0, "*.pcm", "pcm - Raw AES-3 PCM audio", "pcm - Raw AES-3 PCM audio", 0x10000043u, 0xC8000000u, {0}},
  {23, 0, "*.aac", "aac - Raw AAC audio", "aac - Raw AAC audio", 0x10000043u, 0xC8000000u, {0}},
};

// Whether the file is one this plug-in reads: headerless and AAC names at
// once, ID3-tagged streams, and RIFF/WAVE files of integer or float PCM
// with two channels or more and more than 8 bits.
uint32_t ProbeAudioFile(const char* path)
{
  // Sharing read, write and delete lets the probe open a file that another program still has open
  // for writing.
  KVHANDLE h = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE | KV_FILE_SHARE_DELETE,
                              nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return MF_CHECK_REFUSE;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  uint32_t answer = MF_CHECK_REFUSE;
  uint8_t b[1024];
  uint32_t got = 0;
  // Headerless PCM has no signature to test, so these files are taken by name alone, before a byte
  // is read. They must still exist and open.
  if (strstr(path, ".pcm") || strstr(path, ".PCM") || strstr(path, ".Pcm") || strstr(path, ".aac") ||
      strncasecmp(base, "tams", 4) == 0) {
    answer = MF_CHECK_TAKE;
  } else if (kvOSReadFile(h, b, sizeof b, &got, nullptr) && got >= 36) {
    if (memcmp(b, "ID3", 3) == 0) answer = MF_CHECK_TAKE;
    else if (memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WAVE", 4) == 0) {
      // With another chunk in front of fmt, such as bext, the fixed offsets used below do not
      // hold, so the file is taken without a look at its format.
      if (memcmp(b + 12, "fmt ", 4) != 0) answer = MF_CHECK_TAKE;
      else {
        // The fmt data starts at byte 20, after the 12-byte RIFF header and the 8-byte chunk
        // header. The tag is therefore at 20, the channel count at 22 and the bits at 34, which is
        // why at least 36 bytes must have been read.
        const uint16_t tag = uint16_t(b[20] | b[21] << 8);
        if ((tag == 0 || tag == 1 || tag == 3 || tag == 0xFFFE) && b[22] != 1 && b[34] != 8) answer = MF_CHECK_TAKE;
      }
    }
  }
  kvOSCloseFile(h);
  return answer;
}

uint32_t CheckAudioFile(const char* path, uint32_t flags)
{
  // A file about to be created has no content to judge, so it is accepted without touching the
  // disk.
  if (!path || !*path || (flags & MF_CHECK_CREATE)) return MF_CHECK_TAKE;
  return ProbeAudioFile(path);
}

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckAudioFile, CMFAdvAudio)
