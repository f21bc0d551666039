#include "mfcodecoptions.h"
#include "amtClass.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "kvcc.h"
#include "kvcfg.h"
#include "kvfcc.h"
#include "kvguidtext.h"
#include "kvlog.h"
#include "kvmem.h"
#include "kvos.h"
#include "mediacmd.h"
#include "mftools.h"
#include "mxfop1a.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace fs = std::filesystem;

namespace {

const char* const kAmtKey = "Brantor\\PlugIns\\AMT";

uint32_t setting(const char* name, uint32_t dflt, bool* missing)
{
  uint32_t v = dflt;
  if (kvCFGValueDword(KV_CFG_SHARED, kAmtKey, name, &v, 0) == KV_CFG_E_NOT_FOUND) {
    v = dflt;
    kvCFGValueDword(KV_CFG_SHARED, kAmtKey, name, &v, 1);
    *missing = true;
  }
  return v;
}

std::string rational(const char* element, int64_t n, int64_t d)
{
  return "<mpmad:" + std::string(element) + "><mpct:Numerator>" + std::to_string(n) + "</mpct:Numerator><mpct:Denominator>" +
         std::to_string(d) + "</mpct:Denominator></mpmad:" + element + ">";
}

bool isDnx(uint32_t code)
{
  // The host's own codes, and those of the codec list: "AVd0".."AVd9" and
  // "AV10" stored high byte first, and the DNxHR/444 "dnr?"/"dnx4" ones.
  switch (code) {
  case 0x41563130u:  // AV10
  case 0x646E7834u:  // dnx4
  case 0x646E7241u:  // dnrA
  case 0x646E7268u:  // dnrh
  case 0x646E7271u:  // dnrq
  case 0x646E7273u:  // dnrs
  case 0x646E726Cu:  // dnrl
    return true;
  default:
    return code == XJQ_FCC('A', 'V', 'd', 'n') || code == XJQ_FCC('A', 'V', 'd', 'h') || (code & 0xFFFFFFu) == 0x645641u ||
           ((code >> 8) == 0x415664u && (code & 0xFFu) >= '0' && (code & 0xFFu) <= '9');
  }
}

// How the toolkit is told each picture coding: one row a handler code.
// Stored sizes of 0 are the record's own; a layout of -1 follows the
// record's field flag (interlaced gives `fieldLayout`).
struct PictureRow {
  uint32_t code;
  const char* encoding;
  uint32_t bitRate;  // 0: no VideoBitRate element
  uint32_t depth, black, white, range;
  int layout, fieldLayout;
  uint32_t storedH, storedW, line1, line2;
  uint32_t vsub, siting;
  bool sampledAsStored;  // the sampled area is the stored one (one field)
  bool activeArea;       // the active-area form: no frame precharge, no CDCI block
};

constexpr PictureRow kPictureRows[] = {
    {0x32767579u, "DNxUncompressed Standard Format", 0, 8, 16, 235, 225, -1, 3, 0, 0, 0, 0, 1, 0, false, false},
    {0x41566430u, "VC-3 1253", 145345000, 8, 16, 235, 225, 0, 0, 1080, 1920, 0, 0, 1, 0, false, false},
    {0x41566432u, "VC-3 1237", 145345000, 8, 16, 235, 225, 0, 0, 1080, 1920, 0, 0, 1, 0, false, false},
    {0x41566434u, "VC-3 1241", 145345000, 10, 64, 940, 897, 1, 1, 540, 1920, 21, 584, 1, 0, false, false},
    {0x41566435u, "VC-3 1242", 145345000, 8, 16, 235, 225, 1, 1, 540, 1920, 21, 584, 1, 0, true, false},
    {0x41566436u, "VC-3 1243", 145345000, 8, 16, 235, 225, 1, 1, 540, 1920, 21, 584, 1, 0, false, false},
    {0x41566437u, "VC-3 1250", 145345000, 10, 64, 940, 897, 0, 0, 720, 1280, 0, 0, 1, 0, false, false},
    {0x41566438u, "VC-3 1251", 145345000, 8, 16, 235, 225, 1, 1, 720, 1280, 0, 0, 1, 0, false, false},
    {0x41566439u, "VC-3 1252", 145345000, 8, 16, 235, 225, 0, 0, 720, 1280, 0, 0, 1, 0, false, false},
    {0x646E7241u, "VC-3 1270", 145345000, 8, 0, 255, 255, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x646E7268u, "VC-3 1272", 145345000, 8, 16, 235, 225, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x646E726Cu, "VC-3 1274", 145345000, 8, 16, 235, 225, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x646E7273u, "VC-3 1273", 145345000, 8, 16, 235, 225, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x646E7271u, "VC-3 1271", 145345000, 10, 64, 940, 897, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x41563130u, "VC-3 1271", 145345000, 10, 64, 940, 897, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x61693136u, "AVC-Intra 100", 145345000, 10, 64, 940, 897, 0, 0, 0, 0, 0, 0, 1, 0, false, false},
    {0x61693536u, "AVC-Intra 50", 145345000, 10, 64, 940, 897, 0, 0, 0, 0, 0, 0, 2, 4, false, false},
    {0x78617634u, "AVC-Intra 4:2:2 Unconstrained", 145345000, 10, 64, 940, 897, 0, 0, 2160, 3840, 0, 0, 1, 0, false, true},
};
// MPEG-2 (any code fccIsMpeg takes); its stored area goes by the height.
constexpr PictureRow kMpeg2Row = {0, "XDCAM-HD 50", 50000000, 8, 16, 235, 225, -1, 1, 0, 0, 0, 0, 1, 0, false, false};

// A long-GOP record's group length: its own when 1 to 128, else the
// usual 12 at 24, 25 and 50 frames a second and 15 otherwise.
uint32_t groupOf(const XJQVIDEO& vid)
{
  if (vid.editCount >= 1 && vid.editCount <= 128) return vid.editCount;
  return vid.rate == 24 || vid.rate == 25 || vid.rate == 50 ? 12 : 15;
}

// True when a byte stream holds an IDR slice (NAL type 5).
bool hasIdr(const uint8_t* p, size_t n)
{
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) return true;
  return false;
}

// The row of a handler code, as the table holds it or byte-swapped (the
// host's own "AVd5" spelling of "5dVA"); null when none.
const PictureRow* pictureRow(uint32_t code)
{
  const uint32_t swapped = (code >> 24) | ((code >> 8) & 0xFF00u) | ((code << 8) & 0xFF0000u) | (code << 24);
  for (const PictureRow& r : kPictureRows)
    if (r.code == code || r.code == swapped) return &r;
  return nullptr;
}

// A DNxHD code that names no compression ID ("AVdn", "AVdh", "dnx4"):
// the row of the ID such pictures have at this size.
const PictureRow* dnxRowBySize(uint32_t width, uint32_t height, bool interlaced)
{
  if (width > 1920 || height > 1080) return pictureRow(0x646E7268u);  // DNxHR HQ
  if (height <= 720) return pictureRow(0x41566439u);
  return pictureRow(interlaced ? 0x41566435u : 0x41566430u);
}

// A host's UMID text as the asset manager's mob identifier. A 38-character
// text ("{GUID}") is the material number after the fixed prefix
// "060a2b340101010101010f0013-000000-"; a braced whole UMID ("{060A2B340...")
// is taken as it is; anything else (or none) gets a new UMID.
enum class MobFrom { Material, Whole, Fresh };
std::string mobIdentifier(const char* text, MobFrom* from)
{
  static const uint8_t kPrefix[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0f, 0x00, 0x13, 0x00, 0x00, 0x00};
  uint8_t umid[32];
  uint8_t guid[16];
  const size_t n = text ? strlen(text) : 0;
  if (n == 38 && strGetGUID(text, guid) == 0) {
    memcpy(umid, kPrefix, 16);
    memcpy(umid + 16, guid, 16);
    *from = MobFrom::Material;
  } else if (n >= 10 && text[0] == '{' && !strncasecmp(text + 1, "060A2B340", 9)) {
    ipwsUmidFromText(text, umid);
    *from = MobFrom::Whole;
  } else {
    mxfUMID fresh;
    mxf_generate_umid(&fresh);
    memcpy(umid, fresh.octet, 32);
    *from = MobFrom::Fresh;
  }
  return ipwsMobIdText(umid);
}

}  // namespace

// The toolkit's events: logged, and only while the object listens.
class CMFAMT::Notifier : public MediaProcessor::IEventNotifier {
public:
  void setOwner(CMFAMT* owner)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = owner;
  }
  // Frames the chain has written, of the track furthest behind.
  void progress(uint64_t frames) override { m_processed.store(frames); }
  uint64_t processed() const { return m_processed.load(); }
  void restart() { m_processed.store(0); }
  void warning(const std::wstring& text) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool proxy = m_owner && m_owner->m_proxy;
    ErrFmtOut(0x80000000u, 0, 0, "%s", ("\n" + std::string(proxy ? "AMT3ProxyProcessor::onWarning: " : "AMT3Processor::onWarning: ") +
                                         MediaProcessor::toNarrow(text) + ".\n").c_str());
  }
  void finalState(bool ok, const std::wstring& text) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): the job ended: %s\n", MediaProcessor::toNarrow(text).c_str());
  }
  void location(const std::wstring& path) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owner) return;
    ErrFmtOut(0x40000000u, 0, 0,
              m_owner->m_proxy ? "\nAMT3ProxyProcessor::onMediaAssetLocationChanged %d %d." : "\nAMT3Processor::onMediaAssetLocationChanged %d %d.",
              0, 1);
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_amt): writing %s\n", MediaProcessor::toNarrow(path).c_str());
  }

private:
  std::mutex m_mutex;
  CMFAMT* m_owner = nullptr;
  std::atomic<uint64_t> m_processed{0};
};

