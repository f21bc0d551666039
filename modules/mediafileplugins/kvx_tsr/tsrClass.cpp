// CMFTsr: lifecycle, source access, program tables, the demultiplexing
// pass, Open and the growing-file check.
#include "tsrClass.h"

#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "kvconfigkeys.h"
#include "kvutil.h"
#include "realtimeindex.h"
#include "tsrhls.h"
#include "tsrtams.h"
#include "tsrurl.h"
#include "vclock.h"
#include "xjqutil.h"

namespace tsr {

namespace {

constexpr const char* kSourceName = "modules/mediafileplugins/kvx_tsr/tsrClass";

void ToolkitMessage(const char* text) { ErrOut("%s", text); }

bool Contains(const char* s, const char* what) { return s && strstr(s, what) != nullptr; }

bool StartsNoCase(const char* s, const char* prefix)
{
  return s && strncasecmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

void Cadence::Set(int64_t a, int64_t b)
{
  whole = remainder = spare = 0;
  if (a % 100 == 0 && b % 100 == 0) {
    a /= 100;
    b /= 100;
  } else if (a % 10 == 0 && b % 10 == 0) {
    a /= 10;
    b /= 10;
  }
  numerator = a;
  denominator = b;
}

void Cadence::Advance(int64_t n)
{
  if (denominator == 0) {
    whole = 0;
    return;
  }
  const int64_t d = (n * numerator) % denominator + remainder;
  remainder = d % denominator;
  whole = n * numerator / denominator + d / denominator;
}

// ---------------------------------------------------------------------------
// Stream-type table

EntryClass ClassifyEntry(int index, const tstools::PmtStream& e, bool videoSet, bool ancSet)
{
  EntryClass c;
  char buf[256];
  const uint8_t t = e.streamType;
  const uint32_t pid = e.pid;
  const std::vector<uint8_t>& d = e.esInfo;
  auto descText = [&]() {
    std::string s;
    for (size_t i = 2; i < d.size() && i < 66; ++i) s += (d[i] >= 32 && d[i] < 127) ? char(d[i]) : '.';
    return s;
  };
  auto at = [&](size_t off, const char* text) {
    const size_t n = strlen(text);
    return d.size() >= off + n && memcmp(d.data() + off, text, n) == 0;
  };
  auto row = [&](const char* what) {
    snprintf(buf, sizeof buf, "\n%d PMT has pid %d (0x%x) of %s", index, pid, pid, what);
    c.text = buf;
  };
  if (!videoSet) {
    static const char* kProRes[] = {"ProRes422 video (0x%2X)", "ProResHQ video (0x%2X)", "ProResProxy video (0x%2X)",
                                    "ProResLT video (0x%2X)",  "ProRes4444 video (0x%2X)", "ProResXQ video (0x%2X)"};
    switch (t) {
    case 0x01: row("mpeg1 video"); c.kind = EntryKind::Video; c.counts = true; return c;
    case 0x02: row("mpeg2 video"); c.kind = EntryKind::Video; c.taken = true; c.counts = true; return c;
    case 0x10: row("mpeg4 video"); c.kind = EntryKind::Video; c.counts = true; return c;
    case 0x1B:
    case 0x20: row("avc video"); c.kind = EntryKind::Video; c.taken = true; c.counts = true; return c;
    case 0x21:
    case 0x90: row(t == 0x21 ? "JP2K video" : "blueray/j2k video"); c.kind = EntryKind::Video; c.taken = true;
      c.counts = true; return c;
    case 0x24: row("HEVC video"); c.kind = EntryKind::Video; c.taken = true; c.counts = true; return c;
    case 0x32: row("JPEG XS video"); c.kind = EntryKind::Video; c.taken = true; c.counts = true; return c;
    case 0x42: row("avs video"); c.kind = EntryKind::Video; c.counts = true; return c;
    case 0xEA: row("Uncompressed video"); c.kind = EntryKind::Video; c.taken = true; c.counts = true; return c;
    default:
      if (t >= 0xB0 && t <= 0xB5) {
        char what[64];
        snprintf(what, sizeof what, kProRes[t - 0xB0], t);
        row(what);
        c.kind = EntryKind::Video;
        c.taken = true;
        c.counts = true;
        return c;
      }
      break;
    }
  }
  switch (t) {
  case 0x03: case 0x04: row(t == 0x03 ? "audio mpeg1" : "audio mpeg2"); c.kind = EntryKind::Audio; c.counts = true; return c;
  case 0x0F: row("audio adts"); c.kind = EntryKind::Audio; c.counts = true; return c;
  case 0x80:
    // Blu-ray LPCM: named by an HDMV registration, or left unnamed (as
    // M2TS writers do).
    if (d.empty() || at(2, "HDMV")) {
      row("audio PCM");
      c.kind = EntryKind::Audio;
    }
    c.counts = true;
    return c;
  case 0x81: row("audio ac3"); c.kind = EntryKind::Audio; c.counts = true; return c;
  case 0x87: row("audio eAC3"); c.kind = EntryKind::Audio; c.counts = true; return c;
  case 0x06:
    c.counts = true;
    if (d.empty()) {
      row("unknown dvb dolby stream");
      c.kind = EntryKind::Audio;
    } else if (d[0] == 0xEF && at(2, "EVTZLTC")) {
      row("tc (EVTZLTC)");
      c.kind = EntryKind::Ltc;
    } else if (d[0] == 0xEF && at(2, "EVTZMTDT")) {
      row("meta (EVTZMTDT)");
      c.kind = EntryKind::Meta;
    } else if (at(2, "VANC")) {
      if (pid == 426) {
        row("Nevion audio");
      } else {
        char what[128];
        snprintf(what, sizeof what, "CC (%s)", descText().c_str());
        row(what);
        if (pid != 170 && !ancSet) c.kind = EntryKind::Anc;
      }
    } else if (at(2, "BSSD") || at(8, "BSSD")) {
      row("audio s302m");
      c.kind = EntryKind::Audio;
    } else if (d[0] == 0x7A || d[0] == 0x6A) {
      row("audio AC3");
      c.kind = EntryKind::Audio;
    } else {
      snprintf(buf, sizeof buf, "\n%d PMT has unknown metadata %d (0x%x) (%s)", index, pid, pid, descText().c_str());
      c.text = buf;
    }
    return c;
  case 0x11: case 0x7A:
    c.counts = true;
    if (d.empty()) row("unknown audio");
    else {
      char what[128];
      snprintf(what, sizeof what, "unknown audio (%s)", descText().c_str());
      row(what);
    }
    return c;
  case 0x86:
    snprintf(buf, sizeof buf, "\n%d PMT has pid %d (0x%x) and is SCTE 35", index, pid, pid);
    c.text = buf;
    return c;
  default:
    snprintf(buf, sizeof buf, "\n%d PMT has pid %d (0x%x) of unknown type (%X)", index, pid, pid, t);
    c.text = buf;
    return c;
  }
}

// ---------------------------------------------------------------------------
// Lifecycle

CMFTsr::CMFTsr(uint32_t openArg) : CAMediaFile(openArg)
{
  for (int i = 0; i < 16; ++i) {
    m_audioPid[i] = m_lastAudioPid[i] = m_audioPmtIndex[i] = -1;
    m_audioFirstPts[i] = ~0ull;
    m_audioBase[i] = 0;
  }
  memset(m_pidSlot, kNoSlot, sizeof m_pidSlot);
  m_audioCadence.Set(1001, 30);
  // What the host reads before Open.
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.bitCount = 24;
  v.bmi.compression = 0;
  v.bmi.sizeImage = 1036800;
  v.bytesPerLine = 2160;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.scale = 1001;
  v.rate = 30000;
  v.length = 0;
  v.suggestedBufferSize = 1296000;
  v.quality = -1;
  v.fileType = kFileType;
  XJQAUDIO& a = m_audInfo;
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  a.wfx.blockAlign = 4;
  a.wfx.avgBytesPerSec = 192000;
  a.fccType = XJQ_FCC('a', 'u', 'd', 's');
  a.fccHandler = XJQ_FCC('t', 'w', 'o', 's');
  a.fileType = kFileType;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = uint32_t(1e6 / (30000.0 / 1001.0));
  s.ioAlignment = 2048;
  s.dataRate = a.wfx.avgBytesPerSec + uint32_t(1001.0 * v.bmi.sizeImage / 30000.0);
  s.width = v.bmi.width;
  s.height = v.bmi.height;
  s.rate = 30000;
  s.scale = 1001;
  snprintf(s.typeName, sizeof s.typeName, "Tsr");
  s.fileType = kFileType;
  m_fileType = kFileType;
  m_startTC = m_startTC2 = -1;
  m_userBits = m_userBits2 = 0xFFFFFFFFu;
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
  m_aspectCode = 0xFFFFFFFFu;
}

CMFTsr::~CMFTsr()
{
  try {
    Close();
    CloseTsSource();
    KVFree(m_readAlloc);
    m_readAlloc = m_readBuf = nullptr;
    m_blockFirstPacket = -1;
    m_blockEndPacket = m_blockPacketCount = 0;
    m_pmtPid = 0xFFFFFFFFu;
  } catch (...) {
    LogWarning("EXCEPTION: deconstruct tsr");
  }
}

uint32_t CMFTsr::Close()
{
  m_setClose();
  CloseDecoder();
  CloseTsSource();
  KVFree(m_readAlloc);
  m_readAlloc = m_readBuf = nullptr;
  m_blockFirstPacket = -1;
  m_blockEndPacket = m_blockPacketCount = 0;
  FreeStreamTable();
  // The tables go with the streams they made, so an Open after this one
  // builds them again.
  m_pmt.reset();
  m_prevPmt.reset();
  m_prevProgList.reset();
  m_progList.reset();
  m_needPat = m_needPmt = 1;
  if (m_ruZuvor) {
    ruZuvorClose(m_ruZuvor);
    m_ruZuvor = nullptr;
  }
  return 0;
}

void CMFTsr::FreeStreamTable()
{
  if (!m_streams) return;
  for (uint32_t i = 0; i < kSlots; ++i) delete m_streams[i];
  delete[] m_streams;
  m_streams = nullptr;
  // No PID may name a slot of a table that is gone.
  memset(m_pidSlot, kNoSlot, sizeof m_pidSlot);
}

uint32_t CMFTsr::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (info) CAMediaFile::SetFileInfo(uint32_t(-1), nullptr, nullptr, nullptr, info);
  if (m_tcType == -1) m_tcType = m_ltcTcType != -1 ? m_ltcTcType : m_vitcTcType;
  return 0;
}

uint32_t CMFTsr::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!vid) return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  // The object keeps room for the widest layout; the caller's record stays
  // as asked, since the caller sizes its frames by it.
  XJQVIDEO kept = *vid;
  kept.bmi.sizeImage = uint32_t(std::abs(vid->bmi.height)) * uint32_t(vid->bmi.width) * 4u;
  return CAMediaFile::SetSysInfo(channel, sys, &kept, aud, info);
}

