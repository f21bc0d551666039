/*
 * Writes the real-time index through the ruZuvor calls: open() creates the file with its picture
 * track, sound and data tracks are added to it, and pictures, ancillary elements and sound units
 * then each add an entry. With packed timecodes picture() leaves a stamp for its frame in
 * m_stamps, and the sound entries of that frame read it back, so a picture has to be entered
 * before its sound. A failed call on the open index ends in drop(), which logs and closes it;
 * m_file is null from then on and the entry calls do nothing.
 */
#include "mxfrtin.h"

#include <unistd.h>

#include <cstdlib>

#include "kvlog.h"
#include "tcconv.h"

namespace mxfw {

namespace {

// The index keeps timecodes packed; a count the type cannot pack stays.
uint32_t packedTimecode(uint32_t frames, uint32_t type)
{
  // All ones is also what an unset Stamp holds, so it has to pass through unchanged.
  if (frames == 0xFFFFFFFFu) return frames;
  const uint32_t bcd = tcconvFramesToBcd(frames, type);
  return bcd == TCCONV_ERROR ? frames : bcd;
}

// Only the low byte is used as the type later, so a value whose low byte is 0xFF is refused too;
// zero and negative numbers count as not given.
bool tcTypeKnown(int32_t t) { return t > 0 && t != int32_t(0xFFFF) && (t & 0xFF) != 0xFF; }

} // namespace

RtinIndex::Timecodes RtinIndex::packedFor(const XJQINFO& info, const XJQVIDEO& vid, uint32_t fallback)
{
  const int32_t t[3] = {xjqInfoNumber(&info, XJQID_TIMECODE_TYPE), xjqInfoNumber(&info, XJQID_LTC_TIMECODE_TYPE),
                        xjqInfoNumber(&info, XJQID_VITC_TIMECODE_TYPE)};
  uint32_t type = fallback;
  // Runs from the last type to the first so that the first known one wins: {0, 8, 4} sets 4, then
  // 8, and ends with 8.
  for (int32_t k = 2; k >= 0; --k)
    if (tcTypeKnown(t[k])) type = uint32_t(t[k]) & 0xFF;
  Timecodes tc;
  tc.packed = true;
  // Taken before the high-rate change below, so an ancillary type that is not given keeps the base
  // count: type 8 at 50 frames gives the pictures 16 and the ancillary entries 8.
  tc.ancType1 = tcTypeKnown(t[1]) ? uint32_t(t[1]) & 0xFF : type;
  tc.ancType2 = tcTypeKnown(t[2]) ? uint32_t(t[2]) & 0xFF : type;
  // The division is whole: 30000/1001 gives 29 and leaves the type alone, 60000/1001 gives 59 and
  // turns 2 into 64. A zero scale skips the step.
  if (vid.scale && vid.rate / vid.scale >= 31) type = type == 2 ? 64 : type == 4 ? 32 : type == 8 ? 16 : type;
  tc.type = type;
  return tc;
}

void RtinIndex::open(const std::string& mediaPath, const XJQVIDEO& vid, uint32_t fileType, const char* who)
{
  if (m_file) return;
  // Only the pointer is kept, and drop() prints it much later, so the string must outlive the
  // index.
  m_who = who;
  m_mediaPath = mediaPath;
  std::string path = mediaPath;
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  // A dot counts only after the last slash: "a.b/clip" becomes "a.b/clip.rtin", not "a.rtin".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".rtin";
  if (access(path.c_str(), F_OK) == 0 && unlink(path.c_str()) != 0) {
    ErrOut("WARNING(%s): cannot replace the index '%s'; no index written\n", who, path.c_str());
    return;
  }
  m_file = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, nullptr);
  if (!m_file) {
    ErrOut("WARNING(%s): the index '%s' cannot be created; no index written\n", who, path.c_str());
    return;
  }
  m_soundNext = 0;
  m_stamps.clear();
  XJQBITMAPHEADER bmi = vid.bmi;
  // The index describes 1080 lines for a 1088-line picture; the sign of the height is kept, and
  // the caller's record is not touched.
  if (std::abs(bmi.height) == 1088) bmi.height = bmi.height < 0 ? -1080 : 1080;
  m_picture = ruZuvorAddVideoTrack(m_file, &bmi, vid.scale, vid.rate, m_mediaPath.c_str(), fileType);
  if (m_picture < 0) drop("takes no picture track");
}

void RtinIndex::addSoundTracks(uint32_t tracks, uint32_t channels, uint32_t sampleRate, uint32_t scale,
                               uint32_t rate, uint32_t fileType, bool shared)
{
  if (!m_file || m_picture < 0) return;
  m_sharedSound = shared;
  while (m_sound.size() < tracks) {
    XJQWAVEFORMAT wf{};
    wf.formatTag = 1;
    wf.channels = uint16_t(channels);
    wf.samplesPerSec = sampleRate;
    wf.bitsPerSample = 24;
    wf.blockAlign = uint16_t(3 * channels);
    wf.avgBytesPerSec = wf.blockAlign * sampleRate;
    const int32_t n = ruZuvorAddAudioTrack(m_file, &wf, scale, rate, m_mediaPath.c_str(), fileType);
    // Leaving at once matters: drop() empties m_sound, so the loop condition would hold again.
    if (n < 0) return drop("takes no sound track");
    m_sound.push_back(n);
  }
}

