/*
 * Opens MXF clips and serves their pictures, sound and ancillary data. Open tries the segmented
 * clip forms first, then parses the file under a shared lock into the MxfParseState side of the
 * object; CompleteParse and the steps after it correct those values and copy them into the records
 * the host sees. Later steps build on earlier ones, so their order in Open matters. Read holds the
 * object's own lock and dispatches by channel mask and request type; sound requests reaching
 * beyond one channel pair go to ReadChannels, which calls Read again for each pair.
 */
#include "kvMXFClass.h"
#include "mxfvideokinds.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <unistd.h>

#include "clipcore.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "kvcfg.h"
#include "kvmem.h"
#include "kvconfigkeys.h"
#include "kvos.h"
#include "kvresult.h"
#include "mxfinternal.h"
#include "tcconv.h"

using namespace mxflib;
using namespace mxfplug;

std::mutex& MxfParseLock();

namespace {

constexpr uint32_t kPreScanFailed = 0xE8021029u;
constexpr size_t kOpenReadBlock = 16384;  // a body partition's pack, fill and index segment

// Windows text form of a 16-byte identifier taken as a GUID record.
std::string GuidText(const uint8_t* g)
{
  char b[64];
  // The first three groups are little-endian numbers and the rest plain bytes, so leading bytes 00
  // 01 02 03 print as 03020100.
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g[0] | g[1] << 8 | g[2] << 16 | unsigned(g[3]) << 24), unsigned(g[4] | g[5] << 8),
                unsigned(g[6] | g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return b;
}

bool AllZero(const uint8_t* p, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

// Logs the text with its code and hands the code back, so that a caller can log and leave in one
// return statement.
uint32_t CMFMXF::Fail(uint32_t code, const char* text)
{
  char b[160];
  std::snprintf(b, sizeof b, "%s(0x%lX)", text, static_cast<unsigned long>(code));
  Warn(b);
  return code;
}

void CMFMXF::SetHostText(int id, const std::string& text)
{
  if (id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  char*& slot = CAMediaFile::m_info.text[id];
  KVFree(slot);
  // The old text is already freed, so a failed allocation leaves the slot null. Slots must hold
  // KVAlloc memory, because the next change passes them to KVFree.
  slot = static_cast<char*>(KVAlloc(text.size() + 2));
  if (!slot) return;
  std::memcpy(slot, text.data(), text.size());
  slot[text.size()] = 0;
}

void CMFMXF::TakeParseTexts()
{
  for (int id = 0; id < XJQINFO_TEXT_COUNT; ++id) {
    char*& from = MxfParseState::m_info.text[id];
    if (!from) continue;
    char*& to = CAMediaFile::m_info.text[id];
    KVFree(to);
    // Ownership moves with the pointer, and clearing the source keeps one block from being freed
    // twice. Slots the parse left null keep the host's text. Open calls this before CompleteParse,
    // so that the texts set there are not replaced by parsed ones.
    to = from;
    from = nullptr;
  }
}

uint32_t CMFMXF::RunPreScans(uint32_t fileType)
{
  // Only the lower-case ending marks a KLV-coded AAF file.
  if (m_openPath.find(".aaf") != std::string::npos) {
    m_aafFile = 1;
    m_sideFilePathCount = MxfScanAafFile(*this);
    if (m_sideFilePathCount < 1) {
      m_aafFile = 0;
      return Fail(kPreScanFailed, "The AAF does not contain any tracks");
    }
    return 0;
  }
  // The same flag bit also lifts the check for missing channels in CompleteParse.
  if (fileType & 0x1000000u) return 0;
  // Zero means there is no bundle and the open goes on with the file itself; only a negative
  // answer is an error. The AAF scan above differs, as it needs at least one track.
  int32_t found = 0;
  if (kvOSFileExists((m_folder + "media").c_str())) found = MxfScanAs02Bundle(*this);
  m_sideFilePathCount = found;
  m_op1b = 0;
  if (found < 0) return Fail(kPreScanFailed, "AS-02 does not contain any tracks");
  if (kvOSFileExists((m_folder + "media.dir").c_str())) m_mediaDirCount = MxfScanAs02MediaDir(*this);
  return 0;
}

uint32_t CMFMXF::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!m_mxfFile) m_mxfFile = std::make_shared<MXFFile>();
  if (!m_indexTable) m_indexTable = std::make_shared<IndexTable>();
  // Cleared before anything can fail, so a failed open does not show the length of an earlier
  // clip.
  m_video.length = 0;
  m_vidInfo.length = 0;
  m_sys.totalFrames = 0;
  m_sysInfo.totalFrames = 0;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  std::string path = name ? name : "";
  size_t slash = path.find_last_of("/\\");
  m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // The folder is made absolute: the paths the clip's files name are joined
  // to it once, and then resolved against it again, so a folder relative
  // to the working folder would be counted twice.
  if (!path.empty() && path[0] != '/' && path[0] != '\\' && path.find("://") == std::string::npos) {
    char here[PATH_MAX];
    // With /work as the working folder, a/clip.mxf gives the folder /work/a/, and a bare clip.mxf
    // gives /work/.
    if (getcwd(here, sizeof here)) m_folder = std::string(here) + "/" + m_folder;
  }
  ReadOpenSettings();
  // Spanned and P2 card clips read through their segment files.
  if (!(fileType & 0x1050000u) &&
      (OpenSpannedClip(name, access, shareMode, security, creation, flagsAndAttributes, fileType) == 0 ||
       P2OpenClip(name, access, shareMode, security, creation, flagsAndAttributes, fileType) == 0))
    return SetUpSegmentStreams();
  // The reader does not write files.
  if (m_fCreateFile()) {
    m_openedAsCreate = 1;
    return kOpenFailed;
  }
  MxfParseState::m_queryFile = m_fQueryFile();

  // Starts as a failure, so an exception thrown before GetMXFProperties answers ends in
  // kOpenFailed below.
  int32_t parse = -1;
  {
    std::lock_guard<std::mutex> lock(MxfParseLock());
    try {
      m_openPath = path;
      if (uint32_t r = RunPreScans(fileType)) return r;
      // The parse reads partition packs, metadata and index segments a
      // small KLV at a time: answered from blocks, a few reads in all.
      struct ReadAheadDuringParse {
        // The destructor turns the read-ahead off on each way out of the block, early returns and
        // exceptions included.
        MXFFile& f;
        ~ReadAheadDuringParse() { f.ReadAhead(0); }
      } readAhead{*m_mxfFile};
      m_mxfFile->ReadAhead(kOpenReadBlock);
      m_mxfOpen = m_mxfFile->Open(m_openPath);
      if (!m_mxfOpen) {
        int e = errno;
        ErrOut("\nMXF:  Failed to open '%s' error %d/0x%08X ", m_openPath.c_str(), e, static_cast<unsigned>(e));
        return Fail(KVERR_MF_CANNOT_OPEN, "Unable to open MXF file(s)");
      }
      m_mxfFileSize = m_mxfFile->Size();
      KVHANDLE h = kvOSCreateFile(m_openPath.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                                  nullptr, KV_OPEN_EXISTING, 0, nullptr);
      if (h != KV_INVALID_HANDLE_VALUE) {
        int64_t size = kvOSGetFileSizeEx(h, nullptr);
        kvOSCloseFile(h);
        // A size of 0 is replaced by 1000000, and a negative answer leaves m_fileSize as it was.
        if (size >= 0) m_fileSize = size == 0 ? 1000000 : size;
      }
      ResetVideoReaders();
      parse = GetMXFProperties(*this);
      if (parse == 0 && MxfStartsMarkerFramed(*this)) {
        // Frames behind headers of their own, and a packet of camera
        // settings found by walking the whole file.
        m_headerScanLimit = m_fileSize;
        if (PrepareClipEssence(*this) != 0) {
          Warn("MXF clip essence of an unknown frame format");
          parse = -1;
        } else {
          m_video.length = MxfMarkerFramedFrames(*this);
          m_sys.totalFrames = m_video.length;
        }
      }
    } catch (...) {
      ErrOut("Exception error GetMXFProperties()");
    }
  }
  if (parse != 0) return kOpenFailed;
  TakeParseTexts();
  if (uint32_t r = CompleteParse(fileType)) return r;

  XJQVIDEO& v = m_video;
  if (!m_hasVideo && !m_hasAudio && m_dataOnly) {
    m_dataFrames = 1;
    v.bmi.width = 1280;
    v.bmi.height = 720;
    v.bmi.compression = v.fccHandler = 0x32767579;
    v.bmi.bitCount = 32;
    v.bmi.sizeImage = 1843200;
    v.bmi.size = 44;
    m_vidInfo = v;
    FillSystemRecord();  // the host takes the length from the system record
    return 0;
  }

  if (m_hasVideo && !m_streams[0]) {
    m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) return Fail(KVERR_MF_NO_STREAM_HOLDER, "Open");
    // Coded H.264 and MPEG-2 heights are multiples of 16, so 1080 lines are stored as 1088; the
    // surplus 8 are not part of the picture.
    if (std::abs(v.bmi.height) == 1088 && (v.bmi.width == 1920 || v.bmi.width == 2048)) v.bmi.height = 1080;
    // An 8-bit 4:2:0 'xav4' stream is plain H.264.
    if (v.bmi.compression == 0x78617634 && (v.bmi.bitCount == 8 || v.bmi.bitCount == 24) && m_chromaCode == 0x420)
      v.bmi.compression = v.fccHandler = 0x34363268;
    if (fccIsIMX(v.bmi.compression)) v.bmi.height = std::abs(v.bmi.height) < 526 ? 512 : 608;
    m_videoFrames = m_sys.totalFrames ? m_sys.totalFrames : v.length;
    ProbeFirstFrame();
    // The holder gets its own copy, taken after the corrections above and the probe. ChooseFlavour
    // copies the format again once the names and type codes are known.
    m_streams[0]->format.video = v;
    m_streams[0]->kind = MFSTREAM_VIDEO;
    m_videoMask = 1;
  }

