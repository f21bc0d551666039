// The comparison run: both files opened through the media-file host and
// delivered in one uncompressed 4:2:2 form, every analysed frame pair
// measured, the results written as a CSV report or into the analysis
// database, and the verdict. The next pair is read while the current one is
// measured, each file on a thread of its own.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "branalyze.h"
#include "clipcore.h"
#include "framemem.h"
#include "kvutil.h"
#include "kvvideo.h"
#include "qcdb.h"
#include "report.h"
#include "vclock.h"

namespace branalyze {

namespace {

constexpr uint32_t kFccYuv2 = 0x32767579u; // 'yuv2', 8-bit 4:2:2
constexpr uint32_t kFccV210 = 0x76323130u; // 'v210', 10-bit 4:2:2
constexpr uint32_t kFrameSlack = 32768;    // bytes a frame record holds beyond one picture
constexpr uint32_t kDframeReset = 17;      // frame-memory operation before each read

// Verdict thresholds.
constexpr double kPsnrFail = 15.0;
constexpr double kPsnrWarn = 33.0;
constexpr double kMsssimFail = 0.9;
constexpr double kMsssimWarn = 0.96;

// The 13 components of the result record, in report order.
struct Component {
  const char* csvName;
  int word;       // 0 first flags word, 1 SSIM word, 2 MS-SSIM word
  uint32_t flag;
  size_t offset;  // of the double in VIDEOANALYZERESULT
  int column;     // qc_fr_data column 0-8, -1 for none
  int mseIndex;   // PSNR of Y, Cb, Cr: index of its MSE figure, else -1
};

constexpr Component kComponents[13] = {
  {"PSNR-Y", 0, KVVA_PSNR_Y, offsetof(VIDEOANALYZERESULT, psnrY), 0, 0},
  {"PSNR-CB", 0, KVVA_PSNR_CB, offsetof(VIDEOANALYZERESULT, psnrCb), 1, 1},
  {"PSNR-CR", 0, KVVA_PSNR_CR, offsetof(VIDEOANALYZERESULT, psnrCr), 2, 2},
  {"PSNR-R", 0, KVVA_PSNR_R, offsetof(VIDEOANALYZERESULT, psnrR), -1, -1},
  {"PSNR-G", 0, KVVA_PSNR_G, offsetof(VIDEOANALYZERESULT, psnrG), -1, -1},
  {"PSNR-B", 0, KVVA_PSNR_B, offsetof(VIDEOANALYZERESULT, psnrB), -1, -1},
  {"PSNR-A", 0, KVVA_PSNR_A, offsetof(VIDEOANALYZERESULT, psnrA), -1, -1},
  {"SSIM-Y", 1, KVVA_SSIM_Y, offsetof(VIDEOANALYZERESULT, ssimY), 3, -1},
  {"SSIM-CB", 1, KVVA_SSIM_CB, offsetof(VIDEOANALYZERESULT, ssimCb), 4, -1},
  {"SSIM-CR", 1, KVVA_SSIM_CR, offsetof(VIDEOANALYZERESULT, ssimCr), 5, -1},
  {"MS-SSIM-Y", 2, KVVA_MSSSIM_Y, offsetof(VIDEOANALYZERESULT, msssimY), 6, -1},
  {"MS-SSIM-CB", 2, KVVA_MSSSIM_CB, offsetof(VIDEOANALYZERESULT, msssimCb), 7, -1},
  {"MS-SSIM-CR", 2, KVVA_MSSSIM_CR, offsetof(VIDEOANALYZERESULT, msssimCr), 8, -1},
};

bool flagged(const VIDEOANALYZERESULT& r, const Component& c)
{
  const uint32_t word = c.word == 0 ? r.psnrFlags : c.word == 1 ? r.ssimFlags : r.msssimFlags;
  return (word & c.flag) != 0;
}

double valueOf(const VIDEOANALYZERESULT& r, const Component& c)
{
  double v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + c.offset, sizeof v);
  return v;
}

bool endsWith(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string quotedPath(const std::string& p) { return "\"" + p + "\""; }

// Channels in an audio channel mask.
uint32_t totalChannels(uint32_t mask) { return (uint32_t)__builtin_popcount(mask); }

uint32_t absHeight(int32_t h) { return h < 0 ? (uint32_t)(-(int64_t)h) : (uint32_t)h; }

struct MediaFile {
  std::string path;
  MFHANDLE handle = nullptr;
  uint32_t videoCount = 0;
  uint32_t audioMask = 0;
  XJQSYSTEM sys{};
  XJQVIDEO video{};
  XJQAUDIO audio{};
  DFRAME* frames[2] = {nullptr, nullptr}; // one being measured, one being read

  ~MediaFile()
  {
    for (DFRAME*& f : frames)
      if (f) DFrameMem(DFM_FREE, 0, 0, &f);
    mfClose(&handle);
  }
};

// What one read answered.
struct ReadOutcome {
  uint32_t result = 0;
  uint32_t length = 0;
};

ReadOutcome readInto(MediaFile* f, uint32_t frame, DFRAME*& record)
{
  DFrameMem(kDframeReset, 0, 0, &record);
  ReadOutcome o;
  o.result = mfReadFrameUnc(&f->handle, frame, 1, 1, 1, record, nullptr, 0xFFFFFFFFu);
  o.length = record->length;
  return o;
}

// Reads one file's frames on its own thread, one frame ahead of the caller.
class FrameReader {
public:
  explicit FrameReader(MediaFile* file) : m_file(file), m_thread([this] { loop(); }) {}
  ~FrameReader()
  {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  // Starts reading `frame` into the file's record `slot`.
  void start(int slot, uint32_t frame)
  {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_slot = slot;
      m_frame = frame;
      m_pending = true;
      m_done = false;
    }
    m_wake.notify_all();
  }
  // Waits for the frame started last.
  ReadOutcome wait()
  {
    std::unique_lock<std::mutex> lk(m_lock);
    m_wake.wait(lk, [&] { return m_done; });
    return m_outcome;
  }

private:
  void loop()
  {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
      m_wake.wait(lk, [&] { return m_stop || m_pending; });
      if (m_stop) return;
      const int slot = m_slot;
      const uint32_t frame = m_frame;
      m_pending = false;
      lk.unlock();
      const ReadOutcome o = readInto(m_file, frame, m_file->frames[slot]);
      lk.lock();
      m_outcome = o;
      m_done = true;
      m_wake.notify_all();
    }
  }

  MediaFile* m_file;
  std::mutex m_lock;
  std::condition_variable m_wake;
  int m_slot = 0;
  uint32_t m_frame = 0;
  ReadOutcome m_outcome{};
  bool m_pending = false;
  bool m_done = false;
  bool m_stop = false;
  std::thread m_thread; // last: starts once the rest is set up
};

// Both files read at once, each on its own thread, one pair ahead.
class PairReader {
public:
  struct Pair {
    ReadOutcome ref, cmp;
    bool cmpRead = false;
  };

