#include "wexlmxfsink.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "dframe.h"
#include "mediafile.h"
#include "wexlack.h"

namespace fs = std::filesystem;

namespace wexl {

namespace {

constexpr uint32_t kFileOp1a = 172, kFileOpen = 214, kFileAs02 = 201, kFileMpeg = 73;
constexpr uint32_t kSoundRecord = 0x10000u;
constexpr uint32_t kStereoTracks = 0x20000u;  // the writer's sound layout: a track a channel pair
constexpr uint32_t kEarlySoundFrames = 4 * 48000;  // kept before the first picture
constexpr int64_t kLongestGapSeconds = 10;         // a longer jump starts the sound again

std::string LowExtension(const std::string& path)
{
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  return ext;
}

// Ticks from `from` to `to` on the 33-bit clock, negative when `to` is earlier.
int64_t TickDistance(uint64_t from, uint64_t to)
{
  const uint64_t d = (to - from) & kTimeWrap;
  return d > kTimeWrap / 2 ? int64_t(d) - int64_t(kTimeWrap) - 1 : int64_t(d);
}

}  // namespace

uint32_t MxfCaptureSink::FlavourType(const std::string& path)
{
  const std::string ext = LowExtension(path);
  return ext == ".mxf-as02" ? kFileAs02 : ext == ".mxf-open" ? kFileOpen : kFileOp1a;
}

std::string MxfCaptureSink::MxfPath(const std::string& path)
{
  if (LowExtension(path).rfind(".mxf", 0) != 0) return path;
  fs::path p(path);
  p.replace_extension(".mxf");
  return p.string();
}

MxfCaptureSink::MxfCaptureSink(const std::string& outputPath)
    : HostWriterSink(outputPath), m_type(FlavourType(outputPath)), m_mxfPath(MxfPath(outputPath))
{
  LogMessage("STATUS(wexlcodeBase): %s\n", "UsingWriter: MXFXAVCTranslateSink() ");
}

MxfCaptureSink::~MxfCaptureSink() { CloseCapture(); }

bool MxfCaptureSink::open(const uint8_t* data, uint32_t length, uint32_t timecode, uint32_t timecodeType)
{
  XJQSYSTEM sys;
  XJQVIDEO vid;
  XJQAUDIO aud;
  GetRecords(&sys, &vid, &aud);
  uint32_t type = m_type;
  const uint8_t st = VideoStreamType();
  // MPEG pictures go to the OP1a writer or to the MPEG-2 one.
  if ((st == 0x01 || st == 0x02) && type != kFileOp1a && type != 217 && type != 219) type = kFileMpeg;
  if (st == 0x1B) SetAvcConfiguration(&vid, FindParameterSets(data, length));
  // Every pair of every sound stream, in stream order.
  m_tracks.clear();
  uint32_t first[kMaxAudioStreams], pairs[kMaxAudioStreams];
  TrackLayout(first, pairs);
  for (uint32_t k = 0; k < kMaxAudioStreams; ++k)
    for (uint32_t j = 0; j < pairs[k]; ++j) {
      m_pairs[k][j].inFile = true;
      m_tracks.push_back(&m_pairs[k][j]);
    }
  const uint32_t pairCount = uint32_t(m_tracks.size());
  m_soundRate = aud.wfx.samplesPerSec ? aud.wfx.samplesPerSec : 48000;
  XJQAUDIO pcm;
  xjqAudioInitPcm(&pcm, m_soundRate, 2 * pairCount, 24);
  pcm.audioTypeFlags = kStereoTracks;
  // The file starts at its first picture's time code.
  XJQINFO info;
  xjqInfoInit(&info);
  xjqInfoSetNumber(&info, XJQID_TIMECODE, int32_t(timecode));
  xjqInfoSetNumber(&info, XJQID_TIMECODE_TYPE, int32_t(timecodeType));
  if (!OpenHostFile(m_mxfPath, type, "MXF writer", &sys, &vid, pairCount ? &pcm : nullptr, &info)) return false;
  SetSamplesPerFrame(&m_cadence, m_soundRate, vid.rate, vid.scale);
  m_nextSamples = m_cadence.Next();
  return true;
}

bool MxfCaptureSink::openWhenKnown(bool force)
{
  if (IsOpen() || m_held.empty()) return true;
  if (!force && !SoundLayoutKnown() && m_held.size() <= kLayoutWaitPictures) return true;
  const Held& first = m_held.front();
  return open(first.bytes.data(), uint32_t(first.bytes.size()), first.timecode, m_firstTcType);
}

int32_t MxfCaptureSink::SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                                       uint64_t dts)
{
  OfferPreview(data, length, pictureFlags);
  std::lock_guard<std::mutex> l(m_lock);
  if (Failed()) return -1;
  if (!ScheduleAllows((pictureFlags & kPicMask) == kPicI)) return 0;
  // An H.264 file starts at a picture that carries its parameter sets.
  if (!m_havePictures && VideoStreamType() == 0x1B && !FindParameterSets(data, length).Complete()) return 0;
  uint32_t tcType = 0;
  const uint32_t timecode = PictureTimecode(data, length, &tcType);
  if (!m_havePictures) {
    // Sound is placed against the first picture's presentation time (the
    // key picture is shown first).
    m_firstPts = pts;
    m_firstTcType = tcType;
    m_havePictures = true;
    for (auto& stream : m_pairs)
      for (Pair& p : stream) {
        for (const EarlySound& e : p.early) placeSound(p, e.samples.data(), uint32_t(e.samples.size() / 2), e.pts);
        p.early.clear();
        p.earlyFrames = 0;
      }
  }
  Held h;
  h.bytes.assign(data, data + length);
  h.flags = pictureFlags & kPicMask;
  h.pts = pts;
  h.timecode = timecode;
  m_held.push_back(std::move(h));
  m_heldCount = m_held.size();
  NoteCaptions(data, length, pts, dts);
  if (!openWhenKnown(false)) return -1;
  writeReady(false);
  if (m_held.size() > kMaxHeldPictures) {
    if (!m_loggedHeld)
      LogMessage("WARNING(wexlcodeSink): 5 seconds of video frames stored, Queued %zu: written with silence\n",
                 m_held.size());
    m_loggedHeld = true;
    while (m_held.size() > kMaxHeldPictures && !Failed()) writeOne(true);
  }
  return Failed() ? -1 : 0;
}