uint32_t CMFTsr::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) { return 0; }
uint32_t CMFTsr::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }
uint32_t CMFTsr::Length() { return m_vidInfo.length; }
uint32_t CMFTsr::GetCodecs(uint32_t, uint32_t, char*, char*, uint32_t*, uint32_t*) { return kFail; }
uint32_t CMFTsr::SetCodecOption(uint32_t, uint32_t, uint32_t, uint32_t value, CODEC_DESCRIPTION*) { return value; }

uint32_t CMFTsr::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 150 && cmd->value == 4114) {
    cmd->flags |= 0x140;
    cmd->start = int32_t(std::max(m_vidInfo.length, m_sysInfo.length));
    if (vsyncMsElapsed(vsyncGetCurMs(), m_lastGrowthCheckMs) > 5000) UpdateGrowingFile();
    if (m_isLive == 0) {
      if (m_liveGrace > 0) {
        --m_liveGrace;
      } else {
        cmd->flags = (cmd->flags & ~0x10000000u) | 0x40;
        cmd->value = 0;
        return 0;
      }
    }
    cmd->flags |= 0x10000000u;
    cmd->value = 0x10000000;
    return 0x10000000u;
  }
  if (cmd->command == MCMD_GET_ITEM && cmd->item == 900) {
    cmd->flags |= 0x140;
    cmd->value = 0;
    cmd->start = 0;
    return 0;
  }
  if (cmd->command == MCMD_SET_ITEM && cmd->item == 1100027) {
    if (!m_trimDepthSet) m_trimDepth = uint32_t(cmd->value);
    return CAMediaFile::SetMode(cmd);
  }
  if (cmd->command == 21 && (m_openFileType & kSegmentTypeBits) == kSegmentTypeBits) {
    // A stored flow's segment handed on to the next one: that segment is a
    // stream of its own, so the object opens it afresh (index, length and
    // formats its own), keeping the open's arguments.
    const size_t n = strnlen(reinterpret_cast<const char*>(cmd->data), sizeof cmd->data);
    if (n == 0 || n >= sizeof cmd->data || n >= sizeof m_fileName) return kFail;
    const std::string next(reinterpret_cast<const char*>(cmd->data), n);
    const uint32_t access = m_openAccess, share = m_openShare, creation = m_openCreation,
                   flags = m_openFlagsAndAttributes, type = m_openFileType;
    void* security = m_openSecurity;
    Close();
    if (Open(next.c_str(), access, share, security, creation, flags, type) != 0) {
      Logf(0xC0000000u, "Switch to %s failed", HLSLogUrl(next).c_str());
      return kFail;
    }
    return 0;
  }
  if (cmd->command == 21) {
    CloseTsSource();
    const size_t n = strnlen(reinterpret_cast<const char*>(cmd->data), sizeof cmd->data);
    if (n < sizeof cmd->data && n < sizeof m_fileName) {
      memcpy(m_fileName, cmd->data, n);
      m_fileName[n] = 0;
    }
    if (OpenTsSource(m_fileName) == 0) {
      m_sourceSize = TsSourceSize();
      m_totalPackets = m_sourceSize / m_packetSize;
      m_blockEndPacket = int64_t(m_totalPackets);
      tsSeek(0);
      m_curPacket = 0;
      m_blockFirstPacket = -1;
    }
    return CAMediaFile::SetMode(cmd);
  }
  return CAMediaFile::SetMode(cmd);
}

