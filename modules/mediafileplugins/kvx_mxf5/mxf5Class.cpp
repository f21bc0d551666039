#include "mxf5Class.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "aaf_file_writer.h"
#include "ipws_client.h"
#include "kvfcc.h"
#include "kvcfg.h"
#include "kvguidtext.h"
#include "kvlog.h"
#include "kvmem.h"
#include "mediacmd.h"
#include "mftools.h"
#include "mxfop1a.h"

namespace {

constexpr uint32_t kOpenFailed = 0xE8023026u;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kUnsupported = 0xE8024001u;
constexpr uint32_t kAAFOnlyOpen = 0x80000u; // the open's file-type flag: the AAF only, no track file
constexpr uint64_t kFooterReserve = 0x50000; // a file's body fill, footer, index and RIP at most
constexpr uint64_t kHeldLimit = 48000ull * 10 * 4 * CMFMXF5::kMaxChannels; // ten seconds of sound

const mxfUL kOpAtom = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};
const mxfUL kOpAtomMulti = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x02, 0x00, 0x00}};

// Any DNxHD or DNxHR code (a reader names them by compression ID), in
// either byte order.
bool isDnxhd(uint32_t code) { return fccIsDNxHD(code) || fccIsDNxHR(code); }

// ProRes 422, LT and HQ: the writer's essence types 77, 78, 79 (0 for
// another code).
uint32_t proresType(uint32_t code)
{
  if (code == XJQ_FCC('a', 'p', 'c', 'n')) return 77;
  if (code == XJQ_FCC('a', 'p', 'c', 's')) return 78;
  if (code == XJQ_FCC('a', 'p', 'c', 'h')) return 79;
  return 0;
}

// IMX codes by bit rate: 50, 40 or 30 Mb/s (0 for another code).
uint32_t imxMegabits(uint32_t code)
{
  static const struct {
    uint32_t code, megabits;
  } kCodes[] = {{XJQ_FCC('m', 'D', '1', '0'), 50}, {XJQ_FCC('p', 'm', 'V', 'A'), 50}, {XJQ_FCC('n', '5', 'x', 'm'), 50},
                {XJQ_FCC('p', '5', 'x', 'm'), 50}, {XJQ_FCC('m', 'D', '4', '0'), 40}, {XJQ_FCC('n', '4', 'x', 'm'), 40},
                {XJQ_FCC('p', '4', 'x', 'm'), 40}, {XJQ_FCC('m', 'D', '3', '0'), 30}, {XJQ_FCC('n', '3', 'x', 'm'), 30},
                {XJQ_FCC('p', '3', 'x', 'm'), 30}};
  for (const auto& c : kCodes)
    if (c.code == code) return c.megabits;
  return 0;
}

uint32_t bitCount(uint32_t m)
{
  uint32_t n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

const char* const kAvidKey = "Brantor\\PlugIns\\KVAvid";
const char* const kAmtKey = "Brantor\\PlugIns\\AMT";

// The plug-in's settings and their defaults, written to the store when
// missing. The asset manager's password is not among them: it is kept in
// a file of its own (ipws_client).
const struct Setting {
  const char *key, *name, *text; // text null: a number
  uint32_t number;
} kSettings[] = {
    {kAvidKey, "HeadFrameOffset", nullptr, 150},
    {kAvidKey, "DefaultTapename", "Tapename", 0},
    {kAvidKey, "IPWS_Notify_Enable", nullptr, 0},
    {kAvidKey, "IPWS_CreatePath", "/Creating/", 0},
    {kAvidKey, "IPWS_DefaultProject", "Projects/Corvane", 0},
    {kAvidKey, "KVAvid_Restore_On", nullptr, 1},
    {kAvidKey, "KVAvid_IsisNexisWrite_On", nullptr, 0},
    {kAvidKey, "KVAvid_LegacyTiming_On", nullptr, 0},
    {kAvidKey, "KVAvid_PFRMode_On", nullptr, 0},
    {kAvidKey, "KVAvid_AAFOnly_On", nullptr, 0},
    {kAvidKey, "KVAvid_UMIDNaming_On", nullptr, 0},
    {kAmtKey, "IPWS_Notify_URI", "", 0},
    {kAmtKey, "IPWS_Notify_User", "", 0},
    {kAmtKey, "IPWS_Notify_EndPoint", "", 0},
};

uint32_t settingNumber(const char* name)
{
  for (const Setting& s : kSettings)
    if (!s.text && !strcmp(s.name, name)) {
      uint32_t v = s.number;
      kvCFGValueDword(KV_CFG_SHARED, s.key, s.name, &v, 0);
      return v;
    }
  return 0;
}

std::string settingText(const char* name)
{
  for (const Setting& s : kSettings)
    if (s.text && !strcmp(s.name, name)) {
      std::string text;
      return settingWhole(s.key, s.name, &text) ? text : std::string(s.text);
    }
  return {};
}

// The UMID suffix of the clip's names: "_" and bytes 16-19 in hex.
std::string umidSuffix(const mxfUMID& u)
{
  char text[16];
  snprintf(text, sizeof text, "_%02X%02X%02X%02X", u.octet[16], u.octet[17], u.octet[18], u.octet[19]);
  return text;
}

} // namespace

