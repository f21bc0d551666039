// 608 caption tracks ('c608'): read into the frame record's caption area,
// written from it (each field's pairs into its own box). A caption sample holds 'cdat' (field 1) and 'cdt2'
// (field 2) boxes of byte pairs; the frame whose time span holds the
// sample's start gets all of its pairs. With both fields the area takes
// them in turns, a field-1 pair then a field-2 pair (the shorter run padded
// with 0x80 0x80), so its first two pairs are each field's first.
// Written samples last until the next frame with captions (or the end), so
// frames without captions keep the timing of those that follow; a first
// caption after frame 0 is preceded by a padding pair (0x80 0x80), which a
// read passes over.
#include <string.h>

#include <algorithm>

#include "kvcc.h"
#include "kvlog.h"
#include "mov2Class.h"

namespace {

constexpr uint32_t kCaption608 = 0x100u;
constexpr uint32_t kCaption608Field2 = 0x200u;
constexpr uint32_t kCaption608Any = 0x300u;

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Padding alone (odd-parity nulls) carries no caption.
bool onlyPadding(const uint8_t* pairs, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (pairs[i] != 0x80) return false;
  return true;
}

} // namespace

void CMFmov2::openCaptions()
{
  m_cc608Track = -1;
  m_ccSamples.clear();
  if (!m_movie || !m_vidInfo.rate || !m_vidInfo.scale) return;
  for (int i = 0; i < kvquicktime_count_text_tracks(m_movie) && m_cc608Track < 0; ++i) {
    if (!kvquicktime_is_caption_track(m_movie, i)) continue;
    kvquicktime_trak_t* trak = m_movie->ttracks[i].track;
    const kvquicktime_stsd_t& stsd = trak->mdia.minf.stbl.stsd;
    if (!stsd.total_entries) continue;
    const bool is708 = memcmp(stsd.table[0].format, "c708", 4) == 0;
    if (!is708 && memcmp(stsd.table[0].format, "c608", 4) != 0) continue;
    m_cc708 = is708;
    const int64_t scale = kvquicktime_text_time_scale(m_movie, i);
    if (scale <= 0) continue;
    m_cc608Track = i;
    // Each sample's start, as the frame that shows it.
    const kvquicktime_stts_t& stts = trak->mdia.minf.stbl.stts;
    // Samples of the track (the container's length counts a caption track
    // in units of its first sample's duration).
    int64_t samples = 0;
    for (int32_t e = 0; e < stts.total_entries && stts.table; ++e) samples += stts.table[e].sample_count;
    samples = std::min<int64_t>(samples, trak->mdia.minf.stbl.stsz.total_entries);
    const int64_t den = scale * int64_t(m_vidInfo.scale);
    // The edit list places the track: empty edits first delay it, the
    // first real edit starts at its media time.
    // Samples starting at or after that edit's end are not shown, but for
    // a last sample of no duration right at the end: a muxer that cannot
    // tell how long the last caption lasts ends the edit where it starts.
    int64_t t = 0, s = 0, media = 0, end = INT64_MAX;
    const int64_t movieScale = m_movie->moov.mvhd.time_scale > 0 ? m_movie->moov.mvhd.time_scale : scale;
    if (trak->has_edts && trak->edts.elst.table)
      for (int32_t e = 0; e < trak->edts.elst.total_entries; ++e) {
        const kvquicktime_elst_table_t& edit = trak->edts.elst.table[e];
        if (edit.time != -1) {
          t -= edit.time;
          if (edit.duration > 0) end = edit.time + int64_t(edit.duration) * scale / movieScale;
          break;
        }
        t += int64_t(edit.duration) * scale / movieScale;
      }
    for (int32_t e = 0; e < stts.total_entries && stts.table && s < samples; ++e)
      for (int64_t k = 0; k < stts.table[e].sample_count && s < samples; ++k, ++s) {
        const int64_t frame = (2 * t * int64_t(m_vidInfo.rate) + den) / (2 * den);
        const bool lastAtEnd = media == end && stts.table[e].sample_duration == 0 && s + 1 == samples;
        if (frame >= 0 && frame < 0xFFFFFFFFll && (media < end || lastAtEnd))
          m_ccSamples.push_back({uint32_t(frame), s});
        t += stts.table[e].sample_duration;
        media += stts.table[e].sample_duration;
      }
  }
}

