// CMFTsr: Open, the end scan and the growing-file check.
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "kvconfigkeys.h"
#include "kvutil.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "tsrClass.h"
#include "tsrhls.h"
#include "vclock.h"
#include "xjqutil.h"

namespace tsr {

namespace {
constexpr const char* kSourceName = "modules/mediafileplugins/kvx_tsr/tsrClass";
}

uint32_t CMFTsr::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  m_opened = 0;
  m_audInfo.wfx.channels = 0;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) return kFail;
  // 2. Packet size.
  if (DetectPacketSize(m_fileName) != 0) {
    LogError("Unable to find TS packets, tsr open failed");
    CloseTsSource();
    return kFail;
  }
  m_totalPackets = m_sourceSize / m_packetSize;
  const uint64_t openSize = m_sourceSize;
  // 3. Tables.
  if (ScanProgramTables(m_fileName) != 0 || m_needPat || m_needPmt) {
    LogError("Unable to find PAT/PMT, tsr open failed");
    return kFail;
  }
  // 4.
  uint32_t firstPid = 0;
  while (firstPid < 8192 && m_pidSlot[firstPid] == kNoSlot) ++firstPid;
  if (firstPid == 8192 || !m_streams) {
    LogError("No supported streams, tsr open failed\n");
    return kFail;
  }
  ErrOut("\nSupported stream found at PID %x", firstPid);
  CEStream* video = m_streams[kSlotVideo];
  // Where the times jump or are damaged, before any unit is stamped.
  ScanTimeJumps();
  // 5. First pass.
  m_firstPts = m_firstDts = m_startPts = 0;
  m_frameTicks = 0;
  m_curPacket = 0;
  m_blockFirstPacket = -1;
  if (ProcessStreamForward(0, 10, 10, 0) < 0) LogError("Unable to find video start frame, tsr open failed");
  // 6.
  ResetAllStreams();
  FindVideoEnd();
  m_pcr = 0;
  ResetAllStreams();
  // 7. Second pass.
  if (ProcessStreamForward(0, 60, 5, 0) < 0 && !video && !m_streams[1]) {
    LogError("Unable to find video pr audio frame, tsr open failed");
    return kFail;
  }
  // H.265 is read once its parameter sets are: the wait ends with the
  // source.
  if (video && m_videoStreamType == 0x24 && !video->HasFormat()) {
    for (int passes = 0; passes < 2000 && !video->HasFormat(); ++passes)
      if (ProcessStreamForward(uint64_t(m_curPacket), 10, 10, 0) < 0) break;
    if (!video->HasFormat()) {
      LogError("No HEVC parameter sets found, tsr open failed");
      return kFail;
    }
    ResetAllStreams();
    ProcessStreamForward(0, 60, 5, 0);
  }
  // 8. Rate.
  if (video) {
    video->GetFormat(nullptr, &m_vidInfo, nullptr, nullptr);
    const uint32_t r = m_vidInfo.rate, sc = m_vidInfo.scale;
    const bool keep = sc != 0xFFFFFFFFu && r != 0 &&
                      ((sc == 1 && (r == 24 || r == 25 || r == 30 || r == 50 || r == 60)) ||
                       (sc == 1001 && (r == 24000 || r == 30000 || r == 60000)));
    if (!keep) {
      const uint32_t n = video->QueueCount();
      if (n == 0) {
        m_vidInfo.rate = 30000;
        m_vidInfo.scale = 1001;
      } else if (n > 1) {
        // The middle of the DTS steps (across a wrap of the clock too): a
        // picture lost to damage makes one step long, which would move an
        // average.
        std::vector<double> steps;
        EsFrame* prev = video->Head();
        for (EsFrame* f = video->Next(prev); f; prev = f, f = video->Next(f)) {
          if (f->dts == kNoTime || prev->dts == kNoTime) continue;
          steps.push_back(double((f->dts - prev->dts) & kMaxTime));
        }
        double L = 3003;
        if (!steps.empty()) {
          std::sort(steps.begin(), steps.end());
          const size_t n = steps.size();
          L = n % 2 ? steps[n / 2] : (steps[n / 2 - 1] + steps[n / 2]) / 2;
        }
        struct Band {
          double from;
          uint32_t rate, scale;
        };
        static const Band bands[] = {{3753, 24000, 1001}, {3750, 24, 1}, {3600, 25, 1},  {3002, 30000, 1001},
                                     {3000, 30, 1},       {1800, 50, 1}, {1501, 60000, 1001}, {1500, 60, 1}};
        m_vidInfo.rate = 100;
        m_vidInfo.scale = 1;
        for (const Band& b : bands) {
          if (L >= b.from) {
            m_vidInfo.rate = b.rate;
            m_vidInfo.scale = b.scale;
            break;
          }
        }
      }
      video->SetRate(m_vidInfo.rate, m_vidInfo.scale);
    }
  }
  // 10. Timecode types.
  const double fps0 = m_vidInfo.scale ? double(m_vidInfo.rate) / double(m_vidInfo.scale) : 30.0;
  if (m_tcType == -1) m_tcType = int32_t(vidGetTCType(fps0));
  if (m_ltcTcType == -1) m_ltcTcType = int32_t(vidGetTCType(fps0));
  if (m_vitcTcType == -1) m_vitcTcType = int32_t(vidGetTCType(fps0));
  // 11. First time stamps.
  if (video) {
    EsFrame* h = video->Head();
    if (h) {
      if (m_firstPts == 0) {
        m_firstPts = h->pts;
        m_firstPacket = h->startPacket;
        if (h->pts == 0) m_firstDts = h->dts;
      }
      m_frameBytesGuess = 2 * h->length;
      if (h->tcType != 0 && h->tcType != 0xFFFFFFFFu) {
        m_tcType = m_ltcTcType = m_vitcTcType = int32_t(h->tcType);
        m_startTC = m_startTC2 = int32_t(h->tcValue);
      }
    }
    EsFrame* s = nullptr;
    EsFrame* r = h;
    for (int walked = 0; r; ++walked) {
      if (IsKeyFrameRecord(r) || walked >= 512) {
        s = r;
        break;
      }
      EsFrame* next = video->Next(r);
      if (!next) {
        // The queue ran out before a key frame: read on.
        const int64_t from = m_blockEndPacket;
        ResetAllStreams();
        if (ProcessStreamForward(uint64_t(from), 30, 30, 0) < 0) break;
        next = video->Head();
        r = nullptr;
        if (!next) break;
      }
      if (r && next->dts != kNoTime && r->dts != kNoTime) m_frameTicks = double((next->dts - r->dts) & kMaxTime);
      if (next->pts < m_firstPts) {
        m_firstPts = next->pts;
        m_firstPacket = next->startPacket;
      }
      if (next->dts < m_firstDts) m_firstDts = next->dts;
      r = next;
    }
    if (s) {
      if (m_startPts == 0) m_startPts = std::min(s->pts, s->dts);
      if (s->pts != kNoTime) {
        // The clip starts at the start frame: pictures before it (a stream
        // cut inside a group of pictures) cannot be decoded and are not
        // counted. Pictures after it in decode order that are shown before
        // it (an open group) are.
        m_firstPts = s->pts;
        m_firstPacket = s->startPacket;
        if (s->dts != kNoTime) m_firstDts = s->dts;
        int walked = 0;
        for (EsFrame* g = video->Next(s); g && walked < 64 && !IsKeyFrameRecord(g); g = video->Next(g), ++walked) {
          if (g->pts != kNoTime && g->pts < m_firstPts && m_firstPts - g->pts < 90000) {
            m_firstPts = g->pts;
            m_firstPacket = g->startPacket;
          }
        }
      }
    }
    if (!s || s->pts == kNoTime) {
      EsFrame* a = s ? video->Next(s) : nullptr;
      if (a && a->pts != kNoTime) {
        if (a->pts < m_firstPts) {
          m_firstPts = a->pts;
          m_firstPacket = a->startPacket;
        }
        if (a->dts != kNoTime && a->dts > m_firstDts) m_firstDts = a->dts;
        m_keyPacket = 0;
      } else {
        LogError("Unable to find last video DTS/PTS, tsr open failed");
      }
    }
  }
  if (!video) {
    // Sound alone: the clip starts at the first sound unit.
    const EsFrame* a = m_streams[1] ? m_streams[1]->Head() : nullptr;
    if (a && a->pts != kNoTime) {
      m_firstPts = a->pts;
      m_firstDts = a->dts != kNoTime ? a->dts : a->pts;
      m_firstPacket = a->startPacket;
      m_startPts = std::min(m_firstPts, m_firstDts);
    } else {
      LogError("Unable to find first video DTS/PTS, tsr open failed");
    }
  }
  // 12.
  if (video) video->GetFormat(nullptr, &m_vidInfo, nullptr, nullptr);
  xjqutilSetHdrText(&m_info, video ? &video->Hdr() : nullptr);
  // 9. ProRes handler codes.
  if (video && m_videoStreamType >= 0xB0 && m_videoStreamType <= 0xB5) {
    static const uint32_t codes[6] = {0x6170636Eu, 0x61706368u, 0x6170636Fu, 0x61706373u, 0x61703468u, 0x61703478u};
    m_vidInfo.fccHandler = m_vidInfo.bmi.compression = codes[m_videoStreamType - 0xB0];
  }
  if (m_vidInfo.scale == 0) m_vidInfo.scale = 1;
  if (m_vidInfo.rate == 0) m_vidInfo.rate = 30000, m_vidInfo.scale = 1001;
  const double fps = double(m_vidInfo.rate) / double(m_vidInfo.scale);
  m_frameTicks = 90000.0 / fps;
  m_halfFrameTicks = int64_t(m_frameTicks * 0.5);
  m_videoMask = video ? 1u : 0u;
  // 13. The video holder.
  if (m_videoMask && !m_streams[0] && !CAMediaFile::m_streams[0]) {
    CAMediaFile::m_streams[0] = m_AllocAStream();
    if (!CAMediaFile::m_streams[0]) {
      Logf(0xC0000000u, "Open(0x%lX)", 0xE8022007ul);
      return 0xE8022007u;
    }
  } else if (m_videoMask && !CAMediaFile::m_streams[0]) {
    CAMediaFile::m_streams[0] = m_AllocAStream();
    if (!CAMediaFile::m_streams[0]) {
      Logf(0xC0000000u, "Open(0x%lX)", 0xE8022007ul);
      return 0xE8022007u;
    }
  }
  // 14.
  if (m_tcType == 0 || m_tcType == -1) {
    const int ifps = int(float(fps));
    int32_t t = 4;
    switch (ifps) {
    case 23: t = 128; break;
    case 24: t = 1; break;
    case 25: t = 8; break;
    case 29: t = 4; break;
    case 30: t = 2; break;
    case 50: t = 16; break;
    case 59: t = 32; break;
    case 60: t = 64; break;
    default: break;
    }
    m_tcType = m_ltcTcType = m_vitcTcType = t;
  }
  // 15.
  m_audClkNum = int64_t(m_vidInfo.scale) * m_audInfo.wfx.samplesPerSec;
  m_audClkDen = m_vidInfo.rate;
  m_audioCadence.Set(int64_t(m_vidInfo.scale) * 48000, m_vidInfo.rate);
  m_aspectCode = vidGetAspectRatio(&m_vidInfo);
  m_sysInfo.scale = m_vidInfo.scale;
  m_sysInfo.rate = m_vidInfo.rate;
  // 16. Length.
  LengthFromTimes();
  m_sysInfo.totalFrames = m_vidInfo.length;
  // 17.
  m_totalPackets = m_sourceSize / m_packetSize;
  m_packetsPerFrame = m_totalPackets / (m_vidInfo.length ? m_vidInfo.length : 1);
  if (m_packetsPerFrame == 0) m_packetsPerFrame = 1;
  ErrOut("<Packets Per Frame %d Total Packets %llu frames %d>", int(m_packetsPerFrame),
         (unsigned long long)m_totalPackets, int(m_vidInfo.length));
  ErrOut("StartingPTS: %d ", int(m_startPts));
  // 18. Video holder.
  if (m_videoMask) {
    XJQVIDEO& v = m_vidInfo;
    if (v.bmi.height == 1088 && v.bmi.width == 1920) v.bmi.height = 1080;
    const uint32_t h = uint32_t(std::abs(v.bmi.height)), w = uint32_t(v.bmi.width);
    uint64_t image = v.bmi.bitCount >= 16 ? uint64_t(v.bmi.bitCount / 8) * (h + 16) * w
                     : v.bmi.bitCount == 8 ? uint64_t(h + 16) * w * 2
                                           : uint64_t(h + 16) * w * 16 / 6;
    // Every unit this reader queues fits this size.
    const bool whole = m_videoStreamType == 0x21 || m_videoStreamType == 0x90 || m_videoStreamType == 0x32 ||
                       m_videoStreamType == 0xEA || (m_videoStreamType >= 0xB0 && m_videoStreamType <= 0xB5);
    if (image < 0x100000 + 0x10000 && !whole) image = 0x100000 + 0x10000;
    if (whole && image < 0xA10000) image = 0xA10000;
    if (m_sectorSize >= 1 && m_sectorSize <= 0x4000) image = (image + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
    v.bmi.sizeImage = uint32_t(image);
    v.suggestedBufferSize = uint32_t(image * 2);
    v.frame = {0, 0, int32_t(w), int32_t(h)};
    v.fccType = XJQ_FCC('v', 'i', 'd', 's');
    v.fileType = kFileType;
    tagMFSTREAMHOLDER* holder = CAMediaFile::m_streams[0];
    holder->format.video = v;
    holder->kind = MFSTREAM_VIDEO;
  }
  // 19-21. Sound.
  OpenAudio();
  // 22. EVERTZ timecode and metadata.
  if (auto* ltc = static_cast<CEVERTZLTCEStream*>(Stream(kSlotLtc))) {
    ltc->m_startWords[0] = &m_startTC;
    ltc->m_startWords[1] = &m_startTC2;
    ltc->m_userWords[0] = &m_userBits;
    ltc->m_userWords[1] = &m_userBits2;
    ltc->m_typeWords[0] = &m_tcType;
    ltc->m_typeWords[1] = &m_ltcTcType;
    ltc->m_typeWords[2] = &m_vitcTcType;
    ltc->GetFormat(nullptr, &m_vidInfo, nullptr, nullptr);
    if (ltc->FirstFrames() == -1) {
      // Counted again at the file's rate, from the first unit.
      ResetAllStreams();
      ProcessStreamForward(0, 30, 30, 0);
    }
    if (ltc->FirstFrames() != -1) ltc->GetFormat(nullptr, &m_vidInfo, nullptr, &m_info);
  } else {
    if (m_startTC == -1) m_startTC = 0;
    if (m_startTC2 == -1) m_startTC2 = 0;
    if (m_userBits == 0xFFFFFFFFu) m_userBits = 0;
    if (m_userBits2 == 0xFFFFFFFFu) m_userBits2 = 0;
  }
  if (CEStream* meta = Stream(kSlotMeta)) {
    if (!meta->Head()) {
      ResetAllStreams();
      ProcessStreamForward(0, 30, 30, 0);
    }
    meta->GetFormat(nullptr, nullptr, nullptr, &m_info);
    FlushMetaQueue();
  }
  // 23. System record.
  XJQSYSTEM& sy = m_sysInfo;
  sy.framePeriodUs = uint32_t(1e6 / fps);
  sy.dataRate = uint32_t(double(m_vidInfo.scale) * m_vidInfo.bmi.sizeImage / m_vidInfo.rate);
  sy.ioAlignment = 2048;
  sy.length = m_vidInfo.length;
  sy.totalFrames = m_vidInfo.length;
  sy.largestFrame = m_vidInfo.suggestedBufferSize;
  sy.width = m_vidInfo.bmi.width;
  sy.height = std::abs(m_vidInfo.bmi.height);
  sy.scale = m_vidInfo.scale;
  sy.rate = m_vidInfo.rate;
  // 24.
  ResetAllStreams();
  m_curPacket = 0;
  // 25. A real-time index beside a recording.
  if (!kvOSIsNetworkSource(m_fileName)) OpenRealtimeIndex();
  // 26.
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_tsr(%s)  ", m_fileName);
  // 28. A file is live when it grew while it was opened (or when its
  // playlist has not ended); a finished file is read to its end at once. A
  // later growth makes it live again.
  ResetAllStreams();
  const int ended = PlaylistEnded() ? 1 : 0;
  if (m_ruZuvor) {
    // The index says whether the recorder still writes the file.
    m_lastSizeChangeMs = 0;
    UpdateGrowingFile();
  } else if (m_bPlaylist ? ended != 0 : TsSourceSize() == openSize && !BeingWritten()) {
    m_isLive = 0;
    m_lastGrowthCheckMs = vsyncGetCurMs();
  } else {
    if (!m_bPlaylist) {
      // Caught between two writes: followed from now on as growing.
      if (TsSourceSize() == openSize) m_lastSizeChangeMs = 0;
      m_sourceSize = openSize;
    }
    UpdateGrowingFile();
  }
  m_opened = 1;
  if (video) video->SetOpened(1);
  for (int32_t i = 0; i <= m_audioCount && i < 17; ++i)
    if (m_streams[i]) m_streams[i]->SetPtsBase(m_firstPts);
  m_isOpen = true;
  return 0;
}

