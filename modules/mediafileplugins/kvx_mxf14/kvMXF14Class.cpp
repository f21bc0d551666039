#include "kvMXF14Class.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "mxfop1a.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kUnsupported = 0xE8022007u;

// The X1 codes and their bit rates (read as hex: 0x3031446D is "01Dm");
// a code may come in either byte order.
constexpr struct {
  uint32_t code, megabits;
} kD10Codes[] = {
    {0x3031446Du, 50}, {0x41566D70u, 50}, {0x6D78356Eu, 50}, {0x6D783570u, 50}, // 01Dm AVmp mx5n mx5p
    {0x3033446Du, 30}, {0x6D78336Eu, 30}, {0x6D783370u, 30},                    // 03Dm mx3n mx3p
    {0x3034446Du, 40}, {0x6D78346Eu, 40}, {0x6D783470u, 40},                    // 04Dm mx4n mx4p
};

// The D-10 bit rate of a code; 0 for a code X1 does not carry.
uint32_t d10MegabitsOf(uint32_t code)
{
  for (const auto& c : kD10Codes)
    if (c.code == code || c.code == __builtin_bswap32(code)) return c.megabits;
  return 0;
}

// A code as its characters lie in memory, for messages.
std::string codeText(uint32_t code)
{
  std::string t;
  for (int i = 0; i < 4; ++i) {
    const char c = char(code >> (8 * i));
    t += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return t;
}

mxfUL d10Label(uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15, bool coding)
{
  mxfUL l = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, b12, b13, b14, b15}};
  if (coding) l.octet[8] = 0x04, l.octet[9] = 0x01, l.octet[10] = 0x02, l.octet[11] = 0x02;
  return l;
}

// A D-10 picture (picture n of the file): MPEG-2 4:2:2 intra; the first
// opens its sequence. False with `why` otherwise.
bool d10Picture(const DFRAME& rec, uint64_t n, std::string* why)
{
  const bool first = n == 0;
  mxfw::Mpeg2Picture p;
  if (!mxfw::parseMpeg2Picture(rec.data, rec.length, &p))
    return *why = "the picture is no MPEG-2 picture (AS-11 X1 carries D-10 only)", false;
  if (first && (!p.sequenceHeader || !p.sequenceExtension))
    return *why = "the first picture opens no MPEG-2 sequence (AS-11 X1 carries D-10 only)", false;
  if (p.sequenceExtension && p.chromaFormat != 2)
    return *why = "the pictures are not 4:2:2 (AS-11 X1 carries D-10 only)", false;
  if (p.codingType != 1)
    return *why = "picture " + std::to_string(n) + " is not intra coded (AS-11 X1 carries D-10 only)", false;
  return true;
}

} // namespace

CMFMXF14::CMFMXF14(uint32_t openArg, const char* tag, const char* openLog, const char* typeName)
    : CAMediaFile(openArg), m_tag(tag), m_openLog(openLog), m_typeName(typeName)
{
}

CMFMXF14::CMFMXF14(uint32_t openArg) : CAMediaFile(openArg), m_xavc(openArg == 198)
{
  if (m_xavc) {
    // The XAVC plug-in has no settings.
    m_tag = "kvx_MXF11";
    m_openLog = "\nkvx_mxf11(%s)  ";
    m_typeName = "MXF Sony XAVC";
    return;
  }
  // Kept in the store for the host's settings page; they change nothing here.
  for (const auto& v : {std::make_pair("NTSCLimitActive480", 1u), std::make_pair("MaxVerticalBlankLines", 100u)}) {
    uint32_t x = v.second;
    if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVMXFAS11", v.first, &x, 0) != 0) {
      x = v.second;
      kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVMXFAS11", v.first, &x, 1);
    }
  }
}

CMFMXF14::~CMFMXF14() { Close(); }

uint32_t CMFMXF14::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_creating) Close();
  if (!name || !*name) return kFail;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (!m_fCreateFile()) {
    m_setClose();
    return kFail;
  }
  m_path = name;
  m_creating = true;
  m_shapeSet = false;
  m_session.clear();
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", m_typeName);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut(m_openLog, name);
  uint32_t rtin = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &rtin, 0) != 0) {
    rtin = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &rtin, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  m_writeRuZuvor = rtin != 0;
  return 0;
}

