// Drives a decoder over a whole stream through the idec calls, one access
// unit a call with its index as tag, then drains.
#pragma once

#include <string.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "idec_fixtures.h"
#include "idec_layout.h"
#include "intradec.h"

namespace idectest {

// Access units of an Annex B stream: a new one starts at a delimiter, SEI
// or parameter set after a slice, or at a slice whose first_mb_in_slice is 0
// after a slice.
inline std::vector<Bytes> accessUnits(const Bytes& s)
{
  std::vector<size_t> starts;  // NAL unit starts (their start codes)
  std::vector<int> types;
  std::vector<bool> firstMbZero;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      const size_t at = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      starts.push_back(at);
      types.push_back(s[i + 3] & 0x1F);
      firstMbZero.push_back(i + 4 < s.size() && (s[i + 4] & 0x80));
      i += 3;
    }
  }
  std::vector<Bytes> out;
  size_t auStart = 0;
  bool sliceSeen = false;
  for (size_t n = 0; n < starts.size(); ++n) {
    const int t = types[n];
    const bool slice = t == 1 || t == 5;
    const bool boundary = sliceSeen && ((t >= 6 && t <= 9) || (slice && firstMbZero[n]));
    if (boundary) {
      out.emplace_back(s.begin() + (long)auStart, s.begin() + (long)starts[n]);
      auStart = starts[n];
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
  }
  if (auStart < s.size()) out.emplace_back(s.begin() + (long)auStart, s.end());
  return out;
}

struct Delivery {
  uint64_t tag;
  uint32_t status;
  uint32_t error;
  bool grey;  // every sample of the frame is 2^(bitDepth-1)
  Bytes frame; // the delivered frame, when the run keeps them
  size_t call = 0;  // the access unit whose calls delivered it (the unit count while draining)
};

struct DecodeRun {
  uint32_t openResult = 0;
  IdecStreamInfo info{};
  std::vector<Delivery> out;
  bool ended = false;  // drain ended on 0x0008
  size_t feedCalls = 0;  // calls before the drain
  size_t frameBytes = 0;
};

inline bool allGrey(const std::vector<uint8_t>& f, int bitDepthMinus8)
{
  if (bitDepthMinus8 == 0) {
    for (uint8_t b : f)
      if (b != 128) return false;
    return true;
  }
  const uint16_t grey = (uint16_t)(1u << (7 + bitDepthMinus8));
  for (size_t i = 0; i + 1 < f.size(); i += 2)
    if ((uint16_t)(f[i] | f[i + 1] << 8) != grey) return false;
  return true;
}

// Sees the decoder right after it opened (closing false) and before it is
// closed (closing true).
using DecoderInspector = std::function<void(IdecHandle h, bool closing)>;

// Changes the open record after the stream information call (a width).
using InfoAdjuster = std::function<void(IdecStreamInfo& info)>;