  if (m_hasVideo) {
    if (v.length == 0) {
      Caution("MXF Video exists but does not have a length");
      Close();
      return kOpenFailed;
    }
  }
  OpenSeparateEssence(fileType);
  if (uint32_t r = SetUpSound(fileType)) return r;
  CompleteFieldUnits();

  // The order of these steps is fixed. FillSystemRecord reads both records copied here and
  // overwrites the whole system record, so ChooseFlavour must come after it or the type name and
  // file type would be lost. From here on changes belong in m_vidInfo, not m_video.
  m_vidInfo = v;
  m_audInfo = m_audio;
  FillSystemRecord();
  ChooseFlavour();
  FinishOpen(name);
  return 0;
}

uint32_t CMFMXF::CompleteParse(uint32_t fileType)
{
  XJQVIDEO& v = m_video;
  // The timecode counts at the picture track's edit rate, else the video's.
  m_tcEditRate = m_picRateNum;
  m_tcEditScale = m_picRateDen;
  if (m_tcEditRate == 0 || m_tcEditScale == 0) {
    m_tcEditRate = v.rate;
    m_tcEditScale = v.scale;
  }
  // Text 82 is set for each parsed file, while text 5 is set only when the source identifier has a
  // non-zero byte.
  SetHostText(82, GuidText(m_materialNumber));
  if (!AllZero(m_sourceMaterial, sizeof m_sourceMaterial)) SetHostText(5, GuidText(m_sourceMaterial));
  m_startTC = static_cast<int32_t>(m_startTimecode[0]);
  CAMediaFile::m_tcType = static_cast<int32_t>(MxfParseState::m_tcType[0]);
  CAMediaFile::m_ltcTcType = static_cast<int32_t>(MxfParseState::m_tcType[1]);
  CAMediaFile::m_vitcTcType = static_cast<int32_t>(MxfParseState::m_tcType[2]);
  // A high-rate picture with a timecode that counts at half its rate: each
  // timecode frame stands for two pictures.
  const uint16_t base = m_tcPrimary.base ? m_tcPrimary.base : m_timecodeBase;
  // The division is whole: 60000/1001 gives 59 and counts as high rate, 30000/1001 gives 29 and
  // does not. A base above 30 already counts each picture, so it needs no doubling. At 50/1 with
  // base 25 the multiplier becomes 2 and type 8 becomes 16.
  if (m_tcEditScale != 0 && base != 0 && base <= 30 && m_tcEditRate / m_tcEditScale > 30) {
    m_tcMultiplier[0] = m_tcMultiplier[1] = 2;
    int32_t t = CAMediaFile::m_tcType;
    int32_t to = t == 2 ? 64 : t == 4 ? 32 : t == 8 ? 16 : 0;
    if (to) CAMediaFile::m_tcType = CAMediaFile::m_ltcTcType = CAMediaFile::m_vitcTcType = to;
  }
  // Data-only files have neither, and are served as such below.
  if (!(fileType & 0x1000000u) && !m_hasVideo && m_audioChannelMask == 0 && !m_dataOnly)
    return Fail(KVERR_MF_NO_CHANNELS, "No audio or video channels in file");
  if (m_hasVideo && (v.rate == 0 || v.scale == 0)) {
    v.rate = 25;
    v.scale = 1;
  }
  if (m_longGopHdCode) v.bmi.compression = v.fccHandler = MxfLongGopHdCode(v);
  // Must run before AlignIndexToPartitions, which replaces some of the relative starts summed up
  // here with values taken from the index.
  CompletePartitionTable();
  if (!m_useNewIndex && !m_interleaveElement) AlignIndexToPartitions();
  if (m_essenceKind == 19 && !m_useNewIndex) CountLeadingFields();
  return 0;
}

