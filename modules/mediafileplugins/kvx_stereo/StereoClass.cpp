/*
 * Open parses the redirector and opens the eye files, then settles the common eye format, buffer
 * sizes and length from them, and only then starts the two workers that depend on those results. A
 * video read gives each eye half of the caller's buffer, hands both jobs over under m_jobLock and
 * waits until both are finished; without two running workers it reads the eyes one after the
 * other. A pair is whole or fails: if either eye is absent or cannot deliver, no picture is
 * returned. Sound requests go straight to the optional sound file. Workers must be stopped before
 * the eye files are closed.
 */
#include "StereoClass.h"

#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kvconfigkeys.h"
#include "kvutil.h"
#include "stereofile.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoHolder = 0xE8022007u;
constexpr uint32_t kBadVersion = 0xE8024018u;

constexpr uint32_t kComposite8 = 0x33643038;    // two 8-bit UYVY pictures
constexpr uint32_t kCompositeV210 = 0x33643130; // two v210 pictures
constexpr uint32_t kCompositeDpx = 0x33643330;  // two 10-bit DPX RGB pictures
constexpr uint32_t kCompositeBgra = 0x33643332; // two 32-bit BGRA pictures
constexpr uint32_t kFcc2vuy = 0x32767579;
constexpr uint32_t kFccV210 = 0x76323130;
constexpr uint32_t kFccV210Mov = 0x30313276;

enum class Pitch { V210, Four, Two, Own };

// How the first eye's compression becomes the composite stream, and which
// form the eyes are then read in (convertTo 0xFFFFFFFF: their own).
struct CompositeRule {
  uint32_t compression;
  uint32_t composite;     // 0: the eye's own code is kept
  uint16_t bitCount;
  Pitch pitch;
  uint32_t convertTo;
  uint16_t convertBits;
};

// Zero cannot mean "no conversion", because 0 is itself a target code: the row for compression 3
// has its eyes converted to compression 0 at 32 bits.
constexpr uint32_t kOwn = 0xFFFFFFFFu;

