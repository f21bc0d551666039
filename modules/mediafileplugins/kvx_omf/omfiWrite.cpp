// Writing side of CAOmfi: the master mob and file mobs at SetFileInfo,
// samples as they come, tape mob, clips and the container's table at Close.
#include "omfiClass.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "clipcore.h"
#include "kvlog.h"
#include "kvos.h"
#include "avr.h"
#include "omfcalls_model.h"
#include "mfcodecoptions.h"
#include "soundfile.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoHolder = 0xE8021001u;
constexpr uint32_t kNoData = 0xE8028005u;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kFcc2vuy = XJQ_FCC('y', 'u', 'v', '2'); // '2vuy'
constexpr uint32_t kFccAvr = XJQ_FCC(' ', 'r', 'v', 'a');    // 'avr '
constexpr uint32_t kFccMsmAvr = XJQ_FCC('a', 'v', 'r', ' ');
constexpr uint32_t kFccJmvt = XJQ_FCC('T', 'V', 'M', 'J');

void warn(const std::string& t) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(mfOmfi): %s\n", t.c_str()); }

std::string baseName(const char* path, bool withExtension)
{
  std::string s(path);
  const size_t slash = s.find_last_of("/\\");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  if (!withExtension) {
    const size_t dot = s.find_last_of('.');
    if (dot != std::string::npos && dot > 0) s = s.substr(0, dot);
  }
  return s.substr(0, 32);
}

// Codec identifier of the stored pictures by their four-character code.
const char* codecOf(uint32_t u)
{
  switch (u) {
  case kFcc2vuy:
  case XJQ_FCC('2', 'v', 'u', 'y'):
  case XJQ_FCC('A', 'J', 'Y', 'U'): return "CDCI";
  case XJQ_FCC('d', 'v', 's', 'd'):
  case XJQ_FCC('d', 'v', '2', '5'):
  case XJQ_FCC('d', 'v', '5', '0'):
  case XJQ_FCC('d', 'v', 'c', ' '):
  case XJQ_FCC('d', 'v', 'c', 'p'): return "DV/C";
  case XJQ_FCC('J', 'D', 'V', 'A'):
  case XJQ_FCC('A', 'A', 'J', 'f'):
  case XJQ_FCC('A', 'V', 'R', 'n'):
  case XJQ_FCC('n', 'R', 'V', 'A'):
  case XJQ_FCC('j', 'p', 'e', 'g'):
  case XJQ_FCC('m', 'j', 'p', 'a'):
  case XJQ_FCC('m', 'j', 'p', 'b'):
  case XJQ_FCC('M', 'J', 'P', 'G'): return "CODEC_AVID_JFIF_VIDEO";
  case 0:
  case XJQ_FCC('B', 'G', 'R', 'A'): return "RGBA";
  case XJQ_FCC('R', 'G', 'B', 'A'): // 0x41424752
  case XJQ_FCC('T', 'V', 'M', 'J'): return "TIFF";
  default: return nullptr;
  }
}

} // namespace

uint32_t CAOmfi::createFile()
{
  const uint32_t type = m_openFileType & 0xFFFF;
  m_fileRev = type == 5 || type == 6 ? 0 : 2;
  if (!m_session && (omfsBeginSession(nullptr, &m_session) || omfmInit(m_session) || kvomfiRegisterCodecs(m_session)))
    return 28;
  if (omfErr_t r = omfsCreateFile(m_fileName, m_session, m_fileRev, &m_writer)) {
    warn(kvomfLastOpenError(m_session));
    m_writer = nullptr;
    return uint32_t(r);
  }
  m_created = true;
  if (omfiDatakindLookup(m_writer, "omfi:data:Picture", &m_writePictureKind, nullptr) ||
      omfiDatakindLookup(m_writer, "omfi:data:Sound", &m_writeSoundKind, nullptr) ||
      omfmMasterMobNew(m_writer, baseName(m_fileName, false).c_str(), 1, &m_writeMaster))
    return 28;
  m_startTc = 0;
  return 0;
}

std::string CAOmfi::sidePath(uint32_t channel) const
{
  std::string p(m_fileName);
  const size_t slash = p.find_last_of('/');
  const size_t dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  char tail[32];
  snprintf(tail, sizeof tail, ".a%u.%s", channel + 1, m_extAudioType == 1 ? "wav" : "aiff");
  return p + tail;
}

uint32_t CAOmfi::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_writer) {
    if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    return 0;
  }
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
    if (m_startTC > 0) m_startTc = m_startTC;
  }
  if (vid)
    if (uint32_t r = setPicture(*vid)) return r;
  if (aud && aud->wfx.samplesPerSec)
    if (uint32_t r = setSound(channel, *aud)) return r;
  m_recalcAudio();
  return 0;
}

