// Stored-frame reads of AVC-Intra tracks: a frame read after a
// repositioning (every read of frame 0 is one) comes behind a 512-byte
// parameter header, so a decoder that starts at it has the track's
// parameter sets: the track's size-prefixed 'avcC' box, zero-padded, or,
// for a stream whose box is missing (or too long for the header) and that
// begins its frames with an access-unit delimiter, the format's own header (sequence and picture parameter sets
// as start-code NAL units). Sequential reads get the frame alone.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codecinfo.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "xjqutil.h"
#include "mov2Class.h"

namespace {

// The first unit of a NAL type in a frame of start codes or of 4-byte
// lengths.
bool findUnit(const uint8_t* data, uint32_t size, uint8_t type, std::vector<uint8_t>* out)
{
  for (uint8_t refIdc = 3; refIdc >= 1; --refIdc) {
    const uint8_t byte = uint8_t(refIdc << 5 | type);
    const uint8_t* nal = nullptr;
    uint32_t n = 0;
    if (xjqUtilFindSpecificNAL(data, size, 0, byte, &nal, &n) && n > 3) {
      out->assign(nal, nal + n);
      return true;
    }
  }
  return false;
}

} // namespace

void CMFmov2::openAvcIntra()
{
  XJQVIDEO& v = m_vidInfo;
  // Of the 'niva' formats only the 1080-line one ('avca') is read behind a
  // parameter header.
  constexpr uint32_t kNiva = 0x6176696Eu, kAvca = 0x61637661u;  // as records keep them
  m_avcIntraHeader = v.fccHandler == kNiva ? v.bmi.compression == kAvca : fccIsAVCi(v.bmi.compression) != 0;
  if (m_avcIntraHeader && v.fccHandler != kNiva && !avcIntraStream()) {
    // ffmpeg tags every 1080 or 720 10-bit H.264 stream with an AVC-Intra
    // code, long-GOP ones too: those are read as the H.264 they are.
    v.bmi.compression = v.fccHandler = 0x31637661u;  // 'avc1'
    m_avcIntraHeader = false;
    if (m_streams[0]) m_streams[0]->format.video = v;
    return;
  }
  const uint8_t* box = reinterpret_cast<const uint8_t*>(v.palette);
  if (!m_avcIntraHeader || (v.bmi.size > 48 && memcmp(box + 4, "avcC", 4) == 0)) return;
  // A stream without its configuration box carries the parameter sets in
  // its frames: frame 0's become the record's 'avcC' box, for copies and
  // decoders the host feeds.
  const int64_t size = kvquicktime_frame_size(m_movie, 0, 0);
  if (size <= 0 || size > (64 << 20)) return;
  std::vector<uint8_t> frame(static_cast<size_t>(size));
  std::vector<uint8_t> sps, pps;
  if (!readStoredFrame(0, frame.data(), size) || !findUnit(frame.data(), uint32_t(size), 7, &sps) ||
      !findUnit(frame.data(), uint32_t(size), 8, &pps))
    return;
  // Size and type, version, profile, compatibility, level, length size,
  // one SPS (its length), one PPS (its length).
  const size_t total = 8 + 6 + 2 + sps.size() + 3 + pps.size();
  if (total > sizeof v.palette || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return;
  std::vector<uint8_t> b = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total), 'a', 'v',
                            'c', 'C', 1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8),
                            uint8_t(sps.size())};
  b.insert(b.end(), sps.begin(), sps.end());
  b.insert(b.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  b.insert(b.end(), pps.begin(), pps.end());
  memcpy(v.palette, b.data(), b.size());
  v.bmi.size = uint32_t(40 + b.size());
  if (m_streams[0]) m_streams[0]->format.video = v;
}

bool CMFmov2::avcIntraStream()
{
  // The first sequence parameter set (frame 0's, else the configuration
  // box's) says: an intra profile (High 10 or High 4:2:2 with
  // constraint_set3). A stream whose set is not found stays AVC-Intra.
  const int64_t size = kvquicktime_frame_size(m_movie, 0, 0);
  std::vector<uint8_t> sps;
  if (size > 0 && size <= (64 << 20)) {
    std::vector<uint8_t> frame(static_cast<size_t>(size));
    if (readStoredFrame(0, frame.data(), size)) findUnit(frame.data(), uint32_t(size), 7, &sps);
  }
  const XJQVIDEO& v = m_vidInfo;
  const uint8_t* box = reinterpret_cast<const uint8_t*>(v.palette);
  if (sps.empty() && v.bmi.size > 48 && v.bmi.size - 40 <= sizeof v.palette && memcmp(box + 4, "avcC", 4) == 0)
    sps.assign(box + 8, box + 12);  // version, then profile, compatibility, level as in a set
  if (sps.size() < 4) return true;
  const uint8_t profile = sps[1], constraints = sps[2];
  return (profile == 110 || profile == 122 || profile == 244 || profile == 44) && (constraints & 0x10);
}

