// AVC-Intra parameter-set headers, written bit by bit from the formats'
// geometry, profile, scaling lists and timing.
#include "codecinfo.h"

#include <cstring>
#include <vector>

namespace {

// Scaling lists of the AVC-Intra formats, in coded (zig-zag) order: the
// intra chroma 4x4 lists (Cb and Cr alike) and the intra luma 8x8 list;
// the other lists are not sent (their defaults apply).
const uint8_t kChroma4x4Class100At1080[16] = {16, 20, 20, 26, 26, 26, 32, 32, 32, 32, 38, 38, 38, 44, 44, 50};
const uint8_t kChroma4x4Class100At720[16] = {16, 21, 21, 27, 27, 27, 34, 34, 34, 34, 41, 41, 41, 46, 46, 54};
const uint8_t kChroma4x4Class50[16] = {16, 22, 22, 28, 28, 28, 40, 40, 40, 40, 44, 44, 44, 48, 48, 60};
const uint8_t kLuma8x8Class100At1080p[64] = {
    16, 18, 18, 19, 19, 19, 20, 20, 20, 20, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 24,
    24, 24, 24, 24, 24, 24, 26, 26, 26, 26, 26, 26, 26, 26, 32, 32, 32, 32, 32, 32, 32, 36,
    36, 36, 36, 36, 36, 42, 42, 42, 42, 42, 59, 59, 59, 59, 63, 63, 63, 68, 68, 72};
const uint8_t kLuma8x8Class100At1080i[64] = {
    16, 19, 18, 18, 19, 20, 23, 22, 20, 19, 20, 20, 23, 24, 24, 26, 26, 24, 23, 22, 22, 22,
    23, 24, 26, 26, 32, 32, 42, 36, 32, 32, 26, 24, 23, 22, 23, 24, 26, 32, 36, 36, 42, 63,
    42, 36, 32, 26, 24, 26, 32, 36, 59, 63, 63, 59, 42, 36, 42, 59, 68, 68, 59, 72};
const uint8_t kLuma8x8Class100At720p[64] = {
    16, 18, 18, 19, 19, 19, 21, 19, 19, 21, 22, 21, 21, 21, 22, 24, 22, 22, 22, 22, 24, 26,
    24, 22, 22, 22, 24, 26, 32, 26, 24, 23, 23, 24, 26, 32, 32, 26, 24, 24, 24, 26, 32, 32,
    26, 25, 25, 26, 32, 34, 26, 26, 26, 34, 34, 34, 34, 34, 36, 36, 36, 38, 38, 42};
const uint8_t kLuma8x8Class50Progressive[64] = {
    16, 18, 18, 19, 19, 19, 21, 21, 21, 21, 24, 24, 24, 24, 24, 27, 27, 27, 27, 27, 27, 30,
    30, 30, 30, 30, 30, 30, 33, 33, 33, 33, 33, 33, 33, 33, 78, 78, 78, 78, 78, 78, 78, 81,
    81, 81, 81, 81, 81, 84, 84, 84, 84, 84, 87, 87, 87, 87, 90, 90, 90, 93, 93, 96};
const uint8_t kLuma8x8Class50At1080i[64] = {
    16, 18, 18, 19, 19, 19, 21, 21, 21, 21, 24, 24, 24, 24, 27, 33, 30, 27, 27, 27, 24, 27,
    27, 30, 30, 30, 33, 81, 87, 81, 78, 33, 33, 30, 30, 30, 33, 33, 33, 78, 78, 84, 87, 90,
    84, 81, 78, 78, 33, 78, 78, 81, 84, 90, 90, 84, 81, 81, 84, 87, 93, 93, 87, 96};

// One row per code. Sps reads exactly 16 entries through chroma4x4 and 64 through luma8x8, so a
// new row must point at tables of those sizes. Height is the visible height; Sps derives the coded
// one.
struct AvciFormat {
  uint32_t code;
  bool class100;
  uint32_t width, height;
  bool interlaced;
  uint8_t level;
  int8_t chromaQpOffset;
  const uint8_t* chroma4x4;
  const uint8_t* luma8x8;
};

// Codes are compared as they stand, first character in the top byte; a byte-swapped code finds no
// row here.
const AvciFormat kFormats[] = {
    {0x61693132, true, 1920, 1080, false, 41, 3, kChroma4x4Class100At1080, kLuma8x8Class100At1080p},  // ai12
    {0x61693133, true, 1920, 1080, false, 41, 3, kChroma4x4Class100At1080, kLuma8x8Class100At1080p},  // ai13
    {0x61693135, true, 1920, 1080, true, 41, 3, kChroma4x4Class100At1080, kLuma8x8Class100At1080i},   // ai15
    {0x61693136, true, 1920, 1080, true, 41, 3, kChroma4x4Class100At1080, kLuma8x8Class100At1080i},   // ai16
    {0x61693170, true, 1280, 720, false, 41, 4, kChroma4x4Class100At720, kLuma8x8Class100At720p},     // ai1p
    {0x61693171, true, 1280, 720, false, 41, 4, kChroma4x4Class100At720, kLuma8x8Class100At720p},     // ai1q
    {0x61693532, false, 1440, 1080, false, 40, 4, kChroma4x4Class50, kLuma8x8Class50Progressive},     // ai52
    {0x61693533, false, 1440, 1080, false, 40, 4, kChroma4x4Class50, kLuma8x8Class50Progressive},     // ai53
    {0x61693535, false, 1440, 1080, true, 40, 4, kChroma4x4Class50, kLuma8x8Class50At1080i},          // ai55
    {0x61693536, false, 1440, 1080, true, 40, 4, kChroma4x4Class50, kLuma8x8Class50At1080i},          // ai56
    {0x61693570, false, 960, 720, false, 32, 4, kChroma4x4Class50, kLuma8x8Class50Progressive},       // ai5p
    {0x61693571, false, 960, 720, false, 32, 4, kChroma4x4Class50, kLuma8x8Class50Progressive},       // ai5q
};

// Packs bits into bytes, highest bit first. A byte reaches m_out only once it has eight bits, so
// trailing() must run before bytes(), or the last partial byte is missing.
class BitWriter {
public:
  void u(uint32_t value, int bits)
  {
    for (int i = bits - 1; i >= 0; --i) bit((value >> i) & 1u);
  }
  void ue(uint32_t value)
  {
    // Exp-Golomb code: value + 1 in binary after as many zeros as it has bits below its top one. 3
    // becomes 4, binary 100, written 00100. The sum is 64-bit so that the largest 32-bit value
    // does not wrap to 0.
    uint64_t v = uint64_t(value) + 1;
    int len = 0;
    while ((v >> len) > 1) ++len;
    u(0, len);
    for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>((v >> i) & 1u));
  }
  // Signed values alternate on the unsigned code: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
  void se(int32_t value) { ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t(value))); }
  void trailing()
  {
    // The stop bit is written even on a byte boundary, where it starts a new byte; zeros then fill
    // that byte.
    bit(1);
    while (m_bits) bit(0);
  }
  const std::vector<uint8_t>& bytes() const { return m_out; }