void CMFmov2::readCaptions(DFRAME* rec, uint32_t frame)
{
  if (m_cc608Track < 0) return;
  rec->captionFlags &= ~(kCaption608Any | 0x1000u);
  rec->captionLength = 0;
  auto it = std::lower_bound(m_ccSamples.begin(), m_ccSamples.end(), std::make_pair(frame, int64_t(-1)));
  std::vector<uint8_t> fields[2];
  for (; it != m_ccSamples.end() && it->first == frame; ++it) {
    kvquicktime_set_text_position(m_movie, m_cc608Track, it->second);
    char* text = nullptr;
    int32_t size = 0;
    int64_t time = 0, duration = 0;
    if (kvquicktime_read_text(m_movie, m_cc608Track, &text, &size, &time, &duration) != 1 || !text || size < 8)
      continue;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
    if (m_cc708) {
      if (readCdp(rec, frame, b, size)) return;
      continue;
    }
    for (int64_t at = 0; at + 8 <= size;) {
      const uint32_t box = be32(b + at);
      if (box < 8 || at + int64_t(box) > int64_t(size)) break;
      const uint32_t pairs = (box - 8) & ~1u;
      const int field = memcmp(b + at + 4, "cdat", 4) == 0 ? 0 : memcmp(b + at + 4, "cdt2", 4) == 0 ? 1 : -1;
      if (field >= 0 && pairs && !onlyPadding(b + at + 8, pairs))
        fields[field].insert(fields[field].end(), b + at + 8, b + at + 8 + pairs);
      at += box;
    }
  }
  const size_t n1 = fields[0].size(), n2 = fields[1].size();
  if (!n1 && !n2) return;
  // Both fields take turns, so each run is padded to the longer one.
  const size_t length = n1 && n2 ? 2 * std::max(n1, n2) : n1 + n2;
  if (length > sizeof rec->caption) {
    ErrOut("WARNING(kvx_mov2): captions of frame %u do not fit the caption area; left out\n", frame);
    return;
  }
  if (n1 && n2) {
    for (size_t i = 0, at = 0; at < length; i += 2) {
      for (const std::vector<uint8_t>& f : fields) {
        rec->caption[at++] = i < f.size() ? f[i] : 0x80;
        rec->caption[at++] = i < f.size() ? f[i + 1] : 0x80;
      }
    }
  } else {
    memcpy(rec->caption, n1 ? fields[0].data() : fields[1].data(), length);
  }
  rec->captionFlags |= (n1 ? kCaption608 : 0u) | (n2 ? kCaption608Field2 : 0u);
  rec->captionLength = uint32_t(length);
}

// A 708 sample: its first 'ccdp' box holds one caption distribution packet
// (after the 0x61 0x01 count prefix when the writer kept it). The packet
// goes to the caption area behind 0x80 0x80 0x80 0x80 0x61 0x01 and its
// length, when its own length fits the box and it checks (identifier,
// footer, checksum); anything else is logged and gives no caption.
bool CMFmov2::readCdp(DFRAME* rec, uint32_t frame, const uint8_t* b, int64_t size)
{
  for (int64_t at = 0; at + 8 <= size;) {
    const uint32_t box = be32(b + at);
    if (box < 8 || at + int64_t(box) > size) break;
    if (memcmp(b + at + 4, "ccdp", 4) == 0) {
      const uint8_t* cdp = b + at + 8;
      uint32_t room = box - 8;
      if (room >= 3 && cdp[0] == 0x61 && cdp[1] == 0x01) cdp += 3, room -= 3;
      const uint32_t length = room >= 3 ? cdp[2] : 0;
      uint8_t* area = rec->caption;
      if (length < 11 || length > room || cdp[0] != 0x96 || cdp[1] != 0x69 || length + 7 > sizeof rec->caption) {
        ErrOut("WARNING(kvx_mov2): 708 caption sample of frame %u holds no whole packet; left out\n", frame);
        return false;
      }
      static const uint8_t kHead[6] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01};
      memcpy(area, kHead, sizeof kHead);
      area[6] = uint8_t(length);
      memcpy(area + 7, cdp, length);
      if (kvccCheck608708(area, length + 7) != 0) {
        ErrOut("WARNING(kvx_mov2): 708 caption packet of frame %u does not check; left out\n", frame);
        return false;
      }
      rec->captionFlags |= 0x1000u;
      rec->captionLength = length + 7;
      return true;
    }
    at += box;
  }
  return false;
}