CMFMXF5::CMFMXF5(uint32_t openArg) : CAMediaFile(openArg) { readSettings(); }

void CMFMXF5::readSettings()
{
  bool missing = false;
  for (const Setting& s : kSettings) {
    if (s.text) {
      if (kvCFGValueString(KV_CFG_SHARED, s.key, s.name, nullptr, nullptr, 0) == KV_CFG_E_NOT_FOUND) {
        std::string v = s.text;
        v.push_back(0);
        kvCFGValueString(KV_CFG_SHARED, s.key, s.name, &v[0], nullptr, 1);
        missing = true;
      }
    } else {
      uint32_t v = 0;
      if (kvCFGValueDword(KV_CFG_SHARED, s.key, s.name, &v, 0) == KV_CFG_E_NOT_FOUND) {
        v = s.number;
        kvCFGValueDword(KV_CFG_SHARED, s.key, s.name, &v, 1);
        missing = true;
      }
    }
  }
  if (missing) {
    kvCFGDisableSave(0);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  m_headFrameOffset = std::max<uint32_t>(settingNumber("HeadFrameOffset"), 150);
  m_defaultTapeName = settingText("DefaultTapename");
  m_createPath = settingText("IPWS_CreatePath");
  const size_t n = m_createPath.size();
  if (n && m_createPath[n - 1] != '/' && (n < 2 || m_createPath[n - 2] != '/')) m_createPath += '/';
  m_restoreIds = settingNumber("KVAvid_Restore_On") != 0;
  m_sharedStorageWrite = settingNumber("KVAvid_IsisNexisWrite_On") != 0;
  m_legacyTiming = settingNumber("KVAvid_LegacyTiming_On") != 0;
  m_pfrMode = settingNumber("KVAvid_PFRMode_On");
  m_aafOnlySetting = settingNumber("KVAvid_AAFOnly_On") != 0;
  m_umidNaming = settingNumber("KVAvid_UMIDNaming_On") == 1;
  m_ipws = ipwsReadSettings();
}

// A package identifier the host handed back (info text `id`): a UMID's
// text ("{060A2B340..." and its 64 digits) gives the whole UMID, a GUID's
// text its last 16 bytes. False when off or there is none.
bool CMFMXF5::restoredUmid(int id, mxfUMID* umid) const
{
  const char* text = xjqInfoText(&m_info, id);
  if (!m_restoreIds || !text || !*text) return false;
  if (strlen(text) >= 10 && text[0] == '{' && !strncasecmp(text + 1, "060A2B340", 9)) {
    ipwsUmidFromText(text, umid->octet);
    return true;
  }
  uint8_t guid[16];
  if (strGetGUID(text, guid) != 0) return false;
  memcpy(umid->octet + 16, guid, 16);
  return true;
}

CMFMXF5::~CMFMXF5() { Close(); }

// Info texts are the base's: blocks of the utility library's allocator.
void CMFMXF5::setInfoText(int id, const char* text)
{
  const size_t n = strlen(text);
  char* copy = static_cast<char*>(KVAlloc(n + 1));
  if (!copy) return;
  memcpy(copy, text, n + 1);
  KVFree(m_info.text[id]);
  m_info.text[id] = copy;
}

uint32_t CMFMXF5::SetMode(MEDIACMD* cmd)
{
  if (!mcmdIsValid(cmd)) return CAMediaFile::SetMode(cmd);
  const bool get = cmd->command == MCMD_GET_ITEM, set = cmd->command == MCMD_SET_ITEM;
  if (set && (cmd->item == 11 || cmd->item == 13 || cmd->item == 35)) {
    if (cmd->item == 11) m_pfrValue11 = cmd->value;
    else if (cmd->item == 13) m_pfrValue13 = cmd->value;
    else {
      m_pfrStart = cmd->value;
      m_pfrLength = cmd->end;
    }
    return uint32_t(cmd->value);
  }
  if (cmd->item != MCMD_ITEM_METADATA || (!get && !set)) return CAMediaFile::SetMode(cmd);
  const int32_t id = cmd->value;
  if (get) {
    if (id != 1 && id != 5 && id != 81) return CAMediaFile::SetMode(cmd);
    if (mcmdDataCapacity(cmd) <= MEDIACMD_TAG_SIZE) return uint32_t(cmd->value);
    const char* text = id == 1 ? m_aafPath.c_str() : xjqInfoText(&m_info, id == 5 ? 5 : XJQID_UMID);
    if (text) mcmdAnswerText(cmd, text, MEDIACMD_TAG_SIZE);
    else cmd->data[0] = 0;
    return uint32_t(cmd->value);
  }
  if (id != 0 && id != 5 && id != 64 && id != 79 && id != 81) return CAMediaFile::SetMode(cmd);
  // The text behind the sender's tag, bounded by the block.
  std::vector<char> text(mcmdDataCapacity(cmd) + 1);
  if (mcmdGetName(cmd, text.data(), text.size()) < 0) return uint32_t(cmd->value);
  switch (id) {
  case 0:
    m_clipName = text.data();
    cmd->value = renameAsset();
    break;
  case 5: setInfoText(5, text.data()); break;
  case 64: setInfoText(65, text.data()); break; // the tape name
  case 79:
    if (strlen(text.data()) < 4096) m_aafFolder = text.data();
    break;
  case 81:
    setInfoText(XJQID_UMID, text.data());
    if (cmd->flags & MCMDF_START) m_restoreIds = cmd->start != 0;
    if (cmd->flags & MCMDF_END) m_legacyTiming = cmd->end != 0;
    if (cmd->flags & MCMDF_SPEED) m_pfrMode = uint32_t(cmd->speed);
    break;
  }
  return uint32_t(cmd->value);
}

int32_t CMFMXF5::renameAsset()
{
  const char* asset = xjqInfoText(&m_info, XJQID_UMID);
  if (!asset || !*asset) return -1;
  if (!m_ipws.on()) return 0;
  ipwsRename(m_ipws, asset, m_clipName);
  m_renameSent = true;
  return 0;
}

uint32_t CMFMXF5::fail(const std::string& why)
{
  ErrOut("ERROR(kvx_MXF5): '%s': %s\n", m_path.c_str(), why.c_str());
  return kWriteFailed;
}

uint32_t CMFMXF5::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!m_closed) Close();
  if (!name || !*name) return kOpenFailed;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  if (!m_fCreateFile()) {
    ErrOut("ERROR(kvx_MXF5): '%s': this plug-in only writes Avid OP-Atom clips\n", name);
    m_setClose();
    return 0xFFFFFFFFu;
  }
  m_path = name;
  m_basePath = m_path;
  const size_t dot = m_basePath.find_last_of('.'), slash = m_basePath.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) m_basePath.erase(dot);
  m_creating = true;
  m_aafOnly = m_aafOnlySetting || (fileType & kAAFOnlyOpen);
  m_aafOnlyFrames = 0;
  m_aafPath.clear();
  m_firstAafPath.clear();
  m_failed = false;
  m_closed = false;
  m_haveVideo = false;
  m_channels = 0;
  m_held.clear();
  m_heldBytes = 0;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", "MXF Avid OP Atom");
  return 0;
}