// Looked up by the compression of the first usable eye. A row whose composite is 0 covers eyes
// that already carry a composite code: code, bit count and line pitch then stay as the eye file
// gives them.
constexpr CompositeRule kRules[] = {
  {kFccV210, kCompositeV210, 16, Pitch::V210, kOwn, 0},
  // v210 as the QuickTime reader spells it (its bytes in memory order).
  {kFccV210Mov, kCompositeV210, 16, Pitch::V210, kOwn, 0},
  {0x76323161, kCompositeV210, 16, Pitch::V210, kFccV210, 16},
  {0x59313067, kCompositeV210, 16, Pitch::V210, kFccV210, 16},
  {0x5231306b, kCompositeDpx, 30, Pitch::Four, kOwn, 0},
  {0x52313067, kCompositeDpx, 30, Pitch::Four, kOwn, 0},
  {0x59565955, kComposite8, 16, Pitch::Two, kOwn, 0},
  {0x564e5955, kComposite8, 16, Pitch::Two, kOwn, 0},
  {0x32767579, kComposite8, 16, Pitch::Two, kOwn, 0},
  {0x32567579, kComposite8, 16, Pitch::Two, kOwn, 0},
  {0, kCompositeBgra, 32, Pitch::Four, kOwn, 0},
  {3, kCompositeBgra, 32, Pitch::Four, 0, 32},
  {kComposite8, 0, 0, Pitch::Own, kOwn, 0},
  {kCompositeV210, 0, 0, Pitch::Own, kOwn, 0},
  {kCompositeDpx, 0, 0, Pitch::Own, kOwn, 0},
  {kCompositeBgra, 0, 0, Pitch::Own, kOwn, 0},
  // Planar and other packed YUV: read as 8-bit 4:2:2.
  {0x30323449, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x32315659, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x56555949, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x55595659, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x564e5559, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x32595559, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x50323234, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x32323450, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x70767579, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
  {0x76757963, kComposite8, 16, Pitch::Two, kFcc2vuy, 16},
};
// Any other code.
constexpr CompositeRule kOtherRule = {0, kComposite8, 16, Pitch::Two, kFcc2vuy, 16};

// Falls back to 8-bit 4:2:2 for a code without a row, so the caller gets a usable rule in either
// case; named tells the two cases apart.
const CompositeRule& ruleFor(uint32_t compression, bool* named)
{
  for (const CompositeRule& r : kRules)
    if (r.compression == compression) {
      *named = true;
      return r;
    }
  *named = false;
  return kOtherRule;
}

// Lines are padded to whole groups of 48 pixels, each taking 128 bytes. A width of 1920 is 40
// groups, or 5120 bytes; 1280 rounds up to 27 groups, or 3456 bytes.
uint32_t v210Pitch(uint32_t width) { return (width + 47) / 48 * 48 * 8 / 3; }

uint32_t pitchOf(Pitch p, const XJQVIDEO& v)
{
  const uint32_t w = uint32_t(std::max(v.bmi.width, 0));
  switch (p) {
  case Pitch::V210: return v210Pitch(w);
  case Pitch::Four: return 4 * w;
  case Pitch::Two: return 2 * w;
  case Pitch::Own: break;
  }
  // The height may be negative, so its magnitude is used. Without a stated line size the pitch is
  // the image size divided by the height, and 0 when the height is 0 too.
  const uint32_t h = uint32_t(abs(v.bmi.height));
  return v.bytesPerLine ? v.bytesPerLine : (h ? v.bmi.sizeImage / h : 0);
}

uint32_t eyeFrameBytes(const XJQVIDEO& v)
{
  // Doubled in 64 bits and capped, since a 32-bit product could wrap to a small number and make
  // the advertised buffer too small.
  return uint32_t(std::min<uint64_t>(uint64_t(2) * v.bmi.sizeImage, 0xFFFFFFFFu));
}

void warn(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvx_Stereo): %s\n", text); }

void logEye(int index, const std::string& path, const char* why)
{
  ErrOut("Stereo - unable to open file %d <%s> ", index, path.c_str());
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvx_Stereo): eye %d <%s>: %s; its frames cannot be read\n", index,
            path.c_str(), why);
}

} // namespace

CMFStereo::CMFStereo(uint32_t openArg) : CAMediaFile(openArg) { setDefaults(); }

CMFStereo::~CMFStereo()
{
  // The workers use the eye handles, so they are joined before any file is closed. Destroying a
  // thread that is still joinable would also end the process.
  stopWorkers();
  for (Eye& e : m_eye)
    if (e.file) mfClose(&e.file);
  if (m_audioFile) mfClose(&m_audioFile);
}

void CMFStereo::setDefaults()
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.compression = 0;
  // 720 pixels of 3 bytes make the 2160-byte line, and 480 such lines make 1036800 bytes. These
  // values hold until chooseFormat replaces them with the eye's.
  v.bmi.sizeImage = 1036800;
  v.bytesPerLine = 2160;
  v.suggestedBufferSize = 1296000;
  v.rate = 30000;
  v.scale = 1001;
  v.length = 0;
  XJQAUDIO& a = m_audInfo;
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = 4;
  a.wfx.avgBytesPerSec = 192000;
  a.fccHandler = XJQ_FCC('t', 'w', 'o', 's');
  a.suggestedBufferSize = 96000;
  for (char* name : {m_sysInfo.typeName, m_vidInfo.name, m_audInfo.name}) strcpy(name, "Stereo Redirector");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = kFileType;
}

