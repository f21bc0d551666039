// The engine object: construction, opening a source and configuring the
// output for it, re-opening the output, stop-and-close and destruction.
#include "pecorvane.h"
#include "codecinfo.h"
#include "pesourceahead.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "framemem.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "pehelpers.h"
#include "vclock.h"
#include "xjqutil.h"

#define PE_SOURCE "pecorvane"

namespace {

std::atomic<uint64_t> g_memoryCeiling{512ull << 20};

// The source's format and the board settings handed to the hardware layer
// for this open: values of this process's run only, so that an open never
// rewrites the set-up other programs (and later runs) read from the file.
void storeDword(const char* key, const char* name, uint32_t v) { kvCFGSetRunValueDword(key, name, v); }

bool startsNoCase(const char* s, const char* p) { return strncasecmp(s, p, strlen(p)) == 0; }

} // namespace

uint64_t peMemoryCeiling() { return g_memoryCeiling.load(); }
// One ceiling serves the engines of the whole process; 0 would leave no room for a pool, so it
// selects the 512 MiB default.
void CPECorvane::SetMemoryCeiling(uint64_t bytes) { g_memoryCeiling = bytes ? bytes : (512ull << 20); }

// ---------------------------------------------------------------------------
// Output calls, one thread at a time.

void PEOutput::close()
{
  // The board lock comes first, then the handle lock exclusively. Scope uploads in setMode hold
  // only the shared handle lock, so the close waits for them here and cannot pull the handle from
  // under one. Keep this order wherever both are taken.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::unique_lock<std::shared_mutex> x(m_handleLock);
  AvHandle* h = m_h.load();
  if (h) avClose(&h);
  m_h = nullptr;
}

uint32_t PEOutput::setMode(MEDIACMD* cmd)
{
  // A scope slot's upload (item 64010 naming a slot) comes from a scope
  // view's render thread and may wait for the slot's conversion: the
  // playback's frames and the display's exchange do not wait behind it.
  // The hardware layer takes it without the board lock.
  if (cmd && cmd->item == 64010 && (cmd->flags & MCMDF_END) && cmd->end >= 0 && cmd->end < 6) {
    std::shared_lock<std::shared_mutex> h(m_handleLock);
    AvHandle* handle = m_h.load();
    return avSetMode(&handle, cmd);
  }
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  return avSetMode(&h, cmd);
}

uint32_t PEOutput::status(uint32_t mask, uint32_t isVideo)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  // A null handle means the process-wide one to devio; ours has none.
  if (!h) return AV_ERR_NO_HANDLE;
  return avStatus(h, mask, isVideo);
}

uint32_t PEOutput::frame(uint32_t mask, uint32_t isVideo, AvFrameStatus* status)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  if (!h) return AV_ERR_NO_HANDLE;
  return avFrame(h, mask, isVideo, status, 0);
}

uint32_t PEOutput::bufsInPlayQ(uint32_t mask, uint32_t isVideo)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  return avBufsInPlayQ(&h, mask, isVideo);
}

uint32_t PEOutput::putPlayFrame(uint32_t mask, uint32_t isVideo, DFRAME** frame, uint32_t speed)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  return avPutPlayFrame(&h, mask, isVideo, frame, speed);
}

uint32_t PEOutput::channels(uint32_t* video, uint32_t* audio, uint32_t* data)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  return avChannels(&h, video, audio, data);
}

uint32_t PEOutput::getInfo(uint32_t mask, uint32_t flags, void* record)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  return avGetInfo(&h, mask, flags, record);
}

uint32_t PEOutput::setInfo(uint32_t mask, uint32_t flags, void* record)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  AvHandle* h = m_h.load();
  return avSetInfo(&h, mask, flags, record);
}

// ---------------------------------------------------------------------------
// Audio clock.

void PEAudioClock::set(int64_t n, int64_t d)
{
  // Stores the samples per frame as a fraction and restarts the count. Common factors of 100 or 10
  // are removed so that products stay small: 4804800/3000 becomes 48048/30, while 4414410/3000 can
  // only lose a 10 and becomes 441441/300.
  total = remainder = lastStep = 0;
  if (n % 100 == 0 && d % 100 == 0) {
    n /= 100;
    d /= 100;
  } else if (n % 10 == 0 && d % 10 == 0) {
    n /= 10;
    d /= 10;
  }
  if (d == 0) d = 1;
  numerator = n;
  denominator = d;
}

void PEAudioClock::setFor(uint32_t s, uint32_t rate, uint32_t scale)
{
  if (!rate || !scale) {
    rate = 30000;
    scale = 1001;
  }
  // The whole part of the rate picks the form. 30000/1001 gives 29, and 48000 Hz then becomes
  // 48000 * 1001 / 10 over 3000, or 1601.6 samples a frame; 23 uses 2400 and gives 2002. Other
  // large rates divide both sides by 100 first: 60000/1001 gives 1001 * 480 / 600 = 800.8.
  const uint32_t f = rate / scale;
  if (f == 28 || f == 29)
    set((int64_t)s * 1001 / 10, 3000);
  else if (f == 23)
    set((int64_t)s * 1001 / 10, 2400);
  else if (rate <= 100)
    set((int64_t)s * scale, rate); // exact: 44.1 kHz at 24 is 1837.5 a frame
  else
    set((int64_t)scale * (s / 100), rate / 100);
}

// Computed from the start and not summed, so it can be asked for in any order: with 48048/30,
// frame 5 begins after 8008 samples, the same total that five calls of advance() reach. Frames at
// or below 0 have nothing before them.
int64_t PEAudioClock::samplesBefore(int64_t frame) const
{
  if (frame <= 0 || denominator <= 0) return 0;
  return frame * numerator / denominator;
}

// Carries the fraction from frame to frame, so the count does not drift. With 48048/30 the first
// remainder is 18 and the steps run 1601, 1602, 1601, 1602, 1602, which add up to 8008, exactly
// five frames.
int64_t PEAudioClock::advance()
{
  const int64_t r = (numerator % denominator) + remainder;
  const int64_t step = numerator / denominator + r / denominator;
  remainder = r % denominator;
  total += step;
  lastStep = step;
  return step;
}

// ---------------------------------------------------------------------------
// Construction and destruction.

namespace {

// Describes 720 x 486 two-byte pictures at 29.97 fps with 44.1 kHz stereo sound, so that the
// records agree with each other before a source is opened: a row is 720 * 2 = 1440 bytes and a
// picture 1440 * 486 = 699840.
void defaultRecords(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  memset(vid, 0, sizeof *vid);
  vid->bmi.size = 40;
  vid->bmi.width = 720;
  vid->bmi.height = 486;
  vid->bmi.planes = 1;
  vid->bmi.bitCount = 16;
  vid->bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
  vid->bmi.sizeImage = 699840;
  vid->bytesPerLine = 1440;
  // Room for a quarter more rows than the picture has: (486 + 121) * 1440 = 874080 bytes.
  vid->suggestedBufferSize = (486 + 486 / 4) * 1440;
  vid->fccType = XJQ_FCC('v', 'i', 'd', 's');
  vid->fccHandler = XJQ_FCC('y', 'u', 'v', '2');
  vid->rate = 30000;
  vid->scale = 1001;
  vid->quality = -1;
  vid->frame.right = 720;
  vid->frame.bottom = 486;
  xjqAudioInitPcm(aud, 44100, 2, 16);
  aud->suggestedBufferSize = 88200;
  memset(sys, 0, sizeof *sys);
  sys->framePeriodUs = 33366;
  sys->ioAlignment = 512;
  sys->width = 720;
  sys->height = 486;
  sys->rate = 30000;
  sys->scale = 1001;
  sys->largestFrame = vid->suggestedBufferSize + aud->suggestedBufferSize;
  xjqInfoInit(info);
}

} // namespace

