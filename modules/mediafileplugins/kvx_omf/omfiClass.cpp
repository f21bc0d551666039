#include "omfiClass.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "clipcore.h"
#include "codecinfo.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvmem.h"
#include "kvos.h"
#include "avr.h"
#include "omfcalls_model.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kNoHolder = 0xE8021001u;
constexpr uint32_t kNoData = 0xE8028005u;
constexpr uint32_t kOpenFailed = 0xE802300Cu;
constexpr uint32_t kWrongVersion = 0xE8024018u;
constexpr uint32_t kWholeFile = 0xE8024025u; // a reference to the whole file
constexpr uint32_t kDoesNotFit = 0xFFFFFFFEu;
constexpr uint32_t kEndOfSound = 0xE802400Du;
constexpr uint32_t kPastEnd = 0xE8024001u;
constexpr uint32_t kFcc2vuy = XJQ_FCC('y', 'u', 'v', '2'); // '2vuy'
constexpr uint32_t kFccAvr = XJQ_FCC(' ', 'r', 'v', 'a');  // 'avr '
const char kKey[] = "XJQ\\Advanced\\clipcore\\Omfi";

void warn(const std::string& t) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(mfOmfiXJQ): %s\n", t.c_str()); }

uint32_t tcTypeOf(uint32_t fps, int32_t drop)
{
  if (fps < 24) return 0x80;
  if (fps == 24) return 1;
  if (fps == 25) return 8;
  return drop == 1 ? 4 : 2;
}


} // namespace

uint32_t CAOmfi::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  if (flags & MF_CHECK_CREATE) return MF_CHECK_TAKE;
  return strstr(path, ".omf") || strstr(path, ".OMF") || strstr(path, ".Omf") ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

CAOmfi::CAOmfi(uint32_t fileType) : CPacketFileReader(fileType)
{
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "OMFI");
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "OMFI");
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "OMFI");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = m_fileType = 4;
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
}

CAOmfi::~CAOmfi() { Close(); }

void CAOmfi::readSettings()
{
  const auto value = [](const char* key, const char* name, uint32_t dflt) {
    uint32_t v = dflt;
    if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
      v = dflt;
      kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
    }
    return v;
  };
  m_useInternalCodec = value(kKey, "UseInternalCodec", 0);
  m_extAudioType = value(kKey, "OMFExternalAudioFileType", 20);
  if (m_extAudioType != 1 && m_extAudioType != 20 && m_extAudioType != 4 && m_extAudioType != 107) m_extAudioType = 20;
  m_codecOff = (m_useInternalCodec || (m_openFileType & 0xFFFF) == 6) ? 0 : 1;
}

uint32_t CAOmfi::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  readSettings();
  const uint32_t type = fileType & 0xFFFF;
  if (type == 4 || type == 5 || type == 6) m_fileType = m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = type;
  uint32_t r = m_fCreateFile() ? createFile() : openRead();
  if (r) {
    ErrMsgOut(kOpenFailed, "OMFI", 0, 0, 0, 0);
    closeRead();
    return r;
  }
  m_recalcAudio();
  announceOpened("kvx_omf");
  return 0;
}

// The object whose file the toolkit is working on, by its file handle:
// more than one OMF file may be open at once.
static std::mutex g_openLock;
static std::map<omfHdl_t, CAOmfi*>& openFiles()
{
  static std::map<omfHdl_t, CAOmfi*> m;
  return m;
}

omfErr_t CAOmfi::locatorFailed(omfHdl_t file, omfMobObj_t fileMob)
{
  std::lock_guard<std::mutex> g(g_openLock);
  auto it = openFiles().find(file);
  if (it == openFiles().end()) return OM_ERR_BAD_HANDLE;
  it->second->m_missingMob = fileMob;
  return OM_ERR_NONE;
}