uint32_t CMFMXF5::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (m_video) return 0; // the clip stands once its files exist
  if (!vid && aud && m_haveVideo) {
    // The clip's channels are those of its description: another audio
    // record would add channels no track list has room for.
    ErrOut("ERROR(kvx_MXF5): '%s': the clip's sound is described already (%u channels); a second audio record is refused\n",
           m_path.c_str(), unsigned(m_channels));
    return kUnsupported;
  }
  if (!vid) {
    ErrOut("ERROR(kvx_MXF5): '%s': an OP-Atom clip needs pictures\n", m_path.c_str());
    return kUnsupported;
  }
  const uint32_t code = vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
  m_dvType = 0;
  if (fccIsDv25(code)) {
    const bool pal = std::abs(vid->bmi.height) == 576;
    if (vid->bmi.width != 720 || (!pal && std::abs(vid->bmi.height) != 480)) {
      ErrOut("ERROR(kvx_MXF5): '%s': DV 25 pictures are 720x576 or 720x480\n", m_path.c_str());
      return kUnsupported;
    }
    // DV is two fields a frame unless the record says it is progressive.
    const bool progressive = vid->pictureFlags && !(vid->pictureFlags & XJQVID_FRAMETYPE_FIELDS);
    m_dvType = progressive ? (pal ? 39 : 40) : (pal ? 37 : 38);
  }
  m_avciType = 0;
  if (fccIsAVCi(code)) {
    // Class 100 only; the code's last character says 1080 fields ("5", "6").
    const char cls = char(code) == 'a' ? char(code >> 16) : char(code >> 8);
    const char last = char(code) == 'a' ? char(code >> 24) : char(code);
    const uint32_t h = uint32_t(std::abs(vid->bmi.height));
    if (cls == '1' && h == 720) m_avciType = 19;
    else if (cls == '1' && h == 1080)
      m_avciType = (last == '5' || last == '6' || (vid->pictureFlags & XJQVID_FRAMETYPE_FIELDS)) ? 16 : 15;
  }
  m_imxType = 0;
  if (const uint32_t mb = imxMegabits(code)) {
    // 625 lines at 25 frames a second, 525 at 29.97; each rate's pair of types.
    const bool pal = vid->rate * 1001u != vid->scale * 30000u;
    m_imxType = (mb == 30 ? 9 : mb == 40 ? 11 : 13) + (pal ? 0 : 1);
  }
  m_mpeg2 = fccIsMpeg(code) && !fccIsIMX(code) && !m_imxType;
  if (!isDnxhd(code) && !proresType(code) && !m_dvType && !m_avciType && !m_mpeg2 && !m_imxType) {
    char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
    ErrOut("ERROR(kvx_MXF5): '%s': pictures of '%s' are not written yet (DNxHD, DNxHR, ProRes 422, LT and HQ, DV 25, AVC-Intra 100, IMX and MPEG-2 long GOP only)\n", m_path.c_str(), text);
    return kUnsupported;
  }
  if (aud && aud->wfx.channels > kMaxChannels) {
    ErrOut("ERROR(kvx_MXF5): '%s': %u sound channels; an OP-Atom clip takes up to %u\n", m_path.c_str(),
           unsigned(aud->wfx.channels), unsigned(kMaxChannels));
    return kUnsupported;
  }
  if (aud && aud->wfx.channels && aud->wfx.samplesPerSec != 48000) {
    ErrOut("ERROR(kvx_MXF5): '%s': sound at %u Hz; OP-Atom sound is 48 kHz\n", m_path.c_str(),
           unsigned(aud->wfx.samplesPerSec));
    return kUnsupported;
  }
  m_width = uint32_t(vid->bmi.width);
  m_height = uint32_t(std::abs(vid->bmi.height));
  m_rate = vid->rate ? vid->rate : 25;
  m_scale = vid->scale ? vid->scale : 1;
  m_haveVideo = true;
  m_proresType = proresType(code);
  m_interlaced = (vid->pictureFlags & XJQVID_FRAMETYPE_FIELDS) != 0;
  m_vidInfo = *vid;
  m_videoMask = 1;
  if (aud && aud->wfx.channels) {
    m_channels = aud->wfx.channels;
    m_bitsPerSample = aud->wfx.bitsPerSample > 16 ? 24 : 16;
    m_audInfo = *aud;
    m_audioMask = (1u << m_channels) - 1;
  }
  return 0;
}

