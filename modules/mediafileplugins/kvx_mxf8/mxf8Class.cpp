#include "mxf8Class.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvjp2k.h"
#include "kvlog.h"

namespace {

constexpr uint32_t kOpenFailed = 0xE8023026u;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kUnsupported = 0xE8024001u;
constexpr uint32_t kHeldSamples = 50000; // a channel's sound held before the first picture

uint32_t bitCount(uint32_t m)
{
  uint32_t n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

bool isPacked422(uint32_t code)
{
  return fccIs8BitD1YUV(code) || code == XJQ_FCC('2', 'v', 'u', 'y');
}

bool isV210(uint32_t code)
{
  return code == XJQ_FCC('v', '2', '1', '0') || code == XJQ_FCC('0', '1', '2', 'v');
}

// DNxHD and DNxHR by any of their codes, the readers' compression-ID
// codes ('AVd5', 'dnrh' ...) among them, in either byte order; the frames'
// ID decides the layout.
bool isDnxhd(uint32_t code)
{
  return fccIsDNxHD(code) || fccIsDNxHR(code);
}

bool isJpeg2000(uint32_t code)
{
  return fccIsJPEG2000(code) != 0;
}

// AVC-Intra of class 100 or 200 (class 50 has no layout here). The code's
// characters may come in either order: "ai12" or "21ia".
bool isAvcIntra(uint32_t code)
{
  if (!fccIsAVCi(code)) return false;
  const char cls = char(code) == 'a' ? char(code >> 16) : char(code >> 8);
  return cls == '1' || cls == '2';
}

// AVC-Intra codes of 1080-line fields ("ai15", "ai16", "ai25", "ai26"):
// a movie's record may not flag them interlaced.
bool isAvcIntraFields(uint32_t code)
{
  const char last = char(code) == 'a' ? char(code >> 24) : char(code);
  return isAvcIntra(code) && (last == '5' || last == '6');
}

// MPEG-2 video of any long-GOP code (XDCAM HD422 and EX, HDV, the generic
// ones); D-10 (IMX) has a container of its own, not written here.
bool isMpeg2(uint32_t code)
{
  return fccIsMpeg(code) && !fccIsIMX(code);
}

} // namespace

CMFmxf8::CMFmxf8(uint32_t openArg) : CAMediaFile(openArg) { readSettings(); }

void CMFmxf8::readSettings()
{
  static const char* const kKey = "Brantor\\PlugIns\\KVMXFOP1a";
  bool save = false;
  // A value the store lacks is written back with its default; those marked
  // `saved` are written to disk at once.
  const auto read = [&](const char* key, const char* name, uint32_t fallback, bool saved) {
    uint32_t v = fallback;
    if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
      v = fallback;
      kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
      save = save || saved;
    }
    return v;
  };
  Settings& s = m_settings;
  s.sdAspect16by9 = read("XJQ\\Config", "SDAspectRatio16by9", 0, false);
  s.ntscLimitActive480 = read(kKey, "NTSCLimitActive480", 1, false);
  s.maxVerticalBlankLines = read(kKey, "MaxVerticalBlankLines", 100, false);
  s.frameWrapInterlaced = read(kKey, "FrameWrapInterlaced", 1, true);
  s.overrideBitRate = read(kKey, "OverrideBitRate", 0, true);
  s.vitcIsSdti = read(kKey, "VITCIsSDTI", 0, true);
  s.overrideAudio = read(kKey, "OverrideAudio", 0, true) == 1;
  s.stereoPairs = read(kKey, "EnableStereoPairs", 0, true) == 1;
  s.monoTracks = read(kKey, "EnableMono", 1, true) == 1;
  s.bwfWrapping = read(kKey, "EnableBWF", 0, true) == 1;
  s.timecodeInvert = read("Brantor\\PlugIns\\MXF", "TimecodeInvert", 0, true);
  s.audioLittleEndian = read(kKey, "AudioBigEndian", 0, true) != 1;
  s.writeRuZuvor = read("Brantor\\Advanced", "WriteRUZuvorFile", 0, true) != 0;
  if (save) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

CMFmxf8::~CMFmxf8() { Close(); }

uint32_t CMFmxf8::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_writer) Close();
  if (!name || !*name) return kOpenFailed;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  if (!m_fCreateFile()) {
    ErrOut("ERROR(kvx_mxf8): '%s': this plug-in only writes MXF files\n", name);
    m_setClose();
    return kOpenFailed;
  }
  m_path = name;
  m_creating = true;
  m_writeFailed = false;
  m_waitingForPicture = false;
  m_heldSound.clear();
  m_heldBytes = 0;
  m_pictureSeen = false;
  m_setup.anc = false;
  m_nextFrame = 0;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", "MXF OP1a");
  return 0;
}