uint32_t CAOmfi::openRead()
{
  // The size is only looked at to see that the path opens at all.
  m_hFile = kvOSCreateFile(m_fileName, KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0x80, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE || !m_hFile) {
    m_hFile = KV_INVALID_HANDLE_VALUE;
    warn(std::string("cannot open ") + m_fileName);
    return 28;
  }
  if (kvOSGetFileSizeEx(m_hFile, &m_fileSize) < 0) m_fileSize = 0;
  if (omfsBeginSession(nullptr, &m_session) || omfmInit(m_session) || kvomfiRegisterCodecs(m_session)) return 28;
  if (omfErr_t r = omfsOpenFile(m_fileName, m_session, &m_file)) {
    warn(std::string(m_fileName) + ": " + kvomfLastOpenError(m_session));
    return uint32_t(r);
  }
  {
    std::lock_guard<std::mutex> g(g_openLock);
    openFiles()[m_file] = this;
  }
  omfmLocatorFailureCallback(m_file, &CAOmfi::locatorFailed);
  omfsFileGetRev(m_file, &m_fileRev);
  omfDDefObj_t pictureKind = nullptr, soundKind = nullptr, stereoKind = nullptr;
  if (omfiDatakindLookup(m_file, "omfi:data:Picture", &pictureKind, nullptr) ||
      omfiDatakindLookup(m_file, "omfi:data:Sound", &soundKind, nullptr) ||
      omfiDatakindLookup(m_file, "omfi:data:StereoSound", &stereoKind, nullptr))
    return 28;

  // Iterators are disposed of on every way out.
  struct Iter {
    omfHdl_t file;
    omfIterHdl_t it = nullptr;
    explicit Iter(omfHdl_t f) : file(f) { omfiIteratorAlloc(f, &it); }
    ~Iter()
    {
      if (it) omfiIteratorDispose(file, it);
    }
  };
  // Timecode of any mob: the first timecode track gives the counting.
  {
    Iter mobs(m_file);
    omfMobObj_t mob = nullptr;
    while (m_tcType == -1 && omfiGetNextMob(mobs.it, nullptr, &mob) == OM_ERR_NONE) {
      Iter tracks(m_file);
      omfMSlotObj_t track = nullptr;
      while (m_tcType == -1 && omfiMobGetNextTrack(tracks.it, mob, nullptr, &track) == OM_ERR_NONE) {
        omfSegObj_t seg = nullptr;
        omfDDefObj_t kind = nullptr;
        omfBool isTc = 0;
        omfTimecode_t tc{};
        if (omfiTrackGetInfo(m_file, mob, track, nullptr, 0, nullptr, nullptr, nullptr, &seg) ||
            omfiComponentGetInfo(m_file, seg, &kind, nullptr) || omfiIsTimecodeKind(m_file, kind, 0, &isTc) || !isTc ||
            omfiTimecodeGetInfo(m_file, seg, nullptr, nullptr, &tc))
          continue;
        m_startTC = m_startTC2 = tc.startFrame;
        m_tcType = m_ltcTcType = int32_t(tcTypeOf(tc.fps, tc.drop));
      }
    }
  }

  Iter mobs(m_file);
  omfSearchCrit_t masters{};
  masters.searchTag = kByMobKind;
  masters.tags.mobKind = kMasterMob;
  if (omfiGetNextMob(mobs.it, &masters, &m_masterMob)) {
    m_masterMob = nullptr;
    warn(std::string(m_fileName) + " holds no master mob");
    return 28;
  }
  // Start timecode: the tape's timecode at the clip's start on it.
  omfTimecode_t tc{};
  if (omfmOffsetToTimecode(m_file, m_masterMob, 1, 0, &tc) == OM_ERR_NONE) {
    m_startTc = tc.startFrame;
    m_startTC = m_startTC2 = m_startTc;
    m_tcType = m_ltcTcType = m_vitcTcType = int32_t(tcTypeOf(tc.fps, tc.drop));
  }
  char tape[512] = {};
  if (omfmMobGetTapeName(m_file, m_masterMob, 1, 511, tape) == OM_ERR_NONE && tape[0]) {
    KVFree(m_info.text[65]);
    m_info.text[65] = static_cast<char*>(KVAlloc(512));
    if (m_info.text[65]) memcpy(m_info.text[65], tape, strlen(tape) + 1);
  }
  {
    Iter comments(m_file);
    char category[1024], text[1024];
    while (omfiMobGetNextComment(comments.it, m_masterMob, sizeof category, category, sizeof text, text) ==
           OM_ERR_NONE)
      if (strcasecmp(category, "Comments") == 0 && text[0]) {
        KVFree(m_info.text[13]);
        m_info.text[13] = static_cast<char*>(KVAlloc(strlen(text) + 1));
        if (m_info.text[13]) memcpy(m_info.text[13], text, strlen(text) + 1);
      }
  }
  char masterName[64] = {};
  omfiMobGetInfo(m_file, m_masterMob, nullptr, sizeof masterName, masterName, nullptr, nullptr);

  Iter tracks(m_file);
  omfMSlotObj_t track = nullptr;
  while (omfiMobGetNextTrack(tracks.it, m_masterMob, nullptr, &track) == OM_ERR_NONE) {
    omfTrackID_t id = 0;
    if (omfiTrackGetInfo(m_file, m_masterMob, track, nullptr, 0, nullptr, nullptr, &id, nullptr)) return 28;
    omfInt16 pictures = 0, channels = 0;
    omfmGetNumChannels(m_file, m_masterMob, id, nullptr, pictureKind, &pictures);
    if (omfmGetNumChannels(m_file, m_masterMob, id, nullptr, stereoKind, &channels) || !channels)
      omfmGetNumChannels(m_file, m_masterMob, id, nullptr, soundKind, &channels);
    if (!pictures && !channels) continue;
    if (pictures && m_videoMedia) continue;
    if (!pictures && masterName[0] && !m_info.text[8]) {
      // The name of the mob that carries sound.
      const size_t n = strlen(masterName);
      m_info.text[8] = static_cast<char*>(KVAlloc(n + 2));
      if (m_info.text[8]) memcpy(m_info.text[8], masterName, n + 1);
    }
    m_missingMob = nullptr;
    omfMediaHdl_t media = nullptr;
    const omfErr_t r = omfmMediaOpen(m_file, m_masterMob, id, nullptr, 0, m_codecOff, &media);
    if (r == OM_ERR_MEDIA_NOT_FOUND || r == OM_ERR_MEDIA_CANNOT_OPEN) {
      // A track without usable media is passed over; sound may lie in a
      // file beside this one.
      if (pictures) {
        const omf::Descriptor* d = m_missingMob ? kvomfMobDescriptor(m_file, m_missingMob) : nullptr;
        if (d && !d->locators.empty()) warn("pictures held in other files are not read: " + d->locators[0].path);
      } else if (m_missingMob) {
        if (uint32_t e = addSideSound(m_missingMob)) return e;
      }
      continue;
    }
    if (r) return uint32_t(r);
    if (uint32_t e = pictures ? describePicture(media) : addSound(media)) {
      omfmMediaClose(media);
      return e;
    }
    if (pictures) clipToMasterTrack(track);
  }
  if (!m_videoMedia && m_sound.empty()) {
    warn(std::string(m_fileName) + ": the master mob reaches no picture or sound media");
    return 53;
  }
  // Sound pairs.
  if (!m_sound.empty()) {
    const SoundSource& s0 = m_sound[0];
    const uint32_t out = s0.bits > 16 ? 4 : 2;
    XJQAUDIO& a = m_audInfo;
    const uint32_t rate = m_soundRate;
    xjqAudioInitPcm(&a, rate, uint16_t(m_sound.size()), uint16_t(out * 8));
    uint64_t len = 0;
    for (const SoundSource& s : m_sound) len = std::max(len, s.samples);
    a.length = uint32_t(std::min<uint64_t>(len, 0xFFFFFFF0u));
    a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
    a.fileType = m_fileType;
    const std::string streamName = s0.codec.substr(0, 245) + " OMFI-Audio";
    snprintf(a.name, sizeof a.name, "%s", streamName.c_str());
    const uint32_t pairs = uint32_t((m_sound.size() + 1) / 2);
    for (uint32_t p = 0; p < pairs && p < 32; ++p) {
      tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!hd) hd = m_AllocAStream();
      if (!hd) {
        ErrMsgOut(0xE8022007u, "Open", 0, 0, 0, 0);
        return 0xE8022007u;
      }
      hd->kind = MFSTREAM_AUDIO;
      hd->user = p;
      hd->format.audio = a;
      XJQAUDIO& f = hd->format.audio;
      f.wfx.channels = 2;
      f.wfx.blockAlign = uint16_t(2 * out);
      f.wfx.avgBytesPerSec = f.wfx.blockAlign * rate;
      f.scale = f.sampleSize = f.wfx.blockAlign;
      f.rate = f.wfx.avgBytesPerSec;
      f.suggestedBufferSize = f.wfx.avgBytesPerSec / 2;
      hd->nextFrame = -1;
      m_audioMask |= 3u << (2 * p);
    }
  }
  XJQVIDEO& v = m_vidInfo;
  XJQSYSTEM& s = m_sysInfo;
  if (!m_videoMedia) {
    v.rate = 30000;
    v.scale = 1001;
  }
  s.ioAlignment = 512;
  s.framePeriodUs = v.rate ? uint32_t(1000000.0 * v.scale / v.rate) : 0;
  s.dataRate = v.rate ? uint32_t(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + m_audInfo.wfx.avgBytesPerSec : 0;
  s.largestFrame = v.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  s.width = v.bmi.width;
  s.height = std::abs(v.bmi.height);
  s.rate = v.rate;
  s.scale = v.scale;
  s.totalFrames = s.length = v.length;
  if (!m_videoMedia && v.rate && v.scale && m_soundRate)
    s.totalFrames = s.length = uint32_t(uint64_t(m_audInfo.length) * v.rate / (uint64_t(v.scale) * m_soundRate));
  snprintf(s.typeName, sizeof s.typeName, "OMF clipcore Xlat");
  // The picture's aspect and the codec's decode flags, as hosts look for them.
  XJQVIDEO shape = v;
  m_aspectCode = vidGetAspectRatio(&shape);
  if (m_videoMask && fccGetDrFlagsVideo(&v) && v.pictureFlags && m_streams[0])
    m_streams[0]->format.video.pictureFlags = v.pictureFlags;
  return 0;
}