// The clip on its first picture: the compression ID it names lays out the
// picture track; one track a sound channel.
bool CMFMXF5::createClip(const uint8_t* firstFrame, uint32_t size, bool captions)
{
  const bool dnxhd = !m_proresType && !m_dvType && !m_avciType && !m_mpeg2 && !m_imxType;
  mxfw::Mpeg2Picture mpeg;
  if (m_mpeg2 && (!mxfw::parseMpeg2Picture(firstFrame, size, &mpeg) || !mpeg.sequenceHeader)) {
    fail("the first picture opens no MPEG-2 sequence");
    return false;
  }
  const uint32_t id = dnxhd ? mxfw::dnxhdFrameId(firstFrame, size) : 0;
  mxfw::DnxhdFrame f{};
  if (dnxhd && (!id || !mxfw::dnxhdFrame(id, &f, m_width, m_height))) {
    fail("the first picture is not a DNxHD frame this writer takes");
    return false;
  }
  mxfTimestamp now;
  mxf_get_timestamp_now(&now);
  mxfUMID material;
  mxf_generate_umid(&material);
  restoredUmid(XJQID_UMID, &material);
  const mxfUL& op = m_channels ? kOpAtomMulti : kOpAtom;
  OPAtomTrackParams p;
  p.editRate = {int32_t(m_rate), int32_t(m_scale)};
  p.width = m_width;
  p.height = m_height;
  p.maxFrameSize = f.bytes;
  p.interlaced = m_proresType && m_interlaced;
  const std::string format = m_proresType ? "ProRes " + std::to_string(m_proresType)
                             : m_dvType   ? std::string("DV 25")
                             : m_avciType ? std::string("AVC-Intra 100")
                             : m_mpeg2    ? std::string("MPEG-2 long GOP")
                             : m_imxType  ? "IMX " + std::to_string(m_imxType <= 10 ? 30 : m_imxType <= 12 ? 40 : 50)
                                          : "DNxHD " + std::to_string(id);
  if (m_dvType) {
    p.maxFrameSize = m_height == 576 ? 144000 : 120000;
    p.aspect = {4, 3};
  }
  if (m_imxType) {
    p.maxFrameSize = imxFrameBytes(m_imxType);
    p.aspect = {4, 3};
    p.interlaced = true;
  }
  p.formatName.assign(format.begin(), format.end());
  // With UMID naming every name of the clip carries the material
  // package's suffix, so clips of one name do not collide.
  if (m_umidNaming) m_basePath += umidSuffix(material);
  const size_t slash = m_basePath.find_last_of('/');
  p.sourceName = slash == std::string::npos ? m_basePath : m_basePath.substr(slash + 1);
  // On shared storage the files grow in the creating folder and are moved
  // beside the clip's other files at close.
  m_writeBasePath = m_sharedStorageWrite && !m_aafOnly ? m_createPath + p.sourceName : m_basePath;
  p.fileBasePath = m_writeBasePath;
  p.mediaBasePath = m_basePath;
  m_clipName = p.sourceName;
  // The AAF beside the track files, or in the folder the host named.
  std::string aafFolder = m_aafFolder.empty() ? (slash == std::string::npos ? std::string() : m_basePath.substr(0, slash + 1))
                                              : m_aafFolder;
  if (!aafFolder.empty() && aafFolder.back() != '/') aafFolder += '/';
  m_aafPath = aafFolder + p.sourceName + ".aaf";
  m_firstAafPath = aafFolder + p.sourceName + "_first.aaf";
  OPAtomClip clip;
  clip.material = material;
  mxf_generate_umid(&clip.tape);
  restoredUmid(5, &clip.tape);
  const char* tape = xjqInfoText(&m_info, 65);
  clip.tapeName = tape && *tape ? tape : m_defaultTapeName;
  const int32_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
  const int32_t tcType = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
  const int64_t start = tc > 0 ? tc : 0;
  // The track files' timecode start and where they start on that tape:
  // legacy timing counts from 0, a partial file from the host's start.
  clip.startTimecode = m_legacyTiming ? 0 : pfrClip() ? m_pfrStart : start;
  clip.tapeStart = start - clip.startTimecode;
  const uint32_t fps = uint32_t((p.editRate.numerator + p.editRate.denominator / 2) / p.editRate.denominator);
  clip.dropFrame = mxfw::dropFrameAt(tcType == 4 || tcType == 32, fps);
  m_tapeName = clip.tapeName;
  m_startTimecode = start;
  m_dropFrame = clip.dropFrame;
  m_formatName = format;
  m_material = material;
  clip.tracks.push_back({1, 1, true, {}});
  for (uint32_t c = 0; c < m_channels; ++c) clip.tracks.push_back({2 + c, 1 + c, false, {}});
  if (captions) clip.tracks.push_back({2 + m_channels, 1, false, {}, true});
  for (OPAtomClipTrack& t : clip.tracks) mxf_generate_umid(&t.filePackage);
  try {
    m_video = m_proresType ? createProresTrack(p, m_proresType)
              : m_dvType   ? createDVCTrack(p, m_dvType)
              : m_avciType ? createAVCiTrack(p, m_avciType)
              : m_mpeg2    ? createXDCAMTrack(p, mpeg)
              : m_imxType  ? createIMXTrack(p, m_imxType)
                           : createDNXTrack(p, id);
    if (!m_video) return false;
    m_video->createHeaderMetadata(now, clip, clip.tracks[0].filePackage, op);
    for (uint32_t c = 0; c < m_channels; ++c) {
      OPAtomTrackParams a = p;
      a.trackIndex = 2 + c;
      a.trackNumber = 1 + c;
      m_audio.push_back(createPCMTrack(a, m_bitsPerSample / 8));
      m_audio.back()->createHeaderMetadata(now, clip, clip.tracks[1 + c].filePackage, op);
    }
    if (captions) {
      OPAtomTrackParams d = p;
      d.trackIndex = 2 + m_channels;
      d.trackNumber = 1;
      m_data = createDataTrack(d);
      m_data->createHeaderMetadata(now, clip, clip.tracks.back().filePackage, op);
    }
  } catch (const mxfpp::MXFException& e) {
    fail(std::string("header metadata: ") + e.what());
    return false;
  }
  if (m_aafOnly) return true; // no track file
  bool ok = m_video->createFile();
  for (auto& t : m_audio) ok = t->createFile() && ok;
  if (m_data) ok = m_data->createFile() && ok;
  // Room for every file's footer kept aside: when the disk fills up, it
  // is given back so the files still end complete.
  std::string why;
  ok = m_reserve.hold(m_writeBasePath + "_footers.reserve", kFooterReserve * (1 + m_audio.size() + (m_data ? 1 : 0)), &why) && ok;
  if (!ok) releaseReserve();
  return ok;
}