CPECorvane::CPECorvane(uint32_t playMode)
{
  m_playMode = playMode;
  d_ListInit(&m_loadList);
  d_ListInit(&m_displayList);
  mcmdInit(&m_statusCmd);
  mcmdInit(&m_cmd);
  mcmdInit(&m_rangeCmd);
  m_rangeCmd.flags = 0;
  m_windowName = strdup("CorvanePreview");
  uint32_t top = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_VGA, "TopField", &top, 0) != 0) {
    top = 0;
    storeDword(KVCFG_XJQ_ADVANCED_VGA, "TopField", 0);
  }
  m_topField = top;
  defaultRecords(&m_sysInfo, &m_videoInfo, &m_audioInfo, &m_info);
  SetFrameLayout(m_videoInfo);
  memset(&m_frameStatus, 0, sizeof m_frameStatus);
  memset(&m_audioCopy, 0, sizeof m_audioCopy);
}

CPECorvane::~CPECorvane()
{
  // The threads have to end before the lists they use are emptied and closed. When destroy() has
  // already made this call, it finds nothing left to do: the threads are no longer joinable and
  // the handles are null.
  StopAndClose();
  free(m_windowName);
  m_windowName = nullptr;
  EmptyDisplayList();
  EmptyLoadList();
  d_ListClose(&m_displayList);
  d_ListClose(&m_loadList);
  xjqInfoDelete(&m_info);
}

void CPECorvane::SetWindowName(const char* text)
{
  if (!text) return;
  free(m_windowName);
  m_windowName = strdup(text);
}

// 0 and all ones both mean that no flags were given and select 0x40000100, the pair of bits that
// NameOutput and NegotiateVideo take as a display window.
void CPECorvane::SetOpenFlags(uint32_t flags) { m_outputFlags = (flags == 0 || flags == 0xFFFFFFFFu) ? 0x40000100u : flags; }

int32_t CPECorvane::SetPictureOffset(int32_t x, int32_t y)
{
  m_pictureLeft = x;
  m_pictureTop = y;
  return 0;
}

// ---------------------------------------------------------------------------
// Small helpers.

void CPECorvane::BuildCmd(MEDIACMD* c, int32_t command, uint32_t flags)
{
  mcmdInit(c);
  c->command = command;
  c->flags = flags;
}

uint32_t CPECorvane::SendOutput(MEDIACMD* c) { return m_out.open() ? m_out.setMode(c) : AV_ERR_NO_HANDLE; }

// The superimpose setting is sent back to the output with the value it
// answered (its stored "Superimpose"), so starting a source never switches
// the burnt-in texts on or off; no answer counts as off.
void CPECorvane::KeepSuperimpose(MEDIACMD* c)
{
  BuildCmd(c, MCMD_GET_ITEM, 0x10040);
  c->item = 306;
  SendOutput(c);
  const int32_t on = c->value < 0 ? 0 : c->value;
  BuildCmd(c, MCMD_SET_ITEM, 0x10050);
  c->item = 306;
  c->value = on;
  c->speed = 14772545;
  SendOutput(c);
}

// Bit 0x01000000 of the play mode switches pictures off, as 0x10000000 does for sound in HasSound;
// ConfigureOutput sets them when the source or the output lacks that kind.
bool CPECorvane::HasVideo() const
{
  return m_videoChannelMask.load() != 0 && !(m_playMode.load() & 0x01000000u);
}

bool CPECorvane::HasSound() const
{
  return m_audioChannelMask.load() != 0 && !(m_playMode.load() & 0x10000000u);
}

uint32_t CPECorvane::Channel(uint32_t* isVideo) const
{
  // Pictures lead when there are any; otherwise the sound channels are asked about. The mask can
  // be 0 when there is neither, which is why callers replace 0 by 1.
  if (HasVideo()) {
    *isVideo = 1;
    return m_videoChannelMask.load();
  }
  *isVideo = 0;
  return m_audioChannelMask.load();
}

uint32_t CPECorvane::AbsHeight() const { return (uint32_t)m_height.load(); }

int32_t CPECorvane::OutputFrame() { return OutputFrame(nullptr); }

int32_t CPECorvane::OutputFrame(uint32_t* ms)
{
  uint32_t isVideo;
  uint32_t mask = Channel(&isVideo);
  AvFrameStatus st;
  memset(&st, 0, sizeof st);
  if (ms) *ms = 0;
  // The query and its store under the output's lock: two callers asking at
  // once could otherwise leave the older answer standing (a position seen
  // stepping back).
  std::lock_guard<std::recursive_mutex> out(m_out.lock());
  if (m_out.open() && m_out.frame(mask ? mask : 1, isVideo, &st) != AV_ERR_NO_HANDLE) {
    std::lock_guard<std::mutex> g(m_frameStatusLock);
    m_frameStatus = st;
    m_curFrame = st.frameNumber;
    if (ms) *ms = st.ms;
  }
  return m_curFrame.load();
}

void CPECorvane::KeepTimecodes(const DFRAME* frame)
{
  if (!frame || frame->frameNumber < 0) return;
  std::lock_guard<std::mutex> g(m_readTimecodesLock);
  // A ring indexed by frame number modulo its size: a newer frame takes over the slot of the one
  // kReadTimecodes before it. The number is stored in the slot so that StatusOf can tell whose
  // timecodes it holds.
  ReadTimecodes& r = m_readTimecodes[frame->frameNumber % kReadTimecodes];
  r.frame = frame->frameNumber;
  r.tc1 = frame->tc1;
  r.ub1 = frame->ub1;
  r.tc2 = frame->tc2;
  r.ub2 = frame->ub2;
}

// Frame numbers start again with each source, so old slots would match the new source's frames;
// Open clears them for that reason.
void CPECorvane::ForgetTimecodes()
{
  std::lock_guard<std::mutex> g(m_readTimecodesLock);
  for (ReadTimecodes& r : m_readTimecodes) r = ReadTimecodes();
}

// Tries three sources in turn: the output's last status, the timecodes kept when the frame was
// read, and a value worked out from the file's start timecode. The two locks are taken one after
// the other, not together.
AvFrameStatus CPECorvane::StatusOf(int32_t frame)
{
  AvFrameStatus st;
  {
    std::lock_guard<std::mutex> g(m_frameStatusLock);
    st = m_frameStatus;
  }
  // A status that was never filled (nothing shown yet) is all zero.
  if (st.frameNumber == frame && (st.tc1 || st.tc2 || st.ms)) return st;
  bool found = false;
  if (frame >= 0) {
    std::lock_guard<std::mutex> g(m_readTimecodesLock);
    const ReadTimecodes& r = m_readTimecodes[frame % kReadTimecodes];
    if (r.frame == frame) {
      st.tc1 = r.tc1;
      st.ub1 = r.ub1;
      st.tc2 = r.tc2;
      st.ub2 = r.ub2;
      found = true;
    }
  }
  if (!found) {
    // Not read yet: the file's start timecode plus the frame, counted in
    // pictures (a high-rate picture is half a timecode frame).
    const uint32_t s = m_scale.load();
    // At 60 fps a start timecode of 1000 and frame 10 give 2 * 1000 + 10 = 2010; at 29.97 the
    // whole rate is 29, so the factor is 1. A start of -1 means that the file names none, and the
    // bare frame number is used.
    const int32_t perTc = (s && m_rate.load() / s > 30) ? 2 : 1;
    const int32_t t1 = m_infoTimecode.load(), t2 = m_infoVitc.load();
    st.tc1 = (uint32_t)(t1 != -1 ? frame + perTc * t1 : frame);
    st.tc2 = (uint32_t)(t2 != -1 ? frame + perTc * t2 : frame);
  }
  st.frameNumber = frame;
  st.ms = 0;
  return st;
}

void CPECorvane::EmptyAndResync()
{
  EmptyLoadList();
  EmptyDisplayList();
  // While a seek is pending the position is left to it. Otherwise it is taken from the output
  // again, since the frames just dropped from the lists will not be shown.
  if (m_seekFrame.load() == -1) m_lastShown = (double)OutputFrame();
}