// The index beside the file, made when the pictures are described.
void CMFmxf8::openIndex(const XJQVIDEO& vid)
{
  if (m_settings.writeRuZuvor) m_rtin.open(m_path, vid, 172, "kvx_mxf8");
  addSoundTracks();
}

// A track in the index for every sound element of a content package, after
// the picture's (known once the writer has its layout), then the captions'.
void CMFmxf8::addSoundTracks()
{
  if (!m_writer) return;
  m_rtin.addSoundTracks(m_writer->soundTracks(), m_writer->trackChannels(), m_setup.sampleRate, m_setup.scale,
                        m_setup.rate, 172, m_setup.soundLayout == mxfw::Op1aSetup::SoundLayout::Single);
  if (m_setup.anc) m_rtin.addDataTrack(m_setup.scale, m_setup.rate, 172);
}

void CMFmxf8::indexSound()
{
  if (m_writer) m_rtin.soundUpTo(*m_writer, !m_settings.audioLittleEndian);
}

// The entries' timecode packing (the file's type from the information
// record), and where frames without timecodes count from.
void CMFmxf8::indexTimecodeTypes(const XJQVIDEO& vid)
{
  m_rtin.setTimecodes(mxfw::RtinIndex::packedFor(m_info, vid));
  const int32_t start = xjqInfoNumber(&m_info, XJQID_TIMECODE);
  m_indexTcStart = start > 0 ? uint32_t(start) : 0;
}

// A picture's entry: where its bytes lie in the file and how many, its
// packed timecodes, picture-kind bits and timecode type; then the
// ancillary element's.
void CMFmxf8::indexPicture(uint32_t frame, const DFRAME& rec, bool withAnc)
{
  if (!m_writer || !m_rtin.isOpen()) return;
  // A frame without timecodes counts on from the start timecode.
  uint32_t tc1 = rec.tc1, tc2 = rec.tc2;
  if ((tc1 == 0xFFFFFFFFu && tc2 == 0xFFFFFFFFu) || (tc1 == 0 && rec.frameNumber != 0))
    tc1 = tc2 = m_nextFrame - 1 + m_indexTcStart;
  m_rtin.picture(frame, m_writer->pictureValueAt(frame), m_writer->storedPictureBytes(frame), rec, tc1, tc2);
  if (withAnc && m_setup.anc)
    m_rtin.anc(frame, m_writer->ancValueAt(frame), m_ancValue.size(), rec, tc1, tc2, m_audioMask != 0);
}