// What the descriptor keeps of the pictures' geometry for the reader: the
// displayed part (the caller's frame rectangle where it lies inside the
// stored picture, else all of it), the AVR line map of the format's field
// mode and the memory format the pictures come in (its field order).
uint32_t CAOmfi::storeGeometry(const XJQVIDEO& in, uint32_t u, bool avrMedia, int avrVariant)
{
  const omf::Descriptor& d = *kvomfMediaDescriptor(m_pictureMedia);
  const XJQRECT& fr = in.frame;
  omfRect_t shown{0, 0, d.width, d.height};
  if (fr.left >= 0 && fr.top >= 0 && fr.right > fr.left && fr.bottom > fr.top && fr.right <= d.width &&
      fr.bottom <= d.height)
    shown = {fr.left, fr.top, fr.right - fr.left, fr.bottom - fr.top};
  omfErr_t r = omfmSetDisplayRect(m_pictureMedia, shown);
  // Field modes: 1 from line 15, 2 from line 16, 3 one field.
  int fieldMode = 0;
  if (avrMedia && !m_avrFormat.empty()) {
    if (m_avrFormat[0] == 'A') fieldMode = 1;
    else if (m_avrFormat[0] == 'J') fieldMode = std::abs(in.bmi.height) <= 288 ? 3 : avrVariant ? 1 : 2;
  }
  static const omfInt32 kLineMap[4][2] = {{0, 0}, {15, 0}, {16, 1}, {0, 2}};
  if (!r && fieldMode) r = omfmSetVideoLineMap(m_pictureMedia, kLineMap[fieldMode][0], kLineMap[fieldMode][1]);
  // The toolkit's codec takes interleaved frames, upper field first below
  // the AVR codes; stored pictures come as the caller holds them.
  omfVideoMemOp_t mem[3] = {};
  mem[0].opcode = kOmfFrameLayout;
  mem[1].opcode = kOmfFieldDominance;
  if (m_codecOff && m_fileType != 6) {
    mem[0].operand.words[0] =
      u == kFcc2vuy || u == XJQ_FCC('A', 'J', 'Y', 'U') || u == 0 || u == XJQ_FCC('R', 'G', 'B', 'A') ? 4 : d.layout;
  } else {
    mem[0].operand.words[0] = 4;
    mem[1].operand.words[0] = u < 0x8800001Fu ? 1 : 0;
  }
  if (!r) r = omfmSetVideoMemFormat(m_pictureMedia, mem);
  if (r) {
    warn("the toolkit refused the pictures' geometry (" + std::to_string(r) + ")");
    return kWriteFailed;
  }
  return 0;
}