void CMFAMT::preloadToolkit()
{
  static std::mutex mutex;
  static bool preloaded = false;
  std::lock_guard<std::mutex> lock(mutex);
  bool missing = false;
  const uint32_t preload = setting("PreLoadAMTDlls", 0, &missing);
  if (missing) {
    kvCFGDisableSave(0);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  if (!preload || preloaded) return;
  preloaded = true;
  MediaProcessor::initialize(nullptr);  // a use never given back
  ErrFmtOut(0x40000000u, 0, 0, "kvx_amt: PreLoadAMTDlls: the toolkit is initialised (it is part of this plug-in: nothing to load)\n");
}

CMFAMT::CMFAMT(uint32_t openArg) : CAMediaFile(openArg), m_notifier(std::make_unique<Notifier>()) { readSettings(); }

void CMFAMT::readSettings()
{
  bool missing = false;
  m_createDir = setting("CreateDir", 0, &missing);
  m_clearDir = setting("ClearDir", 0, &missing);
  m_deleteThumb = setting("DeleteThumb", 1, &missing);
  m_deleteAaf = setting("DeleteAAF", 0, &missing);
  m_disableAnc = setting("DisableANC", 0, &missing);
  m_disableProxyAudio = setting("DisableProxyAudio", 0, &missing);
  m_closeTimeoutFrames = amtCloseTimeoutFrames(setting("IPWS_Close_Timeout_Frames", 2000, &missing));
  m_drainRoundMs = std::max<uint32_t>(setting("IPWS_Close_Round_Ms", 100, &missing), 1);
  m_backupFlags = setting("BackupFlags", 0, &missing);
  m_notifyProxy = setting("IPWS_Notify_Enable_Proxy", 0, &missing);
  m_disableCheckIn = setting("DisableAAFCheckIn", 0, &missing);
  m_disableProxyCheckIn = setting("DisableAAFProxyCheckIn", 0, &missing);
  // S-Log pictures: read only, never written back.
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Codecs\\SonyRaw", "SLogLut", &m_slogLut, 0);
  {
    char dir[4096] = {};
    uint32_t len = sizeof dir;
    if (kvCFGValueString(KV_CFG_SHARED, kAmtKey, "BackupDir", dir, &len, 0) == KV_CFG_E_NOT_FOUND) {
      dir[0] = 0;
      len = 1;
      kvCFGValueString(KV_CFG_SHARED, kAmtKey, "BackupDir", dir, &len, 1);
      missing = true;
    }
    dir[sizeof dir - 1] = 0;
    m_backupDir = dir;
  }
  // Stored in seconds; a second at least.
  m_hangMs = uint64_t(std::max<uint32_t>(setting("HangDetection", 3600, &missing), 1)) * 1000;
  m_headFrameOffset = std::max<uint32_t>(setting("HeadFrameOffset", 0, &missing), 150);
  m_ewc = setting("EWC_Enable", 0, &missing);
  m_ewcFlushPeriod = setting("EWC_FlushPeriod", 0, &missing);
  m_ewcSendKnownDuration = setting("EWC_SendKnownDuration", 1, &missing);
  m_notifyInterval = setting("IPWS_Notify_Interval", 10, &missing);
  if (!m_notifyInterval) m_notifyInterval = 10;
  m_notifyIntervalProxy = setting("IPWS_Notify_Interval_Proxy", 0, &missing);
  if (missing) {
    kvCFGDisableSave(0);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  m_ipws = ipwsReadSettings();
  ErrFmtOut(0x40000000u, 0, 0,
            "\nAMTSetup(EWCEnabled=%d, NotifyEnabled=%d, NotifyPeriod=%d, NotifyProxyEnabled=%d, NotifyProxyPeriod=%d, EWCFlush=%d, "
            "EWCSetKnownDur=%d) \n",
            int(m_ewc), int(m_ipws.enabled), int(m_notifyInterval), int(m_notifyProxy), int(m_notifyIntervalProxy), int(m_ewcFlushPeriod),
            int(m_ewcSendKnownDuration));
  // An editor may have the growing clip open: its folder is never cleared.
  if (m_ewc) {
    if (m_clearDir) ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): Cleardir not compatible with ewc enabled\n");
    m_clearDir = 0;
  }
}

CMFAMT::~CMFAMT()
{
  // The clip is finished first: its files are whole before they are
  // checked in or anything is removed.
  Close();
  // The proxy writer (H.264) has notification settings of its own; its
  // check-in keeps the asset's user properties.
  IpwsSettings notify = m_ipws;
  if (m_proxy) notify.enabled = m_notifyProxy != 0;
  const bool checkIn = m_proxy ? !m_disableProxyCheckIn : !m_disableCheckIn;
  if (notify.on() && m_fileType == 217 && !m_aafPath.empty() && kvOSFileExists(m_aafPath.c_str())) {
    if (checkIn && !m_checkedIn) {
      m_checkedIn = true;
      ipwsCheckInAAF(notify, m_aafPath, false, m_proxy ? "\t<OverrideUserProp>false</OverrideUserProp>\n" : "");
    }
    if (!m_headFrameSent && kvOSFileExists(headFramePicture().c_str())) {
      m_headFrameSent = true;
      ipwsSetHeadframe(notify, ipwsMobIdText(m_material), headFramePicture());
    }
  }
  // The asset renamed while recording is the checked-in clip's now.
  if (m_renamePending) {
    const char* asset = !m_hostAsset.empty() ? m_hostAsset.c_str() : xjqInfoText(&m_info, XJQID_UMID);
    if (asset && *asset) sendRename(asset);
  }
  if (m_deleteThumb && !m_aafPath.empty()) {
    std::error_code ec;
    fs::remove(headFramePicture(), ec);
  }
  // Once checked in, the clip may be wanted without its AAF.
  if (m_deleteAaf && m_fileType == 217 && !m_aafPath.empty()) {
    std::error_code ec;
    fs::remove(m_aafPath, ec);
  }
}

uint32_t CMFAMT::fail(const std::string& why)
{
  ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': %s\n", m_path.c_str(), why.c_str());
  // A clip that lost a frame gets no AAF: its files stay as written.
  m_result = kStopped;
  return kStopped;
}

uint32_t CMFAMT::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_opened) Close();
  if (!name || !*name) return 0xFFFFFFFFu;
  fs::path path(name);
  m_folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  m_name = path.stem().string();
  if (m_name.empty()) return fail("no clip name");
  std::error_code ec;
  fs::create_directories(m_folder, ec);
  // Spill folders: a folder of 5000 files or more takes no more.
  auto count = [](const std::string& f) {
    std::error_code e;
    size_t n = 0;
    for (fs::directory_iterator it(f, e), end; !e && it != end; it.increment(e)) ++n;
    return n;
  };
  if (count(m_folder) >= 5000) {
    for (int i = 1;; ++i) {
      const std::string candidate = m_folder + std::to_string(i);
      if (!fs::exists(candidate) || count(candidate) < 5000) {
        fs::create_directories(candidate, ec);
        m_folder = candidate;
        break;
      }
    }
  }
  if (m_createDir) {
    m_folder += "/" + m_name;
    // Only the clip's own folder is ever cleared.
    if (m_clearDir && fs::exists(m_folder)) {
      fs::remove_all(m_folder, ec);
      if (fs::exists(m_folder)) ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): ClearDir Failed AMT : %s\n", m_folder.c_str());
    }
    fs::create_directories(m_folder, ec);
  } else if (m_clearDir) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): ClearDir is refused without CreateDir: '%s' is not the clip's own folder\n",
              m_folder.c_str());
  }
  m_path = m_folder + "/" + m_name + path.extension().string();
  if (m_setOpen(m_path.c_str(), access, shareMode, security, 4, flagsAndAttributes, fileType) != 0) return 0xFFFFFFFFu;
  if (!m_fCreateFile()) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': this plug-in only writes\n", name);
    m_setClose();
    return 0xFFFFFFFFu;
  }
  MediaProcessor::initialize(nullptr);
  m_opened = true;
  m_fileType = (fileType & 0xFFFFu) == 219 ? 219 : 217;
  // Bit 0x10000: an OP-Atom clip with a second, proxy, picture track.
  m_videoTracks = m_fileType == 217 && (fileType & 0x10000u) ? 2 : 1;
  m_aafPath = m_fileType == 217 ? m_folder + "/" + m_name + ".aaf" : m_path;
  uint8_t guid[16];
  char text[64] = "0";
  kvOSMakeGUID(guid);
  strSetGUID(guid, text, sizeof text);
  std::string g;
  for (const char* c = text; *c; ++c)
    if (isalnum(uint8_t(*c))) g += *c;
  m_tempFolder = m_folder + "/temp_" + g;
  m_materialName = ipwsEscape(m_name);
  m_pictureTrack.clear();
  m_proxyPictureTrack.clear();
  m_proxyPictures = 0;
  m_soundTracks.clear();
  m_dataTrack.clear();
  m_pairs = 0;
  m_rate = 0;
  m_durationSeconds = 28800;
  m_pictures = 0;
  m_result = 0;
  m_audInfo.wfx.formatTag = 1;
  m_audInfo.wfx.samplesPerSec = 48000;
  m_audInfo.wfx.avgBytesPerSec = 192000;
  m_audInfo.wfx.blockAlign = 4;
  m_audInfo.wfx.bitsPerSample = 24;
  m_audInfo.wfx.channels = 0;
  m_videoMask = 1;
  m_audioMask = 0;
  m_notifier->setOwner(this);
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", "AMT");
  if (kvCFGShowFilePlugin()) ErrOut("\nkvx_amt(%s)  ", m_path.c_str());
  return 0;
}