uint32_t CMFmxf8::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (m_writer) return 0; // the layout stands once the file is made
  if (!vid) {
    ErrOut("ERROR(kvx_mxf8): '%s': an OP1a file needs pictures\n", m_path.c_str());
    return kUnsupported;
  }
  const uint32_t code = vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
  const bool dv25 = fccIsDv25(code) != 0, dv50 = fccIsDv50(code) != 0, dv100 = fccIsDv100(code) != 0;
  const bool h264 = fccIsh264(code) != 0;
  if (!isPacked422(code) && !isV210(code) && !isDnxhd(code) && !isJpeg2000(code) && !isMpeg2(code) &&
      !isAvcIntra(code) && !dv25 && !dv50 && !dv100 && !h264) {
    char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
    ErrOut("ERROR(kvx_mxf8): '%s': pictures of '%s' are not written yet (8-bit 4:2:2, v210, DNxHD, JPEG 2000, "
           "MPEG-2, AVC-Intra 100/200, H.264, DV and DVCPRO HD only)\n",
           m_path.c_str(), text);
    return kUnsupported;
  }
  mxfw::Op1aSetup s;
  if (isV210(code)) s.coding = mxfw::Op1aSetup::Coding::V210;
  if (isDnxhd(code)) s.coding = mxfw::Op1aSetup::Coding::Dnxhd;
  if (isJpeg2000(code)) s.coding = mxfw::Op1aSetup::Coding::Jpeg2000;
  if (isMpeg2(code)) s.coding = mxfw::Op1aSetup::Coding::Mpeg2;
  if (isAvcIntra(code)) s.coding = mxfw::Op1aSetup::Coding::AvcIntra;
  if (h264) {
    s.coding = mxfw::Op1aSetup::Coding::H264;
    // A movie's configuration box rides after the record's 40 bytes.
    if (vid->bmi.size > 48 && vid->bmi.size - 40 <= sizeof vid->palette)
      s.h264Sets = mxfw::avcConfigurationSets(reinterpret_cast<const uint8_t*>(vid->palette), vid->bmi.size - 40);
  }
  s.code = code;
  s.overrideBitRate = m_settings.overrideBitRate;
  s.width = uint32_t(vid->bmi.width);
  s.height = uint32_t(std::abs(vid->bmi.height));
  s.interlaced = (vid->pictureFlags & XJQVID_FRAMETYPE_FIELDS) != 0;
  s.upperFieldFirst = (vid->pictureFlags & XJQVID_UPPER_FIELD_FIRST) != 0;
  if (dv25 || dv50) {
    // DV is always two fields, the lower first.
    s.coding = dv50 ? mxfw::Op1aSetup::Coding::Dv50 : mxfw::Op1aSetup::Coding::Dv25;
    s.interlaced = true;
    s.upperFieldFirst = false;
  }
  if (isAvcIntraFields(code) && s.height == 1080 && !s.interlaced) {
    s.interlaced = true;
    s.upperFieldFirst = true;
  }
  if (dv100) {
    // DVCPRO HD: 1080 lines are two fields, the upper first; 720 are whole.
    s.coding = mxfw::Op1aSetup::Coding::Dv100;
    s.interlaced = s.height == 1080;
    s.upperFieldFirst = true;
  }
  s.rate = vid->rate;
  s.scale = vid->scale;
  if (s.width && s.height) {
    // Square pixels unless the record says otherwise.
    s.aspect = {int32_t(s.width), int32_t(s.height)};
  }
  if (dv100) s.aspect = {16, 9}; // its samples are wider than high
  if (aud && aud->wfx.samplesPerSec) {
    s.channels = aud->wfx.channels;
    s.sampleRate = aud->wfx.samplesPerSec;
    // The host's output type chooses a track a channel, a track a pair or
    // one track of them all, unless the settings are to win; a single
    // channel is a track of its own. Mono tracks are AES3 unless the
    // record's sound code (or, for other codes, the setting) asks for wave.
    bool mono = m_settings.monoTracks, pairs = m_settings.stereoPairs;
    if (!m_settings.overrideAudio) {
      switch (aud->audioTypeFlags & 0x7F0000u) {
      case 0x10000u: mono = true, pairs = false; break;
      case 0x20000u: mono = false, pairs = true; break;
      case 0x30000u:
      case 0x7F0000u: mono = pairs = false; break;
      default: break;
      }
    }
    if (s.channels == 1) mono = true, pairs = false;
    s.soundLayout = mono    ? mxfw::Op1aSetup::SoundLayout::Mono
                    : pairs ? mxfw::Op1aSetup::SoundLayout::Pairs
                            : mxfw::Op1aSetup::SoundLayout::Single;
    bool bwf = m_settings.bwfWrapping;
    const uint32_t sc = aud->fccHandler;
    if (sc == 1 || sc == 0x32336E69u || sc == 0x34326E69u || sc == 0x736F7774u) bwf = false;
    if (sc == XJQ_FCC('W', 'A', 'V', 'E')) bwf = true;
    s.aes3 = !bwf;
  }
  const int32_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
  const int32_t tcType = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
  s.startTimecode = tc > 0 ? tc : 0;
  // Interlaced JPEG 2000 with FrameWrapInterlaced 0: an edit unit a field.
  s.fieldWrapped = s.coding == mxfw::Op1aSetup::Coding::Jpeg2000 && s.interlaced &&
                   m_settings.frameWrapInterlaced == 0 && s.rate < 0x80000000u;
  if (s.fieldWrapped) {
    s.rate *= 2;
    s.startTimecode *= 2;
  }
  s.dropFrame = tcType == 4 || tcType == 32;
  m_setup = s;
  m_waitingForPicture = s.coding == mxfw::Op1aSetup::Coding::Dnxhd || s.coding == mxfw::Op1aSetup::Coding::Mpeg2;
  // A DNxHD file is laid out by the compression ID its first frame names,
  // an MPEG-2 file by its first sequence header.
  if (!m_waitingForPicture && !openWriter()) return kUnsupported;
  m_vidInfo = *vid;
  m_videoMask = 1;
  indexTimecodeTypes(*vid);
  openIndex(*vid);
  if (aud && s.channels) {
    m_audInfo = *aud;
    m_audioMask = s.channels >= 32 ? 0xFFFFFFFFu : ((1u << s.channels) - 1);
  }
  return 0;
}

bool CMFmxf8::openWriter()
{
  std::string why;
  auto w = std::make_unique<mxfw::Op1aWriter>();
  if (!w->open(m_path, m_setup, &why)) {
    ErrOut("ERROR(kvx_mxf8): '%s': %s\n", m_path.c_str(), why.c_str());
    w->close(&why);
    return false;
  }
  m_writer = std::move(w);
  m_waitingForPicture = false;
  addSoundTracks();
  return true;
}