uint32_t CMFStereo::CheckFile(const char* path, uint32_t flags)
{
  // An empty path is accepted before the flags are looked at; creating is refused because the
  // class cannot write.
  if (!path || !*path) return MF_CHECK_TAKE;
  if (flags & MF_CHECK_CREATE) return MF_CHECK_REFUSE;
  return strstr(path, ".stereo") || strstr(path, ".kv3d") ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

// m_info owns its texts, so the slot gets a heap copy and the previous text is released. If the
// allocation fails the slot is left null.
void CMFStereo::setInfoText(int slot, const std::string& text)
{
  char* copy = static_cast<char*>(KVAlloc(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  KVFree(m_info.text[slot]);
  m_info.text[slot] = copy;
}

uint32_t CMFStereo::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                         uint32_t flagsAndAttributes, uint32_t fileType)
{
  m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (m_fCreateFile() || !name) return kFail;
  // A holder left by an earlier open is used again; -1 marks that no frame has been read yet.
  if (!m_streams[0]) {
    tagMFSTREAMHOLDER* h = m_AllocAStream();
    if (!h) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    h->kind = MFSTREAM_VIDEO;
    h->lastFrame = -1;
    h->nextFrame = -1;
    m_streams[0] = h;
  }
  // On an error below, files opened so far stay in their members, where Close or the destructor
  // releases them.
  uint32_t r = openEyes(name);
  if (r) return r;
  r = chooseFormat();
  if (r) return r;
  // Both eyes are read in parallel unless the setting says otherwise.
  uint32_t threaded = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "StereoThreadedRead", &threaded, 0) == 0)
    m_threadedRead = threaded != 0;
  // Started last, because the workers read the conversion flags, scratch buffers and lengths that
  // chooseFormat sets. With an eye missing readVideo refuses each picture, so there would be no
  // work for them.
  if (m_threadedRead && m_allEyesOpen)
    for (int i = 0; i < 2; ++i) startWorker(i);
  mfSetMediaInfo(name, this);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_stereo(%s)  ", name);
  return 0;
}

// Fails only if the redirector cannot be loaded or neither eye opens. With one eye the open
// succeeds and the format can be queried, but picture reads fail because m_allEyesOpen stays
// false.
uint32_t CMFStereo::openEyes(const std::string& path)
{
  stereo::Redirector red;
  std::string why;
  if (stereo::loadRedirector(path, &red, &why) != 0) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_Stereo): %s: %s\n", path.c_str(), why.c_str());
    return kFail;
  }
  int opened = 0;
  for (int i = 0; i < 2; ++i) {
    Eye& e = m_eye[i];
    if (i >= red.eyes) {
      logEye(i, "", "the redirector names no such eye");
      continue;
    }
    e.path = red.eye[i].path;
    e.offset = red.eye[i].offset;
    if (!red.eye[i].named) {
      logEye(i, e.path, "no Name");
      continue;
    }
    // Checked before mfOpen, so that a redirector cannot become an eye of another or of itself and
    // set off nested opens.
    if (stereo::namesRedirector(e.path)) {
      logEye(i, e.path, "names another stereo redirector");
      continue;
    }
    e.file = mfOpen(e.path.c_str(), KV_GENERIC_READ, 3, nullptr, KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, 0);
    if (!e.file) {
      logEye(i, e.path, "cannot be opened");
      continue;
    }
    ++opened;
    setInfoText(i == 0 ? 1 : 4, e.path);
  }
  if (!opened) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_Stereo): %s: no eye file can be opened\n", path.c_str());
    return kFail;
  }
  m_allEyesOpen = opened == 2;
  if (!red.audioPath.empty()) {
    m_audioFile = mfOpen(red.audioPath.c_str(), KV_GENERIC_READ, 3, nullptr, KV_OPEN_EXISTING,
                         KV_FILE_ATTRIBUTE_NORMAL, 0);
    // A missing sound file is only worth a warning: m_audioFile stays null and the pictures remain
    // readable.
    if (!m_audioFile) warn(("the sound file " + red.audioPath + " cannot be opened").c_str());
  }
  return 0;
}