// ---------------------------------------------------------------------------
// Logging

void CMFTsr::LogError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsr): %s\n", text); }
void CMFTsr::LogWarning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_tsr): %s\n", text); }
void CMFTsr::LogStatus(const char* text) { ErrFmtOut(0, 0, 0, "STATUS(kvx_tsr): %s\n", text); }

void CMFTsr::Logf(uint32_t level, const char* fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (level == 0xC0000000u) LogError(buf);
  else if (level == 0x80000000u) LogWarning(buf);
  else if (level == 0x40000000u) ErrFmtOut(level, 0, 0, "CAUTION(kvx_tsr): %s\n", buf);
  else if (level == 1) ErrOut("%s", buf);
  else LogStatus(buf);
}

// ---------------------------------------------------------------------------
// Source access

int32_t CMFTsr::OpenTsSource(const char* path)
{
  if (m_hSource != KV_INVALID_HANDLE_VALUE || m_hPlaylist != KV_INVALID_HANDLE_VALUE) {
    m_sourceSize = 0;
    CloseTsSource();
  }
  if (m_fpSource) {
    fclose(m_fpSource);
    m_fpSource = nullptr;
  }
  if (!path || !*path) return -1;
  std::string name = path;
  // A media-store address names its server as "tams://" (http) or
  // "tamss://" (https); a file whose name begins with "tams" is a file.
  const bool secure = StartsNoCase(path, "tamss://");
  const bool store = secure || StartsNoCase(path, "tams://");
  if (store) name = (secure ? "https" : "http") + name.substr(secure ? 5 : 4);
  // A flow's segment list on its store: its media objects in order.
  const bool segmentList =
      store && ((name.size() > 9 && name.compare(name.size() - 9, 9, "/segments") == 0) || Contains(name.c_str(), "/segments?"));
  if (segmentList) {
    auto* c = new (std::nothrow) CHLSClient();
    if (!c) return -1;
    if (!c->OpenSegmentList(name.c_str())) {
      Logf(0xC0000000u, "Media-store segment list %s: %s", path, c->LastError().c_str());
      delete c;
      return -1;
    }
    m_hls = c;
    m_bPlaylist = true;
  } else if (Contains(path, ".m3u8") || Contains(path, ".M3U8") || Contains(path, ".tams")) {
    m_bPlaylist = true;
  } else if (store) {
    // Without a playlist name the store answers with its own segment
    // list, which is no playlist this reader can follow.
    Logf(0xC0000000u, "Media-store source %s names no playlist (.m3u8): not supported", path);
    return -1;
  } else {
    m_bPlaylist = false;
  }
  if (store && !segmentList && !IsOnlineHLSURL(name.c_str())) {
    Logf(1, "\nHLS open failed: %s", "a media-store source must name an .m3u8 playlist on its server");
    return -1;
  }
  if (segmentList) {
    // Opened above.
  } else if (m_bPlaylist && IsOnlineHLSURL(name.c_str())) {
    auto* c = new (std::nothrow) CHLSClient();
    if (!c) return -1;
    if (!c->Open(name.c_str())) {
      Logf(1, "\nHLS open failed: %s", c->LastError().c_str());
      delete c;
      return -1;
    }
    m_hls = c;
  } else if (!m_bPlaylist && (StartsNoCase(name.c_str(), "http://") || StartsNoCase(name.c_str(), "https://"))) {
    auto* c = new (std::nothrow) CHLSClient();
    if (!c) return -1;
    if (!c->OpenObject(name.c_str())) {
      Logf(0xC0000000u, "Media object %s: %s", HLSLogUrl(name).c_str(), c->LastError().c_str());
      delete c;
      return -1;
    }
    m_hls = c;
  } else if (m_bPlaylist) {
    // A local master plays the variant a served one would.
    std::string media, why;
    if (!HLSLocalMediaPlaylist(name, &media, &why)) {
      Logf(1, "\nHLS open failed: %s", why.c_str());
      return -1;
    }
    m_hPlaylist = kvOSOpenM3U8(media.c_str());
    if (m_hPlaylist == KV_INVALID_HANDLE_VALUE) {
      Logf(0xC0000000u, "Unable to open playlist %s (error %u)", path, kvOSGetLastError());
      return -1;
    }
  } else {
    m_hSource = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                               KV_OPEN_EXISTING, 0, nullptr);
    if (m_hSource == KV_INVALID_HANDLE_VALUE) {
      m_fpSource = fopen(path, "rb");
      if (m_fpSource) ErrOut("kvOSCreateFile failed, use _fsopen");
    }
  }
  if (m_hSource == KV_INVALID_HANDLE_VALUE && m_hPlaylist == KV_INVALID_HANDLE_VALUE && !m_fpSource && !m_hls)
    return -1;
  m_sourceSize = TsSourceSize();
  m_lastSizeChangeMs = vsyncGetCurMs();
  if (m_sourceSize == 0) {
    CloseTsSource();
    return -1;
  }
  m_totalPackets = m_sourceSize / m_packetSize;
  return 0;
}

int32_t CMFTsr::CloseTsSource()
{
  if (m_hPlaylist != KV_INVALID_HANDLE_VALUE) kvOSCloseM3U8(m_hPlaylist);
  if (m_hSource != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_hSource);
  delete m_hls;
  m_hls = nullptr;
  if (m_fpSource) fclose(m_fpSource);
  m_hPlaylist = m_hSource = KV_INVALID_HANDLE_VALUE;
  m_fpSource = nullptr;
  return 0;
}