uint32_t CAOmfi::setPicture(const XJQVIDEO& in)
{
  if (m_pictureMob) {
    warn("the picture format cannot change once set");
    return kFail;
  }
  const uint32_t u = in.fccHandler ? in.fccHandler : in.bmi.compression;
  const char* codec = codecOf(u);
  // AVR codes and the AVR tags, and with the toolkit's codec uncompressed
  // RGB: the toolkit encodes them from 32-bit pictures.
  const bool avrCode = (u & 0xFF0FFF00u) == 0x88000000u;
  const bool avrTag = u == kFccAvr || u == kFccMsmAvr;
  omf::Descriptor enc;
  int avrVariant = 0;
  m_codecPictures = false;
  if (avrCode || avrTag) {
    if (m_codecOff) {
      warn("AVR pictures are encoded by the toolkit's codec: file type 6 or \"UseInternalCodec\"");
      return kFail;
    }
    const int32_t h = std::abs(in.bmi.height);
    avrVariant = h > 512 || (h >= 257 && h <= 303) ? 1 : 0;
    const int variant = avrVariant;
    omf::avr::Format f;
    const int32_t index = avrCode ? int32_t(u & 0xFFFFFF) : omf::avr::formatIndex(m_avrFormat);
    if (index < 0 || !omf::avr::formatData(uint32_t(index), variant, &f) || !omf::avr::infoStruct(f.name, m_avrInfo)) {
      warn("no AVR format of code " + std::to_string(u & 0xFFFFFF));
      return kFail;
    }
    m_avrFormat = f.name;
    enc.codec = avrCode ? "AJPG:" + f.name + (variant ? ":PAL" : ":NTSC") : u == kFccAvr ? "TIFF" : "MSM JPEG Codec";
    enc.tiffKind = 1;
    enc.fields = f.fields;
    enc.width = f.width;
    enc.height = f.fields * f.height;
    enc.topLines = f.topLines;
    enc.tableId = int32_t(u == kFccAvr ? 22 : omf::avr::tableMap(omf::avr::infoTableId(m_avrInfo)));
    enc.avrFormat = f.name;
    m_codecPictures = true;
  } else if (!m_codecOff && codec && (strcmp(codec, "RGBA") == 0 || strcmp(codec, "TIFF") == 0)) {
    // RGB kept as 24-bit B, G, R; JFIF ('JMVT') encoded.
    enc.codec = codec;
    enc.tiffKind = u == kFccJmvt ? 2 : 0;
    enc.pictureBits = enc.tiffKind ? 0 : 24;
    enc.width = in.bmi.width;
    enc.height = std::abs(in.bmi.height);
    enc.fields = enc.tiffKind ? (enc.height > 288 ? 2 : 1) : 0;
    enc.tableId = enc.tiffKind ? 22 : 0;
    m_codecPictures = true;
  }
  if (m_codecPictures) codec = enc.codec.c_str();
  if (!codec) {
    char f[5] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24), 0};
    warn(std::string("pictures of code '") + f + "' are not written to OMF");
    return kFail;
  }
  if (!in.rate || !in.scale || in.bmi.width <= 0 || in.bmi.height == 0) {
    warn("a picture record without size or rate");
    return kFail;
  }
  const double fps = double(in.rate) / in.scale;
  m_editRate = fps > 29.0 ? omf::Rational{2997, 100} : fps >= 25.0 ? omf::Rational{25, 1} : omf::Rational{24, 1};
  m_pictureRate = {int32_t(in.rate), int32_t(in.scale)};
  m_pictureCodec = codec;
  XJQVIDEO v = in;
  v.bmi.height = std::abs(v.bmi.height);
  if (v.bmi.height == 248) v.bmi.height = 243;
  if (v.bmi.height == 496) v.bmi.height = 486;
  v.frame = {0, 0, v.bmi.width, v.bmi.height};
  snprintf(v.name, sizeof v.name, "%.200s OMFI-Video", codec);
  v.fileType = m_fileType;
  m_vidInfo = v;

  // The file mob and its media; what the calls do not set of the stored
  // form is put in its descriptor.
  const omfRational_t er{m_editRate.num, m_editRate.den};
  // Up to 296 lines (288 for JFIF) a picture is stored whole as one field.
  const int32_t oneField = m_pictureCodec == "CODEC_AVID_JFIF_VIDEO" ? 288 : 296;
  int32_t layout0 = m_pictureCodec == "RGBA" ? 1 : v.bmi.height > oneField ? 2 : 3;
  // Component video of two fields: each field stored with 5 blank lines
  // above its picture, as editing systems keep the lines above the
  // picture; the descriptor tells a field's stored height and where in it
  // the picture lies. Smaller pictures are stored as they come.
  int32_t storedHeight = v.bmi.height;
  m_blankBytes = 0;
  const bool cdciFields = !m_codecPictures && m_pictureCodec == "CDCI" && v.bmi.height > 296 && v.bmi.height % 2 == 0;
  if (cdciFields) {
    storedHeight = v.bmi.height / 2 + 5;
    layout0 = 2;
    m_blankBytes = uint32_t(v.bmi.width) * 20;
  }
  const omfRational_t pictureRate{m_pictureRate.num, m_pictureRate.den};
  // AVR pictures take their stored form from the format table; signal 2
  // below 26 frames per second.
  const kvomfiAvrFormat_t avr{0, uint32_t(avrVariant), m_avrFormat.c_str()};
  const bool avrMedia = m_codecPictures && enc.tiffKind == 1;
  if (omfmFileMobNew(m_writer, baseName(m_fileName, true).c_str(), er, codec, &m_pictureMob) ||
      (avrMedia ? kvomfiAvrVideoMediaCreate(m_writer, m_writeMaster, 1, m_pictureMob, pictureRate, &avr,
                                            fps < 26.0 ? 2 : 1, &m_pictureMedia)
                : omfmVideoMediaCreate(m_writer, m_writeMaster, 1, m_pictureMob, m_codecOff, pictureRate, storedHeight,
                                       v.bmi.width, layout0, {4, 3}, &m_pictureMedia))) {
    warn("the toolkit refused the picture media");
    m_pictureMob = nullptr;
    m_pictureMedia = nullptr;
    return kWriteFailed;
  }
  // The caller's code, which no call carries.
  omf::Descriptor& d = kvomfMobModel(m_writer, m_pictureMob)->descriptor;
  d.compression = u;
  if (!m_codecPictures && (m_pictureCodec == "RGBA" || m_pictureCodec == "TIFF")) {
    // Stored as given: RGB of the caller's bits (TIFF kind 0), or JFIF
    // frames ('JMVT', TIFF kind 2).
    d.tiffKind = u == kFccJmvt ? 2 : 0;
    d.pictureBits = d.tiffKind ? 0 : v.bmi.bitCount;
    d.layout = d.tiffKind ? (v.bmi.height > 288 ? 2 : 3) : 1;
    if (d.tiffKind) d.fields = v.bmi.height > 288 ? 2 : 1;
  }
  if (m_codecPictures) {
    // What the writer is handed: 32-bit B, G, R, X rows, top first, of the
    // stored size. AVR media have their form from the format table.
    omfErr_t r = OM_ERR_NONE;
    if (!avrMedia) {
      omfVideoMemOp_t ops[4] = {};
      ops[0].opcode = kOmfStoredRect;
      ops[0].operand.rect = {0, 0, enc.width, enc.height};
      ops[1].opcode = kOmfFrameLayout;
      ops[1].operand.words[0] = enc.pictureBits ? 1 : enc.fields == 1 ? 3 : 2;
      if (enc.pictureBits) {
        ops[2].opcode = kOmfRGBCompSizes;
        memset(ops[2].operand.bytes, 8, size_t(enc.pictureBits / 8));
      }
      r = omfmPutVideoInfoArray(m_pictureMedia, ops);
      d.fields = enc.fields;
    }
    const int32_t tables[2] = {enc.tableId, enc.tiffKind};
    if (!r) r = omfmCodecSendPrivateData(m_pictureMedia, 8, tables);
    if (r) {
      warn("the toolkit refused the pictures' form (" + std::to_string(r) + ")");
      return kWriteFailed;
    }
    m_pictureDesc = d;
    v.bmi.width = d.width;
    v.bmi.height = -d.height;
    v.bmi.bitCount = 32;
    v.bmi.compression = v.fccHandler = 0;
    v.bytesPerLine = uint32_t(d.width) * 4;
    v.bmi.sizeImage = v.suggestedBufferSize = uint32_t(d.width) * uint32_t(d.height) * 4;
    v.frame = {0, 0, d.width, d.height};
    m_vidInfo = v;
  }

  if (uint32_t r = storeGeometry(in, u, avrMedia, avrVariant)) return r;
  if (cdciFields && omfmSetDisplayRect(m_pictureMedia, {0, 5, v.bmi.width, v.bmi.height / 2})) {
    warn("the toolkit refused the pictures' displayed part");
    return kWriteFailed;
  }

  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) {
    ErrMsgOut(0xE8022007u, "Open", 0, 0, 0, 0);
    return 0xE8022007u;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = v;
  m_streams[0]->nextFrame = 0;
  m_videoMask |= 1;
  return 0;
}

