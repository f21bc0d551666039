/*
 * Takes uncompressed pictures and sound written to one target and turns them into H.264 outputs of
 * several sizes and bit rates: HLS or DASH renditions, or a set of MP4 copies with burnt-in text
 * and a watermark. Open only prepares; SetFileInfo gives the source format, and the first picture
 * written makes openOutputs create the files, the encoders and, for HLS, the master playlist.
 * writeVideo then scales and encodes per output, and the first picture an encoder accepts lets
 * setVideoFormat and setAudioFormat describe the streams, after which writeAudio can pass sound
 * on. The Output records in m_out carry this state between calls. Close drains the encoders before
 * it closes the files.
 */
#include "multirateClass.h"

#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "kvscale.h"
#include "tcconv.h"

using namespace rawframe;

namespace {

const Traits kTraitsHls = {"kvx_multirate", "MultiRateHLS", 210, CodecList::Two, CodecVariant::N, PositionFlags::None,
                           OverlappedVariant::None, "MultiRate", "kvMultiRate", "kvMultiRate", "", "", true, true, true};
const Traits kTraitsDash = {"kvx_multirate", "MultiRateDASH", 211, CodecList::Two, CodecVariant::N, PositionFlags::None,
                            OverlappedVariant::None, "MultiRate", "kvMultiRate", "kvMultiRate", "", "", true, true, true};
const Traits kTraitsMp4 = {"kvx_multirate", "MultiMP4Output", 220, CodecList::Two, CodecVariant::N, PositionFlags::None,
                           OverlappedVariant::None, "MultiRate", "kvMultiRate", "kvMultiRate", "", "", true, true, true};

// Only the low 16 bits of the open argument choose the type. A number not listed here falls back
// to 210, so the rest of the class can rely on m_type being 170, 210, 211 or 220.
uint32_t typeOf(uint32_t openArg)
{
  const uint32_t t = openArg & 0xFFFFu;
  return t == 170 || t == 211 || t == 220 ? t : 210;
}

// Type 170 has no traits of its own and shares those of 211.
const Traits& traitsOf(uint32_t type)
{
  return type == 220 ? kTraitsMp4 : type == 210 ? kTraitsHls : kTraitsDash;
}

constexpr uint32_t kFccH264 = 0x34363268u;  // 'h264'
constexpr uint32_t kFccAvc1 = 0x61766331u;  // 'avc1' as the records hold it
constexpr uint32_t kFccAac = 0x61616320u;
// Stands as the length from Open until SetFileInfo or SetMode gives a real one. writeVideo only
// ever raises the length, so it never brings this value down.
constexpr uint32_t kEndlessFrames = 10692000;
constexpr uint32_t kBlack2vuy = 0x10801080u;
constexpr uint32_t kFrameInfoBytes = 8376;  // the frame information words a record's copy takes

// The position in this table is the Setting value that indexes m_settings, so names and enum must
// keep the same order. The texts are also the value names in the stored configuration: renaming
// one loses what users have set.
const char* const kSettingNames[CMFMultiRate::kSettingCount] = {
  "Width", "Height", "BitRateAvg", "BitRatePeak", "FPSDivisor", "AudioBitRate", "Profile", "Level", "Timecode",
  "TimecodeXPercent", "TimecodeYPercent", "FileName", "FileNameXPercent", "FileNameYPercent", "Watermark",
  "WatermarkXPercent", "WatermarkYPercent", "WatermarkFlags", "WatermarkOpacity"};

// The rendition ladder: width, height, average and peak kbit/s, divisor,
// sound kbit/s, profile, level.
const uint32_t kLadder[9][8] = {
  {1920, 1080, 7800, 8600, 1, 128, 100, 41}, {1280, 720, 6000, 6500, 1, 128, 100, 40},
  {1280, 720, 4500, 5000, 1, 128, 100, 41},  {1280, 720, 3000, 3300, 1, 96, 77, 40},
  {960, 540, 2000, 2200, 1, 96, 77, 40},     {768, 432, 1100, 1200, 1, 96, 77, 30},
  {640, 360, 730, 800, 1, 64, 77, 31},       {480, 270, 365, 400, 2, 64, 77, 31},
  {416, 234, 145, 200, 3, 64, 77, 30}};

// Indexed by output number, for the MP4 copies only. An empty entry stays empty, and openOutputs
// then tells the file apart by its number instead.
const char* const kPostscripts[11] = {"Director", "",           "Producer",           "Show_Runner",
                                      "Music",    "Captions_External", "Clearance_External", "Copyright_External",
                                      "FileCommission_External", "Archive", "QA_HighRes"};

// Gives the value a setting has when the configuration holds none. Output n of the rate types
// takes row n of the ladder, so output 3 starts as 1280x720 at 3000 kbit/s.
uint32_t defaultOf(uint32_t type, uint32_t n, CMFMultiRate::Setting s)
{
  // The MP4 copies all start from the top row, 1920x1080. So do outputs past the ninth, for which
  // the ladder has no row.
  const uint32_t row = type == 220 || n > 8 ? 0 : n;
  switch (s) {
  case CMFMultiRate::kWidth: return kLadder[row][0];
  case CMFMultiRate::kHeight: return kLadder[row][1];
  case CMFMultiRate::kBitRateAvg: return kLadder[row][2];
  case CMFMultiRate::kBitRatePeak: return kLadder[row][3];
  case CMFMultiRate::kFpsDivisor: return kLadder[row][4];
  case CMFMultiRate::kAudioBitRate: return kLadder[row][5];
  case CMFMultiRate::kProfile: return kLadder[row][6];
  case CMFMultiRate::kLevel: return kLadder[row][7];
  case CMFMultiRate::kTimecode: return 1;
  case CMFMultiRate::kTimecodeX:
  case CMFMultiRate::kTimecodeY: return 10;
  // Nonzero turns the text on, and bit 0x10000 centres it across the width. With this default
  // burnIn ignores the X percentage and uses only the Y one.
  case CMFMultiRate::kFileName: return 0x10001;
  case CMFMultiRate::kFileNameX: return 50;
  case CMFMultiRate::kFileNameY: return 90;
  case CMFMultiRate::kWatermark: return 0x10001;
  case CMFMultiRate::kWatermarkX:
  case CMFMultiRate::kWatermarkY:
  case CMFMultiRate::kWatermarkFlags: return 0;
  case CMFMultiRate::kWatermarkOpacity: return 100;
  default: return 0;
  }
}

// found separates a value that is present but empty from one that is missing. readSettings needs
// the difference, as it writes defaults only for missing ones.
std::string textValue(const char* key, const char* name, bool* found)
{
  char buf[4096] = {};
  uint32_t len = sizeof buf;
  *found = kvCFGValueString(KV_CFG_SHARED, key, name, buf, &len, 0) == 0;
  return *found ? std::string(buf, len) : std::string();
}

// Timecode type of a rate: 1 24, 8 25, 4 29.97 drop, 2 30; the high rates
// count frame pairs in the same types.
uint32_t timecodeType(uint32_t rate, uint32_t scale)
{
  // Without a usable rate the 25 fps type is the answer, which also avoids dividing by zero.
  if (!rate || !scale) return 8;
  // The limits lie between the nominal rates so that the fractional ones land properly: 24000/1001
  // is 23.976 and gives 1, 30000/1001 is 29.97 and gives 4, 30/1 passes 29.99 and gives 2.
  const double fps = double(rate) / scale;
  if (fps < 24.5) return 1;
  if (fps < 28) return 8;
  if (fps < 29.99) return 4;
  if (fps < 40) return 2;
  if (fps < 55) return 0x10;
  if (fps < 59.99) return 0x20;
  return 0x40;
}

// Cuts the folder and the last extension only: "/media/clip.v2.mov" becomes "clip.v2".
std::string baseNameOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot in first place is part of the name, so ".clip" stays whole instead of becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// 8-bit 4:2:2 Cb Y Cr Y into two-plane 4:2:0: luma as it is, each chroma
// pair the mean of its two rows.
void uyvyToNv12(const uint8_t* src, uint32_t width, uint32_t height, uint32_t pitch, uint8_t* dst)
{
  // The chroma plane starts right behind width * height luma bytes, so dst must hold width *
  // height * 3 / 2 bytes.
  uint8_t* y = dst;
  uint8_t* c = dst + size_t(width) * height;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + size_t(r) * pitch;
    uint8_t* yr = y + size_t(r) * width;
    // Four source bytes carry two pixels. For x = 2 they start at byte 4, and the luma values are
    // bytes 5 and 7.
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      yr[x] = s[2 * x + 1];
      yr[x + 1] = s[2 * x + 3];
    }
  }
  for (uint32_t r = 0; r + 1 < height; r += 2) {
    const uint8_t* a = src + size_t(r) * pitch;
    const uint8_t* b = a + pitch;
    uint8_t* cr = c + size_t(r / 2) * width;
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      // The added 1 rounds the mean up at the half: 100 and 101 give 101.
      cr[x] = uint8_t((a[2 * x] + b[2 * x] + 1) / 2);
      cr[x + 1] = uint8_t((a[2 * x + 2] + b[2 * x + 2] + 1) / 2);
    }
  }
}

} // namespace

