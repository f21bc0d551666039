// The plug-in base class CAMediaFile: the defaults of every slot a plug-in
// does not replace, the helpers plug-ins call, and MFXCmd, through which the
// host opens and closes objects.
//
// Ownership of the records:
// - The object owns the texts of its information record m_info (KVAlloc
//   blocks; plug-ins may replace a text by KVFree + KVAlloc). The destructor
//   frees whatever is left there.
// - SetFileInfo / SetSysInfo with an information record copy its texts (the
//   caller keeps its own); GetFileInfo / GetSysInfo hand out copies that
//   belong to the caller from then on (KVFree each, as xjqInfoDelete does).
//   Slots 80 and 81 are copied as whole KVAlloc blocks (KVAllocSize), so a
//   binary block such as the raw-development record survives the copy.
//
// What GetSysInfo answers: the form in which this object's ReadUnc delivers
// frames. The base's ReadUnc is its Read, so the base answers its file
// records; a plug-in that decodes or converts in ReadUnc answers its own
// form from GetSysInfo. The host converts between that form and the one the
// caller asked for with mfSetSysInfo.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "framemem.h"
#include "internal.h"
#include "kvutil.h"

namespace {

constexpr uint32_t kNotSupported = 0xFFFFFFFFu;

// Copy of a text as a new KVAlloc block.
char* dupText(const char* p)
{
  if (!p) return nullptr;
  size_t n = strlen(p) + 1;
  char* q = static_cast<char*>(KVAlloc(n));
  if (q) memcpy(q, p, n);
  return q;
}

// Copy of a block of the information record. Slots 80 and 81 may hold
// binary blocks (a custom metadata block, the raw-development record) that
// are copied whole; every other slot is a text.
char* dupSlot(const char* p, int slot)
{
  if (!p) return nullptr;
  if (slot != 80 && slot != 81) return dupText(p);
  size_t n = KVAllocSize(p);
  if (n == 0) return dupText(p);
  // One byte more keeps a NUL behind a text that filled its block exactly.
  char* q = static_cast<char*>(KVAlloc(n + 1));
  if (!q) return nullptr;
  memcpy(q, p, n);
  q[n] = 0;
  return q;
}

// The records are packed to 4 bytes, so their text slots are reached by
// index only, never by reference.
void freeTexts(XJQINFO* info)
{
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) {
    KVFree(info->text[i]);
    info->text[i] = nullptr;
  }
}

// dst := src with copies of every text; dst's old texts are not touched.
void copyInfoDeep(XJQINFO* dst, const XJQINFO* src)
{
  XJQINFO tmp;
  memcpy(&tmp, src, sizeof tmp);
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) tmp.text[i] = dupSlot(src->text[i], i);
  memcpy(dst, &tmp, sizeof tmp);
}

// The video formats the base keeps for SetSysInfo, one per object. They live
// here rather than in the object so that m_uncFormat may also be pointed by
// a plug-in at a record of its own.
std::mutex g_uncLock;
std::map<const CAMediaFile*, std::unique_ptr<XJQVIDEO>>& uncFormats()
{
  // Never destroyed: objects may be deleted while the process ends.
  static auto* m = new std::map<const CAMediaFile*, std::unique_ptr<XJQVIDEO>>;
  return *m;
}

thread_local uint32_t t_lastOpenResult = 0;

void fillBlack(uint8_t* p, uint32_t bytes, uint32_t compression)
{
  if (compression == PC_FMT_2VUY || compression == PC_FMT_UYVY || compression == XJQ_FCC('2', 'v', 'u', 'y')) {
    SetMemoryFast(p, 0x10801080u, bytes);  // U Y V Y
  } else if (compression == XJQ_FCC('Y', 'U', 'Y', '2') || compression == XJQ_FCC('Y', 'U', 'Y', 'V')) {
    SetMemoryFast(p, 0x80108010u, bytes);  // Y U Y V
  } else if (compression == PC_FMT_V210 || compression == XJQ_FCC('v', '2', '1', '0')) {
    // Words alternate Cb Y Cr / Y Cb Y with Y 64 and C 512.
    const uint32_t w0 = 512u | (64u << 10) | (512u << 20);
    const uint32_t w1 = 64u | (512u << 10) | (64u << 20);
    uint32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      memcpy(p + i, &w0, 4);
      memcpy(p + i + 4, &w1, 4);
    }
    memset(p + i, 0, bytes - i);
  } else if (compression == XJQ_FCC('I', '4', '2', '0') || compression == XJQ_FCC('I', 'Y', 'U', 'V') ||
             compression == XJQ_FCC('Y', 'V', '1', '2')) {
    // Planar 4:2:0: a luma plane of two thirds of the picture at 16, the
    // two quarter-size chroma planes at 128.
    const uint32_t luma = uint32_t(uint64_t(bytes) * 2 / 3);
    memset(p, 16, luma);
    memset(p + luma, 128, bytes - luma);
  } else {
    memset(p, 0, bytes);
  }
}

} // namespace