uint32_t CMFmov2::avcIntraRoom(bool repositioned)
{
  // Owed until a frame goes out: a refused read after a repositioning
  // leaves the container there, so the next read looks sequential.
  if (repositioned) m_avcIntraOwed = true;
  return m_avcIntraHeader && m_avcIntraOwed ? AVCI_HEADER_BYTES : 0;
}

uint32_t CMFmov2::putAvcIntraHeader(uint8_t* data, uint32_t size)
{
  const XJQVIDEO& v = m_vidInfo;
  const uint8_t* box = reinterpret_cast<const uint8_t*>(v.palette);
  uint8_t* frame = data + AVCI_HEADER_BYTES;
  m_avcIntraOwed = false;
  bool placed = false;
  const uint32_t n = uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | box[3];
  // A box only whole: a cut one configures nothing.
  if (v.bmi.size > 48 && v.bmi.size - 40 <= sizeof v.palette && memcmp(box + 4, "avcC", 4) == 0 &&
      n <= v.bmi.size - 40 && n <= AVCI_HEADER_BYTES) {
    memset(data, 0, AVCI_HEADER_BYTES);
    memcpy(data, box, n);
    placed = true;
  } else if (size > 4 && frame[4] == 9 && v.rate && v.scale) {
    const bool fields = (v.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
    const uint32_t fps = uint32_t(double(v.rate) / v.scale * (fields ? 2 : 1));
    // The header's codes read from the most significant byte, the record's
    // from the least.
    const uint32_t c = v.bmi.compression;
    const uint32_t code = c >> 24 | (c >> 8 & 0xFF00u) | (c << 8 & 0xFF0000u) | c << 24;
    placed = avciGetHeader(code, fps, uint32_t(std::abs(v.bmi.height)), uint32_t(v.bmi.width), data) == 0;
    if (!placed && !m_avcIntraWarned) {
      m_avcIntraWarned = true;
      ErrOut("WARNING(kvx_mov2): no AVC-Intra parameter header for this format; frames go out without one\n");
    }
  }
  if (placed) return AVCI_HEADER_BYTES;
  memmove(data, frame, size);
  return 0;
}

// Dolby Vision: the configuration box of the sample description (also
// what item 745 answers), and each frame's RPU NAL unit (HEVC type 62) at
// the end of the record's caption area, `aux` pointing at it and `auxSize`
// its length.
void CMFmov2::openDolbyVision()
{
  m_dolbyVisionCode = m_dolbyVisionLength = 0;
  kvquicktime_trak_t* trak = kvquicktime_video_trak(m_movie, 0);
  if (!trak) return;
  for (const char* name : {"dvcC", "dvvC", "dvwC"}) {
    uint32_t size = 0;
    const uint8_t* box = kvquicktime_get_stsd_user_atom(trak, name, &size, 0);
    if (!box || size < 8) continue;
    m_dolbyVisionCode = uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
                        uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
    const uint32_t payload = size - 8;
    if (payload > sizeof m_dolbyVisionPayload) {
      char text[96];
      snprintf(text, sizeof text, "DolbyVision atom too large %u > %u ", payload,
               unsigned(sizeof m_dolbyVisionPayload));
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_mov2): %s\n", text);
      return;
    }
    memcpy(m_dolbyVisionPayload, box + 8, payload);
    m_dolbyVisionLength = payload;
    return;
  }
}

