// The MXF reader object: construction, settings, the process-wide parse
// lock, the sample cadence, and the close, mode, information and channel
// operations.
#include "kvMXFClass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "clipcore.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvresult.h"
#include "mxfinternal.h"

using namespace mxflib;
using namespace mxfplug;

namespace {

constexpr char kKeyMxf1[] = "Brantor\\PlugIns\\MXF1";
constexpr uint32_t kNoRecord = 0xE8024025u;
constexpr uint32_t kNoWrite = 0xE8025025u;

// Users of the parse lock in the process: every object counts from its
// construction to its destruction. The first user creates the lock and the
// last one deletes it; `g_lockGuard` keeps creation and deletion apart from
// a user that is being constructed at the same time.
std::atomic<int32_t> g_users{0};
std::atomic<uint32_t> g_loaded{0};
std::mutex g_lockGuard;
std::mutex* g_parseLock = nullptr;

// A 32-bit setting; a missing value is written with its default (and the
// store saved when `save`).
uint32_t Setting(const char* key, const char* name, uint32_t def, bool save)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    v = def;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
    if (save) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  return v;
}

// An index entry of an intra-coded picture (the picture-type bits 0), or a
// random-access point.
bool IntraEntry(uint8_t flags) { return (flags & 0x80u) || (flags & 0x30u) == 0; }

}  // namespace

// The parse lock while this object counts as a user; a fallback lock when
// it does not (it then still serialises the parses of such objects).
std::mutex& MxfParseLock()
{
  std::lock_guard<std::mutex> g(g_lockGuard);
  static std::mutex fallback;
  return g_parseLock ? *g_parseLock : fallback;
}

CMFMXF::CMFMXF(uint32_t fileType) : CAMediaFile(fileType)
{
  m_hostAbort = &gdwAbortClipcoreLoad;
  m_segmented = 0;
  m_badOpencubeFile = 0;
  m_forceBigEndianAudio = Setting(kKeyMxf1, "ForceBigEndianAudio", 0, true) != 0;
  MxfLoadDictionary();
  // The next open makes its own library objects.
  m_mxfFile.reset();
  m_indexTable.reset();
  SetEmptyFileDefaults();
  m_fileType = 73;
  MxfParseState::m_samplesPerFrame = 1601.6;
  m_chromaCode = 1056;
  m_componentDepth = 8;
  m_tcMultiplier[0] = m_tcMultiplier[1] = 1;
  m_tcEditRate = 30000;
  m_tcEditScale = 1001;
  m_useNewIndex = Setting(KVCFG_BRANTOR_ADVANCED, "MXFUseNewIndex", 1, false) != 0;
}

CMFMXF::~CMFMXF()
{
  Close();
  if (m_dictionaryUser) {
    std::lock_guard<std::mutex> g(g_lockGuard);
    if (g_users.fetch_sub(1) == 1) {
      delete g_parseLock;
      g_parseLock = nullptr;
      g_loaded = 0;
    }
    m_dictionaryUser = 0;
  }
  m_partition.reset();
  m_indexTable.reset();
  m_mxfFile.reset();
}

