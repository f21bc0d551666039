// Spanned camera clips: one shot recorded as numbered files NAME01.ext,
// NAME02.ext, ... beside a clip-information file NAME.CIF. The clip plays
// the numbered files one after the other.
#include "kvMXFClass.h"

#include <cctype>
#include <cstdio>

#include "kvresult.h"
#include "mxfinternal.h"

using namespace mxfplug;

namespace {

// Opens a spanned clip by laying its numbered files end to end as segments, with running
// first-frame and first-sample positions. The name is split and files 01, 02 and the .CIF must all
// resolve before anything is opened. The first file fills the object's own stream, length and
// timecode members; later files are only opened, measured and appended. The summed lengths replace
// the first file's own at the very end.
constexpr uint64_t kMaxClipLength = 0x7FFFFFFFu;  // frames and samples stay valid positions

struct NameParts {
  std::string folder;  // without the final separator; "." for a bare name
  std::string base;
  std::string ext;     // with its dot, or ""
};

NameParts SplitName(const std::string& path)
{
  NameParts p;
  size_t slash = path.find_last_of('/');
  // A file directly under the root keeps "/" as its folder; "/card/A01.MXF" gives "/card", "A01"
  // and ".MXF".
  p.folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.find_last_of('.');
  p.base = dot == std::string::npos ? file : file.substr(0, dot);
  p.ext = dot == std::string::npos ? std::string() : file.substr(dot);
  return p;
}

}  // namespace

uint32_t CMFMXF::OpenSpannedClip(const char* name, uint32_t access, uint32_t shareMode, void* security,
                                 uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name) return kOpenFailed;
  const NameParts n = SplitName(name);
  const size_t len = n.base.size();
  // Any number of the set will do: NAME07 also opens the clip from 01. The casts are needed
  // because isdigit is undefined for negative char values.
  if (len < 2 || !std::isdigit(static_cast<unsigned char>(n.base[len - 1])) ||
      !std::isdigit(static_cast<unsigned char>(n.base[len - 2])))
    return kOpenFailed;
  const std::string stem = n.base.substr(0, len - 2);
  auto numbered = [&](int k) {
    char d[16];
    std::snprintf(d, sizeof d, "%02d", k);
    return stem + d + n.ext;
  };
  std::string first, second, info;
  if (!ResolveSegmentPath(n.folder, numbered(1), &first) || !ResolveSegmentPath(n.folder, numbered(2), &second) ||
      !ResolveSegmentPath(n.folder, stem + ".CIF", &info))
    return kOpenFailed;

  m_segArgs = SideOpenArgs{access, shareMode, security, creation, flagsAndAttributes, fileType};
  MFFILE* h = OpenSegmentFile(first);
  if (!h) {
    m_segPaths.clear();
    return kOpenFailed;
  }
  m_segments.push_back(Segment());
  // This reference must not be used once the loop below appends, since growing the list can move
  // its elements; the totals are copied out first.
  Segment& s0 = m_segments.back();
  s0.handle = h;
  TakeSegmentRecords(h);
  s0.frameCount = m_videoMask ? m_vidInfo.length : 0;
  s0.sampleCount = m_audioMask ? m_audInfo.length : 0;
  m_segmented = 1;

  // The clip's timecode is that of its first file.
  if (m_startTC != -1) {
    m_segTimecode = 1;
    m_timecodeFound = 1;
    m_startTimecode[0] = m_startTimecode[1] = uint32_t(m_startTC);
    if (CAMediaFile::m_tcType != -1)
      MxfParseState::m_tcType[0] = MxfParseState::m_tcType[1] = MxfParseState::m_tcType[2] =
          uint32_t(CAMediaFile::m_tcType);
    m_segUserBits = m_userBits;
  }
  s0.startTimecode = m_startTimecode[0];
  s0.tcType = MxfParseState::m_tcType[2];
  s0.userBits = m_segUserBits;

  // The sums are 64-bit so that the limit check in the loop sees the true total and not a wrapped
  // one.
  uint64_t frames = s0.frameCount, samples = s0.sampleCount;
  // The first gap ends the clip: with 01, 02 and 04 present, only two files play.
  for (int k = 2; k <= 99; ++k) {
    std::string path;
    if (!ResolveSegmentPath(n.folder, numbered(k), &path)) break;
    MFFILE* next = OpenSegmentFile(path);
    if (!next) break;
    uint32_t video = 0, audio = 0;
    mfChannels(&next, &video, &audio, nullptr);
    XJQVIDEO v{};
    XJQAUDIO a{};
    if (video) mfGetFileInfo(&next, video, nullptr, &v, nullptr, nullptr);
    if (audio) mfGetFileInfo(&next, audio, nullptr, nullptr, &a, nullptr);
    Segment s;
    s.handle = next;
    s.firstFrame = uint32_t(frames);
    s.frameCount = video ? v.length : 0;
    s.firstSample = uint32_t(samples);
    s.sampleCount = audio ? a.length : 0;
    // At 48 kHz the sample limit is reached after about 12.4 hours. The handle is closed here
    // because it is not in the segment list yet.
    if (frames + s.frameCount > kMaxClipLength || samples + s.sampleCount > kMaxClipLength) {
      Warn("Spanned clip is longer than can be addressed: the clip ends before this file");
      mfClose(&next);
      break;
    }
    // With a start of 1000 and 250 frames in the first file, the second starts at 1250.
    s.startTimecode = m_startTimecode[0] + s.firstFrame;
    s.tcType = MxfParseState::m_tcType[2];
    s.userBits = m_segUserBits;
    m_segments.push_back(s);
    frames += s.frameCount;
    samples += s.sampleCount;
  }
  m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = uint32_t(frames);
  m_audInfo.length = uint32_t(samples);
  return 0;
}