// Derives the composite stream from the first usable eye. The order matters: m_eyeFormat is copied
// from m_vidInfo before the composite code overwrites it, and both convert flags are settled
// before the eyes are asked for a conversion and probed for their buffer needs.
uint32_t CMFStereo::chooseFormat()
{
  Eye& first = m_eye[0].file ? m_eye[0] : m_eye[1];
  XJQINFO info{};
  if (mfGetFileInfo(&first.file, 1, &m_sysInfo, &m_vidInfo, nullptr, &info) != 0) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_Stereo): %s holds no picture\n", first.path.c_str());
    for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) KVFree(info.text[i]);
    return kFail;
  }
  // The eye's facts, but the eye paths stay in their own slots.
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) {
    if (i == 1 || i == 4) {
      KVFree(info.text[i]);
      continue;
    }
    // Ownership of the text moves from the local info to m_info, so it must not be freed here as
    // the skipped slots are.
    KVFree(m_info.text[i]);
    m_info.text[i] = info.text[i];
  }
  memcpy(m_info.number, info.number, sizeof m_info.number);
  first.length = m_vidInfo.length;

  if (m_audioFile) {
    uint32_t mask = 0;
    mfChannels(&m_audioFile, nullptr, &mask, nullptr);
    if (mask && mfGetFileInfo(&m_audioFile, mask, nullptr, nullptr, &m_audInfo, nullptr) == 0) {
      // Two channels share a stream slot: channel indexes 0 and 1 give the first audio slot, 2 and
      // 3 the next.
      const uint32_t slot = MF_AUDIO_STREAM_BASE + ::findChannel(mask, nullptr, 0) / 2;
      if (slot < MF_STREAM_SLOTS && !m_streams[slot]) m_streams[slot] = m_AllocAStream();
      if (!m_streams[slot]) {
        ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
        return kNoHolder;
      }
      m_streams[slot]->kind = MFSTREAM_AUDIO;
      m_streams[slot]->lastFrame = m_streams[slot]->nextFrame = -1;
      m_streams[slot]->format.audio = m_audInfo;
      m_audioMask = mask;
    }
  }

  bool named = false;
  const CompositeRule& rule = ruleFor(m_vidInfo.bmi.compression, &named);
  const uint32_t height = uint32_t(abs(m_vidInfo.bmi.height));
  const uint32_t width = uint32_t(std::max(m_vidInfo.bmi.width, 0));
  const uint32_t pitch = pitchOf(rule.pitch, m_vidInfo);
  m_eyeFormat = m_vidInfo;
  if (rule.convertTo != kOwn) {
    m_eyeFormat.bmi.compression = rule.convertTo;
    m_eyeFormat.bmi.bitCount = rule.convertBits;
  }
  m_eyeFormat.bytesPerLine = pitch;
  // For 1920x1080 in v210 this is 5120 * 1080 = 5529600 bytes per eye, so a composite frame takes
  // 11059200 bytes. That exceeds the initial m_maxFrameBytes of 8294400, which is raised below.
  m_eyeFormat.bmi.sizeImage = uint32_t(std::min<uint64_t>(uint64_t(pitch) * height, 0xFFFFFFFFu));
  (void)width;

  // The second eye: its frames may be larger than the first's.
  Eye& second = &first == &m_eye[0] ? m_eye[1] : m_eye[0];
  if (second.file) {
    XJQVIDEO v2{};
    if (mfGetFileInfo(&second.file, 1, nullptr, &v2, nullptr, nullptr) == 0) {
      second.length = v2.length;
      // Compared with the form chosen from the first eye, so two files with different compressions
      // still end up as halves of the same kind.
      second.convert = v2.bmi.compression != m_eyeFormat.bmi.compression;
      m_maxFrameBytes = std::max(m_maxFrameBytes, eyeFrameBytes(v2));
    } else {
      logEye(&second == &m_eye[0] ? 0 : 1, second.path, "holds no picture");
      mfClose(&second.file);
      second.file = nullptr;
      m_allEyesOpen = false;
    }
  }
  // Has to precede the assignment of the composite code to m_vidInfo; afterwards the codes would
  // differ even for an eye that needs no conversion.
  first.convert = m_vidInfo.bmi.compression != m_eyeFormat.bmi.compression;
  m_aspectCode = 0;

  if (rule.composite) {
    // The handler code too: readers tell a stereo pair by either.
    m_vidInfo.bmi.compression = m_vidInfo.fccHandler = rule.composite;
    m_vidInfo.bmi.bitCount = rule.bitCount;
  }
  m_vidInfo.bytesPerLine = pitch;
  m_eyeBytes = m_eyeFormat.bmi.sizeImage;
  m_vidInfo.bmi.sizeImage = uint32_t(std::min<uint64_t>(uint64_t(2) * m_eyeBytes, 0xFFFFFFFFu));
  m_vidInfo.suggestedBufferSize = m_vidInfo.bmi.sizeImage;
  if (!named) m_maxFrameBytes = m_vidInfo.bmi.sizeImage;
  m_maxFrameBytes = std::max(m_maxFrameBytes, m_vidInfo.suggestedBufferSize);

  // The host is told the wanted form once here, and readEye then uses the converting read. An eye
  // that refuses is closed, which makes later picture reads fail instead of mixing two forms in
  // one frame.
  for (Eye& e : m_eye)
    if (e.file && e.convert && mfSetSysInfo(&e.file, 1, nullptr, &m_eyeFormat, nullptr, nullptr) != 0) {
      logEye(&e == &m_eye[0] ? 0 : 1, e.path, "cannot be read in the stereo stream's form");
      mfClose(&e.file);
      e.file = nullptr;
      m_allEyesOpen = false;
    }

  for (Eye& e : m_eye) {
    if (!e.file) continue;
    // A read without a record returns the bytes the reader wants. If that is more than one half,
    // reading in place would not fit, so the eye gets its own buffer; kFail is excluded because it
    // would look like a huge size.
    const uint32_t need = e.convert ? mfReadFrameUnc(&e.file, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0)
                                    : mfReadFrame(&e.file, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (need > m_eyeBytes && need != kFail) e.scratch.assign(need, 0);
  }

  // Frame n of the pair is frame n + offset of each eye: the pair lasts as
  // long as every eye can supply its frame, not as long as the first eye.
  int64_t supplied = int64_t(first.length) - first.offset;
  for (const Eye& e : m_eye)
    if (e.file) supplied = std::min<int64_t>(supplied, int64_t(e.length) - e.offset);
  m_vidInfo.length = uint32_t(std::min<int64_t>(std::max<int64_t>(supplied, 0), 0xFFFFFFFFll));

  m_streams[0]->format.video = m_vidInfo;
  m_videoMask = 1;
  m_recalcAudio();
  XJQSYSTEM& s = m_sysInfo;
  // Zero rate or scale is replaced by 1 only for the divisions below; the stored values stay as
  // they are. A rate of 30000 over 1001 gives a period of 33366 microseconds.
  const uint32_t rate = m_vidInfo.rate ? m_vidInfo.rate : 1;
  const uint32_t scale = m_vidInfo.scale ? m_vidInfo.scale : 1;
  s.ioAlignment = 2048;
  s.dataRate = uint32_t(uint64_t(scale) * m_vidInfo.bmi.sizeImage / rate + (m_audioFile ? m_audInfo.wfx.avgBytesPerSec : 0));
  s.totalFrames = m_vidInfo.length;
  s.largestFrame = m_audInfo.suggestedBufferSize + m_vidInfo.suggestedBufferSize;
  s.width = m_vidInfo.bmi.width;
  s.height = int32_t(height);
  s.framePeriodUs = uint32_t(1000000ull * scale / rate);
  s.scale = m_vidInfo.scale;
  s.rate = m_vidInfo.rate;
  s.length = m_vidInfo.length;
  strcpy(s.typeName, "Stereo Redirector");
  strcpy(m_vidInfo.name, "Stereo Redirector");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = kFileType;
  // Stored again because the name and file type were changed after the earlier copy.
  m_streams[0]->format.video = m_vidInfo;
  return 0;
}