uint32_t CAOmfi::describePicture(omfMediaHdl_t media)
{
  const omf::Descriptor& d = *kvomfMediaDescriptor(media);
  omfLength_t frames = 0;
  omfmGetSampleCount(media, &frames);
  if (d.width <= 0 || d.height <= 0 || d.sampleRate.num <= 0 || d.sampleRate.den <= 0) {
    warn("picture descriptor " + d.codec + " has no size or rate");
    return 53;
  }
  XJQVIDEO& v = m_vidInfo;
  uint64_t largest = 0;
  for (omfLength_t i = 1; i <= frames; ++i) {
    omfLength_t n = 0;
    if (omfmGetSampleFrameSize(media, nullptr, i, &n) == OM_ERR_NONE) largest = std::max(largest, uint64_t(n));
  }
  if (largest > 0x7FFFFFFFu) return 53;
  v.bmi.size = 40;
  v.bmi.width = d.width;
  v.bmi.height = d.height;
  v.bmi.planes = 1;
  uint32_t compression = d.compression;
  if (d.codec == "CDCI") {
    if (compression != kFcc2vuy) compression = XJQ_FCC('2', 'v', 'u', 'y');
    v.bmi.bitCount = 16;
    v.quality = 1023;
  }
  else if (d.codec == "DV/C") {
    v.bmi.bitCount = 24;
    v.quality = 1023;
    if (largest == 240000 || largest == 288000) compression = XJQ_FCC('d', 'v', '5', '0');
    else if (!compression) compression = XJQ_FCC('d', 'v', 's', 'd');
  } else if (d.codec == "JPEG" || d.codec == "CODEC_AVID_JFIF_VIDEO") {
    if (d.codec == "JPEG") warn("Untested JPEG OMF file");
    v.bmi.bitCount = 24;
    v.quality = 1023;
    if (!compression) compression = XJQ_FCC('A', 'V', 'D', 'J');
  }
  else if (d.codec == "RGBA") v.bmi.bitCount = uint16_t(d.pictureBits ? d.pictureBits : 32), compression = 0;
  else if (d.codec.rfind("AJPG", 0) == 0 || d.codec == "MSM JPEG Codec" || (d.codec == "TIFF" && d.tiffKind == 1)) {
    if (d.codec == "AJPG") warn("Untested AJPG OMF file");
    compression = kFccAvr;
    v.bmi.bitCount = 24;
    m_tableId = omf::avr::tableMap(uint32_t(d.tableId));
    v.quality = m_tableId;
    m_fields = d.fields == 1 ? 1 : 2;
    if (!d.avrFormat.empty()) m_avrFormat = d.avrFormat;
  } else if (d.codec == "TIFF") {
    // Kind 0 RGB as B, G, R(, X); kind 2 JFIF frames.
    compression = d.tiffKind == 2 ? XJQ_FCC('T', 'V', 'M', 'J') : 0;
    v.bmi.bitCount = uint16_t(d.tiffKind == 0 && d.pictureBits ? d.pictureBits : 24);
    if (d.tiffKind == 2) v.quality = omf::avr::tableMap(uint32_t(d.tableId));
  } else {
    warn("Unknown avid omf compression type");
    v.bmi.bitCount = 24;
  }
  v.bmi.compression = v.fccHandler = compression;
  v.bytesPerLine = (uint32_t(v.bmi.bitCount) * uint32_t(d.width) + 7) / 8;
  v.bmi.sizeImage = uint32_t(largest);
  v.suggestedBufferSize = uint32_t(largest);
  m_avrMode = false;
  m_codecPictures = false;
  if (m_codecOff == 0 && omf::codecHandles(d)) {
    // The toolkit's codec delivers 32-bit B, G, R, X rows, top first.
    m_codecPictures = true;
    m_pictureDesc = d;
    v.bmi.bitCount = 32;
    v.bmi.compression = v.fccHandler = 0;
    v.bmi.height = -d.height;
    v.quality = 0xFFFFFFFFu;
    v.bytesPerLine = uint32_t(d.width) * 4;
    v.bmi.sizeImage = v.suggestedBufferSize = uint32_t(d.width) * uint32_t(d.height) * 4;
  } else if (m_codecOff == 0) {
    warn("the codec does not decode " + d.codec + " pictures: they are delivered as stored");
  } else if (compression == kFccAvr) {
    // Stored AVR fields are handed on as JPEG fields with their headers.
    m_avrMode = true;
    v.suggestedBufferSize = v.bmi.sizeImage = uint32_t(largest) + 3 * omf::avr::kHeaderSize;
  }
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.rate = uint32_t(d.sampleRate.num);
  v.scale = uint32_t(d.sampleRate.den);
  v.length = uint32_t(std::min<omfLength_t>(frames, 0x7FFFFFFF));
  v.frame = {0, 0, d.width, d.height};
  // The displayed part of the stored picture.
  omfRect_t shown{};
  if (omfmGetDisplayRect(media, &shown) == OM_ERR_NONE && shown.width > 0 && shown.height > 0)
    v.frame = {shown.x, shown.y, shown.x + shown.width, shown.y + shown.height};
  // Component video stored as two fields, each of the descriptor's
  // height (stored frames twice that): the frame holds both interleaved,
  // with the lines above the displayed part (editing systems' blank lines,
  // 10 of a 496-line frame) dropped on reading.
  m_blankBytes = 0;
  const uint64_t fieldBytes = uint64_t(d.width) * uint64_t(d.height) * 2;
  if (d.codec == "CDCI" && !m_codecPictures && d.layout == 2 && largest && largest == 2 * fieldBytes) {
    int32_t top = 0, height = 2 * d.height;
    if (shown.width > 0 && shown.height > 0 && shown.y >= 0 && shown.y + shown.height <= d.height)
      top = 2 * shown.y, height = 2 * shown.height;
    else if (height == 496 || height == 592)
      top = height == 496 ? 10 : 16, height -= top;
    m_blankBytes = uint32_t(top) * uint32_t(d.width) * 2;
    v.bmi.height = height;
    v.frame = {0, 0, d.width, height};
    v.bmi.sizeImage = uint32_t(d.width) * uint32_t(height) * 2;
  }
  v.sampleSize = 10000;
  v.pictureFlags = d.layout == 2 ? XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST : 0;
  v.fileType = m_fileType;
  snprintf(v.name, sizeof v.name, "clipcore:OMF-Vid");
  m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) {
    ErrMsgOut(0xE8022007u, "Open", 0, 0, 0, 0);
    return 0xE8022007u;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = v;
  m_streams[0]->nextFrame = -1;
  m_videoMask = 1;
  m_videoMedia = media;
  m_pictureFrames = v.length;
  return setReadMemFormat();
}

