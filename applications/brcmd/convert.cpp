// The conversion run of brcmd: input, frame range, byte ranges, the file
// type and codec settled against the engine's list, options, and the
// engine's progress followed to its end.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "brcmd.h"
#include "clipcore.h"
#include "kvutil.h"
#include "tcconv.h"
#include "tranzel.h"
#include "xjqrecords.h"
#include "xjqutil.h"

namespace brcmd {

namespace {

// Runs one conversion from opened input to finished output, or reports byte ranges before it.
// convert() reads the input's properties, turns timecodes into frame numbers, settles file type
// and codec from the engine's list and fills settings still at -1 from the input or the codec. It
// then closes its own handle on the input, starts the engine and polls it until it finishes, fails
// or stalls. The Settings are changed in place, so each step relies on the ones before it having
// run.
constexpr uint32_t kRefBit = 0x8000000u;

std::string lower(std::string s)
{
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Compares device and inode when both paths exist, so links and different spellings of one file
// are caught. If either cannot be examined, such as an output not yet created, the texts are
// compared.
bool sameFile(const std::string& a, const std::string& b)
{
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return a == b;
}

// First and last byte of frames [first, last) of a channel mask, in
// reference mode.
bool byteRange(MFHANDLE* h, int32_t first, int32_t last, uint32_t mask, uint32_t type, uint64_t* lo, uint64_t* hi)
{
  std::unique_ptr<DFRAME> rec(new DFRAME());
  bool any = false;
  for (int32_t n = first; n < last; ++n) {
    // The record is reused, so it is cleared before each read to keep values of the previous frame
    // out.
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    // One unreadable frame, or one without a position, gives up the whole range; *lo and *hi may
    // already hold partial values then.
    if (mfReadFrame(h, (uint32_t)n, 1, mask, type | kRefBit, rec.get(), nullptr) != 0 || rec->position < 0) return false;
    // b is the byte after the frame. Frames at 1000 with 500 bytes and at 1500 with 300 bytes give
    // 1000 and 1800.
    const uint64_t a = (uint64_t)rec->position, b = a + rec->refSize;
    // Takes minimum and maximum because frames need not be stored in playing order.
    if (!any || a < *lo) *lo = a;
    if (!any || b > *hi) *hi = b;
    any = true;
  }
  // An empty frame range answers false and leaves *lo and *hi alone.
  return any;
}

// Closes the input on whichever return convert() takes. The destructor also runs with a null
// handle, after a failed open or the early close before translation.
struct Input {
  MFHANDLE h = nullptr;
  ~Input() { mfClose(&h); }
};

} // namespace

// Answers one of the kExit codes or an engine error code. The caller keeps ownership of the engine
// and closes it afterwards.
int convert(Settings& s, TZLHANDLE engine)
{
  const bool quiet = s.quiet;
  if (s.input.empty()) {
    printf("***No Input Specified");
    printf("\n");
    return kExitSuccess;
  }
  // Extension pattern.
  std::string pattern = s.profileExt;
  // The type text given with -f wins over the profile's extension, and that over the output's own:
  // "/out/clip.MOV" gives "mov".
  if (!s.fileType.empty()) pattern = lower(s.fileType);
  else if (pattern.empty() && !s.output.empty()) {
    const size_t slash = s.output.rfind('/'), dot = s.output.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) pattern = lower(s.output.substr(dot + 1));
  }
  // Checked before the engine is given either path, since writing the output would destroy the
  // source.
  if (!s.output.empty() && sameFile(s.output, s.input)) {
    if (!quiet) printf("Error: the output <%s> is the input; it is not written over\n", s.output.c_str());
    return kExitInput;
  }