uint32_t CAOmfi::setSound(uint32_t mask, const XJQAUDIO& aud)
{
  if (!m_soundOut.empty()) return 0; // described once; later records repeat it
  const bool inFile = m_extAudioType == 4 || m_extAudioType == 107;
  if (inFile && mask != 3 && mask != 0xFFFFFFFFu && mask != (0xFFFFFFFFu & ~0u) && (mask & ~3u)) {
    warn("one OMF file a channel takes a stereo pair only");
    return kFail;
  }
  uint32_t channels = aud.wfx.channels;
  if (mask != 0xFFFFFFFFu)
    for (uint32_t b = 0; b < 32; ++b)
      if (mask & (1u << b)) channels = std::max(channels, b + 1);
  if (channels == 0 || channels > 64 || (inFile && channels > 2)) {
    warn("cannot write " + std::to_string(channels) + " sound channels");
    return kFail;
  }
  if (aud.wfx.bitsPerSample != 16 && aud.wfx.bitsPerSample != 24 && aud.wfx.bitsPerSample != 32) {
    warn("cannot write " + std::to_string(aud.wfx.bitsPerSample) + "-bit samples");
    return kFail;
  }
  m_soundBits = aud.wfx.bitsPerSample == 16 ? 16 : 24;
  m_soundRate = aud.wfx.samplesPerSec;
  const omfRational_t er{m_editRate.num, m_editRate.den};
  for (uint32_t c = 0; c < channels; ++c) {
    SoundOut so;
    char name[40];
    snprintf(name, sizeof name, inFile ? "Audio Channel %u" : "MONO SOUND %u", c + 1);
    if (omfmFileMobNew(m_writer, name, er, m_extAudioType == 1 ? "WAVE" : "AIFC", &so.mob) ||
        (inFile && omfmAudioMediaCreate(m_writer, m_writeMaster, 2 + c, so.mob, {int32_t(m_soundRate), 1}, 1,
                                        int32_t(m_soundBits), 1, &so.media))) {
      warn("the toolkit refused the sound media of channel " + std::to_string(c + 1));
      return kWriteFailed;
    }
    if (inFile) {
      // The channel's own OMF file, beside the main one: clipA0.omf, clipA1.omf.
      std::string base(m_fileName);
      const size_t slash = base.find_last_of('/'), dot = base.find_last_of('.');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
      so.chanPath = base + "A" + std::to_string(c) + ".omf";
      omfMobObj_t chanMaster = nullptr, chanMob = nullptr;
      const bool made = !omfsCreateFile(so.chanPath.c_str(), m_session, m_fileRev, &so.chanFile);
      if (!made) so.chanFile = nullptr;
      if (!made || omfmMasterMobNew(so.chanFile, name, 1, &chanMaster) ||
          omfmFileMobNew(so.chanFile, name, er, "AIFC", &chanMob) ||
          omfmAudioMediaCreate(so.chanFile, chanMaster, 1, chanMob, {int32_t(m_soundRate), 1}, 1,
                               int32_t(m_soundBits), 1, &so.chanMedia)) {
        warn("Unable to create the channel file " + so.chanPath + " for omf!");
        m_soundOut.push_back(so);
        for (SoundOut& o : m_soundOut) {
          if (o.chanMedia) omfmMediaClose(o.chanMedia);
          if (o.chanFile) {
            omfsCloseFile(o.chanFile);
            remove(o.chanPath.c_str());
          }
        }
        m_soundOut.clear();
        return kWriteFailed;
      }
    }
    if (!inFile) {
      so.path = sidePath(c);
      const std::string leaf = so.path.substr(so.path.find_last_of('/') + 1);
      omfmMobAddDOSLocator(m_writer, so.mob, leaf.c_str());
      omfmMobAddUnixLocator(m_writer, so.mob, leaf.c_str());
      so.side = fopen(so.path.c_str(), "wb");
      soundfile::Info info;
      info.kind = m_extAudioType == 1 ? soundfile::Kind::Wave : soundfile::Kind::Aiff;
      info.rate = m_soundRate;
      info.bits = m_soundBits;
      info.channels = 1;
      if (!so.side || !soundfile::writeHeader(so.side, info)) {
        warn("Unable to open side audio file " + so.path + " for omf!");
        if (so.side) fclose(so.side);
        so.side = nullptr;
        for (SoundOut& o : m_soundOut)
          if (o.side) {
            fclose(o.side);
            remove(o.path.c_str());
          }
        m_soundOut.clear();
        return kWriteFailed;
      }
    }
    if (!inFile) m_addSecondaryFile(so.path.c_str());
    m_soundOut.push_back(so);
  }
  xjqAudioInitPcm(&m_audInfo, m_soundRate, uint16_t(channels), uint16_t(m_soundBits == 16 ? 16 : 32));
  m_audInfo.fileType = m_fileType;
  for (uint32_t p = 0; p * 2 < channels; ++p) {
    tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!hd) hd = m_AllocAStream();
    if (!hd) {
      ErrMsgOut(0xE8022007u, "Open", 0, 0, 0, 0);
      continue;
    }
    hd->kind = MFSTREAM_AUDIO;
    hd->format.audio = m_audInfo;
    hd->format.audio.wfx.channels = 2;
    hd->nextFrame = 0;
    m_audioMask |= 3u << (2 * p);
  }
  return 0;
}

