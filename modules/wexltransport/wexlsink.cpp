#include "wexlsink.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "h264ps.h"
#include "hevcps.h"
#include "kv_audio_decode.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "tcconv.h"
#include "wexlsettings.h"
#include "wexltime.h"

namespace wexl {

namespace {

// The bytes of a slice that hold its header whatever it carries (its
// weight tables and list changes included).
constexpr size_t kSliceHead = 4096;

// The codes the transport-stream reader reports, which the decoders know.
constexpr uint32_t kFccH264 = XJQ_FCC('h', '2', '6', '4');
constexpr uint32_t kFccHevc = XJQ_FCC('h', 'e', 'v', 'c');
constexpr uint32_t kFccMpeg2 = XJQ_FCC('m', 'p', 'g', '2');

int64_t NowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A gap of more than this between two packets of one stream is told.
constexpr int64_t kPacketGapMs = 500;
// Rejected pictures while waiting for a key picture: every 30th is told;
// after 20 s the wait is given up (a stream of intra refresh has none).
constexpr uint32_t kWaitTellEvery = 30;
constexpr int64_t kWaitGiveUpMs = 20000;

// Whether a packet's adaptation field ends in stuffing: a muxer pads only
// the last packet of a PES packet, so the unit ends with this one.
bool EndsWithStuffing(const tstools::Packet& pk)
{
  if (!pk.adaptation) return false;
  const uint32_t len = pk.adaptationLength;
  if (len == 0) return true;  // the length byte is the one stuffing byte
  const uint8_t flags = pk.adaptation[0];
  uint32_t used = 1 + ((flags & 0x10) ? 6 : 0) + ((flags & 0x08) ? 6 : 0) + ((flags & 0x04) ? 1 : 0);
  if ((flags & 0x02) && used < len) used += 1u + pk.adaptation[used];
  if ((flags & 0x01) && used < len) used += 1u + pk.adaptation[used];
  return used < len;
}

bool IsVideoType(uint8_t t) { return t == 0x1B || t == 0x24 || t == 0x02 || t == 0x01; }
// A private stream (0x06) registered as "BSSD" is SMPTE 302M PCM; it gets
// this stream type of its own (one no PMT gives) here.
constexpr uint8_t kTypeS302m = 0xF3;

bool IsAudioType(uint8_t t) { return t == 0x0F || t == 0x03 || t == 0x04 || t == 0x81 || t == kTypeS302m; }

// The sound of one SMPTE 302M unit: a 4-byte header (payload bytes,
// channels, bits per sample), then for each sample its bits least
// significant first, sent from each byte's top bit down, with 4 bits of
// validity, user, channel-status and frame flags after each. Every channel
// comes out as interleaved 16-bit samples (20 and 24 bits cut to their top
// 16) and `*channels` gets their count; with `deep`, also whole, in the top
// bits of 32-bit words, and `*depth` their bits. The sample frames made, 0
// for a unit that is none.
uint32_t S302mToPcm(const uint8_t* d, uint32_t n, std::vector<int16_t>* out, uint32_t* channels,
                    std::vector<int32_t>* deep = nullptr, uint32_t* depth = nullptr)
{
  if (n < 4) return 0;
  const uint32_t bytes = (uint32_t(d[0]) << 8) | d[1];
  const uint32_t ch = 2 + 2 * (d[2] >> 6);
  const uint32_t bits = 16 + 4 * ((d[3] >> 4) & 3);
  if (bits > 24 || bytes > n - 4) return 0;
  const uint32_t frameBits = ch * (bits + 4);
  const uint32_t frames = uint32_t(uint64_t(bytes) * 8 / frameBits);
  out->resize(size_t(frames) * ch);
  if (deep) deep->resize(size_t(frames) * ch);
  if (depth) *depth = bits;
  const uint8_t* p = d + 4;
  uint64_t bit = 0;
  auto next = [&] { const uint32_t b = (p[bit >> 3] >> (7 - (bit & 7))) & 1u; ++bit; return b; };
  int16_t* o = out->data();
  int32_t* w = deep ? deep->data() : nullptr;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < ch; ++c) {
      uint32_t v = 0;
      for (uint32_t i = 0; i < bits; ++i) v |= next() << i;
      bit += 4;
      *o++ = int16_t(uint16_t(v >> (bits - 16)));
      if (w) *w++ = int32_t(v << (32 - bits));
    }
  *channels = ch;
  return frames;
}

// A rate the 90 kHz picture distance names.
void RateOfPeriod(uint32_t ticks, uint32_t* rate, uint32_t* scale)
{
  struct R {
    uint32_t lo, hi, rate, scale;
  };
  static const R kRates[] = {{3750, 3750, 24, 1},      {3753, 3754, 24000, 1001}, {3600, 3600, 25, 1},
                             {3003, 3003, 30000, 1001}, {3000, 3000, 30, 1},        {1800, 1800, 50, 1},
                             {1501, 1502, 60000, 1001}, {1500, 1500, 60, 1}};
  for (const R& r : kRates)
    if (ticks >= r.lo && ticks <= r.hi) {
      *rate = r.rate;
      *scale = r.scale;
      return;
    }
  if (ticks) {
    *rate = 90000;
    *scale = ticks;
  }
}

}  // namespace

namespace {

// The channels of an ADTS frame of channel configuration 0: its layout is
// the program config element that leads the raw data (ffmpeg writes one for
// layouts such as quad). 0 when the frame starts with none.
uint32_t AdtsPceChannels(const uint8_t* p, uint32_t n)
{
  const uint32_t header = (p[1] & 1) ? 7 : 9;  // without or with its CRC
  if (n < header + 4) return 0;
  uint64_t bit = uint64_t(header) * 8;
  const uint64_t end = uint64_t(n) * 8;
  bool past = false;
  auto read = [&](uint32_t bits) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++bit) {
      if (bit >= end) {
        past = true;
        return 0u;
      }
      v = (v << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
  };
  if (read(3) != 5) return 0;  // the first element is no PCE
  read(4 + 2 + 4);             // instance tag, object type, rate index
  const uint32_t front = read(4), side = read(4), back = read(4), lfe = read(2), assoc = read(3), cc = read(4);
  if (read(1)) read(4);  // mono mixdown
  if (read(1)) read(4);  // stereo mixdown
  if (read(1)) read(3);  // matrix mixdown
  uint32_t channels = 0;
  for (uint32_t i = 0; i < front + side + back; ++i) {
    channels += read(1) ? 2 : 1;
    read(4);
  }
  read(4 * lfe + 4 * assoc + 5 * cc);
  channels += lfe;
  return past ? 0 : channels;
}

// Bytes of the MPEG audio frame whose header is at `p`; 0 when it is none.
uint32_t MpegAudioFrameBytes(const uint8_t* p, uint32_t n)
{
  MpegAudioHeader h;
  if (!ReadMpegAudioHeader(p, n, &h)) return 0;
  if (h.layer == 1) return (12000 * h.kbps / h.rate + h.padding) * 4;
  return (h.layer == 3 && !h.mpeg1 ? 72000 : 144000) * h.kbps / h.rate + h.padding;
}

}  // namespace

void TransportTranslateSink::LogMessage(const char* fmt, ...)
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  ErrOut("%s", text);
}

bool TransportTranslateSink::LastCaptureTimecode(uint64_t* pts, std::string* timecode) const
{
  std::lock_guard<std::mutex> l(m_stampLock);
  if (m_captureStamp == ~0ull) return false;
  *pts = m_captureStamp;
  *timecode = m_captureTimecode;
  return true;
}

// The time of a 90 kHz stamp as a timecode of the stream's rate.
std::string TransportTranslateSink::ptsText(uint64_t pts) const
{
  const uint32_t type = m_tc.type > 0 ? uint32_t(m_tc.type) & 0xFFu : TimecodeTypeOfRate(m_vid.rate, m_vid.scale);
  const uint32_t frames = uint32_t(double(pts & kTimeWrap) / 90000.0 * TimecodeTypeFps(type));
  char text[TCCONV_TEXT_MAX + 4] = "";
  tcconvFramesToText(tcconvWrapFrames(frames, type), 0x30100u | type, text);
  return text;
}

TransportTranslateSink::TransportTranslateSink()
{
  // Until the stream tells: 1280 x 720, 59.94 frames per second, stereo PCM.
  m_vid.bmi.size = 40;
  m_vid.bmi.width = 1280;
  m_vid.bmi.height = 720;
  m_vid.bmi.planes = 1;
  m_vid.bmi.bitCount = 24;
  m_vid.bmi.sizeImage = 2764800;
  m_vid.fccType = XJQ_FCC('v', 'i', 'd', 's');
  m_vid.scale = 1001;
  m_vid.rate = 60000;
  m_vid.suggestedBufferSize = 3456000;
  m_vid.bytesPerLine = 3840;
  xjqAudioInitPcm(&m_aud, 48000, 2, 16);
  m_sys.ioAlignment = 512;
  m_sys.fileType = 155;
  m_sys.length = m_sys.totalFrames = 0xFFFFFFFFu;
  uint32_t v = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "UTCToLocalTC", &v, 0) == 0) m_tc.utcToLocal = v != 0;
  v = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Default", "FixEvertzSEITC", &v, 0) == 0) m_tc.fixEvertzSei = v != 0;
  const WexlCmdSettings settings = ReadWexlCmdSettings();
  m_searchForAud = settings.searchForAud;
  m_maxAudioStreams = std::min(settings.maxAudioStreams, kMaxAudioStreams);
  // Sound that does not decode is dropped and counted; the setting logs
  // each such unit too (off: a damaged stream would fill the log).
  v = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\Wexl", "LogAudioDecodeErrors", &v, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\Wexl", "LogAudioDecodeErrors", &v, 1);
  m_logDecodeErrors = v != 0;
}

void TransportTranslateSink::decodeError()
{
  {
    std::lock_guard<std::mutex> l(m_countLock);
    ++m_counters.audioDecodeErrors;
  }
  if (m_logDecodeErrors) LogMessage("ERROR(wexlcodeBase): %s\n", "KVAudioDecode Error");
}

TransportTranslateSink::~TransportTranslateSink() = default;

void TransportTranslateSink::GetRecords(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud) const
{
  std::lock_guard<std::mutex> l(m_lock);
  if (sys) *sys = m_sys;
  if (vid) *vid = m_vid;
  if (aud) *aud = m_aud;
}