  Input in;
  in.h = mfOpen(s.input.c_str(), 0x80000000u, 0, nullptr, 3, 0, 0);
  if (!in.h) {
    if (!quiet) printf("Error: unable to open input file: <%s> \n", s.input.c_str());
    return kExitInput;
  }
  // These values stay in use when mfChannels fails: the failure is reported and the run goes on.
  uint32_t videoCount = 1, audioMask = 3, third = 0;
  if (mfChannels(&in.h, &videoCount, &audioMask, &third) != 0 && !quiet)
    printf("Error: unable to get audio and video channels\n");
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO info;
  xjqInfoInit(&info);
  if (mfGetFileInfo(&in.h, 1, &sys, &vid, nullptr, &info) != 0 && !quiet)
    printf("Error: unable to get audio and video information\n");
  // A cut input: what is whole is translated, and the run fails naming
  // where the input ended.
  const std::string cut = xjqInfoSaysCut(&info) ? xjqInfoText(&info, XJQID_WARNING) + strlen(XJQINFO_CUT_PREFIX) : "";
  // The texts belong to this function and are freed here; cut already holds its own copy.
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  const uint32_t total = vid.length ? vid.length : sys.totalFrames;
  const uint32_t tcType = vid.rate && vid.scale ? vidGetTCType((double)vid.rate / vid.scale) : 2;

  // Timecode base: the timecode of the first frame.
  uint32_t base = 0;
  {
    std::unique_ptr<DFRAME> rec(new DFRAME());
    // At least 1 MiB, plus 65536 bytes of slack: a suggested size of 4,000,000 gives 4,065,536.
    std::vector<uint8_t> data(std::max<uint32_t>(vid.suggestedBufferSize, 1u << 20) + 65536);
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    rec->data = data.data();
    rec->capacity = (uint32_t)data.size();
    // Without frames, or when the first one cannot be read, base stays 0 and timecodes count from
    // zero.
    if (total && mfReadFrame(&in.h, 0, 1, 1, 1, rec.get(), nullptr) == 0) base = rec->tc1;
  }
  for (auto [text, frame] : {std::pair<std::string*, int32_t*>{&s.startTc, &s.start}, {&s.endTc, &s.end}}) {
    if (text->empty()) continue;
    uint32_t f = 0;
    if (tcconvTextToFrames(text->c_str(), (tcType & 0xFF) | 0x100u, &f) == TCCONV_ERROR) {
      if (!quiet) printf("Error: <%s> is not a timecode\n", text->c_str());
      return kExitInput;
    }
    // With base 1000 and 500 frames, timecode 1010 becomes frame 10. Timecode 1500 lies outside
    // and changes nothing, so an end without -e is then set to the total below.
    if (f > base && f < base + total) *frame = (int32_t)(f - base);
    else if (f == base) *frame = 0;
  }
  if (s.start < 0) s.start = 0;
  if (s.end < 0 || (uint32_t)s.end > total) s.end = (int32_t)total;

  if (s.byteRange) {
    uint64_t lo = 0, hi = 0;
    if (videoCount && !s.noVideo) {
      if (byteRange(&in.h, s.start, s.end, 1, 1, &lo, &hi)) {
        if (!quiet) printf("Video byte range %llu -> %llu\n", (unsigned long long)lo, (unsigned long long)hi);
      } else if (!quiet) {
        printf("Error: unable to get video byte range\n");
      }
    }
    std::unique_ptr<DFRAME> layout(new DFRAME());
    memset(layout.get(), 0, sizeof(DFRAME));
    layout->version = DFRAME_VERSION;
    uint32_t perStream = 0;
    // The second byte of flags is taken as the number of channels per audio stream: 0x0200 gives
    // 2. Without audio or after a failed read it stays 0 and the audio loop is skipped.
    if (audioMask && mfReadFrame(&in.h, 0, 3, 3, kRefBit, layout.get(), nullptr) == 0) perStream = layout->flags >> 8 & 0xFF;
    uint32_t groupMask = 0, step = 0;
    switch (perStream) {
    case 0: break;
    case 1: groupMask = 1, step = 1; break;
    case 2: groupMask = 3, step = 2; break;
    case 4: groupMask = 0xF, step = 4; break;
    // Six channels give mask 0x3F and step 6. From 16 on the mask is fixed, since a shift by 32 or
    // more would be undefined.
    default: groupMask = perStream >= 16 ? 0xFFFF : (1u << perStream) - 1, step = perStream; break;
    }
    // Moves the mask along 16 channels one stream at a time: stereo tests 0x3, 0xC, 0x30 and so
    // on.
    for (uint32_t p = 0; step && p < 16; p += step) {
      const uint32_t m = groupMask << p;
      if (!(audioMask & m) || s.noAudio) continue;
      if (byteRange(&in.h, s.start, s.end, m, 0x1, &lo, &hi)) {
        if (!quiet) printf("Audio byte range %llu -> %llu\n", (unsigned long long)lo, (unsigned long long)hi);
      } else if (!quiet) {
        printf("Error: unable to get audio byte range\n");
      }
    }
    // The report alone is a complete run; with -O the conversion follows it.
    if (s.output.empty()) return kExitSuccess;
  }
  if (s.output.empty()) {
    if (!quiet) printf("Error: no output file (-O)\n");
    return kExitInput;
  }