// The type is worked out twice because the base class is built first and needs the traits before
// m_type has a value.
CMFMultiRate::CMFMultiRate(uint32_t openArg) : CMFRawFrame(openArg, traitsOf(typeOf(openArg)), false), m_type(typeOf(openArg))
{
  xjqInfoInit(&m_info);
  readSettings();
}

CMFMultiRate::~CMFMultiRate()
{
  Close();
}

// Fills m_settings and the names in m_out from the shared configuration. Runs once, from the
// constructor, so a later change of the configuration is not seen by this object.
void CMFMultiRate::readSettings()
{
  const std::string key = multiOutput() ? "Brantor\\PlugIns\\MultiOutput" : "Brantor\\PlugIns\\MultiRate";
  const char* countName = multiOutput() ? "TotalMultiOutputFiles" : "TotalMultiRateFiles";
  uint32_t count = multiOutput() ? 10 : 3;
  // A missing count is taken as a sign that this section was never set up. Only then are the
  // defaults of each output written back and the configuration saved at the end.
  const bool fresh = kvCFGValueDword(KV_CFG_SHARED, key.c_str(), countName, &count, 0) != 0;
  // Keeps the count between 1 and kMaxOutputs, since later loops use it directly as the bound for
  // m_out. A stored 0 still gives one output.
  m_outputCount = std::max<uint32_t>(1, std::min<uint32_t>(count, kMaxOutputs));
  const auto dword = [&](const std::string& k, const char* name, uint32_t def, bool writeBack) {
    uint32_t v = def;
    if (kvCFGValueDword(KV_CFG_SHARED, k.c_str(), name, &v, 0) != 0) {
      // The default is put back after a failed read, so the result does not depend on what that
      // call left in v.
      v = def;
      if (writeBack) kvCFGValueDword(KV_CFG_SHARED, k.c_str(), name, &v, 1);
    }
    return v;
  };
  m_useDirs = dword(key, "UseDirs", 1, true);
  m_hlsFmp4 = dword(key, "HLSfMP4", 0, true);
  bool found = false;
  m_dirName = textValue(key.c_str(), "DirName", &found);
  if (!found) kvCFGValueString(KV_CFG_SHARED, key.c_str(), "DirName", const_cast<char*>(""), nullptr, 1);
  if (fresh) kvCFGValueDword(KV_CFG_SHARED, key.c_str(), countName, &count, 1);
  // Settings are read for all possible outputs, not just the configured count, so a fresh
  // configuration shows every entry that can be edited.
  for (uint32_t n = 0; n < kMaxOutputs; ++n) {
    const std::string k = key + "\\File" + std::to_string(n);
    for (uint32_t s = 0; s < kSettingCount; ++s)
      m_settings[s][n] = dword(k, kSettingNames[s], defaultOf(m_type, n, Setting(s)), fresh);
    Output& o = m_out[n];
    o.postscript = textValue(k.c_str(), "OutputPostscript", &found);
    // The stock postscripts apply only on first setup. In an existing configuration a missing
    // postscript stays empty, and the output is told apart by its number.
    if (!found && fresh && multiOutput() && n < 11) {
      o.postscript = kPostscripts[n];
      if (!o.postscript.empty())
        kvCFGValueString(KV_CFG_SHARED, k.c_str(), "OutputPostscript", const_cast<char*>(o.postscript.c_str()), nullptr, 1);
    }
    o.watermarkFile = textValue(k.c_str(), "WaterMarkFileName", &found);
    // Both spellings of the value name are accepted; the first one wins when it is not empty.
    if (o.watermarkFile.empty()) o.watermarkFile = textValue(k.c_str(), "WatermarkFileName", &found);
  }
  if (fresh) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

// openOutputs opens the encoder with this code and setVideoFormat announces it to the writer. Both
// must use the same one, or the stream would not match its description.
uint32_t CMFMultiRate::videoCode() const
{
  return multiOutput() || fmp4Outputs() ? kFccAvc1 : kFccH264;
}

// Distance between key frames, about half a second of the pictures this output really gets. A
// missing rate or scale gives 0.
uint32_t CMFMultiRate::KeyInterval(uint32_t rate, uint32_t scale, uint32_t divisor)
{
  if (!rate || !scale) return 0;
  // The divisions truncate, so fractional rates end one below their nominal value and the switch
  // lifts them back. 30000/1001 gives 29, then 30, and an interval of 15. With divisor 3 it gives
  // 9, then 10, and an interval of 5.
  uint32_t f = rate / std::max<uint32_t>(divisor, 1) / scale;
  switch (f) {
  case 9: f = 10; break;
  case 11: f = 12; break;
  case 14: f = 15; break;
  case 23: f = 24; break;
  case 29: f = 30; break;
  case 59: f = 60; break;
  default: break;
  }
  // Odd rates lose the half: 15 pictures a second give 7.
  return uint32_t(f * 0.5);
}

// Limits a requested height to the listed ones. The current height decides the direction, so the
// same request can end differently.
uint32_t CMFMultiRate::SnapHeight(uint32_t current, uint32_t requested)
{
  static const uint32_t kHeights[] = {1080, 1035, 720, 576, 486};
  if (requested == current) return current;
  if (requested > current) {
    for (uint32_t h : kHeights)
      if (requested == h) return h;
    // Going up, the next listed height above the request is taken: 600 lies above 576 and gives
    // 720. Anything above 1035 gives 1080.
    for (uint32_t i = 0; i + 1 < 5; ++i)
      if (requested > kHeights[i + 1]) return kHeights[i];
    return 486;
  }
  for (uint32_t h : kHeights)
    if (requested == h) return h;
  // Going down, only an exactly listed height is kept. From 1080 a request for 700 therefore ends
  // at 486, not at 720 or 576.
  return 486;
}

// Going up rounds up and going down rounds down. A request for 1300 gives 1920 from a current
// 1280, but 1280 from a current 1920. Results stay within 720 and 1920.
uint32_t CMFMultiRate::SnapWidth(uint32_t current, uint32_t requested)
{
  static const uint32_t kWidths[] = {720, 1280, 1920};
  if (requested == current) return current;
  if (requested > current) {
    for (uint32_t w : kWidths)
      if (w >= requested) return w;
    return 1920;
  }
  for (int i = 2; i >= 0; --i)
    if (kWidths[i] <= requested) return kWidths[i];
  return 720;
}

uint32_t CMFMultiRate::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                            uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  XJQVIDEO& v = m_vidInfo;
  // The size already in m_vidInfo is taken out before the structure is cleared, and 1920x1080
  // replaces a missing one. A negative height counts by its absolute value.
  const int32_t h = v.bmi.height < 0 ? -v.bmi.height : v.bmi.height;
  const uint32_t height = h ? uint32_t(h) : 1080, width = v.bmi.width > 0 ? uint32_t(v.bmi.width) : 1920;
  memset(&v, 0, sizeof v);
  v.bmi.size = 40;
  v.bmi.width = int32_t(width);
  v.bmi.height = int32_t(height);
  v.bmi.planes = 1;
  v.bmi.bitCount = multiOutput() ? 32 : 16;
  v.bmi.compression = multiOutput() ? 0 : kFcc2vuy;
  v.fccHandler = v.bmi.compression;
  if (height < 511) {
    v.rate = 2997;
    v.scale = 100;
  } else {
    v.rate = 25;
    v.scale = 1;
  }
  v.fccType = kFccVids;
  v.quality = -1;
  strcpy(v.name, "MultiRate:Video");
  v.length = kEndlessFrames;
  v.bytesPerLine = (width * v.bmi.bitCount + 7) / 8;
  v.bmi.sizeImage = height * width * 2;
  v.suggestedBufferSize = v.bytesPerLine * (height + height / 4);
  v.fileType = m_type;
  if (tagMFSTREAMHOLDER* vh = allocHolder(0, MFSTREAM_VIDEO)) vh->format.video = v;
  DeriveSystemInfo(kEndlessFrames);
  m_sysInfo.ioAlignment = 512;
  m_sysInfo.fileType = m_type;
  m_recalcAudio();
  m_videoMask = 1;
  // For writing, no output is made yet: the source size is still unknown. m_setupPending leaves
  // that to the first picture in writeVideo.
  if (m_fCreateFile()) {
    m_writer = true;
    m_writing = true;
    m_setupPending = true;
    return 0;
  }
  m_audioMask = 3;
  // An open for reading needs at least a video stream or the first sound stream.
  if (!m_streams[0] && !m_streams[MF_AUDIO_STREAM_BASE]) return kFail;
  logOpen(m_fileName);
  return 0;
}