void CMFMXF::MxfLoadDictionary()
{
  // The MXF dictionary is compiled into the library: what is left of the
  // load is the count of users, the parse lock and the settings of the
  // object that loads.
  bool first;
  {
    std::lock_guard<std::mutex> g(g_lockGuard);
    first = g_users.fetch_add(1) == 0;
    if (first) {
      if (!g_parseLock) g_parseLock = new std::mutex;
      // Nothing is left to load: objects made meanwhile need not wait.
      g_loaded = 1;
    }
  }
  m_dictionaryUser = 1;
  if (!first) {
    for (int i = 0; i < 50 && !g_loaded.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return;
  }
  m_badOpencubeFile = Setting(KVCFG_BRANTOR_ADVANCED, "BadOpencubeFile", 0, true) != 0;
  m_footerSum = 1;
}

void CMFMXF::SetEmptyFileDefaults()
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.width = 320;
  v.bmi.height = 240;
  v.bmi.planes = 1;
  v.bmi.bitCount = 32;
  v.bmi.compression = 0;
  v.bmi.sizeImage = 307200;
  v.fccType = 0x73646976;
  v.rate = 30000;
  v.scale = 1001;
  v.length = 0;
  v.suggestedBufferSize = 384000;
  v.quality = -1;
  v.frame = {0, 0, 320, 240};
  v.bytesPerLine = 1280;
  XJQAUDIO& a = m_audInfo;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  a.fccType = 0x73647561;
  a.fccHandler = 0x736F7774;
  a.quality = -1;
  a.rate = a.wfx.avgBytesPerSec;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = static_cast<uint32_t>(1000000.0 / (30000.0 / 1001.0));
  s.dataRate = static_cast<uint32_t>(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + a.wfx.avgBytesPerSec;
  s.ioAlignment = 512;
  s.totalFrames = 0;
  s.largestFrame = a.suggestedBufferSize + v.suggestedBufferSize;
  s.width = 320;
  s.height = 240;
  s.rate = 30000;
  s.scale = 1001;
  s.length = 0;
  std::snprintf(s.typeName, sizeof s.typeName, "%s", "MXF File");
  std::snprintf(v.name, sizeof v.name, "%s", "MXF File");
  std::snprintf(a.name, sizeof a.name, "%s", "MXF File");
}

void CMFMXF::ReadOpenSettings()
{
  static const char kKey[] = "Brantor\\PlugIns\\MXF";
  uint32_t v = m_allowFirstFieldMissingSD;
  if (kvCFGValueDword(KV_CFG_SHARED, kKey, "AllowFirstFieldMissingSD", &v, 0) != 0) {
    v = m_allowFirstFieldMissingSD;
    kvCFGValueDword(KV_CFG_SHARED, kKey, "AllowFirstFieldMissingSD", &v, 1);
  }
  m_allowFirstFieldMissingSD = v != 0;
  v = m_allowFirstFieldMissingHD;
  if (kvCFGValueDword(KV_CFG_SHARED, kKey, "AllowFirstFieldMissingHD", &v, 0) != 0) {
    v = m_allowFirstFieldMissingHD;
    kvCFGValueDword(KV_CFG_SHARED, kKey, "AllowFirstFieldMissingHD", &v, 1);
  }
  m_allowFirstFieldMissingHD = v != 0;
}

void CMFMXF::CompleteFieldUnits()
{
  if (!m_fieldPerEditUnit) return;
  XJQVIDEO& v = m_video;
  XJQAUDIO& a = m_audio;
  const uint32_t F = m_sys.totalFrames, oldLength = v.length;
  // An unknown track duration counts as the index's (a count of 0 would
  // leave a file of pictures without frames).
  const uint64_t D = m_trackDuration > 0 ? uint64_t(m_trackDuration) : F;
  const double spf = MxfParseState::m_samplesPerFrame;
  uint32_t count;
  if (D == F) {
    count = F / 2;
    if (!m_twoField) a.length = static_cast<uint32_t>(F * spf);
  } else if (F / 2 == D) {
    count = static_cast<uint32_t>(D);
    m_fieldsHalved = 1;
  } else {
    count = static_cast<uint32_t>(std::min<uint64_t>(D / 2, 0xFFFFFFFFu));
    a.length = static_cast<uint32_t>(std::min<double>(double(D) * spf, 4294967295.0));
  }
  v.length = m_sys.totalFrames = m_sys.length = count;
  const int32_t h = std::abs(v.bmi.height);
  if ((v.bmi.width == 720 && h <= 312) || (v.bmi.width == 1920 && h <= 562)) v.bmi.height *= 2;
  if (a.length == oldLength) a.length = count;
  if (v.rate > 30000) v.rate /= 2;
  else if (v.rate == 50) v.rate = 25;
  if (m_streams[0]) m_streams[0]->format.video.length = count;
}

// ---------------------------------------------------------------------------
// Close

uint32_t CMFMXF::Close()
{
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  P2CloseFiles();
  CloseDecoder();
  ResetVideoReaders();
  if (!m_openedAsCreate && m_mxfOpen && m_mxfFile) m_mxfFile->Close();
  m_mxfOpen = false;
  CloseSideFiles();
  for (auto& s : m_streams) {
    if (!s) continue;
    tagMFSTREAMHOLDER* h = s;
    // A holder may sit in more than one slot; give it back once.
    for (auto& t : m_streams)
      if (t == h) t = nullptr;
    m_FreeAStream(h);
  }
  m_probeBuffer = std::vector<uint8_t>();
  // The edit-unit range tables, the own index and the partition table.
  m_indexRanges = MxfRangeTable();
  m_indexRanges2 = MxfRangeTable();
  m_indexRangeCount = m_indexRange2Count = 0;
  for (int i = 0; i < kStreamTables; ++i) {
    m_streamRanges[i] = std::vector<MxfIndexRange>();
    m_streamRangeCount[i] = 0;
  }
  MxfFreeAssetEntries(m_ownIndex);
  m_ownIndex.segmentCount = 0;
  m_bodyOrder = std::vector<size_t>();
  m_walkedUnits = std::vector<WalkedUnit>();
  m_cutFile = 0;
  m_partitions = std::vector<MxfPartitionRecord>();
  m_partitionFill = 0;
  return m_setClose();
}

// ---------------------------------------------------------------------------
// Information, mode and channels

uint32_t CMFMXF::GetFileInfo(uint32_t, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!sys && !vid && !aud && !info) return kNoRecord;
  if (sys) std::memcpy(sys, &m_sysInfo, sizeof(XJQSYSTEM));
  if (vid) std::memcpy(vid, &m_vidInfo, sizeof(XJQVIDEO));
  if (aud) std::memcpy(aud, &m_audInfo, sizeof(XJQAUDIO));
  if (info) {
    // Texts the parse or a reader left since the open.
    TakeParseTexts();
    return CAMediaFile::GetFileInfo(1, nullptr, nullptr, nullptr, info);
  }
  return 0;
}