// Feeds every access unit (tag = its index + 1), then drains.
inline DecodeRun decodeAll(const Bytes& stream, uint8_t workers, uint32_t flags = 0,
                           const DecoderInspector& inspect = nullptr, bool keepFrames = false, uint32_t layout = 0,
                           const InfoAdjuster& adjust = nullptr)
{
  DecodeRun run;
  IdecDecodeCall call{};
  call.data = stream.data();
  call.size = (uint32_t)stream.size();
  if (idecGetStreamInfo(&call, &run.info) != 0) {
    run.openResult = 8;
    return run;
  }
  run.info.threadCount = workers;
  run.info.openFlags = flags;
  run.info.timeoutMs = 20000;
  run.info.layout = layout;
  if (adjust) adjust(run.info);
  IdecHandle h = nullptr;
  run.openResult = idecOpenDecoder(&run.info, &h);
  if (run.openResult != 0) return run;
  if (inspect) inspect(h, false);
  run.frameBytes = layoutSize(run.info, layout);
  std::vector<uint8_t> frame(run.frameBytes);
  uint8_t meta[80];
  const auto units = accessUnits(stream);
  auto take = [&](uint32_t status, const IdecOutput& o, size_t call) {
    if (status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR))
      run.out.push_back({o.tag, status, (status & IDEC_STATUS_ERROR) ? idecGetDecErrCode(h) : 0u,
                         (status & IDEC_STATUS_FRAME) && layout == 0 && allGrey(frame, run.info.bitDepthLumaMinus8),
                         keepFrames && (status & IDEC_STATUS_FRAME) ? frame : Bytes(), call});
  };
  for (size_t i = 0; i < units.size(); ++i) {
    IdecDecodeCall c{};
    c.decoder = h;
    c.data = units[i].data();
    c.size = (uint32_t)units[i].size();
    c.tag = i + 1;
    for (int guard = 0; guard < 1000; ++guard) {
      IdecOutput o{frame.data(), meta, 0};
      memset(frame.data(), 0, frame.size());
      const uint32_t st = idecDecodeStream(&c, &o);
      ++run.feedCalls;
      take(st, o, i);
      if (st & IDEC_STATUS_INPUT_USED) break;
      if (st & IDEC_STATUS_LOCK_TIMEOUT) break;
      // Taken unless refused with 0x0004: later calls only go on decoding it.
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  }
  for (int guard = 0; guard < 10000; ++guard) {
    IdecDecodeCall c{};
    c.decoder = h;
    c.mode = IDEC_MODE_DRAIN;
    IdecOutput o{frame.data(), meta, 0};
    memset(frame.data(), 0, frame.size());
    const uint32_t st = idecDecodeStream(&c, &o);
    take(st, o, units.size());
    if (st & IDEC_STATUS_END) {
      run.ended = true;
      break;
    }
    if (st & IDEC_STATUS_LOCK_TIMEOUT) break;
  }
  if (inspect) inspect(h, true);
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  return run;
}

// ffmpeg's decode of a stream: every frame in its native pixel format, back
// to back (cropped exactly, also on the left).
inline Bytes ffmpegFrames(const std::string& path)
{
  const std::string raw = lumrixtest::runBytes("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path +
                                               "' -f rawvideo - 2>/dev/null");
  return Bytes(raw.begin(), raw.end());
}