// One pass over the block: each channel of the mask gathered (24-bit
// sound from the upper three bytes of its 32-bit container) and written.
uint32_t CMFMXF5::writeSound(uint32_t mask, const uint8_t* data, uint32_t count, uint32_t bytes)
{
  const uint32_t n = bitCount(mask);
  const uint32_t out = m_bitsPerSample / 8;
  m_channelBuffer.resize(size_t(count) * out);
  uint32_t k = 0;
  for (uint32_t ch = 0; ch < 32; ++ch) {
    if (!(mask & (1u << ch))) continue;
    const uint32_t slot = k++;
    if (ch >= m_audio.size()) continue; // a channel the clip does not have
    uint8_t* dst = m_channelBuffer.data();
    const uint8_t* src = data + size_t(slot) * bytes;
    const size_t stride = size_t(n) * bytes;
    const uint32_t skip = bytes - out; // the low byte of a 32-bit container
    for (uint32_t s = 0; s < count; ++s, src += stride, dst += out) memcpy(dst, src + skip, out);
    if (!m_audio[ch]->write(m_channelBuffer.data(), count * out)) {
      m_failed = true;
      releaseReserve();
      return fail("sound channel " + std::to_string(ch + 1) + " not written");
    }
  }
  return 0;
}

uint32_t CMFMXF5::Write(uint32_t, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (m_failed) return kWriteFailed;
  if (!m_creating || !m_haveVideo) return fail("Write before the clip is described");
  if (!rec || !rec->data) return fail("frame record without data");
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_AUDIO) {
    const uint32_t n = bitCount(channelMask);
    if (!count || !n) return 0;
    const uint32_t bytes = uint32_t(rec->length / (uint64_t(count) * n));
    if ((bytes != 2 && bytes != 4) || rec->length > rec->capacity || uint64_t(bytes) * count * n != rec->length)
      return fail(std::to_string(rec->length) + " bytes for " + std::to_string(count) + " samples of " +
                  std::to_string(n) + " channels");
    if (bytes * 8 < m_bitsPerSample) return fail("16-bit sound for a 24-bit clip");
    if (!m_video) {
      if (m_heldBytes + rec->length > kHeldLimit) return fail("too much sound before the first picture");
      m_held.push_back({channelMask, count, bytes, std::vector<uint8_t>(rec->data, rec->data + rec->length)});
      m_heldBytes += rec->length;
      return 0;
    }
    if (m_aafOnly) return 0;
    return writeSound(channelMask, rec->data, count, bytes);
  }
  if (kind != MF_READ_VIDEO) return fail("unknown stream kind");
  const uint32_t size = rec->length ? rec->length : rec->capacity;
  if (size > rec->capacity) return fail("frame record shorter than its length");
  const uint32_t captionBytes = std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption));
  if (!m_video) {
    m_anc = mxfw::AncPackets();
    if (!createClip(rec->data, size, mxfw::AncPackets::carriesCaptions(rec->captionFlags, captionBytes))) {
      m_failed = true;
      return kWriteFailed;
    }
  }
  if (m_aafOnly) {
    // Only the clip's length counts.
    m_aafOnlyFrames += count ? count : 1;
    m_vidInfo.length = uint32_t(m_aafOnlyFrames);
    m_held.clear();
    m_heldBytes = 0;
    return 0;
  }
  if (m_dvType && size != (m_height == 576 ? 144000u : 120000u))
    return fail("DV picture of " + std::to_string(size) + " bytes");
  const uint8_t* picture = rec->data;
  uint32_t pictureBytes = size;
  if (m_imxType && pictureBytes != imxFrameBytes(m_imxType)) {
    // Each IMX frame fills the format's size: a shorter coded picture is
    // padded with zero bytes (stuffing a decoder skips).
    const uint32_t want = imxFrameBytes(m_imxType);
    if (pictureBytes > want)
      return fail("IMX picture of " + std::to_string(pictureBytes) + " bytes, over the format's " + std::to_string(want));
    m_picture.assign(picture, picture + pictureBytes);
    m_picture.resize(want, 0);
    picture = m_picture.data();
    pictureBytes = want;
  }
  if (m_avciType) {
    // A reader's parameter header in front, or length-prefixed units:
    // the file holds the H.264 byte stream.
    if (!mxfw::avcIntraByteStream(rec->data, size, &m_picture)) return fail("the picture is not AVC-Intra");
    picture = m_picture.data();
    pictureBytes = uint32_t(m_picture.size());
  }
  if (!m_video->write(picture, pictureBytes)) {
    m_failed = true;
    releaseReserve();
    return fail("picture not written");
  }
  if (m_data) {
    // Every picture its element: its captions, or none.
    m_anc.frameElement(rec->captionFlags, captionBytes, rec->caption, uint32_t(sizeof rec->caption), &m_ancValue);
    if (!m_data->write(m_ancValue.data(), uint32_t(m_ancValue.size()))) {
      m_failed = true;
      releaseReserve();
      return fail("caption data not written");
    }
  }
  m_vidInfo.length = m_video->frameCount();
  for (const HeldSound& h : m_held)
    if (const uint32_t r = writeSound(h.mask, h.data.data(), h.count, h.bytes)) return r;
  m_held.clear();
  m_heldBytes = 0;
  return 0;
}