// Takes the source format. When writing, it has to be called before the first picture, because
// openOutputs runs once and works from the size, rate and sound stored here.
uint32_t CMFMultiRate::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (aud) {
    // Bit 0 of the channel mask is the picture; the bits above it are sound channels, which are
    // held in pairs.
    const uint32_t mask = channel & ~1u;
    for (uint32_t p = 0; p < 16; ++p) {
      const uint32_t bits = 3u << (2 * p);
      // A mask of 0xE touches pairs 0 and 1, and m_audioMask becomes 0xF. Bit 0 alone counts as
      // the first sound pair only when no video format comes with the call.
      if (!(mask & bits) && !(p == 0 && (channel & 1) && !vid)) continue;
      tagMFSTREAMHOLDER* holder = m_streams[MF_AUDIO_STREAM_BASE + p];
      if (!holder) holder = allocHolder(MF_AUDIO_STREAM_BASE + p, MFSTREAM_AUDIO);
      if (!holder) {
        ErrMsgOut(kNoHolder, "Open", 0, 0, 0, 0);
        return kNoHolder;
      }
      holder->format.audio = *aud;
      m_audioMask |= bits;
    }
    m_sourceAudio = *aud;
    // setAudioFormat announces sound to the outputs only if channels and sample rate are both
    // nonzero.
    m_haveAudio = aud->wfx.channels && aud->wfx.samplesPerSec;
    m_audInfo = *aud;
  }
  if (vid) {
    tagMFSTREAMHOLDER* holder = videoHolder();
    if (!holder && allocVideoHolder() != 0) return kNoHolder;
    holder = videoHolder();
    XJQVIDEO& v = m_vidInfo;
    const int32_t h = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
    v.bmi.width = vid->bmi.width;
    v.rate = vid->rate;
    v.scale = vid->scale;
    v.length = vid->length;
    v.bmi.bitCount = multiOutput() ? 32 : 16;
    v.bmi.compression = multiOutput() ? 0 : kFcc2vuy;
    v.fccHandler = v.bmi.compression;
    strcpy(v.name, multiOutput() ? "MultiOutput:Video" : "MultiRate:Video");
    // The MP4 copies work on 4 bytes a pixel, the renditions on 2: a 1920x1080 picture takes
    // 8294400 or 4147200 bytes. writeVideo refuses records shorter than that.
    v.bmi.sizeImage = uint32_t(h) * uint32_t(std::max(vid->bmi.width, 0)) * (multiOutput() ? 4 : 2);
    v.bytesPerLine = (uint32_t(std::max(vid->bmi.width, 0)) * v.bmi.bitCount + 7) / 8;
    // The height is stored negative from here on, so code that reads m_vidInfo must take its
    // absolute value, as GetItem and Read do.
    v.bmi.height = -h;
    v.suggestedBufferSize = v.bmi.sizeImage;
    holder->format.video = v;
    // The source size is kept apart from m_vidInfo, whose width and height SetCodecOption can
    // change.
    m_srcWidth = uint32_t(std::max(vid->bmi.width, 0));
    m_srcHeight = uint32_t(h);
    m_sysInfo.rate = v.rate;
    m_sysInfo.scale = v.scale;
  }
  (void)sys;
  (void)info;
  return 0;
}

uint32_t CMFMultiRate::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  const uint32_t r = CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  if (aud) {
    const uint32_t c = aud->fccHandler;
    // Sound in one of these codes is marked for passing through, but never for the MP4 copies. The
    // base class has handled the call already, and its result is returned unchanged.
    m_audioPassThrough = (c == 0x2E6D7031u || c == 0x2E6D7032u || c == 0x2E6D7033u || c == kFccAac ||
                          c == 0x61632D33u || c == 0x6D703461u) && !multiOutput();
  }
  return r;
}

uint32_t CMFMultiRate::SetMode(MEDIACMD* cmd)
{
  // The announced total replaces the length everywhere it is kept: system, video and stream
  // holder. Unlike writing pictures, this can also shorten it.
  if (mcmdIsValid(cmd) && cmd->command == MCMD_SET_ITEM && cmd->item == MCMD_ITEM_METADATA &&
      cmd->value == XJQID_TOTAL_LENGTH) {
    const uint32_t n = uint32_t(cmd->start);
    m_sysInfo.totalFrames = m_sysInfo.length = n;
    m_vidInfo.length = n;
    if (videoHolder()) videoHolder()->format.video.length = n;
  }
  // Item 1053 selects the outputs, bit n standing for output n: 5 selects outputs 0 and 2. Zero
  // selects all. An output not selected when the first picture arrives is never opened, so
  // selecting it later has no effect; deselecting an open one only pauses it.
  if (mcmdIsValid(cmd) && cmd->item == 1053) {
    if (cmd->command == MCMD_SET_ITEM && (cmd->flags & 0x20)) {
      // Every output may be chosen: the mask is 32 bits wide.
      m_outputMask = uint32_t(cmd->value) ? uint32_t(cmd->value) : 0xFFFFFFFFu;
    } else if (cmd->command == MCMD_GET_ITEM) {
      // The query is answered here and does not reach the base class; a set command goes on to it.
      cmd->flags = 0x20;
      cmd->value = int32_t(m_outputMask);
      cmd->start = int32_t(m_outputMask);
      return 0;
    }
  }
  return CAMediaFile::SetMode(cmd);
}