uint32_t CMFAMT::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_opened) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (m_jobStarted) return 0;  // the job's description stands
  // The second video channel of a clip of two picture tracks is its H.264
  // proxy (480 x 270); a further channel has no track of its own.
  const bool second = vid && channel == 2 && m_videoTracks == 2;
  if (vid && !(channel & 1) && !second) vid = nullptr;
  if (vid) {
    const uint32_t rate = vid->rate ? vid->rate : 25, scale = vid->scale ? vid->scale : 1;
    // An unlisted rate changes nothing.
    if (!amtDurationSeconds(1, rate, scale)) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': %u/%u frames a second is not a clip rate this writer takes\n",
                m_path.c_str(), unsigned(rate), unsigned(scale));
      return 0xFFFFFFFFu;
    }
    const uint32_t code = second ? 0x34363241u : vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
    const int32_t width = second ? 480 : vid->bmi.width, height = second ? 270 : vid->bmi.height;
    const uint32_t h = uint32_t(std::abs(height));
    const bool interlaced = (vid->pictureFlags & XJQVID_FRAMETYPE_FIELDS) != 0;
    std::string encoding, bitRate;
    uint32_t depth = 8, black = 16, white = 235, range = 225, layout = 0, storedH = h, line1 = 0, line2 = 0, vsub = 1, siting = 0;
    uint32_t storedW = uint32_t(std::abs(width)), sampledW = storedW, sampledH = h;
    bool noCdci = false;
    const PictureRow* row = second ? nullptr : pictureRow(code);
    if (!row && !second && (code == XJQ_FCC('2', 'v', 'u', 'y') || code == XJQ_FCC('U', 'Y', 'V', 'Y'))) row = pictureRow(0x32767579u);
    if (!row && !second && isDnx(code)) row = dnxRowBySize(storedW, h, interlaced);
    if (!row && !second && fccIsMpeg(code)) row = &kMpeg2Row;
    if (!row && !second && fccIsAVCi(code)) row = pictureRow(0x61693136u);
    if (row) {
      encoding = row->encoding;
      if (row->bitRate) bitRate = std::to_string(row->bitRate);
      depth = row->depth;
      black = row->black;
      white = row->white;
      range = row->range;
      layout = uint32_t(row->layout >= 0 ? row->layout : interlaced ? row->fieldLayout : 0);
      if (row->storedH) storedH = row->storedH;
      if (row->storedW) storedW = row->storedW;
      line1 = row->line1;
      line2 = row->line2;
      vsub = row->vsub;
      siting = row->siting;
      noCdci = row->activeArea;
      if (row->sampledAsStored) {
        sampledW = storedW;
        sampledH = storedH;
      }
      if (row == &kMpeg2Row) {
        // The stored area and line map of the standard MPEG-2 rasters.
        struct { uint32_t upTo, storedH, storedW, line1, line2; } const rasters[] = {
            {524, 480, 720, 20, 283}, {624, 576, 720, 23, 336}, {740, 720, 1280, 0, 0}};
        bool found = false;
        for (const auto& r : rasters)
          if (h <= r.upTo) {
            storedH = r.storedH;
            storedW = r.storedW;
            line1 = r.line1;
            line2 = r.line2;
            found = true;
            break;
          }
        if (!found && interlaced) {
          storedH = 540;
          storedW = 1920;
          line1 = 21;
          line2 = 584;
        } else if (!found) {
          storedH = (h + 15) / 16 * 16;
        }
      }
      m_keyInterval = row == &kMpeg2Row ? groupOf(*vid) : 1;
      const std::string e = row->encoding;
      m_pictureKind = e.rfind("VC-3", 0) == 0 ? Pictures::Dnxhd : e.rfind("DNxUncompressed", 0) == 0 ? Pictures::Uncompressed : Pictures::Other;
      if (m_pictureKind == Pictures::Uncompressed) m_uncompressedBytes = uint32_t(std::abs(width)) * h * 2;
    } else if (second) {
      encoding = "H.264 800 kbps";
      bitRate = "800000";
      vsub = 2;
      siting = 4;
      if (interlaced) layout = 2;
      line1 = 21;
      m_proxySets.clear();
      if (vid->bmi.size > 48 && vid->bmi.size - 40 <= sizeof vid->palette)
        m_proxySets = mxfw::avcConfigurationSets(reinterpret_cast<const uint8_t*>(vid->palette), vid->bmi.size - 40);
    } else if (code == 0x34363241u || fccIsh264(code)) {
      // H.264 makes the object a proxy writer: its rate row by the data
      // rate (kbit/s, codec option 7; none is the 800 row), no ancillary
      // data, the first pair only.
      m_pictureKind = Pictures::H264;
      const uint32_t kbps = m_dataRate;
      const uint32_t row = kbps < 1500 ? 800 : kbps < 2000 ? 1500 : 2000;
      encoding = row == 2000 ? "H.264 2 Mbps" : "H.264 " + std::to_string(row) + " kbps";
      bitRate = std::to_string(row * 1000);
      vsub = 2;
      siting = 4;
      if (interlaced) layout = 2;
      line1 = 21;
      m_keyInterval = groupOf(*vid);
      m_proxy = true;
      m_disableAnc = 1;
      // A movie's configuration box rides after the record's 40 bytes.
      m_h264Sets.clear();
      if (vid->bmi.size > 48 && vid->bmi.size - 40 <= sizeof vid->palette)
        m_h264Sets = mxfw::avcConfigurationSets(reinterpret_cast<const uint8_t*>(vid->palette), vid->bmi.size - 40);
    } else {
      char t[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': pictures of '%s' are not written (DNxHD, DNxHR, 2vuy, MPEG-2, AVC-Intra)\n",
                m_path.c_str(), t);
      return 0xFFFFFFFFu;
    }
    // S-Log levels and colour labels for the main pictures, H.264 ones
    // too (the active-area form has no CDCI block and keeps Rec. 709; the
    // second channel's proxy track keeps its own levels).
    const bool slog = m_slogLut && !second && !noCdci;
    if (slog) {
      black = 23;
      white = 149;
      range = 225;
    }
    const std::string rec709 = "<mpmad:CodingEquations>06.0e.2b.34.04.01.01.01.04.01.01.01.02.02.00.00</mpmad:CodingEquations>";
    const std::string colour =
        slog ? "\n   <mpmad:TransferCharacteristic>06.0e.2b.34.04.01.01.06.0e.06.04.01.01.01.06.05</mpmad:TransferCharacteristic>\n"
               "   <mpmad:CodingEquations>06.0e.2b.34.04.01.01.01.04.01.01.01.02.01.00.00</mpmad:CodingEquations>\n"
               "   <mpmad:ColorPrimaries>06.0e.2b.34.04.01.01.06.04.01.01.01.03.01.00.00</mpmad:ColorPrimaries>\n"
             : rec709;
    m_rate = rate;
    m_scale = scale;
    const std::string editRate = rational("EditRate", rate, scale);
    const std::string w = std::to_string(width), hText = std::to_string(height);
    std::string& track = second ? m_proxyPictureTrack : m_pictureTrack;
    track = (second ? "" : "<mpmad:Tracks>") + std::string("<mpmad:PictureTrack>") + editRate + rational("SampleRate", rate, scale);
    if (!noCdci) track += rational("FramePreCharge", 0, 1);
    track += "<mpmad:PictureEssenceEncoding>" + encoding + "</mpmad:PictureEssenceEncoding>";
    if (!bitRate.empty()) track += "<mpmad:VideoBitRate>" + bitRate + "</mpmad:VideoBitRate>";
    track += "<mpmad:CompressedData><mpmad:ColorModel>YUV</mpmad:ColorModel><mpmad:ComponentDepth>" + std::to_string(depth) +
             "</mpmad:ComponentDepth><mpmad:HorizontalSubsampling>2</mpmad:HorizontalSubsampling><mpmad:VerticalSubsampling>" +
             std::to_string(vsub) + "</mpmad:VerticalSubsampling></mpmad:CompressedData>";
    if (!noCdci)
      track += "<mpmad:CDCIData><mpmad:BlackRefLevel>" + std::to_string(black) + "</mpmad:BlackRefLevel><mpmad:WhiteRefLevel>" +
               std::to_string(white) + "</mpmad:WhiteRefLevel><mpmad:ColorRange>" + std::to_string(range) +
               "</mpmad:ColorRange><mpmad:ColorSiting>" + std::to_string(siting) + "</mpmad:ColorSiting></mpmad:CDCIData>";
    track += "<mpmad:FrameLayout>" + std::to_string(layout) +
             "</mpmad:FrameLayout><mpmad:SampledTopness>1</mpmad:SampledTopness><mpmad:StoredWidth>" + std::to_string(storedW) +
             "</mpmad:StoredWidth><mpmad:StoredHeight>" + std::to_string(storedH) + "</mpmad:StoredHeight><mpmad:SampledWidth>" +
             std::to_string(sampledW) + "</mpmad:SampledWidth><mpmad:SampledHeight>" + std::to_string(sampledH) +
             "</mpmad:SampledHeight><mpmad:SampledXOffset>0</mpmad:SampledXOffset><mpmad:SampledYOffset>0</mpmad:SampledYOffset><mpmad:DisplayWidth>" +
             w + "</mpmad:DisplayWidth><mpmad:DisplayHeight>" + hText +
             "</mpmad:DisplayHeight><mpmad:DisplayXOffset>0</mpmad:DisplayXOffset><mpmad:DisplayYOffset>0</mpmad:DisplayYOffset>";
    if (noCdci)
      track += "<mpmad:ActiveWidth>" + w + "</mpmad:ActiveWidth><mpmad:ActiveHeight>" + hText +
               "</mpmad:ActiveHeight><mpmad:ActiveXOffset>0</mpmad:ActiveXOffset><mpmad:ActiveYOffset>0</mpmad:ActiveYOffset>";
    track += "<mpmad:VideoLineMap><mpmad:Line>" + std::to_string(line1) + "</mpmad:Line><mpmad:Line>" + std::to_string(line2) +
             "</mpmad:Line></mpmad:VideoLineMap>";
    if (!second) {
      // The record given with this call, else the clip's own; unset: 16:9.
      // The active-area form (a 3840 x 2160 raster) is always 16:9.
      const XJQINFO* record = info ? info : &m_info;
      const uint32_t aspect = noCdci ? 0 : uint32_t(xjqInfoNumber(record, XJQID_ASPECT_RATIO));
      const bool given = aspect && aspect != 0xFFFFFFFFu && (aspect >> 16) && (aspect & 0xFFFFu);
      track += rational("DisplayAspectRatio", given ? aspect >> 16 : 16, given ? aspect & 0xFFFFu : 9) + colour;
    }
    track += "</mpmad:PictureTrack>";
    m_dataTrack = m_disableAnc ? std::string()
                               : " <mpmad:DataTrack>\n <mpmad:EditRate>\n    <mpct:Numerator>" + std::to_string(rate) +
                                     "</mpct:Numerator>    <mpct:Denominator>" + std::to_string(scale) +
                                     "</mpct:Denominator>  </mpmad:EditRate>  <mpmad:SampleRate>    <mpct:Numerator>" +
                                     std::to_string(rate) + "</mpct:Numerator>    <mpct:Denominator>" + std::to_string(scale) +
                                     "</mpct:Denominator>  </mpmad:SampleRate>  <mpmad:FramePreCharge>    <mpct:Numerator>0</mpct:Numerator>    <mpct:Denominator>1</mpct:Denominator>  </mpmad:FramePreCharge>  <mpmad:DataEssenceEncodingFamily>ANC</mpmad:DataEssenceEncodingFamily></mpmad:DataTrack>";
    if (!second) {
      if (!m_streams[0] && !(m_streams[0] = m_AllocAStream())) {
        ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
        return kNoHolder;
      }
      m_streams[0]->kind = MFSTREAM_VIDEO;
      m_streams[0]->format.video = *vid;
      m_pictureEncoding = encoding;
      m_vidInfo = *vid;
      m_vidInfo.length = 0;
    }
    ErrFmtOut(0x40000000u, 0, 0, "\n%s\n\n", (second ? m_proxyPictureTrack : m_pictureTrack).c_str());
  }
  if (aud && aud->wfx.channels) {
    if (aud->wfx.samplesPerSec != 48000) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': sound at %u Hz; the clip's sound is 48 kHz\n", m_path.c_str(),
                unsigned(aud->wfx.samplesPerSec));
      return 0xFFFFFFFFu;
    }
    if (aud->wfx.bitsPerSample && aud->wfx.bitsPerSample != 24) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': %u-bit sound; the clip takes 24-bit sound in 32-bit containers only\n",
                m_path.c_str(), unsigned(aud->wfx.bitsPerSample));
      return 0xFFFFFFFFu;
    }
    const uint32_t pairs = m_proxy ? (m_disableProxyAudio ? 0 : 1) : std::min<uint32_t>((aud->wfx.channels + 1) / 2, 8);
    const std::string editRate = rational("EditRate", m_rate ? m_rate : 25, m_rate ? m_scale : 1);
    for (; m_pairs < pairs; ++m_pairs)
      for (int k = 0; k < 2; ++k)
        m_soundTracks += "<mpmad:SoundTrack>" + editRate + rational("SampleRate", 48000, 1) + rational("FramePreCharge", 0, 1) +
                         "<mpmad:SoundEssenceEncoding>Uncompressed</mpmad:SoundEssenceEncoding><mpmad:SoundEssenceWrapping>Wave ST 382</mpmad:SoundEssenceWrapping>" +
                         rational("AudioSamplingRate", 48000, 1) +
                         "<mpmad:ChannelCount>1</mpmad:ChannelCount><mpmad:QuantizationBits>24</mpmad:QuantizationBits><mpmad:AudioRefLevel>-20</mpmad:AudioRefLevel><mpmad:WaveData><mpmad:BlockAlign>3</mpmad:BlockAlign><mpmad:AvgBytesPerSecond>144000</mpmad:AvgBytesPerSecond></mpmad:WaveData></mpmad:SoundTrack>";
    m_audInfo.wfx.channels = uint16_t(m_pairs * 2);
    m_audioMask = m_pairs >= 16 ? 0xFFFFFFFFu : (1u << (m_pairs * 2)) - 1;
  }
  if (info) {
    ErrOut("\nGetFileInfoEnter(szUMID=<%s>) ", infoText(XJQID_UMID));
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    ErrOut("\nGetFileInfoExit(szUMID=<%s>) ", infoText(XJQID_UMID));
  }
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  // The copy takes the records as the host gives them (its layout is made
  // from the call that brings the pictures).
  if (vid && !second) openBackup();
  if (m_backup) mfSetFileInfo(&m_backup, channel, sys, vid, aud, info);
  return 0;
}

