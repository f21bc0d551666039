// mfreadall: opens a media file through the host and reads every video frame
// through the threaded reader, printing the format and one CRC-32 a frame.
//   mfreadall [-q] [-c [-o F]] [-u FCC [-o F]] [-r N] [-a N|all] <file>
//   -q    the summary only
//   -u FCC  the pictures asked for as FCC ("yuv2" 8-bit 4:2:2, "BGRA"
//         32-bit, rows top first): the host decodes or converts them; with
//         -o F they are also written one after another to file F
//   -c    the stored frames instead (no conversion), one line each with
//         the frame's size and MD5, as ffmpeg's framemd5 gives them:
//         "frame <n>: <size> bytes md5 <32 hex digits>"
//         and after a frame with captions its caption area as read:
//         "caption <n>: flags 0x<hex> bytes <hex digits>"
//   -o F  with -c: the stored frames in order also written one after
//         another to file F (an elementary stream a decoder can read)
//   -r N  then N stored frames at random positions (a fixed seed), the same
//         line each: the same numbers must give the same bytes
//   -a N  the sound instead: stereo pair N (from 0), or every channel
//         interleaved with "all", read in the sample counts of frames at
//         30000/1001 and written raw to standard output as the plug-in
//         hands it out (16-bit, or 32-bit for deeper samples); the summary
//         then goes to standard error
// The summary names the file's type ("type: WAVE EX Audio").
// The plug-ins come from $LUMRIX_PLUGIN_DIR, else the host's default folder.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "clipcore.h"
#include "framemem.h"
#include "kvutil.h"
#include "videomd5.h"