// Leaves a text file where the refused rendition would have been, so the user finds the reason
// next to the other outputs.
void CMFMultiRate::writeSizeReport(uint32_t n, const std::string& outputPath)
{
  std::string report = outputPath;
  const size_t dot = report.rfind('.');
  const size_t slash = report.rfind('/');
  // Only a dot behind the last slash is an extension; a dot in a folder name must not cut the
  // path.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) report.resize(dot);
  report += ".txt";
  FILE* f = fopen(report.c_str(), "w+");
  if (!f) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): cannot write the size report %s\n", report.c_str());
    return;
  }
  const std::string key = std::string("Brantor\\PlugIns\\MultiRate\\File") + std::to_string(n);
  fprintf(f, "***> Open error on output file %s", m_fileName);
  fprintf(f, "\nSize is larger than source source : %ld x %ld - target : %ld x %ld", long(m_srcWidth),
          long(m_srcHeight), long(m_out[n].width), long(m_out[n].height));
  fprintf(f, "\nconfig.xml : %s", key.c_str());
  fclose(f);
}

// Creates file and encoder for each selected output. A failure affects only that output: it is
// left without file or encoder, which later loops take as the sign to skip it.
void CMFMultiRate::openOutputs()
{
  const bool fmp4 = fmp4Outputs();
  const uint32_t fileType = multiOutput() ? 197 : fmp4 ? 147 : 78;
  const std::string target = m_fileName;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = baseNameOf(target);
  for (uint32_t n = 0; n < m_outputCount; ++n) {
    Output& o = m_out[n];
    // Sizes: a missing side follows the source's aspect.
    uint32_t w = setting(n, kWidth), h = setting(n, kHeight);
    // With a 1920x1080 source, a width of 500 and no height give 500 * 1080 / 1920 = 281. The
    // product is formed in 64 bits so that large sizes do not overflow.
    if (w && !h && m_srcWidth) h = uint32_t(uint64_t(w) * m_srcHeight / m_srcWidth);
    else if (h && !w && m_srcHeight) w = uint32_t(uint64_t(h) * m_srcWidth / m_srcHeight);
    else if (!w && !h) w = m_srcWidth, h = m_srcHeight;
    // 4:2:0 chroma covers two pixels each way, so both sides are made even: 281 becomes 280.
    o.width = w & ~1u;
    o.height = h & ~1u;
    if (!(m_outputMask & (1u << n)) || !o.width || !o.height) continue;
    // A postscript comes before a number, and a lone output without either keeps the target's own
    // name.
    std::string base = !o.postscript.empty() ? name + o.postscript
                       : m_outputCount > 1   ? name + std::to_string(n)
                                             : name;
    if (m_useDirs && !m_dirName.empty()) {
      // The outputs go into the folder of that name beside the target, each
      // still with its postscript or number (named as the target alone they
      // would all write one file).
      if (m_dirName.find("..") != std::string::npos || m_dirName.find('/') == 0) {
        // Only the folder is refused; the outputs are still made, beside the target.
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): %s\n", "DirName must name a folder beside the target");
      } else {
        // The result is not checked, since the folder may well exist already. If it really cannot
        // be made, the opens below fail and report it.
        mkdir((folder + m_dirName).c_str(), 0777);
        base = m_dirName + "/" + base;
      }
    }
    // An HLS rendition's own playlist must not take the master playlist's
    // name: a lone output without a postscript is numbered as well.
    if (m_type == 210 && base == name) base += std::to_string(n);
    const std::string stem = folder + base;
    o.path = stem + (multiOutput() || fmp4 ? ".mp4" : ".ts");
    // Renditions are never scaled up. With a 1280x720 source, the default 1920x1080 output gets a
    // report instead of a file, while the smaller ones are still made. The MP4 copies may be
    // larger than the source.
    if (!multiOutput() && (o.width > m_srcWidth || o.height > m_srcHeight)) {
      writeSizeReport(n, stem);
      o.path.clear();
      continue;
    }
    // A transport-stream rendition is an HLS stream of its own: its
    // playlist beside it is what the master playlist names.
    const std::string openName = fileType == 78 ? "hlsvod://" + stem + ".m3u8" : o.path;
    o.file = mfOpen(openName.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, fileType);
    ErrOut("CMFMultiRate open %d %s\n", int(n), o.path.c_str());
    if (!o.file) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u (%s) could not be opened\n", n, o.path.c_str());
      continue;
    }
    o.encoder = kvcodecOpen(KVCODEC_MODE_COMPRESS, videoCode(), 0, 0);
    if (!o.encoder) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): %s\n", "no H.264 encoder");
      // Without an encoder the file is of no use, and the master playlist must not name it.
      mfClose(&o.file);
      continue;
    }
    const uint32_t divisor = std::max<uint32_t>(setting(n, kFpsDivisor), 1);
    // The encoder is told the rate of the pictures it will see, since writeVideo leaves out those
    // the divisor skips.
    codecSetItem(o.encoder, KVCODEC_ITEM_RATE, m_vidInfo.rate / divisor);
    codecSetItem(o.encoder, KVCODEC_ITEM_SCALE, m_vidInfo.scale);
    codecSetItem(o.encoder, KVCODEC_ITEM_BITS, 16);
    codecSetItem(o.encoder, KVCODEC_ITEM_WIDTH, o.width);
    codecSetItem(o.encoder, KVCODEC_ITEM_HEIGHT, o.height);
    codecSetColorSpace(o.encoder, multiOutput() ? KVCODEC_CS_RGB32 : KVCODEC_CS_NV12);
    codecSetItem(o.encoder, KVCODEC_ITEM_KEY_INTERVAL, KeyInterval(m_vidInfo.rate, m_vidInfo.scale, divisor));
    // An average of 0 leaves the encoder at its own rate control.
    if (setting(n, kBitRateAvg)) {
      codecSetItem(o.encoder, KVCODEC_ITEM_BITRATE, setting(n, kBitRateAvg));
      codecSetItem(o.encoder, KVCODEC_ITEM_QUALITY, 0);
    }
    codecSetItem(o.encoder, KVCODEC_ITEM_GLOBAL_HEADER, 1);
    // Profile and level travel in one number, the profile in the upper 16 bits: 100 and 41 give
    // 100 * 65536 + 41 = 6553641. If either is 0, the encoder chooses both.
    if (setting(n, kProfile) && setting(n, kLevel))
      codecSetItem(o.encoder, KVCODEC_ITEM_PROFILE_LEVEL, intptr_t(setting(n, kProfile)) * 65536 + setting(n, kLevel));
    codecSetMetaData(o.encoder, &m_info);
    if (multiOutput()) {
      XJQBITMAPHEADER bh{};
      bh.size = 40;
      bh.width = int32_t(o.width);
      bh.height = int32_t(o.height);
      bh.planes = 1;
      bh.bitCount = 32;
      bh.compression = 0;
      // Without a drawing object the copy is still written; burnIn then leaves out the text.
      if (GetDraw(&bh, nullptr, &o.text) != 0) o.text = nullptr;
      loadWatermark(n);
    }
  }
  if (m_type == 210) writeMasterPlaylist();
}