namespace clipcore {

void setLastOpenResult(uint32_t result) { t_lastOpenResult = result; }
uint32_t lastOpenResult() { return t_lastOpenResult; }

} // namespace clipcore

using clipcore::logError;

// ---------------------------------------------------------------------------
// Construction

CAMediaFile::CAMediaFile(uint32_t fileType)
{
  m_fileName[0] = 0;
  m_hFile = KV_INVALID_HANDLE_VALUE;
  m_sectorSize = 512;
  m_fileSize = 0;
  m_curPosition = 0;
  m_openAccess = m_openShare = m_openCreation = m_openFlagsAndAttributes = 0;
  m_openSecurity = nullptr;
  m_openFileType = fileType;
  m_openFlags = 0;
  m_isOpen = m_created = m_openForWrite = m_queryOnly = false;

  memset(&m_sysInfo, 0, sizeof m_sysInfo);
  m_sysInfo.ioAlignment = 512;
  m_sysInfo.reserved1[1] = m_sysInfo.reserved1[3] = -1;
  m_sysInfo.fileType = fileType;
  memset(&m_vidInfo, 0, sizeof m_vidInfo);
  m_vidInfo.bmi.size = sizeof(XJQBITMAPHEADER);
  m_vidInfo.bmi.planes = 1;
  m_vidInfo.fccType = XJQ_FCC('v', 'i', 'd', 's');
  m_vidInfo.quality = -1;
  m_vidInfo.fileType = fileType;
  memset(&m_audInfo, 0, sizeof m_audInfo);
  m_audInfo.fccType = XJQ_FCC('a', 'u', 'd', 's');
  m_audInfo.quality = -1;
  m_audInfo.fileType = fileType;
  xjqInfoInit(&m_info);

  m_startTC = -1;
  m_userBits = 0;
  m_startTC2 = -1;
  m_userBits2 = 0;
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
  m_aspectCode = 0;
  m_videoMask = m_audioMask = m_infoMask = 0;
  m_active = 0;
  m_audioBytesPerFrame = m_audioReadSize = m_audioType = 0;
  m_audClkPosition = m_audClkRemainder = m_audClkDen = m_audClkNum = m_audClkLast = 0;
  m_samplesPerFrame = 0;
  m_framesOwed = 0;
  m_uncFormat = nullptr;
  m_converting = 0;
  m_camUserBits = m_rawBlack = m_rawWhite = m_exposureIndex = m_whiteBalance = m_ndFilter = m_shutter = -1;
  m_rawDevelop[0] = m_rawDevelop[1] = m_rawDevelop[2] = 0;
  m_hemisphere = m_latitude = m_longitude = -1;
  memset(m_extMetadata, 0xFF, sizeof m_extMetadata);
  m_frameOffsetCount = 0;
  m_flags = 0;
  m_fileType = fileType;
  memset(&m_cmd, 0, sizeof m_cmd);
  for (auto& s : m_streams) s = nullptr;
  m_defaultVideo = nullptr;
  m_ccFile = nullptr;
  m_tcFile = nullptr;
}

CAMediaFile::~CAMediaFile()
{
  for (auto& s : m_streams) {
    if (!s) continue;
    tagMFSTREAMHOLDER* h = s;
    // A holder may sit in more than one slot; free it once.
    for (auto& t : m_streams)
      if (t == h) t = nullptr;
    KVFree(h);
  }
  freeTexts(&m_info);
  clipcoreCloseSideFiles(this);
  if (m_defaultVideo) DFrameMem(DFM_FREE, 0, 0, &m_defaultVideo);
  if (m_hFile && m_hFile != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_hFile);
  std::lock_guard<std::mutex> l(g_uncLock);
  uncFormats().erase(this);
}

// ---------------------------------------------------------------------------
// Slots 1-13