uint32_t CAOmfi::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  if (!m_writer) return kFail;
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO:
    if (!m_pictureMedia || (m_openFileType & 0x100000u)) {
      ErrOut("Write(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    return writeVideo(frame, rec);
  case MF_READ_AUDIO:
    if (m_soundOut.empty() || (m_openFileType & 0x200000u)) {
      ErrOut("Write(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    return writeAudio(frame, count, channelMask, rec);
  default: {
    if (frame == MF_FRAME_CONTINUE) frame = m_framesWritten;
    if (rec) rec->frameNumber = int32_t(frame);
    if ((type & MF_READ_TYPE_MASK) != MF_READ_SECONDARY_NAME) return 0;
    // A reference names side file `channelMask` - 1 (1 the first), with
    // the frames from `frame` to the end written so far.
    if (!(type & MF_READ_REFERENCE)) return kFail;
    return secondaryName(frame, channelMask, type, rec, std::max(m_framesWritten, frame));
  }
  }
}

uint32_t CAOmfi::writeVideo(uint32_t frame, DFRAME* rec)
{
  if (!rec || !rec->data || !rec->length) {
    ErrOut("Write(0x%lX)", (unsigned long)kNoData);
    return kNoData;
  }
  if (frame != MF_FRAME_CONTINUE && frame != m_framesWritten) {
    warn("pictures are appended: frame " + std::to_string(frame) + " after " + std::to_string(m_framesWritten));
    return kFail;
  }
  if (m_framesWritten == 0) {
    // The first picture's timecode is the clip's start.
    const uint32_t tc = rec->tc1 ? rec->tc1 : rec->tc2;
    if (tc && tc != 0xFFFFFFFFu) m_startTc = m_startTC = int32_t(tc);
  }
  const uint8_t* sample = rec->data;
  uint32_t sampleBytes = rec->length;
  if (m_codecPictures) {
    // The toolkit's codec takes the 32-bit pictures of the stored size.
    const uint32_t want = uint32_t(m_pictureDesc.width) * uint32_t(m_pictureDesc.height) * 4;
    if (rec->length < want) {
      warn("a picture of " + std::to_string(rec->length) + " bytes, " + std::to_string(want) + " wanted");
      return kNoData;
    }
    sampleBytes = want;
  }
  if (m_blankBytes) {
    // The blank lines go in front in our own buffer; the frame must be
    // the whole picture, or the fields would not line up.
    const uint32_t want = uint32_t(m_vidInfo.bmi.width) * uint32_t(std::abs(m_vidInfo.bmi.height)) * 2;
    if (rec->length < want) {
      warn("a picture of " + std::to_string(rec->length) + " bytes, " + std::to_string(want) + " wanted");
      return kNoData;
    }
    m_frameOut.assign(size_t(m_blankBytes) + want, 0);
    memcpy(m_frameOut.data() + m_blankBytes, rec->data, want);
    sample = m_frameOut.data();
    sampleBytes = uint32_t(m_frameOut.size());
  }
  if (omfmWriteDataSamples(m_pictureMedia, 1, sample, sampleBytes)) {
    ErrOut("OMFI(0x%lX)", (unsigned long)kWriteFailed);
    return kWriteFailed;
  }
  rec->frameNumber = int32_t(m_framesWritten);
  if (m_streams[0]) {
    m_streams[0]->lastFrame = m_framesWritten;
    m_streams[0]->nextFrame = int64_t(m_framesWritten) + 1;
  }
  ++m_framesWritten;
  m_vidInfo.length = m_framesWritten;
  return 0;
}

uint32_t CAOmfi::writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  const uint32_t all = uint32_t(m_soundOut.size());
  uint32_t first = 0, chans = all;
  if (channelMask != 0xFFFFFFFFu) {
    first = findChannel(channelMask, nullptr, 0);
    if (first == XJQ_NO_CHANNEL || first >= all) {
      ErrOut("Write(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    chans = 0;
    for (uint32_t b = first; b < 32 && (channelMask & (1u << b)); ++b) ++chans;
    // A pair whose right channel is beyond the last carries it as padding.
  }
  const uint32_t width = m_soundBits == 16 ? 2 : 4;
  if (!rec || !rec->data || !rec->length) return m_audioBytesPerFrame;
  const uint32_t n = rec->length / (chans * width);
  if (count && count != MF_FRAME_CONTINUE && n < count && rec->length < count * chans * width) {
    // Fewer bytes than samples announced: what is there is written.
  }
  const uint32_t in = m_soundBits / 8;
  m_scratch.resize(size_t(n) * in);
  for (uint32_t c = 0; c < chans; ++c) {
    if (first + c >= all) break;
    SoundOut& so = m_soundOut[first + c];
    const uint8_t* src = rec->data + size_t(c) * width;
    uint8_t* o = m_scratch.data();
    const bool little = m_extAudioType == 1;
    for (uint32_t i = 0; i < n; ++i, src += size_t(chans) * width, o += in)
      for (uint32_t k = 0; k < in; ++k) o[k] = little ? src[width - in + k] : src[width - 1 - k];
    const bool ok = so.side ? fwrite(m_scratch.data(), 1, m_scratch.size(), so.side) == m_scratch.size()
                            : !n || (omfmWriteDataSamples(so.media, int32_t(n), m_scratch.data(),
                                                          uint32_t(m_scratch.size())) == OM_ERR_NONE &&
                                     (!so.chanMedia || omfmWriteDataSamples(so.chanMedia, int32_t(n), m_scratch.data(),
                                                                            uint32_t(m_scratch.size())) == OM_ERR_NONE));
    if (!ok) {
      ErrOut("OMFI(0x%lX)", (unsigned long)kWriteFailed);
      return kWriteFailed;
    }
    so.samples += n;
  }
  const uint32_t pair = first / 2;
  if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + pair]) {
    hd->lastFrame = hd->nextFrame;
    hd->nextFrame = (frame == MF_FRAME_CONTINUE ? std::max<int64_t>(hd->nextFrame, 0) : int64_t(frame)) + n;
  }
  rec->frameNumber = int32_t(frame);
  m_audInfo.length = uint32_t(std::min<uint64_t>(m_soundOut[first].samples, 0xFFFFFFF0u));
  return 0;
}

uint32_t CAOmfi::finishWrite()
{
  uint32_t result = 0;
  omfHdl_t file = m_writer;
  m_writer = nullptr;
  // Side files: their headers get the final counts.
  for (SoundOut& so : m_soundOut) {
    if (!so.side) continue;
    soundfile::Info info;
    info.kind = m_extAudioType == 1 ? soundfile::Kind::Wave : soundfile::Kind::Aiff;
    info.rate = m_soundRate;
    info.bits = m_soundBits;
    info.channels = 1;
    info.frames = so.samples;
    const bool ok = soundfile::writeHeader(so.side, info);
    if (fclose(so.side) != 0 || !ok) {
      warn("writing " + so.path + " failed");
      result = kWriteFailed;
    }
    so.side = nullptr;
  }
  // The media closes set the lengths of the file mobs and master tracks.
  if (m_pictureMedia) omfmMediaClose(m_pictureMedia);
  m_pictureMedia = nullptr;
  for (SoundOut& so : m_soundOut) {
    if (so.media) {
      omfmMediaClose(so.media);
      so.media = nullptr;
    }
    if (so.chanMedia) omfmMediaClose(so.chanMedia);
    so.chanMedia = nullptr;
    if (so.chanFile && omfsCloseFile(so.chanFile) != OM_ERR_NONE) {
      warn("writing the channel file " + so.chanPath + " failed");
      result = kWriteFailed;
    }
    so.chanFile = nullptr;
  }
  const omfRational_t er{m_editRate.num, m_editRate.den};
  int64_t length = m_framesWritten;
  if (!length && !m_soundOut.empty() && m_soundRate)
    length = int64_t(double(m_soundOut[0].samples) * er.numerator / er.denominator / m_soundRate + 0.5);

  if (const char* c = m_info.text[13])
    if (*c) kvomfMobModel(file, m_writeMaster)->comments.emplace_back("Comments", c);

  // Tape mob: timecode on track 1, the picture on 2, sound channels after.
  std::string tapeName;
  if (const char* t = m_info.text[65])
    if (strlen(t) > 2) tapeName = std::string(t).substr(0, 32);
  omfTimecode_t tc{m_startTc > 0 ? m_startTc : 0, 0, 0};
  const double fps = m_pictureRate.den ? double(m_pictureRate.num) / m_pictureRate.den : 29.97;
  if (m_tcType == 4 || m_tcType == 32) tc.fps = 30, tc.drop = 1;
  else if (m_tcType == 0x80 || m_tcType == 0x84) tc.fps = 24, tc.drop = m_tcType == 0x84 ? 1 : 0;
  else tc.fps = uint16_t(lround(fps) == 29 ? 30 : lround(fps));
  omfMobObj_t tape = nullptr;
  omfErr_t r = omfmTapeMobNew(file, tapeName.c_str(), &tape);
  if (!r) r = omfmMobAddTimecodeClip(file, tape, er, 1, tc, length);
  omfTrackID_t tapeTrack = 2;
  // A file mob's track 1 plays its part of the tape.
  const auto fromTape = [&](omfMobObj_t fm, omfDDefObj_t kind, omfRational_t rate, int64_t len) {
    if (!r) r = omfmMobValidateTimecodeRange(file, tape, kind, tapeTrack, rate, 0, len);
    if (!r) r = omfmMobAddPhysSourceRef(file, fm, rate, 1, kind, tape, 0, tapeTrack, len);
    ++tapeTrack;
  };
  if (m_pictureMob) fromTape(m_pictureMob, m_writePictureKind, er, m_framesWritten);
  omfTrackID_t masterTrack = 2;
  for (SoundOut& so : m_soundOut) {
    const omfRational_t sr{int32_t(m_soundRate), 1};
    // A side file, finished above, gives its file mob's rate, sample size
    // and length.
    if (!so.path.empty() && !r) r = omfmImportRawRef(file, so.mob, so.path.c_str(), omfInt32(so.path.size() + 1));
    fromTape(so.mob, m_writeSoundKind, sr, int64_t(so.samples));
    // Side-file channels get their master track here, in the composition's
    // edit units; in-file ones got it with their media.
    if (!so.path.empty() && !r)
      r = omfmMobAddPhysSourceRef(
        file, m_writeMaster, er, masterTrack, m_writeSoundKind, so.mob, 0, 1,
        m_soundRate ? int64_t((double(so.samples) * er.numerator / er.denominator + m_soundRate / 2) / m_soundRate)
                    : length);
    ++masterTrack;
  }
  if (r) warn("the toolkit refused the tape mob or a source reference (" + std::to_string(r) + ")");
  if (omfsCloseFile(file) != OM_ERR_NONE) {
    // The channel files stay: they may hold the only copy of the sound.
    warn(kvomfLastOpenError(m_session));
    ErrOut("OMFI(0x%lX)", (unsigned long)kWriteFailed);
    m_soundOut.clear();
    return kWriteFailed;
  }
  // Type 4's channel files go once the main file holds their samples whole.
  if (m_extAudioType == 4 && !r && !result)
    for (const SoundOut& so : m_soundOut)
      if (!so.chanPath.empty()) remove(so.chanPath.c_str());
  m_soundOut.clear();
  return r ? kWriteFailed : result;
}

uint32_t CAOmfi::WriteUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED* ov, uint32_t flags)
{
  if ((m_codecOff == 1 && (m_openFileType & 0xFFFF) != 6) || (type & 0xFF) != MF_READ_VIDEO)
    return CAMediaFile::WriteUnc(frame, count, channelMask, type, rec, ov, flags);
  if (rec) return Write(frame, count, channelMask, type, rec, ov);
  return uint32_t(std::abs(m_vidInfo.bmi.height) + 16) * uint32_t(m_vidInfo.bmi.width) * 4;
}