FrameSizeHistory TransportTranslateSink::FrameSizes() const
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_frameSizes;
}

AudioLevels TransportTranslateSink::Levels() const
{
  std::lock_guard<std::mutex> l(m_countLock);
  return m_levels;
}

bool TransportTranslateSink::PairOfStream(uint32_t pair, uint32_t* stream, uint32_t* streamPair) const
{
  for (uint32_t s = 0; s < kMaxAudioStreams; ++s) {
    const uint32_t pairs = m_streamPairs[s].load();
    // The numbering stays put: what follows a stream not yet decoded waits.
    if (!pairs) return false;
    if (pair < pairs) {
      if (stream) *stream = s;
      if (streamPair) *streamPair = pair;
      return true;
    }
    pair -= pairs;
  }
  return false;
}

uint32_t TransportTranslateSink::NumberedPairs() const
{
  uint32_t n = 0;
  for (uint32_t s = 0; s < kMaxAudioStreams && m_streamPairs[s].load(); ++s) n += m_streamPairs[s].load();
  return n;
}

SinkCounters TransportTranslateSink::Counters() const
{
  std::lock_guard<std::mutex> l(m_countLock);
  return m_counters;
}

void TransportTranslateSink::RestartStream()
{
  m_carry.clear();
  m_inSync = false;
  m_pat.Reset();
  m_pmt.Reset();
  m_videoPes = Pes();
  for (AudioStream& a : m_audio) {
    a.pes = Pes();
    if (a.decoder) a.decoder->Reset();
    a.expectedPts = ~0ull;
  }
  m_waitKey = true;
  m_waited = 0;
  m_waitStartMs = 0;
  m_firstFrame = true;
  m_lastDts = ~0ull;
  m_ltcPes.clear();
  // The clock is read again after the gap.
  if (m_tc.source == kTcSourceTimeOfDay) m_tc.current = kNoTimecode;
}

void TransportTranslateSink::FlushStream()
{
  Pes& v = m_videoPes;
  tstools::PesHeader h;
  if (v.open && !v.bytes.empty() && !v.ended &&
      tstools::ParsePesHeader(v.bytes.data(), uint32_t(v.bytes.size()), &h) == tstools::kPesOk && !h.packetLength) {
    {
      std::lock_guard<std::mutex> l(m_countLock);
      ++m_counters.droppedUnits;
    }
    LogMessage("WARNING(wexlcodeSink): video unit dropped (%s)\n", "the stream ended inside it");
    v.open = false;
    v.bytes.clear();
  }
  finishPes(m_videoPes, kVideo);
  for (size_t i = 0; i < m_audio.size(); ++i) finishPes(m_audio[i].pes, int(i));
  OnStreamEnd();
}

void TransportTranslateSink::AddData(const uint8_t* data, size_t size)
{
  m_callStartMs = NowMs();
  struct CallEnd {
    int64_t& end;
    ~CallEnd() { end = NowMs(); }
  } callEnd{m_lastCallEndMs};
  // A unit too large to hold (memory refused) costs that unit, not the
  // receiving thread: the units being gathered start again.
  try {
    addData(data, size);
  } catch (const std::exception&) {
    LogMessage("Exception processData raw ts\n");
    m_videoPes = Pes();
    for (AudioStream& a : m_audio) a.pes = Pes();
  }
}

void TransportTranslateSink::addData(const uint8_t* data, size_t size)
{
  {
    std::lock_guard<std::mutex> l(m_countLock);
    m_counters.bytes += size;
  }
  size_t at = 0;
  // A packet begun in the last block.
  if (!m_carry.empty()) {
    const size_t need = tstools::kPacketSize - m_carry.size();
    const size_t take = std::min(need, size);
    m_carry.insert(m_carry.end(), data, data + take);
    at = take;
    if (m_carry.size() < tstools::kPacketSize) return;
    if (m_carry[0] == tstools::kSync) packet(m_carry.data());
    m_carry.clear();
  }
  while (at < size) {
    if (data[at] != tstools::kSync) {
      // Garbage or a lost packet boundary: find the next sync that is
      // followed by another one a packet later (or ends the block).
      if (m_inSync) {
        {
          std::lock_guard<std::mutex> l(m_countLock);
          ++m_counters.syncLosses;
        }
        uint8_t b[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && at + k < size; ++k) b[k] = data[at + k];
        LogMessage("Warning: TSPacketSplit(%d %d)-FAILED (0x%02X 0x%02X 0x%02X 0x%02X)\n",
                   int(at / tstools::kPacketSize), int(size), b[0], b[1], b[2], b[3]);
        LogMessage("WARNING(wexlcodeSink): %s\n", "transport stream sync lost");
      }
      m_inSync = false;
      ++at;
      while (at < size && !(data[at] == tstools::kSync &&
                            (at + tstools::kPacketSize >= size || data[at + tstools::kPacketSize] == tstools::kSync)))
        ++at;
      // What was being assembled lost bytes.
      m_videoPes.damaged = m_videoPes.open;
      for (AudioStream& a : m_audio) a.pes.damaged = a.pes.open;
      continue;
    }
    if (size - at < tstools::kPacketSize) {
      m_carry.assign(data + at, data + size);
      return;
    }
    m_inSync = true;
    packet(data + at);
    at += tstools::kPacketSize;
  }
}

void TransportTranslateSink::packet(const uint8_t* p)
{
  tstools::Packet pk;
  if (tstools::SplitPacket(p, tstools::kPacketSize, &pk) != tstools::kSplitOk) return;
  {
    std::lock_guard<std::mutex> l(m_countLock);
    ++m_counters.packets;
  }
  if (pk.pid == 0 || (pk.pid == m_pmtPid && m_pmtPid != 0xFFFF)) {
    if (!pk.transportError && pk.payloadLength) table(pk.pid, pk);
  } else if (pk.pid == m_videoPid) {
    pesPacket(m_videoPes, pk, p, kVideo);
  } else if (pk.pid == m_ltcPid && !pk.transportError) {
    ltcPacket(pk);
  } else if (pk.pid == m_captionPid && !pk.transportError) {
    captionPacket(pk);
  } else {
    for (size_t i = 0; i < m_audio.size(); ++i)
      if (pk.pid == m_audio[i].pid) {
        pesPacket(m_audio[i].pes, pk, p, int(i));
        break;
      }
  }
  OnPacket(p, pk);
}

namespace {

// The printable bytes of a PMT entry's descriptors.
std::string DescriptorText(const std::vector<uint8_t>& info)
{
  std::string t;
  for (const uint8_t c : info)
    if (c >= 0x20 && c < 0x7F) t += char(c);
  return t;
}

bool HasTag(const std::vector<uint8_t>& info, const char* tag)
{
  const size_t n = strlen(tag);
  for (size_t i = 0; i + n <= info.size(); ++i)
    if (memcmp(&info[i], tag, n) == 0) return true;
  return false;
}

}  // namespace

// One line for each entry of a new PMT: what the stream is and whether its
// sound is taken.
void TransportTranslateSink::logPmtEntry(int index, const tstools::PmtStream& s, uint8_t type, bool firstVideo,
                                         bool soundTaken)
{
  const std::string text = DescriptorText(s.esInfo);
  const uint8_t t = s.streamType;
  const int pid = int(s.pid);
  char what[160] = "";
  switch (firstVideo ? t : 0) {
    case 1: snprintf(what, sizeof what, "mpeg1 video"); break;
    case 2: snprintf(what, sizeof what, "mpeg2 video"); break;
    case 16: snprintf(what, sizeof what, "mpeg4 video"); break;
    case 27: snprintf(what, sizeof what, "avc video"); break;
    case 66: snprintf(what, sizeof what, "avs video"); break;
    case 33: snprintf(what, sizeof what, "j2k video type (%X)", unsigned(t)); break;
    case 144: snprintf(what, sizeof what, "blueray/j2k video"); break;
    case 36:
      if (text.empty()) snprintf(what, sizeof what, "HEVC video");
      else snprintf(what, sizeof what, "HEVC video [%s]", text.c_str());
      break;
    case 50: snprintf(what, sizeof what, "jpeg xs video type (%X)", unsigned(t)); break;
    case 0: break;
    default: snprintf(what, sizeof what, "unknown video"); break;
  }
  if (!*what) {
    if (t == 0x06 && HasTag(s.esInfo, "EVTZLTC")) snprintf(what, sizeof what, "tc (EVTZLTC)");
    else if (t == 0x06 && HasTag(s.esInfo, "EVTZMTDT")) snprintf(what, sizeof what, "meta (EVTZMTDT)");
    else if (t == 0x06 && HasTag(s.esInfo, "VANC")) snprintf(what, sizeof what, "CC (%s)", text.c_str());
    else if (t == 0x06 && HasTag(s.esInfo, "SMPTE2038")) snprintf(what, sizeof what, "S2038 (%s)", text.c_str());
    else if (type == kTypeS302m) snprintf(what, sizeof what, soundTaken ? "audio s302m" : "audio s302m will be ignored");
    else if (t == 0x06 && type == 0x81) snprintf(what, sizeof what, soundTaken ? "AC-3 audio" : "audio ac3 will be ignored");
    else if (t == 0x06 && s.esInfo.empty()) snprintf(what, sizeof what, "unknown dvb dolby stream");
    else if (t == 0x03 || t == 0x04) {
      if (!soundTaken) {
        LogMessage("%d PMT has pid of %d audio will be ignored\n", index, pid);
        return;
      }
      snprintf(what, sizeof what, t == 0x03 ? "audio mpeg1" : "audio mpeg2");
    } else if (t == 0x81) snprintf(what, sizeof what, soundTaken ? "audio ac3" : "audio ac3 will be ignored");
    else if (t == 0x0F) {
      if (!soundTaken) {
        LogMessage("%d PMT has pid of %d audio will be ignored\n", index, pid);
        return;
      }
      snprintf(what, sizeof what, "audio adts (%s)", text.empty() ? "no info avialable" : text.c_str());
    } else if (t == 17 || t == 122 || t == 128 || t == 135) {
      if (text.empty()) snprintf(what, sizeof what, "unknown audio %08X", unsigned(t));
      else snprintf(what, sizeof what, "unknown audio (%s) %08X", text.c_str(), unsigned(t));
    } else if (t == 134) {
      LogMessage("%d PMT has pid %d and is SCTE 35\n", index, pid);
      return;
    } else if (IsVideoType(t)) snprintf(what, sizeof what, "unknown video");
    else if (t == 0x06) {
      uint8_t d[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < 4 && k < s.esInfo.size(); ++k) d[k] = s.esInfo[k];
      LogMessage("%d PMT has unknown other %d (0x%02X 0x%02X 0x%02X 0x%02X )\n", index, pid, d[0], d[1], d[2], d[3]);
      return;
    }
    else snprintf(what, sizeof what, "unknown type (%X)", unsigned(t));
  }
  LogMessage("%d PMT has pid %d of %s\n", index, pid, what);
}