void RtinIndex::addDataTrack(uint32_t scale, uint32_t rate, uint32_t fileType)
{
  if (!m_file || m_data >= 0) return;
  const uint32_t flags = 0;
  m_data = ruZuvorAddDataTrack(m_file, &flags, scale, rate, m_mediaPath.c_str(), fileType);
  if (m_data < 0) drop("takes no data track");
}

void RtinIndex::picture(uint32_t frame, uint64_t at, uint64_t bytes, const DFRAME& rec, uint32_t tc1, uint32_t tc2)
{
  if (!m_file) return;
  uint32_t flags = rec.flags & 0xB0000000u;
  if (m_tc.packed) {
    tc1 = packedTimecode(tc1, m_tc.type);
    tc2 = packedTimecode(tc2, m_tc.type);
    flags |= (rec.captionFlags & 0xC00000u) | m_tc.type;
  }
  if (ruZuvorAddFrame(m_file, uint32_t(m_picture), frame, at, bytes, tc1, 0, flags, 0xFFFFFFFFu, 0xFFFFFFFFu, tc2, 0,
                      0, 0) < 0)
    return drop("cannot take a picture");
  // Frames come in order; a frame whose sound is indexed already has no
  // use for its stamp, and a gap keeps none for the frames it skips.
  if (!m_tc.packed || m_sound.empty() || frame < m_soundNext) return;
  // Stamps are placed relative to the next frame due for sound: with m_soundNext 10, frame 12
  // gives k = 2 and the queue grows to three.
  const uint64_t k = frame - m_soundNext;
  // Bounds the memory one jump in frame numbers can claim; such a frame's sound goes in without
  // timecodes.
  if (k > (1u << 20)) return;
  if (m_stamps.size() <= k) m_stamps.resize(size_t(k) + 1);
  m_stamps[size_t(k)] = {tc1, tc2, flags};
}

RtinIndex::Stamp RtinIndex::stampOf(uint64_t frame) const
{
  // The order of the tests matters, as the unsigned difference would wrap for an earlier frame.
  return frame >= m_soundNext && frame - m_soundNext < m_stamps.size() ? m_stamps[size_t(frame - m_soundNext)]
                                                                       : Stamp();
}

void RtinIndex::anc(uint32_t frame, uint64_t at, uint64_t bytes, const DFRAME& rec, uint32_t tc1, uint32_t tc2,
                    bool withSound)
{
  if (!m_file || m_data < 0) return;
  uint32_t flags = (rec.flags & 0xB0000000u) | (rec.captionFlags & 0xC00000u);
  if (m_tc.packed) {
    tc1 = packedTimecode(tc1, m_tc.ancType1);
    tc2 = packedTimecode(tc2, m_tc.ancType2);
    // Replaces the flags built above, so the picture-kind bits are not carried here.
    if (!withSound) flags = (rec.flags & 0xFF00u) | (rec.captionFlags & 0xC00000u) | m_tc.type;
  }
  if (ruZuvorAddFrame(m_file, uint32_t(m_data), frame, at, bytes, tc1, 0, flags, 0xFFFFFFFFu, 0xFFFFFFFFu, tc2, 0, 0,
                      0) < 0)
    drop("cannot take an ancillary entry");
}

bool RtinIndex::sound(uint32_t track, uint64_t frame, uint64_t at, uint64_t bytes, bool bigEndian)
{
  uint32_t flags = bigEndian ? 0x80000u : 0, tc1 = 0xFFFFFFFFu, tc2 = 0xFFFFFFFFu;
  if (m_tc.packed) {
    // The picture's timecodes and type, its caption bits; one track of
    // every channel also its picture-kind bits.
    const Stamp s = stampOf(frame);
    tc1 = s.tc1;
    tc2 = s.tc2;
    flags |= s.flags & (m_sharedSound ? 0xB0C000FFu : 0x00C000FFu);
  }
  if (ruZuvorAddFrame(m_file, uint32_t(m_sound[track]), uint32_t(frame), at, bytes, tc1, 0, flags, 0xFFFFFFFFu,
                      0xFFFFFFFFu, tc2, 0, 0, 0) >= 0)
    return true;
  drop("cannot take a sound entry");
  // False makes soundUpTo() return at once, since drop() has just emptied the track list and the
  // stamps it walks.
  return false;
}

void RtinIndex::drop(const char* why)
{
  if (!m_file) return;
  ErrOut("WARNING(%s): '%s': the index %s; it is left off\n", m_who, m_mediaPath.c_str(), why);
  close();
}

void RtinIndex::close()
{
  // After drop() the destructor comes here again, finds m_file null and only repeats the resets.
  // m_tc is kept for a later open().
  if (m_file) ruZuvorClose(m_file);
  m_file = nullptr;
  m_picture = -1;
  m_sound.clear();
  m_data = -1;
  m_soundNext = 0;
  m_stamps.clear();
}

} // namespace mxfw