thread_local bool CMFAMT::t_openingBackup = false;

// BackupFlags with a BackupDir: an OP1a copy of the clip, BackupDir/NAME.mxf,
// written beside the clip frame by frame. A copy that cannot be made
// leaves the clip alone (logged).
void CMFAMT::openBackup()
{
  if (m_backup || !m_backupFlags || m_backupDir.empty()) return;
  std::error_code ec;
  fs::create_directories(m_backupDir, ec);
  const std::string path = (fs::path(m_backupDir) / fs::path(m_path).stem()).string() + ".mxf";
  // The host picks the writer of a *.mxf name; without the OP1a writer it
  // would pick this plug-in again, whose copy would open a copy of its own.
  t_openingBackup = true;
  m_backup = mfOpen(path.c_str(), KV_GENERIC_WRITE, 1, nullptr, KV_CREATE_NEW, 0, 0x800000ACu);
  t_openingBackup = false;
  if (!m_backup)
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): no back-up copy: '%s' cannot be made\n", path.c_str());
}

// The same frame to the back-up copy; its failure leaves the clip alone.
void CMFAMT::writeBackup(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (m_backup && mfWriteFrame(&m_backup, frame, count, channelMask, type, rec, nullptr) != 0)
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): Error writing frame to back up file!\n");
}

uint32_t CMFAMT::SetMode(MEDIACMD* cmd)
{
  if (!mcmdIsValid(cmd) || cmd->item != MCMD_ITEM_METADATA) return CAMediaFile::SetMode(cmd);
  if (cmd->command == MCMD_GET_ITEM) return getMetadata(cmd);
  if (cmd->command != MCMD_SET_ITEM) return CAMediaFile::SetMode(cmd);
  // The sender's tag and the text behind it, each bounded by the block.
  const uint32_t capacity = mcmdDataCapacity(cmd);
  std::vector<char> text(capacity + 1);
  const bool named = mcmdGetName(cmd, text.data(), text.size()) >= 0;
  if (!named) text[0] = 0;
  char tag[MEDIACMD_TAG_SIZE + 1] = {};
  memcpy(tag, cmd->data, std::min<uint32_t>(capacity, MEDIACMD_TAG_SIZE));
  ErrOut("\nCMFAMT Set MetaData on (%s) %d %d %d <%s %s>", m_path.c_str(), cmd->value, cmd->start, cmd->end, tag, text.data());
  if (cmd->value == XJQID_TOTAL_LENGTH) {
    // The known duration, in frames: the description's duration, and no
    // picture past it.
    m_knownFrames = cmd->start > 0 ? uint64_t(cmd->start) : 0;
    ErrOut("\nSetMode(xjqiTotalLength=<%d>) ", cmd->start);
    return XJQID_TOTAL_LENGTH;
  }
  const int32_t id = cmd->value;
  if (id != 0 && id != 5 && id != 64 && id != 81) return CAMediaFile::SetMode(cmd);
  if (!named) return uint32_t(id);
  switch (id) {
  case 0:
    // A new clip name: the material name of a job not yet started, and
    // the asset's name (now, and again once the clip is checked in).
    if (!text[0]) return uint32_t(-1);
    m_clipName = text.data();
    if (!m_jobStarted) m_materialName = ipwsEscape(m_clipName);
    if (const char* asset = xjqInfoText(&m_info, XJQID_UMID)) {
      if (*asset && m_ipws.on()) {
        sendRename(asset);
        m_renamePending = true;
        return 0;
      }
    }
    return uint32_t(-1);
  case 5:
    if (text[0] == '{') {
      setInfoText(5, text.data());
      ErrOut("\nSetMode(szChannel=<%s>) ", infoText(5));
    }
    return 5;
  case 64: setInfoText(65, text.data()); return 64;  // the tape name
  default:
    setInfoText(XJQID_UMID, text.data());
    ErrOut("\nSetMode(szUMID=<%s>) ", infoText(XJQID_UMID));
    return 81;
  }
}

// Get item 150: the channel and UMID texts, and the frames written.
uint32_t CMFAMT::getMetadata(MEDIACMD* cmd)
{
  const int32_t id = cmd->value;
  if (id == XJQID_TOTAL_LENGTH) {
    if (m_streams[0]) {
      cmd->flags |= MCMDF_START;
      cmd->start = int32_t(m_pictures);
    } else {
      cmd->flags &= ~MCMDF_START;
      cmd->start = -1;
    }
    return XJQID_TOTAL_LENGTH;
  }
  if (id != 5 && id != 81) return CAMediaFile::SetMode(cmd);
  const char* own = xjqInfoText(&m_info, id == 5 ? 5 : XJQID_UMID);
  const uint32_t capacity = mcmdDataCapacity(cmd);
  if (own && capacity > MEDIACMD_TAG_SIZE) {
    mcmdAnswerText(cmd, own, MEDIACMD_TAG_SIZE);
  } else {
    if (capacity) cmd->data[0] = 0;
    if (capacity > MEDIACMD_TAG_SIZE) cmd->data[MEDIACMD_TAG_SIZE] = 0;
  }
  const char* answered = capacity > MEDIACMD_TAG_SIZE ? reinterpret_cast<const char*>(cmd->data + MEDIACMD_TAG_SIZE) : "";
  ErrOut(id == 5 ? "\nGetMode(szChannel=<%s>) " : "\nGetMode(szUMID=<%s>) ", answered);
  return uint32_t(id);
}

// The asset `asset` takes the clip's name; the reply is logged as the
// check-in's is.
void CMFAMT::sendRename(const char* asset)
{
  ipwsRename(m_ipws, asset, m_clipName, "\nSetAAFReturn: %s\n", "SetHeadFrameFailed: -1\n");
}

// A text of the clip's information record, "" when it has none.
const char* CMFAMT::infoText(int id) const
{
  const char* t = xjqInfoText(&m_info, id);
  return t ? t : "";
}