bool CMFTsr::BeingWritten() const
{
  // A recording seen between two of its writes: its recorder still holds
  // it open for writing, which a read lease on it cannot coexist with. It
  // is followed as a growing file (and stops being one 30 s after its last
  // growth). The lease is let go at once.
  const int fd = open(m_fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool writing = false;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  else writing = errno == EAGAIN;
  close(fd);
  return writing;
}

const TimeFixes* CMFTsr::FixesOf(uint32_t pid) const
{
  for (const TimeFixes& f : m_timeFixes)
    if (f.pid == pid) return &f;
  return nullptr;
}

void CMFTsr::ScanTimeJumps()
{
  m_timeFixes.clear();
  // Only a local file read whole: a remote or very large source keeps the
  // times as they come.
  constexpr uint64_t kScanLimit = 1ull << 30;
  if (m_bPlaylist || m_hls || m_sourceSize == 0 || m_sourceSize > kScanLimit || kvOSIsNetworkSource(m_fileName))
    return;
  if (m_videoPid < 0 || m_videoPid >= 8192) return;
  FILE* f = fopen(m_fileName, "rb");
  if (!f) return;
  const uint32_t ps = m_packetSize;
  const uint32_t normal = ps == 192 ? 4 : 0;
  std::map<uint32_t, std::vector<PesStamp>> stamps;
  for (uint32_t pid = 0; pid < 8192; ++pid)
    if (m_pidSlot[pid] != kNoSlot && m_pidSlot[pid] <= 32) stamps[pid];
  std::vector<uint8_t> buf(size_t(ps) * 16384 + 2 * ps);
  size_t have = 0;
  uint64_t base = 0;  // file offset of buf[0]
  size_t at = 0;      // next packet header in buf
  bool synced = false;
  int lastCc = -1;         // the video PID's last continuity counter
  bool startLost = false;  // since the video's last PES start
  for (;;) {
    if (at > 0) {
      memmove(buf.data(), buf.data() + at, have - at);
      base += at;
      have -= at;
      at = 0;
    }
    const size_t got = fread(buf.data() + have, 1, buf.size() - have, f);
    have += got;
    if (have < 188) break;
    const bool last = got == 0;
    while (at + 188 <= have) {
      if (at + ps + 1 > have && !last) break;
      if (buf[at] != 0x47 || (!synced && at + ps < have && buf[at + ps] != 0x47)) {
        ++at;
        synced = false;
        continue;
      }
      synced = true;
      const uint8_t* p = buf.data() + at;
      const uint32_t pid = (uint32_t(p[1] & 0x1F) << 8) | p[2];
      const uint64_t offset = base + at;
      at += ps;
      const uint32_t afc = (p[3] >> 4) & 3;
      uint32_t start = 4;
      if (afc & 2) start += 1u + p[4];
      const bool video = int64_t(pid) == m_videoPid;
      const bool unitStart = (afc & 1) && start < 188 &&
                             ((p[1] & 0x40) || (video && IsVideoPesStart(m_videoStreamType, p + start, 188 - start)));
      if (video && (afc & 1)) {
        // Picture data after a break in the counter without a PES start
        // of its own: the start of a picture went missing. A packet that is
        // there, however damaged, keeps the count.
        const int cc = p[3] & 0x0F;
        const bool signalled = (afc & 2) && p[4] > 0 && (p[5] & 0x80);
        const bool broken = lastCc >= 0 && !signalled && cc != lastCc && cc != ((lastCc + 1) & 0x0F);
        if (broken && !unitStart) startLost = true;
        lastCc = cc;
      }
      if (!unitStart) continue;
      auto it = stamps.find(pid);
      if (it == stamps.end()) continue;
      uint64_t pts, dts;
      PesTimes(p + start, 188 - start, &pts, &dts);
      if (pts == kNoTime && dts == kNoTime) continue;
      const uint64_t packet = offset >= normal ? (offset - normal) / ps : 0;
      it->second.push_back(PesStamp{packet, pts, dts, video && startLost});
      if (video) startLost = false;
    }
    if (last) break;
  }
  fclose(f);
  std::vector<TimeFixes> fixes;
  // The sound's fixes follow the video's through a pointer to it: no
  // reallocation may move it.
  fixes.reserve(stamps.size() + 1);
  auto v = stamps.find(uint32_t(m_videoPid));
  if (v != stamps.end()) fixes.push_back(MakeTimeFixes(v->first, v->second, nullptr));
  const TimeFixes* model = fixes.empty() ? nullptr : &fixes[0];
  for (auto& e : stamps)
    if (int64_t(e.first) != m_videoPid) fixes.push_back(MakeTimeFixes(e.first, e.second, model));
  size_t jumps = 0, repairs = 0;
  for (const TimeFixes& x : fixes) {
    if (x.Empty()) continue;
    jumps += x.shifts.size();
    repairs += x.repairs.size();
    m_timeFixes.push_back(x);
  }
  if (jumps || repairs)
    Logf(1, "\nTime stamps of %s: %u jumps followed, %u damaged time stamps replaced", m_fileName, unsigned(jumps),
         unsigned(repairs));
}

void CMFTsr::LengthFromTimes()
{
  const uint64_t ticks = uint64_t(m_frameTicks) ? uint64_t(m_frameTicks) : 1;
  uint32_t length = 0;
  if (m_lastPts != -1 && m_firstPts != ~0ull) {
    const uint64_t last = uint64_t(m_lastPts);
    if (m_firstPts <= last && m_streams && !m_streams[kSlotVideo] && m_lastUnitTicks > 0) {
      // Sound alone: the frames its duration fills at the announced rate.
      length = std::max<uint32_t>(1, uint32_t((double(last - m_firstPts) + m_lastUnitTicks) / m_frameTicks));
    } else if (m_firstPts <= last) {
      // Equal times: one picture (not a wrap of the clock).
      length = uint32_t((last - m_firstPts) / ticks + 1);
    } else if (m_firstPts - last < (kWrap >> 1)) {
      // The last time lies before the first by less than half the clock's
      // cycle: damage, not a wrap. The size of the source estimates.
      m_lastPts = -1;
      LengthFromTimes();
      return;
    } else {
      // The 33-bit clock wrapped between the first and the last frame.
      m_ptsWrapped = true;
      length = uint32_t((last + kWrap - m_firstPts) / ticks + 1);
    }
    if (m_bPlaylist && !PlaylistEnded()) {
      // A playlist still being written: its last segment may be short.
      const uint32_t n = TsPlaylistLength(m_vidInfo.rate, m_vidInfo.scale);
      length = n ? n - 1 : 0;
    }
    m_vidInfo.length = m_sysInfo.length = length;
  } else if (!(m_openFlagsAndAttributes & 0x80000)) {
    if (m_frameBytesGuess) {
      length = uint32_t(m_sourceSize / m_frameBytesGuess);
      m_vidInfo.length = m_sysInfo.length = length;
    } else {
      m_sysInfo.length = 1;
    }
    if (m_firstPts == ~0ull) m_firstPts = 0;
    m_lastPts = int64_t(m_firstPts + uint64_t(length * m_frameTicks));
    m_lastDts = int64_t((m_firstDts == ~0ull ? 0 : m_firstDts) + uint64_t(length * m_frameTicks));
  }
  m_sysInfo.totalFrames = m_vidInfo.length;
  if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->format.video.length = m_vidInfo.length;
}

void CMFTsr::OpenRealtimeIndex()
{
  std::string index = m_fileName;
  const size_t slash = index.rfind('/'), dot = index.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) index.resize(dot);
  index += ".rtin";
  if (!kvOSFileExists(index.c_str())) return;
  RuZuvorFile* x = ruZuvorOpen(index.c_str(), RUZUVOR_READ, nullptr);
  if (!x) return;
  uint32_t id = 0, scale = 0, rate = 0, type = 0;
  static char name[RUZUVOR_NAME_UNITS * 3];
  if (ruZuvorGetTrackInfo(x, 0, &id, &scale, &rate, name, &type) < 0 || rate == 0 || scale == 0) {
    ruZuvorClose(x);
    return;
  }
  if (int64_t(m_frameTicks) == int64_t(2 * 90000.0 / (double(rate) / scale))) m_fieldPictures = 1;
  uint64_t pts = 0, offset = 0;
  if (ruZuvorReadEntry(x, 0, 0, &offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, &pts) >= 0) {
    if (pts != m_firstPts) {
      ErrOut("Rtin does not match file PTS");
      if (pts >= m_firstPts) m_firstPts = m_firstDts = pts;
      else m_ptsOffset = m_firstPts - pts;
    }
  }
  if (type == 155) m_ruZuvor = x;
  else ruZuvorClose(x);
}