void CMFMultiRate::loadWatermark(uint32_t n)
{
  Output& o = m_out[n];
  struct stat st;
  if (o.watermarkFile.empty() || stat(o.watermarkFile.c_str(), &st) != 0) return;
  MFHANDLE h = mfOpen(o.watermarkFile.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) return;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  const uint32_t w = uint32_t(std::max(vid.bmi.width, 0));
  const uint32_t ht = uint32_t(vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height);
  // The limit keeps the buffer within the 32-bit capacity field: 16384 * 16384 * 4 is 1 GiB.
  if (w && ht && w <= 16384 && ht <= 16384) {
    XJQVIDEO want = vid;
    want.bmi.bitCount = 32;
    want.bmi.compression = 0;
    want.fccHandler = 0;
    // Asks the reader to deliver uncompressed 32-bit pictures whatever the file holds, so the size
    // of the buffer below fits.
    mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr);
    o.watermark.assign(size_t(w) * ht * 4, 0);
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = o.watermark.data();
    rec.capacity = uint32_t(o.watermark.size());
    if (mfReadFrameUnc(&h, 0, 1, 1, 1, &rec, nullptr, 0) == 0) {
      o.watermarkWidth = w;
      o.watermarkHeight = ht;
    } else {
      o.watermark.clear();
    }
  }
  mfClose(&h);
}

// Lists the renditions that were really opened. It is called once all outputs have been tried and
// before any picture is encoded, so bandwidth and codec come from the settings and not from
// measured streams.
void CMFMultiRate::writeMasterPlaylist()
{
  std::string path = m_fileName;
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".m3u8";
  std::string text = "#EXTM3U\n";
  text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"default_audio\",LANGUAGE=\"en\",NAME=\"Default Audio\",AUTOSELECT=YES,DEFAULT=YES\n";
  char line[1024];
  for (uint32_t n = 0; n < m_outputCount; ++n) {
    const Output& o = m_out[n];
    if (!o.file || !o.encoder) continue;
    // The peak rate is turned into bits with 1024: 8600 gives 8806400. Profile and level appear in
    // hex, so 100 and 41 read as avc1.644029.
    snprintf(line, sizeof line,
             "#EXT-X-STREAM-INF:BANDWIDTH=%d,CODECS=\"mp4a.40.2,avc1.%02x40%02x\",RESOLUTION=%dx%d,AUDIO=\"default_audio\"\n",
             int(setting(n, kBitRatePeak) * 1024), unsigned(setting(n, kProfile)), unsigned(setting(n, kLevel)),
             int(o.width), int(o.height));
    text += line;
    // The rendition's playlist, named from the folder of the master one.
    std::string rel = o.path;
    // Entries are relative to the master playlist, so the whole folder can be moved: with the
    // master in "/media/", "/media/hls/clip0.ts" becomes "hls/clip0.m3u8".
    if (slash != std::string::npos && rel.compare(0, slash + 1, path, 0, slash + 1) == 0) rel = rel.substr(slash + 1);
    const size_t d = rel.rfind('.');
    if (d != std::string::npos) rel.resize(d);
    text += rel + ".m3u8\n";
  }
  // The playlist of this run replaces one an earlier run left: written
  // beside it, then renamed over it.
  const std::string temp = path + ".part";
  KVHANDLE f = kvOSCreateFile(temp.c_str(), KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr, KV_CREATE_ALWAYS, 0, nullptr);
  if (f == KV_INVALID_HANDLE_VALUE) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): the master playlist %s cannot be made\n", path.c_str());
    return;
  }
  uint32_t done = 0;
  // A short write counts as a failure. The partial file is then removed and an earlier playlist
  // stays as it was.
  const bool ok = kvOSWriteFile(f, text.data(), uint32_t(text.size()), &done, nullptr) && done == text.size();
  kvOSCloseFile(f);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    remove(temp.c_str());
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): the master playlist %s could not be written\n", path.c_str());
  }
}

// Describes the encoded stream to the output's writer. It needs the encoder's private data, so
// writeVideo calls it only after the encoder has taken a picture. On false the caller closes the
// output.
bool CMFMultiRate::setVideoFormat(uint32_t n)
{
  Output& o = m_out[n];
  const uint32_t divisor = std::max<uint32_t>(setting(n, kFpsDivisor), 1);
  XJQVIDEO v{};
  const uint32_t box = uint32_t(o.privateData.size());
  // The box is copied into the palette area of the header, which is all the room there is for it.
  if (box > sizeof v.palette) return false;
  // The configuration box right behind the 40-byte header, the header size
  // counting it.
  v.bmi.size = 40 + box;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.width = int32_t(o.width);
  v.bmi.height = int32_t(o.height);
  v.bmi.compression = videoCode();
  memcpy(v.palette, o.privateData.data(), box);
  v.fccType = kFccVids;
  v.fccHandler = 0x31435641u;
  v.scale = m_vidInfo.scale;
  v.rate = m_vidInfo.rate / divisor;
  v.length = 0;
  v.quality = -1;
  v.frame = {0, 0, int32_t(o.width), int32_t(o.height)};
  XJQSYSTEM s{};
  s.width = o.width;
  s.height = o.height;
  s.rate = v.rate;
  s.scale = v.scale;
  // Microseconds per picture, truncated: 2997 over 100 gives 33366. A rate cut to 0 by the
  // division above gives 0 instead of a division by zero.
  s.framePeriodUs = v.rate ? uint32_t(uint64_t(1000000) * v.scale / v.rate) : 0;
  if (CAMediaFile* out = mfGetObject(&o.file)) {
    // The writers read the option number from either of the two words
    // (the transport-stream writer from the second, the fragmented-MP4 one
    // from the first): it is given in both.
    CODEC_DESCRIPTION desc{};
    out->SetCodecOption(0x7FFFFFFFu, 7, 7, setting(n, kBitRateAvg), &desc);
    out->SetCodecOption(0x7FFFFFFFu, 8, 8, KeyInterval(m_vidInfo.rate, m_vidInfo.scale, divisor), &desc);
  }
  // Every output takes encoded pictures, the MP4 copies too: the host is
  // told so, and converts nothing.
  // (The MP4 writer takes no conversion requests for encoded pictures.)
  XJQVIDEO sysVideo = v;
  if (!multiOutput()) mfSetSysInfo(&o.file, 1, &s, &sysVideo, nullptr, nullptr);
  const uint32_t r = mfSetFileInfo(&o.file, 1, &s, &v, nullptr, nullptr);
  if (r) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u refuses the H.264 format\n", n);
    return false;
  }
  o.videoFormatSet = true;
  return true;
}

// Runs once per output, with its first picture. A sound format that SetFileInfo brings after that
// no longer reaches the output.
bool CMFMultiRate::setAudioFormat(uint32_t n)
{
  Output& o = m_out[n];
  o.audioFormatSet = true;
  if (!m_haveAudio) return true;
  // The writers behind take the samples and encode the sound themselves
  // (AAC beside H.264), each at its output's "AudioBitRate" (option 35):
  // they get the sound as it comes here.
  XJQAUDIO a = m_sourceAudio;
  if (CAMediaFile* out = mfGetObject(&o.file)) {
    CODEC_DESCRIPTION desc{};
    out->SetCodecOption(0x7FFFFFFFu, 35, 35, setting(n, kAudioBitRate), &desc);
  }
  const uint32_t r = mfSetFileInfo(&o.file, m_audioMask, nullptr, nullptr, &a, nullptr);
  if (r) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u refuses the sound\n", n);
    return false;
  }
  return true;
}