// Info texts are the base's: blocks of the utility library's allocator.
void CMFAMT::setInfoText(int id, const char* text)
{
  const size_t n = strlen(text);
  char* copy = static_cast<char*>(KVAlloc(n + 1));
  if (!copy) return;
  memcpy(copy, text, n + 1);
  KVFree(m_info.text[id]);
  m_info.text[id] = copy;
}

// The clip's tagged values: what the recording says of itself (rate,
// shape, source) and the metadata texts the host gave, by name.
std::string CMFAMT::taggedValues() const
{
  std::string e = "<mpmad:TaggedValues>";
  auto item = [&](const char* name, const std::string& value) {
    e += "<mpmad:TaggedValue><mpmad:Name>";
    e += name;
    e += "</mpmad:Name><mpmad:Value>" + ipwsEscape(value) + "</mpmad:Value></mpmad:TaggedValue>";
  };
  auto text = [&](const char* name, int32_t id) {
    const char* t = xjqInfoText(&m_info, id);
    if (t && *t) item(name, t);
  };
  auto number = [&](const char* name, int32_t v) {
    if (v != -1) item(name, std::to_string(v));
  };
  // Metadata texts by name, in the order of the clip's user comments; an
  // absent text gives no row. A null name marks where fixed rows go.
  struct TextRow {
    const char* name;
    int32_t id;
  };
  static constexpr TextRow kTexts[] = {
      {"Title", 8}, {"Subject", 9}, {"Category", 10}, {"Keywords", 11}, {"Ratings", 12}, {"Comments", 13}, {"Owner", 15},
      {"Editor", 16}, {"Supplier", 17}, {"Source", 18}, {"Project", 19}, {"Status", 20}, {"Author", 21}, {"Produced", 23},
      {"CreationDate", 28}, {"Copyright", 27}, {"Description", 29}, {"Director", 30}, {"Disclaimer", 31},
      {nullptr, 0},  // EncodedBy
      {"Genre", 34}, {"Information", 36}, {"Make", 37}, {"Model", 38}, {"Software", 44}, {"Track", 46}, {"Warning", 47},
      {"URLLink", 48}, {"EditData1", 49}, {"EditData2", 50}, {"EditData3", 51}, {"EditData4", 52}, {"EditData5", 53},
      {"EditData6", 54}, {"EditData7", 55}, {"EditData8", 56}, {"EditData9", 57},
      {nullptr, 1},  // Manufacturer
      {"Language", 60}, {"InputDevice", 62}, {"DeviceModelNum", 63}, {"DeviceSerialNum", 64}, {"Reel", 65}, {"Shot", 66},
      {"Take", 67}, {"Circle", 20}, {"SlateInfo", 68}, {"Episode", 70}, {"DirectorOfPhotographyName", 49}, {"Production", 43},
      {"CameraIndex", 73}, {"Cut", 46}, {"Scene", 71}, {"DailyRoll", 72}, {"SoundRoll", 74}, {"LabRoll", 75},
      {"PictureIcon", 78}, {"ProxyFile", 79}, {"UMID", 82}, {"SourceUMID", 5},
      {nullptr, 2},  // VideoCodec
      {"Version", 58}, {"CameraAttributes", 69}};
  static const char* const kMaker = "Corvane Technologies Ltd";
  char fps[32];
  snprintf(fps, sizeof fps, "%3.2f", m_rate ? double(float(m_rate) / float(m_scale ? m_scale : 1)) : 0.0);
  item("SourceEquipementURL", "https://www.corvane.example/lumrix");
  item("Capture FPS", fps);
  if (m_aspectCode && m_aspectCode != 0xFFFFFFFFu)
    item("Aspect Ratio", std::to_string(m_aspectCode >> 16) + ":" + std::to_string(m_aspectCode & 0xFFFFu));
  // The frame rectangle's area; a record without one gives its picture size.
  const XJQRECT& r = m_vidInfo.frame;
  const bool rect = r.right > r.left && r.bottom > r.top;
  item("Effective Area Aspect Ratio", rect ? std::to_string(r.right - r.left) + ":" + std::to_string(r.bottom - r.top)
                                           : std::to_string(std::abs(m_vidInfo.bmi.width)) + ":" +
                                                 std::to_string(std::abs(m_vidInfo.bmi.height)));
  item("SourceFile", fs::path(m_path).filename().string());
  for (const TextRow& t : kTexts) {
    if (t.name) {
      text(t.name, t.id);
      if (t.id == 82 || t.id == 5) {
        const char* v = xjqInfoText(&m_info, t.id);
        ErrFmtOut(0x40000000u, 0, 0, t.id == 82 ? "\nKVAMT_ADD_TAGGEDVALUE(szUMID=<%s>) " : "\nKVAMT_ADD_TAGGEDVALUE(SourceUMID=<%s>) ",
                  v ? v : "");
      }
    } else if (t.id == 0) {
      const char* encodedBy = xjqInfoText(&m_info, 32);
      item("EncodedBy", encodedBy && *encodedBy ? encodedBy : kMaker);
    } else if (t.id == 1) {
      item("Manufacturer", kMaker);
    } else if (!m_pictureEncoding.empty()) {
      item("VideoCodec", m_pictureEncoding);
    }
  }
  item("White Balance Mode", "PRESET");
  if (m_slogLut) {
    item("Monitoring Base Curve", "User defined curve 8");
    item("Monitoring Descriptions", "LUT.SL3SG3Ctos709.cube");
    item("Capture Gamma Equation", "SceneLinear");
    item("Video", "Sony CV X-OCN");
  }
  number("UserBits", m_camUserBits);
  number("Raw Black Code Value", m_rawBlack);
  if (m_rawBlack == 512) item("Raw Gray Code Value", "1504");
  number("Raw White Code Value", m_rawWhite);
  for (const char* name : {"ISO Sensitivity", "ISO", "EI"}) number(name, m_exposureIndex);
  number("White Balance", m_whiteBalance);
  number("Neutral Density Filter Setting", m_ndFilter);
  if (m_shutter != -1) item("Shutter Speed Angle", std::to_string(uint32_t(m_shutter) / 60));
  return e + "</mpmad:TaggedValues>";
}

std::string CMFAMT::buildDescription(const DFRAME* first)
{
  if (m_knownFrames) m_durationSeconds = std::max<uint32_t>(amtDurationSeconds(m_knownFrames, m_rate, m_scale), 1);
  // The clip's timecode type (the LTC's, then the VITC's when unset; the
  // picture rate's when none is known, so that a clip without one is not
  // taken for 29.97 drop-frame), kept as the table has it.
  int32_t code = m_tcType != -1 ? m_tcType : m_ltcTcType != -1 ? m_ltcTcType : m_vitcTcType;
  if (code == -1 && m_rate && m_scale) code = int32_t(vidGetTCType(double(m_rate) / m_scale));
  const AmtTimecodeBase tcBase = amtTimecodeBase(uint32_t(code));
  m_tcType = int32_t(tcBase.kept);
  // Nothing past eight hours of timecode is written.
  uint32_t eightHours = 0;
  if (tcconvTextToFrames("08:00:00:00", tcBase.kept | 0x30100u, &eightHours) == TCCONV_ERROR || !eightHours)
    eightHours = kFrameLimit + 1;
  m_frameLimit = eightHours - 1;
  const uint32_t counter = amtFrameCounter(first ? first->tc1 : 0, first ? first->tc2 : 0, xjqInfoNumber(&m_info, XJQID_TIMECODE));
  const std::string timecode = "<mpmad:StartTimecode><mpct:RoundedTimecodeBase>" + std::to_string(tcBase.base) +
                               "</mpct:RoundedTimecodeBase><mpct:FrameCounter>" + std::to_string(counter) +
                               "</mpct:FrameCounter><mpct:DropFrame>" + (tcBase.drop ? "true" : "false") +
                               "</mpct:DropFrame></mpmad:StartTimecode>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
         "<mpmad:MediaAssetDescription xmlns:mpmad=\"urn:AVID:MediaProcessor:MediaAssetDescription\" "
         "xmlns:mpct=\"urn:AVID:MediaProcessor:CommonTypes\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"urn:AVID:MediaProcessor:MediaAssetDescription MediaAssetDescription.xsd\">" +
         rational("PreCharge", 0, 1) + "  <mpmad:Duration><mpct:Numerator>" + std::to_string(m_durationSeconds) +
         "</mpct:Numerator><mpct:Denominator>1</mpct:Denominator></mpmad:Duration>" + m_pictureTrack + m_proxyPictureTrack + m_soundTracks +
         m_dataTrack + "</mpmad:Tracks>" + timecode + taggedValues() + "<mpmad:MaterialName>" + m_materialName +
         "</mpmad:MaterialName></mpmad:MediaAssetDescription>";
}