// Turns each partition's own overhead into a running sum of the bytes that are not essence. If
// partition 0 has no essence and spans 0 to 1000, its sum is 1000. A partition following it with
// an overhead of 200 gets 1200, and if the next one starts at 5000, its essence ends at stream
// offset 5000 - 1200 = 3800. The last partition is not completed, having no successor to measure
// against.
void CMFMXF::CompletePartitionTable()
{
  const size_t n = std::min(m_partitionFill, m_partitions.size());
  if (n < 2 || m_partitionFill > m_partitions.size()) return;
  for (size_t i = 0; i + 1 < n; ++i) {
    MxfPartitionRecord& p = m_partitions[i];
    const int64_t next = m_partitions[i + 1].thisPartition;
    if (p.bodySID == 0) {
      p.essenceEnd = next;
      p.essenceStartRel = p.essenceEnd - p.thisPartition;
    }
    // Must precede the essenceEnd of an essence partition, which needs the full sum, and follow
    // the one above, which measures this partition alone.
    if (i > 0) p.essenceStartRel += m_partitions[i - 1].essenceStartRel;
    if (p.bodySID != 0) {
      p.essenceEnd = next - p.essenceStartRel;
      p.openField1 = next;
    }
  }
}

// Pairs the index ranges in order with the partitions that carry essence. The difference stored
// turns an index location into a file position: an essence start of 5000 and a location of 4200
// give 800, and 4200 + 800 leads back to 5000.
void CMFMXF::AlignIndexToPartitions()
{
  if (!m_indexTable) return;
  size_t next = 0;
  for (int32_t i = 0; i < m_indexRangeCount && i < static_cast<int32_t>(m_indexRanges.size()); ++i) {
    auto at = m_indexTable->Lookup(m_indexRanges[size_t(i)].first, 0, false);
    // A range whose first edit unit cannot be looked up is skipped without using up a partition.
    if (!at) continue;
    while (next < m_partitions.size() && m_partitions[next].bodySID == 0) ++next;
    if (next >= m_partitions.size()) return;
    m_partitions[next].essenceStartRel = m_partitions[next].essenceStart - at->Location;
    ++next;
  }
}