void TransportTranslateSink::table(uint32_t pid, const tstools::Packet& pk)
{
  tstools::SectionBuffer& buf = pid == 0 ? m_pat : m_pmt;
  // A programme map cut by a loss: its start or its rest is dropped.
  if (pid != 0 && pk.unitStart && buf.Started()) LogMessage("Error: !!! Discarding previous (uncompleted) PMT data\n");
  const int32_t r = buf.Add(pk.payload, pk.payloadLength, pk.unitStart);
  if (pid != 0 && r == tstools::SectionBuffer::kNotStarted)
    LogMessage("Warning: !!! Discarding PMT continuation, no PMT started\n");
  if (r == tstools::SectionBuffer::kIncomplete || r == tstools::SectionBuffer::kNotStarted) return;
  if (r != tstools::SectionBuffer::kComplete) {
    {
      std::lock_guard<std::mutex> l(m_countLock);
      ++m_counters.badSections;
    }
    LogMessage("WARNING(wexlcodeSink): %s table dropped (%s)\n", pid == 0 ? "PAT" : "PMT",
               r == tstools::SectionBuffer::kBadCrc ? "bad CRC" : "bad length");
    buf.Reset();
    return;
  }
  OnSection(pid == 0, buf.Data(), buf.Size());
  if (pid == 0) {
    tstools::ProgramList list;
    const bool ok = tstools::ExtractProgramList(buf.Data(), buf.Size(), &list);
    buf.Reset();
    if (!ok) return;
    // A program list unlike the last one is told; only the first program
    // is received.
    if (!m_havePatList || !tstools::SameProgramList(list, m_patList)) {
      if (m_havePatList) LogMessage("STATUS(wexlcodeBase): PMT table had changed\n");
      tstools::ReportProgramList(list, "Program list", "Program");
      if (list.empty()) LogMessage("Warning: No programs defined in PAT\n");
      else if (list.size() > 1) LogMessage("Warning: Multiple programs in PAT - using the first\n");
      m_patList = list;
      m_havePatList = true;
    }
    if (!list.empty() && list[0].pmtPid != m_pmtPid) {
      LogMessage("FoundPAT\n");
      m_pmtPid = list[0].pmtPid;
      m_pmt.Reset();
    }
    return;
  }
  tstools::Pmt pmt;
  const bool ok = tstools::ExtractPmt(buf.Data(), buf.Size(), &pmt);
  // A PMT unlike the last one is told entry by entry.
  const std::vector<uint8_t> section(buf.Data(), buf.Data() + buf.Size());
  buf.Reset();
  if (!ok) return;
  uint16_t v = 0xFFFF, ltc = 0xFFFF, caption = 0xFFFF;
  uint8_t vt = 0;
  std::vector<std::pair<uint16_t, uint8_t>> sounds;
  const bool told = section != m_lastPmtSection;
  if (told) {
    m_lastPmtSection = section;
    LogMessage("FoundPMT(%d)\n", int(m_pmtPid));
    LogMessage("PMT - associated PIDs:\n");
  }
  int index = 0;
  for (const tstools::PmtStream& s : pmt.streams) {
    // Evertz LTC: a private stream with its own descriptor (tag 0xEF).
    if (s.streamType == 0x06 && ltc == 0xFFFF)
      for (size_t i = 0; i + 1 < s.esInfo.size(); i += 2u + s.esInfo[i + 1])
        if (s.esInfo[i] == 0xEF && s.esInfo[i + 1] >= 7 && i + 9 <= s.esInfo.size() &&
            memcmp(&s.esInfo[i + 2], "EVTZLTC", 7) == 0)
          ltc = s.pid;
    // SMPTE ST 2038 ancillary data: a private stream registered "VANC".
    if (s.streamType == 0x06 && caption == 0xFFFF)
      for (size_t i = 0; i + 1 < s.esInfo.size(); i += 2u + s.esInfo[i + 1])
        if (s.esInfo[i] == 0x05 && s.esInfo[i + 1] >= 4 && i + 6 <= s.esInfo.size() &&
            memcmp(&s.esInfo[i + 2], "VANC", 4) == 0)
          caption = s.pid;
    const bool firstVideo = v == 0xFFFF && IsVideoType(s.streamType);
    if (firstVideo) v = s.pid, vt = s.streamType;
    // An AC-3 stream in a private stream type says so by its descriptor.
    uint8_t type = s.streamType;
    // So does SMPTE 302M PCM by its registration ("BSSD").
    if (type == 0x06)
      for (size_t i = 0; i + 1 < s.esInfo.size(); i += 2u + s.esInfo[i + 1]) {
        if (s.esInfo[i] == 0x6A) type = 0x81;
        else if (s.esInfo[i] == 0x05 && s.esInfo[i + 1] >= 4 && i + 6 <= s.esInfo.size() &&
                 memcmp(&s.esInfo[i + 2], "BSSD", 4) == 0)
          type = kTypeS302m;
      }
    const bool taken = IsAudioType(type) && sounds.size() < m_maxAudioStreams;
    if (taken) sounds.emplace_back(s.pid, type);
    if (told) logPmtEntry(index, s, type, firstVideo, taken);
    ++index;
  }
  // A program of nothing this sink takes leaves the selection empty.
  if (told && v == 0xFFFF && sounds.empty() && ltc == 0xFFFF && caption == 0xFFFF)
    LogMessage("Found PAT/PMT pair that included no audio or video or metadata, ignoring\n");
  const uint16_t a = sounds.empty() ? 0xFFFF : sounds[0].first;
  const uint8_t at = sounds.empty() ? 0 : sounds[0].second;
  bool changed = v != m_videoPid || sounds.size() != m_audio.size();
  for (size_t i = 0; !changed && i < sounds.size(); ++i)
    changed = sounds[i].first != m_audio[i].pid || sounds[i].second != m_audio[i].type;
  if (changed) {
    LogMessage("STATUS(wexlcodeBase): program %u video PID %u (type 0x%02X) audio PID %u (type 0x%02X), %zu sound "
               "streams\n",
               unsigned(pmt.programNumber), unsigned(v), unsigned(vt), unsigned(a), unsigned(at), sounds.size());
    m_videoPid = v;
    m_audioPid = a;
    m_videoType = vt;
    m_videoPes = Pes();
    m_audio.clear();
    m_audio.resize(sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) m_audio[i].pid = sounds[i].first, m_audio[i].type = sounds[i].second;
    m_audioStreams = uint32_t(sounds.size());
    m_audioFound = false;
    m_videoPesSeen = false;
    for (std::atomic<uint32_t>& p : m_streamPairs) p = 0;
    for (std::atomic<uint32_t>& r : m_streamRates) r = 0;
    for (std::atomic<uint32_t>& b : m_streamBits) b = 0;
    m_waitKey = true;
    m_waited = 0;
    m_waitStartMs = 0;
  }
  if (caption != m_captionPid) {
    if (caption != 0xFFFF) LogMessage("STATUS(wexlcodeBase): PMT has pid %d of captions (SMPTE 2038)\n", int(caption));
    m_captionPid = caption;
    m_captionPes.Clear();
  }
  if (ltc != m_ltcPid) {
    if (ltc != 0xFFFF) LogMessage("STATUS(wexlcodeBase): %d PMT has pid %d of tc (EVTZLTC)\n", 0, int(ltc));
    m_ltcPid = ltc;
    m_ltcPes.clear();
  }
  char text[AlarmTable::kTextBytes];
  const auto report = [&](uint16_t pid, uint16_t& reported, const char* added, const char* changedText) {
    if (pid == 0xFFFF || pid == reported) return;
    if (reported == 0xFFFF) {
      snprintf(text, sizeof text, added, int(pid));
      m_alarms.Add(0, text);
    } else {
      snprintf(text, sizeof text, changedText, int(reported), int(pid));
      m_alarms.Add(1, text);
    }
    reported = pid;
  };
  report(v, m_reportedVideoPid, "New Video Pid Detected:value=%i", "Video Pid Changed:old=%i:value=%i");
  report(a, m_reportedAudioPid, "New Audio Pid Detected:value=%i", "Audio Pid Changed:old=%i:value=%i");
  m_tc.streamOpen = true;
  m_haveTables = true;
}

void TransportTranslateSink::captionPacket(const tstools::Packet& pk)
{
  std::vector<std::vector<uint8_t>> whole;
  bool dropped = false;
  m_captionPes.Add(pk.payload, pk.payloadLength, pk.unitStart, &whole, &dropped);
  if (dropped && !m_loggedCaptionDrop) {
    LogMessage("WARNING(wexlcodeSink): caption PES longer than %zu bytes dropped\n", kCaptionPesBytes);
    m_loggedCaptionDrop = true;
  }
  for (const std::vector<uint8_t>& pes : whole) {
    int64_t pts = -1;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    std::vector<Cea708Packet> packets;
    if (!SplitPes(pes.data(), pes.size(), &pts, &payload, &size) || pts < 0) continue;
    Cea708FromSt2038(payload, size, &packets);
    if (packets.empty()) continue;
    // One packet a picture: the first of the PES.
    const Cea708Packet& p = packets.front();
    Caption c;
    c.pts = uint64_t(pts);
    c.area = {uint8_t(p.line >> 8), uint8_t(p.line), 0, 0, 0x61, 0x01, uint8_t(p.bytes.size())};
    c.area.insert(c.area.end(), p.bytes.begin(), p.bytes.end());
    const size_t bound = kCaptionsBeyondVideo + QueuedVideoFrames() + VideoQueueLength();
    std::lock_guard<std::mutex> l(m_captionLock);
    m_captions.push_back(std::move(c));
    while (m_captions.size() > bound) m_captions.pop_front();
  }
}