uint32_t CMFMXF::SetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO* info)
{
  return CAMediaFile::SetFileInfo(1, nullptr, nullptr, nullptr, info);
}

uint32_t CMFMXF::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

uint32_t CMFMXF::SetMode(MEDIACMD* cmd)
{
  if (cmd && cmd->command == 14 && cmd->item == 1053 && static_cast<uint32_t>(cmd->value) == 4128) {
    uint8_t* d = reinterpret_cast<uint8_t*>(cmd->data);
    const size_t cap = sizeof cmd->data;
    uint32_t n = m_sideFilePathCount > 0 ? static_cast<uint32_t>(m_sideFilePathCount) : 0u;
    n = std::min<uint32_t>({n & 0xFFu, static_cast<uint32_t>(m_sourcePackageIds.size()),
                            static_cast<uint32_t>((cap - 4) / 16)});
    d[0] = 'P';
    d[1] = 'S';
    d[2] = 'P';
    d[3] = static_cast<uint8_t>(m_sideFilePathCount);
    for (uint32_t i = 0; i < n; ++i) std::memcpy(d + 4 + 16 * i, m_sourcePackageIds[i].data(), 16);
  }
  TakeParseTexts();
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFMXF::SetActive(int active, long value)
{
  if (m_segmented) P2SetActive(active, value);
  const uint32_t before = GetActive();
  uint32_t r = CAMediaFile::SetActive(active, value);
  const bool activeAfter = GetActive() != 0;
  if (active || activeAfter) {
    if (before && m_mxfOpen && m_mxfFile && m_mxfFile->IsOpen()) return r;
    if (!m_openPath.empty() && m_mxfFile && !m_mxfFile->IsOpen()) m_mxfOpen = m_mxfFile->Open(m_openPath);
  } else {
    if (m_mxfFile) m_mxfFile->Close();
    m_mxfOpen = false;
    CloseDecoder();
    m_probeBuffer = std::vector<uint8_t>();
  }
  return r;
}

uint32_t CMFMXF::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*)
{
  ErrOut("Write(0x%lX)", static_cast<unsigned long>(kNoWrite));
  return kNoWrite;
}

uint32_t CMFMXF::Length() { return m_segmented ? P2GetLength() : m_vidInfo.length; }

uint32_t CMFMXF::GetCodecs(uint32_t, uint32_t, char*, char*, uint32_t*, uint32_t*) { return 0xFFFFFFFFu; }

uint32_t CMFMXF::GetCodecOptions(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*, char*, char*,
                                 uint32_t*)
{
  return 0xFFFFFFFFu;
}

uint32_t CMFMXF::SetCodecOption(uint32_t, uint32_t, uint32_t, uint32_t, CODEC_DESCRIPTION*) { return 0xFFFFFFFFu; }

uint32_t CMFMXF::m_GetFileType() { return m_fileType; }

// ---------------------------------------------------------------------------
// Key frames

uint32_t CMFMXF::FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode)
{
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_segmented) return P2FindKeyFrame(channelMask, streamType, frame, mode);
  const uint32_t code = m_vidInfo.bmi.compression;
  if (m_useNewIndex && m_essenceKind == 3 && !m_videoTrackFile && m_audInfo.fccHandler != 0x61632D33u)
    return KeyFrameByProbe(streamType, frame, mode);
  const bool avc = (fccIsh264(code) && m_essenceKind != 19 && code != 0x61766334u && code != 0x61766356u) ||
                   code == 0x41567861u || code == 0x78617663u || code == 0x78617634u;
  if (avc) return KeyFrameAvc(frame, mode);
  return KeyFrameByIndex(frame);
}