// Reads the four records of the file; the texts of the old information
// record are freed first. Engine lock held.
void CPECorvane::ReadRecords()
{
  MFHANDLE f = m_file.load();
  // This replaces whatever negotiation wrote into m_videoInfo as well as the remapped timecode
  // types, so callers run RemapHighRateTimecode after it, and Open puts the negotiated code back
  // itself.
  xjqInfoDelete(&m_info);
  xjqInfoInit(&m_info);
  mfGetFileInfo(&f, 0xFFFFFFFFu, &m_sysInfo, &m_videoInfo, &m_audioInfo, &m_info);
  // A negative height marks a picture stored top row first; m_height keeps the size alone, so
  // -1080 becomes 1080.
  int32_t h = m_videoInfo.bmi.height;
  m_width = m_videoInfo.bmi.width;
  m_height = h < 0 ? -h : h;
  m_rate = m_videoInfo.rate;
  m_scale = m_videoInfo.scale;
  m_pictureFlags = m_videoInfo.pictureFlags;
  for (int i = 0; i < 3; ++i) m_tcType[i] = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE + i);
  m_infoTimecode = xjqInfoNumber(&m_info, XJQID_TIMECODE);
  m_infoVitc = xjqInfoNumber(&m_info, XJQID_VITC_TIMECODE);
}

void CPECorvane::RemapHighRateTimecode()
{
  const uint32_t f = m_videoInfo.scale ? m_videoInfo.rate / m_videoInfo.scale : 0;
  const int32_t t = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
  // Only rates with a whole part above 31 change, so 60000/1001 (59) does. The first type decides
  // for all three: 2 becomes 64, 4 becomes 32, 8 becomes 16, and other types stay as they are. The
  // record and m_tcType are changed together so that they agree.
  if (f <= 31) return;
  int32_t to = t == 2 ? 64 : t == 4 ? 32 : t == 8 ? 16 : 0;
  if (!to) return;
  for (int i = 0; i < 3; ++i) {
    xjqInfoSetNumber(&m_info, XJQID_TIMECODE_TYPE + i, to);
    m_tcType[i] = to;
  }
}

uint32_t CPECorvane::SourceSignalFormat()
{
  static const int32_t kWidths[] = {704, 720, 1280, 1920, 2048, 3840, 4096, 7680, 8192};
  // The width must match exactly; a picture 320 or 1440 wide gets XJQ_SIGNAL_NONE, and
  // NegotiateVideo then skips the board's format items.
  for (int32_t w : kWidths)
    if (w == m_videoInfo.bmi.width) {
      const int32_t progressive = (m_videoInfo.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS ? 0 : 1;
      return vidGetSignalFormat(m_videoInfo.rate, m_videoInfo.scale, m_videoInfo.bmi.width, (int32_t)AbsHeight(),
                                progressive);
    }
  return XJQ_SIGNAL_NONE;
}

// Has to run before avOpen, for which these values are meant. A window needs only the signal
// format and size. A board adds sound, blanking and pixel form, and only then is blanking written,
// so the caller must start it at false.
void CPECorvane::WriteOutputStore(uint32_t sf, bool board, bool* blanking)
{
  const uint32_t w = (uint32_t)m_videoInfo.bmi.width, h = AbsHeight();
  if (board) {
    storeDword(KVCFG_XJQ_CONFIG, "DefaultAudioBits", 24);
    storeDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 24);
    storeDword(KVCFG_XJQ_CONFIG, "DefaultAudioFrequency", 48000);
    storeDword(KVCFG_XJQ_ADVANCED_XJQUNC, "GenlockEnabled", 0);
    storeDword(KVCFG_XJQ_ADVANCED_VGA, "GenlockEnabled", 0);
  }
  storeDword(KVCFG_XJQ_CONFIG, "DefaultSignalFormat", sf);
  storeDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", sf);
  storeDword(KVCFG_XJQ_CONFIG, "DefaultHoriz", w);
  storeDword(KVCFG_XJQ_CONFIG, "DefaultVert", h);
  // The rest concerns boards only. The heights tested next lie a little above a standard picture
  // and so carry blanking lines: 512 falls in 487 to 524 and counts, 486 and 1080 do not. 1088 is
  // left out because it is 1080 rounded up to whole 16-line blocks.
  if (!board) return;
  *blanking = ((h >= 487 && h <= 524) || (h >= 577 && h <= 624) || (h >= 721 && h <= 740) ||
               (h >= 1081 && h <= 1124 && h != 1088));
  storeDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VerticalBlankSaveRawData", *blanking ? 1 : 0);
  storeDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankSaveRawData", *blanking ? 1 : 0);
  storeDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VerticalBlankEnabled", 1);
  storeDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
  const uint32_t fcc = m_videoInfo.fccHandler;
  uint32_t comp = 0x800000, bits = 32;
  if (fccPrefersv210(fcc)) {
    comp = 0x2000;
    bits = 10;
  } else if (fccPrefersYCrCb(fcc)) {
    comp = 0x1000000;
    bits = 8;
  } else if (fcc == 0x52473438u) {
    comp = 0x40000;
    bits = 48;
  }
  storeDword(KVCFG_XJQ_CONFIG, "DefaultCompression", comp);
  storeDword(KVCFG_XJQ_INTERNAL0, "Compression", comp);
  storeDword(KVCFG_XJQ_CONFIG, "DefaultBits", bits);
  storeDword(KVCFG_XJQ_INTERNAL0, "Bits", bits);
}

void CPECorvane::DecideHardwareOutput()
{
  if (!m_out.open()) {
    m_hardwareOutput = 0;
    return;
  }
  uint32_t v = 0, a = 0, d = 0;
  m_out.channels(&v, &a, &d);
  XJQVIDEO rec;
  // The name is zeroed before the query, so an output that leaves it empty counts as a board
  // unless flag 0x20000000 says it is a display.
  memset(&rec, 0, sizeof rec);
  rec.bmi.width = 720;
  rec.bmi.height = 486;
  rec.bmi.bitCount = 16;
  rec.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
  rec.bytesPerLine = 1440;
  rec.rate = 30000;
  rec.scale = 1001;
  m_out.getInfo(v ? v : 1, 1, &rec);
  rec.name[sizeof rec.name - 1] = 0;
  const bool display = strcmp(rec.name, "Devio:VGADriver2") == 0 || (m_outputFlags.load() & 0x20000000u);
  m_hardwareOutput = display ? 0 : 1;
}

void CPECorvane::OpenHandle()
{
  // The output is opened with at least one video channel, even for a source with sound alone, and
  // a window also with at least an audio pair. NegotiateVideo calls this again to reopen a board,
  // so it works from members alone.
  const uint32_t vm = m_videoChannelMask ? m_videoChannelMask.load() : 1u;
  if (m_openFlags & 0x40000000u) {
    const uint32_t am = m_audioChannelMask < 3 ? 3u : m_audioChannelMask.load();
    m_out.set(avOpen(vm, am, (m_openFlags & 0x600u) | 0xC0000100u, nullptr, nullptr, 0, nullptr));
    m_hardwareOutput = 0;
  } else {
    m_out.set(avOpen(vm, m_audioChannelMask, m_openFlags | 0x80004000u, nullptr, nullptr, 0, nullptr));
    DecideHardwareOutput();
  }
}

void CPECorvane::OpenOutput(uint32_t sf, bool* blanking)
{
  const bool hasVideo = m_fileVideoMask != 0;
  m_videoChannelMask = hasVideo ? 1u : 0u;
  if (!hasVideo) m_playMode |= 0x01000000u;
  // A source without sound still gets an audio pair here. One without pictures has mask 0 and the
  // play-mode bit that makes HasVideo answer false.
  m_audioChannelMask = m_fileAudioMask ? m_fileAudioMask : 3u;
  if (m_openFlags & 0x40000000u) {
    WriteOutputStore(sf, false, blanking);
    ErrOut("\navOpen %d %d %s %d", (int)m_videoChannelMask.load(), (int)m_audioChannelMask.load(), PE_SOURCE, __LINE__);
    OpenHandle();
  } else {
    WriteOutputStore(sf, true, blanking);
    ErrOut("\navOpen %d %d %s %d", (int)m_videoChannelMask.load(), (int)m_audioChannelMask.load(), PE_SOURCE, __LINE__);
    OpenHandle();
    if (m_hardwareOutput) {
      MEDIACMD c;
      BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
      c.item = 735;
      c.value = 1 + 2 * (*blanking ? 1 : 0);
      SendOutput(&c);
    }
  }
}