  PairReader(MediaFile* ref, MediaFile* cmp) : m_ref(ref), m_cmp(cmp) {}

  // Starts reading refFrame and (when readCmp) cmpFrame into slot.
  void start(int slot, uint32_t refFrame, uint32_t cmpFrame, bool readCmp)
  {
    m_ref.start(slot, refFrame);
    m_cmpStarted = readCmp;
    if (readCmp) m_cmp.start(slot, cmpFrame);
  }
  // Waits for the pair started last.
  Pair wait()
  {
    Pair p;
    p.ref = m_ref.wait();
    if (m_cmpStarted) {
      p.cmp = m_cmp.wait();
      p.cmpRead = true;
    }
    return p;
  }

private:
  FrameReader m_ref, m_cmp;
  bool m_cmpStarted = false;
};

class Comparison {
public:
  explicit Comparison(const Settings& s) : m_s(s) {}
  RunResult run();

private:
  bool fail(const std::string& text, const std::string& reason = std::string());
  bool chooseOutput();
  bool openSources();
  bool openSource(MediaFile* f, const char* which);
  bool readInfo(MediaFile* f);
  bool setTargetForm();
  void writeProperties();
  bool allocateFrames();
  bool frameLoop();
  bool judgeRead(MediaFile* f, const ReadOutcome& o, uint32_t frame, uint32_t k, bool* endOfRun);
  void writeDump(const VIDEOANALYZEFRAME& ref, const VIDEOANALYZEFRAME& cmp);
  void progress(uint64_t k);
  void finish();