uint32_t CMFmxf8::failWrite(const char* what, const std::string& why)
{
  ErrOut("ERROR(kvx_mxf8): '%s': %s: %s\n", m_path.c_str(), what, why.c_str());
  return kWriteFailed;
}

uint32_t CMFmxf8::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED*)
{
  if (m_writeFailed) return kWriteFailed;
  if (!rec || !rec->data) return failWrite("MXF Write failure", "frame record without data");
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_AUDIO) {
    const uint32_t n = bitCount(channelMask);
    if (!count || !n) return 0;
    const uint32_t bytes = uint32_t(rec->length / (uint64_t(count) * n));
    if ((bytes != 2 && bytes != 4) || rec->length > rec->capacity)
      return failWrite("MXF Audio Write failure", std::to_string(rec->length) + " bytes for " + std::to_string(count) +
                                                      " samples of " + std::to_string(n) + " channels");
    if (!m_pictureSeen) {
      // The layout follows the first picture (its coding, its captions): the
      // sound waits for it (an encoder hands its first picture out after the
      // frames' sound), within the samples of a few seconds.
      if (m_heldBytes + rec->length > uint64_t(kHeldSamples) * 4 * std::max<uint32_t>(m_setup.channels, 2))
        return failWrite("MXF Audio Write failure", "too much sound before the first picture");
      m_heldSound.push_back({frame, count, channelMask, bytes, std::vector<uint8_t>(rec->data, rec->data + rec->length)});
      m_heldBytes += rec->length;
      return 0;
    }
    if (!m_writer) return kWriteFailed;
    return writeSound(frame, count, channelMask, rec->data, bytes);
  }
  if (kind == MF_READ_VIDEO && !startAnc(*rec)) {
    m_writeFailed = true;
    return kWriteFailed;
  }
  if (!m_writer && m_waitingForPicture) {
    if (kind != MF_READ_VIDEO) return failWrite("MXF Write failure", "data before the first picture");
    const uint32_t size = rec->length ? rec->length : rec->capacity;
    if (m_setup.coding == mxfw::Op1aSetup::Coding::Mpeg2) {
      mxfw::Mpeg2Picture& p = m_setup.mpeg2;
      if (!mxfw::parseMpeg2Picture(rec->data, std::min(size, rec->capacity), &p) || !p.sequenceHeader ||
          !p.sequenceExtension)
        return failWrite("MXF Video Write failure", "the first picture opens no MPEG-2 sequence");
      // Which field comes first is the stream's word (a transport stream's
      // record may not say).
      if (m_setup.interlaced && !p.progressiveSequence)
        m_setup.upperFieldFirst = p.pictureStructure == 3 ? p.topFieldFirst : p.pictureStructure == 1;
      // XDCAM streams are named by their family's code (HD422 for 4:2:2).
      m_setup.code = mxfw::mpeg2FamilyCode(m_setup.code, m_setup.width, m_setup.height, m_setup.rate, m_setup.scale,
                                           m_setup.interlaced, p.chromaFormat == 2);
      if (!openWriter()) {
        m_writeFailed = true;
        return kWriteFailed;
      }
    }
  }
  if (!m_writer && m_waitingForPicture) {
    const uint32_t size = rec->length ? rec->length : rec->capacity;
    m_setup.dnxhdId = mxfw::dnxhdFrameId(rec->data, std::min(size, rec->capacity));
    if (!m_setup.dnxhdId) return failWrite("MXF Video Write failure", "the first picture is not a DNxHD frame");
    // The ID says whether the frames hold two fields; an interlaced ID in
    // a record without a field order is upper field first, as 1080i is.
    mxfw::DnxhdFrame f;
    if (mxfw::dnxhdFrame(m_setup.dnxhdId, &f, m_setup.width, m_setup.height) && f.interlaced != m_setup.interlaced) {
      m_setup.interlaced = f.interlaced;
      m_setup.upperFieldFirst = true;
    }
    if (!openWriter()) {
      m_writeFailed = true;
      return kWriteFailed;
    }
  }
  if (!m_writer) return kWriteFailed;
  std::string why;
  if (kind == MF_READ_VIDEO) {
    const uint32_t f = frame == MF_FRAME_CONTINUE ? m_nextFrame : frame;
    const uint32_t size = rec->length ? rec->length : rec->capacity;
    const bool variable = m_setup.coding == mxfw::Op1aSetup::Coding::Jpeg2000 ||
                          m_setup.coding == mxfw::Op1aSetup::Coding::Mpeg2 ||
                          m_setup.coding == mxfw::Op1aSetup::Coding::AvcIntra ||
                          m_setup.coding == mxfw::Op1aSetup::Coding::H264;
    if (!variable && size != m_writer->pictureBytes()) {
      // Refused before anything is written: the slot of a constant-size
      // picture holds exactly its bytes.
      return failWrite("MXF Video Write failure", "picture of " + std::to_string(size) + " bytes, the slot holds " +
                                                      std::to_string(m_writer->pictureBytes()));
    }
    if (size > rec->capacity) return failWrite("MXF Video Write failure", "frame record shorter than its length");
    // Field-wrapped: the frame's two codestreams are units 2f and 2f + 1
    // (the captions go with the first).
    const uint32_t second = m_setup.fieldWrapped ? FindSecondFieldJp2k(rec->data, size) : 0;
    if (m_setup.fieldWrapped && !second)
      return failWrite("MXF Video Write failure", "frame " + std::to_string(f) + " holds no second field");
    const uint64_t unit = m_setup.fieldWrapped ? 2ull * f : f;
    if (!m_writer->writePicture(unit, rec->data, second ? second : size, &why, m_setup.anc ? &m_ancValue : nullptr) ||
        (second && !m_writer->writePicture(unit + 1, rec->data + second, size - second, &why))) {
      if (m_writer->failed()) m_writeFailed = true;
      return failWrite("MXF Video Write failure", why);
    }
    m_nextFrame = f + 1;
    indexPicture(uint32_t(unit), *rec);
    if (second) indexPicture(uint32_t(unit + 1), *rec, false);
    m_pictureSeen = true;
    for (const HeldSound& h : m_heldSound) {
      const uint32_t r = writeSound(h.position, h.count, h.mask, h.data.data(), h.bytesPerSample);
      if (r) {
        m_heldSound.clear();
        return r;
      }
    }
    m_heldSound.clear();
    m_heldBytes = 0;
    indexSound();
    return 0;
  }
  return failWrite("MXF Write failure", "unknown stream kind");
}