bool CMFAMT::startJob(const DFRAME* first)
{
  ErrOut("\n!m_fFileOpened(szUMID=<%s>) ", infoText(XJQID_UMID));
  if (m_pictureTrack.empty()) {
    fail("Write before the pictures are described");
    return false;
  }
  m_description = buildDescription(first);
  // In numbered parts, a log line holding less than the whole text; its
  // line feeds (between elements) logged as blanks.
  std::string logged = m_description;
  std::replace(logged.begin(), logged.end(), '\n', ' ');
  const size_t kPart = 2048, parts = (logged.size() + kPart - 1) / kPart;
  for (size_t i = 0; i < parts; ++i)
    ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_amt): description %zu/%zu: %s\n", i + 1, parts, logged.substr(i * kPart, kPart).c_str());
  m_job = std::make_unique<MediaProcessor::JobDefinition>();
  try {
    m_job->setupSampleBasedPushInput(m_description.data(), m_description.size());
  } catch (const MediaProcessor::BaseException& e) {
    ErrOut("Exception errror setupSampleBasedPushInput %s %d", __FILE__, __LINE__);
    fail(std::string("the description is refused: ") + e.what());
    m_job.reset();
    return false;
  }
  MediaProcessor::FileBasedAsset& asset = m_job->setupFileBasedTarget();
  asset.assetKind = m_fileType == 219 ? 2 : 1;
  asset.pushBackMediaFilePath(MediaProcessor::toWide(m_folder));
  asset.fileStem = MediaProcessor::toWide(m_name);
  std::error_code ec;
  if (m_fileType == 217) {
    fs::create_directories(m_tempFolder, ec);
    if (ec) {
      fail("the temporary folder " + m_tempFolder + " cannot be made: " + ec.message());
      return false;
    }
    asset.metaFilePath = MediaProcessor::toWide(m_tempFolder);
    asset.metaFileStem = MediaProcessor::toWide(fs::path(m_tempFolder).filename().string());
  }
  if (m_ewc || m_knownFrames || m_ewcFlushPeriod) {
    ErrFmtOut(0x40000000u, 0, 0, "\nEWC-Set(%s) \n", m_ewc ? "EWC" : "Disable");
    const std::wstring maximum = m_knownFrames ? MediaProcessor::toWide(std::to_string(m_durationSeconds) + "/1") : std::wstring();
    try {
      asset.setFileWritingPolicy(MediaProcessor::createFileWritingPolicy(m_ewc != 0, m_knownFrames != 0, maximum, m_ewcFlushPeriod));
      if (m_knownFrames && m_ewcSendKnownDuration) MediaProcessor::featureRegistry().enable("OPATOM_SERIALIZE_EWC_KNOWN_DURATION");
    } catch (const MediaProcessor::BaseException& e) {
      fail(std::string("the writing policy is refused: ") + e.what());
      m_job.reset();
      return false;
    }
  }
  // The asset manager's address: the clip's project (metadata text 19)
  // when it names one, else the default project.
  ErrOut("\nNotification(szUMID=<%s>) ", infoText(XJQID_UMID));
  const char* project = xjqInfoText(&m_info, 19);
  if (project && *project) m_ipws.project = project;
  if (m_proxy ? m_notifyProxy != 0 : m_ipws.enabled) {
    ErrOut("\nURI-Base: %s ", m_ipws.uri.c_str());
    ErrOut("\nURI-Final:\n%s", (m_ipws.uri + m_ipws.project).c_str());
    // The password is never logged.
    ErrOut("\nNotification:\n%s", ("ipws=" + m_ipws.endpoint + "/services/Assets," + m_ipws.uri + m_ipws.project + "," +
                                   m_ipws.user + "," + std::to_string(m_proxy ? m_notifyIntervalProxy : m_notifyInterval))
                                      .c_str());
  }
  // The master clip and the physical source take the host's UMIDs
  // (metadata texts 82 and 5), else new ones.
  ErrOut("\nBefore(szUMID=<%s>) ", infoText(XJQID_UMID));
  MobFrom from = MobFrom::Fresh;
  const std::string master = mobIdentifier(xjqInfoText(&m_info, XJQID_UMID), &from);
  if (from == MobFrom::Material) ErrOut("\nIn(szUMID=<%s>) ", infoText(XJQID_UMID));
  else if (from == MobFrom::Whole) ErrOut("\nFull(szUMID=<%s>) ", infoText(XJQID_UMID));
  else ErrOut("\nBad(szUMID=<%s>!=<%s>) ", infoText(XJQID_UMID), master.c_str());
  const std::string source = mobIdentifier(xjqInfoText(&m_info, 5), &from);
  ErrOut("\nSetMediaParams(szUMID=<%s>) ", infoText(XJQID_UMID));
  MediaProcessor::MediaParameters& mp = m_job->mediaParameters();
  const char* tape = xjqInfoText(&m_info, 65);
  mp.tapeName = MediaProcessor::toWide(tape && *tape ? tape : m_name);
  mp.masterMobID = MediaProcessor::toWide(master);
  mp.physicalSourceMobID = MediaProcessor::toWide(source);
  mp.physicalSourceMobDescriptorType = 1;  // IMPORT
  mp.headFrameOffset = m_headFrameOffset;
  ErrOut("\nSetMediaParamsAfter(szUMID=<%s>) ", infoText(XJQID_UMID));
  // From now on the host reads back the UMIDs the packages carry.
  const char* hostAsset = xjqInfoText(&m_info, XJQID_UMID);
  m_hostAsset = hostAsset ? hostAsset : "";
  setInfoText(XJQID_UMID, amtUmidTextOfMob(master).c_str());
  ErrOut("\nAMTMasterUUID=%s", infoText(XJQID_UMID));
  setInfoText(5, amtUmidTextOfMob(source).c_str());
  ErrOut("\nAMTSourceUUID=%s", infoText(5));
  const auto& d = m_job->description();
  m_soundChannels = 0;
  m_dataSink = 0;
  for (size_t i = 0; i < d.tracks.size(); ++i) {
    if (d.tracks[i].kind == MediaProcessor::TrackDescription::Kind::Sound && !m_soundChannels++) m_soundSink = i;
    if (d.tracks[i].kind == MediaProcessor::TrackDescription::Kind::Data) m_dataSink = i;
  }
  m_chain = std::make_unique<MediaProcessor::ChainManager>(*m_job);
  m_notifier->restart();
  m_chain->setup(m_notifier.get(), uint32_t(std::min<uint64_t>(m_hangMs, UINT32_MAX)));
  m_anc = mxfw::AncPackets();
  m_state = std::make_shared<WriterState>();
  m_state->running = true;
  m_jobStarted = true;
  std::shared_ptr<WriterState> state = m_state;
  MediaProcessor::ChainManager* chain = m_chain.get();
  m_writer = std::thread([state, chain] {
    std::string error;
    try {
      chain->run();
    } catch (const MediaProcessor::BaseException& e) {
      error = MediaProcessor::toNarrow(e.wwhat());
      ErrFmtOut(0xC0000000u, 0, 0, "Write Base Error: %s\n", ("\nMediaProcessor Base Error: " + error + "\n").c_str());
      if (error.empty()) error = "the writer failed";
    } catch (...) {
      ErrFmtOut(0xC0000000u, 0, 0, "Write Error: Catch All\n");
      error = "the writer failed";
    }
    if (!error.empty()) state->toolkitError = kStopped;
    state->running = false;
    ErrFmtOut(0x40000000u, 0, 0, "WriteThreadExit\n");
    std::lock_guard<std::mutex> lock(state->mutex);
    state->error = error;
    state->finished = true;
    state->done.notify_all();
  });
  return true;
}

bool CMFAMT::drain()
{
  MediaProcessor::PushInput* in = m_job->pushInput();
  for (size_t i = 0; i < in->trackCount(); ++i) in->sink(i)->endOfData();
  WriterState& s = *m_state;
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto hang = std::chrono::milliseconds(m_hangMs);
  // Frame drain: rounds (a tenth of a second unless IPWS_Close_Round_Ms
  // says otherwise) while the chain is more than a frame behind, as many
  // as the written frames (500 at least, IPWS_Close_Timeout_Frames at
  // most) and the hang time allow.
  const uint64_t written = m_pictures;
  const Notifier& notifier = *m_notifier;
  const auto caughtUp = [&] { return s.finished || notifier.processed() + 1 >= written; };
  if (!caughtUp()) {
    int64_t countdown = int64_t(amtDrainRounds(written, m_closeTimeoutFrames));
    uint64_t rounds = std::max<uint64_t>(m_hangMs / m_drainRoundMs, 1);
    bool nearlyTimed = false;
    uint32_t nearlySince = 0;
    while (rounds-- && countdown-- > 0) {
      if (countdown % 10 == 0) {
        const uint64_t p = notifier.processed();
        ErrOut(m_proxy ? "DrainingProxy %d<%d to=%d" : "Draining %d<%d to=%d", int(p), int(written - 1), int(countdown));
        // The proxy writer's last frames are not waited for past a second.
        if (m_proxy && p + 2 >= written) {
          if (!nearlyTimed) {
            nearlyTimed = true;
            nearlySince = kvOSGetMs();
          } else if (kvOSGetMs() - nearlySince > 1000) {
            break;
          }
        }
      }
      if (s.done.wait_for(lock, std::chrono::milliseconds(m_drainRoundMs), caughtUp)) break;
    }
    if (countdown <= 0) ErrOut("\nERROR timeout draining frames to AMT");
  }
  // End of processing: the files' ends, the index and the AAF. Five
  // seconds and a frame time for each written frame (a slow disk), the
  // hang time at most.
  const uint64_t endMs = amtDrainRounds(written, m_closeTimeoutFrames) * m_drainRoundMs + 5000;
  if (!s.done.wait_for(lock, std::min(hang, std::chrono::milliseconds(endMs)), [&] { return s.finished; })) {
    ErrFmtOut(0xC0000000u, 0, 0, "\nERROR timeout waiting for AMT to end processing\n");
    m_chain->cancel();
    if (!s.done.wait_for(lock, hang, [&] { return s.finished; })) {
      ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_AMT): %s\n",
                m_proxy ? "Proxy:Media still not moved (CMFAMT - Write)" : "Media still not moved (CMFAMT - Write)");
      // A writer stuck in the file system is left to itself, never killed.
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': the writer is stuck after %llu ms; it is detached, its files are not complete\n",
                m_path.c_str(), (unsigned long long)m_hangMs);
      // What the thread still uses goes with it.
      s.job = std::move(m_job);
      s.notifier = std::move(m_notifier);
      s.chain = std::move(m_chain);
      lock.unlock();
      m_writer.detach();
      m_notifier = std::make_unique<Notifier>();
      return false;
    }
  }
  const std::string error = s.error;
  lock.unlock();
  m_writer.join();
  if (!error.empty()) {
    fail(error);
    return false;
  }
  return true;
}

