// mfCompareFiles: whether two media files hold the same media, and if not,
// what differs: channels, picture size, rate, length, then the bytes of
// every video frame and of every audio pair's samples.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "kvutil.h"

using namespace clipcore;

namespace {

constexpr size_t kTextBytes = 4096;  // the callers' buffer
constexpr uint32_t kMaxFrameBytes = 1u << 30;

class Report {
public:
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    char line[kTextBytes];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (!text_.empty()) text_ += "\n";
    text_ += line;
    ++count_;
  }
  int count() const { return count_; }
  void put(char* out) const
  {
    if (!out) return;
    size_t n = text_.size() < kTextBytes - 1 ? text_.size() : kTextBytes - 1;
    memcpy(out, text_.data(), n);
    out[n] = 0;
  }

private:
  std::string text_;
  int count_ = 0;
};

struct Source {
  MFHANDLE h = nullptr;
  uint32_t video = 0, audio = 0;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  uint32_t length = 0;
  ~Source() { mfClose(&h); }
};

bool openSource(const char* name, Source& s)
{
  s.h = mfOpen(name, MF_ACCESS_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL,
               MF_TYPE_HOST_PICKS);
  if (!s.h) return false;
  mfChannels(&s.h, &s.video, &s.audio, nullptr);
  mfGetFileInfo(&s.h, 0xFFFFFFFFu, &s.sys, &s.vid, &s.aud, nullptr);
  s.length = s.sys.length ? s.sys.length : (s.sys.totalFrames ? s.sys.totalFrames : s.vid.length);
  return true;
}

// A frame buffer with its record.
struct Frame {
  std::unique_ptr<DFRAME> rec{new DFRAME};
  std::vector<uint8_t> data;
  void prepare(uint32_t bytes)
  {
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    if (data.size() < bytes) data.resize(bytes);
    rec->data = data.data();
    rec->capacity = (uint32_t)data.size();
  }
};

// Compares one stream frame by frame; false when a difference was reported.
bool compareStream(Source& a, Source& b, uint32_t type, uint32_t mask, uint32_t frames, uint32_t samplesPerFrame,
                   const char* what, Report& report)
{
  Frame fa, fb;
  uint32_t differing = 0, first = 0;
  uint64_t position = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    if (__atomic_load_n(&gdwAbortClipcoreLoad, __ATOMIC_RELAXED) == 1) {
      report.add("%s: comparison stopped at frame %u", what, i);
      return false;
    }
    const uint32_t frame = type == MF_READ_AUDIO ? (uint32_t)position : i;
    const uint32_t count = type == MF_READ_AUDIO ? samplesPerFrame : 1;
    uint32_t sa = mfReadFrame(&a.h, frame, count, mask, type, nullptr, nullptr);
    uint32_t sb = mfReadFrame(&b.h, frame, count, mask, type, nullptr, nullptr);
    uint32_t bytes = 0;
    for (uint32_t s : {sa, sb})
      if (s < kMaxFrameBytes && s > bytes) bytes = s;
    if (type == MF_READ_AUDIO && (uint64_t)count * 8 > bytes) bytes = count * 8;  // up to 32-bit stereo
    if (!bytes) bytes = 1u << 20;
    fa.prepare(bytes);
    fb.prepare(bytes);
    uint32_t ra = mfReadFrame(&a.h, frame, count, mask, type, fa.rec.get(), nullptr);
    uint32_t rb = mfReadFrame(&b.h, frame, count, mask, type, fb.rec.get(), nullptr);
    if (ra != 0 || rb != 0) {
      report.add("%s: frame %u cannot be read (0x%08X, 0x%08X)", what, i, ra, rb);
      return false;
    }
    const uint32_t la = fa.rec->length < fa.rec->capacity ? fa.rec->length : fa.rec->capacity;
    const uint32_t lb = fb.rec->length < fb.rec->capacity ? fb.rec->length : fb.rec->capacity;
    if (la != lb || memcmp(fa.rec->data, fb.rec->data, la) != 0) {
      if (!differing++) first = i;
    }
    position += count;
  }
  if (differing) {
    report.add("%s: %u of %u frames differ, the first at frame %u", what, differing, frames, first);
    return false;
  }
  return true;
}

uint32_t samplesPerFrame(const Source& s)
{
  uint32_t rate = s.vid.rate ? s.vid.rate : s.sys.rate;
  uint32_t scale = s.vid.rate ? s.vid.scale : s.sys.scale;
  if (!rate || !scale || !s.aud.wfx.samplesPerSec) return 1920;
  return (uint32_t)(((uint64_t)s.aud.wfx.samplesPerSec * scale + rate - 1) / rate);
}

} // namespace

extern "C" uint32_t mfCompareFiles(const char* first, const char* second, char* text)
{
  Report report;
  try {
    Source a, b;
    if (!first || !second) {
      report.add("two file names are needed");
      report.put(text);
      return KVERR_MF_CANNOT_OPEN;
    }
    bool okA = openSource(first, a), okB = openSource(second, b);
    if (!okA || !okB) {
      if (!okA) report.add("cannot open %s", first);
      if (!okB) report.add("cannot open %s", second);
      report.put(text);
      return KVERR_MF_CANNOT_OPEN;
    }
    if (a.video != b.video) report.add("video channels differ: 0x%X and 0x%X", a.video, b.video);
    if (a.audio != b.audio) report.add("audio channels differ: 0x%X and 0x%X", a.audio, b.audio);
    const int32_t ha = a.vid.bmi.height < 0 ? -a.vid.bmi.height : a.vid.bmi.height;
    const int32_t hb = b.vid.bmi.height < 0 ? -b.vid.bmi.height : b.vid.bmi.height;
    if (a.vid.bmi.width != b.vid.bmi.width || ha != hb)
      report.add("picture size differs: %dx%d and %dx%d", a.vid.bmi.width, ha, b.vid.bmi.width, hb);
    if ((uint64_t)a.vid.rate * b.vid.scale != (uint64_t)b.vid.rate * a.vid.scale)
      report.add("frame rate differs: %u/%u and %u/%u", a.vid.rate, a.vid.scale, b.vid.rate, b.vid.scale);
    if (a.aud.wfx.samplesPerSec != b.aud.wfx.samplesPerSec)
      report.add("sample rate differs: %u and %u", a.aud.wfx.samplesPerSec, b.aud.wfx.samplesPerSec);
    if (a.length != b.length) report.add("length differs: %u and %u frames", a.length, b.length);

    if (report.count() == 0) {
      if (a.video & 1u) compareStream(a, b, MF_READ_VIDEO, 1u, a.length, 1, "video", report);
      const uint32_t spf = samplesPerFrame(a);
      for (int pair = 0; pair < 16; ++pair) {
        const uint32_t mask = 3u << (2 * pair);
        if (!(a.audio & mask)) continue;
        char what[32];
        snprintf(what, sizeof what, "audio pair %d", pair + 1);
        compareStream(a, b, MF_READ_AUDIO, mask, a.length, spf, what, report);
      }
    }
    if (report.count() == 0) {
      Report same;
      same.add("files match: %u frames", a.length);
      same.put(text);
      return 0;
    }
    report.put(text);
    return 1;
  } catch (const std::exception& e) {
    logError("mfCompareFiles: %s", e.what());
    report.add("comparison failed: %s", e.what());
  } catch (...) {
    logError("mfCompareFiles: unknown exception");
    report.add("comparison failed");
  }
  report.put(text);
  return KVERR_MF_READ_FAILED;
}
