#include "mxf15Class.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvguidtext.h"
#include "kvMXF15Utils.h"
#include "kvlog.h"
#include "kvmem.h"
#include "mxfurn.h"

namespace {

constexpr uint32_t kOpenFailed = 0xE8023026u;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kUnsupported = 0xE8024001u;
constexpr uint32_t kJpeg2000Code = 0x5F47324Au; // '_G2J'
const mxfUL kImfJpeg2000Coding = {
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x7f}};
constexpr uint32_t kChannels = 6;

// 24, 25, 30, 50 and 60 for the rates about them; others truncated.
uint32_t nominalRate(uint32_t rate, uint32_t scale)
{
  const double x = double(rate) / double(scale);
  if (x >= 23 && x < 25) return 24;
  if (x >= 25 && x < 29) return 25;
  if (x >= 29 && x < 31) return 30;
  if (x >= 50 && x < 55) return 50;
  if (x >= 59 && x < 61) return 60;
  return uint32_t(x);
}

// The material number of a GUID text, when there is one.
void materialFromText(const char* text, mxfUMID* umid)
{
  uint8_t guid[16];
  if (text && *text && strGetGUID(text, guid) == 0) memcpy(umid->octet + 16, guid, 16);
}

} // namespace

CMFMXF15::CMFMXF15(uint32_t openArg) : CAMediaFile(openArg) {}

CMFMXF15::~CMFMXF15() { Close(); }

std::string CMFMXF15::infoText(int id) const
{
  const char* t = (id >= 0 && id < XJQINFO_TEXT_COUNT) ? m_info.text[id] : nullptr;
  return t ? t : "";
}

uint32_t CMFMXF15::fail(uint32_t code, const std::string& why)
{
  ErrOut("ERROR(kvx_MXF15): '%s': %s\n", m_path.c_str(), why.c_str());
  return code;
}

uint32_t CMFMXF15::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_creating) Close();
  if (!name || !*name) return kOpenFailed;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  if (!m_fCreateFile()) {
    ErrOut("ERROR(kvx_MXF15): '%s': this plug-in only writes IMF packages\n", name);
    m_setClose();
    return 0xFFFFFFFFu;
  }
  m_path = name;
  for (char& c : m_path)
    if (c == '\\') c = '/';
  const size_t slash = m_path.find_last_of('/');
  m_folder = slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1);
  const std::string file = m_path.substr(m_folder.size());
  const size_t dot = file.find_last_of('.');
  m_root = dot == std::string::npos ? file : file.substr(0, dot);
  m_soundPath = m_folder + m_root + "_a.mxf";
  m_creating = true;
  m_failed = m_pictureSet = m_soundSet = false;
  m_nextFrame = 0;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", "MXF IMF");
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_mxf15(%s)  ", m_path.c_str());
  return 0;
}

uint32_t CMFMXF15::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                             uint32_t* extra)
{
  if (int32_t(index) < 0 || flag) return 0xFFFFFFFFu;
  if (name) snprintf(name, 49, "%s", "IMF YCbCr 10 Bit JPEG-2000");
  if (description) snprintf(description, 49, "%.48s", "Interoperable Master Format YCbCr 10 Bit JPEG 2000");
  if (flags) *flags = 0x10000023u;
  if (extra) *extra = 0;
  return kJpeg2000Code;
}