  // Fills aud, which the first call did not ask for, and asks with a mask of all ones.
  mfGetFileInfo(&in.h, 0xFFFFFFFFu, &sys, &vid, &aud, nullptr);
  // Matching replaces values given by option or profile, so the -1 defaults further down no longer
  // apply to these fields. A bitmap height may be negative for top-down rows, hence the sign
  // change.
  if (s.matched) {
    s.hsize = vid.bmi.width;
    s.vsize = vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height;
    s.depth = vid.bmi.bitCount;
    s.sampleRate = (int32_t)aud.wfx.samplesPerSec;
    s.sampleSize = aud.wfx.bitsPerSample;
    s.channels = aud.wfx.channels;
  }

  // File type and codec from the engine's list.
  int32_t fileId = s.fileId;
  int32_t codec = s.codec;
  bool found = false;
  char ext[1024], shortName[260], desc[260], name[260], cdesc[260];
  uint32_t a = 0, b = 0;
  for (uint32_t i = 1; i < 512 && !found; ++i) {
    const int32_t id = tzlFilesSupported(i, ext, shortName, desc, &a, &b);
    if (id == -1 || id == 0) break;
    // A numeric file ID makes the extension pattern irrelevant.
    if (fileId != -1 && id != fileId) continue;
    if (fileId == -1 && (pattern.empty() || lower(ext).find(pattern) == std::string::npos)) continue;
    for (uint32_t j = 0;; ++j) {
      const int32_t c = tzlGetCodecs(engine, id, j, name, cdesc, &a, &b);
      if (c == -1) break;
      // With no codec asked for, the first one listed for the type is taken. Otherwise the code
      // must be equal, and a type without it passes the search on to the next matching type.
      if (codec == -1 || c == codec) {
        if (codec == -1 && !quiet) printf("\nFound Codec Match... using %s", cdesc);
        fileId = id;
        codec = c;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    if (!quiet) printf("Error:  No File type or codec specified or found\n");
    return kExitInput;
  }

  tzlAddInput(engine, s.input.c_str(), s.start, s.end, 0, 0);
  tzlAddOutput(engine, s.output.c_str(), (uint32_t)codec, fileId, 0);
  const int32_t height = vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height;
  if (s.hsize == -1) s.hsize = vid.bmi.width;
  if (s.vsize == -1) s.vsize = height;
  if (s.depth == -1) s.depth = vid.bmi.bitCount;
  // With neither given, both come from defaults; a given data rate sets quality to 0; a quality
  // given alone leaves the data rate at -1.
  if (s.quality == -1 && s.dataRate == -1) {
    int32_t def = 0, mn = 0, mx = 0;
    tzlGetCodecOptionDesc(engine, fileId, (uint32_t)codec, 6, &def, &mn, &mx);
    s.quality = def;
    if (vid.sampleSize != 0 && vid.sampleSize != 0xFFFFFFFFu) {
      // Adds a twenty-fifth as headroom: 100000 gives 104000. The sum is 64-bit, so it cannot wrap
      // before it is limited to the int32_t range.
      s.dataRate = (int32_t)std::min<uint64_t>(0x7FFFFFFF, vid.sampleSize + vid.sampleSize / 25ull);
    } else {
      tzlGetCodecOptionDesc(engine, fileId, (uint32_t)codec, 7, &def, &mn, &mx);
      s.dataRate = def;
    }
  } else if (s.dataRate != -1) {
    s.quality = 0;
  }
  if (s.sampleRate == -1) s.sampleRate = (int32_t)aud.wfx.samplesPerSec;
  if (s.sampleSize == -1) s.sampleSize = (int32_t)aud.sampleSize;
  if (s.channels == -1) s.channels = aud.wfx.channels;
  // The input's scale and rate are handed on only when the picture keeps its width and its height
  // changes by at most 22 lines, as from 1088 to 1080.
  if (std::abs(s.vsize - height) < 23 && s.hsize == vid.bmi.width) {
    tzlSetCodecOption(engine, fileId, (uint32_t)codec, 0, (int32_t)vid.scale);
    tzlSetCodecOption(engine, fileId, (uint32_t)codec, 1, (int32_t)vid.rate);
  }
  const struct {
    uint32_t option;
    int32_t value;
  } video[] = {{2, s.vsize}, {3, s.hsize}, {4, s.depth}, {6, s.quality}, {7, s.dataRate}, {8, s.keyFrame}};
  // Values still at -1, such as an unset key frame distance, are passed on as -1.
  for (const auto& o : video) tzlSetCodecOption(engine, fileId, (uint32_t)codec, o.option, o.value);
  const struct {
    uint32_t option;
    int32_t value;
  } audio[] = {{10, s.sampleRate},
               {11, s.sampleSize},
               {12, s.channels},
               {13, s.audioQuality},
               // Sound in files of its own (-M), one a channel (-m).
               {14, s.separateAudio ? 1 : -1},
               {15, s.dualMono ? 1 : -1}};
  for (const auto& o : audio) tzlSetCodecOption(engine, 1, 1, o.option, o.value);

  if (!quiet) printf("\n\nBegin Translation of %s to %s\n", s.input.c_str(), s.output.c_str());
  // The engine reads the input itself.
  mfClose(&in.h);
  in.h = nullptr;
  int32_t r = 0;
  if (tzlTranslate(engine) != 0) {
    r = kTzlErrOutput;
  } else {
    // Until done, failed, or 30 s without any progress.
    int32_t last = -1;
    // A steady clock is not moved by changes to the system time, which could otherwise trigger or
    // hide the timeout.
    auto lastChange = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int32_t p = tzlTranslateProgress(engine);
      if (tzlTranslateError(engine) != 0) break;
      if (p != last) {
        last = p;
        lastChange = std::chrono::steady_clock::now();
        // Progress counts in thousandths, so 425 prints as 42% and 1000 means done.
        if (!quiet) printf("\r%d%% Complete     \r%d%%", p / 10, p / 10);
      }
      if (p >= 1000) break;
      if (std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(30)) {
        if (!quiet) printf("\nError: the engine made no progress for 30 seconds\n");
        // Leaves without the final report below; the caller still closes the engine.
        return kTzlErrEncode;
      }
    }
    // Read again after the loop, so an error noticed there and one raised at the very end are both
    // reported.
    r = tzlTranslateError(engine);
  }
  if (r != 0) {
    if (!quiet) printf("\rTranslation FAILED.  Error = %d (0x%08X) %s\n", r, (unsigned)r, tzlTranslateErrorText(engine));
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "\rTranslation of %s FAILED.  Error = %d (0x%08X)", s.input.c_str(), r, (unsigned)r);
  } else if (!cut.empty() && (uint32_t)s.end >= total) {
    // Every whole frame was translated, but the input stopped short.
    if (!quiet)
      printf("\rTranslation INCOMPLETE: the input ends at frame %u: %s\n", total, cut.c_str());
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "\rTranslation of %s is incomplete: the input ends at frame %u: %s", s.input.c_str(),
              total, cut.c_str());
    // Reached only if the range extends to the end of the input. A range that stops earlier does
    // not touch the cut and counts as a success.
    r = kExitInput;
  } else {
    if (!quiet) printf("\rTranslation has finished successfully.\n");
    ErrFmtOut(KV_SEV_STATUS, 0, 0, "\rTranslation of %s finished successfully.", s.input.c_str());
  }
  return r;
}

} // namespace brcmd