bool TransportTranslateSink::TakeCaption(uint64_t pts, std::vector<uint8_t>* area)
{
  // Within a few milliseconds of the picture's time (less than half of
  // any frame); older packets can no longer be shown and go.
  constexpr uint64_t kNear = 400;
  std::lock_guard<std::mutex> l(m_captionLock);
  while (!m_captions.empty()) {
    const uint64_t ahead = (pts - m_captions.front().pts) & kTimeWrap;
    const uint64_t behind = (m_captions.front().pts - pts) & kTimeWrap;
    if (behind <= kNear || ahead <= kNear) {
      area->swap(m_captions.front().area);
      m_captions.pop_front();
      return true;
    }
    if (behind < kTimeWrap / 2) return false;  // a later picture's
    m_captions.pop_front();
  }
  return false;
}

void TransportTranslateSink::TakeCaptionsUpTo(uint64_t pts, std::vector<uint64_t>* times,
                                              std::vector<std::vector<uint8_t>>* areas)
{
  std::lock_guard<std::mutex> l(m_captionLock);
  while (!m_captions.empty() && ((pts - m_captions.front().pts) & kTimeWrap) < kTimeWrap / 2) {
    times->push_back(m_captions.front().pts);
    areas->push_back(std::move(m_captions.front().area));
    m_captions.pop_front();
  }
}

size_t TransportTranslateSink::CaptionsListed() const
{
  std::lock_guard<std::mutex> l(m_captionLock);
  return m_captions.size();
}

void TransportTranslateSink::ltcPacket(const tstools::Packet& pk)
{
  // One LTC reading a PES packet: the one gathered ends where the next starts.
  if (pk.unitStart) {
    if (!m_ltcPes.empty()) {
      m_tc.videoRate = m_vid.rate;
      m_tc.videoScale = m_vid.scale;
      TimecodeFromLtcPacket(m_tc, m_ltcPes.data(), m_ltcPes.size());
      m_tcSource = m_tc.source;
    }
    m_ltcPes.assign(pk.payload, pk.payload + pk.payloadLength);
  } else if (!m_ltcPes.empty() && m_ltcPes.size() < 4096) {
    m_ltcPes.insert(m_ltcPes.end(), pk.payload, pk.payload + pk.payloadLength);
  }
}

int32_t TransportTranslateSink::scanUnit(const uint8_t* data, uint32_t size, uint32_t* hevcFlags)
{
  if (m_videoType != 0x1B && m_videoType != 0x24) return -1;
  const bool hevc = m_videoType == 0x24;
  int32_t tc = -1;
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_tc.videoRate = m_vid.rate;
    m_tc.videoScale = m_vid.scale;
  }
  // The stream's SEI counts at its picture rate; LTC brings its own type.
  if (m_tc.source != kTcSourceLtc && !(m_tc.source == kTcSourceSei && m_ltcPid != 0xFFFF)) {
    const int32_t byRate = int32_t(TimecodeTypeOfRate(m_tc.videoRate, m_tc.videoScale));
    if (m_tc.type != byRate && m_tc.source == kTcSourceTimeOfDay) m_tc.current = kNoTimecode;
    m_tc.type = byRate;
  }
  bool changed = false;
  const auto keep = [&](std::vector<uint8_t>& set, const h264ps::Nal& nal) {
    if (set.size() == nal.size && std::equal(set.begin(), set.end(), nal.data)) return false;
    set.assign(nal.data, nal.data + nal.size);
    changed = true;
    return true;
  };
  size_t pos = 0;
  h264ps::Nal nal;
  // An H.264 picture's first slice ends the walk and only its header is
  // read: its end (most of the picture) is not looked for.
  while (hevc ? h264ps::NextNal(data, size, &pos, &nal) : h264ps::NextNalHead(data, size, &pos, &nal, kSliceHead)) {
    if (nal.size < 2) continue;
    const uint32_t type = hevc ? (nal.data[0] >> 1) & 0x3F : nal.data[0] & 0x1F;
    if (!hevc) {
      if (type == 7) {
        if (keep(m_spsNal, nal)) {
          LogMessage("H264 Found SPS\n");
          h264ps::Sps sps;
          if (h264ps::ParseSps(nal.data, nal.size, &sps) == h264ps::kOk) {
            m_h264FrameMbsOnly = sps.frameMbsOnly;
            m_h264SeparateColour = sps.separateColourPlane;
            m_h264Log2MaxFrameNum = sps.log2MaxFrameNum;
            m_h264Scan = Scan::Unknown;
          }
        }
      } else if (type == 8) {
        if (keep(m_ppsNal, nal)) LogMessage("H264 Found PPS\n");
      }
      else if (type == 6 && tc < 0 && !m_spsNal.empty()) {
        const std::vector<uint8_t> rbsp = NalPayload(nal.data + 1, nal.size - 1);
        for (const SeiMessage& m : SeiMessages(rbsp.data(), rbsp.size()))
          if (m.type == 1 && tc < 0)
            tc = TimecodeFromH264PicTiming(m_tc, m_spsNal.data(), m_spsNal.size(), rbsp.data() + m.offset, m.size);
      } else if (type >= 1 && type <= 5) {
        if (!m_spsNal.empty() && !m_ppsNal.empty()) h264SliceScan(nal.data, nal.size);
        break;  // the picture's slices: no more sets or SEI before them
      }
      continue;
    }
    if (type == 32) {
      // The video record holds a VPS of up to 255 bytes; a larger one is
      // left for a later copy.
      if (nal.size > 255) LogMessage("\nHEVC::VPS-SizeError(%d) ", int(nal.size));
      else keep(m_vpsNal, nal);
    }
    else if (type == 33) keep(m_spsNal, nal);
    else if (type == 34 && keep(m_ppsNal, nal)) {
      hevcps::HEVC_BitReader r(nal.data, nal.size);
      auto pps = std::make_shared<hevcps::HEVC_PPS>();
      if (hevcps::ParsePps(*pps, r) != hevcps::kInvalid) m_hevcPps = pps;
    } else if (type <= 21) {
      break;
    }
  }
  if (hevc) {
    // The picture's type from its slices, and the first time code message.
    m_hevcScan.pps = m_hevcPps.get();
    HevcAccessUnit au;
    au.auType = 0;  // so that this unit's own delimiter shows
    ScanHevcAccessUnit(m_hevcScan, m_tc, au, data, size);
    // A delimiter whose type the slices contradict is not trusted again
    // (told once).
    if (au.auType && m_audDependable && au.pictureFound && au.pictureFlags && au.pictureFlags != au.auType) {
      LogMessage("\nAud Flags are not dependable 0x%08X 0x%08X", au.auType, au.pictureFlags);
      m_audDependable = false;
    }
    if (!au.auType) au.auType = m_hevcAuType;
    m_hevcAuType = au.auType;
    tc = au.timecode;
    if (hevcFlags && (au.pictureFound || au.pictureFlags)) *hevcFlags = au.pictureFlags;
  }
  if (changed && hevc && !m_vpsNal.empty() && !m_spsNal.empty() && !m_ppsNal.empty()) hevcFormatLine();
  if (changed) {
    std::lock_guard<std::mutex> l(m_lock);
    const uint32_t box = hevc ? BuildHvcC(&m_vid, m_vpsNal.data(), m_vpsNal.size(), m_spsNal.data(), m_spsNal.size(),
                                          m_ppsNal.data(), m_ppsNal.size())
                              : BuildAvcC(&m_vid, m_spsNal.data(), m_spsNal.size(), m_ppsNal.data(), m_ppsNal.size());
    if (!box && !m_spsNal.empty() && !m_ppsNal.empty() && (!hevc || !m_vpsNal.empty())) {
      LogMessage("WARNING(wexlcodeSink): %s\n", "parameter sets too large for the video record: no configuration box");
      m_vid.bmi.size = 40;
    }
  }
  return tc;
}

// Whether the pictures of an H.264 stream that may be interlaced come as
// frames or as fields, from a slice header: told when it changes.
void TransportTranslateSink::h264SliceScan(const uint8_t* nal, size_t size)
{
  Scan scan = Scan::Progressive;
  if (!m_h264FrameMbsOnly) {
    const std::vector<uint8_t> rbsp = NalPayload(nal + 1, size - 1);
    size_t bit = 0;
    bool ok = true;
    const auto u1 = [&]() -> uint32_t {
      if (bit >= rbsp.size() * 8) {
        ok = false;
        return 0;
      }
      const uint32_t b = (rbsp[bit >> 3] >> (7 - (bit & 7))) & 1u;
      ++bit;
      return b;
    };
    const auto u = [&](uint32_t n) {
      uint32_t v = 0;
      while (n--) v = (v << 1) | u1();
      return v;
    };
    const auto ue = [&]() {
      uint32_t zeros = 0;
      while (ok && u1() == 0 && zeros < 32) ++zeros;
      return zeros >= 32 ? 0 : (1u << zeros) - 1 + u(zeros);
    };
    ue();  // first_mb_in_slice
    ue();  // slice_type
    ue();  // pic_parameter_set_id
    if (m_h264SeparateColour) u(2);
    u(m_h264Log2MaxFrameNum);
    const bool fieldPic = u1() != 0;
    if (!ok) return;
    if (fieldPic) scan = Scan::Interlaced;
    if (scan == m_h264Scan) return;
    if (scan == Scan::Progressive) {
      LogMessage("Progressive Video found in slice header\n");
    } else {
      LogMessage("Interlaced Video found in slice header\n");
      LogMessage("H264 Video is two fields\n");
    }
  }
  m_h264Scan = scan;
}

// The scan and size of an HEVC stream once its three parameter sets are
// there: field pictures (the VUI's field sequence) are told as the frames
// two of them make.
void TransportTranslateSink::hevcFormatLine()
{
  int32_t w = 0, h = 0;
  {
    std::lock_guard<std::mutex> l(m_lock);
    w = m_vid.bmi.width;
    h = std::abs(m_vid.bmi.height);
  }
  double fps = m_hevcTimingRate ? double(m_hevcRate) / m_hevcScale : 30000.0 / 1001.0;
  // A 1920-wide picture of fewer than 1,080 lines is a field.
  if (m_hevcInterlacedSource || (w == 1920 && h < 1080)) {
    if (m_hevcFieldSeq) {
      LogMessage("HEVC Video is two interlaced fields %dx%d@%.2f\n", w, h * 2, fps / 2);
    } else {
      LogMessage("HEVC Video is single interlaced field %dx%d@%.2f\n", w, h, fps);
    }
    return;
  }
  LogMessage("HEVC Video is progressive frame %dx%d@%.2f\n", w, h, fps);
}