uint32_t CMFMXF14::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    const int32_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
    const int32_t type = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
    m_setup.startTimecode = m_setup.startTimecodeSource = tc > 0 ? tc : 0;
    m_setup.dropFrame = type == 4 || type == 32; // 23.976 (128) counts every frame
    if (type > 0) m_setup.timecodeType = uint32_t(type);
  }
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (m_session.writer) return 0;
  if (aud && aud->wfx.samplesPerSec && !mxfw::soundDepthCarried(aud->wfx.bitsPerSample)) {
    ErrOut("ERROR(%s): '%s': %u-bit sound is not carried (16, 20, 24 or 32 bits a sample, written as 24-bit)\n", m_tag,
           m_path.c_str(), unsigned(aud->wfx.bitsPerSample));
    return kUnsupported;
  }
  if (!vid) return 0;
  const uint32_t code = vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
  mxfw::XdcamSetup& s = m_setup;
  if (m_xavc) {
    if (!fccIsh264(code)) {
      ErrOut("ERROR(kvx_MXF11): '%s': pictures of '%s' are not carried by XAVC 4:2:2 (H.264 only)\n", m_path.c_str(),
             codeText(code).c_str());
      return kUnsupported;
    }
    // XAVC 4:2:2: 1920x1080 or 1280x720 at 59.94 only, in packages of
    // 494,592 bytes.
    const int32_t h = std::abs(vid->bmi.height);
    if (vid->rate * 1001ull != vid->scale * 60000ull || !((vid->bmi.width == 1920 && h == 1080) ||
                                                          (vid->bmi.width == 1280 && h == 720))) {
      ErrOut("ERROR(kvx_MXF11): '%s': UnsupportedFrameRate (XAVC 4:2:2 is 1920x1080 or 1280x720 at 60000/1001, not "
             "%dx%d at %u/%u)\n",
             m_path.c_str(), vid->bmi.width, h, vid->rate, vid->scale);
      return kUnsupported;
    }
    s.xavc = true;
    s.productName = "Lumrix XAVC writer";
    s.h264Sets = mxfw::configurationSets(*vid);
    s.channels = 8;
    s.headerEnd = 0x7FE00;
    s.indexAt = 0x7FE00;
    s.essenceAt = 0x80000;
    s.editRate = {60000, 1001};
    s.framesPerSecond = 59;
    s.rateByte = 0x0D;
    s.pictureSlot = 0x73800;
    s.soundSlot = 0xA00;
    s.coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, 0x03}};
    s.storedWidth = s.displayWidth = uint32_t(vid->bmi.width);
    s.displayHeight = uint32_t(h);
    s.storedHeight = (uint32_t(h) + 7) / 8 * 8;
    s.lineMap[0] = h == 1080 ? 42 : 26;
    s.lineMap[1] = 0;
    s.frameLayout = 0;
    s.signalStandard = h == 1080 ? 4 : 5;
    s.verticalSubsampling = 1;
    s.aspect = {16, 9};
    s.minorVersion = 3;
    s.indexSize = 1;
    m_vidInfo = *vid;
    m_videoMask = 1;
    m_audioMask = 0xFF;
    m_shapeSet = true;
    return 0;
  }
  // The code picks the shape: X1 carries D-10 only, X2 AVC-Intra only.
  const uint32_t mbps = d10MegabitsOf(code);
  if (!mbps && !fccIsAVCi(code)) {
    ErrOut("ERROR(kvx_MXF14): '%s': pictures of '%s' are not carried by AS-11 %s\n", m_path.c_str(),
           codeText(code).c_str(), vid->bmi.width > 1279 ? "X2 (AVC-Intra only)" : "X1 (D-10 only)");
    return kUnsupported;
  }
  if (!mbps) {
    // X2: AVC-Intra 100 1080i at 25 frames a second only.
    if (vid->bmi.width != 1920 || std::abs(vid->bmi.height) != 1080 || vid->rate != 25 * vid->scale) {
      ErrOut("ERROR(kvx_MXF14): '%s': UnsupportedFrameRate (AS-11 X2 is 1920x1080 at 25 frames a second, not %dx%d at "
             "%u/%u)\n",
             m_path.c_str(), vid->bmi.width, std::abs(vid->bmi.height), vid->rate, vid->scale);
      return kUnsupported;
    }
    s.avcIntra = true;
    s.productName = "Lumrix AS-11 writer";
    s.d10 = false;
    s.channels = 16;
    s.headerEnd = 0x8000;
    s.editRate = {25, 1};
    s.framesPerSecond = 25;
    s.pictureSlot = 20 + 568832; // the frame with its parameter sets
    s.soundSlot = 20 + 1920 * 3;
    s.coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, 0x02}};
    s.storedWidth = s.displayWidth = 1920;
    s.storedHeight = s.displayHeight = 540;
    s.lineMap[0] = 21;
    s.lineMap[1] = 584;
    s.frameLayout = 1;
    s.signalStandard = 4;
    s.verticalSubsampling = 1;
    s.aspect = {16, 9};
    s.minorVersion = 3;
    s.indexSize = 1;
    m_vidInfo = *vid;
    m_videoMask = 1;
    m_audioMask = 0xFFFF;
    m_shapeSet = true;
    return 0;
  }
  const uint32_t fps = vid->scale ? uint32_t(float(vid->rate) / float(vid->scale)) : 0;
  const bool pal = vid->rate == 25 * vid->scale;
  const bool ntsc = vid->rate == 30000 && vid->scale == 1001;
  if (vid->bmi.width != 720) {
    ErrOut("ERROR(kvx_MXF14): '%s': D-10 pictures are 720 wide, not %d (AS-11 X1)\n", m_path.c_str(), vid->bmi.width);
    return kUnsupported;
  }
  if (!pal && !ntsc) {
    // X1 is 625 lines at 25 or 525 at 29.97 frames a second (not 50).
    ErrOut("ERROR(kvx_MXF14): '%s': UnsupportedFrameRate (%u/%u; AS-11 X1 is 25 or 30000/1001)\n", m_path.c_str(),
           vid->rate, vid->scale);
    return kUnsupported;
  }
  s.d10 = true;
  s.productName = "Lumrix AS-11 writer";
  s.avcIntra = false;
  s.channels = 8;
  s.headerEnd = 0x4200;
  s.editRate = {int32_t(vid->rate), int32_t(vid->scale)};
  s.framesPerSecond = fps;
  s.rateByte = pal ? 0x04 : 0x07;
  // Picture slots: the frame (bit rate x frame time) with its key, length
  // and fill in whole KAGs; sound: 8 slots of the most samples a frame.
  const uint32_t slot25 = mbps == 50 ? 250368 : mbps == 40 ? 200192 : 150528;
  const uint32_t slot30 = mbps == 50 ? 208896 : mbps == 40 ? 166912 : 125440;
  s.pictureSlot = pal ? slot25 : slot30;
  s.soundSlot = pal ? 61952 : 51712;
  const uint8_t rateIndex = uint8_t((mbps == 50 ? 1 : mbps == 40 ? 3 : 5) + (pal ? 0 : 1));
  s.container = d10Label(0x02, 0x01, rateIndex, 0x01, false);
  s.coding = d10Label(0x01, 0x02, 0x01, rateIndex, true);
  s.storedWidth = s.displayWidth = 720;
  s.storedHeight = pal ? 304 : 256;
  s.displayHeight = pal ? 288 : 243;
  s.lineMap[0] = 23;
  s.lineMap[1] = pal ? 335 : 285;
  s.frameLayout = 1;
  s.signalStandard = 1;
  s.verticalSubsampling = 1;
  s.aspect = {4, 3};
  s.minorVersion = 2;
  s.indexSize = 1;
  m_vidInfo = *vid;
  m_vidInfo.bmi.height = pal ? 576 : 480;
  m_videoMask = 1;
  m_audioMask = 0xFF; // eight slots whatever the host describes
  m_shapeSet = true;
  return 0;
}