uint32_t CMFMXF15::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (m_picture.isOpen()) return 0; // the layout stands once the files are made
  if (vid) {
    const uint32_t code = vid->bmi.compression ? vid->bmi.compression : vid->fccHandler;
    // A movie's JPEG 2000 is 'mjp2' whatever its samples: the first
    // codestream shows whether they are 10-bit 4:2:2.
    if (code != kJpeg2000Code && code != XJQ_FCC('m', 'j', 'p', '2')) {
      const char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
      return fail(kUnsupported, std::string("IMF pictures are 10-bit 4:2:2 JPEG 2000 ('_G2J'), not '") + text + "'");
    }
    if (!vid->rate || !vid->scale) return fail(kUnsupported, "the pictures have no rate");
    mxfpkg::TrackSetup& s = m_pictureSetup;
    s = mxfpkg::TrackSetup();
    s.picture = true;
    s.codingLabel = kImfJpeg2000Coding;
    const uint32_t width = uint32_t(std::abs(vid->bmi.width)), height = uint32_t(std::abs(vid->bmi.height));
    s.width = width;
    s.height = height;
    if (width == 1920 || width == 1998) s.height = 1080;
    if (width == 2048 && height != 1080 && height != 858) s.height = 1080;
    if (width == 3840) s.height = 2160;
    if (width == 4096 && height != 2160 && height != 1716) s.height = 2160;
    if (!s.width || !s.height) return fail(kUnsupported, "the pictures have no size");
    if ((vid->pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS && width == 1920) {
      s.frameLayout = 1;
      s.height = 540;
      s.lineMap[0] = 21, s.lineMap[1] = 584;
    }
    s.aspect = {int32_t(s.width), int32_t(s.frameLayout == 1 ? s.height * 2 : s.height)};
    m_rate = vid->rate;
    m_scale = vid->scale;
    m_nominal = nominalRate(m_rate, m_scale);
    s.editRate = {int32_t(m_rate), int32_t(m_scale)};
    s.indexSegmentLength = std::max<uint32_t>(m_nominal, 1) * 60;
    m_vidInfo = *vid;
    m_videoMask = 1;
    m_pictureSet = true;
  }
  if (aud && aud->wfx.channels) {
    if (aud->wfx.samplesPerSec != 48000)
      return fail(kUnsupported, "IMF sound is 48 kHz, not " + std::to_string(aud->wfx.samplesPerSec) + " Hz");
    if (aud->wfx.channels > kChannels)
      return fail(kUnsupported, "the IMF sound track file holds 6 channels, the source has " +
                                    std::to_string(aud->wfx.channels));
    m_interleave.reset(kChannels, aud->wfx.channels);
    m_audInfo = *aud;
    m_audInfo.wfx.channels = kChannels;
    m_audInfo.wfx.bitsPerSample = 24;
    m_audInfo.wfx.blockAlign = kChannels * 4;
    m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.blockAlign * 48000;
    m_audioMask = (1u << aud->wfx.channels) - 1;
    m_soundSet = true;
  }
  return 0;
}

bool CMFMXF15::createTracks(const DFRAME& rec, std::string* why)
{
  mxf_get_timestamp_now(&m_now);
  const mxfUMID material = mxfpkg::newUmid();
  mxfUMID material2 = material;
  materialFromText(m_info.text[82], &material2);
  int64_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
  if (tc < 0) tc = rec.tc1 != 0xFFFFFFFFu ? rec.tc1 : 0;
  const int32_t tcType = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);

  mxfpkg::TrackSetup& p = m_pictureSetup;
  p.now = m_now;
  p.timecodeRate = p.editRate;
  p.materialPackage = material2;
  p.filePackage = mxfpkg::newUmid();
  materialFromText(m_info.text[5], &p.filePackage);
  p.startTimecode = tc;
  p.dropFrame = tcType == 4 || tcType == 32;
  if (!m_picture.open(m_path, p, why)) return false;
  KVFree(m_info.text[1]);
  m_info.text[1] = static_cast<char*>(KVAlloc(m_path.size() + 1));
  if (m_info.text[1]) memcpy(m_info.text[1], m_path.c_str(), m_path.size() + 1);

  mxfpkg::TrackSetup s;
  s.picture = false;
  s.now = m_now;
  s.materialPackage = material2;
  s.filePackage = mxfpkg::newUmid();
  // Sound counts its samples (an IMF sound track file's edit rate is its
  // sampling rate); its timecode counts the pictures.
  s.editRate = {48000, 1};
  s.timecodeRate = p.editRate;
  s.startTimecode = p.startTimecode;
  s.dropFrame = p.dropFrame;
  s.channels = kChannels;
  s.soundfieldLabel = true;
  s.mcaLink = mxfpkg::newUmid();
  m_soundSetup = s;
  // A package without sound has no sound track file.
  return !m_soundSet || m_sound.open(m_soundPath, s, why);
}

bool CMFMXF15::flushSound(bool all, std::string* why)
{
  if (!m_sound.isOpen()) return true;
  const std::vector<uint8_t> bytes = m_interleave.take(all);
  return bytes.empty() || m_sound.writeSound(bytes.data(), uint32_t(bytes.size()), why);
}