void TransportTranslateSink::frameTimecode(int32_t seiTc)
{
  const uint32_t type = uint32_t(m_tc.type) & 0xFFu;
  if (seiTc >= 0) {
    m_tc.current = uint32_t(seiTc);
  } else if (m_tc.source == kTcSourceSei) {
    // No time code in this picture: the last one stands (an LTC stream
    // moves it on).
    if (!m_loggedNoTc && m_ltcPid == 0xFFFF) {
      LogMessage("No timecode found using last TC %d %d\n", int(m_tc.current), int(m_tc.type));
      m_loggedNoTc = true;
    }
  } else if (m_tc.source != kTcSourceLtc) {
    // No timecode of the stream's own: the time of day, counted on frame
    // by frame.
    if (m_tc.current == kNoTimecode || m_tc.source != kTcSourceTimeOfDay) {
      m_tc.source = kTcSourceTimeOfDay;
      m_tc.current = TimeOfDayTimecode(nullptr, int32_t(type));
    } else {
      m_tc.current = tcconvWrapFrames(m_tc.current + 1, type);
    }
  }
  m_tcSource = m_tc.source;
  m_frameTc = m_tc.current;
  m_frameTcType = m_tc.type;
  m_frameUserBits = m_tc.userBits;
}

void TransportTranslateSink::pesPacket(Pes& pes, const tstools::Packet& pk, const uint8_t* raw, int stream)
{
  const bool video = stream == kVideo;
  const bool hasPayload = pk.payloadLength > 0;
  if (hasPayload) {
    const int64_t now = NowMs();
    uint64_t captured = 0;
    {
      std::lock_guard<std::mutex> l(m_countLock);
      captured = m_counters.videoFrames;
    }
    // Sound that is PCM as sent (SMPTE 302M) rather than coded.
    const bool uncompressed = !video && m_audio[size_t(stream)].type == kTypeS302m;
    const uint64_t streamPts = video ? m_lastVideoPts : m_audio[size_t(stream)].expectedPts;
    // Asked only for a line of the log (a derived sink's queue lock).
    const auto queued = [&] { return int(video ? QueuedVideoFrames() : QueuedAudioUnits(uint32_t(stream))); };
    if (pes.lastCc >= 0 && captured && pk.continuity == ((pes.lastCc + 1) & 15) && pes.lastPacketMs >= 0 &&
        now - pes.lastPacketMs > kPacketGapMs) {
      const int gap = int(now - pes.lastPacketMs);
      if (video)
        LogMessage("Video No Packet in %d ms. pid=%d ms=%d Q=%d\n", gap, int(pk.pid), int(now), queued());
      else
        LogMessage(uncompressed ? "Audio uncompressed no Packet in %d ms. pid=%d ms=%d Q=%d pts=%s\n"
                                : "Audio No Packet in %d ms. pid=%d ms=%d Q=%d pts=%s\n",
                   gap, int(pk.pid), int(now), queued(), ptsText(streamPts == ~0ull ? 0 : streamPts).c_str());
    }
    pes.lastPacketMs = now;
    if (pes.lastCc >= 0) {
      const int expect = (pes.lastCc + 1) & 15;
      if (pk.continuity == pes.lastCc) {
        // A packet sent twice: the second copy is left out.
        if (!pes.lastPacket.empty() && memcmp(pes.lastPacket.data(), raw, tstools::kPacketSize) == 0) {
          std::lock_guard<std::mutex> l(m_countLock);
          ++m_counters.duplicates;
          return;
        }
      }
      if (pk.continuity != expect) {
        {
          std::lock_guard<std::mutex> l(m_countLock);
          ++m_counters.continuityGaps;
        }
        OnContinuityGap(pk.pid, video, uint32_t(expect), pk.continuity);
        // Once pictures flow, a lost video packet is told; the picture it
        // belonged to is left out.
        if (video && captured)
          LogMessage("Video missed packet discontinuity pid=%d last=%d current=%d ms=%d Q=%d pts=%s\n", int(pk.pid),
                     pes.lastCc, int(pk.continuity), int(now), queued(), ptsText(m_lastVideoPts).c_str());
        if (!video && captured) {
          LogMessage(uncompressed ? "Audio missed uncompressed packet discontinuity pid=%d last=%d current=%d. Packet "
                                    "will be nulled. ms=%d Q=%d pts=%s\n"
                                  : "Audio missed compressed packet discontinuity pid=%d last=%d current=%d. Packet "
                                    "will be repeated. ms=%d Q=%d pts=%s\n",
                     int(pk.pid), pes.lastCc, int(pk.continuity), int(now), queued(),
                     ptsText(streamPts == ~0ull ? 0 : streamPts).c_str());
          m_audio[size_t(stream)].missed = true;
        }
        if (pes.open) pes.damaged = true;
      }
    }
    pes.lastCc = pk.continuity;
    pes.lastPacket.assign(raw, raw + tstools::kPacketSize);
    pes.ended = EndsWithStuffing(pk);
  }
  if (pk.transportError && pes.open) pes.damaged = true;
  if (pk.unitStart) {
    if (video) m_videoPesSeen = true;
    finishPes(pes, stream);
    pes.bytes.clear();
    if (video) appendVideo(pes, pk.payload, pk.payloadLength);
    else pes.bytes.assign(pk.payload, pk.payload + pk.payloadLength);
    pes.open = true;
    pes.damaged = pk.transportError;
    return;
  }
  if (!pes.open || !hasPayload) return;
  if (video) appendVideo(pes, pk.payload, pk.payloadLength);
  else pes.bytes.insert(pes.bytes.end(), pk.payload, pk.payload + pk.payloadLength);
}

void TransportTranslateSink::appendVideo(Pes& pes, const uint8_t* data, size_t size)
{
  // The room is kept across pictures: a picture is assembled without
  // moving the bytes already there.
  if (pes.bytes.capacity() < m_videoRoom) pes.bytes.reserve(m_videoRoom);
  const size_t have = pes.bytes.size();
  if (have + size >= m_videoRoom) {
    const size_t grown = m_videoRoom + std::max<size_t>(10240, 2 * std::max(have, size));
    LogMessage("\nResize buffer %d to %d %s %d", int(m_videoRoom), int(grown), "wexlcode/capture/TransportTranslateSink",
               __LINE__);
    m_videoRoom = grown;
    pes.bytes.reserve(m_videoRoom);
  }
  pes.bytes.insert(pes.bytes.end(), data, data + size);
}

void TransportTranslateSink::finishPes(Pes& pes, int stream)
{
  if (!pes.open || pes.bytes.empty()) return;
  const bool video = stream == kVideo;
  pes.open = false;
  tstools::PesHeader h;
  const int32_t r = tstools::ParsePesHeader(pes.bytes.data(), uint32_t(pes.bytes.size()), &h);
  const bool cut = r == tstools::kPesOk && h.packetLength && pes.bytes.size() < 6u + h.packetLength;
  // A cut picture is no picture; a cut but undamaged sound unit (the last
  // one of a stream that ended) still holds whole frames, and the frame
  // loop keeps those and drops only the partial one.
  if (pes.damaged || r != tstools::kPesOk || (cut && video) || !h.hasPts) {
    {
      std::lock_guard<std::mutex> l(m_countLock);
      ++m_counters.droppedUnits;
    }
    LogMessage("WARNING(wexlcodeSink): %s unit dropped (%s)\n", video ? "video" : "audio",
               pes.damaged ? "packets lost or damaged" : cut ? "cut short" : !h.hasPts && r == 0 ? "no time stamp"
                                                                                                  : "bad PES header");
    pes.bytes.clear();
    return;
  }
  size_t end = pes.bytes.size();
  if (h.packetLength) end = std::min(end, size_t(6u + h.packetLength));
  const uint8_t* payload = pes.bytes.data() + h.headerLength;
  const uint32_t n = uint32_t(end - h.headerLength);
  if (cut) LogMessage("WARNING(wexlcodeSink): %s\n", "audio unit cut short: its whole frames kept");
  if (video) this->video(payload, n, h.pts, h.hasDts ? h.dts : h.pts);
  else if (WantsAudioStream(uint32_t(stream))) audio(uint32_t(stream), payload, n, h.pts);
  pes.bytes.clear();
}