void CMFStereo::startWorker(int index)
{
  try {
    m_eye[index].worker = std::thread(&CMFStereo::workerLoop, this, index);
  } catch (...) {
    // Not fatal: the thread stays unjoinable, and readVideo reads both eyes itself unless both
    // workers exist.
    warn("Unable to to create worker thread");
  }
}

// Serves one eye for as long as the file is open. The lock is held while the job fields are
// touched but released during the read, which is what lets both eyes be read at the same time.
void CMFStereo::workerLoop(int index)
{
  pthread_setname_np(pthread_self(), "Stereo::Worker");
  Eye& eye = m_eye[index];
  std::unique_lock<std::mutex> l(m_jobLock);
  for (;;) {
    m_jobReady.wait(l, [&] { return eye.pending || m_stopWorkers; });
    // Tested before the stop flag matters, so a job already handed over is still completed and its
    // waiting reader released.
    if (!eye.pending) return;
    DFRAME* job = eye.job;
    const uint32_t frame = eye.jobFrame;
    l.unlock();
    uint32_t r = kFail;
    // An exception leaving a thread would end the process. Swallowed here, it leaves r at kFail,
    // and pending is still cleared so readVideo does not wait forever.
    try {
      r = readEye(eye, frame, job);
    } catch (...) {
    }
    l.lock();
    eye.result = r;
    eye.job = nullptr;
    eye.pending = false;
    m_jobDone.notify_all();
  }
}