  const Settings& m_s;
  Report m_report;
  QcDatabase m_db;
  bool m_dbMode = false;
  bool m_global = false;
  bool m_targetLost = false;   // the CSV file could not be made: standard output instead
  MediaFile m_ref, m_cmp;
  XJQVIDEO m_targetVideo{};
  XJQAUDIO m_targetAudio{};
  uint32_t m_limit = 0;        // frames numbered below it are analysed
  uint32_t m_width = 0, m_height = 0, m_bytesPerLine = 0, m_format = 0;
  FILE* m_dump = nullptr;
  bool m_dumpFailed = false;
  VIDEOANALYZERESULT m_result{};
  double m_sums[13] = {};
  double m_mseSums[3] = {};
  uint32_t m_peak = 255;
  uint32_t m_pairs = 0;
  int m_lastPercent = -1;
  bool m_failed = false;
  std::string m_failure;       // text heading the output after a failure
  std::string m_verdict = "FAIL";
  std::string m_verdictText;
  bool m_headOnStdout = false;
};

// A failure ends the run: its text heads the output, the verdict is FAIL.
bool Comparison::fail(const std::string& text, const std::string& reason)
{
  m_failed = true;
  m_failure = text;
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): %s%s%s", text.c_str(), reason.empty() ? "" : " ", reason.c_str());
  return false;
}

bool Comparison::chooseOutput()
{
  const std::string& t = m_s.target;
  m_dbMode = t.size() > 3 && endsWith(t, ".db");
  if (m_dbMode) {
    if (!m_db.open(t)) {
      printf("Failed to open database <%s>\n", t.c_str());
      return fail("FAIL,Failed to open database " + quotedPath(t) + ",", "(" + m_db.error() + ")");
    }
    m_report.useStdout();
    return true;
  }
  if (!t.empty()) {
    char full[KV_MAX_PATH];
    if (kvOSFullPath(full, t.c_str(), sizeof full) && m_report.create(full)) return true;
    // The report still goes somewhere, but the run does not count as done.
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): cannot create report %s; writing it to standard output",
              t.c_str());
    m_targetLost = true;
  }
  m_report.useStdout();
  return true;
}

bool Comparison::openSource(MediaFile* f, const char* which)
{
  f->handle = mfOpen(f->path.c_str(), 0x80000000u, 3, nullptr, 3, 0, 0);
  if (!f->handle) {
    const char* why = access(f->path.c_str(), F_OK) != 0   ? "(no such file)"
                      : access(f->path.c_str(), R_OK) != 0 ? "(not readable)"
                                                           : "(no media plug-in reads it)";
    return fail(std::string("FAIL,Unable to open ") + which + " file " + quotedPath(f->path) + ",", why);
  }
  return true;
}

bool Comparison::readInfo(MediaFile* f)
{
  if (mfGetFileInfo(&f->handle, 1, &f->sys, &f->video, nullptr, nullptr) != 0)
    return fail("FAIL,Unable to get system video info from file " + quotedPath(f->path) + ",");
  if (f->audioMask != 0 && mfGetFileInfo(&f->handle, 3, nullptr, nullptr, &f->audio, nullptr) != 0)
    return fail("FAIL,Unable to get audio info from file " + quotedPath(f->path) + ",");
  return true;
}