namespace {

uint32_t crc32(const uint8_t* p, size_t n)
{
  static uint32_t table[256];
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Stored frames, in order and then at `randoms` random positions.
int storedFrames(MFHANDLE* h, uint32_t frames, bool inOrder, uint32_t randoms, FILE* out)
{
  const uint32_t size = mfReadFrame(h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0 || size == 0xFFFFFFFFu) {
    fprintf(stderr, "mfreadall: no frame size\n");
    return 1;
  }
  std::vector<uint8_t> buf(size);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  auto one = [&](uint32_t i) {
    // Each frame's own size: a later frame may be larger than the first.
    const uint32_t need = mfReadFrame(h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (need > buf.size() && need < 0xFFFFFFF0u) buf.resize(need);
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    rec.length = 0;
    rec.captionFlags = rec.captionLength = 0; // each frame's own captions
    const uint32_t e = mfReadFrame(h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    if (e) {
      fprintf(stderr, "mfreadall: frame %u: error 0x%08X\n", i, e);
      return false;
    }
    printf("frame %u: %u bytes md5 %s\n", i, rec.length, vmd5::Hex(buf.data(), rec.length).c_str());
    if (out && fwrite(buf.data(), 1, rec.length, out) != rec.length) {
      fprintf(stderr, "mfreadall: frame %u: cannot write it out\n", i);
      return false;
    }
    if (rec.captionLength) {
      const uint32_t n = rec.captionLength < sizeof rec.caption ? rec.captionLength : uint32_t(sizeof rec.caption);
      printf("caption %u: flags 0x%X bytes ", i, rec.captionFlags);
      for (uint32_t k = 0; k < n; ++k) printf("%02x", rec.caption[k]);
      printf("\n");
    }
    return true;
  };
  uint32_t read = 0;
  for (uint32_t i = 0; inOrder && i < frames; ++i) {
    if (!one(i)) return 1;
    ++read;
  }
  out = nullptr; // the random reads repeat frames
  if (randoms && frames) {
    std::mt19937 rng(20261219u);
    std::uniform_int_distribution<uint32_t> pick(0, frames - 1);
    for (uint32_t k = 0; k < randoms; ++k) {
      if (!one(pick(rng))) return 1;
      ++read;
    }
  }
  printf("read: %u frames\n", read);
  return 0;
}

// Sound of one pair (or of all channels) to standard output.
int soundOut(MFHANDLE* h, const XJQAUDIO& aud, uint32_t pair, bool all)
{
  uint32_t audioMask = 0;
  mfChannels(h, nullptr, &audioMask, nullptr);
  const uint32_t mask = all ? audioMask : (3u << (2 * pair));
  if (!(audioMask & mask)) {
    fprintf(stderr, "mfreadall: no audio pair %u\n", pair);
    return 1;
  }
  const uint32_t bytes = aud.wfx.bitsPerSample > 16 ? 4 : 2;
  const uint32_t channels = all ? aud.wfx.channels : 2;
  const uint32_t rate = aud.wfx.samplesPerSec;
  std::vector<uint8_t> buf(size_t(rate) * channels * bytes);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  // Steps of 1601 and 1602 samples at 48 kHz, as a 29.97 frame clock gives.
  uint64_t pos = 0, clock = 0, total = 0;
  for (;;) {
    clock += uint64_t(rate) * 1001;
    const uint64_t next = clock / 30000;
    const uint32_t count = uint32_t(next - pos);
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    rec.length = 0;
    const uint32_t e = mfReadFrame(h, uint32_t(pos), count, mask, MF_READ_AUDIO, &rec, nullptr);
    if (e == 0xE802400Du) break;
    if (e) {
      fprintf(stderr, "mfreadall: samples at %llu: error 0x%08X\n", (unsigned long long)pos, e);
      return 1;
    }
    if (rec.length) fwrite(buf.data(), 1, rec.length, stdout);
    total += rec.length / (channels * bytes);
    if (rec.length < count * channels * bytes) break;
    pos = next;
  }
  fprintf(stderr, "read: %llu samples\n", (unsigned long long)total);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  bool quiet = false, stored = false;
  uint32_t randoms = 0;
  int pair = -1;
  bool allChannels = false;
  const char* name = nullptr;
  const char* outName = nullptr;
  const char* ufcc = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-q") == 0) quiet = true;
    else if (strcmp(argv[i], "-c") == 0) stored = true;
    else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) outName = argv[++i];
    else if (strcmp(argv[i], "-u") == 0 && i + 1 < argc) ufcc = argv[++i];
    else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) randoms = uint32_t(strtoul(argv[++i], nullptr, 10));
    else if (strcmp(argv[i], "-a") == 0 && i + 1 < argc) {
      ++i;
      allChannels = strcmp(argv[i], "all") == 0;
      pair = allChannels ? 0 : int(strtoul(argv[i], nullptr, 10));
    }
    else name = argv[i];
  }
  if (!name || (outName && !stored && !ufcc) || (ufcc && stored) ||
      (ufcc && strcmp(ufcc, "yuv2") != 0 && strcmp(ufcc, "BGRA") != 0)) {
    fprintf(stderr, "usage: mfreadall [-q] [-c [-o F]] [-u yuv2|BGRA [-o F]] [-r N] [-a N|all] <file>\n");
    return 2;
  }
  MFHANDLE h = mfOpen(name, KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    fprintf(stderr, "mfreadall: cannot open %s\n", name);
    return 1;
  }
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  char fcc[5] = {0};
  memcpy(fcc, &vid.bmi.compression, 4);
  FILE* summary = pair >= 0 ? stderr : stdout;
  fprintf(summary, "file: %s\ntype: %.*s\nframes: %u\nsize: %dx%d\nrate: %u/%u\nformat: %s %u bits\n", name,
          int(sizeof sys.typeName), sys.typeName, vid.length, vid.bmi.width, vid.bmi.height, vid.rate, vid.scale, fcc,
          vid.bmi.bitCount);
  if (pair >= 0) {
    fprintf(summary, "audio: %u channels %u Hz %u bits %u samples\n", aud.wfx.channels, aud.wfx.samplesPerSec,
            aud.wfx.bitsPerSample, aud.length);
    const int st = soundOut(&h, aud, uint32_t(pair), allChannels);
    mfClose(&h);
    return st;
  }
  if (stored || randoms) {
    FILE* out = outName ? fopen(outName, "wb") : nullptr;
    if (outName && !out) {
      fprintf(stderr, "mfreadall: cannot create %s\n", outName);
      mfClose(&h);
      return 1;
    }
    int status = storedFrames(&h, vid.length, stored, randoms, out);
    if (out && fclose(out) != 0) {
      fprintf(stderr, "mfreadall: cannot write %s\n", outName);
      status = 1;
    }
    mfClose(&h);
    return status;
  }

  int status = 0;
  FILE* pictures = nullptr;
  if (ufcc) {
    const bool rgb = strcmp(ufcc, "BGRA") == 0;
    XJQVIDEO want = vid;
    const uint32_t rows = uint32_t(vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height);
    want.bmi.compression = want.fccHandler = rgb ? 0 : XJQ_FCC('y', 'u', 'v', '2');
    want.bmi.bitCount = rgb ? 32 : 16;
    want.bmi.height = rgb ? -int32_t(rows) : int32_t(rows);
    want.bytesPerLine = uint32_t(vid.bmi.width) * (rgb ? 4 : 2);
    want.bmi.sizeImage = want.bytesPerLine * rows;
    if (mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr) != 0) {
      fprintf(stderr, "mfreadall: the file cannot give %s pictures\n", ufcc);
      mfClose(&h);
      return 1;
    }
    if (outName && !(pictures = fopen(outName, "wb"))) {
      fprintf(stderr, "mfreadall: cannot create %s\n", outName);
      mfClose(&h);
      return 1;
    }
  }
  MFTRHANDLE r = mftrOpen(h);
  uint32_t size = r ? mftrReadFrameUnc(r, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0) : 0;
  DFRAME* rec = nullptr;
  if (!r || size == 0 || size == 0xFFFFFFFFu || DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &rec) != 0) {
    fprintf(stderr, "mfreadall: cannot set up the reader\n");
    status = 1;
  } else {
    uint64_t bytes = 0;
    uint32_t read = 0;
    for (uint32_t i = 0; i < vid.length; ++i) {
      uint32_t e = mftrReadFrameUnc(r, i, 1, 1, MF_READ_VIDEO, rec, nullptr, 0);
      if (e) {
        fprintf(stderr, "mfreadall: frame %u: error 0x%08X\n", i, e);
        status = 1;
        break;
      }
      ++read;
      bytes += rec->length;
      if (!quiet) printf("frame %u: %u bytes crc32 %08x\n", i, rec->length, crc32(rec->data, rec->length));
      if (pictures && fwrite(rec->data, 1, rec->length, pictures) != rec->length) {
        fprintf(stderr, "mfreadall: cannot write %s\n", outName);
        status = 1;
        break;
      }
    }
    printf("read: %u frames, %llu bytes\n", read, (unsigned long long)bytes);
  }
  if (pictures && fclose(pictures) != 0) {
    fprintf(stderr, "mfreadall: cannot write %s\n", outName);
    status = 1;
  }
  if (rec) DFrameMem(DFM_FREE, 0, 0, &rec);
  if (r) mftrClose(r);
  mfClose(&h);
  return status;
}
