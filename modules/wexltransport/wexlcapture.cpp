#include "wexlcapture.h"

#include <errno.h>
#include <math.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "clipcore.h"
#include "dframe.h"
#include "h264ps.h"
#include "kvlog.h"
#include "kvos.h"
#include "mediacmd.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "wexlack.h"
#include "wexltime.h"
#include "wexluncomp.h"

namespace fs = std::filesystem;

namespace wexl {

namespace {

constexpr size_t kPacket = tstools::kPacketSize;
constexpr size_t kChunkLimit = 16u << 20;  // a chunk without an access-unit start is cut here
constexpr size_t kMaxEvents = 1000;
constexpr size_t kHeaderBytes = 16384;  // of a picture's bytes, enough for its parameter sets and first slice

bool EndsWithNoCase(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(uint8_t(s[s.size() - n + i])) != std::tolower(uint8_t(tail[i]))) return false;
  return true;
}

std::string WithExtension(const std::string& path, const char* ext)
{
  fs::path p(path);
  p.replace_extension(ext);
  return p.string();
}

uint32_t BcdToMsOfDay(uint32_t bcd, double fps)
{
  const auto d = [](uint32_t b) { return (b >> 4) * 10 + (b & 15); };
  const uint32_t ff = d(bcd & 0xFF), ss = d((bcd >> 8) & 0xFF), mm = d((bcd >> 16) & 0xFF), hh = d(bcd >> 24);
  return ((hh * 60 + mm) * 60 + ss) * 1000 + uint32_t(ff * 1000.0 / (fps > 0 ? fps : 25.0));
}

// The time code of an MPEG-2 group-of-pictures header (its first four
// bytes after the start code), BCD frames first.
uint32_t GopTimecodeBcd(const uint8_t* p)
{
  const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  const uint32_t hh = (v >> 26) & 31, mm = (v >> 20) & 63, ss = (v >> 13) & 63, ff = (v >> 7) & 63;
  const auto bcd = [](uint32_t x) { return ((x / 10) << 4) | (x % 10); };
  return bcd(hh) << 24 | bcd(mm) << 16 | bcd(ss) << 8 | bcd(ff);
}

uint32_t DefaultMsOfDay(void*)
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm lt;
  localtime_r(&ts.tv_sec, &lt);
  return uint32_t(((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

CaptureSink::CaptureSink(const std::string& outputPath) : m_path(outputPath)
{
  m_rawTs = EndsWithNoCase(m_path, ".ts");
  if (m_rawTs) m_tsPreview.reset(new PreviewPicture());
  m_current.reset(new Chunk());
  m_lastVideoMs = m_lastAudioMs = m_lastPacketMs = kvOSGetMs();
  m_clock = DefaultMsOfDay;
}

CaptureSink::~CaptureSink() { CloseCapture(); }

void CaptureSink::SetSchedule(uint32_t startBcd, uint32_t stopBcd)
{
  m_startBcd = startBcd;
  m_stopBcd = startBcd == kNoTime ? kNoTime : stopBcd;
}

void CaptureSink::SetClock(uint32_t (*msOfDay)(void*), void* context)
{
  m_clock = msOfDay ? msOfDay : DefaultMsOfDay;
  m_clockContext = context;
}

uint32_t CaptureSink::msOfDay() { return m_clock(m_clockContext); }

size_t CaptureSink::QueuedChunks() const
{
  std::lock_guard<std::mutex> l(m_queueLock);
  return m_chunks.size();
}

// ---- receiving thread -------------------------------------------------------

bool CaptureSink::openFile()
{
  std::error_code ec;
  if (fs::exists(m_path, ec)) {
    // An existing transport stream is continued, not replaced.
    m_file = fopen(m_path.c_str(), "a+b");
    if (!m_file) LogMessage("ERROR(wexlcodeSink): %s\n", "Unable to open append output filename");
    else m_appended = true;
  } else {
    if (MakeDirStructure(m_path.c_str()) != 0)
      LogMessage("ERROR: Unable to create directories <%s> error %d\n", m_path.c_str(), errno);
    m_file = fopen(m_path.c_str(), "wb");
    if (!m_file) LogMessage("ERROR(wexlcodeSink): Unable to open output filename <%s> (%s)\n", m_path.c_str(), strerror(errno));
  }
  if (!m_file) {
    m_errorCode = errno ? errno : -1;
    AddEvent("Unable to open the output file");
    return false;
  }
  fseeko(m_file, 0, SEEK_END);
  m_fileStart = m_fileEnd = uint64_t(ftello(m_file));
  LogMessage("STATUS(wexlcodeBase): %s\n", "Using threaded writer capture");
  m_writerRun = true;
  m_writer = std::thread(&CaptureSink::writerThread, this);
  m_holding = false;
  return true;
}

void CaptureSink::OnPacket(const uint8_t* packet, const tstools::Packet& pk)
{
  const uint32_t now = kvOSGetMs();
  m_lastDataMs = now;
  m_lastPacketMs = now;
  // When a scheduled recording's picture began to arrive (the picture
  // before it is handed on as this one starts).
  if (pk.unitStart && pk.pid == VideoPid() && !m_rawTs && !m_closed) m_videoUnitMs = msOfDay();
  if (m_path.empty() || m_closed || !m_rawTs) return;
  if (!m_file && !m_writerRun && m_errorCode == 0) openFile();
  if (pk.unitStart && (pk.pid == 0 || pk.pid == m_pmtPid)) {
    std::lock_guard<std::mutex> l(m_infoLock);
    (pk.pid == 0 ? m_patPacket : m_pmtPacket).assign(packet, packet + kPacket);
  }
  const uint16_t vpid = VideoPid();
  if (pk.pid == vpid) m_lastVideoMs = now;
  else if (pk.pid == AudioPid()) m_lastAudioMs = now;
  const bool unitStart = pk.pid == vpid && pk.unitStart;
  if ((unitStart && !m_current->bytes.empty()) || m_current->bytes.size() >= kChunkLimit) {
    const size_t last = m_current->bytes.size();
    queueChunk(std::move(m_current));
    m_current.reset(new Chunk());
    m_current->bytes.reserve(last + last / 4);
  }
  if (m_current->bytes.empty()) {
    m_current->arrivalMs = msOfDay();
    m_current->videoPid = vpid;
    m_current->videoType = VideoStreamType();
  }
  if (unitStart) {
    bool hasPts = false, hasDts = false;
    uint64_t pts = 0, dts = 0;
    if (tstools::GetPtsDts(pk.payload, pk.payloadLength, &hasPts, &pts, &hasDts, &dts) == 0 && hasPts) {
      m_current->hasPts = true;
      m_current->pts = pts;
      m_current->dts = hasDts ? dts : pts;
    }
  }
  m_current->bytes.insert(m_current->bytes.end(), packet, packet + kPacket);
}

// The units of an RTSP or SIP session become the programme a received
// stream would be: PAT and PMT first and before each key picture, the
// pictures (carrying the PCR a little behind them) and the ADTS sound as
// PES, taken in as received packets.
void CaptureSink::OnUnit(bool video, const uint8_t* data, uint32_t size, uint64_t pts)
{
  constexpr uint16_t kUnitPmtPid = 0x1000;
  constexpr uint64_t kPcrLead = 18000;  // 0.2 s on the 90 kHz clock
  if (m_path.empty() || m_closed || !m_rawTs) return;
  if (!m_unitMux) m_unitMux.reset(new tstools::PacketWriter(&CaptureSink::unitPacket, this));
  const uint16_t vpid = VideoPid(), apid = AudioPid();
  const uint16_t pid = video ? vpid : apid;
  if (pid == 0xFFFF) return;
  bool key = false;
  if (video) {
    size_t pos = 0;
    h264ps::Nal nal;
    while (!key && h264ps::NextNal(data, size, &pos, &nal)) key = nal.type == h264ps::kNalIdrSlice;
  }
  if (!m_unitTables || key) {
    tstools::StreamEntry streams[2] = {};
    uint32_t n = 0;
    if (vpid != 0xFFFF) {
      streams[n].pid = vpid;
      streams[n++].streamType = 0x1B;
    }
    if (apid != 0xFFFF) {
      streams[n].pid = apid;
      streams[n++].streamType = 0x0F;
    }
    m_pmtPid = kUnitPmtPid;
    m_unitMux->WriteProgramTables(1, 1, 0, kUnitPmtPid, vpid != 0xFFFF ? vpid : apid, streams, n);
    m_unitTables = true;
  }
  const bool withPcr = video || vpid == 0xFFFF;
  if (withPcr) {
    // Pictures out of order (B pictures) never take the clock back.
    const uint64_t pcr = (pts - kPcrLead) & kTimeWrap;
    if (!m_unitPcrSet || ((pcr - m_unitPcr) & kTimeWrap) < kTimeWrap / 2) m_unitPcr = pcr;
    m_unitPcrSet = true;
  }
  m_unitMux->WritePesPacket(pid, video ? 0xE0 : 0xC0, data, size, true, pts, false, 0, withPcr, m_unitPcr);
}

int32_t CaptureSink::unitPacket(void* self, const uint8_t* packet)
{
  tstools::Packet pk;
  if (tstools::SplitPacket(packet, kPacket, &pk) != tstools::kSplitOk) return -1;
  static_cast<CaptureSink*>(self)->OnPacket(packet, pk);
  return 0;
}

void CaptureSink::queueChunk(std::unique_ptr<Chunk> c)
{
  {
    std::lock_guard<std::mutex> l(m_queueLock);
    bool dropped = false;
    // Nothing drains the list (no file, or a writer far behind): the
    // oldest go, so memory stays bounded.
    while (!m_chunks.empty() &&
           (m_chunks.size() >= kMaxQueuedChunks || m_queuedBytes + c->bytes.size() > kMaxQueuedBytes)) {
      m_queuedBytes -= m_chunks.front()->bytes.size();
      m_chunks.pop_front();
      dropped = true;
    }
    if (dropped && !m_loggedOverflow)
      LogMessage("WARNING(wexlcodeSink): %s\n", "chunk list full: the oldest chunks are dropped");
    m_loggedOverflow = dropped;
    m_queuedBytes += c->bytes.size();
    m_chunks.push_back(std::move(c));
  }
  m_queueWake.notify_one();
}

void CaptureSink::OnContinuityGap(uint16_t pid, bool video, uint32_t expected, uint32_t got)
{
  char text[160];
  snprintf(text, sizeof text, "%s packets missed on PID %u (continuity %u, expected %u)", video ? "video" : "audio",
           unsigned(pid), unsigned(got), unsigned(expected));
  LogDiscontinuity(video ? kDiscVideo : kDiscAudio, text, 0, 0);
}

// The packets are written as they came; the pictures assembled from them
// only feed the preview.
int32_t CaptureSink::SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t, uint64_t)
{
  if (m_tsPreview && (pictureFlags & kPicMask) == kPicI) m_tsPreview->Offer(data, length);
  return 0;
}

uint32_t CaptureSink::GetPreviewFrame(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width, int32_t* height)
{
  if (!m_tsPreview) return 0;
  XJQVIDEO vid{};
  GetRecords(nullptr, &vid, nullptr);
  return m_tsPreview->Get(vid, lastMs, buffer, width, height);
}

void CaptureSink::OnVideoTimeJump(const char* text) { LogDiscontinuity(kDiscVideoBreak, text, 0, 0); }

void CaptureSink::OnSection(bool pat, const uint8_t* section, size_t size)
{
  std::lock_guard<std::mutex> l(m_infoLock);
  (pat ? m_patSection : m_pmtSection).assign(section, section + size);
  if (pat) {
    tstools::ProgramList list;
    if (tstools::ExtractProgramList(section, uint32_t(size), &list) && !list.empty()) m_pmtPid = list[0].pmtPid;
  }
}

// ---- writer thread ----------------------------------------------------------

void CaptureSink::writerThread()
{
  for (;;) {
    std::unique_ptr<Chunk> c;
    {
      std::unique_lock<std::mutex> l(m_queueLock);
      m_queueWake.wait_for(l, std::chrono::milliseconds(100), [&] { return !m_chunks.empty() || !m_writerRun; });
      if (m_chunks.empty()) {
        if (!m_writerRun) break;
        continue;
      }
      c = std::move(m_chunks.front());
      m_chunks.pop_front();
      m_queuedBytes -= c->bytes.size();
    }
    const auto t0 = std::chrono::steady_clock::now();
    writeChunk(*c);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    if (uint64_t(us) > m_longestWriteUs.load()) m_longestWriteUs = uint32_t(std::min<int64_t>(us, UINT32_MAX));
  }
  // A stream that ended after its first picture still has it in the file.
  if (m_heldKey) {
    std::unique_ptr<Chunk> held = std::move(m_heldKey);
    writeChunk(*held);
  }
  if (m_file) fflush(m_file);
}

uint32_t CaptureSink::chunkPicture(const Chunk& c, std::vector<uint8_t>* es)
{
  const uint16_t vpid = c.videoPid;
  es->clear();
  for (size_t at = 0; at + kPacket <= c.bytes.size(); at += kPacket) {
    tstools::Packet pk;
    if (tstools::SplitPacket(c.bytes.data() + at, kPacket, &pk) != tstools::kSplitOk || pk.pid != vpid ||
        !pk.payloadLength)
      continue;
    const uint8_t* p = pk.payload;
    uint32_t n = pk.payloadLength;
    if (pk.unitStart) {
      tstools::PesHeader h;
      if (tstools::ParsePesHeader(p, n, &h) != tstools::kPesOk || h.headerLength > n) continue;
      p += h.headerLength;
      n -= h.headerLength;
    }
    es->insert(es->end(), p, p + n);
    // The headers and the first slice's header lie at the unit's start:
    // the rest of the picture is not looked at (nor copied).
    if (es->size() >= kHeaderBytes) break;
  }
  const uint8_t type = c.videoType;
  const uint8_t* d = es->data();
  const size_t size = es->size();
  m_gopTimecode = kNoTime;
  if (type == 0x1B || type == 0x24) {
    uint32_t pic = 0;
    size_t pos = 0;
    h264ps::Nal nal;
    while (h264ps::NextNal(d, size, &pos, &nal)) {
      if (!nal.size) continue;
      if (type == 0x1B) {
        if (nal.type == h264ps::kNalSps) m_haveSps = true;
        else if (nal.type == 8) m_havePps = true;
        else if (nal.type == h264ps::kNalIdrSlice || nal.type == h264ps::kNalSlice)
          return H264PictureType(nal.data, nal.size);
      } else {
        const uint8_t t = uint8_t((nal.data[0] >> 1) & 0x3F);
        if (t == 32) m_haveVps = true;
        else if (t == 33) m_haveSps = true;
        else if (t == 34) m_havePps = true;
        else if (t >= 16 && t <= 21) return kPicI;
        else if (t < 16) return kPicP;
      }
    }
    return pic;
  }
  // MPEG-1/2: the sequence header makes the format known; the group of
  // pictures carries a timecode; the picture header its coding type.
  for (size_t i = 0; i + 7 < size; ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    if (d[i + 3] == 0xB3) {
      m_haveSps = m_havePps = m_haveVps = true;
      static const uint32_t kRates[9][2] = {{0, 1},         {24000, 1001}, {24, 1}, {25, 1},        {30000, 1001},
                                            {30, 1},        {50, 1},       {60000, 1001}, {60, 1}};
      const uint32_t code = d[i + 7] & 15;
      if (code >= 1 && code <= 8) {
        m_seqRate = kRates[code][0];
        m_seqScale = kRates[code][1];
      }
    } else if (d[i + 3] == 0xB8) {
      m_gopTimecode = GopTimecodeBcd(d + i + 4);
    } else if (d[i + 3] == 0x00) {
      const uint32_t t = (d[i + 5] >> 3) & 7;
      return t == 1 ? kPicI : t == 2 ? kPicP : t == 3 ? kPicB : 0;
    }
  }
  return 0;
}

uint32_t CaptureSink::timecodeType() const
{
  if (m_rate) return TimecodeTypeOfRate(m_rate, m_scale);
  XJQVIDEO vid;
  GetRecords(nullptr, &vid, nullptr);
  return TimecodeTypeOfRate(vid.rate, vid.scale);
}

void CaptureSink::openSideFiles()
{
  XJQVIDEO vid;
  GetRecords(nullptr, &vid, nullptr);
  vid.rate = m_rate;
  vid.scale = m_scale;
  const std::string rtin = WithExtension(m_path, ".rtin");
  if (!m_appended) unlink(rtin.c_str());
  if (!m_appended || access(rtin.c_str(), F_OK) != 0) {
    m_index = ruZuvorOpen(rtin.c_str(), RUZUVOR_WRITE, nullptr);
    if (m_index) {
      m_track = ruZuvorAddVideoTrack(m_index, &vid.bmi, vid.scale, vid.rate, m_path.c_str(), 155);
      if (m_track < 0) {
        ruZuvorClose(m_index);
        m_index = nullptr;
      }
    }
    if (!m_index) LogMessage("WARNING(wexlcodeSink): the index %s could not be made\n", rtin.c_str());
  }
  m_playlistPath = WithExtension(m_path, ".m3u8");
  m_playlist = fopen(m_playlistPath.c_str(), "w");
  if (m_playlist) {
    fputs("#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n", m_playlist);
    fflush(m_playlist);
  }
}

bool CaptureSink::scheduleGate(uint32_t arrivalMs, double fps)
{
  if (m_startBcd == kNoTime) return true;
  if (m_stopped) return false;
  if (!m_started) return arrivalMs >= BcdToMsOfDay(m_startBcd, fps);
  if (m_stopBcd != kNoTime) {
    uint32_t stop = BcdToMsOfDay(m_stopBcd, fps);
    if (stop < BcdToMsOfDay(m_startBcd, fps)) stop += 86400000u;  // the next day
    const uint32_t at = arrivalMs < BcdToMsOfDay(m_startBcd, fps) ? arrivalMs + 86400000u : arrivalMs;
    if (at >= stop) {
      m_stopped = true;
      LogMessage("STATUS(wexlcodeBase): %s\n", "Record Message - scheduled stop reached");
      return false;
    }
  }
  return true;
}

bool CaptureSink::ScheduleAllows(bool keyPicture)
{
  if (!scheduleGate(m_videoUnitMs, TimecodeTypeFps(timecodeType()))) return false;
  // A recording starts at a key picture.
  if (!m_started && !keyPicture) return false;
  m_started = true;
  return true;
}

uint32_t CaptureSink::PictureTimecode(const uint8_t* es, size_t size, uint32_t* timecodeType)
{
  const uint32_t tcType = this->timecodeType();
  if (timecodeType) *timecodeType = tcType;
  if (m_firstTimecode.load() == kNoTime)
    m_nextTimecode = m_tcSource == 4 ? uint32_t(m_videoUnitMs * TimecodeTypeFps(tcType) / 1000.0) : 0;
  const uint8_t st = VideoStreamType();
  if (st == 0x01 || st == 0x02) {
    // A group's header lies ahead of its first picture.
    const size_t n = std::min(size, kHeaderBytes);
    for (size_t i = 0; i + 8 <= n; ++i)
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8) {
        const uint32_t f = tcconvBcdToFrames(GopTimecodeBcd(es + i + 4), tcType);
        if (f != TCCONV_ERROR) m_nextTimecode = f;
        break;
      }
  }
  const uint32_t tc = tcconvWrapFrames(m_nextTimecode, tcType);
  if (m_firstTimecode.load() == kNoTime) m_firstTimecode = tc;
  m_nextTimecode = m_nextTimecode + 1;
  return tc;
}

bool CaptureSink::writeChunk(Chunk& c)
{
  if (m_heldKey) {
    std::unique_ptr<Chunk> held = std::move(m_heldKey);
    writeChunk(*held);
  }
  std::vector<uint8_t> es;
  const uint32_t pic = chunkPicture(c, &es);
  // The rate as far as it is known yet; fixed once the format is.
  uint32_t tcType = timecodeType();
  double fps = TimecodeTypeFps(tcType);
  // Scheduled start and stop, by the time of day the chunk arrived.
  if (!scheduleGate(c.arrivalMs, fps)) return false;
  if (!m_formatKnown) {
    const uint8_t type = c.videoType;
    const bool sets = type == 0x24 ? (m_haveVps && m_haveSps && m_havePps) : (m_haveSps && m_havePps);
    // Until the format is known at a key picture nothing is written: the
    // file decodes from its first byte.
    if (!sets || pic != kPicI) return false;
    // A rate still assumed would fix the timecodes, the index and the log
    // at it for the whole recording: the second picture tells the real one.
    if (!m_seqRate && !RateFromStream() && !m_keyWasHeld) {
      m_keyWasHeld = true;
      m_heldKey.reset(new Chunk(std::move(c)));
      return false;
    }
    m_formatKnown = true;
    m_started = true;
    XJQVIDEO vid;
    GetRecords(nullptr, &vid, nullptr);
    m_scale = m_seqRate ? m_seqScale : std::max(1u, vid.scale);
    m_rate = m_seqRate ? m_seqRate : vid.rate;
    tcType = timecodeType();
    fps = TimecodeTypeFps(tcType);
  }
  if (!m_file || ferror(m_file)) return false;
  if (m_framesWritten == 0) {
    openSideFiles();
    m_firstWallTime = time(nullptr);
    // The tables first, so a reader that starts at the file's first byte
    // knows the programme before the first picture.
    std::vector<uint8_t> tables;
    {
      std::lock_guard<std::mutex> l(m_infoLock);
      for (const std::vector<uint8_t>* t : {&m_patPacket, &m_pmtPacket})
        if (t->size() == kPacket) tables.insert(tables.end(), t->begin(), t->end());
    }
    if (!tables.empty() && fwrite(tables.data(), 1, tables.size(), m_file) == tables.size()) m_fileEnd += tables.size();
    if (m_tcSource == 4) m_nextTimecode = uint32_t(c.arrivalMs * fps / 1000.0);
    else m_nextTimecode = 0;
  }
  if (m_gopTimecode != kNoTime) {
    const uint32_t f = tcconvBcdToFrames(m_gopTimecode, tcType);
    if (f != TCCONV_ERROR) m_nextTimecode = f;
  }
  const uint32_t tc = tcconvWrapFrames(m_nextTimecode, tcType);
  if (m_firstTimecode.load() == kNoTime) m_firstTimecode = tc;
  const uint64_t offset = m_fileEnd;
  const size_t n = fwrite(c.bytes.data(), 1, c.bytes.size(), m_file);
  m_fileEnd += n;
  if (n != c.bytes.size()) {
    const int e = errno;
    fflush(m_file);
    m_errorCode = e ? e : -1;
    LogMessage("### Error writing VIDEO TS packet - units written = %d", int(n));
    LogMessage("ERROR(wexlcodeSink): writing %s failed after %llu bytes (%s)\n", m_path.c_str(),
               (unsigned long long)m_fileEnd, strerror(e));
    AddEvent("Error writing the capture file");
    return false;
  }
  const uint32_t now = kvOSGetMs();
  if (now - m_lastFlushMs > m_flushInterval) {
    const uint32_t t0 = now;
    fflush(m_file);
    const uint32_t took = kvOSGetMs() - t0;
    if (m_flushInterval < 250 && took > 5) {
      m_flushInterval = 250;
      ErrOut("Flush duration %d ms increase frequency to %d\n", int(took), 250);
    }
    m_lastFlushMs = kvOSGetMs();
  }
  if (m_index) {
    const uint32_t bcd = tcconvFramesToBcd(tc, tcType);
    const double ticks = fps > 0 ? 90000.0 / fps : 3600.0;
    const uint16_t reorder = c.hasPts ? uint16_t(((c.pts - c.dts) & kTimeWrap) / ticks) : 0;
    ruZuvorAddFrame(m_index, uint32_t(m_track), 0xFFFFFFFFu, offset, c.bytes.size(), bcd, 0,
                    (tcType & 0xFF) | (pic & kPicMask), 0xFFFFFFFFu, 0xFFFFFFFFu, bcd, 0, reorder, c.pts);
  }
  if (m_rawTs && c.hasPts) writeCaptions(c, pic, tc, tcType);
  ++m_nextTimecode;
  m_bytesWritten += n;
  ++m_framesWritten;
  return true;
}

void CaptureSink::writeCaptions(const Chunk& c, uint32_t pic, uint32_t tc, uint32_t tcType)
{
  // Captions count from the latest key picture: its timecode is the one
  // the index gives it, and the pictures after it follow on their times.
  if ((pic & kPicMask) == kPicI || !m_ccKeyKnown) {
    if (!m_ccKeyKnown) m_ccFirstPts = m_ccLatestPts = c.pts;
    m_ccKeyKnown = true;
    m_ccKeyPts = c.pts;
    m_ccKeyTc = tc;
  }
  if (((c.pts - m_ccLatestPts) & kTimeWrap) < kTimeWrap / 2) m_ccLatestPts = c.pts;
  m_ccTimes.clear();
  m_ccAreas.clear();
  TakeCaptionsUpTo(m_ccLatestPts, &m_ccTimes, &m_ccAreas);
  const double ticks = m_rate ? 90000.0 * m_scale / m_rate : 3600.0;
  const int64_t day = int64_t(tcconvDayLastFrame(tcType)) + 1;
  for (size_t i = 0; i < m_ccTimes.size(); ++i) {
    const std::vector<uint8_t>& area = m_ccAreas[i];
    // Pictures before the first one written are not in the file.
    const uint64_t before = (m_ccFirstPts - m_ccTimes[i]) & kTimeWrap;
    if (before < kTimeWrap / 2 && before > ticks / 2) continue;
    if (area.size() < 7 || area.size() > DFRAME_CAPTION_BYTES) continue;
    if (!m_mcc) {
      const std::string path = WithExtension(m_path, ".mcc");
      if (MakeDirStructure(path.c_str()) != 0)
        LogMessage("ERROR: Unable to create directories <%s> error %d\n", path.c_str(), errno);
      m_mcc = mfOpen(path.c_str(), 0x40000000u, 1, nullptr, 2, 0, 189);
      if (!m_mcc) {
        if (!m_loggedCcFailure) LogMessage("ERROR(wexlcodeSink): Unable to open the caption file <%s>\n", path.c_str());
        m_loggedCcFailure = true;
        return;
      }
      // The timecodes of the file are written in the capture's type.
      MEDIACMD cmd;
      initMediaCmd(&cmd, MCMD_SET_ITEM);
      cmd.item = 8;
      cmd.value = int32_t(tcType);
      mfSetMode(&m_mcc, &cmd);
      m_ccRecord.reset(new DFRAME());
    }
    // Ticks from the key picture, either way across the clock's wrap.
    int64_t offset = int64_t((m_ccTimes[i] - m_ccKeyPts) & kTimeWrap);
    if (offset >= int64_t(kTimeWrap / 2)) offset -= int64_t(kTimeWrap) + 1;
    const int64_t frames = ((int64_t(m_ccKeyTc) + llround(double(offset) / ticks)) % day + day) % day;
    DFRAME& rec = *m_ccRecord;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.frameNumber = int32_t(m_ccWritten.load());
    rec.tc1 = rec.tc2 = uint32_t(frames);
    memcpy(rec.caption, area.data(), area.size());
    rec.captionLength = uint32_t(area.size());
    rec.captionFlags = DFRAME_CC_DIGITAL;
    if (mfWriteCC(&m_mcc, uint32_t(frames), &rec) != 0) {
      if (!m_loggedCcFailure) LogMessage("ERROR(wexlcodeSink): a caption packet could not be written (timecode %lld)\n", (long long)frames);
      m_loggedCcFailure = true;
      continue;
    }
    ++m_ccWritten;
  }
}

void CaptureSink::closeCaptions()
{
  if (!m_mcc) return;
  if (mfClose(&m_mcc) != 0) LogMessage("ERROR(wexlcodeSink): %s\n", "the caption file could not be written whole");
  m_mcc = nullptr;
}

// ---- playlist, discontinuities, events ---------------------------------------

void CaptureSink::finishPlaylist()
{
  if (!m_playlist) return;
  fclose(m_playlist);
  m_playlist = nullptr;
  const uint32_t tcType = timecodeType();
  const double fps = TimecodeTypeFps(tcType);
  const double seconds = fps > 0 ? m_framesWritten / fps : 0;
  // Written whole now that the one segment's length is known: the target
  // duration must not be below it.
  FILE* f = fopen(m_playlistPath.c_str(), "w");
  if (!f) return;
  const std::string media = fs::path(m_path).filename().string();
  fprintf(f, "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:%u\n#EXT-X-MEDIA-SEQUENCE:0\n",
          unsigned(std::max(2.0, seconds + 0.999)));
  fprintf(f, "#EXTINF:%.3f,\n", seconds);
  fprintf(f, "#EXT-X-PROGRAM-DATE-TIME:%s\n", ProgramDateTime(m_firstWallTime).c_str());
  fprintf(f, "#EXT-X-BYTERANGE:%llu@%llu\n", (unsigned long long)(m_fileEnd - m_fileStart),
          (unsigned long long)m_fileStart);
  fprintf(f, "%s\n#EXT-X-ENDLIST\n", media.c_str());
  fclose(f);
}

void CaptureSink::AddEvent(const char* text)
{
  CaptureEvent e;
  e.timeMs = int64_t(time(nullptr)) * 1000;
  e.text = text ? std::string(text, strnlen(text, kEventTextBytes - 1)) : std::string();
  std::lock_guard<std::mutex> l(m_infoLock);
  e.sequence = ++m_eventSeq;
  if (m_events.size() >= kMaxEvents) m_events.pop_front();
  m_events.push_back(std::move(e));
}

int32_t CaptureSink::GetEventInfo(int64_t* sequence, int64_t* timeMs, char* text, int32_t* value)
{
  std::lock_guard<std::mutex> l(m_infoLock);
  if (m_events.empty()) return 0;
  const CaptureEvent& e = m_events.front();
  if (sequence) *sequence = e.sequence;
  if (timeMs) *timeMs = e.timeMs;
  if (text) snprintf(text, kEventTextBytes, "%s", e.text.c_str());
  if (value) *value = int32_t(e.timecode);
  m_events.pop_front();
  return 1;
}

static int32_t CopySection(const std::vector<uint8_t>& s, uint8_t* buffer, int32_t* size, int32_t extra)
{
  if (!size) return 0;
  if (!buffer) {
    *size = s.empty() ? 0 : int32_t(s.size()) + extra;
    return 0;
  }
  // Never past the room the caller gave.
  const int32_t room = std::max<int32_t>(0, *size);
  const int32_t n = std::min<int32_t>(room, int32_t(s.size()));
  if (n) memcpy(buffer, s.data(), size_t(n));
  *size = n;
  return 0;
}

int32_t CaptureSink::GetPAT(uint8_t* buffer, int32_t* size)
{
  std::lock_guard<std::mutex> l(m_infoLock);
  return CopySection(m_patSection, buffer, size, 64);
}

int32_t CaptureSink::GetPMT(uint8_t* buffer, int32_t* size)
{
  std::lock_guard<std::mutex> l(m_infoLock);
  return CopySection(m_pmtSection, buffer, size, 0);
}

void CaptureSink::GetBufferLevels(int32_t* video, int32_t* videoList, int32_t* audio, int32_t* captions) const
{
  if (video) *video = 0;
  if (videoList) *videoList = int32_t(QueuedChunks());
  if (audio) *audio = 0;
  if (captions) *captions = int32_t(CaptionsListed());
}

void CaptureSink::LogDiscontinuity(int32_t type, const char* comment, uint32_t stream, uint32_t durationMs)
{
  AddEvent(comment);
  if (m_framesWritten < 3) return;
  std::lock_guard<std::mutex> l(m_discLock);
  const uint32_t now = kvOSGetMs();
  const char* start;
  uint32_t ref = 0;
  bool hasDuration = true, samples = false;
  switch (type) {
  case kDiscVideo: start = "        <Discontinuity type=\"video\""; ref = m_lastVideoMs; break;
  case kDiscAudio: case kDiscDolby: start = "        <Discontinuity type=\"audio\""; ref = m_lastAudioMs; samples = true; break;
  case kDiscMetaTc: start = "        <Discontinuity type=\"meta tc\""; ref = m_lastPacketMs; break;
  case kDiscMetadata: start = "        <Discontinuity type=\"metadata\""; ref = m_lastPacketMs; break;
  case kDiscMetaCc: start = "        <Discontinuity type=\"meta cc\""; ref = m_lastPacketMs; break;
  case kDiscTimecode: start = "       <Discontinuity type=\"timecode\""; hasDuration = false; break;
  case kDiscVideoBreak: start = "       <Discontinuity type=\"video\""; ref = m_lastVideoMs; break;
  case kDiscAudioBreak: start = "       <Discontinuity type=\"audio\""; ref = m_lastAudioMs; samples = true; break;
  case kDiscPacket: start = "        <Discontinuity type=\"packet\""; ref = m_lastPacketMs; break;
  default: start = "       <Discontinuity type=\"unknown\""; hasDuration = false;
  }
  if (!m_holding) {
    if (!m_discFile) {
      if (m_discPath.empty()) m_discPath = WithExtension(m_path, ".discontinuities");
      m_discFile = fopen(m_discPath.c_str(), access(m_discPath.c_str(), F_OK) == 0 ? "a" : "w");
    }
    if (m_discFile) {
      XJQVIDEO vid;
      XJQAUDIO aud;
      GetRecords(nullptr, &vid, &aud);
      const uint32_t tcType = timecodeType();
      const uint32_t frames = m_framesWritten;
      const uint32_t position =
          samples ? uint32_t(float(frames) * float(vid.scale) / float(std::max(1u, vid.rate)) * float(aud.wfx.samplesPerSec))
                  : frames;
      const uint32_t tc = tcconvWrapFrames(m_nextTimecode, tcType);
      char tcText[16] = "";
      tcconvFramesToText(tc, 0x32100 | tcType, tcText);
      char duration[48] = "";
      if (hasDuration) snprintf(duration, sizeof duration, "duration=\"%ums\" ", unsigned(now - ref));
      char date[64] = "", clock[64] = "";
      kvOSGetDateTimeString(date, clock, 1);
      const std::string note = comment ? "\" comment=\"" + XmlEscape(comment) + "\"" : "\"";
      fprintf(m_discFile,
              "%s %s time=\"%s%s %s\" %s=\"%u\" LastITimeCode=\"%u\" DisconTimeCode=\"%u\" timecodetype=\"%c%s>%s</Discontinuity>\n",
              start, duration, clock, LogUtcOffsetText(time(nullptr)).c_str(), date, samples ? "sample" : "frame",
              unsigned(position), unsigned(m_firstTimecode.load() == kNoTime ? 0 : m_firstTimecode.load()), unsigned(tc),
              TimecodeTypeLetter(tcType), note.c_str(), tcText);
      fflush(m_discFile);
    }
  }
  (void)stream;
  (void)durationMs;
}

// ---- close ------------------------------------------------------------------

void CaptureSink::CloseCapture()
{
  std::lock_guard<std::mutex> closing(m_closeLock);
  if (m_closed) return;
  // No more data: the receive loop ends before the files do.
  closeSession();
  m_closed = true;
  if (m_current && !m_current->bytes.empty()) queueChunk(std::move(m_current));
  // The writer drains the whole list before it ends: the tail of the
  // capture is in the file.
  m_writerRun = false;
  m_queueWake.notify_all();
  if (m_writer.joinable()) m_writer.join();
  {
    std::lock_guard<std::mutex> l(m_queueLock);
    if (!m_chunks.empty())
      LogMessage("WARNING(wexlcodeSink): %zu chunks were never written (no output file)\n", m_chunks.size());
    m_chunks.clear();
    m_queuedBytes = 0;
  }
  closeCaptions();
  if (m_index) {
    ruZuvorClose(m_index);
    m_index = nullptr;
  }
  if (m_file) {
    if (fflush(m_file) != 0 && m_errorCode == 0) m_errorCode = errno ? errno : -1;
    if (fclose(m_file) != 0 && m_errorCode == 0) m_errorCode = errno ? errno : -1;
    m_file = nullptr;
  }
  {
    std::lock_guard<std::mutex> l(m_discLock);
    if (m_discFile) fclose(m_discFile);
    m_discFile = nullptr;
  }
  finishPlaylist();
  const SinkCounters k = Counters();
  char status[512];
  snprintf(status, sizeof status, " Packets -> Total=%llu [missing=%llu,dis=%llu], frames written=%u ",
           (unsigned long long)k.packets, (unsigned long long)k.continuityGaps, (unsigned long long)k.continuityGaps,
           unsigned(m_framesWritten.load()));
  LogMessage("STATUS(wexlcodeBase): %s\n", status);
  const std::string dest = AckDestination();
  if (dest.empty()) return;
  const std::string rtin = WithExtension(dest, ".rtin");
  // A capture that failed is acknowledged with its error even when it
  // made no file.
  if (access(rtin.c_str(), F_OK) == 0 || access(dest.c_str(), F_OK) == 0 || m_errorCode != 0) {
    XJQSYSTEM sys;
    XJQVIDEO vid;
    XJQAUDIO aud;
    GetRecords(&sys, &vid, &aud);
    const uint32_t frames = m_framesWritten;
    sys.length = sys.totalFrames = frames;
    vid.length = frames;
    aud.length = uint32_t(double(frames) * vid.scale / std::max(1u, vid.rate) * 48000.0);
    XJQINFO info;
    xjqInfoInit(&info);
    if (m_firstTimecode.load() != kNoTime) {
      xjqInfoSetNumber(&info, XJQID_TIMECODE, int32_t(m_firstTimecode.load()));
      xjqInfoSetNumber(&info, XJQID_TIMECODE_TYPE, int32_t(timecodeType()));
      xjqInfoSetNumber(&info, XJQID_USERBITS, 0);
    }
    std::string why;
    {
      std::lock_guard<std::mutex> l(m_infoLock);
      why = m_errorText;
    }
    if (why.empty()) why = strerror(m_errorCode);
    const std::string failure = "Writing the capture file failed: " + why;
    const std::string ack = WithExtension(dest, ".ackr");
    writeAckFile(ack.c_str(), "", dest.c_str(), m_rawTs ? dest.c_str() : nullptr, m_errorCode,
                 m_errorCode ? failure.c_str() : status, &sys, &vid, &aud, &info);
  }
}

}  // namespace wexl
