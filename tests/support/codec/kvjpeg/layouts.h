// Records of every layout, written by KVJPEG_Encode from ffmpeg frames, and
// the outside tools' views of them.
#pragma once

#include "kvjpeg_fixtures.h"

namespace kvjpegtest {

// The layouts KVJPEG_Encode writes (0x2100 is bare data, not a record).
constexpr uint32_t kLayouts[] = {0x0000, 0x0100, 0x0200, 0x0400, 0x0500, 0x0600, 0x1000, 0x1200,
                                 0x1300, 0x1400, 0x2200, 0x2300, 0x2400, 0x2E00, 0x2F00};
// Those whose fields are JPEG images (SOI ... EOI each, or one header with
// fields joined by RST1).
// The layouts rewrapped without re-coding (0x2300 is an AVR layout: its
// conversions go through DCT coefficients and move the picture).
inline bool rewrapped(uint32_t cls) { return cls != 0x2300; }

inline bool holdsJpeg(uint32_t cls)
{
  return cls <= 0x0600 || cls == 0x2200 || cls == 0x2300 || cls == 0x2400 || cls == 0x2E00 || cls == 0x2F00;
}

// ffmpeg's testsrc2 frame as studio-range 2vuy.
inline Bytes sourceFrame(int w, int h, int frame = 0)
{
  const std::string out = path("src" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(frame));
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
           ":rate=25 -vf 'select=eq(n\\," + std::to_string(frame) +
           ")' -frames:v 1 -pix_fmt yuv422p -f rawvideo '" + out + "'"))
    return {};
  const Bytes p = readFile(out);
  const size_t cw = size_t(w) / 2;
  if (p.size() < size_t(w) * h * 2)
    return {};
  Bytes packed(size_t(w) * h * 2);
  const uint8_t* Y = p.data();
  const uint8_t* U = Y + size_t(w) * h;
  const uint8_t* V = U + cw * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      uint8_t* o = &packed[(size_t(y) * w + x) * 2];
      o[0] = U[y * cw + x / 2];
      o[1] = Y[size_t(y) * w + x];
      o[2] = V[y * cw + x / 2];
      o[3] = Y[size_t(y) * w + x + 1];
    }
  return packed;
}

inline Bytes encode(const Bytes& frame, uint32_t flags, uint32_t w, uint32_t h, int32_t fields, uint32_t quality = 9000,
                    uint32_t codec = 0, int32_t black = 0, uint8_t* luma = nullptr, uint8_t* chroma = nullptr,
                    uint32_t* rc = nullptr)
{
  Frame src(frame);
  Frame dst(frame.size() * 2 + 65536);
  const uint32_t r = KVJPEG_Encode(&src.f, &dst.f, flags, w, h, 0, luma, chroma, black, fields, codec, quality, 0);
  if (rc)
    *rc = r;
  return r == 0 ? dst.out() : Bytes{};
}

inline Bytes transcode(const Bytes& rec, uint32_t from, uint32_t to, uint32_t w, uint32_t h, int32_t fields = 2,
                       int32_t removed = 0, int32_t added = 0, uint32_t* rc = nullptr, uint8_t* luma = nullptr,
                       uint8_t* chroma = nullptr)
{
  Frame src(rec);
  Frame dst(rec.size() * 3 + 65536);
  const uint32_t r = KVJPEG_Transcode(&src.f, &dst.f, from, to, w, h, luma, chroma, removed, added, fields);
  if (rc)
    *rc = r;
  return r == 0 ? dst.out() : Bytes{};
}

// The fields of a record as standalone JPEG files.
inline std::vector<Bytes> splitFields(const Bytes& rec, uint32_t cls)
{
  std::vector<Bytes> out;
  if (cls == 0x2300 || cls == 0x2F00) {
    const size_t hdr = cls == 0x2300 ? 646 : 664;
    for (size_t i = hdr; i + 1 < rec.size(); ++i)
      if (rec[i] == 0xFF && rec[i + 1] == 0xD1) {
        Bytes a(rec.begin(), rec.begin() + long(i));
        a.push_back(0xFF);
        a.push_back(0xD9);
        Bytes b(rec.begin(), rec.begin() + long(hdr));
        b.insert(b.end(), rec.begin() + long(i + 2), rec.end());
        out.push_back(a);
        out.push_back(b);
        return out;
      }
    out.push_back(rec);
    return out;
  }
  size_t i = 0;
  while (i + 1 < rec.size()) {
    if (!(rec[i] == 0xFF && rec[i + 1] == 0xD8)) {
      ++i;
      continue;
    }
    size_t j = i + 2;
    // Segments, then the scan up to the EOI.
    while (j + 3 < rec.size() && rec[j] == 0xFF && rec[j + 1] != 0xDA)
      j += 2 + (size_t(rec[j + 2]) << 8 | rec[j + 3]);
    while (j + 1 < rec.size() && !(rec[j] == 0xFF && rec[j + 1] == 0xD9))
      ++j;
    out.emplace_back(rec.begin() + long(i), rec.begin() + long(std::min(j + 2, rec.size())));
    i = j + 2;
  }
  return out;
}

inline bool jpeginfoOk(const Bytes& jpg)
{
  static int n = 0;
  const std::string f = path("ji" + std::to_string(n++) + ".jpg");
  writeFile(f, jpg);
  return run("jpeginfo -c '" + f + "' | grep -qw OK");
}

// djpeg's picture of a JPEG file (PNM bytes), -grayscale for luma alone.
inline Bytes djpeg(const Bytes& jpg, bool gray = false)
{
  static int n = 0;
  const std::string f = path("dj" + std::to_string(n) + ".jpg"), o = path("dj" + std::to_string(n++) + ".pnm");
  writeFile(f, jpg);
  if (!run(std::string("djpeg ") + (gray ? "-grayscale " : "") + "-pnm -outfile '" + o + "' '" + f + "'"))
    return {};
  return readFile(o);
}

// Pixels of a binary PNM (header skipped), and its size.
inline Bytes pnmPixels(const Bytes& pnm, int* w, int* h)
{
  int fields = 0, vals[3] = {};
  size_t i = 2;
  while (fields < 3 && i < pnm.size()) {
    while (i < pnm.size() && isspace(pnm[i]))
      ++i;
    int v = 0;
    while (i < pnm.size() && isdigit(pnm[i]))
      v = v * 10 + (pnm[i++] - '0');
    vals[fields++] = v;
  }
  ++i;
  *w = vals[0];
  *h = vals[1];
  return i <= pnm.size() ? Bytes(pnm.begin() + long(i), pnm.end()) : Bytes{};
}

} // namespace kvjpegtest