uint32_t CAMediaFile::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                           uint32_t flagsAndAttributes, uint32_t fileType)
{
  // A base object has no format of its own: it records the open and refuses.
  m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  m_setClose();
  return KVERR_MF_UNSUPPORTED_FORMAT;
}

uint32_t CAMediaFile::Close() { return m_setClose(); }

uint32_t CAMediaFile::Channels(uint32_t* video, uint32_t* audio, uint32_t* info)
{
  if (video) *video = m_videoMask;
  if (audio) *audio = m_audioMask;
  if (info) *info = m_infoMask;
  return 0;
}

uint32_t CAMediaFile::AudChan() { return m_audioMask; }
uint32_t CAMediaFile::VidChan() { return m_videoMask; }
uint32_t CAMediaFile::InfChan() { return m_infoMask; }

uint32_t CAMediaFile::GetFileInfo(uint32_t, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (sys) *sys = m_sysInfo;
  if (vid) *vid = m_vidInfo;
  if (aud) *aud = m_audInfo;
  if (info) {
    copyInfoDeep(info, &m_info);
    // Numbers the plug-in keeps in the timecode block rather than the record.
    auto fill = [info](int32_t id, int32_t v, bool set) {
      if (set && xjqInfoNumber(info, id) == -1) xjqInfoSetNumber(info, id, v);
    };
    fill(XJQID_TIMECODE, m_startTC, m_startTC != -1);
    fill(XJQID_USERBITS, (int32_t)m_userBits, m_startTC != -1);
    fill(XJQID_VITC_TIMECODE, m_startTC2, m_startTC2 != -1);
    fill(XJQID_VITC_USERBITS, (int32_t)m_userBits2, m_startTC2 != -1);
    fill(XJQID_ASPECT_RATIO, (int32_t)m_aspectCode, m_aspectCode != 0 && m_aspectCode != 0xFFFFFFFFu);
    fill(XJQID_TIMECODE_TYPE, m_tcType, m_tcType != -1);
    fill(XJQID_LTC_TIMECODE_TYPE, m_ltcTcType, m_ltcTcType != -1);
    fill(XJQID_VITC_TIMECODE_TYPE, m_vitcTcType, m_vitcTcType != -1);
  }
  return 0;
}

uint32_t CAMediaFile::SetFileInfo(uint32_t, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (sys && sys != &m_sysInfo) m_sysInfo = *sys;
  if (vid && vid != &m_vidInfo) m_vidInfo = *vid;
  if (aud && aud != &m_audInfo) m_audInfo = *aud;
  if (aud) m_recalcAudio();
  if (info && info != &m_info) {
    XJQINFO copy;
    copyInfoDeep(&copy, info);  // before freeing: the caller's texts may be ours
    freeTexts(&m_info);
    m_info = copy;
  }
  if (info) {
    // The timecode block follows the record; an unset type keeps -1.
    m_startTC = xjqInfoNumber(&m_info, XJQID_TIMECODE);
    m_userBits = (uint32_t)xjqInfoNumber(&m_info, XJQID_USERBITS);
    m_startTC2 = xjqInfoNumber(&m_info, XJQID_VITC_TIMECODE);
    m_userBits2 = (uint32_t)xjqInfoNumber(&m_info, XJQID_VITC_USERBITS);
    m_tcType = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
    m_ltcTcType = xjqInfoNumber(&m_info, XJQID_LTC_TIMECODE_TYPE);
    m_vitcTcType = xjqInfoNumber(&m_info, XJQID_VITC_TIMECODE_TYPE);
  }
  return 0;
}

uint32_t CAMediaFile::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  return CAMediaFile::GetFileInfo(channel, sys, vid, aud, info);
}

uint32_t CAMediaFile::SetSysInfo(uint32_t channel, XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO* info)
{
  // The video request is the form WriteUnc receives frames in; the base
  // itself converts nothing (m_converting stays 0), the host does.
  if (vid) {
    std::lock_guard<std::mutex> l(g_uncLock);
    auto& slot = uncFormats()[this];
    if (!slot) slot.reset(new (std::nothrow) XJQVIDEO);
    if (!slot) return KVERR_MF_NO_STREAM_HOLDER;
    if (vid != slot.get()) *slot = *vid;
    if (!m_uncFormat) m_uncFormat = slot.get();
  }
  if (info) CAMediaFile::SetFileInfo(channel, nullptr, nullptr, nullptr, info);
  return 0;
}