void CPECorvane::NameOutput(MEDIACMD* c)
{
  const uint32_t of = m_outputFlags.load();
  const bool window = (of & 0x40000100u) == 0x40000100u || !m_hardwareOutput;
  const char* name = window ? "CorvanePreview" : "Quillmar";
  BuildCmd(c, MCMD_SET_ITEM, 0x12500);
  if (window) {
    c->item = 64001;
    c->end = (int32_t)(uintptr_t)m_window;
    c->start = 0x56020000;
    c->speed = (int32_t)(uintptr_t)m_window;
    peSetText(c, "CorvanePreview");
    SendOutput(c);
  } else if ((of & 0x700u) == 0x700u && m_window) {
    // A board's monitor shows the board's pictures in the caller's own
    // video surface, as the display does: the block names it.
    c->start = 0x56020000;
    c->end = (int32_t)(uintptr_t)m_window;
  }
  c->item = 64000;
  c->value = 1;
  peSetText(c, name);
  c->flags |= 0x10050;
  SendOutput(c);
}

void CPECorvane::NegotiateVideo(uint32_t sf, bool*)
{
  MFHANDLE f = m_file.load();
  SetFrameLayout(m_videoInfo);
  // Read mode 0 asks for plain 32-bit RGB whatever the file holds: 1920 pixels make a row of 7680
  // bytes, and 1080 rows make 8294400. ReadRecords later puts the file's own record back.
  if (m_readMode == 0) {
    m_videoInfo.bmi.compression = 0;
    m_videoInfo.fccHandler = 0;
    m_videoInfo.bmi.bitCount = 32;
    m_videoInfo.bytesPerLine = (uint32_t)m_videoInfo.bmi.width * 4;
    m_videoInfo.bmi.sizeImage = AbsHeight() * m_videoInfo.bytesPerLine;
  }
  const bool display = !m_hardwareOutput || (m_outputFlags.load() & 0x40000100u) == 0x40000100u;
  if (display) {
    XJQVIDEO rec = m_videoInfo;
    snprintf(rec.name, sizeof rec.name, "CorvanePreview");
    m_out.setInfo(m_videoChannelMask, 1, &rec);
  } else if (sf != XJQ_SIGNAL_NONE) {
    MEDIACMD c;
    auto item = [&](int32_t it, int32_t value) {
      BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
      c.item = it;
      c.value = value;
      SendOutput(&c);
    };
    const uint32_t h = AbsHeight(), w = (uint32_t)m_videoInfo.bmi.width;
    // Whole pictures a second: 60000/1001 gives 5994 / 100 = 59. With more than 720 lines that
    // selects 0x1000000; 1280 x 720 at the same rate keeps 256.
    const uint32_t r = m_videoInfo.scale ? m_videoInfo.rate * 100 / m_videoInfo.scale / 100 : 0;
    const int32_t scan = ((r == 50 || r == 60 || r == 59) && h > 720) ? 0x1000000 : 256;
    item(400, scan);
    item(600, scan);
    uint32_t format = sf;
    if ((m_videoInfo.pictureFlags & 0x100u) && (w == 1920 || w == 2048) && h >= 541 && h <= 557)
      format = (sf & 0x9FFFFFFFu) | 0x10000000u;
    item(900, (int32_t)format);
    item(701, (int32_t)w);
    item(700, (int32_t)h);
    const uint32_t fcc = m_videoInfo.fccHandler;
    auto in = [&](uint32_t a, uint32_t b) { return h >= a && h <= b; };
    // The 10-bit form is used only at these sizes, whose ranges leave room for extra lines beyond
    // the picture. A 10-bit source of another size, such as 1440 x 1080, goes on to the later
    // tests and ends at 32 bits if none of them fits.
    const bool tenSize = (w == 1280 && in(720, 740)) || (w == 1920 && in(1080, 1114)) || (w == 2048 && in(1080, 1114)) ||
                         (w == 3840 && in(2160, 2200)) || (w == 4096 && in(2160, 2200)) || (w == 720 && in(480, 608));
    int32_t pixel;
    if ((fccPrefersv210(fcc) || fcc == 0x33643130u) && tenSize) {
      item(727, 2);
      item(722, 10);
      pixel = fcc == 0x33643130u ? 0x10000000 : 0x2000;
    } else if (fccPrefersYCrCb(fcc) || fcc == 0x33643038u) {
      item(727, 2);
      item(722, 8);
      pixel = fcc == 0x33643038u ? 0x10000000 : 0x1000000;
    } else if (fccIsDPX(fcc)) {
      item(727, 0x4000);
      item(722, 30);
      pixel = 0x40000000;
    } else if (fcc == 0x52473438u) {
      item(727, 0x4000);
      item(722, 48);
      pixel = 0x40000;
    } else {
      item(727, 1024);
      item(722, 32);
      pixel = 0x800000;
    }
    auto pixelBlock = [&] {
      BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
      c.item = 731;
      c.value = pixel;
      SendOutput(&c);
    };
    pixelBlock();
    item(724, (int32_t)m_videoInfo.rate);
    item(725, (int32_t)m_videoInfo.scale);
    // A board that takes the new format only when opened again says so
    // with item 733; it is reopened once, never in a loop.
    BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
    c.item = 733;
    if (SendOutput(&c) != AV_ERR_NO_HANDLE && c.value == 1) {
      c.command = MCMD_SET_ITEM;
      SendOutput(&c);
      ErrOut("\navClose for re-open (item 733) %s %d", PE_SOURCE, __LINE__);
      m_out.close();
      OpenHandle();
      if (!m_out.open()) {
        ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevCorvane): %s\n", "Unable to re-open the output board");
        return;
      }
      // The new handle has been told neither the pixel form nor the name, so both are sent again.
      pixelBlock();
      NameOutput(&c);
    }
  }
  // Timecode type: the file's. A file that names none leaves the output's,
  // which is only the type of an earlier source or the output's default (30
  // frames): the source's rate decides it then, as on a re-open.
  MEDIACMD c;
  BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
  c.item = 8;
  // The file fills the block with its timecode type. On success the same block becomes the set
  // command for the output, with the value already in place.
  if (mfSetMode(&f, &c) == 0xFFFFFFFFu) {
    ResetTimecodeType(sf);
  } else {
    c.command = MCMD_SET_ITEM;
    SendOutput(&c);
  }

  // The output's answer is the form in which it will take frames. The length is put back after the
  // query because it belongs to the file and not to the output.
  XJQVIDEO back = m_videoInfo;
  if (m_out.getInfo(m_videoChannelMask, 1, &back) == 0) {
    back.length = m_videoInfo.length;
    const bool rgb = vidIsOurRGB(&back) != 0;
    const int32_t bh = back.bmi.height < 0 ? -back.bmi.height : back.bmi.height;
    // SizeFrames hands this to the reader: -1 when the output's size differs from the source's, or
    // when the output takes no RGB in a read mode other than 0; otherwise 0.
    m_needConvert = ((m_readMode != 0 && !rgb) || back.bmi.width != m_videoInfo.bmi.width || (uint32_t)bh != AbsHeight())
                        ? -1
                        : 0;
    back.pictureFlags |= 0x80000000u;
    // A display that shows RGB turns 8-bit Y'CbCr into RGB itself: its
    // scopes and quality analysis then get the picture's own samples (RGB
    // would clip super-whites and hide them from the gamut checks), and the
    // picture is still converted only once, for the screen.
    if (display && rgb && m_readMode != 0 && back.bmi.width == m_videoInfo.bmi.width && (uint32_t)bh == AbsHeight() &&
        EightBitYCbCrSource()) {
      XJQVIDEO yuv = back;
      yuv.bmi.compression = yuv.fccHandler = 0x32767579u; // 'yuv2': Cb Y Cr Y
      yuv.bmi.bitCount = 16;
      yuv.bmi.height = (int32_t)AbsHeight();
      yuv.bytesPerLine = (uint32_t)yuv.bmi.width * 2;
      yuv.bmi.sizeImage = yuv.bytesPerLine * AbsHeight();
      // This form is only tried: a file that refuses it falls through to the RGB request below, so
      // the frame layout is changed only once the file has accepted.
      if (mfSetSysInfo(&f, m_videoChannelMask, nullptr, &yuv, nullptr, nullptr) == 0) {
        SetFrameLayout(yuv);
        return;
      }
    }
    // A form the file cannot make is refused, and its own pictures come;
    // a board cannot show those when they are still coded.
    if (mfSetSysInfo(&f, m_videoChannelMask, nullptr, &back, nullptr, nullptr) == 0)
      SetFrameLayout(back);
    else if (!display && FileDeliversCodedPictures())
      m_codedForBoard = true;
  }
}