uint32_t CMFTsr::IndexFrames(bool* writing)
{
  uint32_t frames = 0, flag = 0;
  *writing = false;
  if (!m_ruZuvor || ruZuvorGetHeaderInfo(m_ruZuvor, nullptr, nullptr, nullptr, &flag, &frames, nullptr) != 0) return 0;
  *writing = flag != 0;
  return m_fieldPictures == 1 ? frames / 2 : frames;
}

void CMFTsr::OfferWholeSource()
{
  // The length from the times at the end, as for a finished file; the
  // read starts afresh.
  const int32_t opened = m_opened;
  m_opened = 0;
  FindVideoEnd();
  m_opened = opened;
  LengthFromTimes();
  m_totalPackets = m_sourceSize / m_packetSize;
  m_packetsPerFrame = std::max<uint64_t>(1, m_totalPackets / (m_vidInfo.length ? m_vidInfo.length : 1));
  if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->nextFrame = -1;
}

int32_t CMFTsr::FindVideoEnd()
{
  if ((m_openFlagsAndAttributes & 0x80000) && !m_opened) {
    // The host asked for the length without the end scan: the index's
    // frame count, else a whole day of frames at 30 fps.
    bool writing = false;
    const uint32_t frames = m_ruZuvor ? IndexFrames(&writing) : tcconvDayLastFrame(2);
    m_vidInfo.length = m_sysInfo.length = frames;
    m_sysInfo.totalFrames = frames;
    return 0;
  }
  uint32_t blocks = 10, units = 60;
  if (m_videoPid == -1) units = 0;
  else if (m_videoStreamType == 0x24) blocks = 20, units = 120;
  else if (m_videoStreamType == 0x02) units = 20;
  const int32_t audio = m_audioCount ? 1 : 0;
  const uint64_t back = uint64_t(blocks) * m_blockPackets;
  // Only the tail of the source is read.
  uint64_t start = m_totalPackets > back ? m_totalPackets - back : 0;
  start = start / m_blockPackets * m_blockPackets;
  int passes = 0;
  for (int32_t r = ProcessStreamForward(start, int32_t(units), audio, 0); r >= 0;
       r = ProcessStreamForward(uint64_t(m_curPacket), int32_t(units), audio, 0)) {
    if (++passes > 10000) {
      LogError("Unable to find video end frame, tsr open failed");
      return -1;
    }
  }
  CEStream* video = m_streams ? m_streams[kSlotVideo] : nullptr;
  EsFrame* last = video ? video->Tail() : nullptr;
  if (last && last->pts != kNoTime) {
    // The last picture shown is the latest PTS of the tail (with B-frames
    // it is not the last unit in decode order); times are compared after
    // a point well before the tail's first unit, so a wrap in between
    // counts and a picture shown before that unit is not taken as a whole
    // clock cycle later.
    const EsFrame* head = video->Head();
    const uint64_t headTime = head->dts != kNoTime ? head->dts : head->pts;
    const uint64_t ref = (headTime - 10 * 90000) & kMaxTime;
    uint64_t best = last->pts, bestRel = (last->pts - ref) & kMaxTime;
    for (EsFrame* f = video->Head(); f; f = video->Next(f)) {
      if (f->pts == kNoTime) continue;
      const uint64_t rel = (f->pts - ref) & kMaxTime;
      if (rel > bestRel) {
        bestRel = rel;
        best = f->pts;
      }
    }
    m_lastPts = int64_t(best & kMaxTime);
    m_lastDts = int64_t(last->dts & kMaxTime);
  } else if (m_streams && m_streams[1] && m_streams[1]->Tail() && m_streams[1]->Tail()->pts != kNoTime) {
    const EsFrame* t = m_streams[1]->Tail();
    m_lastPts = int64_t(t->pts);
    m_lastDts = int64_t(t->dts);
    // Without pictures the sound lasts through its last unit's own samples.
    const CAudioEStream* a = video ? nullptr : AudioStream(0);
    if (a) m_lastUnitTicks = a->SampleRate() ? double(t->aux) * 90000.0 / a->SampleRate() : 0;
  } else {
    LogError("Unable to find last video DTS/PTS, tsr open failed");
  }
  ResetAllStreams();
  m_sourceSize = TsSourceSize();
  return 0;
}

