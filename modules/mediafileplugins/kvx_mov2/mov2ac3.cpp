// AC-3 sound written as it comes: each record holds whole AC-3 sync
// frames (1536 samples each, at every rate), each stored as one packet of
// the track and listed in the sound index beside the movie. The track's
// 'dac3' box is taken from the first frame's header.
#include <string.h>

#include "kvlog.h"
#include "mov2Class.h"

namespace {

constexpr int kAc3Samples = 1536;

// Bit rates (kbit/s) of the frame-size codes, two codes a rate.
const uint16_t kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

struct Ac3Header {
  uint32_t bytes = 0;   // the sync frame's size
  uint32_t rate = 0;    // samples a second
  uint8_t dac3[3] = {}; // the box body
  int channels = 0;
};

// The sync frame at `b` (n bytes available): false when it is none.
bool parseAc3(const uint8_t* b, uint32_t n, Ac3Header* h)
{
  if (n < 8 || b[0] != 0x0B || b[1] != 0x77) return false;
  const uint32_t fscod = b[4] >> 6, frmsizecod = b[4] & 0x3F;
  const uint32_t bsid = b[5] >> 3, bsmod = b[5] & 7;
  if (fscod == 3 || frmsizecod >= 38 || bsid > 10) return false;
  const uint32_t kbps = kRates[frmsizecod / 2];
  static const uint32_t kHz[3] = {48000, 44100, 32000};
  h->rate = kHz[fscod];
  // 16-bit words a frame: 2 x rate at 48 kHz, 3 x at 32 kHz, and at
  // 44.1 kHz the rate's share of 1536 samples (the odd code one word more).
  const uint32_t words =
      fscod == 0 ? 2 * kbps : fscod == 2 ? 3 * kbps : kbps * 1000 * 1536 / 44100 / 16 + (frmsizecod & 1);
  h->bytes = 2 * words;
  // acmod, then the mix levels it has, then lfeon.
  const uint32_t bits = uint32_t(b[6]) << 8 | b[7];
  const uint32_t acmod = bits >> 13;
  int at = 3;
  if ((acmod & 1) && acmod != 1) at += 2;
  if (acmod & 4) at += 2;
  if (acmod == 2) at += 2;
  const uint32_t lfeon = (bits >> (15 - at)) & 1;
  static const int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  h->channels = kChannels[acmod] + int(lfeon);
  const uint32_t body = fscod << 22 | bsid << 17 | bsmod << 14 | acmod << 11 | lfeon << 10 | (frmsizecod / 2) << 5;
  h->dac3[0] = uint8_t(body >> 16);
  h->dac3[1] = uint8_t(body >> 8);
  h->dac3[2] = uint8_t(body);
  return true;
}

} // namespace

uint32_t CMFmov2::writeAc3(uint32_t frame, DFRAME* rec)
{
  WriteTrack& t = m_wtracks[0];
  if (frame != MF_FRAME_CONTINUE && int64_t(frame) != t.pending) {
    ErrOut("ERROR(kvx_mov2): samples at %u written out of order (next is %lld)\n", frame, (long long)t.pending);
    return 0xFFFFFFFFu;
  }
  if (!rec->data || !rec->length) return 0;
  const uint8_t* b = rec->data;
  for (uint32_t at = 0; at < rec->length;) {
    Ac3Header h;
    if (!parseAc3(b + at, rec->length - at, &h) || h.bytes > rec->length - at) {
      ErrOut("ERROR(kvx_mov2): no whole AC-3 frame at byte %u of %u\n", at, rec->length);
      return 0xFFFFFFFFu;
    }
    if (!t.ac3Configured) {
      kvquicktime_stsd_table_t* table = kvquicktime_audio_stsd_table(m_movie, 0);
      if (table) kvquicktime_user_atoms_add(&table->user_atoms, "dac3", h.dac3, sizeof h.dac3);
      t.ac3Configured = true;
    }
    if (kvquicktime_write_audio_packet(m_movie, b + at, kAc3Samples, int(h.bytes), 0) != 0) {
      m_writeFailed = true;
      ErrMsgOut(0xE8024011u, "mov2");
      return 0xFFFFFFFFu;
    }
    indexAacPacket(0, t.packets, kAc3Samples);
    ++t.packets;
    t.pending += kAc3Samples;
    at += h.bytes;
  }
  rec->frameNumber = int32_t(t.pending);
  return 0;
}