uint32_t CMFMXF14::failWrite(const char* what, const std::string& why)
{
  ErrOut("ERROR(%s): '%s': %s: %s\n", m_tag, m_path.c_str(), what, why.c_str());
  return kWriteFailed;
}

uint32_t CMFMXF14::Write(uint32_t, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!m_creating) return kFail;
  if (m_session.writeFailed) return kWriteFailed;
  if (!rec || !rec->data) return failWrite("MXF Write failure", "frame record without data");
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  std::string why;
  if (kind == MF_READ_VIDEO) {
    if (!rec->length) return 0; // nothing to write: the sound stays held
    if (rec->length > rec->capacity) return failWrite("MXF Video Write failure", "frame record shorter than its length");
    // X1 is D-10 whatever the record's code says: every picture a 4:2:2
    // intra MPEG-2 picture, the first opening its sequence.
    if (m_setup.d10 && !d10Picture(*rec, m_session.writer ? m_session.writer->frames() : 0, &why))
      return failWrite("MXF Video Write failure", why);
    if (!m_session.writer) {
      if (!m_shapeSet) return failWrite("MXF Video Write failure", "no layout for the video record");
      if (!firstPicture(rec->length, &why)) return failWrite("MXF Video Write failure", why);
      // Captions on the first picture give the file its ancillary track,
      // in a slot of every package the first element fits.
      if (m_session.captions.start(*rec, m_setup.hdcamSr) && !m_setup.hdcamSr) {
        m_setup.anc = true;
        m_setup.ancSlot = m_session.captions.slotFor(m_setup.avcIntra ? 1 : 512);
      }
      if (!m_session.start(m_path, m_setup, &why)) return failWrite("unable to create the file", why);
      if (m_writeRuZuvor) {
        // The picture's track, then one a channel (D-10: one for the AES3
        // element of all eight).
        const uint32_t fileType = m_xavc ? 198 : m_GetFileType();
        m_session.rtin.open(m_path, m_vidInfo, fileType, m_tag);
        m_session.rtin.addSoundTracks(m_setup.d10 ? 1 : m_setup.channels, m_setup.d10 ? 8 : 1, 48000, m_vidInfo.scale,
                              m_vidInfo.rate, fileType);
        if (m_setup.hasAnc()) m_session.rtin.addDataTrack(m_vidInfo.scale, m_vidInfo.rate, fileType);
        m_session.rtin.setTimecodes(mxfw::RtinIndex::packedFor(m_info, m_vidInfo, m_setup.timecodeType));
      }
    }
    const int64_t timecode = m_setup.startTimecode + int64_t(m_session.writer->frames());
    if (const char* what = m_session.picture(*rec, timecode, 0, m_audioMask != 0, m_tag, m_path, &why))
      return failWrite(what, why);
    return 0;
  }
  if (kind == MF_READ_AUDIO) {
    if (const char* what = m_session.sound(channelMask, count, *rec, m_setup.channels, &why))
      return failWrite(what, why);
    return 0;
  }
  return failWrite("MXF Write failure", "unknown stream kind");
}

uint32_t CMFMXF14::Close()
{
  const bool whole = m_session.close(m_audioMask != 0, m_tag, m_path);
  m_creating = false;
  const uint32_t closed = m_setClose();
  return whole ? closed : kWriteFailed;
}

uint32_t CMFMXF14::GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                             uint32_t* extra)
{
  static const struct {
    const char *name, *description;
    uint32_t code;
  } kRows[] = {{"IMX 50", "AS11 X1 - IMX 50 Mbps", 0x3031446Du}, {"AVCi-100 1080i50", "AS11 X2 - AVCi-100 1080i50", 0x61693135u}};
  if (int32_t(selector) < 0 || row >= 2) return kFail;
  if (name) strcpy(name, kRows[row].name);
  if (description) strcpy(description, kRows[row].description);
  if (flags) *flags = 0x10000023u;
  if (extra) *extra = 0;
  return kRows[row].code;
}

uint32_t CMFMXF14::SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                                  CODEC_DESCRIPTION* desc)
{
  if (option == 11) return 24; // sound is always 24-bit
  return CAMediaFile::SetCodecOption(selector, codec, option, value, desc);
}