void CMFStereo::stopWorkers()
{
  {
    std::lock_guard<std::mutex> l(m_jobLock);
    m_stopWorkers = true;
  }
  m_jobReady.notify_all();
  // Joined without holding m_jobLock, since a worker needs that lock to wake up and see the flag.
  for (Eye& e : m_eye)
    if (e.worker.joinable()) e.worker.join();
  std::lock_guard<std::mutex> l(m_jobLock);
  // Cleared so that workers started by a later Open do not quit at once.
  m_stopWorkers = false;
}

uint32_t CMFStereo::Close()
{
  m_setClose();
  stopWorkers();
  for (Eye& e : m_eye)
    if (e.file) mfClose(&e.file);
  if (m_audioFile) mfClose(&m_audioFile);
  m_allEyesOpen = false;
  return 0;
}

// Runs on a worker or on the caller's thread. It touches only its own eye and record besides
// shared format data, so two calls for different eyes can overlap. On return the record points at
// the eye's half again, wherever the picture was read.
uint32_t CMFStereo::readEye(Eye& eye, uint32_t frame, DFRAME* rec)
{
  // Computed in 64 bits so that a negative offset gives a negative frame instead of wrapping:
  // frame 2 with offset -5 is -3 and fails, while frame 10 with offset 5 reads frame 15.
  const int64_t f = int64_t(frame) + eye.offset;
  if (!eye.file || f < 0 || f >= int64_t(eye.length)) return kFail;
  uint8_t* own = rec->data;
  const uint32_t capacity = rec->capacity;
  if (!eye.scratch.empty()) {
    rec->data = eye.scratch.data();
    rec->capacity = uint32_t(eye.scratch.size());
  }
  uint32_t r;
  if (eye.convert)
    r = mfReadFrameUnc(&eye.file, uint32_t(f), 1, 1, MF_READ_VIDEO, rec, nullptr, 0);
  else if (m_vidInfo.bmi.compression == kCompositeBgra)
    r = mfReadFrameUnc(&eye.file, uint32_t(f), 1, 1, MF_READ_VIDEO, rec, nullptr, 0);
  else
    r = mfReadFrame(&eye.file, uint32_t(f), 1, 1, MF_READ_VIDEO, rec, nullptr);
  // Read elsewhere (the eye's own room, or a buffer of the host's): its
  // picture into this eye's half, when it fits there.
  if (rec->data != own) {
    // A picture larger than the half counts as a failure, not as something to cut: kFail set here
    // also prevents the copy.
    if (rec->length > capacity) r = kFail;
    const uint32_t n = std::min(rec->length, capacity);
    if (r == 0 && rec->data) memcpy(own, rec->data, n);
    rec->data = own;
    rec->capacity = capacity;
    rec->length = n;
  }
  // Covers the picture read in place, whose reported length may still exceed the half.
  if (r == 0 && rec->length > capacity) return kFail;
  return r;
}