// Decodes the stream at each worker count in layout 0: `pictures` whole
// pictures, each equal to the same frame of ffmpeg's decode `want`.
inline void expectFramesAsFfmpegs(const Bytes& stream, const Bytes& want, size_t pictures,
                                  std::initializer_list<uint8_t> workerCounts)
{
  for (uint8_t workers : workerCounts) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(stream, workers, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    ASSERT_EQ(run.out.size(), pictures);
    ASSERT_EQ(want.size(), pictures * run.frameBytes);
    for (size_t k = 0; k < run.out.size(); ++k) {
      EXPECT_EQ(run.out[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME)
          << "frame " << k << " error " << run.out[k].error;
      EXPECT_TRUE(run.out[k].frame == Bytes(want.begin() + (long)(k * run.frameBytes),
                                            want.begin() + (long)((k + 1) * run.frameBytes)))
          << "frame " << k << " differs from ffmpeg's";
    }
  }
}

// The rows of one field (0 top, 1 bottom) of a frame in layout 0.
inline Bytes fieldRows(const uint8_t* frame, const IdecStreamInfo& i, int parity)
{
  const size_t bps = i.bitDepthLumaMinus8 ? 2 : 1;
  const size_t w = i.width, h = i.height;
  const size_t cw = i.chromaFormatIdc == 3 ? w : w / 2, ch = i.chromaFormatIdc == 1 ? h / 2 : h;
  Bytes out;
  const uint8_t* p = frame;
  for (int plane = 0; plane < 3; ++plane) {
    const size_t pw = (plane ? cw : w) * bps, ph = plane ? ch : h;
    for (size_t y = (size_t)parity; y < ph; y += 2) out.insert(out.end(), p + y * pw, p + y * pw + pw);
    p += pw * ph;
  }
  return out;
}

// The lines of a text.
inline std::vector<std::string> linesOf(const std::string& text)
{
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The checksum of each line of a framemd5 listing.
inline std::vector<std::string> framemd5Hashes(const std::string& framemd5)
{
  std::vector<std::string> h;
  for (const std::string& line : linesOf(framemd5))
    if (!line.empty() && line[0] != '#') h.push_back(line.substr(line.rfind(' ') + 1));
  return h;
}

// "New frame" blocks of ffmpeg's -debug mb_type+qp log (and of idecdump -m),
// without the log prefix.
inline std::vector<std::string> macroblockBlocks(const std::string& log)
{
  std::vector<std::string> blocks;
  for (std::string line : linesOf(log)) {
    if (line.compare(0, 6, "[h264 ") == 0) line = line.substr(line.find("] ") + 2);
    if (line.compare(0, 10, "New frame,") == 0)
      blocks.push_back(line + "\n");
    else if (!blocks.empty() && line.size() >= 5 && line.find_first_not_of(" 0123456789iIP=?SdDX<>+-|*") == std::string::npos)
      blocks.back() += line + "\n";
  }
  return blocks;
}

#ifdef IDECDUMP
// idecdump -m on a stream against ffmpeg's -debug mb_type+qp lines: the
// same blocks (ffmpeg logs the pictures it decodes while it probes the
// stream first: those go). `pictures` 0: any number.
inline void expectMacroblocksAsFfmpegs(const std::string& path, size_t pictures = 0)
{
  auto want = macroblockBlocks(lumrixtest::run("ffmpeg -hide_banner -threads 1 -debug mb_type+qp -i '" + path +
                                               "' -f null - 2>&1"));
  const auto got = macroblockBlocks(lumrixtest::run(std::string("'") + IDECDUMP + "' -m -t 4 '" + path + "'"));
  ASSERT_FALSE(got.empty());
  if (pictures) {
    EXPECT_EQ(got.size(), pictures);
  }
  if (want.size() > got.size()) want.erase(want.begin(), want.end() - (long)got.size());
  EXPECT_EQ(got, want);
}
#endif

// ffprobe's frames in output order: the decode index of each.
inline std::vector<uint64_t> probeOrder(const std::string& path)
{
  std::vector<uint64_t> order;
  const std::string out = lumrixtest::run("ffprobe -v error -show_entries frame=coded_picture_number -of csv=p=0 '" +
                                          path + "'");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    if (!line.empty()) order.push_back(std::stoull(line));
    pos = end + 1;
  }
  return order;
}

#ifdef IDECDUMP
// The same for streams with P and B pictures: ffmpeg logs its pictures in
// output order, idecdump in decoding order; and the shape ffmpeg gives a
// direct macroblock comes from motion derived later (idecdump prints '*').
inline void expectInterMacroblocksAsFfmpegs(const std::string& path)
{
  auto want = macroblockBlocks(lumrixtest::run("ffmpeg -hide_banner -threads 1 -debug mb_type+qp -i '" + path +
                                               "' -f null - 2>&1"));
  const auto got = macroblockBlocks(lumrixtest::run(std::string("'") + IDECDUMP + "' -m -t 4 '" + path + "'"));
  const auto order = probeOrder(path);
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got.size(), order.size());
  ASSERT_GE(want.size(), got.size());
  want.erase(want.begin(), want.end() - (long)got.size());
  std::vector<std::string> byDecode(got.size());
  for (size_t k = 0; k < order.size(); ++k) {
    ASSERT_LT(order[k], byDecode.size());
    byDecode[order[k]] = want[k];
  }
  for (size_t k = 0; k < got.size(); ++k) {
    std::string w = byDecode[k];
    ASSERT_EQ(w.size(), got[k].size()) << "picture " << k;
    for (size_t i = 0; i < w.size(); ++i)
      if (got[k][i] == '*') w[i] = '*';
    EXPECT_EQ(got[k], w) << "picture " << k << " in decoding order";
  }
}
#endif

// Per picture in display order: whether ffprobe calls it an I picture
// (intra slices decode here; inter ones are still mid-grey).
inline std::vector<bool> probeIntra(const std::string& path)
{
  std::vector<bool> intra;
  const std::string out = lumrixtest::run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 '" + path + "'");
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) intra.push_back(out[pos] == 'I');
    pos = end + 1;
  }
  return intra;
}

// Per picture in display order: ffprobe's picture type ('I', 'P', 'B').
// I and P pictures decode here; B pictures, and P pictures predicted from
// one, are still mid-grey.
inline std::string probeTypes(const std::string& path)
{
  std::string types;
  const std::string out = lumrixtest::run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 '" + path + "'");
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) types.push_back(out[pos]);
    pos = end + 1;
  }
  return types;
}

} // namespace idectest