uint32_t TransportTranslateSink::pictureType(const uint8_t* data, uint32_t size)
{
  uint32_t type = 0;
  if (m_videoType == 0x1B) {
    size_t pos = 0;
    h264ps::Nal nal;
    while (h264ps::NextNalHead(data, size, &pos, &nal, kSliceHead)) {
      if (nal.type == h264ps::kNalSps) {
        h264ps::Sps sps;
        if (h264ps::ParseSps(nal.data, nal.size, &sps) == h264ps::kOk && sps.width && sps.height &&
            sps.width <= 16384 && sps.height <= 16384) {
          std::lock_guard<std::mutex> l(m_lock);
          m_vid.bmi.width = int32_t(sps.width);
          m_vid.bmi.height = int32_t(sps.height);
          const double fps = sps.FrameRate();
          if (fps >= 1 && fps <= 1000 && m_period == 0) {
            RateOfPeriod(uint32_t(90000.0 / fps + 0.5), &m_vid.rate, &m_vid.scale);
            m_rateFromStream = true;
          }
        }
      } else if (nal.type == h264ps::kNalIdrSlice || nal.type == h264ps::kNalSlice) {
        return H264PictureType(nal.data, nal.size);
      }
    }
    return type;
  }
  if (m_videoType == 0x24) {
    size_t pos = 0;
    h264ps::Nal nal;
    while (h264ps::NextNal(data, size, &pos, &nal)) {
      const uint8_t t = uint8_t((nal.data[0] >> 1) & 0x3F);
      if (t == 33) {
        hevcps::HEVC_SPS sps;
        hevcps::HEVC_BitReader r(nal.data, nal.size);
        if (hevcps::ParseSps(sps, r) != hevcps::kInvalid && sps.pic_width_in_luma_samples &&
            sps.pic_height_in_luma_samples && sps.pic_width_in_luma_samples <= 16384 &&
            sps.pic_height_in_luma_samples <= 16384) {
          uint32_t w = sps.pic_width_in_luma_samples, h = sps.pic_height_in_luma_samples;
          // The picture shown is the coded one less its conformance window.
          if (sps.conformance_window_flag) {
            const uint32_t sw = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
            const uint32_t sh = sps.chroma_format_idc == 1 ? 2 : 1;
            const uint64_t cw = uint64_t(sw) * (uint64_t(sps.conf_win_left_offset) + sps.conf_win_right_offset);
            const uint64_t ch = uint64_t(sh) * (uint64_t(sps.conf_win_top_offset) + sps.conf_win_bottom_offset);
            if (cw < w && ch < h) {
              w -= uint32_t(cw);
              h -= uint32_t(ch);
            }
          }
          std::lock_guard<std::mutex> l(m_lock);
          m_vid.bmi.width = int32_t(w);
          m_vid.bmi.height = int32_t(h);
          // The rate from the SPS's timing, until two pictures give it.
          const hevcps::HEVC_VuiParameters& vui = sps.vui_parameters;
          m_hevcInterlacedSource = sps.profile_tier_level.general_interlaced_source_flag != 0;
          m_hevcFieldSeq = sps.vui_parameters_present_flag && vui.field_seq_flag;
          m_hevcTimingRate = sps.vui_parameters_present_flag && vui.vui_timing_info_present_flag &&
                             vui.vui_time_scale && vui.vui_num_units_in_tick;
          if (m_hevcTimingRate) m_hevcRate = vui.vui_time_scale, m_hevcScale = vui.vui_num_units_in_tick;
          if (m_period == 0 && sps.vui_parameters_present_flag && vui.vui_timing_info_present_flag &&
              vui.vui_time_scale && vui.vui_num_units_in_tick) {
            const double fps = double(vui.vui_time_scale) / vui.vui_num_units_in_tick;
            if (fps >= 1 && fps <= 1000) {
              RateOfPeriod(uint32_t(90000.0 / fps + 0.5), &m_vid.rate, &m_vid.scale);
              m_rateFromStream = true;
            }
          }
        }
        continue;
      }
    }
    return type;  // the access-unit scan gives the picture's type
  }
  // MPEG-1/2: sequence header, then the picture header's coding type.
  for (uint32_t i = 0; i + 6 < size; ++i) {
    if (data[i] || data[i + 1] || data[i + 2] != 1) continue;
    if (data[i + 3] == 0xB3 && i + 7 < size) {
      std::lock_guard<std::mutex> l(m_lock);
      m_vid.bmi.width = int32_t((data[i + 4] << 4) | (data[i + 5] >> 4));
      m_vid.bmi.height = int32_t(((data[i + 5] & 15) << 8) | data[i + 6]);
      // The header's rate code: the rate is known with the first picture,
      // not only once two of them gave the period.
      static const uint32_t kCodeRate[9][2] = {{0, 0},       {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                               {30, 1},      {50, 1},       {60000, 1001}, {60, 1}};
      const uint32_t code = data[i + 7] & 15;
      if (m_period == 0 && code >= 1 && code <= 8) {
        m_vid.rate = kCodeRate[code][0];
        m_vid.scale = kCodeRate[code][1];
        m_rateFromStream = true;
      }
    } else if (data[i + 3] == 0x00) {
      const uint32_t t = (data[i + 5] >> 3) & 7;
      return t == 1 ? kPicI : t == 2 ? kPicP : t == 3 ? kPicB : 0;
    }
  }
  return type;
}

// A picture that is not a key picture came while waiting for one: every
// 30th is told, and after 20 s the wait is given up so that a stream
// without key pictures (intra refresh) still shows. Whether this picture
// is taken.
bool TransportTranslateSink::waitedFor(uint32_t type)
{
  char iname[48];
  snprintf(iname, sizeof iname, "I-frame %s %d", AwaitingStart() ? " " : "wait for start", int(Translates()));
  const char* name = type == kPicI ? iname : type == kPicB ? "B-frame" : type == kPicP ? "P-frame" : "unknown frame";
  if (type == kPicB) m_bFramesSeen = true;
  const int64_t now = NowMs();
  if (m_waitStartMs == 0) m_waitStartMs = now;
  ++m_waited;
  const long elapsed = long(now - m_waitStartMs), sinceLoop = long(now - m_lastCallEndMs);
  if (elapsed > kWaitGiveUpMs) {
    LogMessage("Waiting for I Frame.....(elapsed ms = %ld %ld) Frame Type (%s) Give up\n", elapsed, sinceLoop, name);
    m_waitKey = false;
    m_waited = 0;
    m_waitStartMs = 0;
    return false;  // the next picture is the first one taken
  }
  if (m_waited % kWaitTellEvery == 0)
    LogMessage("Waiting for I Frame.....(elapsed ms = %ld %ld) Frame Type (%s) (%s %s)\n", elapsed, sinceLoop, name,
               "", "waiting for i");
  return false;
}

void TransportTranslateSink::video(const uint8_t* data, uint32_t size, uint64_t pts, uint64_t dts)
{
  uint32_t type = pictureType(data, size);
  const int32_t seiTc = scanUnit(data, size, &type);
  // A stamp just past the 33-bit wrap after one just before it goes on.
  if (m_lastDts != ~0ull && m_lastDts >= 0x1FFFC0001ull && dts <= 0x3FFFEull)
    LogMessage("PCR Rollover %.4f %.4f\n", double(m_lastDts) / 90000.0, double(dts) / 90000.0);
  if (m_lastDts != ~0ull) {
    const uint64_t d = (dts - m_lastDts) & kTimeWrap;
    if (d > 0 && d < 9000 && (m_period == 0 || d < m_period)) {
      m_period = uint32_t(d);
      std::lock_guard<std::mutex> l(m_lock);
      RateOfPeriod(m_period, &m_vid.rate, &m_vid.scale);
      m_rateFromStream = true;
    }
  }
  checkVideoTime(pts, dts);
  m_lastDts = dts;
  m_lastVideoPts = pts;
  {
    std::string tc = ptsText(pts);
    std::lock_guard<std::mutex> l(m_stampLock);
    m_captureStamp = pts;
    m_captureTimecode.swap(tc);
  }
  if (AwaitingStart() || (m_waitKey && type != kPicI)) {
    // A unit that holds more than one access unit may carry the key
    // picture after its first; with "searchforaud" the capture starts there.
    const bool hevc = m_videoType == 0x24;
    const size_t at = m_searchForAud && (m_videoType == 0x1B || hevc) ? FirstIPictureOffset(hevc, data, size) : 0;
    if (at > 0 && at < size && !AwaitingStart()) {
      LogMessage("Found IFrame AUD in last Data %d %d", int(at), int(size - at));
      data += at;
      size -= uint32_t(at);
      type = kPicI;
    } else if (!waitedFor(type)) {
      return;
    }
  }
  if (m_firstFrame) {
    m_firstFrame = false;
    LogMessage("Found first frame wait for start = %s wait for I = %s Need packet start = %s Frame Type = 0x%08X PTS "
               "%llu bytes %d pts=%s\n",
               "false", m_waitKey ? "true" : "false", "false", type, static_cast<unsigned long long>(pts), int(size),
               ptsText(pts).c_str());
  }
  if (m_waitKey)
    LogMessage("\nWait for I = %s %s %d", "false",
               type == kPicI ? "I-frame" : type == kPicB ? "B-frame" : type == kPicP ? "P-frame" : "unknown frame",
               int(m_waited));
  m_waitKey = false;
  m_waited = 0;
  m_waitStartMs = 0;
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_vid.bmi.compression = m_vid.fccHandler =
        m_videoType == 0x1B ? kFccH264 : m_videoType == 0x24 ? kFccHevc : kFccMpeg2;
    m_vid.bmi.sizeImage = uint32_t(m_vid.bmi.width) * uint32_t(std::abs(m_vid.bmi.height)) * 2;
    m_vid.bytesPerLine = uint32_t(m_vid.bmi.width) * 2;
    m_vid.suggestedBufferSize = std::max(m_vid.suggestedBufferSize, size);
    m_vid.length = 0xFFFFFFFFu;
    m_sys.width = m_vid.bmi.width;
    m_sys.height = std::abs(m_vid.bmi.height);
    m_sys.rate = m_vid.rate;
    m_sys.scale = m_vid.scale;
    m_sys.framePeriodUs = uint32_t(1000000ull * m_vid.scale / std::max(1u, m_vid.rate));
    RecordFrameSize(m_frameSizes, size, m_vid.rate, m_vid.scale, type == kPicI);
  }
  {
    std::lock_guard<std::mutex> l(m_countLock);
    ++m_counters.videoFrames;
  }
  m_videoSeen = true;
  frameTimecode(seiTc);
  SendFrameVideo(data, size, type, pts, dts);
}

// A picture more than 10 s away from the last one is a new time line
// (a source restarted or spliced): told in the log, the capture's events
// and its discontinuity log. The 33-bit wrap is not one.
void TransportTranslateSink::checkVideoTime(uint64_t pts, uint64_t dts)
{
  const uint64_t last = m_lastDts;
  if (last == ~0ull || last <= 900000) return;
  if (last >= 0x1FFFC0001ull && dts <= 0x3FFFEull) return;
  const uint64_t ahead = (dts - last) & kTimeWrap, behind = (last - dts) & kTimeWrap;
  if (std::min(ahead, behind) <= 900000) return;
  const uint32_t period = m_period ? m_period : 3600;
  const double l = double(last) / 90000.0, p = double(pts & kTimeWrap) / 90000.0;
  int q[8] = {};
  for (uint32_t k = 0; k < 8; ++k) q[k] = int(QueuedAudioUnits(k));
  LogMessage("******* Pts Wrap! Frames behind : %d (V %d A %d-%d-%d-%d-%d-%d-%d-%d Queued) Wrap @ (%.4f) End %.4f new "
             "%.4f last %.4f\n",
             int((int64_t(last) - int64_t(pts & kTimeWrap)) / int64_t(period)), int(QueuedVideoFrames()), q[0], q[1],
             q[2], q[3], q[4], q[5], q[6], q[7], l, double(m_lastVideoPts & kTimeWrap) / 90000.0, p, l);
  const uint64_t audio = m_audio.empty() || m_audio[0].expectedPts == ~0ull ? 0 : m_audio[0].expectedPts;
  char text[200];
  snprintf(text, sizeof text, "Pts discontinuity -  Video (%.4f - %.4f) Audio (%.4f to %.4f)",
           double(m_lastVideoPts & kTimeWrap) / 90000.0, p, double(audio & kTimeWrap) / 90000.0,
           double(audio & kTimeWrap) / 90000.0);
  LogMessage("%s\n", text);
  OnVideoTimeJump(text);
}