void CMFTsr::UpdateGrowingFile()
{
  const uint32_t now = vsyncGetCurMs();
  const uint64_t S = TsSourceSize();
  const uint32_t rate = m_vidInfo.rate ? m_vidInfo.rate : 30000, scale = m_vidInfo.scale ? m_vidInfo.scale : 1001;
  if (m_hls && m_isLive && m_opened && PlaylistEnded()) {
    // The presentation says it has ended: the whole of it is offered now.
    Logf(1, "HLS playlist has ended (%llu bytes): it is no longer live. %s %d", (unsigned long long)S, kSourceName,
         __LINE__);
    m_sourceSize = S;
    m_isLive = 0;
    m_liveGrace = 10;
    OfferWholeSource();
    m_lastGrowthCheckMs = now;
    return;
  }
  if (S != m_sourceSize || m_lastSizeChangeMs == 0) {
    const uint32_t oldLength = m_vidInfo.length;
    const uint32_t since = vsyncMsElapsed(now, m_lastSizeChangeMs);
    const uint64_t added = S - m_sourceSize;
    bool writing = true;
    const uint32_t F = m_ruZuvor ? IndexFrames(&writing) : 0;
    m_sourceSize = S;
    m_totalPackets = S / m_packetSize;
    if (m_ruZuvor && !writing) {
      // The index says the recorder has finished: its frame count holds.
      if (m_isLive)
        Logf(1, "Growing File is not writing %llu in %.2f seconds it is no longer live. %s %d",
             (unsigned long long)m_sourceSize, since / 1000.0, kSourceName, __LINE__);
      m_isLive = 0;
      m_lastSizeChangeMs = now ? now : 1;
      m_vidInfo.length = m_sysInfo.length = m_sysInfo.totalFrames = F;
      if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->format.video.length = F;
      m_packetsPerFrame = std::max<uint64_t>(1, m_sourceSize / 188 / (F ? F : 1));
      m_lastGrowthCheckMs = now;
      return;
    }
    m_isLive = 1;
    m_liveSeen = 1;
    m_lastSizeChangeMs = now ? now : 1;
    uint64_t N;
    if (m_ruZuvor) {
      N = F;
    } else if (m_bPlaylist) {
      const uint32_t n = TsPlaylistLength(rate, scale);
      N = n ? n - 1 : 0;
    } else {
      N = m_packetsPerFrame ? S / m_packetsPerFrame / m_packetSize : 0;
    }
    // While the source grows its last 100 frames are not offered.
    const uint32_t length = N > 100 ? uint32_t(N - 100) : 0;
    m_vidInfo.length = m_sysInfo.length = m_sysInfo.totalFrames = length;
    if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->format.video.length = length;
    m_audInfo.length = uint32_t(int(double(length) / (double(rate) / scale)) * m_audInfo.wfx.samplesPerSec);
    if (m_bPlaylist || m_ruZuvor) m_packetsPerFrame = std::max<uint64_t>(1, m_sourceSize / 188 / (length ? length : 1));
    if (m_lastGrowLogMs == 0 || vsyncMsElapsed(now, m_lastGrowLogMs) > 180000) {
      Logf(1,
           "Growing File Changed now %d frames (added %d frames (%llu Bytes) in %d ms) (current size %llu / %d "
           "packets per frame / %d bytes per packet) %s %d",
           int(length), int(length) - int(oldLength), (unsigned long long)added, int(since),
           (unsigned long long)m_sourceSize, int(m_packetsPerFrame), int(m_packetSize), kSourceName, __LINE__);
      m_lastGrowLogMs = now ? now : 1;
    }
  } else if (m_isLive) {
    const uint32_t since = vsyncMsElapsed(now, m_lastSizeChangeMs);
    bool writing = true;
    if (m_ruZuvor && since <= 30000) {
      const uint32_t F = IndexFrames(&writing);
      // While it is written the last 100 indexed frames are not offered.
      const uint32_t L = writing ? (F > 100 ? F - 100 : 0) : F;
      m_vidInfo.length = m_sysInfo.length = m_sysInfo.totalFrames = L;
      if (CAMediaFile::m_streams[0]) CAMediaFile::m_streams[0]->format.video.length = L;
      if (!writing) {
        if (since > 5000) {
          Logf(1, "Growing File has not Changed size %llu in %.2f seconds Rtin indicates it is no longer live. %s %d",
               (unsigned long long)m_sourceSize, since / 1000.0, kSourceName, __LINE__);
          m_isLive = 0;
        }
        m_liveGrace = 10;
      }
    } else if (since > 30000) {
      Logf(1, "Growing File has not Changed size %llu in %.2f seconds it is no longer live. %s %d",
           (unsigned long long)m_sourceSize, since / 1000.0, kSourceName, __LINE__);
      m_isLive = 0;
      m_liveGrace = 10;
      OfferWholeSource();
    }
  }
  m_lastGrowthCheckMs = now;
}

}  // namespace tsr