int32_t CMFTsr::ReadTsSource(uint8_t* buffer, uint32_t n, uint32_t* got)
{
  *got = 0;
  if (m_hls) {
    if (!m_hls->Read(buffer, n, got)) {
      Logf(0xC0000000u, "HLS read failed: %s", m_hls->LastError().c_str());
      return -1;
    }
    return 0;
  }
  if (m_hPlaylist != KV_INVALID_HANDLE_VALUE) {
    if (!kvOSReadM3U8(m_hPlaylist, buffer, n, got)) {
      *got = 0;
      return -1;
    }
    return 0;
  }
  if (m_hSource != KV_INVALID_HANDLE_VALUE) {
    if (!kvOSReadFile(m_hSource, buffer, n, got, nullptr)) {
      *got = 0;
      return -1;
    }
    return 0;
  }
  if (m_fpSource) *got = uint32_t(fread(buffer, 1, n, m_fpSource));
  return 0;
}

int32_t CMFTsr::tsSeek(uint64_t offset)
{
  int64_t at = -1;
  const char* how = "kvOSSeek";
  if (m_hls) {
    m_hls->Seek(offset);
    m_pastEndLogged = false;
    return 0;
  }
  if (m_hPlaylist != KV_INVALID_HANDLE_VALUE) {
    how = "M3u8";
    at = kvOSSeekM3U8(m_hPlaylist, int64_t(offset));
    if (at != int64_t(offset) && at < int64_t(TsSourceSize())) return -1;
  } else if (m_hSource != KV_INVALID_HANDLE_VALUE) {
    if (kvOSTell(m_hSource) == int64_t(offset)) {
      m_pastEndLogged = false;
      return 0;
    }
    if (kvOSSeek(m_hSource, int64_t(offset)) != int64_t(offset)) return -1;
    at = kvOSTell(m_hSource);
  } else if (m_fpSource) {
    how = "fseek";
    if (ftello(m_fpSource) == off_t(offset)) {
      m_pastEndLogged = false;
      return 0;
    }
    fseeko(m_fpSource, off_t(offset), SEEK_SET);
    at = ftello(m_fpSource);
  } else {
    return 0;
  }
  if (at == int64_t(offset)) {
    m_pastEndLogged = false;
    return 0;
  }
  if (m_opened != 1) return 0;
  const uint64_t size = TsSourceSize();
  if (size >= offset) {
    Logf(1, "\nCMFTsr::tsSeek to %llu from %llu %s", (unsigned long long)offset, (unsigned long long)at, how);
    return 1;
  }
  if (!m_pastEndLogged) {
    Logf(1, "\nCMFTsr::tsSeek past file end %llu from %llu %s file is %llu bytes", (unsigned long long)offset,
         (unsigned long long)at, how, (unsigned long long)size);
    m_pastEndLogged = true;
  }
  return 0;
}

uint64_t CMFTsr::TsSourceSize()
{
  if (m_hls) {
    // A live presentation is looked at again (at most twice a target
    // duration) whenever its size is asked.
    if (m_hls->IsLive()) m_hls->Reload();
    return m_hls->FileSize();
  }
  if (m_hPlaylist != KV_INVALID_HANDLE_VALUE) {
    const int64_t s = kvOSFileSizeM3U8(m_hPlaylist);
    return s > 0 ? uint64_t(s) : 0;
  }
  if (m_hSource != KV_INVALID_HANDLE_VALUE) {
    uint32_t high = 0;
    const uint32_t low = kvOSGetFileSize(m_hSource, &high);
    if (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu) return 0;
    return uint64_t(high) << 32 | low;
  }
  if (m_fpSource) {
    struct stat st;
    if (fstat(fileno(m_fpSource), &st) != 0) return 0;
    return uint64_t(st.st_size);
  }
  return 0;
}

uint32_t CMFTsr::TsPlaylistLength(uint32_t rate, uint32_t scale)
{
  if (m_hls) {
    const int64_t n = m_hls->Length(rate, scale);
    return n > 0 ? uint32_t(std::min<int64_t>(n, 0xFFFFFFF0ll)) : 0;
  }
  if (m_hPlaylist != KV_INVALID_HANDLE_VALUE) return kvOSLengthM3U8(m_hPlaylist, rate, scale);
  return 0;
}

bool CMFTsr::PlaylistEnded()
{
  if (m_hls) return !m_hls->IsLive();
  int ended = 1;
  if (m_bPlaylist && m_hPlaylist != KV_INVALID_HANDLE_VALUE) kvOSSegmentsM3U8(m_hPlaylist, &ended);
  return ended != 0;
}