void CMFmov2::readDolbyVision(DFRAME* rec, uint32_t frame)
{
  if (!m_dolbyVisionLength) return;
  rec->aux = nullptr;
  rec->auxSize = 0;
  const uint8_t* rpu = nullptr;
  uint32_t n = 0;
  if (!xjqUtilFindSpecificNAL(rec->data, rec->length, 0, 0x7C, &rpu, &n) || !n) return;
  // After the captions the frame holds, never over them.
  const uint32_t room = uint32_t(sizeof rec->caption) - std::min<uint32_t>(rec->captionLength, sizeof rec->caption);
  if (n > room) {
    ErrOut("WARNING(kvx_mov2): Dolby Vision metadata of frame %u (%u bytes) does not fit the record; left out\n", frame,
           n);
    return;
  }
  uint8_t* to = rec->caption + sizeof rec->caption - n;
  memmove(to, rpu, n);
  rec->aux = to;
  rec->auxSize = n;
}

// Raw camera movies (Canon 'CRAW' pictures): each frame goes out behind
// the movie's uuid box, the sample description's CRAW box and the frame's
// CTMD sample (the camera's timed metadata track), the 64-bit position
// word after the data length saying where the picture starts.
void CMFmov2::openRawCamera()
{
  m_rawCamera = false;
  m_rawUuidSize = 0;
  m_ctmdTrack = -1;
  kvquicktime_stsd_table_t* t = kvquicktime_video_stsd_table(m_movie, 0);
  if (!t || (memcmp(t->format, "CRAW", 4) != 0 && memcmp(t->format, "craw", 4) != 0)) return;
  m_rawCamera = true;
  XJQVIDEO& v = m_vidInfo;
  memcpy(&v.bmi.compression, "CRAW", 4);
  memcpy(&v.fccHandler, "CRAW", 4);
  // The CRAW box is the picture's configuration, when it fits the record.
  uint32_t size = 0;
  const uint8_t* box = kvquicktime_get_stsd_user_atom(kvquicktime_video_trak(m_movie, 0), "CRAW", &size, 0);
  if (box && size > 8 && size <= sizeof v.palette) {
    memcpy(v.palette, box, size);
    v.bmi.size = 40 + size;
  } else if (box) {
    ErrOut("WARNING(kvx_mov2): CRAW box of %u bytes does not fit the picture record; left out of it\n", size);
  }
  int32_t uuid = 0;
  if (kvquicktime_get_moov_uuid(m_movie, &uuid) && uuid > 0) m_rawUuidSize = uint32_t(uuid);
  if (kvquicktime_count_ctmd_tracks(m_movie) > 0)
    for (int i = 0; i < m_movie->moov.total_tracks && m_ctmdTrack < 0; ++i)
      if (kvquicktime_is_ctmd_track(m_movie, i)) m_ctmdTrack = i;
  if (m_streams[0]) m_streams[0]->format.video = v;
}

uint32_t CMFmov2::rawCameraParts(uint32_t frame, uint32_t* box, uint32_t* ctmd) const
{
  *box = *ctmd = 0;
  if (!m_rawCamera) return 0;
  uint32_t size = 0;
  if (kvquicktime_get_stsd_user_atom(kvquicktime_video_trak(m_movie, 0), "CRAW", &size, 0)) *box = size;
  // Frames past the metadata track's samples have none.
  if (m_ctmdTrack >= 0 && m_ctmdTrack < m_movie->moov.total_tracks &&
      int64_t(frame) < m_movie->moov.trak[m_ctmdTrack]->mdia.minf.stbl.stsz.total_entries) {
    const int64_t c = kvquicktime_trak_sample_size(m_movie, frame, m_ctmdTrack);
    if (c > 0 && c < 0x40000000) *ctmd = uint32_t(c);
  }
  return m_rawUuidSize + *box + *ctmd;
}

bool CMFmov2::putRawCameraParts(uint32_t frame, uint8_t* data, uint32_t box, uint32_t ctmd)
{
  int32_t uuidSize = 0;
  const uint8_t* uuid = kvquicktime_get_moov_uuid(m_movie, &uuidSize);
  uint32_t size = 0;
  const uint8_t* craw = kvquicktime_get_stsd_user_atom(kvquicktime_video_trak(m_movie, 0), "CRAW", &size, 0);
  if (uint32_t(uuidSize) != m_rawUuidSize || (m_rawUuidSize && !uuid) || size != box || (box && !craw)) return false;
  if (m_rawUuidSize) memcpy(data, uuid, m_rawUuidSize);
  if (box) memcpy(data + m_rawUuidSize, craw, box);
  if (ctmd && kvquicktime_read_trak_sample(m_movie, frame, data + m_rawUuidSize + box, m_ctmdTrack) != int64_t(ctmd))
    return false;
  return true;
}