void CMFMXF::CountLeadingFields()
{
  // Edit units are fields here: a field that does not begin a frame at the
  // start of the file is a leading field.
  if (!m_indexTable) return;
  // Tests edit units 0, 2 and 4, counting those with flag 0x80 clear and both bits of 0x30 set.
  // With two found, 100 frames become 98, the offset is 4 and the start timecodes move up by 2,
  // leaving the values 0 and 0xFFFFFFFF alone.
  uint32_t count = 0;
  for (int64_t eu : {0, 2, 4}) {
    auto at = m_indexTable->Lookup(eu, 0, false);
    if (at && !(at->Flags & 0x80u) && (at->Flags & 0x30u) == 0x30u) ++count;
  }
  if (!count) return;
  m_sys.totalFrames = m_sys.totalFrames > count ? m_sys.totalFrames - count : 0;
  m_video.length = m_video.length > count ? m_video.length - count : 0;
  m_leadingFieldOffset = 2 * count;
  // Every edit unit but the first moves past the leading fields.
  m_editUnitShift = 2 * count;
  for (uint32_t& tc : m_startTimecode)
    if (tc != 0 && tc != 0xFFFFFFFFu) tc += count;
}

void CMFMXF::FinishOpen(const char* name)
{
  const uint32_t code = m_vidInfo.bmi.compression;
  if ((code == 0x78617634u || code == 0x78617663u) && !CAMediaFile::m_info.text[65]) {
    std::string base = name ? name : "";
    size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    // A text already present is kept; otherwise C0012.mxf gives C001.
    SetHostText(65, base.substr(0, 4));
  }
  // Each start timecode stands in for the other when that one is 0. The host's copies are then
  // filled, with both 0 and -1 counting as unset.
  if (m_startTimecode[1] == 0) m_startTimecode[1] = m_startTimecode[0];
  if (m_startTimecode[0] == 0) m_startTimecode[0] = m_startTimecode[1];
  if (m_startTC == 0 || m_startTC == -1) m_startTC = static_cast<int32_t>(m_startTimecode[0]);
  if (m_startTC2 == 0 || m_startTC2 == -1) m_startTC2 = static_cast<int32_t>(m_startTimecode[1]);
  // The limit takes in the 608 lines that Open gives to the taller IMX pictures.
  m_standardDefinition = std::abs(m_vidInfo.bmi.height) < 609;
  CAMediaFile::m_aspectCode = MxfParseState::m_aspectCode;
  mfSetMediaInfo(name, this);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_mxf(%s)  ", name ? name : "");
}