uint32_t CMFAMT::writeSound(uint32_t mask, const uint8_t* data, uint32_t count)
{
  MediaProcessor::PushInput* in = m_job->pushInput();
  uint32_t n = 0;
  for (uint32_t m = mask; m; m &= m - 1) ++n;
  // One pass a pair (or a lone channel): each channel to its own buffer.
  uint32_t slot = 0;
  for (uint32_t ch = 0; ch < 32 && slot < n; ++ch) {
    if (!(mask & (1u << ch))) continue;
    const bool pair = slot + 1 < n && (mask & (1u << (ch + 1))) && n == 2;
    if (ch >= m_soundChannels) break;
    MediaProcessor::MPBufferHolder a(size_t(count) * 3, 16);
    if (pair && ch + 1 < m_soundChannels) {
      MediaProcessor::MPBufferHolder b(size_t(count) * 3, 16);
      splitStereo24(a.ptr(), b.ptr(), data, count);
      if (!in->sink(m_soundSink + ch)->write(std::move(a)) || !in->sink(m_soundSink + ch + 1)->write(std::move(b)))
        return writerStopped(true);
      ch += 1;
      slot += 2;
      continue;
    }
    const uint8_t* src = data + size_t(slot) * 4 + 1;
    uint8_t* dst = a.ptr();
    for (uint32_t s = 0; s < count; ++s, src += size_t(n) * 4, dst += 3) memcpy(dst, src, 3);
    if (!in->sink(m_soundSink + ch)->write(std::move(a))) return writerStopped(true);
    ++slot;
  }
  return 0;
}

bool CMFAMT::pictureLikeTheFirst(const uint8_t* data, uint32_t size)
{
  switch (m_pictureKind) {
  case Pictures::Uncompressed:
    return size == m_uncompressedBytes;
  case Pictures::Dnxhd: {
    // The chain judges the first picture; every later one carries its ID,
    // and (but for DNxHR's sizes by resolution) its size.
    const uint32_t id = mxfw::dnxhdFrameId(data, size);
    if (m_pictures == 0) {
      m_firstId = id;
      m_firstSize = size;
      return true;
    }
    return id == m_firstId && (size == m_firstSize || (id >= 1270 && id <= 1274));
  }
  case Pictures::H264:  // the byte stream conversion judges each frame
  case Pictures::Other:
    break;
  }
  return true;
}

// A write the writer no longer takes; `lost` when part of the frame went in.
uint32_t CMFAMT::writerStopped(bool lost)
{
  ErrFmtOut(0xC0000000u, 0, 0, "Attempt to write after Avid AMT has stopped writing(0x%lX)\n", (unsigned long)kStopped);
  if (lost) m_result = kStopped;  // a clip that lost a frame gets no AAF
  return kStopped;
}

// A frame past eight hours: the clip is closed as it is.
uint32_t CMFAMT::pastTheFrameLimit()
{
  ErrFmtOut(0xC0000000u, 0, 0, "Avid AMT can only handle 8 hours of writing.  Closing file.(0x%lX)\n", (unsigned long)kStopped);
  return kStopped;
}

// A refusal that leaves the clip as written (its AAF still made).
uint32_t CMFAMT::refuse(const char* why)
{
  ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_amt): '%s': %s\n", m_path.c_str(), why);
  return kStopped;
}

// A write slower than a frame time is logged: the toolkit did not keep up.
uint32_t CMFAMT::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  const uint32_t began = kvOSGetMs();
  const uint32_t result = writeFrame(frame, count, channelMask, type, rec);
  const uint32_t fps = m_vidInfo.scale ? m_vidInfo.rate / m_vidInfo.scale : 0;
  const uint32_t took = kvOSGetMs() - began;
  if (result == 0 && fps && took > 1000 / fps) ErrOut("\nAmt Write frame M S =%d ", int(took));
  return result;
}

uint32_t CMFAMT::writeFrame(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (!m_opened) return refuse("Write before Open");
  if (!rec || !rec->data) return fail("frame record without data");
  if (m_jobStarted && (!m_state->running || m_state->toolkitError)) return writerStopped(false);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (!m_jobStarted) {
    if (kind != MF_READ_VIDEO) return fail("the first frame written is not a picture");
    if (!startJob(rec)) return 0xFFFFFFFFu;  // the job stays unstarted
  }
  if (kind == MF_READ_AUDIO) {
    if (m_proxy && m_disableProxyAudio) return 0;  // the proxy clip has no sound tracks
    uint32_t n = 0;
    for (uint32_t m = channelMask; m; m &= m - 1) ++n;
    if (!count || !n) return 0;
    if (rec->length > rec->capacity || rec->length != uint64_t(count) * n * 4)
      return fail(std::to_string(rec->length) + " bytes for " + std::to_string(count) + " samples of " + std::to_string(n) +
                  " channels: the clip takes 24-bit sound in 32-bit containers only");
    const uint32_t written = writeSound(channelMask, rec->data, count);
    if (!written) writeBackup(frame, count, channelMask, type, rec);
    return written;
  }
  if (kind != MF_READ_VIDEO) return fail("unknown stream kind");
  if (channelMask == 2 && m_videoTracks == 2) return writeProxyPicture(rec);
  // End frames: a pad frame repeats the last picture; an empty last frame
  // only marks the end (the tracks end at the close).
  if (rec->positionFlags & 0x80u) return writePadPicture();
  if (!rec->length && (rec->positionFlags & DFRAME_POS_LAST)) return 0;
  if (m_knownFrames && m_pictures >= m_knownFrames) return 1;  // past the known duration: not written
  if (m_pictures > m_frameLimit || (frame != MF_FRAME_CONTINUE && frame > m_frameLimit))
    return pastTheFrameLimit();
  const uint32_t size = rec->length ? rec->length : rec->capacity;
  if (size > rec->capacity) return fail("frame record shorter than its length");
  if (m_cut) return refuse("the clip ended at a damaged picture: nothing after it is written");
  if (!pictureLikeTheFirst(rec->data, size)) {
    // The files stay whole up to the picture before; the AAF is made.
    m_cut = true;
    return refuse(("picture " + std::to_string(m_pictures) + " (" + std::to_string(size) +
                   " bytes) is damaged or not of the clip's coding: the clip ends before it")
                      .c_str());
  }
  MediaProcessor::PushInput* in = m_job->pushInput();
  if (m_pictureKind == Pictures::H264) {
    // The byte stream the files hold, each IDR picture with its sets: the
    // one copy of the picture.
    if (!mxfw::h264ByteStream(rec->data, size, m_h264Sets, &m_stream))
      return refuse(("picture " + std::to_string(m_pictures) + " is not an H.264 frame").c_str());
    MediaProcessor::MPBufferHolder b(m_stream.size(), 16);
    memcpy(b.ptr(), m_stream.data(), m_stream.size());
    // Long GOP: a pad repeats the group's IDR picture, which decodes alone.
    if (hasIdr(m_stream.data(), m_stream.size())) m_lastPicture = b;
    if (!in->sink(0)->write(std::move(b))) return writerStopped(true);
  } else {
    MediaProcessor::MPBufferHolder b(size, 16);
    memcpy(b.ptr(), rec->data, size);
    m_lastPicture = b;
    if (!in->sink(0)->write(std::move(b))) return writerStopped(true);
  }
  if (m_dataSink) {
    uint32_t captionBytes = std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption));
    const uint8_t* area = rec->caption;
    // A CDP takes the clip's own sequence, so that a clip cut from a
    // longer stream counts from 0 without gaps (the host's area is left
    // alone).
    if ((rec->captionFlags & DFRAME_CC_DIGITAL) && captionBytes >= 5) {
      m_captionArea.assign(rec->caption, rec->caption + captionBytes);
      uint32_t renumbered = captionBytes;
      if (kvccRestripe708(m_captionArea.data(), captionBytes, &m_captionSequence, &renumbered) == 0) {
        area = m_captionArea.data();
        captionBytes = std::min(renumbered, captionBytes);
      }
    }
    m_anc.frameElement(rec->captionFlags, captionBytes, area, captionBytes, &m_ancValue);
    MediaProcessor::MPBufferHolder a(m_ancValue.size(), 16);
    memcpy(a.ptr(), m_ancValue.data(), m_ancValue.size());
    if (!in->sink(m_dataSink)->write(std::move(a))) return writerStopped(true);
  }
  writeBackup(uint32_t(m_pictures), count, channelMask, type, rec);
  ++m_pictures;
  m_vidInfo.length = uint32_t(m_pictures);
  if (m_streams[0]) m_streams[0]->nextFrame = int64_t(m_pictures);
  return 0;
}

// A picture of the proxy track (_V02): the H.264 byte stream, each IDR
// picture with its sets.
uint32_t CMFAMT::writeProxyPicture(const DFRAME* rec)
{
  if (m_knownFrames && m_proxyPictures >= m_knownFrames) return 1;  // past the known duration: not written
  if (m_proxyPictures > m_frameLimit) return pastTheFrameLimit();
  const uint32_t size = rec->length ? rec->length : rec->capacity;
  if (size > rec->capacity) return fail("proxy frame record shorter than its length");
  if (m_cut) return refuse("the clip ended at a damaged picture: nothing after it is written");
  if (!mxfw::h264ByteStream(rec->data, size, m_proxySets, &m_proxyStream))
    return refuse(("proxy picture " + std::to_string(m_proxyPictures) + " is not an H.264 frame").c_str());
  MediaProcessor::MPBufferHolder b(m_proxyStream.size(), 16);
  memcpy(b.ptr(), m_proxyStream.data(), m_proxyStream.size());
  if (!m_job->pushInput()->sink(1)->write(std::move(b))) return writerStopped(true);
  ++m_proxyPictures;
  return 0;
}

// A caption side file the host kept beside the AAF (NAME.mcc) is closed
// and becomes NAME_vanc.mcc, the clip's caption file.
void CMFAMT::moveCaptionFile()
{
  if (m_aafPath.empty()) return;
  fs::path mcc(m_aafPath);
  mcc.replace_extension(".mcc");
  std::error_code ec;
  if (!fs::is_regular_file(mcc, ec)) return;
  ccCloseFile();
  fs::path to = mcc;
  to.replace_filename(mcc.stem().string() + "_vanc.mcc");
  fs::rename(mcc, to, ec);
  if (ec)
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): the caption file '%s' stays as it is: %s\n", mcc.c_str(), ec.message().c_str());
}

