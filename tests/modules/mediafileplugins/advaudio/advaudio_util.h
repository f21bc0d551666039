// Helpers of the audio file plug-in tests: fixtures made by sox and ffmpeg,
// reads through the host and the outside tools' decodes.
#pragma once

#include <random>

#include "../plugin_test_util.h"

namespace aat {

inline bool haveSox()
{
  static int have = -1;
  if (have < 0) have = pt::run("sox --version >/dev/null") == 0;
  return have == 1;
}

inline bool haveMediainfo()
{
  static int have = -1;
  if (have < 0) have = pt::run("mediainfo --Version >/dev/null") == 0;
  return have == 1;
}

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// A mode command to an open file (text at data + 9, as the items take it).
inline uint32_t setMode(MFHANDLE* h, int command, int item, int value, const std::string& text = "")
{
  MEDIACMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.command = command;
  cmd.item = item;
  cmd.value = value;
  snprintf(reinterpret_cast<char*>(cmd.data) + 9, 4000, "%s", text.c_str());
  return mfSetMode(h, &cmd);
}

// The file's samples as ffmpeg decodes them: all channels interleaved, as
// signed 16-bit or 32-bit little-endian words.
inline std::vector<uint8_t> ffmpegSamples(const std::string& path, bool wide)
{
  std::vector<uint8_t> out;
  pt::run("ffmpeg -v error -i " + q(path) + " -f " + (wide ? "s32le" : "s16le") + " -", &out);
  return out;
}

inline std::string probe(const std::string& path, const std::string& entries)
{
  std::string s = pt::runText("ffprobe -v error -select_streams a:0 -show_entries " + entries +
                              " -of default=nw=1:nk=1 " + q(path));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// An open source with its audio record.
struct Source {
  MFHANDLE h = nullptr;
  XJQAUDIO aud{};
  XJQSYSTEM sys{};
  XJQINFO info{};
  uint32_t audioMask = 0;
  explicit Source(const std::string& path, uint32_t fileType = 0)
  {
    xjqInfoInit(&info);
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, fileType);
    if (h) {
      mfGetFileInfo(&h, 1, &sys, nullptr, &aud, &info);
      mfChannels(&h, nullptr, &audioMask, nullptr);
    }
  }
  ~Source()
  {
    for (char*& t : info.text) {
      KVFree(t);
      t = nullptr;
    }
    if (h) mfClose(&h);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  uint32_t bytesPerSample() const { return aud.wfx.bitsPerSample > 16 ? 4u : 2u; }

  // Samples [pos, pos + count) of a mask: the result code, the bytes in *out.
  uint32_t read(uint32_t pos, uint32_t count, uint32_t mask, std::vector<uint8_t>* out)
  {
    const uint32_t channels = mask == audioMask && aud.wfx.channels > 2 ? aud.wfx.channels : 2;
    out->assign(size_t(count) * channels * bytesPerSample(), 0);
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = out->data();
    rec.capacity = uint32_t(out->size());
    const uint32_t r = mfReadFrame(&h, pos, count, mask, MF_READ_AUDIO, &rec, nullptr);
    out->resize(r == 0 ? rec.length : 0);
    return r;
  }
};

// Channels [first, first + 2) of interleaved samples of `channels`
// channels (a missing second channel as 0).
inline std::vector<uint8_t> pairOf(const std::vector<uint8_t>& all, uint32_t channels, uint32_t bytes, uint32_t first)
{
  const size_t frames = all.size() / (channels * bytes);
  std::vector<uint8_t> out(frames * 2 * bytes, 0);
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < 2; ++c)
      if (first + c < channels) memcpy(&out[(i * 2 + c) * bytes], &all[(i * channels + first + c) * bytes], bytes);
  return out;
}

// Largest difference of two runs of 32-bit (or 16-bit) samples; SIZE_MAX
// when their sizes differ.
inline int64_t maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t bytes)
{
  if (a.size() != b.size()) return INT64_MAX;
  int64_t worst = 0;
  for (size_t i = 0; i + bytes <= a.size(); i += bytes) {
    int64_t x, y;
    if (bytes == 2) {
      int16_t u, v;
      memcpy(&u, &a[i], 2), memcpy(&v, &b[i], 2);
      x = u, y = v;
    } else {
      int32_t u, v;
      memcpy(&u, &a[i], 4), memcpy(&v, &b[i], 4);
      x = u, y = v;
    }
    worst = std::max(worst, x > y ? x - y : y - x);
  }
  return worst;
}

inline std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t bytes)
{
  if (from >= v.size()) return {};
  return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(std::min(v.size(), from + bytes)));
}

} // namespace aat