uint32_t CMFMXF15::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  if (!m_creating) return kWriteFailed;
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (!rec) return kind == MF_READ_VIDEO ? m_pictureSetup.width * m_pictureSetup.height * 4 : 0;
  if (m_failed) return kWriteFailed;
  if (!rec->data || rec->length > rec->capacity)
    return fail(kWriteFailed, "frame record without data or longer than its buffer");
  std::string why;
  if (kind == MF_READ_AUDIO) {
    if (!m_soundSet) return fail(kWriteFailed, "sound written without a sound set-up");
    uint32_t n = 0;
    for (uint32_t m = channelMask; m; m &= m - 1) ++n;
    if (!count || !n) return 0;
    const uint32_t bytes = uint32_t(rec->length / (uint64_t(count) * n));
    const uint64_t position = frame == MF_FRAME_CONTINUE ? m_interleave.position() : frame;
    if (uint64_t(bytes) * count * n != rec->length || !m_interleave.add(position, count, channelMask, rec->data, bytes, &why))
      return fail(kWriteFailed, "MXF Audio Write failure: " +
                                    (why.empty() ? std::to_string(rec->length) + " bytes for " + std::to_string(count) +
                                                       " samples of " + std::to_string(n) + " channels"
                                                 : why));
    if (!flushSound(false, &why)) {
      m_failed = true;
      return fail(kWriteFailed, "MXF Audio Write failure: " + why);
    }
    return 0;
  }
  if (kind != MF_READ_VIDEO) return 0;
  if (!m_pictureSet) return fail(kWriteFailed, "MXF Video Write failure: no picture set-up");
  const uint32_t f = frame == MF_FRAME_CONTINUE ? m_nextFrame : frame;
  if (f != m_nextFrame)
    return fail(kWriteFailed, "MXF Video Write failure: frame " + std::to_string(f) + " after frame " +
                                  std::to_string(m_nextFrame) + " (pictures go in order)");
  if (!rec->length) return fail(kWriteFailed, "MXF Video Write failure: an empty picture");
  uint32_t at = 0, length = 0;
  if (!mxfpkg::jpeg2000Codestream(rec->data, rec->length, &at, &length))
    return fail(kWriteFailed, "MXF Video Write failure: frame " + std::to_string(f) + " holds no JPEG 2000 codestream");
  const uint8_t* codestream = rec->data + at;
  if (!m_picture.isOpen()) {
    mxfpkg::J2kSiz siz;
    const uint32_t frameHeight = m_pictureSetup.frameLayout == 1 ? m_pictureSetup.height * 2 : m_pictureSetup.height;
    if (!mxfpkg::jpeg2000Siz(codestream, length, &siz))
      return fail(kWriteFailed, "MXF Video Write failure: the first picture is no JPEG 2000 codestream");
    if (siz.components != 3 || siz.depth[0] != 10 || siz.depth[1] != 10 || siz.depth[2] != 10 || siz.xr[0] != 1 ||
        siz.xr[1] != 2 || siz.xr[2] != 2 || siz.yr[0] != 1 || siz.yr[1] != 1 || siz.yr[2] != 1)
      return fail(kWriteFailed, "MXF Video Write failure: IMF pictures are 10-bit Y'CbCr 4:2:2 (the codestream has " +
                                    std::to_string(siz.components) + " components of " + std::to_string(siz.depth[0]) +
                                    " bits)");
    if (siz.width != m_pictureSetup.width || siz.height != frameHeight)
      return fail(kWriteFailed, "MXF Video Write failure: a picture of " + std::to_string(siz.width) + "x" +
                                    std::to_string(siz.height) + " in a package of " +
                                    std::to_string(m_pictureSetup.width) + "x" + std::to_string(frameHeight));
    if (!createTracks(*rec, &why)) {
      m_failed = true;
      return fail(kWriteFailed, "unable to create the track files: " + why);
    }
    if (!flushSound(false, &why)) {
      m_failed = true;
      return fail(kWriteFailed, "MXF Audio Write failure: " + why);
    }
  }
  if (!m_picture.writePicture(codestream, length, &why)) {
    m_failed = true;
    return fail(kWriteFailed, "MXF Video Write failure: " + why);
  }
  rec->frameNumber = f;
  m_nextFrame = f + 1;
  m_vidInfo.length = m_nextFrame;
  m_sysInfo.totalFrames = m_nextFrame;
  return 0;
}