bool Comparison::openSources()
{
  m_ref.path = m_s.reference;
  m_cmp.path = m_s.compared;
  if (!openSource(&m_ref, "reference") || !openSource(&m_cmp, "comparison")) return false;
  uint32_t third = 0;
  if (mfChannels(&m_ref.handle, &m_ref.videoCount, &m_ref.audioMask, &third) != 0)
    return fail("FAIL,Unable to get channels from file " + quotedPath(m_ref.path) + ",");
  if (mfChannels(&m_cmp.handle, &m_cmp.videoCount, &m_cmp.audioMask, &third) != 0)
    return fail("FAIL,Unable to get channels from file " + quotedPath(m_cmp.path) + ",");
  return readInfo(&m_ref) && readInfo(&m_cmp);
}

// Both files are asked for the same uncompressed form, built from the
// reference's records.
bool Comparison::setTargetForm()
{
  const bool ten = m_s.depth == 10;
  XJQVIDEO& v = m_targetVideo;
  v = m_ref.video;
  const uint32_t width = v.bmi.width > 0 ? (uint32_t)v.bmi.width : 0;
  const uint32_t height = absHeight(v.bmi.height);
  const uint64_t bpl = ten ? ((uint64_t)width + 47) / 48 * 48 * 8 / 3 : (uint64_t)width * 2;
  const uint64_t image = bpl * height;
  if (image + kFrameSlack > 0xFFFFFFFFull) return fail("FAIL,Picture of " + m_ref.path + " is too large,");
  v.bmi.bitCount = 16;
  v.bmi.compression = ten ? kFccV210 : kFccYuv2;
  v.fccHandler = v.bmi.compression;
  v.bytesPerLine = (uint32_t)bpl;
  v.bmi.sizeImage = (uint32_t)image;

  XJQAUDIO& a = m_targetAudio;
  a = m_ref.audio; // zeros when the reference has no audio
  a.wfx.formatTag = 1;
  a.wfx.blockAlign = (uint16_t)(a.wfx.channels * ((a.wfx.bitsPerSample + 7) / 8));
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * a.wfx.samplesPerSec;
  a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  a.sampleSize = a.wfx.blockAlign;

  for (MediaFile* f : {&m_ref, &m_cmp}) {
    XJQVIDEO tv = v;
    // Without it the host would hand the pictures on in their own form and
    // the analysis would read them as something they are not.
    if (mfSetSysInfo(&f->handle, 1, nullptr, &tv, nullptr, nullptr) != 0)
      return fail("FAIL,Unable to deliver the pictures of " + quotedPath(f->path) + " as " +
                  (ten ? "10-bit v210" : "8-bit yuv2") + ",");
    if (f->audioMask != 0) {
      XJQAUDIO ta = a;
      mfSetSysInfo(&f->handle, 3, nullptr, nullptr, &ta, nullptr);
    }
  }

  m_width = width;
  m_height = height == 1088 ? 1080 : height;
  m_bytesPerLine = (uint32_t)bpl;
  m_format = ten ? KVVA_FORMAT_V210 : KVVA_FORMAT_YUV2;
  m_peak = ten ? 1023 : 255;

  m_limit = std::min({m_s.limit, m_ref.sys.totalFrames, m_cmp.sys.totalFrames, m_ref.video.length, m_cmp.video.length});
  // With the compared file starting elsewhere, its own end comes first or
  // later: pairs stop where either file ends.
  const uint32_t cmpFrames = std::min(m_cmp.sys.totalFrames, m_cmp.video.length);
  const uint64_t cmpEnd =
    m_s.comparedFirst >= cmpFrames ? m_s.first : (uint64_t)m_s.first + (cmpFrames - m_s.comparedFirst);
  if (cmpEnd < m_limit) m_limit = (uint32_t)cmpEnd;
  return true;
}

