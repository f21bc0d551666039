// 708 caption tracks ('c708') written from the frame records' caption areas
// (flag 0x1000: four source bytes, DID 0x61, SDID 0x01, the count, then the
// caption distribution packet). Once the track exists every frame gets one
// sample of one frame: a 'ccdp' box holding the frame's packet, renumbered
// in the track's sequence, or a blank packet when the frame has none (so
// the samples keep the pictures' timing). A track that starts after frame 0
// begins with a blank sample lasting to its first frame.
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dframe.h"
#include "kvcc.h"
#include "kvlog.h"
#include "mov2Class.h"

namespace {

constexpr uint32_t kCaption708 = 0x1000u;

void putBe32(uint8_t* at, uint32_t v)
{
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

} // namespace

uint32_t CMFmov2::write708Sample(int64_t frame, const DFRAME* rec, int64_t frames)
{
  // The area, renumbered; a frame without a sound packet gets a blank one.
  std::vector<uint8_t> area;
  uint32_t length = 0;
  if (rec && (rec->captionFlags & kCaption708) && rec->captionLength) {
    length = std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption));
    area.assign(rec->caption, rec->caption + length);
  }
  uint32_t restriped = length;
  if (!length || kvccRestripe708(area.data(), length, &m_cc708State, &restriped) != 0) {
    auto blank = std::make_unique<DFRAME>();
    memset(blank.get(), 0, sizeof(DFRAME));
    blank->frameNumber = int32_t(frame);
    kvccGet608708Blank(blank.get());
    length = std::min<uint32_t>(blank->captionLength, uint32_t(sizeof blank->caption));
    area.assign(blank->caption, blank->caption + length);
    restriped = length;
    kvccRestripe708(area.data(), length, &m_cc708State, nullptr);
  }
  length = std::min<uint32_t>(restriped, uint32_t(area.size()));
  // The packet follows the four source bytes, and DID, SDID and count when
  // those come next.
  const uint32_t skip = length > 7 && area[4] == 0x61 && area[5] == 0x01 ? 7 : 4;
  if (length <= skip) return 0;
  const uint32_t payload = length - skip;
  std::vector<uint8_t> sample(8 + payload);
  putBe32(sample.data(), 8 + payload);  // the whole 32-bit size
  memcpy(sample.data() + 4, "ccdp", 4);
  memcpy(sample.data() + 8, area.data() + skip, payload);
  const int64_t duration = frames * int64_t(m_vidInfo.scale ? m_vidInfo.scale : 1);
  if (duration > 0x7FFFFFFFll || kvquicktime_write_text(m_movie, m_cc708WriteTrack, sample.data(), int32_t(duration)) != 0) {
    m_writeFailed = true;
    ErrOut("ERROR(kvx_mov2): caption sample could not be written\n");
    return 0xE8024011u;
  }
  kvquicktime_trak_t* trak = m_movie->ttracks[m_cc708WriteTrack].track;
  indexCaptionSample(frame, trak->last_chunk_offset, trak->last_chunk_length, rec);
  return 0;
}

uint32_t CMFmov2::write708(int64_t frame, const DFRAME* rec)
{
  if (m_cc708WriteTrack < 0) {
    if (!(rec->captionFlags & kCaption708) || m_ccWriteTrack >= 0) return 0;
    if (m_isMp4 || m_isAvi) {
      if (!m_ccRefused) ErrOut("WARNING(kvx_mov2): 708 captions are kept in QuickTime movies only; left out\n");
      m_ccRefused = true;
      return 0;
    }
    if (kvccCheck608708(rec->caption, std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption))) != 0) {
      if (!m_ccRefused) ErrOut("WARNING(kvx_mov2): caption area of frame %lld holds no sound packet; left out\n",
                               (long long)frame);
      m_ccRefused = true;
      return 0;
    }
    if (kvquicktime_add_caption_track(m_movie, int(m_vidInfo.rate)) != 0) {
      ErrOut("ERROR(kvx_mov2): caption track could not be added\n");
      return 0xE8024011u;
    }
    m_cc708WriteTrack = kvquicktime_count_text_tracks(m_movie) - 1;
    m_cc708Next = 0;
  }
  // Frames the host skipped, and the lead before a late first packet.
  if (frame > m_cc708Next)
    if (uint32_t r = write708Sample(m_cc708Next, nullptr, frame - m_cc708Next)) return r;
  if (frame < m_cc708Next) return 0;
  m_cc708Next = frame + 1;
  return write708Sample(frame, rec, 1);
}