// Without it the sound after a loss would play early by the time lost, for
// the rest of the stream.
void TransportTranslateSink::fillLostAudio(uint32_t stream, uint64_t pts, uint32_t rate)
{
  AudioStream& a = m_audio[stream];
  if (!a.missed) return;
  a.missed = false;
  if (a.expectedPts == ~0ull || !rate) return;
  const uint64_t gap = (pts - a.expectedPts) & kTimeWrap;
  // Less than a millisecond is rounding; more than 2 s is a new time line.
  if (gap <= 90 || gap > 2 * 90000) return;
  const uint32_t frames = uint32_t(gap * rate / 90000);
  const uint32_t channels = a.lastChannels ? a.lastChannels : 2;
  std::vector<int16_t> fill(size_t(frames) * channels, 0);
  if (a.type != kTypeS302m && !a.lastPcm.empty())
    for (size_t i = 0; i < fill.size(); ++i) fill[i] = a.lastPcm[i % a.lastPcm.size()];
  const std::vector<int16_t> last = a.lastPcm;
  sendPairs(stream, fill.data(), frames, channels, a.expectedPts, false);
  a.lastPcm = last;
  a.expectedPts = pts;
}

void TransportTranslateSink::levels(const int16_t* stereo, uint32_t frames)
{
  AudioLevels l;
  if (!CheckAudioLevels(m_alarms, &l, stereo, frames, 2, 3)) return;
  std::lock_guard<std::mutex> g(m_countLock);
  m_levels = l;
}

// What a sound stream carries, from its first unit; once every stream
// taken has told it, the channels of all of them.
void TransportTranslateSink::describeAudio(uint32_t stream, const uint8_t* d, uint32_t n)
{
  AudioStream& a = m_audio[stream];
  if (a.described || n < 4) return;
  const int pid = int(a.pid), callMs = int(NowMs() - m_callStartMs), loopMs = int(NowMs() - m_lastCallEndMs);
  const int k = int(stream);
  if (a.type == kTypeS302m) {
    a.channels = 2 + 2 * (d[2] >> 6);
    LogMessage("Audio Track %d dolby audio chans=%d pid %d\n", k, int(a.channels), pid);
  } else if (a.type == 0x81) {
    if (n < 8 || d[0] != 0x0B || d[1] != 0x77) return;
    static const uint32_t kRates[3] = {48000, 44100, 32000};
    const uint32_t fscod = d[4] >> 6, acmod = d[6] >> 5;
    if (fscod > 2) return;
    // The coding mode's full-band channels, the LFE one after them (its
    // bit lies behind the mode's mix levels).
    static const uint32_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    uint32_t bit = 3;
    if ((acmod & 1) && acmod != 1) bit += 2;
    if (acmod & 4) bit += 2;
    if (acmod == 2) bit += 2;
    const bool lfe = (((uint32_t(d[6]) << 8) | d[7]) >> (15 - bit)) & 1;
    a.channels = kChannels[acmod] + (lfe && acmod >= 5 ? 1 : 0);
    LogMessage("Audio Track %d AC3 audio chans=%d pid %d %d samples/second %d bytes per frame\n", k, int(a.channels),
               pid, int(kRates[fscod]), int(Ac3FrameBytes(d, n)));
  } else if (a.type == 0x03) {
    if (d[0] != 0xFF || d[1] <= 0xDF) return;
    a.channels = (d[3] >> 6) == 3 ? 1 : 2;
    LogMessage("Audio Track %d mpeg1 audio chans=%d pid %d\n", k, int(a.channels), pid);
  } else if (a.type == 0x04) {
    MpegAudioHeader h;
    if (!ReadMpegAudioHeader(d, n, &h)) return;
    a.channels = (d[3] >> 6) == 3 ? 1 : 2;
    const char* fmt = h.layer == 1 ? "Audio Track %d mp1 audio chans=%d pid %d  %d ms (loop = %d ms) \n"
                      : h.layer == 3 ? "Audio Track %d mp3 audio chans=%d pid %d  %d ms (loop = %d ms) \n"
                                     : "Audio Track %d mp2 audio chans=%d pid %d  %d ms (loop = %d ms) \n";
    LogMessage(fmt, k, int(a.channels), pid, callMs, loopMs);
  } else {
    if (n < 7 || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0) return;
    const uint32_t profile = d[2] >> 6, config = ((d[2] & 1u) << 2) | (d[3] >> 6);
    a.channels = config == 0 || config == 1 ? 2 : config == 7 ? 8 : config;
    if (profile == 1)
      LogMessage("Audio Track %d MPEG4 AAC audio chans=%d pid %d  %d ms (loop = %d ms) \n", k, int(a.channels), pid,
                 callMs, loopMs);
    else
      LogMessage("Audio Track %d MpegX audio type=%d chans=%d pid %d  %d ms (loop = %d ms) \n", k, int(profile + 1),
                 int(a.channels), pid, callMs, loopMs);
  }
  a.described = true;
  audioFound();
}

void TransportTranslateSink::audioFound()
{
  if (m_audioFound) return;
  for (const AudioStream& s : m_audio)
    if (!s.described) return;
  m_audioFound = true;
  uint32_t ch[8] = {};
  for (size_t i = 0; i < 8 && i < m_audio.size(); ++i) ch[i] = m_audio[i].channels;
  const int64_t now = NowMs();
  LogMessage("FOUND audio channels %d-%d-%d-%d-%d-%d-%d-%d  %d ms (loop = %d ms) \n", int(ch[0]), int(ch[1]),
             int(ch[2]), int(ch[3]), int(ch[4]), int(ch[5]), int(ch[6]), int(ch[7]), int(now - m_callStartMs),
             int(now - m_lastCallEndMs));
  if (m_videoPid != 0xFFFF && !m_videoPesSeen)
    LogMessage("No video Data Found Video Data %d checked %d %s\n", int(m_videoPes.bytes.size()), 0,
               "Have audio data");
}

void TransportTranslateSink::sendPairs(uint32_t stream, const int16_t* pcm, uint32_t frames, uint32_t channels,
                                       uint64_t pts, bool measured, const int32_t* deep)
{
  // A mono stream is doubled; the odd channel of an odd count is a pair's
  // left side beside silence.
  const uint32_t pairs = std::min(kMaxPairsPerStream, std::max<uint32_t>(1, (channels + 1) / 2));
  if (stream < kMaxAudioStreams) m_streamPairs[stream] = pairs;
  m_stereo.resize(size_t(frames) * 2);
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint32_t left = 2 * k, right = channels == 1 ? 0 : 2 * k + 1;
    for (uint32_t i = 0; i < frames; ++i) {
      const int16_t* f = pcm + size_t(i) * channels;
      m_stereo[2 * i] = f[left];
      m_stereo[2 * i + 1] = right < channels ? f[right] : 0;
    }
    if (measured && stream == 0 && k == 0) levels(m_stereo.data(), frames);
    int32_t r;
    if (deep) {
      m_stereoDeep.resize(size_t(frames) * 2);
      for (uint32_t i = 0; i < frames; ++i) {
        const int32_t* f = deep + size_t(i) * channels;
        m_stereoDeep[2 * i] = f[left];
        m_stereoDeep[2 * i + 1] = right < channels ? f[right] : 0;
      }
      r = SendFrameAudioDeepPair(m_stereoDeep.data(), frames, stream, k, pts);
    } else {
      r = SendFrameAudioPair(m_stereo.data(), frames, stream, k, pts);
    }
    if (r != 0) LogMessage("Error writing audio packet on channel %d error (%d) \n", int(stream), int(r));
  }
  AudioStream& a = m_audio[stream];
  a.lastPcm.assign(pcm, pcm + size_t(frames) * channels);
  a.lastChannels = channels;
}