void Comparison::writeProperties()
{
  m_report.write("Reference File,,,,,,,,,, " + quotedPath(m_ref.path) + "\n");
  m_report.write("Compressed File,,,,,,,,,, " + quotedPath(m_cmp.path) + "\n");
  m_report.write("Element,Ref Video,Test Video,Note\n");
  char line[512];
  const bool rv = m_ref.videoCount != 0, cv = m_cmp.videoCount != 0;
  if (rv && cv) {
    const uint32_t rh = absHeight(m_ref.video.bmi.height), ch = absHeight(m_cmp.video.bmi.height);
    snprintf(line, sizeof line, "Height,%u,%u,%s", rh, ch, rh != ch ? "Heights are NOT equal\n" : "\n");
    m_report.write(line);
    const int32_t rw = m_ref.video.bmi.width, cw = m_cmp.video.bmi.width;
    snprintf(line, sizeof line, "Width,%d,%d,%s", rw, cw, rw != cw ? "Widths are NOT equal\n" : "\n");
    m_report.write(line);
    const uint32_t rl = m_ref.video.length, cl = m_cmp.video.length;
    snprintf(line, sizeof line, "Video Length,%u,%u,", rl, cl);
    m_report.write(line);
    if ((rl > cl ? rl - cl : cl - rl) > 5) {
      snprintf(line, sizeof line, "Video Length difference is to great - ref=%u comp=%u\n", rl, cl);
      m_report.write(line);
    } else {
      m_report.write("\n");
    }
  } else if (rv) {
    m_report.write("Warning...Video available in input file - no video in output file\n");
  } else if (cv) {
    m_report.write("Warning...No video available in input file but video exists in output file\n");
  }

  const bool ra = m_ref.audioMask != 0, ca = m_cmp.audioMask != 0;
  if (ra && ca) {
    snprintf(line, sizeof line, "Audio Channels,%u,%u%s", totalChannels(m_ref.audioMask),
             totalChannels(m_cmp.audioMask),
             m_ref.audioMask == m_cmp.audioMask ? "\n" : "Different number of audio channels\n");
    m_report.write(line);
    const XJQWAVEFORMAT& r = m_ref.audio.wfx;
    const XJQWAVEFORMAT& c = m_cmp.audio.wfx;
    snprintf(line, sizeof line, "Audio Frequency,%u,%u,,", r.samplesPerSec, c.samplesPerSec);
    m_report.write(line);
    snprintf(line, sizeof line, "Audio Bits,%u,%u,,", r.bitsPerSample, c.bitsPerSample);
    m_report.write(line);
    const uint32_t rl = m_ref.audio.length, cl = m_cmp.audio.length;
    snprintf(line, sizeof line, "Audio Length,%u,%u,", rl, cl);
    m_report.write(line);
    // Lengths in whole seconds; a record without a sample rate cannot say.
    bool tooFar = false;
    if (r.samplesPerSec && c.samplesPerSec) {
      const uint32_t rs = rl / r.samplesPerSec, cs = cl / c.samplesPerSec;
      tooFar = (rs > cs ? rs - cs : cs - rs) > 1;
    }
    if (tooFar) {
      snprintf(line, sizeof line, "Audio Length difference is to great - ref=%u comp=%u\n", rl, cl);
      m_report.write(line);
    } else {
      m_report.write("\n");
    }
  } else if (ra) {
    m_report.write("Warning...Audio available in input file - no audio in output file\n");
  } else if (ca) {
    m_report.write("Warning...No audio available in input file but audio exists in output file\n");
  }
}