int32_t MxfCaptureSink::SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts)
{
  return SendFrameAudioPair(pcm, frames, stream, 0, pts);
}

int32_t MxfCaptureSink::SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                           uint64_t pts)
{
  std::lock_guard<std::mutex> l(m_lock);
  m_widened.resize(size_t(frames) * 2);
  for (size_t i = 0; i < m_widened.size(); ++i) m_widened[i] = int32_t(uint32_t(uint16_t(pcm[i])) << 16);
  return takeSound(m_widened.data(), frames, stream, pair, pts);
}

int32_t MxfCaptureSink::SendFrameAudioDeepPair(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                               uint64_t pts)
{
  std::lock_guard<std::mutex> l(m_lock);
  return takeSound(pcm, frames, stream, pair, pts);
}

int32_t MxfCaptureSink::takeSound(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair, uint64_t pts)
{
  if (stream >= kMaxAudioStreams || pair >= kMaxPairsPerStream || !frames || Failed() || AudioPid() == 0xFFFF)
    return 0;
  Pair& p = m_pairs[stream][pair];
  if (!m_havePictures) {
    p.early.push_back({pts, std::vector<int32_t>(pcm, pcm + size_t(frames) * 2)});
    p.earlyFrames += frames;
    while (p.earlyFrames > kEarlySoundFrames && p.early.size() > 1) {
      p.earlyFrames -= p.early.front().samples.size() / 2;
      p.early.pop_front();
    }
    return 0;
  }
  if ((IsOpen() && !p.inFile) || (ScheduleStopped() && m_held.empty())) return 0;
  placeSound(p, pcm, frames, pts);
  // Sound without pictures to carry it (the pictures stopped) is kept for
  // the longest gap only.
  const size_t keep = size_t(kLongestGapSeconds) * m_soundRate;
  if (m_held.empty() && p.sound.size() / 2 > keep) {
    const size_t drop = p.sound.size() / 2 - keep;
    p.sound.erase(p.sound.begin(), p.sound.begin() + long(drop) * 2);
    p.written += drop;
  }
  if (!openWhenKnown(false)) return -1;
  writeReady(false);
  return Failed() ? -1 : 0;
}

void MxfCaptureSink::placeSound(Pair& pair, const int32_t* pcm, uint32_t frames, uint64_t pts)
{
  const int64_t at = int64_t(std::llround(double(TickDistance(m_firstPts, pts)) * m_soundRate / 90000.0));
  const int64_t end = int64_t(pair.written + pair.sound.size() / 2);
  uint32_t skip = 0;
  int64_t silence = 0;
  if (!pair.started) {
    // Sound before the first picture is cut; sound that starts after it
    // is preceded by silence.
    if (at < 0) skip = uint32_t(std::min<int64_t>(frames, -at));
    else silence = at - end;
    if (skip == frames) return;
    pair.started = true;
  } else if (at - end > int64_t(frames / 2) && at - end <= kLongestGapSeconds * m_soundRate) {
    // Lost units: silence in their place keeps the sound with its pictures.
    silence = at - end;
  } else if (end - at > int64_t(frames / 2) && end - at <= kLongestGapSeconds * m_soundRate) {
    // Sound for a time already written (as silence, pictures could not
    // wait for it): only what lies beyond that time is kept.
    skip = uint32_t(std::min<int64_t>(frames, end - at));
    if (skip == frames) return;
  }
  pair.sound.resize(pair.sound.size() + size_t(std::max<int64_t>(silence, 0)) * 2, 0);
  pair.sound.insert(pair.sound.end(), pcm + size_t(skip) * 2, pcm + size_t(frames) * 2);
}