// The clip's head frame (HeadFrameOffset, or the last picture of a
// shorter clip) as a JPEG of a quarter of its size beside the AAF, read
// back through the AAF as an editor reads the clip.
void CMFAMT::makeHeadFramePicture()
{
  if (m_fileType != 217 || !m_pictures || m_aafPath.empty() || !kvOSFileExists(m_aafPath.c_str())) return;
  const std::string picture = headFramePicture();
  if (kvOSFileExists(picture.c_str())) return;
  const uint32_t frame = uint32_t(std::min<uint64_t>(m_headFrameOffset, m_pictures - 1));
  if (mfCreatePiconMF(nullptr, m_aafPath.c_str(), picture.c_str(), frame, 0, 25, 25, 0) != 0)
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): no head-frame picture of '%s' could be made\n", m_aafPath.c_str());
}

// A pad frame repeats the last picture (the last IDR one in H.264).
uint32_t CMFAMT::writePadPicture()
{
  if (!m_lastPicture.size()) return refuse("a pad frame before any picture");
  if (m_pictures > m_frameLimit) return pastTheFrameLimit();
  MediaProcessor::PushInput* in = m_job->pushInput();
  if (!in->sink(0)->write(MediaProcessor::MPBufferHolder(m_lastPicture))) return writerStopped(true);
  if (m_dataSink) {
    m_anc.frameElement(0, 0, nullptr, 0, &m_ancValue);
    MediaProcessor::MPBufferHolder a(m_ancValue.size(), 16);
    memcpy(a.ptr(), m_ancValue.data(), m_ancValue.size());
    if (!in->sink(m_dataSink)->write(std::move(a))) return writerStopped(true);
  }
  ++m_pictures;
  m_vidInfo.length = uint32_t(m_pictures);
  return 0;
}

// The frames the host announced and never gave: an XAVC long-GOP clip is
// padded to a whole group with the last picture; any other clip gets one
// empty last frame. The result is the last end frame's.
uint32_t CMFAMT::writeEndFrames()
{
  const uint32_t owed = m_framesOwed;
  m_framesOwed = 0;
  if (!owed) return 0;
  const uint64_t end = m_pictures + owed;
  const uint32_t group = std::max<uint32_t>(m_keyInterval, 1);
  const uint64_t pad = end % group ? group - end % group : 0;
  const bool xavc = m_vidInfo.fccHandler == 0x78617663u;
  DFRAME rec{};
  uint8_t none = 0;
  rec.data = &none;
  rec.capacity = 1;
  uint32_t result = 0;
  for (uint32_t i = 0; i < owed; ++i) {
    const bool padFrame = xavc && i < pad;
    if (xavc && !padFrame) break;  // an empty frame: nothing more to write
    rec.positionFlags = padFrame ? 0x80u : xavc ? 0u : DFRAME_POS_LAST;
    rec.length = 0;
    rec.frameNumber = int32_t(m_pictures);
    rec.tc1 = rec.tc2 = uint32_t(m_pictures);
    result = Write(uint32_t(m_pictures), 1, 1, MF_READ_VIDEO, &rec, nullptr);
    if (!padFrame) break;
  }
  return result;
}

uint32_t CMFAMT::Close()
{
  if (!m_opened) return 0;
  uint32_t result = m_result;
  if (m_jobStarted) {
    m_notifier->setOwner(nullptr);
    if (!m_pictureTrack.empty())
      ErrFmtOut(0x40000000u, 0, 0, m_proxy ? "AMTProxy-endframe=%d " : "AMT-endframe=%d ", int(m_pictures));
    if (const uint32_t r = writeEndFrames()) result = r;
    if (!drain()) result = kStopped;
    m_jobStarted = false;
    if (m_fileType == 217 && m_chain) {
      memcpy(m_material, m_chain->materialPackage(), sizeof m_material);
      const std::string temp = m_chain->aafPath();
      std::error_code ec;
      if (!result && fs::exists(temp)) {
        fs::rename(temp, m_aafPath, ec);
        if (ec) result = fail("the AAF cannot be moved to " + m_aafPath + ": " + ec.message());
      }
    }
  }
  moveCaptionFile();
  makeHeadFramePicture();
  if (m_backup) {
    if (mfClose(&m_backup) != 0) ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_amt): Unable to close back file properly\n");
    m_backup = nullptr;
  }
  // The temporary folder is the clip's own (temp_ and a GUID): removed
  // whole, whatever the job left in it.
  if (!m_tempFolder.empty() && fs::path(m_tempFolder).filename().string().rfind("temp_", 0) == 0) {
    std::error_code ec;
    fs::remove_all(m_tempFolder, ec);
  }
  m_chain.reset();
  m_job.reset();
  m_opened = false;
  MediaProcessor::uninitialize();
  const uint32_t closed = m_setClose();
  return result ? result : closed;
}

namespace {

struct CodecRow {
  const char* name;
  const char* description;
  uint32_t code;
};
const CodecRow kCodecs[] = {
    {"DNxHD 8 Bit 1080i 145", "DNxHD 8 Bit 1920x1080i - (120, 145)", 0x41566435u},
    {"DNxHR HQ", "DNxHR High Quality Resolution Independent", 0x646E7268u},
    {"DNxHR HQ 10", "DNxHR High Quality 10 bit Resolution Independent", 0x646E7271u},
    {"DNxHR 444", "DNxHR 444 Resolution Independent", 0x646E7241u},
    {"DNxHD 8 Bit 1080i 220", "DNxHD 8 Bit 1920x1080i - (185, 220)", 0x41566436u},
    {"DNxHD 8 Bit 1080p 36", "DNxHD 8 Bit 1920x1080 - (36)", 0x41566430u},
    {"DNxHD 10 Bit 1080i 220", "DNxHD 10 Bit 1920x1080i - (185x, 220x)", 0x41566434u},
    {"DNxHD 8 Bit 1080 220", "DNxHD 8 Bit 1920x1080p - (175, 185, 220)", 0x41566433u},
    {"DNxHD 10 Bit 1080 145", "DNxHD 10 Bit 1920x1080p - (115, 120)", 0x41566432u},
    {"DNxHD 10 Bit 1080p 220", "DNxHD 10 Bit 1920x1080p - (175x, 185x, 220x)", 0x41563130u},
    {"DNxHD 8 Bit 720p 145", "DNxHD 8 Bit 1280x720p - (60, 75, 120, 145)", 0x41566439u},
    {"DNxHD 8 Bit 720p 220", "DNxHD 8 Bit 1280x720p - (90, 110, 185, 220)", 0x41566438u},
    {"DNxHD 10 Bit 720p 220", "DNxHD 10 Bit 1280x720p - (90x, 110x, 185x, 220x)", 0x41566437u},
    {"DNxHD 444 1080p 440", "DNxHD 444 1920x1080p - 440x", 0x646E7834u},
    {"DNxHR HQ 10 bit", "DNxHR HQ 10 bit Resolution Independent", 0x646E7271u},
    {"DNxHR SQ", "DNxHR Standard Quality Resolution Independent", 0x646E7273u},
    {"DNxHR LQ", "DNxHR Low Quality Resolution Independent", 0x646E726Cu},
    {"XAVC 4K", "XAVC 4K", 0x78617634u},
    {"XDCam 50", "XDCam 50", 0x78643562u},
    {"Unc YCbCr8", "Unc YCbCr8", 0x32767579u},
    {"Avid h.264 Proxy", "Avid h.264 Proxy", 0x34363241u},
};
constexpr uint32_t kCodecFlags = 35;

const MfCodecOption kOptions[] = {
    {1, "Frame Rate", "FPS", 2398, 6000, 1},
    {2, "Height", "Pixels", 486, 1080, 1},
    {3, "Width", "Pixels", 720, 1920, 1},
    {4, "Bit Count", "Bits", 16, 16, 0},
    {5, "Field Dominance", "Field", 0, 1, 0},
    {6, "Quality", "Amount", 10000, 10000, 0},
    {7, "Data Rate", "KBytes / Sec", 20000000, 200000000, 0},
    {8, "KeyFrame Interval", "Frames", 0, 65535, 0},
    {9, "Audio Codec", "FCC", 0, 0, 0},
    {10, "Audio Sample Rate", "Samples / Sec.", 48000, 48000, 0},
    {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
    {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},
    {15, "Codec Description", "Text", 0, 0, 0},
};

} // namespace

uint32_t CMFAMT::GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                           uint32_t* reserved)
{
  if (int32_t(kind) < 0 || index >= sizeof kCodecs / sizeof kCodecs[0]) return 0xFFFFFFFFu;
  const CodecRow& r = kCodecs[index];
  if (name) strcpy(name, r.name);
  if (description) strcpy(description, r.description);
  if (flags) *flags = kCodecFlags;
  if (reserved) *reserved = 0;
  return r.code;
}

uint32_t CMFAMT::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                 uint32_t* maximum, char* name, char* units, uint32_t* supported)
{
  if (!mfAnswerCodecOption(kOptions, option, type, minimum, maximum, name, units, supported)) return 0xFFFFFFFFu;
  return option;
}

uint32_t CMFAMT::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (value == 0xFFFFFFFFu) return GetItem(option);
  switch (option) {
  case 2: {
    const int32_t v = int32_t(value);
    const uint32_t height = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    m_vidInfo.bmi.height = int32_t(height);
    return height;
  }
  case 3:
    m_vidInfo.bmi.width = int32_t(value);
    return value;
  case 4:
    return 16;
  case 7:
    m_dataRate = value;
    return 0xFFFFFFFFu;
  case 10:
    return 48000;
  case 11:
    return 24;
  default:
    return 0xFFFFFFFFu;
  }
}

uint32_t CMFAMT::GetItem(uint32_t item)
{
  switch (item) {
  case 2:
    return uint32_t(m_vidInfo.bmi.height);
  case 3:
    return uint32_t(m_vidInfo.bmi.width);
  case 4:
    return 16;
  case 9:
    return 0;
  case 10:
    return 48000;
  case 11:
    return 16;
  default:
    return 0xFFFFFFFFu;
  }
}