void CMFMXF::FillSystemRecord()
{
  XJQSYSTEM& s = m_sysInfo;
  // Starts from the parsed record, then replaces the fields that follow from the final picture and
  // sound formats, so both must be settled before the call.
  s = m_sys;
  const XJQVIDEO& v = m_vidInfo;
  double fps = v.scale ? double(v.rate) / v.scale : 0;
  // Rounded down: 30000/1001 gives 33366 microseconds. Without a usable rate the period is 0.
  s.framePeriodUs = fps > 0 ? static_cast<uint32_t>(1000000.0 / fps) : 0;
  s.dataRate = v.rate ? static_cast<uint32_t>(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + m_audInfo.wfx.avgBytesPerSec
                      : 0;
  s.ioAlignment = m_sectorSize;
  s.totalFrames = s.length = v.length;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  // Read refuses pictures from this frame number on, so from here the limit is the corrected video
  // length.
  m_videoFrames = v.length;
}

const char* CMFMXF::CodecSuffix() const
{
  const uint32_t c = m_vidInfo.bmi.compression;
  const bool xavc = c == 0x78617663u || c == 0x78617673u || c == 0x78617634u;
  if (fccIsAVCi(c)) return " AVCi";
  if (fccIsDv25(c)) return " DV25";
  if (fccIsDv50(c)) return " DV50";
  if (fccIsDv100(c)) return " DVHD";
  if (fccIsIMX(c)) return " IMX";
  if (fccIsDNxHD(c)) return " DNxHD";
  if (fccIsDNxHR(c)) return " DNxHR";
  if (fccIsJPEG2000(c)) return " JPEG2000";
  if (fccIsMpeg(c)) return " MPEG2";
  // The XAVC codes are held back from this test so that they reach their own names further down.
  // An unknown depth of 0 counts as 8 bits.
  if (fccIsh264(c) && !xavc) {
    const bool eight = m_componentDepth == 8 || m_componentDepth == 0;
    const bool s420 = m_chromaCode == 0x420;
    return eight ? (s420 ? " 8b h264 420" : " 8b h264 422") : (s420 ? " 10b h264 420" : " 10b h264 422");
  }
  if (fccIsProRes(c)) return " ProRes";
  if (fccIsYCbCr8(c)) return " YCbCr8";
  if (fccIsYCbCr10(c)) return " YCbCr10";
  if (c == 0x78617663u) return " XAVC";
  if (c == 0x78617673u) return " XAVC-S";
  if (c == 0x78617634u) return " 10b h264";
  return "";
}

// Picks the flavour name and file type from the essence kind, refined by picture size and coding.
// The variable keep retains the file type the object already has, and suffix adds the codec's
// name. Some cases also rewrite the compression code, so the stream holders are refreshed at the
// end.
void CMFMXF::ChooseFlavour()
{
  XJQVIDEO& v = m_vidInfo;
  uint32_t code = 73;
  bool keep = false, suffix = false;
  const char* flavour = "MXF File";
  const int32_t w = v.bmi.width, h = std::abs(v.bmi.height);
  const uint32_t c = v.bmi.compression;
  const bool xavc = c == 0x78617663u || c == 0x78617634u || c == 0x78617673u;
  switch (m_essenceKind) {
  case 1:
    if (m_sdFlag) {
      flavour = "MXF OP1a SD";
      code = 172;
      v.bmi.compression = v.fccHandler = 0x3130676D;  // 'mg01'
    } else {
      flavour = "MXF Sony IMX";
      code = 110;
    }
    v.editCount = 1;
    v.initialFrames = 0;
    break;
  case 2: flavour = "MXF Sony DV"; code = 110; break;
  case 3:
    if (w == 720) {
      if (fccIsIMX(c) && !m_sdFlag) {
        flavour = "MXF Sony IMX";
        code = 207;
      } else {
        flavour = "MXF OP1a SD";
        code = 172;
        // Standard-definition MPEG-2 is named as D-10; other codings (H.264,
        // HEVC) keep their code, which their decoder needs.
        if (!fccIsIMX(c) && fccIsMpeg(c)) v.bmi.compression = v.fccHandler = 0x3031446D;  // 'mD10'
      }
    } else if ((w == 960 && h == 720) || (h == 1080 && (w == 1280 || w == 1440))) {
      flavour = "MXF Sony XDCam HD";
      code = 127;
    } else if (h == 2160) {
      flavour = w == 4096 ? "MXF 4K" : "MXF QHD";
      code = 172;
      suffix = true;
    } else if (xavc) {
      flavour = "MXF Sony XDCam XAVC";
      code = 172;
    } else {
      flavour = "MXF Sony XDCam EX";
      code = 192;
    }
    break;
  case 4:
    if (c == 0x32767579u) {
      flavour = "MXF Avid DS";
      code = 135;
    } else if (w == 720) {
      flavour = "MXF Sony IMX";
      code = 110;
    } else {
      flavour = "MXF CBR";
      code = 135;
    }
    break;
  case 5: flavour = "MXF Avid DNxHD"; code = 135; break;
  case 6: flavour = "MXF P2 DV"; code = 134; break;
  case 7: flavour = "MXF Avid JFIF"; code = 135; break;
  case 8: flavour = "MXF P2 Audio"; keep = true; break;
  case 9: flavour = "MXF Avid Audio"; keep = true; break;
  case 10: flavour = "MXF P2 AVCi"; code = 163; break;
  case 11: flavour = "MXF Omneon MPEG HD"; code = 172; break;
  case 12:
  case 17:
    flavour = "MXF JPEG 2000";
    code = (c == 0x32564441 || c == 0x43324A4D || c == 0x4B324A4C || c == 0x5647324A || c == 0x6D6A7032) ? 172 : 167;
    break;
  case 13: flavour = "MXF Leitch MPEG 2"; code = 172; break;
  case 14: flavour = "MXF DCI Audio"; keep = true; break;
  case 15: flavour = "MXF Omneon MPEG 2"; code = 172; break;
  case 16: flavour = "MXF OP1a"; code = 172; suffix = true; break;
  case 18: flavour = "MXF MOG OP1a"; code = 172; suffix = true; break;
  case 19: flavour = "MXF Avid MPEG HD"; code = 135; break;
  case 20: flavour = "MXF Adobe DNG"; keep = true; break;
  case 21: flavour = "MXF Avid OP1a"; code = 172; suffix = true; break;
  case 22: flavour = "MXF Ikegami MPEG HD"; code = 172; break;
  case 23: flavour = "MXF VANC"; code = 135; break;
  case 25: flavour = "MXF OP1a Jpeg2K"; code = 172; break;
  case 26: flavour = "MXF Panasonic 4K"; code = 172; break;
  default: break;
  }
  // Comes after the switch because a separate video track file overrides whatever the essence kind
  // chose.
  if (m_videoTrackFile) {
    flavour = "MXF AS 02";
    code = 201;
    keep = suffix = false;
  }
  // XDCAM EX is MPEG-2 of 720 or 1080 lines with at most eight channels.
  if (code == 192 && !(fccIsMpeg(v.bmi.compression) && (h == 720 || h == 1080) && m_audio.wfx.channels <= 8))
    code = 172;
  if (keep) code = m_fileType;
  std::string text = flavour;
  if (suffix) text += CodecSuffix();
  std::snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", text.c_str());
  std::snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", text.c_str());
  std::snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", text.c_str());
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = code;
  m_fileType = code;
  // The holders' copies were made before the names and codes were chosen, so they are brought up
  // to date here.
  if (m_streams[0]) m_streams[0]->format.video = m_vidInfo;
  if (tagMFSTREAMHOLDER* a = m_streams[MF_AUDIO_STREAM_BASE]) {
    a->format.audio.fileType = code;
    std::snprintf(a->format.audio.name, sizeof a->format.audio.name, "%s", text.c_str());
  }
}

void CMFMXF::SetTimecodes(DFRAME* rec, uint32_t frame)
{
  // Without a timecode in the file the record's fields stay as they are. Otherwise the frame is
  // added to the start times its multiplier: start 100, multiplier 2 and frame 5 give 205, then
  // wrapped for the timecode type.
  if (!m_timecodeSeen && !m_timecodeFound) return;
  // The frames of leading fields a picture is moved by are in the start
  // timecodes already (the open adds them): adding half the leading-field
  // offset again here counted them twice, and only in stored reads.
  rec->tc1 = tcconvWrapFrames(frame + m_tcMultiplier[0] * m_startTimecode[0], MxfParseState::m_tcType[0]);
  rec->tc2 = tcconvWrapFrames(frame + m_tcMultiplier[1] * m_startTimecode[1], MxfParseState::m_tcType[2]);
}

uint32_t CMFMXF::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov)
{
  (void)ov;
  // The lock has to be recursive, because ReadChannels calls Read again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The pair is the lowest channel rounded down to an even number. Mask 0x6 starts in pair 0 but
  // also needs channel 2, so it goes to ReadChannels; mask 0xC fits in pair 1 and is read
  // directly. Testing this before m_segmented lets each single pair still reach ReadSegmented.
  if ((type & 0xFF) == 0 && !(type & kReferenceBit) && (channelMask & ~(3u << (LowestChannel(channelMask) & ~1u))))
    return ReadChannels(frame, count, channelMask, type, rec, ov);
  if (m_segmented) return ReadSegmented(frame, count, channelMask, type, rec, ov);
  uint32_t c = LowestChannel(channelMask);
  uint32_t kindOfRequest = type & 0xFF;
  if (kindOfRequest == 1 && m_dataFrames) return ReadDataOnly(frame, type, rec);
  if (kindOfRequest == 1) {
    tagMFSTREAMHOLDER* holder = c < MF_VIDEO_STREAMS ? m_streams[c] : nullptr;
    if (!holder) return rec ? kNoVideoHolder : 0;
    if (!rec) {
      if (frame >= m_videoFrames) return 0;
      const uint32_t suggested =
          static_cast<uint32_t>(m_vidInfo.bmi.width) * static_cast<uint32_t>(std::abs(m_vidInfo.bmi.height)) * 4u;
      // A package the index says is no larger than the suggested size
      // answers without reading it, so the read after this query can put
      // its picture straight into the caller's buffer.
      uint64_t bound = 0;
      if (m_pictureKnown && !m_fieldPerEditUnit && m_editUnitShift == 0 &&
          MxfIndexedPackageBytes(*this, frame, &bound) && bound <= suggested) {
        holder->format.video.suggestedBufferSize = suggested;
        return suggested;
      }
      // A local record takes the located place, so the query needs none from the caller. Where an
      // edit unit is one field, the size is doubled to cover both.
      DFRAME local{};
      local.version = kFrameVersion;
      if (LocateVideoFrame(&local, frame) != 0) return 0;
      uint32_t size = local.refSize;
      if (m_fieldPerEditUnit) size *= 2;
      holder->format.video.suggestedBufferSize = suggested;
      return std::max(size, holder->format.video.suggestedBufferSize);
    }
    if (type & kReferenceBit) {
      rec->framesLeft = 0;
      // The path is copied only if its terminator fits as well.
      if (rec->data && rec->capacity > m_openPath.size())
        std::memcpy(rec->data, m_openPath.c_str(), m_openPath.size() + 1);
      if (frame >= m_videoFrames) {
        rec->position = -1;
        rec->refSize = 0;
        return kPastEnd;
      }
      uint32_t result = 0;
      if (rec->flags & 0x40000000u) {
        // The host asks only for the record's answer word, not a place.
        rec->position = 0;
        rec->refSize = 0;
        rec->flags = 0x50000001u;
      } else if (NoVideoReader(m_essenceKind)) {
        return kNoLocator;
      } else if (LocateVideoFrame(rec, frame) != 0) {
        rec->refSize = 0;
        result = KVERR_MF_NO_DATA;
      } else if (!m_answerInSideFile && rec->position + static_cast<int64_t>(rec->refSize) > m_fileSize) {
        // The picture would run past the end of the file. Answers in a side file are exempt, since
        // m_fileSize measures the main file.
        rec->refSize = 0;
        result = KVERR_MF_NO_DATA;
      }
      SetTimecodes(rec, frame);
      if (result == 0) {
        if (m_ancFile && m_sideFile[kAncSideFile]) ReadAncChild(frame, count, channelMask, type, rec, ov);
        else ReadAnnouncedAnc(rec);
      }
      // Counts this frame too: frame 99 of 100 leaves 1.
      rec->framesLeft = frame < m_vidInfo.length ? static_cast<int32_t>(m_vidInfo.length - frame) : 0;
      return result;
    }
    // The value 0xFFFFFFFF asks for the frame after the last one read, or frame 0 when there is no
    // valid position.
    if (frame == 0xFFFFFFFFu) frame = holder->nextFrame > 0 ? static_cast<uint32_t>(holder->nextFrame) : 0;
    SetTimecodes(rec, frame);
    if (holder->nextFrame < 0 || frame != static_cast<uint64_t>(holder->nextFrame))
      m_videoRunStart = m_lastRequestedFrame = m_essenceKind == 19 ? 2 * frame : frame;
    if (frame >= m_videoFrames) return kPastEnd;
    // In a clip of one frame the start mark 2 wins over the end mark 4.
    rec->positionFlags = frame == 0 ? 2u : frame + 1 == m_sysInfo.totalFrames ? 4u : 0u;
    rec->flags &= ~0x8000u;
    const uint32_t kind = m_essenceKind;
    if (kind == 1 || kind == 2) rec->flags &= 0xB0000000u;
    else if (kind == 21) rec->flags &= 0x4FFF7FFFu;
    int32_t got = ReadVideoFrame(rec->data, rec->capacity, frame, &rec->flags, rec);
    // For these kinds 0x10000000 is only a default when no frame-type bit is set; the kinds in the
    // next test get it whatever was there.
    if ((kind == 1 || kind == 2 || kind == 21) && !(rec->flags & 0xB0000000u)) rec->flags |= 0x10000000u;
    if (kind == 5 || kind == 6 || kind == 7 || kind == 10 || kind == 20 || kind == 28)
      rec->flags = (rec->flags & 0x4FFFFFFFu) | 0x10000000u;
    // Kind 18 keeps only the frame-type bits.
    if (kind == 18) rec->flags &= 0xB0000000u;
    if (NoVideoReader(kind)) rec->flags &= 0x4FFF7FFFu;
    if (kind == 4 && got > 0 && holder->format.video.suggestedBufferSize)
      got = std::min<int32_t>(got, static_cast<int32_t>(holder->format.video.suggestedBufferSize));
    if (got <= 0) {
      rec->length = 0;
      ErrOut("MXF Video Read failed 0 bytes(0x%lX)", static_cast<unsigned long>(KVERR_MF_READ_FAILED));
      return KVERR_MF_READ_FAILED;
    }
    rec->length = static_cast<uint32_t>(got);
    // Ancillary data of the frame: from the ancillary child when there is
    // one, else from the file's own data element.
    if (m_ancFile && m_sideFile[kAncSideFile]) ReadAncChild(frame, count, channelMask, type, rec, ov);
    else ReadFrameAnc(frame, rec);
    // The position moves only after a good read, so a caller who asks for the next frame after a
    // failure gets the same frame again.
    holder->nextFrame = int64_t(frame) + count;
    holder->lastFrame = frame;
    holder->lastSize = m_vidInfo.bmi.sizeImage;
    rec->frameNumber = static_cast<int32_t>(frame);
    // The record has passed through the picture and ancillary readers since the first call;
    // setting the timecodes again makes these values final.
    SetTimecodes(rec, frame);
    return 0;
  }
  if (kindOfRequest == 0) return ReadSound(frame, count, c, type, rec);
  if (kindOfRequest == 4) return ReadSecondaryName(frame, channelMask, type, rec);
  // Other request types answer 0 and leave the record as it was.
  return 0;
}