// A master mob whose picture track is shorter than its media presents the
// track's length: the clip ends there.
void CAOmfi::clipToMasterTrack(omfMSlotObj_t track)
{
  omfRational_t rate{0, 1};
  omfSegObj_t seg = nullptr;
  omfLength_t length = 0;
  if (omfiTrackGetInfo(m_file, m_masterMob, track, &rate, 0, nullptr, nullptr, nullptr, &seg) ||
      omfiComponentGetInfo(m_file, seg, nullptr, &length) || length <= 0 || uint64_t(length) >= m_pictureFrames)
    return;
  // Lengths in another edit rate than the pictures' are not compared.
  if (uint64_t(rate.numerator) * m_vidInfo.scale != uint64_t(m_vidInfo.rate) * uint64_t(rate.denominator)) return;
  m_pictureFrames = uint32_t(length);
  m_vidInfo.length = m_pictureFrames;
  if (m_streams[0]) m_streams[0]->format.video.length = m_pictureFrames;
}

// The form the pictures are to come in: their layout and field order and,
// for RGB, the host's component order B, G, R(, A). Component video and DV
// come as stored.
uint32_t CAOmfi::setReadMemFormat()
{
  const XJQVIDEO& v = m_vidInfo;
  const uint32_t c = v.bmi.compression;
  const int32_t stored = kvomfMediaDescriptor(m_videoMedia)->layout;
  omfVideoMemOp_t mem[6] = {};
  mem[0].opcode = kOmfFrameLayout;
  mem[1].opcode = kOmfFieldDominance;
  if (m_codecOff == 1 && (m_openFileType & 0xFFFF) != 6) {
    mem[0].operand.words[0] = c == 0 || c == XJQ_FCC('R', 'G', 'B', 'A') || c == kFcc2vuy ||
                                  c == XJQ_FCC('2', 'v', 'u', 'y') || c == XJQ_FCC('A', 'J', 'Y', 'U')
                                ? (stored == 3 ? 3 : 4)
                                : std::max(0, std::min(stored, 3));
  } else {
    mem[0].operand.words[0] = stored == 0 || stored == 1 ? 1 : stored == 3 ? 3 : 4;
    mem[1].operand.words[0] = c < 0x8800001Fu ? 1 : 0;
  }
  mem[2].opcode = kOmfPixelFormat;
  const bool component = c == kFcc2vuy || c == XJQ_FCC('2', 'v', 'u', 'y') || c == XJQ_FCC('A', 'J', 'Y', 'U') ||
                         c == XJQ_FCC('d', 'v', 's', 'd') || c == XJQ_FCC('d', 'v', '5', '0') ||
                         c == XJQ_FCC('d', 'v', '2', '5');
  mem[2].operand.words[0] = component ? 2 : 1;
  if (!component) {
    const bool alpha = v.bmi.bitCount == 32;
    mem[3].opcode = kOmfRGBCompLayout;
    mem[4].opcode = kOmfRGBCompSizes;
    const uint8_t order[5] = {'B', 'G', 'R', uint8_t(alpha ? 'A' : 0), 0};
    const uint8_t sizes[5] = {8, 8, 8, uint8_t(alpha ? 8 : 0), 0};
    memcpy(mem[3].operand.bytes, order, 5);
    memcpy(mem[4].operand.bytes, sizes, 5);
  }
  if (omfErr_t r = omfmSetVideoMemFormat(m_videoMedia, mem)) {
    warn("the toolkit refused the pictures' memory format (" + std::to_string(r) + ")");
    return uint32_t(r);
  }
  return 0;
}