uint32_t CAMediaFile::SetMode(MEDIACMD* cmd)
{
  if (!mcmdIsValid(cmd)) return kNotSupported;
  const bool get = cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_GET_ITEM2;
  const bool set = cmd->command == MCMD_SET_ITEM;

  if (cmd->command == MCMD_STATUS) {
    uint32_t len = Length();
    cmd->value = (int32_t)GetCurFrame();
    cmd->start = 0;
    cmd->end = len ? (int32_t)(len - 1) : 0;
    cmd->flags |= MCMDF_VALUE | MCMDF_START | MCMDF_END;
    return 0;
  }

  if (cmd->item == MCMD_ITEM_METADATA && (get || set)) {
    const int32_t id = cmd->value;
    if (get) {
      if (id >= 0 && id < XJQINFO_TEXT_COUNT) {
        const char* text = m_info.text[id];
        if (!text && id == XJQID_FILENAME && m_fileName[0]) text = m_fileName;
        if (!text || mcmdDataCapacity(cmd) <= MEDIACMD_TAG_SIZE) return kNotSupported;
        mcmdAnswerText(cmd, text, MEDIACMD_TAG_SIZE);
        cmd->start = 1;
        return 0;
      }
      int32_t v = xjqInfoNumber(&m_info, id);
      if (v == -1) {
        switch (id) {
        case XJQID_TIMECODE: v = m_startTC; break;
        case XJQID_USERBITS: v = m_startTC != -1 ? (int32_t)m_userBits : -1; break;
        case XJQID_VITC_TIMECODE: v = m_startTC2; break;
        case XJQID_VITC_USERBITS: v = m_startTC2 != -1 ? (int32_t)m_userBits2 : -1; break;
        case XJQID_ASPECT_RATIO: v = m_aspectCode ? (int32_t)m_aspectCode : -1; break;
        case XJQID_FILE_SIZE: v = m_fileSize > 0 ? (int32_t)(uint32_t)(m_fileSize & 0xFFFFFFFF) : -1; break;
        case XJQID_FILE_SIZE_HI: v = m_fileSize > 0 ? (int32_t)(uint32_t)((uint64_t)m_fileSize >> 32) : -1; break;
        case XJQID_TOTAL_LENGTH: v = (int32_t)Length(); break;
        case XJQID_TIMECODE_TYPE: v = m_tcType; break;
        case XJQID_LTC_TIMECODE_TYPE: v = m_ltcTcType; break;
        case XJQID_VITC_TIMECODE_TYPE: v = m_vitcTcType; break;
        default: break;
        }
      }
      if (v == -1) return kNotSupported;
      cmd->start = v;
      cmd->flags |= MCMDF_VALUE | MCMDF_START;
      return 0;
    }
    // Set: numbers from `start`, texts from data+9.
    if (id >= 0 && id < XJQINFO_TEXT_COUNT) {
      char text[MEDIACMD_STD_DATA];
      if (mcmdGetName(cmd, text, sizeof text) < 0) return kNotSupported;
      char* copy = dupText(text);
      if (!copy) return KVERR_MF_NO_STREAM_HOLDER;
      KVFree(m_info.text[id]);
      m_info.text[id] = copy;
      return 0;
    }
    if (!xjqInfoSetNumber(&m_info, id, cmd->start)) return kNotSupported;
    switch (id) {
    case XJQID_ASPECT_RATIO: m_aspectCode = (uint32_t)cmd->start; break;
    case XJQID_TOTAL_LENGTH:
      if (cmd->start >= 0) {
        m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length = (uint32_t)cmd->start;
        if (m_streams[0]) m_streams[0]->format.video.length = (uint32_t)cmd->start;
      }
      break;
    case XJQID_TIMECODE: m_startTC = cmd->start; break;
    case XJQID_TIMECODE_TYPE: m_tcType = cmd->start; break;
    default: break;
    }
    return 0;
  }

  if (cmd->item == MCMD_ITEM_FILE_NAME && get) {
    if (mcmdDataCapacity(cmd) <= MEDIACMD_TAG_SIZE) return kNotSupported;
    mcmdAnswerText(cmd, m_fileName, MEDIACMD_TAG_SIZE);
    return 0;
  }
  return kNotSupported;
}

uint32_t CAMediaFile::GetActive() { return m_active; }