bool Comparison::allocateFrames()
{
  if (m_ref.videoCount == 0 || m_cmp.videoCount == 0 || m_width == 0 || m_height == 0)
    return fail("FAIL,No video to compare in " + quotedPath(m_ref.videoCount && m_width ? m_cmp.path : m_ref.path) +
                ",");
  if (m_cmp.video.bmi.width != m_ref.video.bmi.width ||
      absHeight(m_cmp.video.bmi.height) != absHeight(m_ref.video.bmi.height)) {
    char text[128];
    snprintf(text, sizeof text, "FAIL,Picture sizes differ (%dx%u and %dx%u),", m_ref.video.bmi.width,
             absHeight(m_ref.video.bmi.height), m_cmp.video.bmi.width, absHeight(m_cmp.video.bmi.height));
    return fail(text);
  }
  const uint32_t size = m_targetVideo.bmi.sizeImage + kFrameSlack;
  for (MediaFile* f : {&m_ref, &m_cmp})
    for (DFRAME*& frame : f->frames) {
      if (DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_BIG_RECORD_SIZE, &frame) != 0 || !frame)
        return fail("FAIL,Unable to allocate a frame of " + std::to_string(size) + " bytes,");
    }
  return true;
}

// One frame of one file. A frame missing within the last two before the
// limit ends the run quietly (lengths of growing or re-wrapped files are
// often off by one); earlier it is a failure.
bool Comparison::judgeRead(MediaFile* f, const ReadOutcome& o, uint32_t frame, uint32_t k, bool* endOfRun)
{
  const uint32_t r = o.result;
  const uint32_t need = m_bytesPerLine * m_height;
  const bool shortFrame = r == 0 && o.length != 0 && o.length < need;
  if (r == 0 && !shortFrame) return true;
  if ((uint64_t)m_s.first + k + 2 < m_limit) {
    char text[160];
    snprintf(text, sizeof text, "FAIL,Unable to read frame %u from ", frame);
    char code[48];
    snprintf(code, sizeof code, " error 0x%08x,", shortFrame ? 0xE802300Eu : r);
    return fail(text + quotedPath(f->path) + code);
  }
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): frame %u of %s cannot be read; comparison ends there", frame,
            f->path.c_str());
  *endOfRun = true;
  return false;
}

// Left half of the reference beside the right half of the compared picture.
void Comparison::writeDump(const VIDEOANALYZEFRAME& ref, const VIDEOANALYZEFRAME& cmp)
{
  const uint32_t half = ref.bytesPerLine / 2;
  for (uint32_t y = 0; y < ref.height && !m_dumpFailed; ++y) {
    const uint8_t* a = ref.data + (size_t)y * ref.bytesPerLine;
    const uint8_t* b = cmp.data + (size_t)y * cmp.bytesPerLine + half;
    if (fwrite(a, 1, half, m_dump) != half || fwrite(b, 1, half, m_dump) != half) m_dumpFailed = true;
  }
  if (m_dumpFailed)
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): writing the dump %s failed; it stops here", m_s.dump.c_str());
}

// Progress on standard error: a percentage in place on a terminal, a line
// every ten per cent otherwise.
void Comparison::progress(uint64_t k)
{
  if (m_s.quiet || m_limit <= m_s.first) return;
  const int percent = (int)(k * 100 / ((uint64_t)m_limit - m_s.first));
  if (percent == m_lastPercent) return;
  if (isatty(STDERR_FILENO)) {
    fprintf(stderr, "\r%d%%  ", percent);
  } else if (m_lastPercent < 0 || percent / 10 != m_lastPercent / 10) {
    fprintf(stderr, "branalyze: %d%% (frame %llu)\n", percent, (unsigned long long)(m_s.first + k));
  }
  m_lastPercent = percent;
}