void TransportTranslateSink::audio(uint32_t stream, const uint8_t* data, uint32_t size, uint64_t pts)
{
  AudioStream& a = m_audio[stream];
  {
    std::lock_guard<std::mutex> l(m_countLock);
    ++m_counters.audioUnits;
  }
  describeAudio(stream, data, size);
  // Sound that does not go on where the last unit ended (a unit lost, or
  // stamps that jump) is told; 1 ms of rounding is none.
  if (a.expectedPts != ~0ull) {
    const uint64_t d = (pts - a.expectedPts) & kTimeWrap, back = (a.expectedPts - pts) & kTimeWrap;
    if (std::min(d, back) > 90)
      LogMessage("Wrong Audio PTS %llu %llu\n", static_cast<unsigned long long>(a.expectedPts),
                 static_cast<unsigned long long>(pts));
  }
  if (a.type == kTypeS302m) {
    // PCM as it is: 48 kHz always. A unit is at most 4 MiB of 8-byte
    // sample frames; a larger one is damage, not sound.
    const uint64_t samples = size >= 4 ? size - 4 : 0, bytes = samples * 8;
    if (bytes > kMaxAes3UnitBytes) {
      LogMessage("Error: AES3 Incoming audio buffer too large samples %d bytes %d", int(samples), int(bytes));
      std::lock_guard<std::mutex> l(m_countLock);
      ++m_counters.audioDecodeErrors;
      return;
    }
    uint32_t channels = 0, bits = 16;
    const bool deep = WantsDeepSound();
    const uint32_t frames = S302mToPcm(data, size, &m_pcm, &channels, deep ? &m_pcmDeep : nullptr, &bits);
    if (!frames) {
      decodeError();
      return;
    }
    if (stream == 0) {
      std::lock_guard<std::mutex> l(m_lock);
      if (m_aud.wfx.samplesPerSec != 48000 || m_aud.wfx.channels != 2) xjqAudioInitPcm(&m_aud, 48000, 2, 16);
    }
    if (stream < kMaxAudioStreams) m_streamRates[stream] = 48000, m_streamBits[stream] = bits;
    fillLostAudio(stream, pts, 48000);
    sendPairs(stream, m_pcm.data(), frames, channels, pts, true, deep && bits > 16 ? m_pcmDeep.data() : nullptr);
    a.expectedPts = (pts + uint64_t(frames) * 90000 / 48000) & kTimeWrap;
    return;
  }
  uint32_t fourcc = 0, rate = 48000, channels = 2;
  static const uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  if (a.type == 0x0F) {
    if (size < 7 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) {
      if (!a.loggedBadSync) LogMessage("Invalid Sync in ADTS audio Stream.\n");
      a.loggedBadSync = true;
      return;
    }
    a.loggedBadSync = false;
    fourcc = KVAD_FCC_AAC;
    const uint32_t index = (data[2] >> 2) & 15;
    if (index >= 13) return;
    rate = kAacRates[index];
    channels = ((data[2] & 1) << 2) | (data[3] >> 6);
    if (!channels) {
      // The element comes with the stream's first frame, not with each.
      if (const uint32_t c = AdtsPceChannels(data, size); c && c <= 8) a.pceChannels = c;
      channels = a.pceChannels ? a.pceChannels : 2;
    }
    if (channels == 7) channels = 8;  // configuration 7 is 7.1
  } else if (a.type == 0x81) {
    fourcc = KVAD_FCC_AC3;
    if (const uint32_t c = Ac3Channels(data, size)) channels = c;
    // The stream's own rate (sample-rate code of the first syncframe); a
    // unit that does not start with one keeps the rate the stream had.
    if (a.decoder) rate = a.decoderRate;
    static const uint32_t kAc3Rates[3] = {48000, 44100, 32000};
    if (Ac3FrameBytes(data, size)) rate = kAc3Rates[data[4] >> 6];
  } else {
    fourcc = KVAD_FCC_MP2;
    if (a.decoder) rate = a.decoderRate;
    MpegAudioHeader mh;
    if (ReadMpegAudioHeader(data, size, &mh) && mh.rate) rate = mh.rate;
  }
  if (!a.decoder || a.decoderFourcc != fourcc || a.decoderRate != rate || a.decoderChannels != channels) {
    a.decoder.reset(new KV_Audio_Decode());
    XJQAUDIO rec{};
    rec.wfx.channels = uint16_t(channels);
    rec.wfx.samplesPerSec = rate;
    rec.wfx.bitsPerSample = 16;
    rec.fccHandler = fourcc;
    a.decoderFourcc = fourcc;
    a.decoderRate = rate;
    a.decoderChannels = channels;
    if (a.decoder->Init(&rec) != 0) {
      LogMessage("ERROR(wexlcodeSink): %s\n", "Unable to open the audio decoder");
      a.decoder.reset();
      return;
    }
    // A received stream is decoded from its first frame on, as a player
    // does: AC-3's dither runs on from the decoder's opening.
    a.decoder->SetFrameSeededNoise(false);
    if (stream == 0) {
      std::lock_guard<std::mutex> l(m_lock);
      xjqAudioInitPcm(&m_aud, rate, 2, 16);
    }
  }
  // Units of one PES packet, one at a time (ADTS frames carry their length).
  const uint32_t room = 8192 * 8;
  try {
    m_pcm.resize(room);
  } catch (const std::bad_alloc&) {
    LogMessage("%s\n", "Comp buffer allocation failure");
    return;
  }
  uint32_t at = 0;
  uint64_t t = pts;
  while (at < size) {
    uint32_t unit = size - at;
    if (fourcc == KVAD_FCC_AAC) {
      if (unit < 7 || data[at] != 0xFF || (data[at + 1] & 0xF0) != 0xF0) break;
      const uint32_t len = ((data[at + 3] & 3u) << 11) | (uint32_t(data[at + 4]) << 3) | (data[at + 5] >> 5);
      if (len < 7 || len > unit) {
        LogMessage("WARNING(wexlcodeSink): %s\n", "audio frame longer than its unit: dropped");
        break;
      }
      unit = len;
    } else {
      const uint32_t len =
          fourcc == KVAD_FCC_AC3 ? Ac3FrameBytes(data + at, unit) : MpegAudioFrameBytes(data + at, unit);
      if (fourcc == KVAD_FCC_AC3 && len == 0) {
        if (at == 0) LogMessage("Audio Chan %d Ac3 audio non-start code\n", int(stream));
        else
          LogMessage("Audio Chan %d Ac3 audio interupted size %d audiolength %d leftover %d 0x%02X 0x%02X\n",
                     int(stream), int(size), int(at), int(unit), data[at], unit > 1 ? data[at + 1] : 0);
      }
      if (len == 0 || len > unit) {
        if (len > unit) LogMessage("WARNING(wexlcodeSink): %s\n", "audio frame longer than its unit: dropped");
        break;
      }
      unit = len;
    }
    uint32_t out = 0;
    const int32_t left =
        a.decoder->DecodeFrameAudio(m_pcm.data(), &out, data + at, unit, 0, 0, uint32_t(m_pcm.size() * 2));
    if (left < 0) {
      decodeError();
      break;
    }
    const uint32_t used = unit - std::min<uint32_t>(uint32_t(left), unit);
    const uint32_t ch = std::max<uint32_t>(1, a.decoder->m_channels);
    const uint32_t frames = out / (2 * ch);
    if (frames) {
      if (stream < kMaxAudioStreams) m_streamRates[stream] = rate, m_streamBits[stream] = 16;
      fillLostAudio(stream, t, rate);
      sendPairs(stream, m_pcm.data(), frames, ch, t);
      t = (t + uint64_t(frames) * 90000 / rate) & kTimeWrap;
      a.expectedPts = t;
    }
    if (used == 0) break;
    at += used;
  }
}

// ---- Elementary-stream units ----

void TransportTranslateSink::BeginUnitStreams(const UnitStreams& streams)
{
  m_units = streams;
  m_videoPid = streams.video ? 0x100 : 0xFFFF;
  m_videoType = streams.video ? 0x1B : 0;
  m_audioPid = streams.audio ? 0x101 : 0xFFFF;
  m_videoPes = Pes();
  m_audio.clear();
  if (streams.audio) {
    m_audio.resize(1);
    m_audio[0].pid = 0x101;
    m_audio[0].type = 0x0F;
  }
  m_audioStreams = uint32_t(m_audio.size());
  m_audioFound = false;
  m_videoPesSeen = false;
  for (std::atomic<uint32_t>& p : m_streamPairs) p = 0;
  for (std::atomic<uint32_t>& r : m_streamRates) r = 0;
  for (std::atomic<uint32_t>& b : m_streamBits) b = 0;
  m_waitKey = true;
  m_waited = 0;
  m_waitStartMs = 0;
  m_tc.streamOpen = true;
  m_haveTables = true;
}

void TransportTranslateSink::AdtsHeader(const UnitStreams& streams, size_t size, uint8_t out[7])
{
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  uint32_t object = 2, rateIndex = 3, channels = std::min<uint32_t>(streams.audioChannels, 7);
  for (uint32_t i = 0; i < 13; ++i)
    if (kRates[i] == streams.audioRate) rateIndex = i;
  const std::vector<uint8_t>& c = streams.aacConfig;
  if (c.size() >= 2) {
    // AudioSpecificConfig: object type (5 bits), rate index (4), with index
    // 15 an explicit 24-bit rate, then the channel configuration (4). ADTS
    // has no explicit rate: that one keeps the clock's index.
    auto bits = [&](unsigned at, unsigned n) {
      uint32_t v = 0;
      for (unsigned i = at; i < at + n; ++i) v = v << 1 | ((c[i / 8] >> (7 - i % 8)) & 1u);
      return v;
    };
    object = bits(0, 5);
    const uint32_t index = bits(5, 4);
    if (index < 13) rateIndex = index;
    if (index != 15) channels = bits(9, 4);
    else if (c.size() >= 5) channels = bits(33, 4);
  }
  // ADTS holds the four first object types; SBR and PS streams carry an AAC
  // LC core.
  if (object < 1 || object > 4) object = 2;
  const size_t n = size + 7;
  out[0] = 0xFF;
  out[1] = 0xF1;
  out[2] = uint8_t((object - 1) << 6 | rateIndex << 2 | (channels >> 2 & 1));
  out[3] = uint8_t((channels & 3) << 6 | (n >> 11 & 3));
  out[4] = uint8_t(n >> 3);
  out[5] = uint8_t((n & 7) << 5 | 0x1F);
  out[6] = 0xFC;
}

void TransportTranslateSink::AddUnit(bool video, const uint8_t* data, size_t size, uint64_t pts)
{
  if (!size || size > (1u << 30)) return;
  m_callStartMs = NowMs();
  {
    std::lock_guard<std::mutex> l(m_countLock);
    m_counters.bytes += size;
  }
  pts &= kTimeWrap;
  try {
    if (video) {
      if (!m_units.video) return;
      bool idr = false, sps = false;
      size_t pos = 0;
      h264ps::Nal nal;
      while (h264ps::NextNal(data, size, &pos, &nal)) {
        idr |= nal.type == 5;
        sps |= nal.type == h264ps::kNalSps;
      }
      if (idr && !sps && !m_units.sps.empty()) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        m_unitBuffer.clear();
        for (const std::vector<uint8_t>* ps : {&m_units.sps, &m_units.pps}) {
          if (ps->empty()) continue;
          m_unitBuffer.insert(m_unitBuffer.end(), kStart, kStart + 4);
          m_unitBuffer.insert(m_unitBuffer.end(), ps->begin(), ps->end());
        }
        m_unitBuffer.insert(m_unitBuffer.end(), data, data + size);
        OnUnit(true, m_unitBuffer.data(), uint32_t(m_unitBuffer.size()), pts);
        this->video(m_unitBuffer.data(), uint32_t(m_unitBuffer.size()), pts, pts);
      } else {
        OnUnit(true, data, uint32_t(size), pts);
        this->video(data, uint32_t(size), pts, pts);
      }
    } else {
      if (!m_units.audio || m_audio.empty()) return;
      if (size + 7 > 0x1FFF) {
        // ADTS counts a frame in 13 bits: a larger unit is no AAC frame.
        LogMessage("WARNING(wexlcodeSink): an AAC unit of %zu bytes is too large: dropped\n", size);
        return;
      }
      m_unitBuffer.resize(size + 7);
      AdtsHeader(m_units, size, m_unitBuffer.data());
      memcpy(m_unitBuffer.data() + 7, data, size);
      // A recording keeps the sound whether or not it is decoded here.
      OnUnit(false, m_unitBuffer.data(), uint32_t(m_unitBuffer.size()), pts);
      if (!WantsAudioStream(0)) return;
      audio(0, m_unitBuffer.data(), uint32_t(m_unitBuffer.size()), pts);
    }
  } catch (const std::exception&) {
    LogMessage("Exception processData %s unit\n", video ? "video" : "audio");
  }
  m_lastCallEndMs = NowMs();
}

}  // namespace wexl