uint32_t CAOmfi::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // With the toolkit's codec the pictures' form is the file's own.
  if (m_codecOff == 0) return 0;
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

// With stored pictures the DV codes; with the toolkit's codec the AVR
// formats, as codes 0x88000000 + index.
uint32_t CAOmfi::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                           uint32_t* code)
{
  if (int32_t(index) < 0) return kFail;
  if (flags) *flags = 0x23;
  if (code) *code = 0;
  if (m_codecOff == 1 && (m_openFileType & 0xFFFF) != 6) {
    static const struct {
      uint32_t fcc;
      const char *name, *description;
    } kDv[] = {
      {XJQ_FCC('d', 'v', 's', 'd'), "Avid DVSD 720xx480(576)", "Avid DVSD 720 x 480(576PAL)"},
      {XJQ_FCC('d', 'v', '2', '5'), "Avid DV-25/Pro 720xx480(576)", "Avid DV-25 720/Pro x 480(576PAL)"},
      {XJQ_FCC('d', 'v', '5', '0'), "Avid DVCPro-50 720xx480(576)", "Avid DVCPro-50 720 x 480(576PAL)"},
    };
    if (index >= 3) return CAMediaFile::GetCodecs(index - 2, flag, name, description, flags, code);
    if (name) snprintf(name, 49, "%s", kDv[index].name);
    if (description) snprintf(description, 49, "%s", kDv[index].description);
    return kDv[index].fcc;
  }
  omf::avr::Format f0, f1;
  if (!omf::avr::formatData(index, 0, &f0)) {
    if (flags) *flags = 0;
    return kFail;
  }
  if (!omf::avr::formatData(index, 1, &f1)) f1 = f0;
  if (name)
    snprintf(name, 49, "%s %d x %d(%dP) x %dF ", f0.name.c_str(), f0.width, f0.fields * f0.height,
             f1.fields * f1.height, f0.fields);
  if (description)
    snprintf(description, 49, "Avid %s %d x %d(%dP) x %dF (%d-%dP) external", f0.name.c_str(), f0.width,
             f0.fields * f0.height, f1.fields * f1.height, f0.fields, f0.topLines, f1.topLines);
  return index | 0x88000000u;
}