uint32_t CAOmfi::addSound(omfMediaHdl_t media)
{
  const omf::Descriptor& d = *kvomfMediaDescriptor(media);
  if (d.codec != "AIFC" && d.codec != "WAVE") {
    warn("sound media " + d.codec + " is not read");
    omfmMediaClose(media);
    return 0;
  }
  if (d.channels != 1 || (d.bits != 16 && d.bits != 24) || m_sound.size() >= 64) {
    warn("sound media of " + std::to_string(d.channels) + " channels of " + std::to_string(d.bits) + " bits is not read");
    omfmMediaClose(media);
    return 0;
  }
  SoundSource s;
  s.bits = uint32_t(d.bits);
  s.media = media;
  s.codec = d.codec;
  // WAVE media keep RIFF's little-endian samples inside the OMF file too.
  s.sideLittle = d.codec == "WAVE";
  omfLength_t n = 0;
  omfmGetSampleCount(media, &n);
  s.samples = uint64_t(n);
  if (d.sampleRate.num > 0 && d.sampleRate.den == 1) m_soundRate = uint32_t(d.sampleRate.num);
  m_sound.push_back(s);
  return 0;
}

// Sound of a file mob whose samples are not in the OMF file.
uint32_t CAOmfi::addSideSound(omfMobObj_t fileMob)
{
  const omf::Descriptor* d = kvomfMobDescriptor(m_file, fileMob);
  if (!d) return 0;
  if (d->codec != "AIFC" && d->codec != "WAVE") {
    warn("sound media " + d->codec + " is not read");
    return 0;
  }
  SoundSource s;
  s.bits = uint32_t(d->bits);
  if (!openSideFile(*d, &s)) return 0; // logged; the channel is left out
  if (d->sampleRate.num > 0 && d->sampleRate.den == 1) m_soundRate = uint32_t(d->sampleRate.num);
  if (m_sound.size() >= 64) {
    omfmMediaClose(s.media);
    omfsCloseFile(s.side);
    return 0;
  }
  m_sound.push_back(s);
  return 0;
}