uint32_t CAMediaFile::SetActive(int active, long)
{
  m_active = active ? 1u : 0u;
  return 0;
}

// ---------------------------------------------------------------------------
// Frames

uint32_t CAMediaFile::WriteUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                               KV_OVERLAPPED* ov, uint32_t)
{
  return Write(frame, count, channelMask, type, rec, ov);
}

uint32_t CAMediaFile::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                              KV_OVERLAPPED* ov, uint32_t)
{
  return Read(frame, count, channelMask, type, rec, ov);
}

uint32_t CAMediaFile::Write(uint32_t, uint32_t, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!rec) {
    if ((type & MF_READ_TYPE_MASK) == MF_READ_VIDEO) return m_vidInfo.suggestedBufferSize;
    if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) return m_audioBytesPerFrame;
  }
  return kNotSupported;
}

uint32_t CAMediaFile::Read(uint32_t frame, uint32_t, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (!rec) {
    if (kind == MF_READ_VIDEO) return m_vidInfo.suggestedBufferSize;
    if (kind == MF_READ_AUDIO) return m_audioBytesPerFrame;
    return kNotSupported;
  }
  if (kind == MF_READ_SECONDARY_NAME && (type & MF_READ_REFERENCE)) {
    // The channel mask is the index of the name wanted.
    const char* name = m_getSecondaryFile(channelMask);
    if (!name || !rec->data) return kNotSupported;
    size_t n = strlen(name) + 1;
    if (n > rec->capacity) return kNotSupported;
    memcpy(rec->data, name, n);
    rec->length = (uint32_t)n;
    rec->position = 0;
    rec->framesLeft = (int32_t)(Length() > frame ? Length() - frame : 0);
    return 0;
  }
  return kNotSupported;
}

uint32_t CAMediaFile::GetOverlappedResult(void*, KV_OVERLAPPED* ov, uint32_t* bytes, int wait)
{
  return GetOverlappedResult(ov, bytes, wait);
}

uint32_t CAMediaFile::GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int)
{
  // Requests complete when they are made.
  if (bytes) *bytes = ov ? (uint32_t)ov->InternalHigh : 0;
  return 1;
}

uint32_t CAMediaFile::Status(uint32_t, uint32_t) { return 0; }

uint32_t CAMediaFile::Length()
{
  if (m_sysInfo.length) return m_sysInfo.length;
  if (m_sysInfo.totalFrames) return m_sysInfo.totalFrames;
  return m_vidInfo.length;
}

uint32_t CAMediaFile::GetCurFrame()
{
  const tagMFSTREAMHOLDER* h = m_streams[0];
  return h && h->nextFrame > 0 ? (uint32_t)h->nextFrame : 0;
}

uint32_t CAMediaFile::FindKeyFrame(uint32_t, uint32_t, uint32_t frame, uint32_t)
{
  return frame;  // without a codec of its own every frame stands alone
}

void CAMediaFile::OpenCopyFileInfo() {}

// File operations (slots 25 to 29): fileops.cpp.

uint32_t CAMediaFile::GetCodecs(uint32_t, uint32_t, char* name, char* description, uint32_t* flags, uint32_t* code)
{
  if (name) name[0] = 0;
  if (description) description[0] = 0;
  if (flags) *flags = 0;
  if (code) *code = 0;
  return kNotSupported;
}

uint32_t CAMediaFile::GetCodecOptions(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*, char*, char*,
                                      uint32_t*)
{
  return kNotSupported;
}

uint32_t CAMediaFile::SetCodecOption(uint32_t, uint32_t, uint32_t, uint32_t, CODEC_DESCRIPTION*)
{
  return kNotSupported;
}

uint32_t CAMediaFile::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return (uint32_t)(m_vidInfo.bmi.height < 0 ? -m_vidInfo.bmi.height : m_vidInfo.bmi.height);
  case 3: return (uint32_t)m_vidInfo.bmi.width;
  case 4: return m_vidInfo.bmi.bitCount;
  default: return kNotSupported;
  }
}