bool CPECorvane::FileDeliversCodedPictures() const
{
  MFHANDLE f = m_file.load();
  XJQVIDEO dv;
  memset(&dv, 0, sizeof dv);
  if (mfGetSysInfo(&f, m_videoChannelMask ? m_videoChannelMask.load() : 1u, nullptr, &dv, nullptr, nullptr) != 0)
    return false;
  const uint32_t code = dv.bmi.compression;
  // Stereo layouts ('3d08', '3dBG' ...) are the board's to compose.
  const bool stereo = (code & 0xFFFFu) == 0x6433u || (code >> 16) == 0x3364u;
  return !(stereo || fccIsYUV(code) || fccIsRawRGB(code) || fccIsDPX(code));
}

// A board is never handed a source's coded bytes as its pixels: the open
// (or re-open) fails with a clear error instead.
bool CPECorvane::RefuseCodedPictures()
{
  if (!m_codedForBoard) return false;
  // Cleared first, so a refusal is reported once. When this answers true, StopAndClose has already
  // run and the source and output are gone, so the caller has to return at once.
  m_codedForBoard = false;
  const uint32_t code = m_videoInfo.fccHandler ? m_videoInfo.fccHandler : m_videoInfo.bmi.compression;
  char text[160];
  snprintf(text, sizeof text, "The output cannot take the video's coded pictures (0x%08X) and no decoder delivers them",
           code);
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(prevCorvane): %s\n", text);
  StopAndClose();
  return true;
}

bool CPECorvane::EightBitYCbCrSource() const
{
  const uint32_t code = m_videoInfo.bmi.compression, fcc = m_videoInfo.fccHandler;
  // 10-bit sources keep their own path (v210); stereo pairs are composed
  // by the board from their own layouts.
  if (fccPrefersv210(fcc) || fccPrefersv210(code) || fcc == 0x33643038u || fcc == 0x33643130u) return false;
  return fccPrefersYCrCb(fcc) || fccPrefersYCrCb(code);
}

void CPECorvane::SetFrameLayout(const XJQVIDEO& v)
{
  m_frameVideo = v;
  // Drops the top byte of the flags, where NegotiateVideo puts its request bit 0x80000000, so that
  // the layout keeps only the picture's own flags.
  m_frameVideo.pictureFlags &= 0x00FFFFFFu;
  const uint32_t code = v.bmi.compression;
  const bool rgb = code == 0 || code == 3 || code == XJQ_FCC('B', 'G', 'R', 'A');
  uint32_t row = v.bytesPerLine;
  // v210 packs 48 pixels into 128 bytes and rows are whole groups: 1920 pixels give 40 * 128 =
  // 5120 bytes, and 1280 round up to 27 groups, 3456 bytes. Other forms without a row length use
  // whole bytes per pixel, so 720 pixels of 16 bits take 1440.
  if (!row && code == XJQ_FCC('v', '2', '1', '0')) row = ((uint32_t)v.bmi.width + 47u) / 48u * 128u;
  if (!row) row = (uint32_t)v.bmi.width * ((v.bmi.bitCount + 7u) / 8u);
  m_frameRowBytes = row;
  m_frameFourCC = code;
  // Uncompressed RGB of positive height is stored bottom row first;
  // Y'CbCr layouts always top row first.
  m_frameBottomUp = rgb && v.bmi.height > 0;
}

void CPECorvane::NegotiateAudio()
{
  MFHANDLE f = m_file.load();
  XJQAUDIO a = m_audioInfo;
  snprintf(a.name, sizeof a.name, "CorvanePreview");
  // The output's sound is stereo PCM at the source's own sample size and rate: 24 bits make 3
  // bytes, a block of 6 and, at 48 kHz, 288000 bytes a second.
  const uint32_t bytes = (a.wfx.bitsPerSample + 7u) / 8u;
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.blockAlign = (uint16_t)(bytes * 2);
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * a.wfx.samplesPerSec;
  a.scale = a.sampleSize = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  a.suggestedBufferSize = bytes * a.wfx.samplesPerSec;
  // Only a display is told the format; a board is just asked what it uses. The answer then goes to
  // the file and is kept for DescribeSource.
  if (!m_hardwareOutput) m_out.setInfo(m_audioChannelMask, 0, &a);
  if (m_out.getInfo(m_audioChannelMask, 0, &a) == 0) {
    mfSetSysInfo(&f, m_audioChannelMask, nullptr, nullptr, &a, nullptr);
    m_audioCopy = a;
    m_audioCopyKept = true;
    m_audioBlockAlign = a.wfx.blockAlign ? a.wfx.blockAlign : 4;
    if (m_fileVideoMask && a.rate) {
      const uint32_t perFrame = (uint32_t)((uint64_t)a.scale * a.wfx.avgBytesPerSec / (a.rate ? a.rate : 1));
      if (m_maxAudioBytes < perFrame) m_maxAudioBytes = perFrame + 16376;
    }
  }
}

void CPECorvane::DescribeSource()
{
  MFHANDLE f = m_file.load();
  uint32_t fileAudio = 0;
  mfChannels(&f, nullptr, &fileAudio, nullptr);
  m_fileAudioChannels = (int32_t)totalChannels(fileAudio);
  m_outputAudioChannels = (int32_t)totalChannels(m_audioChannelMask);
  m_videoFourCC = m_videoInfo.fccHandler ? m_videoInfo.fccHandler : m_videoInfo.bmi.compression;
  m_bitsPerPixel = m_videoInfo.bmi.bitCount;
  m_audioFourCC = m_audioInfo.fccHandler;
  m_audioRate = m_audioInfo.wfx.samplesPerSec;
  m_audioBits = m_audioInfo.wfx.bitsPerSample;
  if (m_out.open()) {
    // The display is told the pictures as they come from the file, not as
    // the file stores them.
    XJQVIDEO v = m_frameVideo;
    snprintf(v.name, sizeof v.name, "CorvanePreview");
    XJQAUDIO a = m_audioInfo;
    if (!m_hardwareOutput) {
      m_out.setInfo(1, 1, &v);
      m_out.setInfo(0xFFFFFFFFu, 0, &a);
    }
    if (m_out.getInfo(m_videoChannelMask ? m_videoChannelMask.load() : 1u, 1, &v) == 0)
      m_outputFourCC = v.bmi.compression;
    m_out.getInfo(m_audioChannelMask ? m_audioChannelMask.load() : 3u, 0, &a);
  }
  const int32_t n = m_outputAudioChannels.load();
  // NegotiateAudio gave the form to the first group of channels only; the others follow in steps
  // of the output's channel count. With mask 3 and 8 channels in the file, k runs 2, 4, 6 and the
  // masks are 0xC, 0x30 and 0xC0. The limit of 32 keeps the shift inside the mask.
  if (m_audioCopyKept && n > 0)
    for (int32_t k = n; k < m_fileAudioChannels.load() && k < 32; k += n) {
      XJQAUDIO copy = m_audioCopy;
      mfSetSysInfo(&f, m_audioChannelMask << k, nullptr, nullptr, &copy, nullptr);
    }
}