// A side file named by a locator: only a name or a path below the OMF
// file's folder is taken, so a file cannot send the reader elsewhere.
// Without a locator the OMF file's own folder is searched for sound files
// named like it.
bool CAOmfi::openSideFile(const omf::Descriptor& d, SoundSource* s)
{
  std::string dir(m_fileName);
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  for (const omf::Locator& l : d.locators) {
    std::string p = l.path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.empty() || p[0] == '/' || p.find(':') != std::string::npos || p == ".." || p.rfind("../", 0) == 0 ||
        p.find("/../") != std::string::npos || (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0)) {
      warn("locator " + l.path + " leaves the OMF file's folder; not followed");
      continue;
    }
    if (openSoundAt(dir + p, s, true)) return true;
  }
  if (!d.locators.empty()) return false;
  return findSideFile(dir, s);
}

// Sound files beside the OMF file whose names start as its name does (its
// first two characters, or the whole name of up to 4), ".aif" files first,
// then ".aiff", then ".wav"; the first mono one no other channel took.
bool CAOmfi::findSideFile(const std::string& dir, SoundSource* s)
{
  std::string name(m_fileName + dir.size());
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.size() > 4) name.resize(2);
  std::string escaped;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') escaped += '\\';
    escaped += c;
  }
  if (escaped.empty()) {
    warn("Wild Card Creation failed");
    return false;
  }
  for (const char* ext : {".aif", ".aiff", ".wav"}) {
    std::vector<std::string> found;
    KV_FIND_DATA e;
    KVHANDLE f = kvOSFindFirstFile((dir + escaped + "*" + ext).c_str(), &e);
    if (f == KV_INVALID_HANDLE_VALUE || !f) continue;
    do {
      if (!(e.dwFileAttributes & KV_FILE_ATTRIBUTE_DIRECTORY) && !strchr(e.cFileName, '/')) found.push_back(e.cFileName);
    } while (kvOSFindNextFile(f, &e));
    if (!kvOSFindClose(f)) warn("Close File Error. Code " + std::to_string(kvOSGetLastError()));
    std::sort(found.begin(), found.end());
    for (const std::string& leaf : found) {
      const std::string full = dir + leaf;
      if (std::find(m_sidePaths.begin(), m_sidePaths.end(), full) != m_sidePaths.end()) continue;
      if (openSoundAt(full, s, false)) return true;
    }
  }
  warn("Find File Error: no sound file for a channel without a locator beside " + std::string(m_fileName));
  return false;
}

bool CAOmfi::openSoundAt(const std::string& full, SoundSource* s, bool loud)
{
  omfHdl_t raw = nullptr;
  if (omfsOpenRawFile(full.c_str(), omfInt32(full.size() + 1), m_session, &raw)) {
    if (loud) warn("Error opening sound file " + full + ": " + kvomfLastOpenError(m_session));
    return false;
  }
  omfIterHdl_t it = nullptr;
  omfMobObj_t mob = nullptr;
  omfMediaHdl_t media = nullptr;
  const char* codec = nullptr;
  omfRational_t rate{0, 1};
  omfInt32 bits = 0, channels = 0;
  omfLength_t frames = 0;
  const bool ok = !omfiIteratorAlloc(raw, &it) && !omfiGetNextMob(it, nullptr, &mob) &&
                  !omfmMediaOpen(raw, mob, 1, nullptr, 0, 1, &media) && !omfmMediaGetCodecID(media, &codec) &&
                  !omfmGetAudioInfo(media, &rate, &bits, &channels) && !omfmGetSampleCount(media, &frames) &&
                  channels == 1;
  if (it) omfiIteratorDispose(raw, it);
  if (!ok) {
    if (loud) warn(full + ": not a mono sound file");
    if (media) omfmMediaClose(media);
    omfsCloseFile(raw);
    return false;
  }
  m_addSecondaryFile(full.c_str());
  m_sidePaths.push_back(full);
  s->side = raw;
  s->media = media;
  s->sideLittle = strcmp(codec, "WAVE") == 0;
  s->codec = codec;
  s->samples = uint64_t(frames);
  s->bits = uint32_t(bits);
  m_soundRate = uint32_t(rate.numerator);
  return true;
}

void CAOmfi::closeRead()
{
  for (SoundSource& s : m_sound) {
    if (s.media) omfmMediaClose(s.media);
    if (s.side) omfsCloseFile(s.side);
  }
  m_sound.clear();
  m_sidePaths.clear();
  if (m_videoMedia) omfmMediaClose(m_videoMedia);
  m_videoMedia = nullptr;
  m_pictureFrames = 0;
  m_masterMob = nullptr;
  if (m_file) {
    {
      std::lock_guard<std::mutex> g(g_openLock);
      openFiles().erase(m_file);
    }
    omfsCloseFile(m_file);
    m_file = nullptr;
  }
  if (m_session) omfsEndSession(m_session);
  m_session = nullptr;
  if (m_hFile != KV_INVALID_HANDLE_VALUE && m_hFile) kvOSCloseFile(m_hFile);
  m_hFile = KV_INVALID_HANDLE_VALUE;
}

uint32_t CAOmfi::Close()
{
  uint32_t r = 0;
  if (m_writer) r = finishWrite();
  closeRead();
  m_setClose();
  return r;
}