// Draws straight into the scaled 32-bit picture of output n, before it is encoded. Used for the
// MP4 copies only.
void CMFMultiRate::burnIn(uint32_t n, const DFRAME* source, uint32_t frame)
{
  Output& o = m_out[n];
  const uint32_t w = o.width, h = o.height;
  uint8_t* pic = o.picture.data();
  // The watermark first, the text over it.
  if (!o.watermark.empty()) {
    const uint32_t flags = setting(n, kWatermark);
    const uint32_t opacityBits = setting(n, kWatermarkOpacity);
    // The low seven bits are a percentage. Values up to 4 and above 100 count as fully opaque, so
    // a setting of 0 does not hide the watermark.
    uint32_t opacity = opacityBits & 0x7F;
    if (opacity <= 4 || opacity > 100) opacity = 100;
    // With this bit the alpha is read the other way round: 0 is opaque and 255 is transparent.
    const bool inverted = (opacityBits & 0x1000000u) != 0;
    // The percentage applies to the free space, not the full width: a 320 wide watermark at 50
    // percent on 1920 starts at 1600 / 2 = 800. One that is too large starts at 0 and is cut at
    // the far edge.
    const auto offset = [](uint32_t out, uint32_t pict, bool centre, uint32_t percent) -> uint32_t {
      if (pict >= out) return 0;
      const uint32_t free = out - pict;
      const uint32_t at = centre ? free / 2 : uint32_t(uint64_t(free) * percent / 100);
      return std::min(at, free);
    };
    const uint32_t x0 = offset(w, o.watermarkWidth, flags & 0x10000u, setting(n, kWatermarkX));
    const uint32_t y0 = offset(h, o.watermarkHeight, flags & 0x20000u, setting(n, kWatermarkY));
    const uint32_t cw = std::min(o.watermarkWidth, w - x0), ch = std::min(o.watermarkHeight, h - y0);
    for (uint32_t y = 0; y < ch; ++y) {
      const uint8_t* s = o.watermark.data() + size_t(y) * o.watermarkWidth * 4;
      uint8_t* d = pic + (size_t(y0 + y) * w + x0) * 4;
      for (uint32_t x = 0; x < cw; ++x, s += 4, d += 4) {
        const uint32_t alpha = s[3];
        if (alpha == (inverted ? 255u : 0u)) continue;
        // m runs from 1 to 256 and the two weights add up to 257, so the result of the division by
        // 256 stays within a byte: 255 over 255 gives 65535 / 256 = 255. Alpha 128 at 50 percent
        // gives m = 65, about a quarter.
        const uint32_t m = alpha * opacity / 100 + 1;
        for (int c = 0; c < 3; ++c)
          d[c] = uint8_t(inverted ? (s[c] * (257 - m) + d[c] * m) / 256 : (s[c] * m + d[c] * (257 - m)) / 256);
      }
    }
  }
  if (!o.text || kvdrawBind(o.text, pic, o.picture.size(), w, h, w * 4) != 0) return;
  const uint32_t font = h >= 2160 ? 4 : h >= 1080 ? 3 : h >= 720 ? 2 : 1;
  kvdrawSetFont(o.text, font);
  const KVDRAW_COLOR fg = {0.9f, 0.9f, 0.9f, 1.0f};
  const KVDRAW_COLOR bg = {0.0f, 0.0f, 0.0f, 1.0f};
  kvdrawSetColors(o.text, &fg, &bg);
  const int32_t cellW = int32_t(kvdrawCellWidth(o.text)), cellH = int32_t(kvdrawCellHeight(o.text));
  // Placed by its percentages or centred, moved in so 11 cells and a line fit.
  const auto draw = [&](const std::string& text, uint32_t flags, uint32_t xp, uint32_t yp) {
    // Eleven cells is the width of a timecode such as 01:02:03:04. Longer texts, such as file
    // names, are placed by the same width, so they start there and are cut at the right edge.
    int32_t x = (flags & 0x10000u) ? int32_t(w) / 2 - 11 * cellW / 2 : int32_t(uint64_t(w) * xp / 100);
    int32_t y = (flags & 0x20000u) ? int32_t(h) / 2 - cellH / 2 : int32_t(uint64_t(h) * yp / 100);
    x = std::max(0, std::min(x, int32_t(w) - 11 * cellW));
    y = std::max(0, std::min(y, int32_t(h) - cellH));
    const int32_t len = int32_t(text.size());
    const XJQRECT r = {x, y, std::min(int32_t(w), x + len * cellW), std::min(int32_t(h), y + cellH)};
    kvdrawDrawText(o.text, text.c_str(), len, &r, 0);
  };
  if (setting(n, kTimecode)) {
    char tc[TCCONV_TEXT_MAX + 4] = {};
    // The picture's own timecode is preferred; 0 counts as none, and the frame number plus the
    // start timecode takes its place.
    const uint32_t value = source->tc1 ? source->tc1 : frame + uint32_t(m_startTC > 0 ? m_startTC : 0);
    tcconvFramesToText(value, timecodeType(m_vidInfo.rate, m_vidInfo.scale) | 0x30100u, tc);
    draw(tc, setting(n, kTimecode), setting(n, kTimecodeX), setting(n, kTimecodeY));
  }
  if (setting(n, kFileName)) {
    const std::string name = baseNameOf(o.path.empty() ? std::string(m_fileName) : o.path);
    draw(name, setting(n, kFileName), setting(n, kFileNameX), setting(n, kFileNameY));
  }
  // Unbinds the picture, whose buffer belongs to the output and may move or be freed before the
  // next one is drawn.
  kvdrawBind(o.text, nullptr, 0, w, h, w * 4);
}