uint64_t CMFTsr::TsFindNearest(double seconds, double* into)
{
  *into = 0;
  if (m_hls) return m_hls->FindNearest(seconds, into);
  if (m_hPlaylist != KV_INVALID_HANDLE_VALUE) {
    const int64_t at = kvOSFindNearestM3U8(m_hPlaylist, seconds, into);
    return at > 0 ? uint64_t(at) : 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Packets and tables

int32_t CMFTsr::DetectPacketSize(const char* path)
{
  if (m_hSource == KV_INVALID_HANDLE_VALUE && m_hPlaylist == KV_INVALID_HANDLE_VALUE && !m_hls) {
    if (OpenTsSource(path) != 0) return -1;
  }
  tsSeek(0);
  uint8_t b[1024] = {};
  uint32_t got = 0;
  if (ReadTsSource(b, sizeof b, &got) != 0 && got == 0) return -1;
  if (got < 189) return -1;
  if (b[0] == 0x47 || b[188] == 0x47) {
    m_packetSize = 188;
    m_blockPackets = 5500;
    m_blockBytes = 188 * 5500;
    return 0;
  }
  uint32_t first = 1;
  while (first < 188 && b[first] != 0x47) ++first;
  if (first == 4 && got > 196 && b[196] == 0x47) {
    m_packetSize = 192;
    m_blockPackets = 5400;
    m_blockBytes = 192 * 5400;
    m_totalPackets = m_sourceSize / m_packetSize;
    return 0;
  }
  // A stream cut at any byte: three sync bytes a packet apart.
  for (uint32_t ps : {188u, 192u}) {
    for (uint32_t o = 1; o < ps && o + 2 * ps < got; ++o) {
      if (b[o] != 0x47 || b[o + ps] != 0x47 || b[o + 2 * ps] != 0x47) continue;
      m_packetSize = ps;
      m_blockPackets = ps == 188 ? 5500 : 5400;
      m_blockBytes = ps * m_blockPackets;
      m_totalPackets = m_sourceSize / m_packetSize;
      return 0;
    }
  }
  return -1;
}

bool CMFTsr::AllocBlockBuffer()
{
  if (m_readAlloc) return true;
  m_readBufCapacity = m_bPlaylist ? 0x100000u : 0x1000000u;
  if (m_readBufCapacity < m_blockBytes) m_readBufCapacity = m_blockBytes;
  // Cleared by the allocator: the pages of the 16 MB that no block reaches
  // are never touched.
  m_readAlloc = static_cast<uint8_t*>(KVAlloc(size_t(m_readBufCapacity) + kUnitPadding));
  if (!m_readAlloc) return false;
  m_readBuf = m_readAlloc;
  m_blockBytesRead = 0;
  return true;
}

int32_t CMFTsr::ScanProgramTables(const char* path)
{
  if (m_hSource == KV_INVALID_HANDLE_VALUE && m_hPlaylist == KV_INVALID_HANDLE_VALUE && !m_fpSource && !m_hls) {
    if (OpenTsSource(path) != 0) return -1;
  }
  if (!AllocBlockBuffer()) return -1;
  const uint32_t maxBlocks = uint32_t(3.2e8 / m_blockBytes + 0.5);
  tstools::SetMessageSink(ToolkitMessage);
  for (uint32_t block = 0; m_needPat || m_needPmt; ++block) {
    if (block >= maxBlocks) return 0;
    if (tsSeek(uint64_t(block) * m_blockBytes) < 0) return -1;
    uint32_t got = 0;
    if (ReadTsSource(m_readBuf, m_blockBytes, &got) != 0 && got == 0) return -1;
    if (got == 0) return 0;  // the whole source was scanned
    ++m_blockReads;
    uint32_t off = m_packetSize == 192 ? 4 : 0;
    if (m_readBuf[off] != 0x47) {
      // The first sync byte that the next packet's confirms.
      uint32_t k = 0;
      while (k < m_packetSize && k + m_packetSize < got &&
             !(m_readBuf[k] == 0x47 && m_readBuf[k + m_packetSize] == 0x47))
        ++k;
      if (k >= m_packetSize || k + m_packetSize >= got) return -1;
      off = k;
    }
    bool damagedLogged = false;
    for (uint32_t at = off; at + 188 <= got; at += m_packetSize) {
      if (!m_needPat && !m_needPmt) break;
      tstools::Packet pk;
      if (tstools::SplitPacket(m_readBuf + at, got - at, &pk) != tstools::kSplitOk) {
        if (!damagedLogged) LogError("Warning: TSPacketSplit-FAILED");
        damagedLogged = true;
        continue;  // a damaged packet gives nothing to read
      }
      if (!pk.payload || pk.payloadLength == 0) {
        if (pk.pid == m_pmtPid && !m_needPat && pk.pid) LogWarning("Warning: PMT packet 0 size payload");
        continue;
      }
      if (pk.pid == 0) {
        if (HandlePatSection(0, pk.unitStart, pk.payload, pk.payloadLength) == 0 && m_pmtPid != 0) m_needPat = 0;
      } else if (!m_needPat && pk.pid == m_pmtPid) {
        if (HandlePmtSection(pk.pid, pk.unitStart, pk.payload, pk.payloadLength) == 0) {
          m_needPmt = 0;
          break;
        }
      }
    }
    if (got < m_blockBytes && (m_needPat || m_needPmt)) return 0;  // the end of the source
  }
  return 0;
}

int32_t CMFTsr::HandlePatSection(uint32_t, bool unitStart, const uint8_t* payload, uint32_t length)
{
  if (!m_patPacket) {
    m_patPacket.reset(new (std::nothrow) uint8_t[m_packetSize]());
  }
  const int32_t r = m_patData.Add(payload, length, unitStart);
  if (r == tstools::SectionBuffer::kIncomplete) return -1;
  if (r != tstools::SectionBuffer::kComplete) {
    if (r == tstools::SectionBuffer::kBadCrc) LogWarning("PAT section with a bad CRC skipped");
    else if (r != tstools::SectionBuffer::kNotStarted) LogWarning("PAT section with a bad length skipped");
    return -1;
  }
  std::unique_ptr<tstools::ProgramList> list(new (std::nothrow) tstools::ProgramList());
  if (!list || !tstools::ExtractProgramList(m_patData.Data(), m_patData.Size(), list.get())) {
    m_prevProgList.reset();
    m_prevPmt.reset();
    m_patData.Reset();
    m_pmtData.Reset();
    return -1;
  }
  m_patData.Reset();
  if (m_prevProgList && tstools::SameProgramList(*m_prevProgList, *list)) return 0;
  if (m_prevProgList) LogStatus("PMT table had changed");
  tstools::ReportProgramList(*list, "Program list", "Program");
  if (!list->empty()) {
    m_pmtPid = (*list)[0].pmtPid;
    if (list->size() > 1) LogWarning("Warning: Multiple programs in PAT - using the first\n");
  } else {
    LogWarning("Warning: No programs defined in PAT\n");
  }
  m_prevProgList = std::move(list);
  return 0;
}

int32_t CMFTsr::HandlePmtSection(uint32_t, bool unitStart, const uint8_t* payload, uint32_t length)
{
  if (!m_pmtPacket) m_pmtPacket.reset(new (std::nothrow) uint8_t[m_packetSize]());
  if (unitStart && m_pmtData.Started()) {
    LogError("Error: !!! Discarding previous (uncompleted) PMT data\n");
    m_pmtData.Reset();
  }
  if (!unitStart && !m_pmtData.Started()) {
    LogWarning("Warning: !!! Discarding PMT continuation, no PMT started\n");
    return -1;
  }
  const int32_t r = m_pmtData.Add(payload, length, unitStart);
  if (r == tstools::SectionBuffer::kIncomplete) return -1;
  if (r != tstools::SectionBuffer::kComplete) {
    Logf(0xC0000000u, "### Error %s PMT\n", unitStart ? "starting new" : "continuing");
    if (r == tstools::SectionBuffer::kBadCrc) LogWarning("PMT section with a bad CRC skipped");
    m_prevProgList.reset();
    m_pmtData.Reset();
    return -1;
  }
  std::unique_ptr<tstools::Pmt> pmt(new (std::nothrow) tstools::Pmt());
  if (!pmt || !tstools::ExtractPmt(m_pmtData.Data(), m_pmtData.Size(), pmt.get())) {
    m_needPat = m_needPmt = 1;
    m_prevProgList.reset();
    m_pmtData.Reset();
    LogWarning("PMT section that does not parse skipped");
    return -1;
  }
  m_pmtData.Reset();
  if (m_pmt && tstools::SamePmt(*m_pmt, *pmt)) return 0;
  tstools::ReportPmt(*pmt, "  ");
  m_prevPmt = std::move(m_pmt);
  m_pmt = std::move(pmt);
  m_prevProgList.reset();
  ErrOut("PMT - associated PIDs:\n");
  m_pmtEntryCount = int32_t(m_pmt->streams.size());
  // The stream table of a replaced PMT goes with it, and no PID keeps a
  // slot of it.
  FreeStreamTable();
  m_streams = new (std::nothrow) CEStream*[kSlots]();
  if (!m_streams) return -1;
  m_audioCount = 0;
  m_videoPid = -1;
  m_videoStreamType = 0xFF;
  m_ltcPid = m_metaPid = m_ancPid = -1;
  for (int i = 0; i < 16; ++i) m_audioPid[i] = -1;
  bool anyCounted = false;
  for (size_t k = 0; k < m_pmt->streams.size(); ++k) {
    const tstools::PmtStream& e = m_pmt->streams[k];
    const EntryClass c = ClassifyEntry(int(k), e, m_videoPid != -1, m_ancPid != -1);
    if (c.counts) anyCounted = true;
    if (!c.text.empty()) ErrOut("%s", c.text.c_str());
    switch (c.kind) {
    case EntryKind::Video: {
      m_videoPmtIndex = int32_t(k);
      if (!c.taken) {
        ErrOut(" (read by a later reader; PID %d skipped)", e.pid);
        break;
      }
      m_videoStreamType = e.streamType;
      m_videoPid = e.pid;
      CEStream* s = nullptr;
      switch (e.streamType) {
      case 0x02: s = new (std::nothrow) CMPEG2EStream(); break;
      case 0x1B: case 0x20: s = new (std::nothrow) CH264EStream(); break;
      case 0x24: s = new (std::nothrow) CH265EStream(); break;
      case 0xEA: case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5:
        s = new (std::nothrow) CUncEStream();
        break;
      case 0x21: case 0x90: s = new (std::nothrow) CJ2KEStream(); break;
      case 0x32: s = new (std::nothrow) CJPEGXSEStream(); break;
      default: break;
      }
      if (!s) return -1;
      m_streams[kSlotVideo] = s;
      s->m_pid = e.pid;
      s->m_streamType = e.streamType;
      m_pidSlot[e.pid] = kSlotVideo;
      s->SetDescriptor(e.esInfo.data(), uint32_t(e.esInfo.size()));
      if (m_lastVideoPid == -1) {
        m_lastVideoPid = m_videoPid;
        ErrOut("New Video Pid Detected:value=%i", m_videoPid);
      } else if (m_lastVideoPid != m_videoPid) {
        ErrOut("Video Pid Changed:old=%i:value=%i", m_lastVideoPid, m_videoPid);
        m_lastVideoPid = m_videoPid;
      }
      break;
    }
    case EntryKind::Audio: {
      if (m_audioCount >= 16) {
        ErrOut(" (more than 16 audio streams; PID %d skipped)", e.pid);
        break;
      }
      CAudioEStream* s = nullptr;
      const uint8_t t = e.streamType;
      const std::vector<uint8_t>& d = e.esInfo;
      auto has = [&](const char* text) {
        const size_t n = strlen(text);
        for (size_t i = 0; i + n <= d.size(); ++i)
          if (memcmp(d.data() + i, text, n) == 0) return true;
        return false;
      };
      if (t == 0x03 || t == 0x04) s = new (std::nothrow) CMP3EStream();
      else if (t == 0x0F) s = new (std::nothrow) CAACEStream();
      else if (t == 0x80) s = new (std::nothrow) CBDPCMEStream();
      else if (t == 0x06 && has("BSSD")) s = new (std::nothrow) CAES302EStream();
      else s = new (std::nothrow) CAC3EStream();
      if (!s) return -1;
      const int32_t n = m_audioCount++;
      m_streams[1 + n] = s;
      s->m_pid = e.pid;
      s->m_streamType = t;
      s->m_channels = 2;
      s->m_firstChannel = uint32_t(2 * n);
      s->SetDescriptor(e.esInfo.data(), uint32_t(e.esInfo.size()));
      m_audioPid[n] = e.pid;
      m_audioStreamType[n] = t;
      m_audioPmtIndex[n] = int32_t(k);
      m_pidSlot[e.pid] = uint8_t(1 + n);
      if (m_lastAudioPid[n] != -1 && m_lastAudioPid[n] != e.pid)
        ErrOut("Audio Pid Changed:old=%i:value=%i", m_lastAudioPid[n], e.pid);
      m_lastAudioPid[n] = e.pid;
      break;
    }
    case EntryKind::Anc: {
      if (m_ancPid != -1) break;
      CEStream* s = new (std::nothrow) CSMPTE291EStream();
      if (!s) return -1;
      m_ancPid = e.pid;
      m_streams[kSlotAnc] = s;
      s->m_pid = e.pid;
      s->m_streamType = e.streamType;
      m_pidSlot[e.pid] = kSlotAnc;
      break;
    }
    case EntryKind::Ltc:
    case EntryKind::Meta: {
      const uint32_t slot = c.kind == EntryKind::Ltc ? kSlotLtc : kSlotMeta;
      if (m_streams[slot]) break;
      CEStream* s = c.kind == EntryKind::Ltc ? static_cast<CEStream*>(new (std::nothrow) CEVERTZLTCEStream())
                                             : static_cast<CEStream*>(new (std::nothrow) CEVERTZMDEStream());
      if (!s) return -1;
      m_streams[slot] = s;
      s->m_pid = e.pid;
      s->m_streamType = e.streamType;
      m_pidSlot[e.pid] = uint8_t(slot);
      if (c.kind == EntryKind::Ltc) m_ltcPid = e.pid;
      else m_metaPid = e.pid;
      break;
    }
    default:
      break;
    }
  }
  if (anyCounted) return 0;
  ErrOut("\nFound PAT/PMT pair that included no audio or video or metadata, ignoring");
  m_needPat = m_needPmt = 1;
  m_prevProgList.reset();
  m_progList.reset();
  m_prevPmt.reset();
  return -1;
}

int32_t CMFTsr::SyncOffset(uint32_t bytes, int32_t previous, bool keepPrevious)
{
  const uint8_t* b = m_readBuf;
  if (bytes == 0) return -1;
  // A sync byte counts when the next packet's is where it should be too (a
  // 0x47 inside a payload does not).
  const uint32_t ps = m_packetSize;
  auto synced = [&](uint32_t i) { return b[i] == 0x47 && (i + ps >= bytes || b[i + ps] == 0x47); };
  if (ps == 188) {
    if (synced(0)) return 0;
    for (uint32_t i = 1; i < 188 && i < bytes; ++i)
      if (synced(i)) return int32_t(i);
    if (keepPrevious && previous > 0) return previous;
    return -1;
  }
  if (bytes > 4 && synced(4)) return 4;
  for (uint32_t i = 5; i < 192 && i < bytes; ++i)
    if (synced(i)) return int32_t(i);
  if (keepPrevious) return previous != 4 ? previous : -1;
  return 0;
}

// Reads block `blockIndex` into the buffer and sets the window. -1 when
// nothing could be read or no sync byte was found.
int32_t CMFTsr::LoadBlock(uint64_t blockIndex, bool first)
{
  m_blockIndex = int64_t(blockIndex);
  m_blockFirstPacket = int64_t(blockIndex * m_blockPackets);
  const int32_t s = tsSeek(uint64_t(m_blockFirstPacket) * m_packetSize);
  if (s == 1) ResetAllStreams();
  uint32_t got = 0;
  // One packet more than the block: when the packets do not start at the
  // block's first byte, its last one reaches into the next block.
  const uint32_t want = m_readBufCapacity >= m_blockBytes + m_packetSize ? m_blockBytes + m_packetSize : m_blockBytes;
  ReadTsSource(m_readBuf, want, &got);
  ++m_blockReads;
  m_blockBytesRead = got;
  if (got == 0) {
    m_blockEndPacket = m_blockFirstPacket;
    m_blockPacketCount = 0;
    return -1;
  }
  const int32_t off = SyncOffset(got, m_syncOffset, !first);
  if (off < 0) {
    m_blockEndPacket = m_blockFirstPacket;
    m_blockPacketCount = 0;
    Logf(0xC0000000u, "No sync byte in block %lld of %s", (long long)blockIndex, m_fileName);
    return -1;
  }
  m_syncOffset = off;
  // Every whole packet from the sync offset on (the block was read one
  // packet long, so none is lost at its end).
  m_blockPacketCount = got / m_packetSize + 1;
  // A last packet cut short by the end of the source is not read.
  while (m_blockPacketCount > 0 &&
         uint64_t(m_blockPacketCount - 1) * m_packetSize + uint64_t(off) + 188 > got)
    --m_blockPacketCount;
  if (m_blockPacketCount > m_blockPackets) m_blockPacketCount = m_blockPackets;
  m_blockEndPacket = m_blockFirstPacket + m_blockPacketCount;
  return 0;
}

// ---------------------------------------------------------------------------
// Stream resets

void CMFTsr::EnterLeaveQueue()
{
  if (m_streams && m_streams[kSlotVideo]) {
    d_ListLock(m_streams[kSlotVideo]->Queue());
    d_ListUnLock(m_streams[kSlotVideo]->Queue());
  }
}

int32_t CMFTsr::FlushSlot(uint32_t slot)
{
  EnterLeaveQueue();
  // A stream without pictures is flushed too: its sound would otherwise
  // pile up from pass to pass.
  if (!m_streams) return 0;
  if (!m_streams[slot]) return slot == kSlotVideo ? 0 : -1;
  m_streams[slot]->FlushQueue();
  return 0;
}

int32_t CMFTsr::FlushVideoQueue() { return FlushSlot(kSlotVideo); }
int32_t CMFTsr::FlushAncQueue() { return FlushSlot(kSlotAnc); }
int32_t CMFTsr::FlushLtcQueue() { return FlushSlot(kSlotLtc); }
int32_t CMFTsr::FlushMetaQueue() { return FlushSlot(kSlotMeta); }

int32_t CMFTsr::ResetVideoAndAudio()
{
  EnterLeaveQueue();
  if (!m_streams) return 0;
  for (int32_t i = 0; i <= m_audioCount && i < 17; ++i) {
    if (m_streams[i]) {
      m_streams[i]->FlushQueue();
      m_streams[i]->Reset();
    }
  }
  return 0;
}

int32_t CMFTsr::ResetAllStreams()
{
  if (!m_streams) return 0;
  int32_t r = FlushVideoQueue();
  r |= ResetVideoAndAudio();
  // Slots without a stream answer -1 here; that is not a failure.
  FlushAncQueue();
  FlushMetaQueue();
  return r;
}

// ---------------------------------------------------------------------------
// Demultiplexing pass

int32_t CMFTsr::ProcessStreamForward(uint64_t start, int32_t wantVideo, int32_t wantAudio, int32_t frameBase)
{
  if (!m_readBuf || !m_streams) return -1;
  int32_t videoUnits = 0;
  int32_t audioUnits[33] = {};
  // Without pictures a pass that asks for some ends on its sound alone (a
  // pass asking for none still reads to the end of the source).
  bool videoDone = !m_streams[kSlotVideo] && wantVideo > 0;
  bool audioDone = false, audioSeen = false, stop = false;
  int retries = 0;
  uint32_t badPackets = 0;
  const uint32_t pcrPid = m_pmt ? m_pmt->pcrPid : 0x1FFF;
  const bool audioOnly = m_audioFillSlot >= 0 && (!CAMediaFile::m_streams[0] || CAMediaFile::m_streams[0]->nextFrame == -1);
  // The end of the source: a unit in hand is complete, unless the source
  // is still being written (its rest may follow).
  auto finishUnits = [&] {
    if (m_opened && m_isLive) return;
    for (uint32_t i = 0; i < kSlots; ++i)
      if (m_streams[i] && !(i == kSlotVideo && audioOnly) && m_streams[i]->FinishUnit() && i == kSlotVideo)
        ++videoUnits;
  };
  if (m_blockFirstPacket < 0 || int64_t(start) < m_blockFirstPacket || int64_t(start) > m_blockEndPacket) {
    if (LoadBlock(start / m_blockPackets, true) < 0) return -1;
  }
  m_curPacket = int64_t(start);
  for (;;) {
    for (; m_curPacket < m_blockEndPacket && !stop; ++m_curPacket) {
      const int64_t pos = (m_curPacket - m_blockFirstPacket) * int64_t(m_packetSize) + m_syncOffset;
      if (pos < 0) continue;
      const uint64_t at = uint64_t(pos);
      if (at + 188 > m_blockBytesRead) break;
      tstools::Packet pk;
      const int32_t split = tstools::SplitPacket(m_readBuf + at, m_blockBytesRead - at, &pk);
      if (split == tstools::kSplitNoSync) {
        // Bytes lost or inserted: the packets go on from the next place
        // where two sync bytes lie a packet apart.
        const uint32_t ps = m_packetSize;
        uint64_t q = at + 1;
        const uint64_t last = std::min<uint64_t>(at + 2 * ps, m_blockBytesRead > 188 + ps ? m_blockBytesRead - 188 - ps : 0);
        while (q <= last && !(m_readBuf[q] == 0x47 && m_readBuf[q + ps] == 0x47)) ++q;
        if (q <= last) {
          if (badPackets++ == 0)
            Logf(0xC0000000u, "Sync lost at packet %lld of %s: %llu bytes skipped", (long long)m_curPacket,
                 m_fileName, (unsigned long long)(q - at));
          m_syncOffset = int32_t(int64_t(q) - (m_curPacket - m_blockFirstPacket) * int64_t(ps));
          --m_curPacket;  // the packet found there takes this index
          continue;
        }
      }
      if (split != tstools::kSplitOk) {
        // A lost sync or a damaged header: the packet is skipped, and a run
        // of them is logged once.
        if (badPackets++ == 0)
          Logf(0xC0000000u, "Warning: TSPacketSplit-FAILED at packet %lld of %s (%s): skipped",
               (long long)m_curPacket, m_fileName, split == tstools::kSplitNoSync ? "sync lost" : "bad header");
        continue;
      }
      if (pk.pid == pcrPid && pk.adaptation) {
        uint64_t pcr;
        if (tstools::GetPcr(pk.adaptation, pk.adaptationLength, &pcr)) m_pcr = pcr;
        if (!pk.payload && !pk.unitStart) continue;
      }
      if (pk.pid == 0 || m_pidSlot[pk.pid] == kNoSlot) continue;
      const uint32_t slot = m_pidSlot[pk.pid];
      if (slot == kSlotVideo && audioOnly) continue;
      CEStream* s = m_streams[slot];
      if (!s || !pk.payload || pk.payloadLength == 0) continue;
      s->m_timeFixes = m_timeFixes.empty() ? nullptr : FixesOf(pk.pid);
      const uint8_t* payload = pk.payload;
      uint32_t length = pk.payloadLength;
      int32_t unitStart = pk.unitStart || (slot == kSlotVideo && IsVideoPesStart(m_videoStreamType, payload, length));
      if (unitStart && length >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
        tstools::PesHeader h;
        const int32_t pr = tstools::ParsePesHeader(payload, length, &h);
        if (pr != tstools::kPesOk) {
          // The unit in hand ended before this packet; what follows the
          // damaged start belongs to no unit until the next good one.
          Logf(0xC0000000u, "PES header of PID %u at packet %lld runs past its data: packet skipped", pk.pid,
               (long long)m_curPacket);
          if (s->FinishUnit() && slot == kSlotVideo) ++videoUnits;
          continue;
        }
        // A PES packet with the DTS of the unit in hand continues it (both
        // times real: units without times are never merged).
        const EsFrame* cur = s->CurrentUnit();
        const bool hasDts = h.hasDts || h.hasPts;
        uint64_t pts = h.hasPts ? h.pts : kNoTime, dts = h.hasDts ? h.dts : kNoTime;
        if (s->m_timeFixes) s->m_timeFixes->Apply(uint64_t(m_curPacket), &pts, &dts);
        if (dts == kNoTime) dts = pts;
        if (cur && hasDts && cur->dts != kNoTime && (cur->dts & kMaxTime) == dts) {
          if (length >= h.headerLength) {
            payload += h.headerLength;
            length -= h.headerLength;
          }
          unitStart = 0;
        }
      }
      if (length == 0) continue;
      s->m_packetInHand = uint64_t(m_curPacket);
      const int32_t r =
          s->AddPayload(pk.pid, unitStart, payload, int32_t(length), uint32_t(frameBase + videoUnits), m_frameTicks,
                        m_firstPts == ~0ull ? 0 : m_firstPts, m_pcr, uint64_t(m_curPacket), s->m_firstChannel);
      if (r == kAddNoMemory) {
        LogError("Unable to allocate an access unit: out of memory");
        return -1;
      }
      if (r == kAddRefused) {
        LogError("Unable to process packet\n");
        if (++retries <= 4) --m_curPacket;
        else retries = 0;
        continue;
      }
      retries = 0;
      if (r == kAddCompleted) {
        --m_curPacket;
        if (slot == kSlotVideo) {
          ++videoUnits;
          videoDone = wantVideo == 0 || videoUnits >= wantVideo;
        } else if (slot >= 1 && slot <= 32) {
          ++audioUnits[slot];
          audioSeen = true;
          bool all = m_audioCount > 0;
          for (int32_t k = 1; k <= m_audioCount && k <= 32; ++k)
            if (wantAudio ? audioUnits[k] < wantAudio : audioUnits[slot] == 0) all = false;
          audioDone = all;
          if (audioOnly && int32_t(slot) == m_audioFillSlot && audioUnits[slot] >= std::max(wantAudio, 1)) {
            videoDone = audioDone = true;
          }
        }
        if (!audioDone && videoUnits > 2 * wantVideo) stop = true;
        if (videoDone && audioDone) stop = true;
      }
    }
    if (badPackets > 1)
      Logf(0xC0000000u, "%u damaged packets skipped in block %lld", badPackets - 1, (long long)m_blockIndex);
    badPackets = 0;
    if (stop) return 0;
    if (videoUnits > std::max(3 * wantVideo, 10) && audioUnits[1] == 0) return 0;
    // A short block: the source ended there when it was read, and may
    // have grown since.
    if (m_blockBytesRead < m_blockBytes) {
      const uint64_t held = uint64_t(m_blockFirstPacket) * m_packetSize + m_blockBytesRead;
      uint64_t size = TsSourceSize();
      if (!m_bPlaylist && size <= held) {
        const int64_t named = kvOSGetFileSizeName(m_fileName);
        if (named > 0) size = uint64_t(named);
      }
      const int64_t before = m_blockEndPacket;
      if (size >= held + m_packetSize && LoadBlock(uint64_t(m_blockIndex), false) == 0 && m_blockEndPacket > before) {
        m_curPacket = before;
        continue;
      }
      finishUnits();
      return -1;
    }
    // The next block.
    const int64_t next = m_blockIndex + 1;
    uint64_t size = TsSourceSize();
    const uint64_t offset = uint64_t(next) * m_blockBytes;
    if (!m_bPlaylist && size <= offset) {
      const int64_t named = kvOSGetFileSizeName(m_fileName);
      if (named > 0) size = uint64_t(named);
    }
    if (offset >= size) {
      finishUnits();
      return -1;
    }
    const int32_t prevOffset = m_syncOffset;
    if (LoadBlock(uint64_t(next), false) < 0) {
      if (m_blockBytesRead == 0)
        Logf(1, "Read failed, file size %llu target %llu", (unsigned long long)size, (unsigned long long)offset);
      m_syncOffset = prevOffset;
      return -1;
    }
    m_curPacket = m_blockFirstPacket;
    if (m_totalPackets / m_blockPackets < uint64_t(m_blockIndex)) {
      if (videoDone || audioDone) return 0;
      return audioSeen ? 1 : -1;
    }
  }
}

}  // namespace tsr