// Track files finished, then each digested once; the playlist, the packing
// list (which digests the playlist), the asset map and the volume index.
// A track file that cannot be finished or read fails the package: no
// document names it.
bool CMFMXF15::completePackage(std::string* why)
{
  const int64_t frames = int64_t(m_picture.frames());
  bool ok = flushSound(true, why);
  // The sound's edit units: whole pictures of its samples.
  std::string closeWhy;
  if (!m_picture.close(frames, frames, &closeWhy)) {
    ok = false;
    *why = "finishing " + m_path + ": " + closeWhy;
  }
  closeWhy.clear();
  if (m_sound.isOpen() && !m_sound.close(int64_t(m_sound.samples()), frames, &closeWhy)) {
    if (ok) *why = "finishing " + m_soundPath + ": " + closeWhy;
    ok = false;
  }
  if (!ok || m_failed) {
    if (why->empty()) *why = "a track file write failed";
    return false;
  }

  const std::string comments = infoText(13), artist = infoText(25), title = infoText(8), owner = infoText(15);
  const auto fileName = [&](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
  const auto urnOf = [](const mxfUMID& u) {
    char b[kUrnUuidSize];
    format_urn_uuid(b, u.octet);
    return std::string(b);
  };
  mxfpkg::ImfPlaylist cpl;
  cpl.urn = mxfpkg::newUrn();
  cpl.annotation = comments.empty() ? m_root : comments;
  cpl.issueDate = mxfpkg::issueDateText(m_now.year, m_now.month, m_now.day, m_now.hour, m_now.min, m_now.sec);
  cpl.creator = artist.empty() ? "Lumrix" : artist;
  cpl.title = title.empty() ? m_root : title;
  cpl.kind = mxfpkg::imfContentKind(infoText(10));
  // The edit rate as the pictures have it; the timecode counts whole frames.
  cpl.rate = m_rate;
  cpl.scale = m_scale;
  cpl.timecodeRate = m_nominal;
  cpl.picture.asset = {fileName(m_path), urnOf(m_pictureSetup.filePackage), "application/mxf", {}};
  cpl.picture.sourceEncoding = mxfpkg::uuidUrn(m_picture.descriptorId().octet);
  cpl.picture.rate = m_rate;
  cpl.picture.scale = m_scale;
  cpl.picture.duration = frames;
  cpl.withSound = m_soundSet;
  cpl.sound.asset = {fileName(m_soundPath), urnOf(m_soundSetup.filePackage), "application/mxf", {}};
  cpl.sound.sourceEncoding = mxfpkg::uuidUrn(m_sound.descriptorId().octet);
  cpl.sound.rate = 48000;
  cpl.sound.scale = 1;
  cpl.sound.duration = int64_t(m_sound.samples());
  if (!mxfpkg::digest_file(m_path, &cpl.picture.asset.digest, why)) return false;
  if (cpl.withSound && !mxfpkg::digest_file(m_soundPath, &cpl.sound.asset.digest, why)) return false;

  const std::string cplPath = m_folder + m_root + ".cpl.XML", pklPath = m_folder + m_root + "_pkl.XML";
  if (!mxfpkg::write_cpl(cplPath, cpl, why)) return false;
  mxfpkg::PackageAsset playlist{fileName(cplPath), cpl.urn, "text/xml", {}};
  if (!mxfpkg::digest_file(cplPath, &playlist.digest, why)) return false;
  std::vector<mxfpkg::PackageAsset> assets = {cpl.picture.asset};
  if (cpl.withSound) assets.push_back(cpl.sound.asset);
  assets.push_back(playlist);

  mxfpkg::PackageTexts texts;
  texts.issueDate = cpl.issueDate;
  texts.issuer = owner.empty() ? "Lumrix" : owner;
  texts.creator = cpl.creator;
  texts.annotation = fileName(m_path);
  mxfpkg::PackageAsset pkl{fileName(pklPath), mxfpkg::newUrn(), "text/xml", {}};
  if (!mxfpkg::write_pkl(pklPath, pkl.urn, texts, assets, why)) return false;
  if (!mxfpkg::digest_file(pklPath, &pkl.digest, why)) return false;
  if (!mxfpkg::write_assetmap(m_folder + "ASSETMAP.xml", mxfpkg::newUrn(), texts, pkl, assets, why)) return false;
  return mxfpkg::write_volindex(m_folder + "VOLINDEX.xml", why);
}

uint32_t CMFMXF15::Close()
{
  uint32_t result = 0;
  if (m_creating && m_picture.isOpen()) {
    std::string why;
    if (!completePackage(&why)) result = fail(kWriteFailed, "the package is not complete: " + why);
  } else if (m_creating && m_soundSet && !m_pictureSet) {
    result = fail(kWriteFailed, "an IMF package needs pictures");
  }
  m_creating = false;
  const uint32_t closed = m_setClose();
  return result ? result : closed;
}