bool CAOmfi::avrFormatFor(uint32_t codec, int variant, int32_t* width, int32_t* height, int32_t* fields, int32_t* top,
                          std::string* name) const
{
  omf::avr::Format f;
  if (!omf::avr::formatData(codec & 0xFFFFFF, variant, &f)) return false;
  *width = f.width;
  *height = f.fields * f.height;
  *fields = f.fields;
  *top = f.topLines;
  *name = f.name;
  return true;
}

uint32_t CAOmfi::GetCodecOptions(uint32_t codec, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                 uint32_t* maximum, char* name, char* units, uint32_t* supported)
{
  if (m_codecOff == 1) return kFail;
  int32_t w0, h0, n0, t0, w1, h1, n1, t1;
  std::string format, format1;
  if (!avrFormatFor(codec, 0, &w0, &h0, &n0, &t0, &format)) return kFail;
  m_avrFormat = format;
  if (!avrFormatFor(codec, 1, &w1, &h1, &n1, &t1, &format1)) w1 = w0, h1 = h0;
  const MfCodecOption table[] = {
    {1, "Frame Rate", "FPS", 24, 30, 0},
    {2, "Height", "Pixels", uint32_t(h0), uint32_t(h1), 1},
    {3, "Width", "Pixels", uint32_t(w0), uint32_t(w1), 1},
    {4, "Bit Count", "Bits", 24, 24, 1},
    {5, "Field Dominance", "Field", 0, 1, 0},
    {6, "Quality", "Amount", 10000, 10000, 1},
    {7, "Data Rate", "KBytes / Sec", 1, 1, 0},
    {8, "KeyFrame Interval", "Frames", 0, 0, 0},
    {9, "Audio Codec", "FCC", 0, 0, 1},
    {10, "Audio Sample Rate", "Samples / Sec.", 1, 1, 1},
    {11, "Audio Bits / Sample", "Bits", 0, 32, 1},
    {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},
    {15, "Codec Description", "Text", 0, 0, 0},
  };
  return mfAnswerCodecOption(table, option, type, minimum, maximum, name, units, supported) ? option : kFail;
}