uint32_t CMFMXF5::Close()
{
  if (m_closed) return 0;
  m_closed = true;
  releaseReserve();
  uint32_t result = m_failed ? kWriteFailed : 0;
  // Every file's material package gives the clip's lengths.
  const int64_t frames = m_aafOnly ? m_aafOnlyFrames : m_video ? m_video->frameCount() : 0;
  const int64_t samples = m_aafOnly ? int64_t(double(frames) * m_scale / m_rate * 48000.0)
                          : m_audio.empty() ? 0 : m_audio.front()->frameCount();
  std::vector<OPAtomTrack*> tracks;
  if (m_video) tracks.push_back(m_video.get());
  for (auto& t : m_audio) tracks.push_back(t.get());
  if (m_data) tracks.push_back(m_data.get());
  for (OPAtomTrack* t : tracks) {
    t->setClipDurations(frames, samples);
    if (m_aafOnly)
      t->finishAAFOnly(uint32_t(t->isSound() ? samples : frames));
    else if (!t->finishFile())
      result = kWriteFailed;
  }
  // From the creating folder to the clip's: a file that cannot be moved
  // stays where it was written, and the clip gets no AAF naming it.
  if (m_video && !result && m_writeBasePath != m_basePath)
    for (OPAtomTrack* t : tracks)
      if (!t->moveToMediaPath()) result = kWriteFailed;
  // The clip file only names whole clips: after a failure the track files
  // are still readable, but no AAF describes them.
  if (m_video && !result) {
    // The asset manager hears of whole clips only; its answer never fails
    // the clip.
    if (!writeClipFiles(frames)) {
      result = kWriteFailed;
    } else if (m_ipws.on()) {
      if (pfrClip()) ipwsCheckInAAF(m_ipws, m_firstAafPath, true);
      ipwsCheckInAAF(m_ipws, m_aafPath, false);
      if (!m_aafOnly) sendHeadFrame();
    }
  }
  m_video.reset();
  m_audio.clear();
  m_data.reset();
  m_held.clear();
  m_creating = false;
  const uint32_t closed = m_setClose();
  // The asset the host renamed while recording is the checked-in clip's
  // now: the rename goes again.
  if (m_renameSent) renameAsset();
  return result ? result : closed;
}