bool Comparison::frameLoop()
{
  VIDEOANALYZEFRAME ref{}, cmp{};
  for (VIDEOANALYZEFRAME* d : {&ref, &cmp}) {
    d->width = m_width;
    d->height = m_height;
    d->bytesPerLine = m_bytesPerLine;
    d->reserved = 0;
    d->format = m_format;
  }
  uint32_t k = 0;
  if (m_dbMode && !m_db.prepare(&k))
    return fail("FAIL,Unable to prepare database " + quotedPath(m_s.target) + ",", "(" + m_db.error() + ")");

  memset(&m_result, 0, sizeof m_result);
  bool firstPair = true;
  PairReader reader(&m_ref, &m_cmp);
  auto startRead = [&](int slot, uint64_t at) {
    reader.start(slot, m_s.first + (uint32_t)at, (uint32_t)(m_s.comparedFirst + at),
                 (uint64_t)m_s.comparedFirst + at <= 0xFFFFFFFEull);
  };
  int slot = 0;
  if ((uint64_t)m_s.first + k < m_limit) startRead(slot, k);
  for (; (uint64_t)m_s.first + k < m_limit; k += m_s.step, slot ^= 1) {
    const PairReader::Pair pair = reader.wait();
    const uint64_t next = (uint64_t)k + m_s.step;
    if (next <= 0xFFFFFFFFull && (uint64_t)m_s.first + next < m_limit) startRead(slot ^ 1, next);
    bool end = false;
    if (!judgeRead(&m_ref, pair.ref, m_s.first + k, k, &end)) return end;
    if (!pair.cmpRead) break;
    if (!judgeRead(&m_cmp, pair.cmp, m_s.comparedFirst + k, k, &end)) return end;
    ref.data = ref.data2 = m_ref.frames[slot]->data;
    cmp.data = cmp.data2 = m_cmp.frames[slot]->data;

    if (firstPair && !m_s.dump.empty()) {
      m_dump = fopen(m_s.dump.c_str(), "wb");
      if (!m_dump)
        ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): cannot create the dump %s", m_s.dump.c_str());
    }
    if (m_dump && !m_dumpFailed) writeDump(ref, cmp);

    VIDEOANALYZESTATS stats{};
    const int32_t a = kvVideoAnalyzeEx(&ref, &cmp, m_s.options, &m_result, &stats);
    if (a != 0) {
      char text[96];
      snprintf(text, sizeof text, "FAIL,Unable to compare frame %u (analysis error %d),", m_s.first + k, a);
      return fail(text);
    }
    progress(k);

    if (firstPair) {
      if (m_dbMode) {
        // Per curve: MS-SSIM of Cb and Cr is measured only when asked for.
        bool shown[9] = {};
        for (const Component& c : kComponents)
          if (c.column >= 0 && flagged(m_result, c)) shown[c.column] = true;
        if (!m_db.setDisplayRules(shown))
          return fail("FAIL,Unable to write database " + quotedPath(m_s.target) + ",", "(" + m_db.error() + ")");
      } else {
        std::string header = "Frame,";
        for (const Component& c : kComponents)
          if (flagged(m_result, c)) header += std::string(c.csvName) + ",";
        m_report.writeFieldLine(header);
      }
      firstPair = false;
    }

    FrameRow row;
    std::string line = std::to_string(m_s.first + k) + ",";
    for (size_t i = 0; i < 13; ++i) {
      const Component& c = kComponents[i];
      if (!flagged(m_result, c)) continue;
      const double v = valueOf(m_result, c);
      m_sums[i] += v;
      if (c.mseIndex >= 0) m_mseSums[c.mseIndex] += stats.mse[c.mseIndex];
      if (c.column >= 0) {
        row.measured[c.column] = true;
        row.value[c.column] = v;
      }
      line += fixed6(v) + ",";
    }
    if (m_dbMode) {
      const bool families[3] = {(m_result.psnrFlags & KVVA_PSNR_Y) != 0, (m_result.ssimFlags & KVVA_SSIM_Y) != 0,
                                (m_result.msssimFlags & KVVA_MSSSIM_Y) != 0};
      if (!m_db.writeFrame(k, row, families))
        return fail("FAIL,Unable to write database " + quotedPath(m_s.target) + ",", "(" + m_db.error() + ")");
    } else {
      m_report.writeFieldLine(line);
    }
    if (stats.peak) m_peak = stats.peak;
    ++m_pairs;
    if ((uint64_t)k + m_s.step > 0xFFFFFFFFull) break;
  }
  return true;
}