uint32_t CAMediaFile::GetAudItem(uint32_t, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SetItem(uint32_t, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SetGraphicItem(uint32_t, uint32_t, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) { return kNotSupported; }
void* CAMediaFile::InstanceData(void*) { return nullptr; }

void CAMediaFile::forbid() { m_lock.lock(); }
void CAMediaFile::permit() { m_lock.unlock(); }

uint32_t CAMediaFile::MFXCmd(mfxfcn function, MFXCmdV1* args)
{
  try {
    switch (function) {
    case MFXFCN_OPEN: {
      if (!args) {
        clipcore::setLastOpenResult(KVERR_MF_CANNOT_OPEN);
        return KVERR_MF_CANNOT_OPEN;
      }
      uint32_t r = Open(args->name, args->access, args->shareMode, args->security, args->creation,
                        args->flagsAndAttributes, args->fileType);
      clipcore::setLastOpenResult(r);
      return r;
    }
    case MFXFCN_CLOSE:
      return Close();
    default:
      return kNotSupported;
    }
  } catch (const std::exception& e) {
    logError("exception in %s of %s: %s", function == MFXFCN_OPEN ? "Open" : "Close", m_fileName, e.what());
  } catch (...) {
    logError("exception in %s of %s", function == MFXFCN_OPEN ? "Open" : "Close", m_fileName);
  }
  if (function == MFXFCN_OPEN) clipcore::setLastOpenResult(KVERR_MF_CANNOT_OPEN);
  return KVERR_MF_CANNOT_OPEN;
}

uint32_t CAMediaFile::GetPreferredAudType() { return m_audioType; }

// ---------------------------------------------------------------------------
// Separate audio file: a base object has none.

uint32_t CAMediaFile::SepAudOpen(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, uint32_t)
{
  return kNotSupported;
}
uint32_t CAMediaFile::SepAudClose() { return 0; }
uint32_t CAMediaFile::SepAudChannels(uint32_t* video, uint32_t* audio, uint32_t* info)
{
  if (video) *video = 0;
  if (audio) *audio = 0;
  if (info) *info = 0;
  return 0;
}
uint32_t CAMediaFile::SepAudGetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kNotSupported; }
uint32_t CAMediaFile::SepAudSetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kNotSupported; }
uint32_t CAMediaFile::SepAudGetSysInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kNotSupported; }
uint32_t CAMediaFile::SepAudSetSysInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kNotSupported; }
uint32_t CAMediaFile::SepAudSetMode(MEDIACMD*) { return kNotSupported; }
uint32_t CAMediaFile::SepAudSetActive(int, long) { return kNotSupported; }
uint32_t CAMediaFile::SepAudWriteUnc(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*, uint32_t)
{
  return kNotSupported;
}
uint32_t CAMediaFile::SepAudReadUnc(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*, uint32_t)
{
  return kNotSupported;
}
uint32_t CAMediaFile::SepAudWrite(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*)
{
  return kNotSupported;
}
uint32_t CAMediaFile::SepAudRead(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*)
{
  return kNotSupported;
}
uint32_t CAMediaFile::SepAudGetOverlappedResult(KV_OVERLAPPED*, uint32_t* bytes, int)
{
  if (bytes) *bytes = 0;
  return kNotSupported;
}
uint32_t CAMediaFile::SepAudStatus(uint32_t, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SepAudRename(const char*, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SepAudMove(const char*, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SepAudCopy(const char*, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SepAudAlias(const char*, uint32_t) { return kNotSupported; }
uint32_t CAMediaFile::SepAudDelete(uint32_t) { return kNotSupported; }

// ---------------------------------------------------------------------------
// Caption and timecode side files (slots 63 to 73): fileops.cpp.

// ---------------------------------------------------------------------------
// Accessors

uint32_t CAMediaFile::m_GetFileType() { return m_fileType; }
uint32_t CAMediaFile::m_GetfccCodec() { return m_vidInfo.bmi.compression ? m_vidInfo.bmi.compression : m_vidInfo.fccHandler; }
uint32_t CAMediaFile::m_GetOpenFlags() { return m_openFlags; }
uint32_t CAMediaFile::m_SetOpenFlags(uint32_t flags)
{
  uint32_t old = m_openFlags;
  m_openFlags = flags;
  return old;
}
void CAMediaFile::m_SetFileType(uint32_t fileType) { m_fileType = fileType; }
uint32_t CAMediaFile::m_getFileType() { return m_openFileType; }
void* CAMediaFile::m_GetHandle() { return m_hFile; }

uint32_t CAMediaFile::m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size)
{
  if (data) *data = nullptr;
  if (size) *size = 0;
  return kNotSupported;
}

uint32_t CAMediaFile::m_SetCodecPrivateData(XJQVIDEO*, uint32_t*) { return kNotSupported; }

void CAMediaFile::__Dump()
{
  ErrOut("STATUS(clipcore): object %p type %u name <%s> open %d video 0x%X audio 0x%X %dx%d fcc 0x%08X length %u\n",
         static_cast<void*>(this), m_fileType, m_fileName, (int)m_isOpen, m_videoMask, m_audioMask, m_vidInfo.bmi.width,
         m_vidInfo.bmi.height, m_vidInfo.bmi.compression, Length());
}

// ---------------------------------------------------------------------------
// Helpers of plug-ins

uint32_t CAMediaFile::m_setOpen(const char* name, uint32_t access, uint32_t shareMode, void* security,
                                uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  size_t n = name ? strlen(name) : 0;
  if (n >= sizeof m_fileName) {
    // Refused rather than cut: a shortened name is another file.
    logError("file name of %zu bytes is too long (at most %zu)", n, sizeof m_fileName - 1);
    m_fileName[0] = 0;
    return KVERR_MF_CANNOT_OPEN;
  }
  memcpy(m_fileName, name ? name : "", n + 1);
  m_openAccess = access;
  m_openShare = shareMode;
  m_openSecurity = security;
  m_openCreation = creation;
  m_openFlagsAndAttributes = flagsAndAttributes;
  m_openFileType = fileType;
  m_openForWrite = (access & MF_ACCESS_WRITE) != 0;
  m_queryOnly = (access & (MF_ACCESS_READ | MF_ACCESS_WRITE)) == 0;
  m_isOpen = true;
  return 0;
}

uint32_t CAMediaFile::m_setClose()
{
  // The file name stays: hosts and logs still name the object by it.
  m_isOpen = false;
  m_openAccess = m_openShare = m_openCreation = m_openFlagsAndAttributes = 0;
  m_openSecurity = nullptr;
  m_openForWrite = m_queryOnly = false;
  return 0;
}

bool CAMediaFile::m_fCreateFile() const
{
  return m_created || (m_openAccess & MF_ACCESS_WRITE) != 0 || m_openCreation == KV_CREATE_NEW ||
         m_openCreation == KV_CREATE_ALWAYS;
}

bool CAMediaFile::m_fQueryFile() const { return m_queryOnly; }

tagMFSTREAMHOLDER* CAMediaFile::m_AllocAStream()
{
  auto* h = static_cast<tagMFSTREAMHOLDER*>(KVAlloc(sizeof(tagMFSTREAMHOLDER)));
  if (!h) return nullptr;
  h->lastFrame = -1;
  h->nextFrame = -1;
  return h;
}

tagMFSTREAMHOLDER* CAMediaFile::m_streamHolder(int slot, uint32_t kind)
{
  if (slot < 0 || slot >= MF_STREAM_SLOTS) return nullptr;
  tagMFSTREAMHOLDER*& h = m_streams[slot];
  if (!h) h = m_AllocAStream();
  if (!h) {
    ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
    return nullptr;
  }
  h->kind = kind;
  return h;
}

void CAMediaFile::m_FreeAStream(tagMFSTREAMHOLDER* holder)
{
  if (!holder) return;
  // Forget it in the table too, so the destructor does not free it again.
  for (auto& s : m_streams)
    if (s == holder) s = nullptr;
  KVFree(holder);
}

uint32_t CAMediaFile::m_recalcAudio()
{
  m_fixXJQStruct(&m_audInfo);
  const XJQWAVEFORMAT& w = m_audInfo.wfx;
  uint32_t rate = m_vidInfo.rate ? m_vidInfo.rate : m_sysInfo.rate;
  uint32_t scale = m_vidInfo.rate ? m_vidInfo.scale : m_sysInfo.scale;
  if (!scale) scale = 1;
  m_audClkPosition = m_audClkRemainder = m_audClkLast = 0;
  m_audClkNum = (int64_t)w.samplesPerSec * scale;
  m_audClkDen = rate;
  if (!rate || !w.samplesPerSec || !w.channels) {
    m_samplesPerFrame = 0;
    m_audioBytesPerFrame = m_audioReadSize = 0;
    return 0;
  }
  // A read carries one stereo pair; frames of a fractional rate carry one
  // sample more now and then, so the size is the larger count.
  uint64_t spf = ((uint64_t)m_audClkNum + rate - 1) / rate;
  uint32_t bytesPerSample = w.bitsPerSample ? (w.bitsPerSample + 7u) / 8u : w.blockAlign / w.channels;
  uint32_t pairChannels = w.channels < 2 ? w.channels : 2;
  m_samplesPerFrame = (uint32_t)spf;
  m_audioBytesPerFrame = (uint32_t)(spf * bytesPerSample * pairChannels);
  m_audioReadSize = m_audioBytesPerFrame;
  return 0;
}

uint32_t CAMediaFile::m_fixXJQStruct(XJQVIDEO* vid)
{
  if (!vid) return kNotSupported;
  if (vid->bmi.size < sizeof(XJQBITMAPHEADER)) vid->bmi.size = sizeof(XJQBITMAPHEADER);
  vid->bmi.planes = 1;
  if (!vid->fccType) vid->fccType = XJQ_FCC('v', 'i', 'd', 's');
  const int32_t h = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
  uint32_t pitch = clipcore::videoLumaPitch(vid->bmi.compression, vid->bmi.bitCount, vid->bmi.width);
  if (pitch) {
    if (vid->bytesPerLine < pitch) vid->bytesPerLine = pitch;
    uint32_t bytes = clipcore::videoRecordBytes(*vid);
    if (bytes) vid->bmi.sizeImage = bytes;
  }
  if (vid->suggestedBufferSize < vid->bmi.sizeImage) vid->suggestedBufferSize = vid->bmi.sizeImage;
  vid->frame.left = vid->frame.top = 0;
  vid->frame.right = vid->bmi.width;
  vid->frame.bottom = h;
  return 0;
}

uint32_t CAMediaFile::m_fixXJQStruct(XJQAUDIO* aud)
{
  if (!aud) return kNotSupported;
  XJQWAVEFORMAT& w = aud->wfx;
  if (!aud->fccType) aud->fccType = XJQ_FCC('a', 'u', 'd', 's');
  if (w.formatTag == 1 || w.formatTag == 0xFFFE) {
    if (w.bitsPerSample && w.channels) w.blockAlign = (uint16_t)(w.channels * ((w.bitsPerSample + 7) / 8));
    w.avgBytesPerSec = w.samplesPerSec * w.blockAlign;
    aud->scale = w.blockAlign;
    aud->rate = w.avgBytesPerSec;
    aud->sampleSize = w.blockAlign;
  }
  return 0;
}

uint32_t CAMediaFile::m_fixXJQStruct(XJQINFO*) { return 0; }

uint32_t CAMediaFile::m_audioCheckTypes()
{
  m_audioType = m_audInfo.audioTypeFlags;
  return 0;
}

uint32_t CAMediaFile::m_addSecondaryFile(const char* name)
{
  if (!name || !*name) return kNotSupported;
  m_secondaryFiles.emplace_back(name);
  return 0;
}

uint32_t CAMediaFile::m_totalSecondaryFiles() const { return (uint32_t)m_secondaryFiles.size(); }

const char* CAMediaFile::m_getSecondaryFile(uint32_t index) const
{
  return index < m_secondaryFiles.size() ? m_secondaryFiles[index].c_str() : nullptr;
}

uint32_t CAMediaFile::m_openDefaultVideo(DFRAME** out)
{
  const int32_t h = m_vidInfo.bmi.height < 0 ? -m_vidInfo.bmi.height : m_vidInfo.bmi.height;
  uint32_t size = clipcore::videoFrameBytes(m_vidInfo.bmi.compression, m_vidInfo.bmi.bitCount, m_vidInfo.bmi.width, h);
  if (!size) size = m_vidInfo.bmi.sizeImage ? m_vidInfo.bmi.sizeImage : m_vidInfo.suggestedBufferSize;
  if (!out) return size;
  *out = nullptr;
  if (!size) return 0;
  if (m_defaultVideo && m_defaultVideo->capacity < size) DFrameMem(DFM_FREE, 0, 0, &m_defaultVideo);
  if (!m_defaultVideo) {
    if (DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &m_defaultVideo) != 0 || !m_defaultVideo) {
      m_defaultVideo = nullptr;
      logError("no memory for a default frame of %u bytes", size);
      return 0;
    }
    fillBlack(m_defaultVideo->data, size, m_vidInfo.bmi.compression);
    m_defaultVideo->length = size;
  }
  // The frame stays the object's; callers must not free it.
  *out = m_defaultVideo;
  return size;
}