uint32_t CMFMXF::ReadChannels(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                              KV_OVERLAPPED* ov)
{
  uint32_t pairs[16], npairs = 0, channels = 0;
  for (uint32_t p = 0; p < 16; ++p) {
    const uint32_t bits = (channelMask >> (2 * p)) & 3u;
    if (!bits) continue;
    pairs[npairs++] = p;
    channels += bits == 3 ? 2 : 1;
  }
  if (!rec) {
    // Half of a pair's bytes is one channel's share: 7680 for the pair and three channels give
    // 11520.
    const uint32_t pairBytes = Read(frame, count, 3u << (2 * pairs[0]), type, nullptr, ov);
    return pairBytes / 2 * channels;
  }
  // Output samples are 16-bit, or 32-bit for deeper sound (the pair layout).
  const uint32_t sb = m_audInfo.wfx.bitsPerSample > 16 ? 4 : 2;
  // Whole sample frames that fit the caller's buffer: 12000 bytes for three 16-bit channels hold
  // 2000.
  const uint32_t wanted = rec->capacity / (channels * sb);
  try {
    if (m_pairScratch.size() < size_t(wanted) * 2 * sb) m_pairScratch.resize(size_t(wanted) * 2 * sb);
  } catch (const std::bad_alloc&) {
    return 0xE8022020u;  // temporary failure: the caller may try again
  }
  uint8_t* const out = rec->data;
  const uint32_t capacity = rec->capacity;
  DFRAME first = *rec;
  uint32_t frames = 0, at = 0;
  for (uint32_t i = 0; i < npairs; ++i) {
    // Each pair starts from the same record with its own data, capacity and length, so the
    // caller's buffer is not touched by the inner read.
    DFRAME t = first;
    t.data = m_pairScratch.data();
    t.capacity = uint32_t(size_t(wanted) * 2 * sb);
    t.length = 0;
    const uint32_t r = Read(frame, count, 3u << (2 * pairs[i]), type, &t, ov);
    // One failing pair fails the whole request with length 0, even if earlier pairs were already
    // copied.
    if (r != 0) {
      rec->length = 0;
      return r;
    }
    if (i == 0) {
      // Every later pair reads where the first one did.
      first = t;
      // A request for the next frame is pinned to the number the first pair got; otherwise the
      // following pairs would each ask for a next frame of their own.
      if (frame == 0xFFFFFFFFu) frame = uint32_t(t.frameNumber);
      frames = t.length / (2 * sb);
    } else {
      // The shortest pair sets the length, so each output frame has a sample for all its channels.
      frames = std::min(frames, t.length / (2 * sb));
    }
    const uint32_t bits = (channelMask >> (2 * pairs[i])) & 3u;
    for (uint32_t side = 0; side < 2; ++side) {
      if (!(bits & (1u << side))) continue;
      // Here at is the channel's place in the output frame. Mask 0x6 takes the right side of pair
      // 0 to place 0 and the left side of pair 1 to place 1.
      for (uint32_t f = 0; f < frames; ++f)
        std::memcpy(out + (size_t(f) * channels + at) * sb, t.data + (size_t(f) * 2 + side) * sb, sb);
      ++at;
    }
  }
  *rec = first;
  // The copied record still points at the scratch buffer, so the caller's pointer and capacity are
  // put back.
  rec->data = out;
  rec->capacity = capacity;
  rec->length = frames * channels * sb;
  return 0;
}
