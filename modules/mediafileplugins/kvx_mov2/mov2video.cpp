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

#include "codecinfo.h"
#include "kvfcc.h"
#include "kvlog.h"
#include "xjqutil.h"
#include "mov2Class.h"

void CMFmov2::openAvcIntra() { m_avcIntraHeader = fccIsAVCi(m_vidInfo.bmi.compression) != 0; }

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