// Answers with the redirector's own path instead of a picture, so it works even when an eye is
// missing. The caller has already checked that the frame is below the length.
uint32_t CMFStereo::readReference(uint32_t frame, DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return kBadVersion;
  rec->flags = 0x50000001u;
  rec->framesLeft = int32_t(m_vidInfo.length - frame);
  rec->position = m_fileSize;
  rec->refSize = 1024;
  if (rec->data && rec->capacity) {
    // Cut to fit with its closing zero: a capacity of 8 takes seven characters.
    const size_t n = std::min<size_t>(strlen(m_fileName), rec->capacity - 1);
    memcpy(rec->data, m_fileName, n);
    rec->data[n] = 0;
  }
  return 0;
}

uint32_t CMFStereo::readVideo(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  const uint32_t index = channelMask ? ::findChannel(channelMask, nullptr, 0) : 0;
  tagMFSTREAMHOLDER* holder = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
  // A null record asks how large a buffer to bring; nothing is read.
  if (!rec) return holder ? m_maxFrameBytes : 0;
  if (!holder) return kFail;
  rec->flags &= ~0x8000u;
  if (frame == MF_FRAME_CONTINUE || frame >= m_sysInfo.totalFrames) return kFail;
  // Points at the requested frame until the read succeeds, and moves past it only then.
  holder->nextFrame = frame;
  rec->positionFlags = frame == 0 ? DFRAME_POS_FIRST : frame + 1 == m_sysInfo.totalFrames ? DFRAME_POS_LAST : 0;
  if (type & MF_READ_REFERENCE) return readReference(frame, rec);
  // An eye that is not there fails every read at once.
  if (!m_allEyesOpen || !rec->data || rec->capacity < 2ull * m_eyeBytes) return kFail;

  // Each eye reads into its own half of the caller's buffer.
  DFRAME eye[2];
  for (int i = 0; i < 2; ++i) {
    // Each eye starts from a copy of the caller's record, so the version, flags and position flags
    // set above reach both readers, and neither can disturb the other's fields.
    memcpy(&eye[i], rec, sizeof(DFRAME));
    eye[i].data = rec->data + size_t(i) * m_eyeBytes;
    eye[i].capacity = m_eyeBytes;
    eye[i].length = 0;
  }
  uint32_t result[2];
  if (m_eye[0].worker.joinable() && m_eye[1].worker.joinable()) {
    std::unique_lock<std::mutex> l(m_jobLock);
    for (int i = 0; i < 2; ++i) {
      // The jobs point at records on this stack frame, a second reason why the wait below must not
      // be cut short.
      m_eye[i].job = &eye[i];
      m_eye[i].jobFrame = frame;
      m_eye[i].pending = true;
    }
    m_jobReady.notify_all();
    // No answer before both workers are out of the caller's buffer.
    m_jobDone.wait(l, [&] { return !m_eye[0].pending && !m_eye[1].pending; });
    result[0] = m_eye[0].result;
    result[1] = m_eye[1].result;
  } else {
    for (int i = 0; i < 2; ++i) result[i] = readEye(m_eye[i], frame, &eye[i]);
  }
  // Copies the run of members from framesLeft up to, but not including, position. It depends on
  // their order in DFRAME: a member moved into or out of that range changes what the caller
  // receives from the first eye.
  const size_t from = offsetof(DFRAME, framesLeft), to = offsetof(DFRAME, position);
  memcpy(reinterpret_cast<uint8_t*>(rec) + from, reinterpret_cast<const uint8_t*>(&eye[0]) + from, to - from);
  rec->position = eye[0].position;
  rec->refSize = eye[0].refSize;
  rec->positionFlags = eye[0].positionFlags;
  // The second eye's first timecode and user bits go into the caller's second pair, so those of
  // both eyes survive.
  rec->tc2 = eye[1].tc1;
  rec->ub2 = eye[1].ub1;
  if (result[0] != 0 || result[1] != 0) {
    rec->length = 0;
    return kFail;
  }
  // The second picture starts at m_eyeBytes whatever length the first eye reported, so the total
  // counts a full first half. Two UYVY eyes of 1920x1080 give 4147200 + 4147200 = 8294400.
  rec->length = m_eyeBytes + eye[1].length;
  holder->lastFrame = frame;
  holder->lastSize = rec->length;
  rec->flags |= DFRAME_F_VALID;
  rec->frameNumber = int32_t(frame);
  holder->nextFrame = int64_t(frame) + count;
  return 0;
}

