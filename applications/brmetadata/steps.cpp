// The steps of a run other than the caption conversion: picons, scene
// changes, the wave, raw and decoded extracts, the timing run and the clip
// folder listing.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "clipcore.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "mftools.h"
#include "steps.h"
#include "xjqrecords.h"
#include "xjqutil.h"

namespace brmetadata {

namespace {

constexpr uint32_t kFccYuv2 = 0x32767579u;
constexpr uint32_t kFccV210 = 0x30313276u;
constexpr uint32_t kRead = 0x80000000u, kWrite = 0x40000000u;

// sceneCallback() receives no pointer to the settings, so go() leaves the quiet flag here before
// it starts the scene detection.
bool gQuiet = false;

// Widening to 64 bits before the sign change matters for the lowest value: -2147483648 has no
// positive 32-bit counterpart.
uint32_t absHeight(int32_t h) { return h < 0 ? (uint32_t)(-(int64_t)h) : (uint32_t)h; }

// A frame record together with the buffer it points to. The pointer from reset() belongs to this
// object and is valid only while it lives.
struct Frame {
  std::unique_ptr<DFRAME> rec{new DFRAME()};
  std::vector<uint8_t> data;
  explicit Frame(size_t bytes) : data(bytes)
  {
    memset(rec.get(), 0, sizeof(DFRAME));
    reset();
  }
  // Call before each read, because the previous one may have changed the length and other fields.
  DFRAME* reset()
  {
    DFRAME* f = rec.get();
    const uint32_t version = DFRAME_VERSION;
    // Clears only the fields ahead of caption. Bytes of an earlier caption may remain, and the
    // zero captionLength below marks them as not in use.
    memset(f, 0, offsetof(DFRAME, caption));
    f->version = version;
    f->captionLength = 0;
    f->data = data.data();
    // The field has 32 bits, so the buffer has to stay below 4 GiB; the callers bound the sizes
    // they compute.
    f->capacity = (uint32_t)data.size();
    f->length = 0;
    return f;
  }
};

uint32_t sceneCallback(int32_t change, const uint32_t pair[2])
{
  if (!gQuiet) printf("S-> %d, LTC-%d, Change %d\n", (int)pair[0], (int)pair[1], (int)change);
  return 0;
}

// Splits at the last slash and drops the last extension: /a/clip.01.mxf gives the folder /a/ and
// the name clip.01. A name whose only dot comes first, such as .clip, stays whole, and without a
// slash the folder is empty.
std::string piconBase(const std::string& source, std::string* folder, std::string* name)
{
  const size_t slash = source.rfind('/');
  *folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
  const size_t dot = file.rfind('.');
  *name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  return *folder + *name;
}

bool writeBytes(FILE* f, const uint8_t* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

// Carries one source handle and its stream information through the steps. A failed step sets
// m_status, which is never set back, and the later steps still get their turn. The settings are
// held by reference and must outlive the object.
class Run {
public:
  explicit Run(const Settings& s) : m_s(s) {}
  // After go() the handle is already null and this does nothing; it covers an exit by exception.
  ~Run() { closeSource(); }
  int go();

private:
  bool openSource(uint32_t* openMs);
  void closeSource()
  {
    // A close error has to reach m_status before go() returns it. The handle is then cleared even
    // after a failure, so it is not closed twice.
    if (m_src && mfClose(&m_src) != 0) {
      printf("Error closing source file\n");
      m_status = kExitFailed;
    }
    m_src = nullptr;
  }
  void picons();
  void wave();
  void decodedPicture();
  void rawStream();
  void timing(uint32_t openMs);
  void fail() { m_status = kExitFailed; }

  const Settings& m_s;
  MFHANDLE m_src = nullptr;
  XJQSYSTEM m_sys{};
  XJQVIDEO m_vid{};
  int m_status = kExitSuccess;
};

// Opens on first need and reuses the handle afterwards, reporting 0 ms for a reuse. A timing run
// that follows picons or the export therefore shows an open time of 0. If only the information
// cannot be read, the run counts as failed but the handle stays usable for the steps.
bool Run::openSource(uint32_t* openMs)
{
  if (m_src) {
    if (openMs) *openMs = 0;
    return true;
  }
  const uint32_t t0 = kvOSGetMs();
  m_src = mfOpen(m_s.source.c_str(), kRead, 0, nullptr, 3, 0, 0);
  // Unsigned 32-bit arithmetic survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (openMs) *openMs = kvOSGetMs() - t0;
  if (!m_src) {
    printf("ERROR: unable to open source <%s>\n", m_s.source.c_str());
    fail();
    return false;
  }
  if (mfGetFileInfo(&m_src, 1, &m_sys, &m_vid, nullptr, nullptr) != 0) {
    printf("ERROR: unable to read the file information of <%s>\n", m_s.source.c_str());
    fail();
  }
  return true;
}

void Run::picons()
{
  std::string folder, name;
  const std::string base = piconBase(m_s.source, &folder, &name);
  // A negative interval means that no series was asked for, so a single picon of piconFrame is
  // made. Its default name puts .picon.jpg after the base, as in /a/clip.picon.jpg.
  if (m_s.piconInterval < 0) {
    std::string path = base + ".picon.jpg";
    if (!m_s.piconPath.empty()) {
      char full[KV_MAX_PATH];
      path = kvOSFullPath(full, m_s.piconPath.c_str(), sizeof full) ? full : m_s.piconPath;
    }
    // Has to come before the picon is created, or the output would replace the clip being read.
    if (namesSameFile(path, m_s.source)) {
      printf("ERROR: the picon <%s> is the source; it is not written over\n", path.c_str());
      fail();
      return;
    }
    if (mfCreatePiconMF(m_src, m_s.source.c_str(), path.c_str(), m_s.piconFrame, 0, 100, 100, 0) != 0) {
      printf("Error creating picon <%s> of frame %u\n", path.c_str(), m_s.piconFrame);
      fail();
    }
    return;
  }
  const uint64_t total = m_sys.totalFrames ? m_sys.totalFrames : m_vid.length;
  int k = 0;
  // With 100 frames and an interval of 30 this takes frames 0, 30, 60 and 90 and numbers them _0
  // to _3. The number advances after a failure too, so it stays tied to the frame. The 64-bit
  // counter cannot wrap when a large interval is added.
  for (uint64_t f = 0; f < total; f += (uint64_t)m_s.piconInterval, ++k) {
    const std::string path = folder + name + "_" + std::to_string(k) + ".jpg";
    if (mfCreatePiconMF(m_src, m_s.source.c_str(), path.c_str(), (uint32_t)f, 0, 100, 100, 0) != 0) {
      printf("Error creating picon <%s> of frame %u\n", path.c_str(), (unsigned)f);
      fail();
    }
  }
}

void Run::wave()
{
  // Two neighbouring channels as bits: channel 2 gives 0xC, channels 2 and 3.
  const uint32_t mask = 3u << m_s.audioChannel;
  if (namesSameFile(m_s.wavePath, m_s.source)) {
    printf("ERROR: the wave file <%s> is the source; it is not written over\n", m_s.wavePath.c_str());
    fail();
    return;
  }
  MFHANDLE wav = mfOpen(m_s.wavePath.c_str(), kWrite, 1, nullptr, 1, 0, 107);
  if (!wav) {
    printf("Error opening wave output file <%s>\n", m_s.wavePath.c_str());
    fail();
    return;
  }
  XJQSYSTEM sys{};
  XJQAUDIO aud{};
  XJQINFO info{};
  memset(&info, 0xFF, sizeof info);
  // The fill above would leave these pointers as all-ones addresses, so they are nulled before the
  // library reads or frees them.
  for (auto& t : info.text) t = nullptr;
  if (mfGetFileInfo(&m_src, mask, &sys, nullptr, &aud, &info) != 0) {
    printf("Error reading the audio information of <%s>\n", m_s.source.c_str());
    fail();
  }
  // This count drives the loop below, so a source that reports none falls back on the file and
  // then the video length.
  if (sys.totalFrames == 0) sys.totalFrames = m_sys.totalFrames ? m_sys.totalFrames : m_vid.length;
  if (mfSetFileInfo(&wav, 3, &sys, nullptr, &aud, &info) != 0) {
    printf("Error setting the wave output format of <%s>\n", m_s.wavePath.c_str());
    fail();
  }
  // Only now, as the wave format call above still uses the texts.
  xjqInfoDelete(&info);
  Frame buf(288000);
  // The host counts audio in samples: each video frame's share of them.
  const uint64_t rate = m_vid.rate ? m_vid.rate : 30000, scale = m_vid.rate ? m_vid.scale : 1001;
  const uint64_t sampleRate = aud.wfx.samplesPerSec ? aud.wfx.samplesPerSec : 48000;
  for (uint32_t n = 0; n < sys.totalFrames; ++n) {
    // Both ends are computed from the frame number, so rounding does not add up. At 48000 Hz and
    // 30000/1001 the first five frames get 1601, 1602, 1601, 1602 and 1602 samples, together
    // exactly 8008.
    const uint64_t first = n * sampleRate * scale / rate, next = (n + 1ull) * sampleRate * scale / rate;
    // The cap of 9000 samples allows 32 bytes for each in the 288000-byte buffer.
    const uint32_t count = (uint32_t)std::min<uint64_t>(next - first, 288000 / 32);
    DFRAME* f = buf.reset();
    if (count == 0) continue;
    if (mfReadFrameUnc(&m_src, (uint32_t)first, count, mask, 0, f, nullptr, 0xFFFFFFFFu) != 0) {
      printf("Error reading frame for wave output\n");
      fail();
      // Skips the write, as the buffer holds no valid samples, and goes on with the next frame.
      continue;
    }
    if (mfWriteFrameUnc(&wav, (uint32_t)first, count, mask, 0, f, nullptr, 0xFFFFFFFFu) != 0) {
      printf("Error writing frame to wave output\n");
      fail();
    }
  }
  if (mfClose(&wav) != 0) {
    printf("Error writing frame to wave output\n");
    fail();
  }
}

// Writes one uncompressed picture as bare bytes, in a pixel format chosen by the file name. The
// format is set on the shared source handle, while m_vid keeps the original values because only a
// copy is changed.
void Run::decodedPicture()
{
  const std::string& path = m_s.decodedPath;
  if (namesSameFile(path, m_s.source)) {
    printf("ERROR: the picture file <%s> is the source; it is not written over\n", path.c_str());
    fail();
    return;
  }
  XJQVIDEO vid = m_vid;
  const uint32_t width = vid.bmi.width > 0 ? (uint32_t)vid.bmi.width : 0, height = absHeight(vid.bmi.height);
  uint64_t bytes = 0;
  if (path.find(".yuv") != std::string::npos) {
    vid.bmi.compression = kFccYuv2;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = width * 2;
    bytes = (uint64_t)height * width * 2;
  } else if (path.find(".v210") != std::string::npos) {
    // The v210 layout packs 6 pixels into 16 bytes and pads lines to 48 pixels. A width of 1280 is
    // rounded to 1296 and takes 3456 bytes; 1920 needs no padding and takes 5120.
    const uint64_t rounded = ((uint64_t)width + 47) / 48 * 48;
    vid.bmi.compression = kFccV210;
    vid.bmi.bitCount = 20;
    vid.bytesPerLine = (uint32_t)(rounded * 8 / 3);
    bytes = (uint64_t)height * (rounded * 8 / 3);
  } else {
    vid.bmi.compression = 0;
    vid.bmi.bitCount = 32;
    vid.bytesPerLine = width * 4;
    bytes = (uint64_t)height * width * 4;
  }
  // The size is checked in 64 bits before it is narrowed for sizeImage and used to allocate the
  // buffer.
  if (width == 0 || height == 0 || bytes > 0x7FFFFFFFull) {
    printf("Error reading frame for video output\n");
    fail();
    return;
  }
  vid.fccHandler = vid.bmi.compression;
  vid.bmi.sizeImage = (uint32_t)bytes;
  if (mfSetSysInfo(&m_src, 1, nullptr, &vid, nullptr, nullptr) != 0) {
    printf("Error setting the picture format for video output\n");
    fail();
    return;
  }
  Frame frame((size_t)bytes + 8192);
  // The second frame, or the only one.
  const uint32_t length = m_vid.length ? m_vid.length : m_sys.totalFrames;
  const uint32_t n = length == 1 ? 0 : 1;
  DFRAME* f = frame.reset();
  // A reported length beyond the buffer counts as a failed read, since the write below would run
  // past the end.
  if (mfReadFrameUnc(&m_src, n, 1, 1, 1, f, nullptr, 0xFFFFFFFFu) != 0 || f->length > frame.data.size()) {
    printf("Error reading frame for video output\n");
    fail();
    return;
  }
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) {
    printf("Error opening video output file <%s>\n", path.c_str());
    fail();
    return;
  }
  const bool ok = writeBytes(out, f->data, f->length);
  // fclose stands first so that it runs even after a failed write, and because buffered data may
  // fail only at this point.
  if (fclose(out) != 0 || !ok) {
    printf("Error writing video output file <%s>\n", path.c_str());
    fail();
  }
}

// Writes the stored frames one after another from videoFirst on, without decoding. A start at or
// past the end leaves an empty file.
void Run::rawStream()
{
  const std::string& path = m_s.videoPath;
  // Opening for writing empties the file, so the comparison must precede fopen.
  if (namesSameFile(path, m_s.source)) {
    printf("ERROR: the video file <%s> is the source; it is not written over\n", path.c_str());
    fail();
    return;
  }
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) {
    printf("Error opening video output file <%s>\n", path.c_str());
    fail();
    return;
  }
  Frame frame(0x872000);
  bool ok = true;
  for (uint32_t n = m_s.videoFirst; n < m_vid.length; ++n) {
    DFRAME* f = frame.reset();
    if (mfReadFrame(&m_src, n, 1, 1, 1, f, nullptr) != 0 || f->length > frame.data.size()) {
      printf("Error reading frame for video output\n");
      fail();
      // A frame that cannot be read or does not fit is left out, and the extract continues after
      // it.
      continue;
    }
    uint32_t len = f->length;
    // Replaces the size fields between the units by start markers. The returned length is the one
    // to write, as it may differ from the length read.
    if (m_s.annexB) len = xjqUtilh264SizeToMarker(f->data, len);
    ok &= writeBytes(out, f->data, len);
  }
  if (fclose(out) != 0 || !ok) {
    printf("Error writing video output file <%s>\n", path.c_str());
    fail();
  }
}

// Measures reading and decoding of video and, where present, the first two audio channels. The
// clock starts before the buffers are allocated, so that is part of the total.
void Run::timing(uint32_t openMs)
{
  const uint32_t t0 = kvOSGetMs();
  // The buffers are sized for at least 2048 by 1080 at 4 bytes a pixel, which also covers a
  // missing width or height.
  const uint64_t w = std::max<int64_t>(m_vid.bmi.width, 2048), h = std::max<uint32_t>(absHeight(m_vid.bmi.height), 1080);
  const uint64_t bytes = h * w * 4 + 8192;
  if (bytes > 0x7FFFFFFFull) {
    printf("Error reading frame for video output\n");
    fail();
    return;
  }
  Frame video((size_t)bytes), audio((size_t)bytes);
  uint32_t frames = std::min(m_s.timingFrames, m_vid.length);
  uint32_t videoCount = 0, audioMask = 0, third = 0;
  mfChannels(&m_src, &videoCount, &audioMask, &third);
  for (uint32_t n = 0; n < frames; ++n) {
    if (mfReadFrameUnc(&m_src, n, 1, 1, 1, video.reset(), nullptr, 0) != 0) {
      printf("Error reading frame for video output\n");
      fail();
    }
    // The share of samples is worked out as in wave(), but always at 48000 Hz. The divisor falls
    // back to 1 so that a missing rate does not divide by zero.
    const uint64_t first = (uint64_t)n * 48000 * m_vid.scale / (m_vid.rate ? m_vid.rate : 1);
    const uint64_t next = (n + 1ull) * 48000 * m_vid.scale / (m_vid.rate ? m_vid.rate : 1);
    // At least one sample is requested even if the share rounds to none, and at most one second.
    const uint32_t count = (uint32_t)std::max<uint64_t>(1, std::min<uint64_t>(next - first, 48000));
    if ((audioMask & 3) &&
        mfReadFrameUnc(&m_src, (uint32_t)first, count, 3, 0, audio.reset(), nullptr, 0xFFFFFFFFu) != 0) {
      printf("Error reading frame for audio output\n");
      fail();
    }
  }
  const uint32_t total = kvOSGetMs() - t0;
  // No frames: no time per frame, rather than a division by nothing.
  const float perFrame = frames ? (float)total / (float)frames : 0.0f;
  char text[256];
  snprintf(text, sizeof text, "\nTiming in ms:\nOpen:     %d\nTotal:    %d\nFrames:   %d\nPerFrame: %.2f\n", (int)openMs,
           (int)total, (int)frames, perFrame);
  ErrFmtOut(KV_SEV_STATUS, 0, 0, "%s", text);
  fputs(text, stdout);
}

// Runs the requested steps in a fixed order, opening the source only for those that need the
// shared handle. Captions and scene detection work from the path instead.
int Run::go()
{
  gQuiet = m_s.quiet;
  if (m_s.exportXml || m_s.piconAsked) {
    if (openSource(nullptr) && m_s.exportXml) {
      MEDIACMD cmd;
      // Clears the fields that are not set below before the library reads the command.
      memset(&cmd, 0, sizeof cmd);
      cmd.marker = 0xFA250200u;
      cmd.size = sizeof cmd;
      cmd.command = 15;
      cmd.flags = 0;
      cmd.speed = 0x7FFFFFFF;
      cmd.videoMask = cmd.audioMask = cmd.dataMask = 0xFFFFFFFFu;
      cmd.item = 156;
      cmd.value = 0;
      cmd.start = cmd.end = -1;
      mfSetMode(&m_src, &cmd);
    }
  }
  // The open above may have failed, and picons() needs a valid handle.
  if (m_s.piconAsked && m_src) picons();
  if (m_s.ccRun) {
    // The conversion opens the source its own way.
    if (ccXlatError(m_s, ccInputType(m_s.source)) != 0) fail();
  }
  if (m_s.sceneRun && mfSceneDetect(m_s.source.c_str(), 0, sceneCallback, m_s.sceneThreshold, 0x40000) != 0) {
    printf("Error processing scene detection\n");
    fail();
  }
  if (!m_s.wavePath.empty() || !m_s.videoPath.empty() || !m_s.decodedPath.empty() || m_s.timing) {
    uint32_t openMs = 0;
    // Reuses the handle from above, or tries again if that open failed.
    if (openSource(&openMs)) {
      if (!m_s.wavePath.empty()) wave();
      // A decoded picture takes precedence: if both outputs are requested, the raw stream is not
      // written.
      if (!m_s.decodedPath.empty()) decodedPicture();
      else if (!m_s.videoPath.empty()) rawStream();
      if (m_s.timing) timing(openMs);
    }
  }
  // Must precede the return, so that a close error is part of the status.
  closeSource();
  return m_status;
}

} // namespace