uint32_t CMFmov2::writeCaptionSample(int64_t endFrame)
{
  if (m_ccPendingFrame < 0) return 0;
  const int64_t frames = std::max<int64_t>(endFrame - m_ccPendingFrame, 1);
  const int64_t duration = frames * int64_t(m_vidInfo.scale ? m_vidInfo.scale : 1);
  const int64_t start = m_ccPendingFrame;
  m_ccPendingFrame = -1;
  if (duration > 0x7FFFFFFFll ||
      kvquicktime_write_text_sample(m_movie, m_ccWriteTrack, m_ccPending.data(), int64_t(m_ccPending.size()),
                                    int32_t(duration)) != 0) {
    m_writeFailed = true;
    ErrOut("ERROR(kvx_mov2): caption sample could not be written\n");
    return 0xE8024011u;
  }
  kvquicktime_trak_t* trak = m_movie->ttracks[m_ccWriteTrack].track;
  indexCaptionSample(start, trak->last_chunk_offset, trak->last_chunk_length, nullptr);
  return 0;
}

uint32_t CMFmov2::writeCaptions(int64_t frame, const DFRAME* rec)
{
  if (m_disableCC) return 0;
  // 708 packets make their own track, which then takes a sample a frame.
  if (m_cc708WriteTrack >= 0) return write708(frame, rec);
  if (m_ccWriteTrack < 0 && (rec->captionFlags & 0x1000u)) {
    const uint32_t r = write708(frame, rec);
    if (r || m_cc708WriteTrack >= 0) return r;
  }
  if (!(rec->captionFlags & kCaption608Any) || rec->captionLength < 2) return 0;
  const uint32_t length = std::min<uint32_t>(rec->captionLength, uint32_t(sizeof rec->caption)) & ~1u;
  if (m_isMp4 || m_isAvi) {
    if (!m_ccRefused) ErrOut("WARNING(kvx_mov2): 608 captions are kept in QuickTime movies only; left out\n");
    m_ccRefused = true;
    return 0;
  }
  if (m_ccWriteTrack < 0) {
    if (kvquicktime_add_608_track(m_movie, int(m_vidInfo.rate)) != 0) {
      ErrOut("ERROR(kvx_mov2): caption track could not be added\n");
      return 0xE8024011u;
    }
    m_ccWriteTrack = kvquicktime_count_text_tracks(m_movie) - 1;
    if (frame > 0) {
      // Padding from the start to the first caption.
      static const uint8_t kPad[10] = {0, 0, 0, 10, 'c', 'd', 'a', 't', 0x80, 0x80};
      m_ccPending.assign(kPad, kPad + sizeof kPad);
      m_ccPendingFrame = 0;
    }
  }
  // Each field's pairs: with both, the area holds them in turns (a field-1
  // pair, then a field-2 pair) and the shorter run ends in padding.
  std::vector<uint8_t> fields[2];
  const bool both = (rec->captionFlags & kCaption608Any) == kCaption608Any;
  for (uint32_t at = 0; at < length; at += 2) {
    const int field = both ? int(at / 2 % 2) : (rec->captionFlags & kCaption608) ? 0 : 1;
    fields[field].insert(fields[field].end(), rec->caption + at, rec->caption + at + 2);
  }
  for (std::vector<uint8_t>& f : fields)
    while (f.size() >= 2 && f[f.size() - 2] == 0x80 && f.back() == 0x80) f.resize(f.size() - 2);
  // Padding alone still starts a sample, which ends the caption before.
  if (fields[0].empty() && fields[1].empty()) fields[0] = {0x80, 0x80};
  if (uint32_t r = writeCaptionSample(frame)) return r;
  // A 'cdat' box of field-1 pairs, a 'cdt2' box of field-2 pairs.
  m_ccPending.clear();
  for (int field = 0; field < 2; ++field) {
    if (fields[field].empty()) continue;
    const uint32_t box = 8 + uint32_t(fields[field].size());
    const uint8_t head[8] = {uint8_t(box >> 24), uint8_t(box >> 16), uint8_t(box >> 8), uint8_t(box),
                             'c',                'd',                field ? uint8_t('t') : uint8_t('a'),
                             field ? uint8_t('2') : uint8_t('t')};
    m_ccPending.insert(m_ccPending.end(), head, head + 8);
    m_ccPending.insert(m_ccPending.end(), fields[field].begin(), fields[field].end());
  }
  m_ccPendingFrame = frame;
  return 0;
}