uint32_t CAOmfi::SetCodecOption(uint32_t first, uint32_t codec, uint32_t option, uint32_t value, CODEC_DESCRIPTION* desc)
{
  if (m_codecOff == 0) {
    const int variant = option == 2 && ((value >= 257 && value <= 288) || value >= 497) ? 1 : 0;
    int32_t w, h, n, t;
    std::string format;
    if (avrFormatFor(codec, variant, &w, &h, &n, &t, &format)) {
      m_avrFormat = format;
      omf::avr::infoStruct(m_avrFormat, m_avrInfo);
      switch (option) {
      case 1: return 30;
      case 2: return uint32_t(h);
      case 3: return uint32_t(w);
      case 4: return 24;
      case 6: return 10000;
      case 10: return 48000;
      case 11: return 16;
      default: return 0;
      }
    }
  }
  // Stored pictures: at least 24 bits of RGB.
  if (option == 4 && ((codec == 0 && value < 24) || codec == XJQ_FCC('R', 'G', 'B', 'A'))) value = 24;
  return CAMediaFile::SetCodecOption(first, codec, option, value, desc);
}

uint32_t CAOmfi::m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size)
{
  if (!size) {
    ErrOut("Omfi(0x%lX)", 0xE8023004ul);
    return 0xE8023004u;
  }
  *size = uint32_t(sizeof(XJQVIDEO));
  if (!data) return 0x1000000u;
  m_vidInfo.pictureFlags = (m_vidInfo.pictureFlags & ~0x0E000000u) | 0x01000000u;
  if (!*data) *data = &m_vidInfo;
  else **data = m_vidInfo;
  return 0;
}