void CPECorvane::SizeFrames()
{
  MFTRHANDLE r = m_reader.load();
  if (m_fileVideoMask) {
    m_displayHeight = (int32_t)AbsHeight();
    m_displayWidth = m_videoInfo.bmi.width;
    // Called without buffers, and the result is taken as the byte size of frame 0, sound
    // separately from the picture. It has to follow the format negotiation, which decides these
    // sizes.
    m_videoFrameBytes = r ? mftrReadFrameUnc(r, 0, 1, 1, 1, nullptr, nullptr, (uint32_t)m_needConvert.load()) : 0;
    m_audioFrameBytes = r ? mftrReadFrameUnc(r, 0, 1, 3, 0, nullptr, nullptr, 0xFFFFFFFFu) : 0;
    MEDIACMD c;
    BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
    c.item = 318;
    if (m_out.open() && SendOutput(&c) != 0xFFFFFFFFu && c.value != -1 && c.value >= 0 && c.value < (1 << 20))
      m_framePad = (uint32_t)c.value;
    m_videoBufferBytes = AbsHeight() * (uint32_t)m_videoInfo.bmi.width * m_videoInfo.bmi.bitCount / 8 + 0x80000;
    if (m_sysInfo.totalFrames < m_videoInfo.length) m_sysInfo.totalFrames = m_videoInfo.length;
  } else {
    m_displayHeight = 240;
    m_displayWidth = 360;
    m_audioFrameBytes = r ? mftrReadFrameUnc(r, 0, 1, 3, 0, nullptr, nullptr, 0xFFFFFFFFu) : 0;
    m_videoBufferBytes = 0;
    m_framePad = 0;
    // Sound alone may bring no frame count, so one is worked out: at 25 fps and 48 kHz per is
    // 1921, and 480000 samples give 249 + 1 = 250 frames. A count already known is kept, and a
    // missing rate leaves it at 0.
    if (!m_sysInfo.totalFrames && m_sysInfo.scale && m_sysInfo.rate) {
      const double fps = (double)m_sysInfo.rate / m_sysInfo.scale;
      const uint32_t per = (uint32_t)(m_audioInfo.wfx.samplesPerSec / fps + 1);
      const uint32_t samples = m_audioInfo.wfx.blockAlign ? m_audioInfo.length : 0;
      m_sysInfo.totalFrames = (per ? samples / per : 0) + 1;
    }
  }
}