uint32_t CAOmfi::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if ((type & MF_READ_REFERENCE) && rec && (kind == MF_READ_VIDEO || kind == MF_READ_AUDIO))
    return wholeFileReference(rec);
  if (m_writer) return kFail;
  switch (kind) {
  case MF_READ_VIDEO: return readVideo(frame, channelMask, type, rec);
  case MF_READ_AUDIO: return readAudio(frame, count, channelMask, type, rec);
  case MF_READ_SECONDARY_NAME: return secondaryName(frame, channelMask, type, rec, m_sysInfo.totalFrames);
  default: return 0;
  }
}

// Samples may lie in several segments, or in other files: a reference
// names the whole OMF file, with no offset or size of its own.
uint32_t CAOmfi::wholeFileReference(DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return kWrongVersion;
  if (!dframeSetRefName(rec, m_fileName)) {
    ErrOut("WARNING(mfOmfiXJQ): file name <%s> does not fit a reference answer (%u bytes)\n", m_fileName,
           unsigned(DFRAME_REF_NAME_BYTES - 1));
    return kFail;
  }
  rec->flags = 0;
  rec->framesLeft = 0;
  rec->position = -1;
  rec->refSize = 0;
  return kWholeFile;
}

uint32_t CAOmfi::readVideo(uint32_t frame, uint32_t channelMask, uint32_t, DFRAME* rec)
{
  const uint32_t index = findChannel(channelMask, nullptr, 0);
  tagMFSTREAMHOLDER* hd = index < MF_VIDEO_STREAMS ? m_streams[index] : nullptr;
  if (!hd || !m_videoMedia) {
    if (!rec) return 0;
    ErrOut("Read(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  if (frame == MF_FRAME_CONTINUE) frame = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  const size_t frames = m_pictureFrames;
  // Past the last picture: no room is needed, and a read says where it failed.
  if (frame >= frames) {
    if (!rec) return 0;
    ErrOut("mfOMFIRead(0x%lX)", (unsigned long)kPastEnd);
    rec->frameNumber = int32_t(frame);
    rec->length = 0;
    return kPastEnd;
  }
  if (!rec) return m_vidInfo.suggestedBufferSize;
  omfLength_t size = 0;
  if (omfErr_t r = omfmGetSampleFrameSize(m_videoMedia, nullptr, omfPosition_t(frame) + 1, &size)) {
    warn(r == OM_ERR_MEDIA_NOT_FOUND ? "frame " + std::to_string(frame) + " is fill, and its pictures' form has no black frame"
                                     : "Unable to read video frame " + std::to_string(frame));
    rec->length = 0;
    return kNoData;
  }
  const uint64_t n = uint64_t(size);
  rec->frameNumber = int32_t(frame);
  rec->positionFlags = frame == 0 ? 2u : frame + 1 == frames ? 4u : 0u;
  if (m_startTc != -1) rec->tc1 = rec->tc2 = uint32_t(m_startTC + int32_t(frame));
  if (m_avrMode) return readAvr(frame, rec, n);
  if (m_codecPictures) {
    const uint64_t need = uint64_t(m_pictureDesc.width) * uint64_t(m_pictureDesc.height) * 4;
    if (!rec->data || rec->capacity < need) {
      rec->length = 0;
      return kDoesNotFit;
    }
    // The toolkit's codec decodes into the caller's buffer.
    if (!readPicture(frame, rec->data, uint32_t(need))) {
      warn("Unable to read video frame " + std::to_string(frame));
      rec->length = 0;
      return 0xE802300Eu;
    }
    rec->length = uint32_t(need);
    rec->flags |= DFRAME_F_VALID;
    hd->lastFrame = frame;
    hd->lastSize = rec->capacity;
    hd->nextFrame = int64_t(frame) + 1;
    return 0;
  }
  if (!rec->data || rec->capacity < n) {
    rec->length = 0;
    return kDoesNotFit;
  }
  if (!readPicture(frame, rec->data, uint32_t(n))) {
    warn("Unable to read video frame " + std::to_string(frame));
    rec->length = 0;
    return kNoData;
  }
  uint64_t kept = n;
  if (m_blankBytes && n > m_blankBytes) {
    // The lines above the picture are not part of it.
    kept = n - m_blankBytes;
    memmove(rec->data, rec->data + m_blankBytes, size_t(kept));
  }
  rec->length = uint32_t(kept);
  rec->flags |= DFRAME_F_VALID;
  hd->lastFrame = frame;
  hd->lastSize = uint32_t(n);
  hd->nextFrame = int64_t(frame) + 1;
  return 0;
}

// `n` samples of one channel from `position` into every `step` bytes of
// `out`, as little-endian 16-bit, or 32-bit with the 24 bits at the top.
bool CAOmfi::channelSamples(const SoundSource& s, uint64_t position, uint32_t n, uint8_t* out, uint32_t step,
                            uint32_t width)
{
  const uint32_t in = s.bits / 8;
  m_scratch.resize(size_t(n) * in);
  if (n) {
    omfUInt32 bytes = 0, got = 0;
    bool ok = omfmGotoFrameNumber(s.media, omfInt64(position) + 1) == OM_ERR_NONE;
    const omfErr_t r = ok ? omfmReadRawData(s.media, omfInt32(n), omfInt32(n * in), m_scratch.data(), &bytes, &got)
                          : OM_ERR_BAD_ARGUMENT;
    ok = (r == OM_ERR_NONE || r == OM_ERR_END_OF_DATA) && got == n;
    if (!ok) return false;
  }
  const uint8_t* p = m_scratch.data();
  for (uint32_t i = 0; i < n; ++i, p += in, out += step) {
    uint8_t b[4] = {0, 0, 0, 0}; // little-endian, top-aligned
    if (s.sideLittle)
      for (uint32_t k = 0; k < in; ++k) b[4 - in + k] = p[k];
    else
      for (uint32_t k = 0; k < in; ++k) b[3 - k] = p[k];
    memcpy(out, b + 4 - width, width);
  }
  return true;
}

uint32_t CAOmfi::readAudio(uint32_t position, uint32_t count, uint32_t channelMask, uint32_t, DFRAME* rec)
{
  uint32_t pair = 0;
  tagMFSTREAMHOLDER* hd = pairHolder(channelMask, 32, &pair);
  if (!hd) return rec ? kNoHolder : 0;
  const uint32_t width = m_sound[0].bits > 16 ? 4 : 2;
  const uint32_t block = 2 * width;
  if (!rec) return block * 2002;
  if (position == MF_FRAME_CONTINUE) position = hd->nextFrame < 0 ? 0 : uint32_t(hd->nextFrame);
  rec->frameNumber = int32_t(position);
  const uint64_t total = m_audInfo.length;
  if (position >= total) {
    rec->length = 0;
    return kEndOfSound;
  }
  if (!rec->data) return kNoData;
  // The capacity bounds the samples read.
  uint32_t n = std::min(count, rec->capacity / block);
  n = uint32_t(std::min<uint64_t>(n, total - position));
  memset(rec->data, 0, size_t(n) * block);
  for (uint32_t side = 0; side < 2; ++side) {
    const size_t c = size_t(pair) * 2 + side;
    if (c >= m_sound.size()) continue; // an odd last channel pairs with silence
    const SoundSource& s = m_sound[c];
    const uint32_t have = position < s.samples ? uint32_t(std::min<uint64_t>(n, s.samples - position)) : 0;
    if (!channelSamples(s, position, have, rec->data + side * width, block, width)) {
      warn("Unable to read sound samples at " + std::to_string(position));
      rec->length = 0;
      return kNoData;
    }
  }
  rec->length = n * block;
  rec->flags |= DFRAME_F_VALID;
  hd->nextFrame = int64_t(position) + n;
  hd->audioPosition = position;
  return 0;
}

// A stored AVR frame as JPEG fields: the header in front, the stored data
// behind it, then the fields split and each given its header, all within
// the caller's buffer.
uint32_t CAOmfi::readAvr(uint32_t frame, DFRAME* rec, uint64_t n)
{
  const uint32_t H = omf::avr::kHeaderSize;
  if (!rec->data || rec->capacity < H || rec->capacity - H < n) {
    rec->length = 0;
    return kDoesNotFit;
  }
  if (!readPicture(frame, rec->data + H, uint32_t(n))) {
    warn("Unable to read video frame " + std::to_string(frame));
    rec->length = 0;
    return 0xE802300Eu;
  }
  const int32_t height = std::abs(m_vidInfo.bmi.height);
  omf::avr::buildHeader(rec->data, m_tableId, uint32_t(m_fields == 2 ? height / 2 : height),
                        uint32_t(m_vidInfo.bmi.width));
  const uint32_t len = omf::avr::assemble(rec->data, uint32_t(H + n), rec->capacity, m_fields);
  if (!len) {
    rec->length = 0;
    return kDoesNotFit;
  }
  rec->length = len;
  rec->flags |= DFRAME_F_VALID;
  if (tagMFSTREAMHOLDER* hd = m_streams[0]) {
    hd->lastFrame = frame;
    hd->lastSize = rec->capacity;
    hd->nextFrame = int64_t(frame) + 1;
  }
  return 0;
}

uint32_t CAOmfi::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov, uint32_t flags)
{
  if ((m_codecOff == 1 && (m_openFileType & 0xFFFF) != 6) || (type & 0xFF) != MF_READ_VIDEO)
    return CAMediaFile::ReadUnc(frame, count, channelMask, type, rec, ov, flags);
  if (rec) return Read(frame, count, channelMask, type, rec, ov);
  // Room for a decoded picture with its blank lines.
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(std::abs(m_vidInfo.bmi.height));
  if (m_codecPictures) return w * h * 4;
  if (h == 240 || h == 243) return w * 1024;
  if (h == 288) return w * 1248;
  return h < 576 ? w * 2100 : w * 2500;
}

// One stored picture of `n` bytes, as the toolkit reads it.
bool CAOmfi::readPicture(uint32_t frame, uint8_t* out, uint32_t n)
{
  omfUInt32 bytes = 0;
  return omfmGotoFrameNumber(m_videoMedia, omfInt64(frame) + 1) == OM_ERR_NONE &&
         omfmReadDataSamples(m_videoMedia, 1, omfInt32(n), out, &bytes) == OM_ERR_NONE && bytes == n;
}

uint32_t CAOmfi::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }
uint32_t CAOmfi::Length() { return m_sysInfo.totalFrames; }