uint32_t CMFStereo::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov)
{
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO:
    return readVideo(frame, count, channelMask, type, rec);
  case MF_READ_AUDIO:
    // The frame number is passed on unchanged: eye offsets do not shift the sound.
    if (m_audioFile) return mfReadFrame(&m_audioFile, frame, count, channelMask, type, rec, ov);
    return rec ? kFail : 0;
  case MF_READ_SECONDARY_NAME: {
    // Here channelMask is a number counted from 1, not a bit mask: 3 selects index 2, while 0 and
    // 1 both select the first file.
    const uint32_t index = channelMask ? channelMask - 1 : 0;
    if (!(type & MF_READ_REFERENCE) || !rec || !rec->data || index >= m_totalSecondaryFiles()) return kFail;
    const char* name = m_getSecondaryFile(index);
    const size_t n = std::min<size_t>(strlen(name), rec->capacity ? rec->capacity - 1 : 0);
    memcpy(rec->data, name, n);
    if (rec->capacity) rec->data[n] = 0;
    rec->refSize = 24;
    rec->position = 0;
    rec->framesLeft = int32_t(m_sysInfo.totalFrames - frame);
    return 0;
  }
  default:
    return kFail;
  }
}

uint32_t CMFStereo::GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // The base class fills every record first, then the sound file overwrites only the audio one.
  // The returned code is the base's.
  uint32_t r = CAMediaFile::GetFileInfo(channel, sys, vid, aud, info);
  // The sound record is the sound file's; the system record stays the
  // stereo stream's.
  if (aud && m_audioFile) mfGetFileInfo(&m_audioFile, channel, nullptr, nullptr, aud, nullptr);
  return r;
}

uint32_t CMFStereo::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  if (aud && m_audioFile) mfGetSysInfo(&m_audioFile, channel, nullptr, nullptr, aud, nullptr);
  return r;
}

uint32_t CMFStereo::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  uint32_t r = CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  if (aud && m_audioFile) mfSetSysInfo(&m_audioFile, channel, sys, nullptr, aud, nullptr);
  return r;
}

uint32_t CMFStereo::SetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kFail; }

uint32_t CMFStereo::SetMode(MEDIACMD* cmd)
{
  // For this item start and end carry the two eye offsets and speed the advertised buffer size;
  // the flags say which are to be set. New offsets apply to later reads, but the stream length is
  // not worked out again, so readEye's range check decides which frames exist.
  if (mcmdIsValid(cmd) && cmd->item == int32_t(kOffsetsItem)) {
    if (cmd->command == MCMD_SET_ITEM) {
      if (cmd->flags & MCMDF_START) m_eye[0].offset = cmd->start;
      if (cmd->flags & MCMDF_END) m_eye[1].offset = cmd->end;
      // Never below one composite frame, which every read needs.
      if (cmd->flags & MCMDF_SPEED) m_maxFrameBytes = std::max(uint32_t(cmd->speed), 2 * m_eyeBytes);
    } else if (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_GET_ITEM2) {
      cmd->start = m_eye[0].offset;
      cmd->end = m_eye[1].offset;
      cmd->speed = int32_t(m_maxFrameBytes);
      cmd->flags |= MCMDF_SPEED | MCMDF_START | MCMDF_END;
    }
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFStereo::SetActive(int active, long value)
{
  uint32_t r = CAMediaFile::SetActive(active, value);
  for (Eye& e : m_eye)
    if (e.file) mfSetActive(&e.file, active, value);
  if (m_audioFile) mfSetActive(&m_audioFile, active, value);
  return r;
}

uint32_t CMFStereo::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) { return kFail; }

uint32_t CMFStereo::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }

uint32_t CMFStereo::Length() { return kFail; }
