// Fixtures of the frame-file plug-in tests: ffmpeg's frames of a test
// picture, little- and big-endian fields, and a writer object of a plug-in
// opened through its own entries.
#pragma once

#include "plugin_test_util.h"

namespace rt {

// `frames` frames of ffmpeg's testsrc2 as raw `pixFmt` bytes, after the
// optional filter `vf`; empty when ffmpeg fails.
inline std::vector<uint8_t> ffmpegFrames(const pt::TempDir& dir, const char* pixFmt, uint32_t w, uint32_t h,
                                         uint32_t frames, const char* vf = nullptr)
{
  static int serial = 0;
  std::string out = dir.file("ff" + std::to_string(serial++) + ".raw");
  char cmd[1024];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u %s%s -pix_fmt %s -f rawvideo -y '%s'",
           w, h, frames, vf ? "-vf " : "", vf ? vf : "", pixFmt, out.c_str());
  if (pt::run(cmd) != 0) return {};
  return pt::readFile(out);
}

// ffmpeg's conversion of raw frames `in` of `inFmt` to `outFmt` after the
// optional filter `vf` (a pure row or byte shuffle when the formats agree).
inline std::vector<uint8_t> ffmpegConvert(const pt::TempDir& dir, const std::vector<uint8_t>& in, const char* inFmt,
                                          uint32_t w, uint32_t h, const char* outFmt, const char* vf = nullptr)
{
  static int serial = 0;
  std::string src = dir.file("cv" + std::to_string(serial) + ".in");
  std::string out = dir.file("cv" + std::to_string(serial++) + ".out");
  if (!pt::writeFile(src, in.data(), in.size())) return {};
  char cmd[1024];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s' %s%s -pix_fmt %s -f rawvideo -y '%s'", inFmt, w,
           h, src.c_str(), vf ? "-vf " : "", vf ? vf : "", outFmt, out.c_str());
  if (pt::run(cmd) != 0) return {};
  return pt::readFile(out);
}

inline void le32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void be32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
inline void be16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline uint32_t rdle32(const std::vector<uint8_t>& b, size_t at)
{
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint64_t rdle64(const std::vector<uint8_t>& b, size_t at)
{
  return uint64_t(rdle32(b, at)) | uint64_t(rdle32(b, at + 4)) << 32;
}
inline uint32_t rdbe32(const std::vector<uint8_t>& b, size_t at)
{
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint32_t rdbe16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }

// A plug-in object created for writing through the plug-in's entries (the
// host opens these formats for reading only); destroyed, and so closed, by
// finish() or the destructor.
struct Writer {
  pt::Plugin& plugin;
  CAMediaFile* object = nullptr;
  Writer(pt::Plugin& p, const std::string& path, uint32_t type) : plugin(p)
  {
    object = p.open(nullptr, path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_CREATE_ALWAYS, type);
  }
  ~Writer() { finish(); }
  void finish()
  {
    if (object) plugin.destroy(object);
    object = nullptr;
  }
  // Hands the picture record over.
  uint32_t setVideo(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t rate, uint32_t scale,
                    uint32_t totalFrames = 0)
  {
    XJQVIDEO v{};
    v.bmi.size = 40;
    v.bmi.width = w;
    v.bmi.height = h;
    v.bmi.planes = 1;
    v.bmi.bitCount = bits;
    v.bmi.compression = compression;
    v.rate = rate;
    v.scale = scale;
    XJQSYSTEM s{};
    s.totalFrames = totalFrames;
    s.rate = rate;
    s.scale = scale;
    return object->SetFileInfo(1, totalFrames ? &s : nullptr, &v, nullptr, nullptr);
  }
  uint32_t write(uint32_t frame, const uint8_t* data, uint32_t bytes)
  {
    pt::RawFrame f(bytes);
    memcpy(f.buf.data(), data, bytes);
    return object->Write(frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
  }
};

// Every frame of a file opened through the host, read back (last first when
// `backwards`) equal to its `bytes` in `want`.
inline void expectFramesRead(pt::OpenedFile& f, const std::vector<uint8_t>& want, size_t bytes, uint32_t frames,
                             bool backwards = false)
{
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t i = backwards ? frames - 1 - k : k;
    std::vector<uint8_t> got;
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_TRUE(got.size() == bytes && memcmp(got.data(), &want[bytes * i], bytes) == 0) << "frame " << i;
  }
}

// `bytes` written as `name` in `dir`, which the host's open (of `fileType`,
// 0 for any) refuses.
inline void expectOpenRefused(const pt::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                              uint32_t fileType = 0)
{
  std::string path = dir.file(name);
  ASSERT_TRUE(pt::writeFile(path, bytes.data(), bytes.size()));
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, fileType);
  EXPECT_EQ(h, nullptr);
  if (h) mfClose(&h);
}

// A damaged copy of a good file: the field at `at` set to `value`, or the
// file cut to `at` bytes.
struct Damage {
  const char* name;
  size_t at;
  uint32_t value;
  bool cut;
};
// How a damage table writes its fields: rt::le32, rt::be32, rt::be16.
using PutField = void (*)(std::vector<uint8_t>&, size_t, uint32_t);

// Each damaged copy of `good`, named after its row plus `ext`, is refused.
template <size_t N>
void expectDamagedRefused(const pt::TempDir& dir, const std::vector<uint8_t>& good, const Damage (&table)[N],
                          PutField put, const char* ext, uint32_t fileType = 0)
{
  for (const Damage& d : table) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> f = good;
    if (d.cut) f.resize(d.at);
    else put(f, d.at, d.value);
    ASSERT_NO_FATAL_FAILURE(expectOpenRefused(dir, std::string(d.name) + ext, f, fileType));
  }
}

// A file created through the host for writing as `fileType`.
inline MFHANDLE createThroughHost(const std::string& path, uint32_t fileType)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, fileType);
}

// The picture record a caller hands over: RGB (code 0) top-down, YUV as is.
inline XJQVIDEO callerPicture(uint32_t w, uint32_t h, uint32_t bits, uint32_t code, uint32_t rate, uint32_t scale)
{
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = int32_t(w);
  v.bmi.height = code ? int32_t(h) : -int32_t(h);
  v.bmi.planes = 1;
  v.bmi.bitCount = uint16_t(bits);
  v.bmi.compression = code;
  v.rate = rate;
  v.scale = scale;
  return v;
}

} // namespace rt