// NAME.aaf beside the track files, written once they are complete; in
// partial-file mode NAME_first.aaf before it, both over the host's span
// of the clip.
bool CMFMXF5::writeClipFiles(int64_t frames)
{
  std::vector<OPAtomTrack*> tracks{m_video.get()};
  for (auto& t : m_audio) tracks.push_back(t.get());
  if (m_data) tracks.push_back(m_data.get());
  AAFClipValues clip;
  clip.tapeName = m_tapeName;
  clip.duration = frames;
  clip.startTimecode = m_startTimecode;
  if (pfrClip()) {
    clip.duration = m_pfrLength;
    clip.startTimecode = m_legacyTiming ? 0 : m_pfrStart;
    clip.fileStartPosition = m_legacyTiming ? m_pfrStart : 0;
  }
  clip.dropFrame = m_dropFrame ? 1 : 0;
  clip.rate = {int32_t(m_rate), int32_t(m_scale)};
  clip.width = int32_t(m_width);
  clip.height = int32_t(m_height);
  clip.info = &m_info;
  const uint32_t fps = uint32_t(double(m_rate) / double(m_scale) + 0.5);
  const int64_t f = clip.duration;
  char text[32];
  snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", unsigned(f / (3600 * fps) % 24), unsigned(f / (60 * fps) % 60),
           unsigned(f / fps % 60), m_dropFrame ? ';' : ':', unsigned(f % fps));
  clip.texts[0] = text;
  const std::string& video = m_video->fileName();
  const size_t slash = video.find_last_of('/');
  clip.texts[6] = slash == std::string::npos ? video : video.substr(slash + 1);
  clip.texts[7] = m_formatName;
  if (pfrClip() && !createAAFFile(m_firstAafPath, tracks, clip, false, "first AAF file")) return false;
  return createAAFFile(m_aafPath, tracks, clip, pfrClip());
}

// The clip's first picture, a quarter of its size, as the asset's head
// frame: a JPEG of a name of its own in the temporary folder, removed
// after it is sent.
void CMFMXF5::sendHeadFrame()
{
  // The set frame, or the last one of a shorter clip.
  const int64_t frames = m_video->frameCount();
  const uint32_t frame = uint32_t(std::min<int64_t>(m_headFrameOffset, frames > 0 ? frames - 1 : 0));
  ipwsSendHeadFrame(m_ipws, m_video->fileName(), frame, m_material.octet, "kvx_MXF5");
}