private:
  void bit(uint32_t b)
  {
    m_cur = static_cast<uint8_t>((m_cur << 1) | (b & 1u));
    if (++m_bits == 8) {
      m_out.push_back(m_cur);
      m_cur = 0;
      m_bits = 0;
    }
  }
  std::vector<uint8_t> m_out;
  uint8_t m_cur = 0;
  int m_bits = 0;
};

void ScalingList(BitWriter& w, const uint8_t* list, int size)
{
  // Each entry is sent as its difference from the one before, the first from 8: a leading 16 is
  // sent as 8. An entry of 0 would tell the decoder to end the list early, so tables must not
  // contain one.
  int last = 8;
  for (int j = 0; j < size; ++j) {
    int delta = int(list[j]) - last;
    // The decoder adds differences modulo 256, so a step outside -128..127 goes the short way
    // round: 8 to 200 is sent as -64, not 192.
    if (delta > 127) delta -= 256;
    if (delta < -128) delta += 256;
    w.se(delta);
    last = list[j];
  }
}

// Start code, header byte, then the RBSP with emulation prevention bytes.
void AppendNal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& rbsp)
{
  const uint8_t start[] = {0, 0, 0, 1};
  out.insert(out.end(), start, start + 4);
  out.push_back(header);
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Two zeros followed by a byte of 0 to 3 could pass for a start code, so a 3 goes between: 0 0
    // 1 becomes 0 0 3 1. The 32-bit timing fields in Sps produce such runs.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

// Two ticks a frame: 1/50 for 25 frames per second, 1001/60000 for 29.97.
void Timing(uint32_t fps, uint32_t* unitsInTick, uint32_t* timeScale)
{
  // Fractional rates arrive cut to whole numbers: 29 gives 60000 / 1001 ticks a second, and 23
  // gives 48000 / 1001.
  bool ntsc = fps == 23 || fps == 29 || fps == 59;
  *unitsInTick = ntsc ? 1001 : 1;
  *timeScale = ntsc ? (fps + 1) * 2000 : fps * 2;
}

// The fields carry no marks of their own, so the order and width of every write must follow the
// H.264 syntax; one bit too many or too few shifts all that follows.
std::vector<uint8_t> Sps(const AvciFormat& f, uint32_t fps)
{
  BitWriter w;
  w.u(f.class100 ? 122 : 110, 8);  // High 4:2:2 Intra, High 10 Intra
  w.u(0x10, 8);                     // constraint_set3: intra only
  w.u(f.level, 8);
  w.ue(0);  // seq_parameter_set_id
  // 2 is 4:2:2 and 1 is 4:2:0; the cropping unit below depends on it too.
  const uint32_t chroma = f.class100 ? 2 : 1;
  w.ue(chroma);
  w.ue(2);    // luma 10 bits
  w.ue(2);    // chroma 10 bits
  w.u(0, 1);  // no transform bypass
  w.u(1, 1);  // sequence scaling lists
  for (int i = 0; i < 8; ++i) {
    // Lists 1 and 2 are intra Cb and Cr, list 6 is intra luma 8x8.
    const bool sent = i == 1 || i == 2 || i == 6;
    w.u(sent ? 1 : 0, 1);
    if (sent) i < 6 ? ScalingList(w, f.chroma4x4, 16) : ScalingList(w, f.luma8x8, 64);
  }
  w.ue(0);  // log2_max_frame_num - 4
  w.ue(0);  // picture order count type 0
  w.ue(0);  // log2_max_pic_order_cnt_lsb - 4
  w.ue(0);  // no reference frames
  w.u(0, 1);
  const uint32_t field = f.interlaced ? 2 : 1;
  // Rows of macroblocks, or of macroblock pairs when interlaced, rounded up: 1080 lines give 68
  // rows of 16 or 34 of 32, both 1088 coded lines; 720 gives exactly 45.
  const uint32_t mapUnits = (f.height + 16 * field - 1) / (16 * field);
  w.ue(f.width / 16 - 1);
  w.ue(mapUnits - 1);
  w.u(f.interlaced ? 0 : 1, 1);  // frame_mbs_only
  if (f.interlaced) w.u(1, 1);   // frame/field adaptive macroblocks
  w.u(1, 1);                     // direct_8x8_inference
  const uint32_t excess = mapUnits * 16 * field - f.height;
  // Cropping counts in chroma rows, doubled for fields. The 8 extra lines of 1088 are sent as 8
  // for class 100 progressive, 4 for its interlaced form, and 4 and 2 for class 50.
  const uint32_t cropUnitY = (chroma == 1 ? 2 : 1) * field;
  w.u(excess ? 1 : 0, 1);
  if (excess) {
    // Left, right and top are not cropped; only the bottom is.
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.ue(excess / cropUnitY);
  }
  w.u(1, 1);  // VUI
  // Sample aspect: 1440 and 960 wide pictures fill a 16:9 frame.
  w.u(1, 1);
  // 14 is a 4:3 sample, which widens 1440 to 1920 and 960 to 1280; 1 is square.
  w.u(f.width == 1440 || f.width == 960 ? 14 : 1, 8);
  w.u(0, 1);  // overscan
  w.u(0, 1);  // video signal type
  w.u(0, 1);  // chroma location
  w.u(fps ? 1 : 0, 1);
  if (fps) {
    uint32_t tick = 0, scale = 0;
    Timing(fps, &tick, &scale);
    w.u(tick, 32);
    w.u(scale, 32);
    // Fixed frame rate.
    w.u(1, 1);
  }
  w.u(0, 1);  // NAL HRD
  w.u(0, 1);  // VCL HRD
  w.u(0, 1);  // pic_struct
  w.u(0, 1);  // bitstream restriction
  w.trailing();
  return w.bytes();
}

std::vector<uint8_t> Pps(const AvciFormat& f)
{
  BitWriter w;
  w.ue(0);
  // Refers to the sequence set by its id, which Sps writes as 0.
  w.ue(0);
  w.u(f.class100 ? 0 : 1, 1);  // class 100 codes CAVLC, class 50 CABAC
  w.u(0, 1);
  w.ue(0);  // one slice group
  w.ue(0);
  w.ue(0);
  w.u(0, 1);
  w.u(0, 2);
  w.se(0);
  w.se(0);
  w.se(f.chromaQpOffset);
  w.u(1, 1);  // deblocking control present
  w.u(0, 1);
  w.u(0, 1);
  // Without this flag the decoder assumes 4x4 transforms only, and the 8x8 luma list would go
  // unused.
  w.u(1, 1);  // 8x8 transform
  w.u(0, 1);  // no picture scaling lists
  // The offset for Cr; the earlier one then covers Cb alone.
  w.se(f.chromaQpOffset);
  w.trailing();
  return w.bytes();
}

}  // namespace

// Returns 0, or -1 with header untouched. The caller provides AVCI_HEADER_BYTES of room; a width
// or height of 0 accepts the format's own, and an fps of 0 leaves the timing out.
int32_t avciGetHeader(uint32_t code, uint32_t fps, uint32_t height, uint32_t width, uint8_t* header)
{
  if (!header) return -1;
  const AvciFormat* f = nullptr;
  for (const auto& r : kFormats)
    if (r.code == code) f = &r;
  if (!f || (width && width != f->width) || (height && height != f->height) || fps > 240) return -1;
  std::vector<uint8_t> out;
  AppendNal(out, 0x67, Sps(*f, fps));
  AppendNal(out, 0x68, Pps(*f));
  if (out.size() > AVCI_HEADER_BYTES) return -1;
  // The used length is not returned: the rest of the fixed-size block is zeros, which a byte
  // stream allows after a unit.
  std::memset(header, 0, AVCI_HEADER_BYTES);
  std::memcpy(header, out.data(), out.size());
  return 0;
}
