#include "rtinfobuffer.h"

#include "tcconv.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kvlog.h"
#include "realtimeindex.h"

namespace {

constexpr uint32_t kFirstRoom = 10;
constexpr uint32_t kGrowth = 50;

bool noTimecode(uint32_t tc) { return tc == 0 || tc == 0xFFFFFFFFu; }

// The index keeps timecodes packed (as its readers take them); records
// carry frame counts. Entries without a known timecode type keep theirs.
uint32_t packed(uint32_t frames, uint32_t flags)
{
  const uint32_t type = flags & 0xFF;
  if (noTimecode(frames) || !type || (type & (type - 1)) != 0) return frames;
  const uint32_t bcd = tcconvFramesToBcd(frames, type);
  return bcd == TCCONV_ERROR ? frames : bcd;
}

int32_t write(RuZuvorFile* index, uint32_t track, const RTInfoEntry& e)
{
  return ruZuvorAddEntry(index, track, uint32_t(e.frame), e.offset, e.size, packed(e.timecode1, e.flags), e.bits1,
                         e.flags, 0xFFFFFFFFu, 0xFFFFFFFFu, packed(e.timecode2, e.flags), e.bits2,
                         uint16_t(e.field & 0xFFFF), e.time);
}

} // namespace

RTInfoBuffer::RTInfoBuffer()
{
  for (Row* r : {&m_video, &m_data}) makeRoom(r, "video");
  for (Row& r : m_audio) makeRoom(&r, "audio");
}

RTInfoBuffer::~RTInfoBuffer()
{
  free(m_video.entries);
  free(m_data.entries);
  for (Row& r : m_audio) free(r.entries);
}

bool RTInfoBuffer::makeRoom(Row* row, const char* what)
{
  if (row->count < row->capacity) return true;
  const uint32_t room = row->capacity ? row->capacity + kGrowth : kFirstRoom;
  auto* grown = static_cast<RTInfoEntry*>(realloc(row->entries, size_t(room) * sizeof(RTInfoEntry)));
  if (!grown) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_mov2): RTInfoBuffer %s: no memory for %u entries; entry left out\n", what,
              room);
    return false;
  }
  memset(grown + row->capacity, 0, size_t(room - row->capacity) * sizeof(RTInfoEntry));
  row->entries = grown;
  row->capacity = room;
  return true;
}

void RTInfoBuffer::SetTarget(RuZuvorFile* videoIndex, RuZuvorFile* audioIndex, uint32_t videoTrack,
                             uint32_t lastAudioTrack, uint32_t dataTrack)
{
  m_targetSet = videoIndex != nullptr;
  m_targetVideo = videoIndex;
  m_targetAudio = audioIndex;
  m_targetVideoTrack = videoTrack;
  m_targetAudioTrack = lastAudioTrack;
  m_targetDataTrack = dataTrack;
}

uint32_t RTInfoBuffer::add(Row* row, const char* what, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags,
                           uint32_t tcType3, const DFRAME* rec)
{
  if (m_total >= kFullEntries) {
    // Full: what is held goes to the index first; nothing is dropped.
    if (!m_targetSet || m_targetVideoTrack == kAll) {
      ErrFmtOut(0xC0000000u, 0, 0,
                "ERROR(kvx_mov2): RTInfoBuffer %s: %u entries held and no index to flush them to; entry left out\n",
                what, m_total);
      return 0;
    }
    Flush(m_targetVideo, m_targetAudio, kAll, m_targetVideoTrack, m_targetAudioTrack, m_targetDataTrack);
    if (m_total >= kFullEntries) {
      // Entries of rows the target does not write stay; they cannot be placed.
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_mov2): RTInfoBuffer %s: %u entries could not be flushed; entry left out\n",
                what, m_total);
      return 0;
    }
  }
  if (!makeRoom(row, what)) return 0;
  RTInfoEntry& e = row->entries[row->count];
  memset(&e, 0, sizeof e);
  e.offset = offset;
  e.frame = frame;
  e.flags = flags;
  e.tcType3 = tcType3;
  e.size = size;
  if (rec) {
    e.timecode1 = rec->tc1;
    e.bits1 = rec->ub1;
    e.timecode2 = rec->tc2;
    e.bits2 = rec->ub2;
    e.field = rec->pictureFlags;
    e.time = rec->ms;
  }
  ++m_total;
  return ++row->count;
}