// Each picture's ancillary element; the first one with captions gives the
// file its ancillary track (a layout made before is made again: only its
// header is in the file, the sound waits for the first picture).
bool CMFmxf8::startAnc(const DFRAME& rec)
{
  const uint32_t length = std::min<uint32_t>(rec.captionLength, sizeof rec.caption);
  const bool first = !m_pictureSeen;
  const bool starts = first && !m_setup.anc && mxfw::AncPackets::carriesCaptions(rec.captionFlags, length);
  if (starts) {
    m_setup.anc = true;
    m_anc = mxfw::AncPackets();
  }
  if (!m_setup.anc) return true;
  m_anc.frameElement(rec.captionFlags, length, rec.caption, sizeof rec.caption, &m_ancValue);
  if (!first) return true;
  m_setup.ancFirstBytes = uint32_t(m_ancValue.size());
  if (starts && m_writer && m_writer->frames() == 0) {
    m_writer->abandon();
    m_writer.reset();
    if (!openWriter()) return false;
  }
  addSoundTracks();
  return true;
}

uint32_t CMFmxf8::writeSound(uint32_t position, uint32_t count, uint32_t mask, const uint8_t* data, uint32_t bytes)
{
  std::string why;
  // An appended write goes on where its first channel ended (pairs may come
  // one after another for the same frame).
  uint64_t at = position;
  if (position == MF_FRAME_CONTINUE) {
    at = 0;
    for (uint32_t b = 0; b < 32; ++b)
      if (mask & (1u << b)) {
        at = m_soundNext[b];
        break;
      }
  }
  if (!m_writer->writeSound(at, count, mask, data, bytes, &why)) {
    if (m_writer->failed()) m_writeFailed = true;
    return failWrite("MXF Audio Write failure", why);
  }
  for (uint32_t b = 0; b < 32; ++b)
    if (mask & (1u << b)) m_soundNext[b] = at + count;
  indexSound();
  return 0;
}

uint32_t CMFmxf8::Close()
{
  uint32_t result = 0;
  if (m_writer) {
    std::string why;
    if (!m_writer->close(&why) || m_writeFailed) {
      if (!why.empty()) ErrOut("ERROR(kvx_mxf8): '%s': closing: %s\n", m_path.c_str(), why.c_str());
      result = kWriteFailed;
    }
    indexSound(); // the units completed with silence
    m_writer.reset();
  }
  m_rtin.close();
  m_creating = false;
  const uint32_t closed = m_setClose();
  return result ? result : closed;
}