// Sends one source picture to all open outputs. If one output fails, the others still get the
// picture; the last error is returned.
uint32_t CMFMultiRate::writeVideo(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = m_streams[findChannel(channelMask) < MF_VIDEO_STREAMS ? findChannel(channelMask) : 0];
  if (!holder) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "kvMultiRate", 0, 0, 0, 0);
    return kFail;
  }
  // A call without a record asks for the buffer size and changes nothing.
  if (!rec) return holder->format.video.suggestedBufferSize;
  frame = resolveFrame(holder, frame);
  takeStartTimecode(rec);
  // The flag is cleared first, so the outputs are tried once only, even if none of them opens.
  if (m_setupPending) {
    m_setupPending = false;
    openOutputs();
  }
  const uint32_t sw = m_srcWidth, sh = m_srcHeight;
  const uint32_t srcBytes = sw * sh * (multiOutput() ? 4 : 2);
  // A picture shorter than the source format promises is refused here, because the conversion and
  // the copy below read the full size without further checks.
  if (!rec->data || rec->length < srcBytes || !sw || !sh) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): picture %u holds %u bytes, %ux%u needs %u\n", frame,
              rec->data ? rec->length : 0, sw, sh, srcBytes);
    return kFail;
  }
  const uint8_t* source = rec->data;
  if (!multiOutput()) {
    // Converted once for all renditions, which then scale from this copy. A 1920x1080 picture
    // takes 3110400 bytes.
    m_nv12.resize(size_t(sw) * sh * 3 / 2);
    uyvyToNv12(rec->data, sw, sh, sw * 2, m_nv12.data());
    source = m_nv12.data();
  }
  uint32_t result = 0;
  for (uint32_t n = 0; n < m_outputCount; ++n) {
    Output& o = m_out[n];
    if (!(m_outputMask & (1u << n)) || !o.file || !o.encoder) continue;
    const uint32_t divisor = setting(n, kFpsDivisor);
    // A divisor of 3 keeps frames 0, 3, 6 and so on. 0 and 1 both keep every frame.
    if (divisor > 1 && frame % divisor) continue;
    const size_t bytes = multiOutput() ? size_t(o.width) * o.height * 4 : size_t(o.width) * o.height * 3 / 2;
    try {
      o.picture.resize(bytes);
      // At least 1 MiB, so that small pictures have room for a large key frame too.
      o.compressed.resize(std::max<size_t>(size_t(o.width) * o.height, 1 << 20));
    } catch (...) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): %s\n", "Unable to alloc local memory for uncompressed source frame");
      return kFail;
    }
    // Equal sizes need no scaling, and the byte counts match, since both sides are in the same
    // pixel layout by now.
    if (o.width == sw && o.height == sh) {
      memcpy(o.picture.data(), source, bytes);
    } else if (multiOutput()) {
      XJQVIDEO a = m_vidInfo, b = m_vidInfo;
      b.bmi.width = int32_t(o.width);
      b.bmi.height = int32_t(o.height);
      a.bmi.width = int32_t(sw);
      a.bmi.height = int32_t(sh);
      kvscale_resizeRgbFast(source, o.picture.data(), &a, &b);
    } else if (kvscale_resizeNv12(source, int32_t(sw), int32_t(sh), o.picture.data(), int32_t(o.width), int32_t(o.height)) != 0) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u: the picture cannot be scaled\n", n);
      continue;
    }
    if (multiOutput()) burnIn(n, rec, frame);
    DFRAME in;
    // The encoder works on copies of the record, so the caller's data pointer, length and flags
    // stay as they were and the next output starts from the same values.
    memcpy(&in, rec, sizeof in);
    in.frameNumber = int32_t(frame);
    in.flags = 0x10020001u;
    in.data = o.picture.data();
    in.capacity = in.length = uint32_t(bytes);
    DFRAME out;
    memcpy(&out, rec, sizeof out);
    out.data = o.compressed.data();
    out.capacity = uint32_t(o.compressed.size());
    out.length = 0;
    const int32_t c = codecConvert(o.encoder, &in, &out);
    // Pending is no error: the encoder has taken the picture but has no data ready yet.
    if (c != KVCODEC_OK && c != KVCODEC_PENDING) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u: picture %u does not encode (%s)\n", n, frame,
                kvcodecResultText(c));
      result = kFail;
      continue;
    }
    // Comes before the first write, as the writer needs the stream described before any data. It
    // happens even while the encoder is still pending.
    if (!o.videoFormatSet) {
      uint32_t len = 0;
      codecGetPrivateData(o.encoder, nullptr, &len);
      o.privateData.resize(len);
      if (len) codecGetPrivateData(o.encoder, o.privateData.data(), &len);
      if (!setVideoFormat(n) || !setAudioFormat(n)) {
        // Without file and encoder, the checks at the top of the loop skip this output from now
        // on; the others go on.
        mfClose(&o.file);
        kvcodecClose(o.encoder);
        o.encoder = nullptr;
        result = kFail;
        continue;
      }
    }
    const bool anyData = c == KVCODEC_OK && out.length > 0;
    // Counts the pictures that went in without data coming out, which is how far the output runs
    // behind the input.
    if (!anyData) ++o.encoderDelay;
    if (anyData) {
      o.compressed.resize(std::max<size_t>(o.compressed.size(), out.length));
      DFRAME info;
      memcpy(&info, rec, sizeof info);
      // Each output's pictures come out behind its own encoder's delay.
      const uint32_t delay = o.encoderDelay;
      // If frames 0 and 1 give no data, the delay is 2, and the data that comes out with frame 2
      // is numbered 0. The timecodes move back by the same amount unless they are smaller than it,
      // where the subtraction would wrap.
      const uint32_t delayed = frame >= delay ? frame - delay : 0;
      info.tc1 = rec->tc1 >= delay ? rec->tc1 - delay : rec->tc1;
      info.tc2 = rec->tc2 >= delay ? rec->tc2 - delay : rec->tc2;
      const uint32_t length = out.length;
      info.data = o.compressed.data();
      info.length = length;
      info.capacity = uint32_t(o.compressed.size());
      info.captionFlags &= ~0x800000u;
      info.flags = 0x20001u;
      info.frameNumber = int32_t(delayed);
      // The extra data belongs to the source picture just put in, not to the earlier one now
      // coming out.
      info.aux = nullptr;
      info.auxSize = 0;
      const uint32_t w = mfWriteFrame(&o.file, 0xFFFFFFFFu, 1, 1, MF_READ_VIDEO, &info, nullptr);
      if (w) {
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u: picture %u not written (0x%08X)\n", n, frame, w);
        result = w;
      }
      ++o.framesOut;
    }
  }
  holder->nextFrame = int64_t(frame) + count;
  const uint32_t end = frame + count;
  // Rewriting an earlier frame must not shorten the recorded length, hence the maximum.
  holder->format.video.length = std::max(holder->format.video.length, end);
  m_vidInfo.length = std::max(m_vidInfo.length, end);
  m_sysInfo.totalFrames = std::max(m_sysInfo.totalFrames, end);
  m_sysInfo.length = std::max(m_sysInfo.length, end);
  rec->frameNumber = int32_t(frame);
  return result;
}

// Passes the sound on as it came; the frame number is not moved by the encoder delay of the
// pictures.
uint32_t CMFMultiRate::writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  tagMFSTREAMHOLDER* holder = m_streams[audioSlot(channelMask)];
  if (!holder) return rec ? kFail : 0;
  if (!rec) return m_audioBytesPerFrame;
  // Sound handed to every output that has its formats (they come with its
  // first picture); sound before that has nowhere to go and is dropped with
  // a warning once.
  uint32_t result = 0;
  for (uint32_t n = 0; n < m_outputCount; ++n) {
    Output& o = m_out[n];
    if (!(m_outputMask & (1u << n)) || !o.file || !o.encoder) continue;
    // An output without its formats is passed over and the call still succeeds, so sound that
    // comes before the first picture is not in the file.
    if (!o.audioFormatSet) continue;
    DFRAME copy;
    memcpy(&copy, rec, sizeof copy);
    const uint32_t w = mfWriteFrame(&o.file, frame, count, channelMask, MF_READ_AUDIO, &copy, nullptr);
    if (w) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %u: sound at %u not written (0x%08X)\n", n, frame, w);
      result = w;
      break;
    }
  }
  holder->nextFrame = int64_t(resolveFrame(holder, frame)) + count;
  rec->frameNumber = int32_t(frame);
  return result;
}

// Other kinds of data are accepted and ignored, so a caller that sends them does not see an error.
uint32_t CMFMultiRate::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                             KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) return writeVideo(frame, count, channelMask, rec);
  if (kind == MF_READ_AUDIO) return writeAudio(frame, count, channelMask, rec);
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}

// Gives no stored media back: apart from references, pictures come out black and sound silent. The
// outputs themselves are not read.
uint32_t CMFMultiRate::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  if (kind == MF_READ_AUDIO) {
    // A call without a record asks for the buffer size; the 8000 leaves room above the 6404 bytes
    // a read fills in.
    if (!rec) return 8000;
    if (reference) return audioReference(frame, channelMask, rec);
    if (!rec->data || rec->capacity < 6404) return kFail;
    memset(rec->data, 0, 6404);
    rec->length = 6404;
    rec->frameNumber = int32_t(frame);
    return 0;
  }
  if (kind == MF_READ_VIDEO) {
    tagMFSTREAMHOLDER* holder = videoHolder();
    if (!holder) {
      if (!rec) return 0;
      ErrMsgOut(kNoStream, "MultiRate", 0, 0, 0, 0);
      return kFail;
    }
    frame = resolveFrame(holder, frame);
    if (!rec) {
      // Past the end the size is 0, which tells the caller that there is no such frame.
      if (frame >= m_sysInfo.totalFrames) return 0;
      return std::max(holder->format.video.bmi.sizeImage, holder->format.video.suggestedBufferSize);
    }
    if (reference) return videoReference(frame, rec);
    const XJQVIDEO& hv = holder->format.video;
    // Formed in 64 bits so that the check below can catch a size that does not fit the record's
    // 32-bit length.
    const uint64_t image = uint64_t(hv.bmi.height < 0 ? -int64_t(hv.bmi.height) : hv.bmi.height) * uint32_t(hv.bmi.width) * 2;
    if (!rec->data || rec->capacity < image || image > 0xFFFFFFFFull) return kFail;
    SetMemoryFast(rec->data, kBlack2vuy, size_t(image));
    rec->length = uint32_t(image);
    rec->frameNumber = int32_t(frame);
    setTimecodeWords(rec, frame);
    // While writing, nextFrame is the write position and a read in between must not move it.
    if (!isWriter()) holder->nextFrame = int64_t(frame) + count;
    return 0;
  }
  if (kind == MF_READ_SECONDARY_NAME) return secondaryReference(frame, channelMask, rec);
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}