uint32_t RTInfoBuffer::AddVideo(uint32_t row, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags,
                                uint32_t tcType3, const DFRAME* rec)
{
  if (row != 0) return 0;
  return add(&m_video, "video", frame, offset, size, flags, tcType3, rec);
}

uint32_t RTInfoBuffer::AddAudio(uint32_t row, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags,
                                uint32_t tcType3, const DFRAME* rec, uint32_t samples)
{
  if (row >= kAudioRows) return 0;
  const uint32_t n = add(&m_audio[row], "Audio", frame, offset, size, flags, tcType3, rec);
  if (n && !rec) m_audio[row].entries[n - 1].bits2 = samples;
  return n;
}

uint32_t RTInfoBuffer::AddData(int32_t track, int32_t frame, uint64_t offset, uint32_t size, uint32_t flags,
                               uint32_t tcType3, const DFRAME* rec)
{
  if (track == -1) return 0;
  return add(&m_data, "data", frame, offset, size, flags, tcType3, rec);
}

void RTInfoBuffer::drop(Row* row, uint32_t n)
{
  n = std::min(n, row->count);
  if (!n) return;
  memmove(row->entries, row->entries + n, size_t(row->count - n) * sizeof(RTInfoEntry));
  memset(row->entries + (row->count - n), 0, size_t(n) * sizeof(RTInfoEntry));
  row->count -= n;
}

uint32_t RTInfoBuffer::Flush(RuZuvorFile* videoIndex, RuZuvorFile* audioIndex, uint32_t frames, uint32_t videoTrack,
                             uint32_t lastAudioTrack, uint32_t dataTrack)
{
  if (videoTrack == kAll) return 0xFFFFFFFFu;
  const uint32_t first = videoIndex == audioIndex ? videoTrack + 1 : 0;
  const bool audio = lastAudioTrack != kAll && lastAudioTrack >= first;
  const uint32_t rows = audio ? std::min(lastAudioTrack - first + 1, kAudioRows) : 0;
  const bool data = dataTrack != kAll;
  uint32_t g;
  if (frames == kAll) {
    g = m_video.count;
    for (uint32_t j = 0; j < rows; ++j) g = std::max(g, m_audio[j].count);
  } else {
    g = std::min(frames, m_video.count);
    for (uint32_t j = 0; j < rows; ++j) g = std::min(g, m_audio[j].count);
  }
  uint32_t result = 0;
  uint32_t wroteVideo = 0, wroteAudio[kAudioRows] = {}, wroteData = 0;
  for (uint32_t i = 0; i < g; ++i) {
    const RTInfoEntry* video = i < m_video.count ? &m_video.entries[i] : nullptr;
    if (video && videoIndex) {
      result = uint32_t(write(videoIndex, videoTrack, *video));
      ++wroteVideo;
    }
    for (uint32_t j = 0; j < rows; ++j) {
      if (i >= m_audio[j].count || !audioIndex) continue;
      RTInfoEntry e = m_audio[j].entries[i];
      // Sound takes the timecodes of the picture at its position.
      if (video) {
        if (noTimecode(e.timecode1)) e.timecode1 = video->timecode1;
        if (noTimecode(e.timecode2)) e.timecode2 = video->timecode2;
      }
      result |= uint32_t(write(audioIndex, j + first, e));
      ++wroteAudio[j];
    }
  }
  // Caption samples carry their own frame numbers and come only with some
  // frames: every one held goes, without holding up the other rows.
  if (data && videoIndex)
    for (; wroteData < m_data.count; ++wroteData) result = uint32_t(write(videoIndex, dataTrack, m_data.entries[wroteData]));
  m_total -= wroteVideo + wroteData;
  drop(&m_video, wroteVideo);
  drop(&m_data, wroteData);
  for (uint32_t j = 0; j < kAudioRows; ++j) {
    m_total -= wroteAudio[j];
    drop(&m_audio[j], wroteAudio[j]);
  }
  return result;
}
