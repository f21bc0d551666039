#include "wexlmovsink.h"

#include <string.h>

#include <cctype>
#include <filesystem>

#include "clipcore.h"
#include "h264ps.h"
#include "kvlog.h"
#include "kvos.h"
#include "mediafile.h"
#include "wexlack.h"
#include "wexlesh.h"

namespace fs = std::filesystem;

namespace wexl {

namespace {

constexpr uint32_t kFileMov = 164, kFileMp4 = 197, kFileFragmentedMp4 = 147;
constexpr uint32_t kCompositionStored = 0x02000000u;  // the record carries a composition offset
constexpr uint32_t kTimecodeValid = 0x00800000u;

bool EndsNoCase(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(uint8_t(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

// The first VPS, SPS and PPS of an HEVC access unit (pointers into it).
struct HevcParameterSets {
  const uint8_t *vps = nullptr, *sps = nullptr, *pps = nullptr;
  size_t vpsSize = 0, spsSize = 0, ppsSize = 0;
  bool Complete() const { return vps && sps && pps; }
};

HevcParameterSets FindHevcParameterSets(const uint8_t* data, size_t size)
{
  HevcParameterSets s;
  size_t pos = 0;
  h264ps::Nal nal;
  while (h264ps::NextNal(data, size, &pos, &nal)) {
    if (nal.size < 3) continue;
    const uint8_t type = uint8_t((nal.data[0] >> 1) & 0x3F);
    if (type == 32 && !s.vps) s.vps = nal.data, s.vpsSize = nal.size;
    else if (type == 33 && !s.sps) s.sps = nal.data, s.spsSize = nal.size;
    else if (type == 34 && !s.pps) s.pps = nal.data, s.ppsSize = nal.size;
  }
  return s;
}

}  // namespace

QuickTimeCaptureSink::QuickTimeCaptureSink(const std::string& outputPath) : HostWriterSink(outputPath)
{
  LogMessage("STATUS(wexlcodeBase): %s\n", "UsingWriter: QuickTimeTranslateSink() ");
  m_deepFile = EndsNoCase(outputPath, ".mov");
}

QuickTimeCaptureSink::~QuickTimeCaptureSink() { CloseCapture(); }

std::string QuickTimeCaptureSink::MoviePath(const std::string& path)
{
  if (!EndsNoCase(path, ".mp4-fmp4")) return path;
  return path.substr(0, path.size() - 5);
}

bool QuickTimeCaptureSink::open(const uint8_t* first, size_t size)
{
  XJQSYSTEM sys;
  XJQVIDEO vid;
  XJQAUDIO aud;
  GetRecords(&sys, &vid, &aud);
  std::string path = m_restartPath.empty() ? MoviePath(OutputPath()) : m_restartPath;
  uint32_t type = EndsNoCase(OutputPath(), ".mp4-fmp4") ? kFileFragmentedMp4
                  : EndsNoCase(path, ".mp4")            ? kFileMp4
                                                        : kFileMov;
  const uint8_t st = VideoStreamType();
  if (st == 0x24) {
    // The track's 'hvcC' from the first picture's parameter sets; they
    // stay in the samples too, as the stream carried them.
    const HevcParameterSets sets = FindHevcParameterSets(first, size);
    XJQVIDEO with = vid;
    memset(with.palette, 0, sizeof with.palette);
    if (!sets.Complete() ||
        !BuildHvcC(&with, sets.vps, sets.vpsSize, sets.sps, sets.spsSize, sets.pps, sets.ppsSize)) {
      Fail(-1, "Unable to open the output file", "the HEVC parameter sets do not fit the picture record");
      return false;
    }
    vid = with;
    vid.bmi.compression = vid.fccHandler = XJQ_FCC('h', 'v', 'c', '1');
  } else if (st == 0x1B) {
    if (!SetAvcConfiguration(&vid, FindParameterSets(first, size))) {
      Fail(-1, "Unable to open the output file", "the parameter sets do not fit the picture record");
      return false;
    }
    vid.bmi.compression = vid.fccHandler = XJQ_FCC('a', 'v', 'c', '1');
  } else if (type != kFileMov) {
    // MPEG-2 and uncompressed pictures go to a movie, not an MP4, beside (never over) a
    // movie of that name.
    const fs::path asked(path);
    path = fs::path(asked).replace_extension(".mov").string();
    std::error_code ec;
    for (int n = 0; fs::exists(path, ec) && n < 1000; ++n) {
      char suffix[24];
      snprintf(suffix, sizeof suffix, "_%03i.mov", n);
      path = (asked.parent_path() / (asked.stem().string() + suffix)).string();
    }
    type = kFileMov;
  }
  if (!WholeFrames()) vid.bmi.bitCount = 24;
  // Sound as the demultiplexer decodes it: 16-bit pairs at the stream's
  // rate, a track a pair.
  const uint32_t tracks = TrackLayout(m_firstTrack, m_tracks);
  m_withAudio = AudioPid() != 0xFFFF && tracks;
  // 20- and 24-bit PCM makes every track of a movie "in24" (big-endian
  // 24-bit), the 16-bit streams' samples exact in it.
  bool deep = false;
  for (uint32_t k = 0; m_deepFile && type == kFileMov && k < kMaxAudioStreams; ++k)
    deep = deep || (m_tracks[k] && AudioStreamBits(k) > 16);
  XJQAUDIO pcm;
  xjqAudioInitPcm(&pcm, aud.wfx.samplesPerSec ? aud.wfx.samplesPerSec : 48000, 2 * std::max<uint32_t>(tracks, 1),
                  deep ? 24 : 16);
  pcm.audioTypeFlags = 0x20000u | (deep ? 0x800000u : 0);
  return OpenHostFile(path, type, type == kFileFragmentedMp4 ? "fragmented MP4 writer" : "QuickTime writer", &sys, &vid,
                      m_withAudio ? &pcm : nullptr);
}

int32_t QuickTimeCaptureSink::SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags,
                                             uint64_t pts, uint64_t dts)
{
  OfferPreview(data, length, pictureFlags);
  std::lock_guard<std::mutex> l(m_lock);
  if (Failed()) return -1;
  if (!ScheduleAllows((pictureFlags & kPicMask) == kPicI)) return 0;
  const uint8_t st = VideoStreamType();
  const bool mpeg = st == 0x01 || st == 0x02;
  if (mpeg || WholeFrames()) {
    // MPEG and uncompressed pictures are stored as they come.
    m_avcc.assign(data, data + length);
  } else if (st != 0x1B && st != 0x24) {
    Fail(-1, "Only H.264, HEVC and MPEG-2 pictures are written to MOV and MP4",
         "only H.264, HEVC and MPEG-2 pictures are written to MOV and MP4 by this version");
    return -1;
  } else {
    // Start codes to 4-byte lengths, unit by unit (H.264 and HEVC alike).
    m_avcc.clear();
    size_t pos = 0;
    h264ps::Nal nal;
    while (h264ps::NextNal(data, length, &pos, &nal)) {
      if (!nal.size) continue;
      const uint32_t n = uint32_t(nal.size);
      const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
      m_avcc.insert(m_avcc.end(), len, len + 4);
      m_avcc.insert(m_avcc.end(), nal.data, nal.data + nal.size);
    }
  }
  if (!IsOpen() && m_firstPicture.empty()) {
    // Until the parameter sets come.
    if (st == 0x1B && !FindParameterSets(data, length).Complete()) return 0;
    if (st == 0x24 && !FindHevcParameterSets(data, length).Complete()) return 0;
    m_firstPicture.assign(data, data + length);
  }
  NoteCaptions(data, length, pts, dts);
  const uint32_t timecode = PictureTimecode(data, length, nullptr);
  if (IsOpen()) return writePicture(pictureFlags, timecode, pts, dts);
  m_pending.push_back(takePicture(pictureFlags, timecode, pts, dts));
  m_waiting = ++m_pendingPictures;
  return openWhenKnown(false) ? 0 : -1;
}

bool QuickTimeCaptureSink::openWhenKnown(bool force)
{
  if (IsOpen() || m_firstPicture.empty()) return true;
  if (!force && !SoundLayoutKnown() && m_pendingPictures <= kLayoutWaitPictures) return true;
  if (!open(m_firstPicture.data(), m_firstPicture.size())) return false;
  for (Pending& p : m_pending) {
    if (Failed()) break;
    if (p.picture) {
      m_avcc.swap(p.bytes);
      writePicture(p.flags, p.timecode, p.pts, p.dts);
    } else {
      writeSound(p.stream, p.pair, p.bytes.data(), p.deep, p.frames, p.pts);
    }
  }
  m_pending.clear();
  m_pendingPictures = 0;
  m_waiting = 0;
  m_firstPicture.clear();
  return !Failed();
}

QuickTimeCaptureSink::Pending QuickTimeCaptureSink::takePicture(uint32_t pictureFlags, uint32_t timecode, uint64_t pts,
                                                                uint64_t dts)
{
  Pending p;
  p.picture = true;
  p.bytes.swap(m_avcc);
  p.flags = pictureFlags;
  p.timecode = timecode;
  p.pts = pts;
  p.dts = dts;
  return p;
}

int32_t QuickTimeCaptureSink::writePicture(uint32_t pictureFlags, uint32_t timecode, uint64_t pts, uint64_t dts)
{
  if (!CaptionsHoldPictures() && m_shownHold.empty()) return writeRecord(pictureFlags, timecode, pts, dts);
  // The picture waits until the captions of the one shown in its place
  // have come.
  m_shownHold.push_back(takePicture(pictureFlags, timecode, pts, dts));
  writeSettled(false);
  return Failed() ? -1 : 0;
}

void QuickTimeCaptureSink::writeSettled(bool all)
{
  while (!m_shownHold.empty() && !Failed() &&
         (all || CaptionSettled() || m_shownHold.size() > kMaxCaptionHold)) {
    Pending p = std::move(m_shownHold.front());
    m_shownHold.pop_front();
    m_avcc.swap(p.bytes);
    writeRecord(p.flags, p.timecode, p.pts, p.dts);
  }
}

int32_t QuickTimeCaptureSink::writeRecord(uint32_t pictureFlags, uint32_t timecode, uint64_t pts, uint64_t dts)
{
  if (!m_havePts) {
    m_firstPts = std::min(pts, dts);
    m_havePts = true;
  }
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = m_avcc.data();
  rec.capacity = rec.length = uint32_t(m_avcc.size());
  // The writer's timecode track follows each picture's time code.
  rec.flags = (pictureFlags & kPicMask) | kTimecodeValid;
  rec.tc1 = rec.tc2 = timecode;
  rec.frameNumber = int32_t(m_pictures);
  rec.ms = uint32_t(((pts - m_firstPts) & kTimeWrap) / 90);
  // The composition offset in frames, in the word after the data length.
  {
    XJQVIDEO vid;
    GetRecords(nullptr, &vid, nullptr);
    const double ticks = vid.rate ? 90000.0 * vid.scale / vid.rate : 3600.0;
    const int64_t offset = int64_t(double((pts - dts) & kTimeWrap) / ticks + 0.5);
    if (offset >= 0 && offset <= 64) {
      memcpy(rec.reserved8444, &offset, sizeof offset);
      rec.flags |= kCompositionStored;
    }
  }
  // The caption track's sample of this place: the CEA-708 packet of the
  // picture shown in it.
  NextCaption(pts, &rec);
  if (!WriteHost(MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec)) return -1;
  ++m_pictures;
  return 0;
}

int32_t QuickTimeCaptureSink::SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts)
{
  return SendFrameAudioPair(pcm, frames, stream, 0, pts);
}

int32_t QuickTimeCaptureSink::SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                                 uint64_t pts)
{
  return takeSound(stream, pair, pcm, false, frames, pts);
}

int32_t QuickTimeCaptureSink::SendFrameAudioDeepPair(const int32_t* pcm, uint32_t frames, uint32_t stream,
                                                     uint32_t pair, uint64_t pts)
{
  return takeSound(stream, pair, pcm, true, frames, pts);
}

int32_t QuickTimeCaptureSink::takeSound(uint32_t stream, uint32_t pair, const void* pcm, bool deep, uint32_t frames,
                                        uint64_t pts)
{
  std::lock_guard<std::mutex> l(m_lock);
  if (Failed() || AudioPid() == 0xFFFF || stream >= kMaxAudioStreams || !frames || ScheduleStopped()) return 0;
  if (IsOpen()) return writeSound(stream, pair, pcm, deep, frames, pts);
  // Sound before the first picture is not kept.
  if (m_firstPicture.empty()) return 0;
  Pending p;
  const uint8_t* b = static_cast<const uint8_t*>(pcm);
  p.deep = deep;
  p.bytes.assign(b, b + size_t(frames) * (deep ? 8 : 4));
  p.stream = stream;
  p.pair = pair;
  p.frames = frames;
  p.pts = pts;
  m_pending.push_back(std::move(p));
  return openWhenKnown(false) ? 0 : -1;
}

int32_t QuickTimeCaptureSink::writeSound(uint32_t stream, uint32_t pair, const void* pcm, bool deep, uint32_t frames,
                                         uint64_t pts)
{
  if (!m_withAudio || pair >= m_tracks[stream]) return 0;
  // Sound before the first picture is not kept.
  const uint64_t ahead = (pts - m_firstPts) & kTimeWrap;
  if (ahead > kTimeWrap / 2) return 0;
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.flags = 0x10000;
  rec.data = static_cast<uint8_t*>(const_cast<void*>(pcm));
  rec.capacity = rec.length = frames * (deep ? 8 : 4);
  WriteHost(MF_FRAME_CONTINUE, frames, 3u << (2 * (m_firstTrack[stream] + pair)), MF_READ_AUDIO, &rec);
  return 0;
}

bool QuickTimeCaptureSink::ContinueInNewFile()
{
  std::lock_guard<std::mutex> l(m_lock);
  if (Failed()) return false;
  openWhenKnown(true);
  writeSettled(true);
  ClearCaptions();
  const bool wrote = IsOpen();
  const std::string old = OpenedPath();
  m_pending.clear();
  m_pendingPictures = 0;
  m_waiting = 0;
  m_firstPicture.clear();
  m_havePts = false;
  m_pictures = 0;
  m_withAudio = false;
  if (!wrote) return true;  // nothing written yet: the file opens in the new format
  // The asked name, numbered on while a file of that name exists.
  const fs::path base(MoviePath(OutputPath()));
  fs::path next = old;
  std::error_code ec;
  for (int n = 0; fs::exists(next, ec) && n < 1000; ++n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "_%03i", n);
    next = base.parent_path() / (base.stem().string() + suffix + fs::path(old).extension().string());
  }
  if (fs::exists(next, ec)) {
    Fail(-1, "Unable to open the output file", "no free name to continue the restarted capture in");
    return false;
  }
  LogMessage("Renaming for restarted capture from <%s> to <%s>\n", old.c_str(), next.string().c_str());
  m_restartPath = next.string();
  // The finished file's acknowledgement ("<name>.ack"), once it is
  // complete: cut short by the restart.
  CloseHostFileAside([old] {
    writeAckFile("", old.c_str(), old.c_str(), nullptr, 100, "Incomplete capture due to restart", nullptr, nullptr,
                 nullptr, nullptr);
  });
  AddEvent("Capture restarted in a new file: the source's picture format changed");
  return true;
}

void QuickTimeCaptureSink::CloseCapture()
{
  // No more frames: the receiving thread ends before the file does, and
  // the units it was still gathering are written.
  closeSession();
  FlushStream();
  {
    std::lock_guard<std::mutex> l(m_lock);
    openWhenKnown(true);
    writeSettled(true);
    CloseHostFile();
  }
  // A file finished aside (a restarted capture's) and its acknowledgement
  // come before the capture's own.
  JoinHostClosers();
  CaptureSink::CloseCapture();
}

}  // namespace wexl