uint32_t CMFMXF::KeyFrameByProbe(uint32_t streamType, uint32_t frame, uint32_t mode)
{
  if (streamType != MF_READ_VIDEO) return frame;
  const uint32_t total = m_sysInfo.totalFrames;
  const uint32_t end = std::max(total, m_vidInfo.length);
  bool backward = mode == 2;
  if (total && frame >= total) {
    frame = total - 1;
    backward = true;
  }
  std::vector<char> name(4096);
  auto probe = [&](uint32_t n, bool* key) {
    DFRAME rec{};
    rec.version = kFrameVersion;
    rec.data = reinterpret_cast<uint8_t*>(name.data());
    rec.capacity = static_cast<uint32_t>(name.size());
    uint32_t r = Read(n, 1, 1, 0x8000001u, &rec, nullptr);
    *key = (rec.flags & 0x10000000u) || !(rec.flags & 0xB0000000u);
    // The reference answer types the picture stored as edit unit n; key
    // frames are searched in display order, so the index entry of the
    // picture shown as frame n has the last word where it knows the type.
    MxfOwnIndexEntry e{};
    if (m_ownIndex.segmentCount > 0 && MxfLookupOwnIndex(m_ownIndex, n, &e)) {
      if (e.temporalOffset == 0 || MxfLookupOwnIndex(m_ownIndex, int64_t(n) + e.temporalOffset, &e))
        *key = IntraEntry(e.flags);
    } else if (m_indexTable && !m_indexTable->Segments().empty()) {
      if (auto at = m_indexTable->Lookup(n, 1, true)) *key = IntraEntry(at->Flags);
    }
    return r == 0 && rec.refSize > 0;
  };
  uint32_t n = frame;
  for (int probes = 0; probes < 120; ++probes) {
    bool key = false;
    bool ok = probe(n, &key);
    if (backward) {
      if ((ok && key) || n == 0) return n;
      if (!ok && key) return n;
      --n;
    } else {
      if (ok && (key || n + 1 >= end)) return n;
      if (!ok && key) return n;
      if (n + 1 >= end || n + 1 > frame + 128) return n;
      ++n;
    }
  }
  return n;
}

uint32_t CMFMXF::KeyFrameAvc(uint32_t frame, uint32_t mode)
{
  if (!m_indexTable || m_indexTable->Segments().empty()) return frame;
  if (mode != 1) return KeyFrameByIndex(frame);
  // Forward: the next intra picture within 99 frames, or the last frame
  // when the video ends first; else the frame itself.
  const uint32_t total = std::max(m_sysInfo.totalFrames, m_vidInfo.length);
  if (total && frame >= total) return KeyFrameByIndex(frame);
  for (uint32_t i = 0; i < 100; ++i) {
    const int64_t n = int64_t(frame) + i;
    auto at = m_indexTable->Lookup(n, 1, true);
    if (!at) break;
    if (IntraEntry(at->Flags) || (total && n + 1 >= total)) return static_cast<uint32_t>(n);
  }
  return frame;
}

uint32_t CMFMXF::KeyFrameByIndex(uint32_t frame)
{
  // The nearest intra frame at or before `frame` in display order (an
  // open-GOP frame shown before its intra frame is decodable from the one
  // before); past the end, from the last frame.
  const uint32_t total = std::max(m_sysInfo.totalFrames, m_vidInfo.length);
  if (total && frame >= total) frame = total - 1;
  if (m_essenceKind == 19 && m_ownIndex.segmentCount > 0) {
    for (int64_t n = frame, steps = 0; n >= 0 && steps < 512; --n, ++steps) {
      MxfOwnIndexEntry e{};
      if (!MxfLookupOwnIndex(m_ownIndex, 2 * n, &e)) return frame;
      if (IntraEntry(e.flags)) return static_cast<uint32_t>(n);
    }
    return frame;
  }
  if (!m_indexTable || m_indexTable->Segments().empty()) return frame;
  for (int64_t n = frame, steps = 0; n >= 0 && steps < 512; --n, ++steps) {
    auto at = m_indexTable->Lookup(n, 1, true);
    if (!at) return frame;
    if (IntraEntry(at->Flags)) return static_cast<uint32_t>(n);
  }
  return frame;
}