// Averages and verdict; the head line of the output.
void Comparison::finish()
{
  if (m_failed) {
    m_verdict = "FAIL";
    m_verdictText = m_failure;
  } else {
    double averages[13] = {};
    std::string line = "Average,";
    for (size_t i = 0; i < 13; ++i) {
      const Component& c = kComponents[i];
      if (!flagged(m_result, c)) continue;
      // PSNR over many frames is the PSNR of their mean squared error, as
      // ffmpeg's psnr filter gives it; the other figures are plain means.
      averages[i] = c.mseIndex >= 0 ? kvVideoPsnrFromMse(m_mseSums[c.mseIndex] / m_pairs, m_peak) : m_sums[i] / m_pairs;
      line += fixed6(averages[i]) + ",";
    }
    double q = 0;
    if (m_result.psnrFlags & KVVA_PSNR_Y) {
      q = averages[0];
      m_verdict = q < kPsnrFail ? "FAIL" : q < kPsnrWarn ? "WARN" : "PASS";
    } else if ((m_result.psnrFlags & KVVA_HAS_MSSSIM) && (m_result.msssimFlags & KVVA_MSSSIM_Y)) {
      q = averages[10];
      m_verdict = q < kMsssimFail ? "FAIL" : q < kMsssimWarn ? "WARN" : "PASS";
    } else {
      // SSIM alone sets no threshold.
      if (m_result.ssimFlags & KVVA_SSIM_Y) q = averages[7];
      m_verdict = "PASS";
    }
    m_verdictText = m_verdict + ",Q=" + fixed6(q, 9) + ",";
    if (m_global) {
      m_report.write("FRAME ANALYSIS END\n");
      m_report.write(line);
    }
  }
  m_headOnStdout = m_report.toStdout() && (m_global || m_failed);
  if (m_global || m_failed) m_report.setHead(m_verdictText);
  if (!m_report.close()) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): writing the report %s failed",
              m_s.target.empty() ? "(standard output)" : m_s.target.c_str());
    m_targetLost = true;
  }
  if (m_dump && fclose(m_dump) != 0) m_dumpFailed = true;
  m_dump = nullptr;
  m_db.close();
}

RunResult Comparison::run()
{
  if (!m_s.quiet) printf("\n");
  m_global = (m_s.options & KVVA_OPT_GLOBAL) != 0;
  bool ok = chooseOutput();
  if (ok && m_global && !m_dbMode) m_report.writePlaceholder();
  ok = ok && openSources() && setTargetForm();
  if (ok && m_global) writeProperties();
  ok = ok && allocateFrames();
  if (ok && m_global) m_report.write("FRAME ANALYSIS START\n");
  ok = ok && frameLoop();
  if (ok && m_pairs == 0) {
    char text[96];
    snprintf(text, sizeof text, "FAIL,No frame pair was compared (frames %u to %u),", m_s.first, m_limit);
    fail(text);
  }
  if (!m_s.quiet && m_lastPercent >= 0 && isatty(STDERR_FILENO)) fprintf(stderr, "\n");
  finish();

  RunResult r;
  r.framesCompared = m_pairs;
  r.ok = !m_failed && !m_targetLost;
  r.verdict = m_verdict;
  r.verdictText = m_verdictText;
  r.headOnStdout = m_headOnStdout;
  return r;
}

} // namespace

RunResult compareFiles(const Settings& s)
{
  const uint32_t start = vsyncGetCurMs();
  Comparison c(s);
  RunResult r = c.run();
  ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(branalyze): %u frame pairs of %s and %s compared in %u ms: %s",
            r.framesCompared, s.reference.c_str(), s.compared.c_str(), vsyncMsElapsed(vsyncGetCurMs(), start),
            r.verdictText.c_str());
  return r;
}

} // namespace branalyze
