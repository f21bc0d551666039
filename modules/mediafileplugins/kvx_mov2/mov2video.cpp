// Stored-frame reads of AVC-Intra tracks: a frame read after a
// repositioning (every read of frame 0 is one) comes behind a 512-byte
// parameter header, so a decoder that starts at it has the track's
// parameter sets: the track's size-prefixed 'avcC' box, zero-padded, or,
// for a stream whose box is missing (or too long for the header) and that
// begins its frames with an access-unit delimiter, the format's own header (sequence and picture parameter sets
// as start-code NAL units). Sequential reads get the frame alone.
#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "codecinfo.h"
#include "kvfcc.h"
#include "kvlog.h"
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