int runSteps(const Settings& s)
{
  Run r(s);
  return r.go();
}

int listClipFolder(const Settings& s)
{
  // The position in this table is the number dkvCheckDir() returns, so the order must follow those
  // numbers.
  static const char* kKinds[] = {"dkvFileDir", "dkvAVCHD", "dkvBDMV", "dkvXAVCS", "dkvP2Atom", "dkvP2OP1b",
                                 "dkvXDCam", "dkvHDV", "dkvC500", "dkvCanonXF", "dkvGVJpeg2000", "dkvCodex",
                                 "dkvGemini", "dkvGF", "dkvArriRaw", "dkvRed", "dkvHasSequences"};
  printf("\nListing clips of type ");
  const char sep = '/';
  const uint32_t kind = dkvCheckDir(s.source.c_str(), sep, 0);
  // Checked before the table is indexed; a number past its end is reported as an unknown type.
  if (kind >= sizeof kKinds / sizeof kKinds[0]) {
    printf("Unknown directory type!!!");
    printf("\n");
    return kExitUsage;
  }
  printf("%s ", kKinds[kind]);
  printf("type ");
  printf("from <%s>\n", s.source.c_str());
  DKVHANDLE d = dkvOpenDir(s.source.c_str(), sep, kind, 0);
  if (!d) {
    printf("ERROR: unable to open clip folder <%s>\n", s.source.c_str());
    return kExitFailed;
  }
  char path[KV_MAX_PATH];
  for (uint32_t i = 0; i < dkvGetTotalFiles(d); ++i)
    if (dkvGetFilePath(d, i, path, sizeof path) == 0) printf("%d: <%s>\n", (int)i, path);
  dkvCloseDir(d);
  return kExitSuccess;
}

} // namespace brmetadata