bool MxfCaptureSink::soundReady() const
{
  for (const Pair* p : m_tracks)
    if (p->sound.size() / 2 < m_nextSamples) return false;
  return true;
}

void MxfCaptureSink::writeReady(bool all)
{
  while (IsOpen() && !m_held.empty() && !Failed()) {
    if (!all && (!soundReady() || !CaptionSettled())) return;
    writeOne(all);
  }
}

void MxfCaptureSink::writeOne(bool padSilence)
{
  Held h = std::move(m_held.front());
  m_held.pop_front();
  m_heldCount = m_held.size();
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = h.bytes.data();
  rec.capacity = rec.length = uint32_t(h.bytes.size());
  rec.flags = h.flags;
  rec.frameNumber = int32_t(m_frames);
  rec.tc1 = rec.tc2 = h.timecode;
  rec.ms = uint32_t(std::max<int64_t>(TickDistance(m_firstPts, h.pts), 0) / 90);
  // The edit unit's ancillary data are those of the picture shown in it.
  NextCaption(h.pts, &rec);
  if (!WriteHost(m_frames, 1, 1, MF_READ_VIDEO, &rec)) return;
  ++m_frames;
  if (m_tracks.empty()) return;
  const uint32_t n = m_nextSamples;
  if (!padSilence && !soundReady()) return;
  for (uint32_t k = 0; k < m_tracks.size(); ++k) {
    Pair& p = *m_tracks[k];
    if (p.sound.size() < size_t(n) * 2) p.sound.resize(size_t(n) * 2, 0);
    DFRAME snd;
    memset(&snd, 0, sizeof snd);
    snd.version = DFRAME_VERSION;
    snd.flags = kSoundRecord;
    snd.data = reinterpret_cast<uint8_t*>(p.sound.data());
    snd.capacity = snd.length = n * 8;
    if (!WriteHost(MF_FRAME_CONTINUE, n, 3u << (2 * k), MF_READ_AUDIO, &snd)) return;
    p.sound.erase(p.sound.begin(), p.sound.begin() + long(n) * 2);
    p.written += n;
  }
  m_nextSamples = m_cadence.Next();
}

bool MxfCaptureSink::ContinueInNewFile()
{
  std::lock_guard<std::mutex> l(m_lock);
  if (Failed()) return false;
  // What was received in the old format goes into the old file.
  if (openWhenKnown(true)) writeReady(true);
  const bool wrote = IsOpen();
  const std::string old = OpenedPath();
  m_held.clear();
  m_heldCount = 0;
  ClearCaptions();
  m_tracks.clear();
  for (auto& stream : m_pairs)
    for (Pair& p : stream) p = Pair();
  m_havePictures = false;
  m_firstPts = 0;
  m_firstTcType = 0;
  m_loggedHeld = false;
  m_frames = 0;
  m_nextSamples = 0;
  if (Failed()) return false;
  if (!wrote) return true;  // nothing written yet: the file opens in the new format
  // The asked name (as ".mxf"), numbered on while a file of that name exists.
  const fs::path base(MxfPath(OutputPath()));
  fs::path next = old;
  std::error_code ec;
  for (int n = 0; fs::exists(next, ec) && n < 1000; ++n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "_%03i", n);
    next = base.parent_path() / (base.stem().string() + suffix + ".mxf");
  }
  if (fs::exists(next, ec)) {
    Fail(-1, "Unable to open the output file", "no free name to continue the restarted capture in");
    return false;
  }
  LogMessage("Renaming for restarted capture from <%s> to <%s>\n", old.c_str(), next.string().c_str());
  m_mxfPath = next.string();
  // The finished file's acknowledgement ("<name>.ack"), once it is
  // complete: cut short by the restart.
  CloseHostFileAside([old] {
    writeAckFile("", old.c_str(), old.c_str(), nullptr, 100, "Incomplete capture due to restart", nullptr, nullptr,
                 nullptr, nullptr);
  });
  AddEvent("Capture restarted in a new file: the source's picture format changed");
  return true;
}

void MxfCaptureSink::CloseCapture()
{
  // The receiving thread ends first; what it was gathering and every held
  // picture are written before the file closes.
  closeSession();
  FlushStream();
  {
    std::lock_guard<std::mutex> l(m_lock);
    if (openWhenKnown(true)) writeReady(true);
    m_held.clear();
    m_heldCount = 0;
    CloseHostFile();
  }
  // A file finished aside (a restarted capture's) and its acknowledgement
  // come before the capture's own.
  JoinHostClosers();
  CaptureSink::CloseCapture();
}

}  // namespace wexl