void CPECorvane::SizePool()
{
  // 240 bytes for each pixel, up to the ceiling: 1920 x 1080 wants 497664000 bytes and fits under
  // the default, while 3840 x 2160 wants 1990656000 and gets 536870912.
  const uint64_t want = (uint64_t)AbsHeight() * (uint64_t)m_videoInfo.bmi.width * 240u;
  const uint64_t ceiling = peMemoryCeiling();
  const uint64_t size = want < ceiling ? want : ceiling;
  const int32_t avail = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
  // The pool is set only when less than the wanted size is available and that size is below 2 GiB.
  // A negative answer becomes huge as an unsigned number and so leaves the pool alone.
  if (size && (uint64_t)(int64_t)avail < size && size < 0x80000000ull) DFrameMem(DFM_SET_POOL, (uint32_t)size, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Threads.

struct PEThreads {
  static void load(CPECorvane* e)
  {
    peThreadName("PELoad");
    e->LoadThread();
    // Written last, after the loop has returned, so that the join in JoinThread waits for no more
    // than the end of this function.
    e->m_loadDone = true;
  }
  static void display(CPECorvane* e)
  {
    peThreadName("PEDisplay");
    e->DisplayThread();
    e->m_displayDone = true;
  }
};

bool CPECorvane::StartThreads()
{
  if (!m_loadThread.joinable()) {
    try {
      // The flags are set before the thread exists, since it may run at once; a failed start puts
      // the done flag back. Threads already running are kept, so a later Open passes through here
      // without starting new ones.
      m_loadDone = false;
      m_loadRun = true;
      m_loadThread = std::thread(PEThreads::load, this);
    } catch (...) {
      m_loadDone = true;
      return false;
    }
  }
  if (!m_displayThread.joinable()) {
    try {
      m_displayDone = false;
      m_displayRun = true;
      m_displayThread = std::thread(PEThreads::display, this);
    } catch (...) {
      m_displayDone = true;
      ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(prevCorvane): %s\n", "Caution:  No Draw thread available ");
    }
  }
  if (!kvOSSetPriorityClass(kvOSGetCurrentProcess(), 0x8000)) kvOSSetPriorityClass(kvOSGetCurrentProcess(), 32);
  return true;
}

void CPECorvane::JoinThread(std::thread& t, std::atomic<bool>& done, int polls, const char* name)
{
  if (!t.joinable()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Polls in steps of 10 ms so that a hung thread cannot block the close for ever: 999 polls give
  // the load thread about 10 seconds, and 99 give the display thread about 1.
  for (int i = 0; i < polls && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done.load()) {
    t.join();
    return;
  }
  // Never killed: it keeps the object, which is then not freed.
  ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(prevCorvane): %s\n",
            (std::string("Unable to close thread, leaving it running (") + name + ")").c_str());
  // Destroying a std::thread that is still joinable would end the program, so it is detached.
  // m_threadStuck then keeps StopAndClose from freeing the lists, output and source the thread may
  // still use.
  t.detach();
  m_threadStuck = true;
}

void CPECorvane::CloseSource(MFTRHANDLE reader, MFHANDLE file)
{
  ++m_sourceGen;
  m_heldColourSets.clear();
  // The exclusive lock waits for whoever holds the handles under the shared one. The reader is
  // closed before the file because it was opened on that file.
  std::unique_lock<std::shared_mutex> use(m_readerUse);
  if (reader) mftrClose(reader);
  if (file) mfClose(&file);
}

bool CPECorvane::HoldColourSet(const MEDIACMD* cmd)
{
  // False means that nothing is held and the caller has to send the command itself. Otherwise the
  // whole block, at least its header, is copied for GiveHeldColourSets, so the caller's block may
  // go away.
  if (!m_readOutside) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(cmd);
  m_heldColourSets.emplace_back(b, b + std::max<uint32_t>(cmd->size, MEDIACMD_HEADER_SIZE));
  return true;
}

void CPECorvane::GiveHeldColourSets()
{
  std::vector<std::vector<uint8_t>> held;
  // Swapped out first, so the member list is empty at once. Without a file the held commands are
  // dropped, as they were meant for that source.
  held.swap(m_heldColourSets);
  MFHANDLE f = m_file.load();
  if (!f) return;
  for (auto& b : held) mfSetMode(&f, reinterpret_cast<MEDIACMD*>(b.data()));
}

int32_t CPECorvane::StopAndClose()
{
  // The order is: tell both threads to stop, wait for them, then empty the lists and close the
  // output, reader and file. Anything freed before the joins could still be in use by a thread.
  m_loadState = 19;
  m_ready = 0;
  m_seekFrame = -1;
  m_displayMode = 0;
  m_loadRun = false;
  m_displayRun = false;
  JoinThread(m_loadThread, m_loadDone, 999, "PreviewEngine");
  JoinThread(m_displayThread, m_displayDone, 99, "PreviewEngineDraw");
  if (!m_threadStuck) {
    EmptyDisplayList();
    EmptyLoadList();
  }
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_threadStuck) m_out.close();
  // Exchanged for null before the close, so other code no longer picks these handles up, and a
  // second call finds null and closes nothing.
  MFTRHANDLE r = m_reader.exchange(nullptr);
  MFHANDLE f = m_file.exchange(nullptr);
  ++m_sourceGen;
  // A load thread that never ended may still be reading: its source stays.
  if (!m_threadStuck) CloseSource(r, f);
  if (!m_threadStuck) ForgetBackward();
  BaseStopAndClose();
  return 0;
}

int32_t CPECorvane::IsFileSource()
{
  const char* n = m_sourceName;
  return (n && kvOSIsNetworkStream(n)) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Open.

// The open output is told how it is used and named, and its formats are
// agreed with the source's.
// On a re-open the output's timecode type is the source's own (its rate
// and drop flag, from its information record) where the source names one,
// else it follows the rate of the signal format (its rate part), where the
// format names a timecode rate. A picture size without a signal format
// (320 x 240) still gets its clip's rate.
void CPECorvane::ResetTimecodeType(uint32_t sf)
{
  MEDIACMD c;
  BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
  c.item = 8;
  SendOutput(&c);
  const int32_t own = m_tcType[0].load();
  switch (own) {
  case 1: case 2: case 4: case 8: case 16: case 32: case 34: case 64: case 68: case 69: case 128: case 132:
    BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
    c.item = 8;
    c.value = own;
    SendOutput(&c);
    return;
  default: break;
  }
  // The source named no type from the list above. The block still holds the output's present type,
  // which is replaced only when the signal format names one; otherwise it is sent back as it was.
  if (const uint32_t rateType = vidGetFPSTCTypeSignalFormat(sf)) c.value = int32_t(rateType);
  const int32_t type = c.value;
  BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
  c.item = 8;
  c.value = type;
  SendOutput(&c);
}

void CPECorvane::ConfigureOutput(uint32_t sf, uint32_t fv, uint32_t fa, bool blanking)
{
  MEDIACMD c;
  // Decided again here because the output may have been kept from an earlier open and not come
  // through OpenHandle.
  DecideHardwareOutput();
  BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
  c.item = 735;
  c.value = m_hardwareOutput ? (blanking ? 3 : 1) : 0;
  SendOutput(&c);
  NameOutput(&c);
  uint32_t ov = 0, oa = 0, od = 0;
  m_out.channels(&ov, &oa, &od);
  // The callers have cleared both play-mode bits, so here they only need setting: no audio
  // channels on the output switches sound off, and pictures missing on either side switch video
  // off.
  if (!oa) m_playMode |= 0x10000000u;
  if (ov && fv) {
    NegotiateVideo(sf, &blanking);
  } else {
    m_playMode |= 0x01000000u;
    m_videoChannelMask = 0;
  }
  if (m_audioChannelMask && oa) NegotiateAudio();
  if (!m_hardwareOutput) {
    // For a display the masks shrink to the channels the source has; a source without sound leaves
    // the audio mask as it is instead of making it 0.
    m_videoChannelMask &= fv;
    if (fa) m_audioChannelMask &= fa;
  }
  XJQINFO info = m_info;
  m_out.setInfo(1, 2, &info);
}

int32_t CPECorvane::Open(void* window, const char* name, uint32_t openFlags, int32_t readMode)
{
  if (!name) return -1;
  uint32_t t0 = vsyncGetCurMs();
  ErrOut("CPECorvane::Open %s %d (%s)", name, (int)openFlags, m_sourceName ? m_sourceName : "");
  std::string localName = name;
  m_readMode = readMode;
  MEDIACMD c;
  // 1. The output pauses.
  // 2. Both lists empty; the load thread sees state 0, then idle.
  {
    std::lock_guard<std::mutex> sl(m_loadStateLock);
    BuildCmd(&c, MCMD_PAUSE, 0x40000000u);
    if (m_out.open()) SendOutput(&c);
    m_enginePlays = false;
    m_loadState = 0;
    m_displayMode = 1;
  }
  EmptyDisplayList();
  EmptyLoadList();
  m_loadState = 19;
  // Emptied a second time because a frame that was being loaded during the first pass may have
  // arrived since.
  EmptyDisplayList();
  EmptyLoadList();
  if (m_seekFrame.load() == -1) OutputFrame();
  m_lastShown = 0.0;
  m_seekFrame = 0;
  m_wentTo = -1;
  m_startAt = -1;
  m_playSeek = false;
  m_stopped = false;
  // Marks belong to the source they were set on.
  m_inPoint = 0;
  m_outPoint = -1;

  std::lock_guard<std::recursive_mutex> g(m_lock);
  ForgetBackward();
  // 3. The previous source goes; threads and output stay.
  if (m_sourceName) {
    const bool wasStream = kvOSIsNetworkStream(m_sourceName) != 0;
    BaseStopAndClose();
    if (wasStream && m_out.open()) {
      ErrOut("AvClose for mftWexl %s %d", PE_SOURCE, __LINE__);
      m_out.close();
    }
    MFTRHANDLE r = m_reader.exchange(nullptr);
    MFHANDLE f = m_file.exchange(nullptr);
    m_loadState = 19;
    m_ready = 0;
    ErrOut("CPECorvane::mftrClose, mfClose");
    CloseSource(r, f);
    // A frame of the old source loaded after the lists were emptied above
    // is not shown for the new one.
    EmptyDisplayList();
    EmptyLoadList();
  }
  ErrOut("\ndpO-Close old file = %d ms ", (int)(vsyncGetCurMs() - t0));
  // 4. The new name and window.
  BaseOpen(window, localName.c_str(), openFlags);
  // 5. The source.
  MFHANDLE f = pe::takeSourceAhead(localName);
  if (f) ErrOut("\ndpO-MFOpen opened ahead");
  else f = mfOpen(localName.c_str(), 0x80000000u, 1, nullptr, 3, 0x80, 0x80000000u);
  if (!f) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(prevCorvane): %s\n", "Unable to open file");
    return (int32_t)PE_E_CANNOT_OPEN;
  }
  // 6. Streams and their buffering.
  if (kvOSIsNetworkStream(localName.c_str())) {
    m_networkSource = 1;
    static const char* const kFast[] = {"srt:", "ndi:", "sdi:", "s2110:", "s2022:", "cdi:"};
    // Streams buffer 2000 ms, and those with a prefix from the list 100. A "buffering=" after an
    // '&' overrides either, and the last one wins: "&buffering=350" gives 350.
    int32_t ms = 2000;
    for (const char* p : kFast)
      if (startsNoCase(localName.c_str(), p)) ms = 100;
    size_t pos = 0;
    while ((pos = localName.find('&', pos)) != std::string::npos) {
      ++pos;
      if (startsNoCase(localName.c_str() + pos, "buffering=")) ms = atoi(localName.c_str() + pos + 10);
    }
    m_bufferingMs = ms;
  } else {
    m_networkSource = 0;
  }
  ErrOut("\ndpO-MFOpen = %d ms ", (int)(vsyncGetCurMs() - t0));
  SetNoSilence(strstr(localName.c_str(), ".edl") ? 1 : 0);
  // 8. Channels and records.
  m_file = f;
  uint32_t fv = 0, fa = 0;
  mfChannels(&f, &fv, &fa, nullptr);
  if (m_networkSource && fa > 0xFFFF) {
    ErrOut("Network stream has 0x%08X Audio Channels", fa);
    fa = 0xFFFF;
  }
  ReadRecords();
  RemapHighRateTimecode();
  // Sound is handled in pairs, so a mono source is presented as two channels with mask 3.
  if (fa && m_audioInfo.wfx.channels < 2) {
    m_audioInfo.wfx.channels = 2;
    fa = 3;
  }
  m_fileVideoMask = fv;
  m_fileAudioMask = fa;
  const uint32_t sf = SourceSignalFormat();
  ErrOut("\ndpO-MFGetInfo = %d ms ", (int)(vsyncGetCurMs() - t0));
  // 12. The host is asked for the total length once.
  BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
  c.item = MCMD_ITEM_METADATA;
  c.value = XJQID_TOTAL_LENGTH;
  c.speed = MEDIACMD_SPEED_UNIT;
  mfSetMode(&f, &c);
  SetOpenFlags(openFlags);
  // 14. The output is kept when nothing it was opened for changed.
  if ((fv != m_openVideoChannels || fa != m_openAudioChannels || openFlags != m_openOptions ||
       readMode != m_openReadMode) &&
      m_out.open()) {
    m_out.close();
    ErrOut("\ndpO-DevIOClose = %d ms ", (int)(vsyncGetCurMs() - t0));
  }
  // These are the source's masks and not the narrowed one ConfigureOutput may leave in
  // m_audioChannelMask, so the next Open or Reset compares like with like.
  m_openVideoChannels = fv;
  m_openAudioChannels = fa;
  m_openOptions = openFlags;
  m_openReadMode = readMode;
  // Clears the two bits that HasVideo and HasSound test, since they describe the previous source;
  // the steps below set them again where needed.
  m_playMode &= ~0x11000000u;
  bool blanking = false;
  if (!m_out.open()) {
    OpenOutput(sf, &blanking);
    ErrOut("\ndpO-DevIO Open = %d ms ", (int)(vsyncGetCurMs() - t0));
  } else {
    m_videoChannelMask = fv ? 1u : 0u;
    if (!fv) m_playMode |= 0x01000000u;
    m_audioChannelMask = fa ? fa : 3u;
  }
  SetFrameLayout(m_videoInfo);
  m_codedForBoard = false;
  if (m_out.open()) ConfigureOutput(sf, fv, fa, blanking);
  if (RefuseCodedPictures()) return (int32_t)PE_E_CODED_FOR_BOARD;
  ErrOut("\ndpO-DevIOSet = %d ms ", (int)(vsyncGetCurMs() - t0));
  SizePool();
  // 26. Audio clock and the records as the host now delivers them.
  const uint32_t negotiatedFourCC = m_videoInfo.fccHandler;
  if (m_out.open()) {
    if (fv)
      m_audioClock.setFor(m_audioInfo.wfx.samplesPerSec, m_videoInfo.rate, m_videoInfo.scale);
    else
      m_audioClock.setFor(m_audioInfo.wfx.samplesPerSec, m_sysInfo.rate, m_sysInfo.scale);
    // The first advance counts frame 0, so total and lastStep already hold its samples, 1601 at 48
    // kHz and 29.97 fps.
    m_audioClock.advance();
  }
  ReadRecords();
  RemapHighRateTimecode();
  if (negotiatedFourCC) m_videoInfo.fccHandler = negotiatedFourCC;
  DescribeSource();
  // 28. Threaded reader and sizes.
  m_reader = mftrOpen(f);
  // The loaded-frame list is the look-ahead: the reader keeps one frame in
  // flight and one ready.
  if (m_reader.load()) mftrSetReadAhead(m_reader.load(), kReaderDepth);
  SizeFrames();
  const uint32_t ft = m_videoInfo.fileType;
  if (m_reader.load() && (ft == 76 || ft == 164 || ft == 173 || ft == 205)) {
    BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
    c.item = 1100026;
    mftrSetMode(m_reader.load(), &c);
  }
  m_length = (int32_t)m_sysInfo.totalFrames;
  m_halfLength = (int32_t)((uint32_t)m_length.load() >> 1);
  m_lastFileSize = m_fileSize;
  if (m_videoInfo.rate && m_videoInfo.scale) m_frameMs = (int32_t)(1000.0 / ((double)m_videoInfo.rate / m_videoInfo.scale));
  // 32. Threads, once per engine.
  if (!StartThreads()) {
    StopAndClose();
    return -1;
  }
  CurTcType(0);
  ForgetTimecodes();
  m_curFrame = 0;
  m_lastShown = 4294967295.0;
  // A still of the old source still loading does not take this seek as done.
  ++m_seekGen;
  m_seekFrame = 0;
  m_wentTo = -1;
  m_startAt = -1;
  m_playSeek = false;
  m_refreshFrame = -1;
  m_endPauseSent = false;
  // 35. The output starts, paused on frame 0, with the superimposed texts
  // as the output keeps them.
  if (m_out.open()) {
    KeepSuperimpose(&c);
    c.command = MCMD_PAUSE;
    c.flags = 0x40;
    c.value = 0;
    SendOutput(&c);
  }
  // Set last, once the reader, sizes, threads and output have been dealt with; StopAndClose clears
  // it before it stops the threads.
  m_ready = 1;
  ErrOut("\ndpO-Open Finished = %d ms ", (int)(vsyncGetCurMs() - t0));
  return 0;
}

// ---------------------------------------------------------------------------
// Re-open of the output with the source kept.

int32_t CPECorvane::Reset()
{
  // The file and reader are kept and only the output's set-up is done again. Frames already loaded
  // are dropped because they have the layout agreed before.
  EmptyLoadList();
  EmptyDisplayList();
  OutputFrame();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // A frame being read now is in the layout agreed before.
  ++m_sourceGen;
  MFHANDLE f = m_file.load();
  uint32_t fv = 0, fa = 0;
  if (f) {
    mfChannels(&f, &fv, &fa, nullptr);
    ReadRecords();
    RemapHighRateTimecode();
  }
  if (fa && m_audioInfo.wfx.channels < 2) {
    m_audioInfo.wfx.channels = 2;
    fa = 3;
  }
  const uint32_t sf = SourceSignalFormat();
  if (m_videoInfo.rate && m_videoInfo.scale) m_frameMs = (int32_t)(1000.0 / ((double)m_videoInfo.rate / m_videoInfo.scale));
  SetOpenFlags(m_openOptions);
  if (m_networkSource && fa > 0xFFFF) {
    ErrOut("Network stream has 0x%08X Audio Channels", fa);
    fa = 0xFFFF;
  }
  // The output is closed only when the source's channel masks have changed; otherwise it stays
  // open and is paused on frame 0 below.
  if ((fv != m_openVideoChannels || fa != m_openAudioChannels) && m_out.open()) {
    ErrOut("\navClose (v%d a%d) had (v%d a%d) %s %d", (int)fv, (int)fa, (int)m_openVideoChannels,
           (int)m_openAudioChannels, PE_SOURCE, __LINE__);
    m_out.close();
  }
  m_openVideoChannels = fv;
  m_openAudioChannels = fa;
  m_fileVideoMask = fv;
  m_fileAudioMask = fa;
  m_playMode &= ~0x11000000u;
  int32_t state = 1;
  bool blanking = false;
  MEDIACMD c;
  if (m_out.open()) {
    uint32_t isVideo;
    uint32_t mask = Channel(&isVideo);
    // Read before the pause, so that the state the output was in can be sent back as a command at
    // the end. An output opened here gets the default of 1.
    state = (int32_t)m_out.status(mask ? mask : 1, isVideo);
    BuildCmd(&c, MCMD_PAUSE, 0x40);
    c.value = 0;
    SendOutput(&c);
  } else if (f) {
    OpenOutput(sf, &blanking);
  }
  SetFrameLayout(m_videoInfo);
  m_codedForBoard = false;
  if (m_out.open()) {
    ConfigureOutput(sf, fv, fa, blanking);
    ResetTimecodeType(sf);
  }
  if (RefuseCodedPictures()) return (int32_t)PE_E_CODED_FOR_BOARD;
  SizePool();
  if (f) {
    if (m_out.open()) {
      m_audioClock.setFor(m_audioInfo.wfx.samplesPerSec, m_videoInfo.rate, m_videoInfo.scale);
      m_audioClock.advance();
    }
    // ConfigureOutput may have changed the records, so they are read from the file again before
    // the source is described, as in Open.
    ReadRecords();
    RemapHighRateTimecode();
    DescribeSource();
    SizeFrames();
    m_length = (int32_t)m_sysInfo.totalFrames;
    m_halfLength = (int32_t)((uint32_t)m_length.load() >> 1);
  }
  if (!StartThreads()) return -1;
  CurTcType(0);
  m_lastShown = 0.0;
  m_curFrame = 0;
  ++m_seekGen;
  m_seekFrame = 0;
  m_wentTo = -1;
  m_startAt = -1;
  m_playSeek = false;
  m_refreshFrame = -1;
  if (m_out.open()) {
    KeepSuperimpose(&c);
    c.command = state;
    c.flags = 0;
    SendOutput(&c);
  }
  if (m_hardwareOutput) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    StepFrames(0, 1);
  }
  m_ready = 1;
  return 0;
}