uint32_t CMFMultiRate::Length()
{
  return m_vidInfo.length;
}

// The index is a file type here: 211 and 220 have names of their own, and any other index that is
// not negative is answered as HLS. The texts are copied without a length, so the caller's buffers
// must be large enough.
uint32_t CMFMultiRate::GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                                 uint32_t*)
{
  if (int32_t(index) < 0 || kind != 0) return kFail;
  const char* n = "HLS 264/AAC Multi Bit Rate";
  const char* d = "HLS 4:2:0 h.264 and AAC Multi Bit Rate";
  uint32_t result = 0x32767579u;
  if (index == 220) {
    n = "MP4 264/AAC Multi Output";
    d = "MP4 4:2:0 h.264 and AAC Multi Output";
    result = 0;
  } else if (index == 211) {
    n = "DASH 264/AAC Multi Bit Rate";
    d = "DASH 4:2:0 h.264 and AAC Multi Bit Rate";
  }
  if (name) strcpy(name, n);
  if (description) strcpy(description, d);
  if (flags) *flags = 0x10000023u;
  return result;
}

// Looks the option up in a fixed table and returns its number, or kFail with empty texts if it is
// not there. Any of the pointers may be null.
uint32_t CMFMultiRate::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* valueType, uint32_t* minimum,
                                       uint32_t* maximum, char* name, char* unit, uint32_t* adjustable)
{
  struct Row {
    uint32_t option;
    const char* name;
    const char* unit;
    uint32_t min, max, supported;
  };
  // Frame rates are in hundredths, so 2398 stands for 23.98. The last column goes out as
  // adjustable: only frame rate, height and width have a 1.
  static const Row kRows[] = {
    {1, "Frame Rate", "FPS", 2398, 6000, 1},          {2, "Height", "Pixels", 486, 1080, 1},
    {3, "Width", "Pixels", 720, 1920, 1},             {4, "Bit Count", "Bits", 16, 16, 0},
    {5, "Field Dominance", "Field", 0, 1, 0},         {6, "Quality", "Amount", 10000, 10000, 0},
    {7, "Data Rate", "KBytes / Sec", 20000000, 200000000, 0},
    {8, "KeyFrame Interval", "Frames", 0, 65535, 0},  {9, "Audio Codec", "FCC", 0, 0, 0},
    {10, "Audio Sample Rate", "Samples / Sec.", 48000, 48000, 0},
    {11, "Audio Bits / Sample", "Bits", 16, 16, 0},   {13, "Audio Quality", "Amount", 0, 10000, 0},
    {14, "Audio Interleave", "Frames", 0, 10000, 0},  {15, "Codec Description", "Text", 0, 0, 0}};
  if (valueType) *valueType = 32;
  for (const Row& r : kRows)
    if (r.option == option) {
      if (name) strcpy(name, r.name);
      if (unit) strcpy(unit, r.unit);
      if (minimum) *minimum = r.min;
      if (maximum) *maximum = r.max;
      if (adjustable) *adjustable = r.supported;
      return option;
    }
  if (name) name[0] = 0;
  if (unit) unit[0] = 0;
  return kFail;
}

uint32_t CMFMultiRate::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(m_vidInfo.bmi.height < 0 ? -m_vidInfo.bmi.height : m_vidInfo.bmi.height);
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 4:
  case 11: return 16;
  case 9: return 0;
  case 10: return 48000;
  default: return kFail;
  }
}

// Returns the value now in effect, which may differ from the one asked for, so the caller should
// use the result. It changes m_vidInfo only, not the size of outputs already open.
uint32_t CMFMultiRate::SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  // kFail as the value turns the call into a query.
  if (value == kFail) return GetItem(option);
  if (option == 2) {
    // A negative height is taken by its absolute value before it is snapped.
    const int32_t v = int32_t(value) < 0 ? -int32_t(value) : int32_t(value);
    const uint32_t cur = GetItem(2);
    m_vidInfo.bmi.height = int32_t(SnapHeight(cur, uint32_t(v)));
    return GetItem(2);
  }
  if (option == 3) {
    m_vidInfo.bmi.width = int32_t(SnapWidth(GetItem(3), value));
    return GetItem(3);
  }
  // These options are fixed: a different value is not refused, the caller just gets the fixed one
  // back.
  return option == 4 || option == 11 ? 16 : option == 10 ? 48000 : kFail;
}

// Fetches the pictures the encoders still hold back. It must run while the files are open, or the
// last pictures of each output would be missing.
void CMFMultiRate::drainEncoders()
{
  for (uint32_t n = 0; n < m_outputCount; ++n) {
    Output& o = m_out[n];
    // Without a video format the output was never given a picture, so its writer could not take
    // one now.
    if (!o.file || !o.encoder || !o.videoFormatSet) continue;
    // The loop ends when the encoder has nothing left or a write fails; the bound keeps an encoder
    // that never reports its end from blocking Close.
    for (int guard = 0; guard < 1024; ++guard) {
      DFRAME out;
      memset(&out, 0, sizeof out);
      out.version = DFRAME_VERSION;
      out.data = o.compressed.data();
      out.capacity = uint32_t(o.compressed.size());
      if (codecDrain(o.encoder, &out) != KVCODEC_OK || !out.length) break;
      out.flags = 0x20001u;
      if (mfWriteFrame(&o.file, 0xFFFFFFFFu, 1, 1, MF_READ_VIDEO, &out, nullptr) != 0) break;
    }
  }
}

// Lets go of everything the outputs hold, for all slots and not just the configured count. Results
// are ignored here; Close has collected the errors of the files before.
void CMFMultiRate::releaseOutputs()
{
  for (Output& o : m_out) {
    if (o.file) mfClose(&o.file);
    if (o.encoder) kvcodecClose(o.encoder);
    o.encoder = nullptr;
    if (o.text) ReleaseDraw(o.text);
    o.text = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() would keep.
    std::vector<uint8_t>().swap(o.picture);
    std::vector<uint8_t>().swap(o.compressed);
    std::vector<uint8_t>().swap(o.watermark);
  }
}

// Also called by the destructor. A second call finds m_writing false and does not drain or finish
// the outputs again.
uint32_t CMFMultiRate::Close()
{
  uint32_t r = 0;
  if (m_writing) {
    drainEncoders();
    for (uint32_t n = 0; n < kMaxOutputs; ++n) {
      Output& o = m_out[n];
      // The files are finished here and not left to releaseOutputs, so that a failing close is
      // reported and reaches the return value. One failure does not stop the others from being
      // closed.
      if (o.file && mfClose(&o.file) != 0) {
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_MultiRate): output %s could not be finished\n", o.path.c_str());
        r = kFail;
      }
    }
    m_writing = false;
  }
  // Everything is let go, whatever the open was.
  releaseOutputs();
  std::vector<uint8_t>().swap(m_nv12);
  m_setClose();
  return r;
}
