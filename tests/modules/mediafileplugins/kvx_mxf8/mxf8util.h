// Helpers of the OP1a writer tests: the tools' folder, and a file's stored
// pictures as ffmpeg's stream copy and as our reader give them.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipcore.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "tcconv.h"
#include "toolrun.h"

namespace mxf8test {

// A program of the build, for a shell line that puts it in single quotes.
// In a sanitizer build it runs through the wrapper that runs it again when
// the leak tracer crashed at its exit (the quotes close and open around the
// two words).
inline std::string tool(const char* name)
{
  const char* tools = getenv("LUMRIX_TOOLS");
  const std::string path = std::string(tools ? tools : ".") + "/" + name;
#ifdef LUMRIX_SANITIZER_RUN
  return std::string(LUMRIX_SANITIZER_RUN) + "' '" + path;
#else
  return path;
#endif
}

// A store of the test's own while it lives (the programs it runs read it),
// the program's store again afterwards.
class ScratchStore {
public:
  explicit ScratchStore(const char* tag)
      : m_config(getenv("LUMRIX_CONFIG_DIR") ? getenv("LUMRIX_CONFIG_DIR") : ""),
        m_log(getenv("LUMRIX_LOG_DIR") ? getenv("LUMRIX_LOG_DIR") : ""), m_scratch(new lumrixtest::ConfigScratch(tag))
  {
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  ~ScratchStore()
  {
    m_scratch.reset();
    setenv("LUMRIX_CONFIG_DIR", m_config.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_log.c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;
  // A value on disk, as another process reads it.
  void set(const char* key, const char* name, uint32_t value)
  {
    kvCFGValueDword(KV_CFG_SHARED, key, name, &value, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    kvCFGClose(KV_CFG_SHARED, 0);
  }

private:
  std::string m_config, m_log;
  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
};

// An OP1a target of 64x48 pictures of `code` (no sound) opened through the
// host with its file information; null when either step fails.
inline MFHANDLE openSmallPictureTarget(const std::string& path, uint32_t code, uint16_t bits, uint32_t rate,
                                       uint32_t scale)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 172);
  if (!h) return nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 64;
  vid.bmi.height = 48;
  vid.bmi.bitCount = bits;
  vid.fccHandler = vid.bmi.compression = code;
  vid.rate = rate;
  vid.scale = scale;
  XJQINFO info;
  xjqInfoInit(&info);
  if (mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &info) != 0) {
    mfClose(&h);
    return nullptr;
  }
  return h;
}

inline std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The MD5 column of ffmpeg's framemd5 of a stream copy of the pictures.
inline std::vector<std::string> packetMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(lumrixtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
  return out;
}

// The MD5 of each stored picture our reader gives (mfreadall -c).
inline std::vector<std::string> ourPacketMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(lumrixtest::run("'" + tool("mfreadall") + "' -c '" + path + "' 2>/dev/null"))) {
    const size_t m = l.find(" md5 ");
    if (l.rfind("frame ", 0) == 0 && m != std::string::npos) out.push_back(l.substr(m + 5));
  }
  return out;
}

// "eos" when GStreamer's MXF demuxer reads the file to its end.
inline std::string gstreamerEnd(const std::string& path)
{
  return lumrixtest::run("gst-launch-1.0 -q filesrc location='" + path +
                         "' ! mxfdemux name=d d. ! fakesink >/dev/null 2>&1 && echo eos");
}

// One mediainfo --Inform answer, without its last line end.
inline std::string mediainfoField(const std::string& path, const std::string& inform)
{
  std::string v = lumrixtest::run("mediainfo --Inform='" + inform + "' '" + path + "'");
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// Our reader's start timecode of a file as text ("" when it opens none).
inline std::string ourTimecode(const std::string& path)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) return "";
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO inf;
  xjqInfoInit(&inf);
  uint32_t vm = 0, am = 0;
  mfChannels(&h, &vm, &am, nullptr);
  std::string text;
  if (mfGetFileInfo(&h, vm | am, &sys, &vid, &aud, &inf) == 0) {
    const int32_t frames = xjqInfoNumber(&inf, XJQID_TIMECODE), type = xjqInfoNumber(&inf, XJQID_TIMECODE_TYPE);
    char t[16] = {};
    if (frames >= 0 && type > 0 && tcconvFramesToText(uint32_t(frames), TCCONV_FMT_TEXT | uint32_t(type), t)) text = t;
  }
  for (char*& t : inf.text) {
    KVFree(t);
    t = nullptr;
  }
  mfClose(&h);
  return text;
}

// What every copy's description says, beside its frames and samples:
// ffprobe silent and its timecode; mediainfo's OP-1a, "Closed / Complete",
// picture format, scan type, channels and first timecode; GStreamer's
// demuxer to the end; our reader's timecode and first channel pair.
struct Described {
  const char* format;    // mediainfo's picture format
  const char* scan;      // mediainfo's scan type (x264's interlaced AVC-Intra: "MBAFF")
  int channels;          // sound channels of all tracks
  const char* timecode;  // the first frame's, as ffprobe gives it
  bool gstreamer = true; // false: GStreamer refuses the standard 625-line 2vuy descriptor
};

inline void expectDescribedAsWritten(const std::string& out, const Described& d)
{
  EXPECT_EQ(lumrixtest::run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(lumrixtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'"),
            d.timecode);
  EXPECT_EQ(mediainfoField(out, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete");
  EXPECT_EQ(mediainfoField(out, "Video;%Format%|%ScanType%"), std::string(d.format) + "|" + d.scan);
  int channels = 0;
  for (const std::string& l : lines(mediainfoField(out, "Audio;%Channel(s)%\\n"))) channels += atoi(l.c_str());
  EXPECT_EQ(channels, d.channels);
  const std::vector<std::string> tcs = lines(mediainfoField(out, "Other;%TimeCode_FirstFrame%\\n"));
  EXPECT_FALSE(tcs.empty());
  if (!tcs.empty()) {
    EXPECT_EQ(tcs[0], d.timecode);
  }
  if (d.gstreamer && lumrixtest::haveTool("gst-launch-1.0")) {
    EXPECT_EQ(gstreamerEnd(out), "eos");
  }
  EXPECT_EQ(ourTimecode(out), d.timecode);
  // Our reader's first pair: ffmpeg's first two channels of the file.
  if (d.channels >= 2) {
    const int tracks = int(lines(lumrixtest::run("ffprobe -v error -select_streams a -show_entries stream=index -of "
                                                 "csv=p=0 '" + out + "'"))
                               .size());
    std::string merge;
    for (int t = 0; t < tracks; ++t) merge += "[0:a:" + std::to_string(t) + "]";
    if (tracks > 1) merge += "amerge=inputs=" + std::to_string(tracks) + ",";
    const std::string ours = lumrixtest::runBytes("'" + tool("mfreadall") + "' -a 0 '" + out + "' 2>/dev/null");
    const std::string theirs = lumrixtest::runBytes("ffmpeg -v error -i '" + out + "' -filter_complex '" + merge +
                                                    "pan=stereo|c0=c0|c1=c1' -c:a pcm_s32le -f s32le -");
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == theirs) << "our reader's first pair: " << ours.size() << " bytes, ffmpeg's " << theirs.size();
  }
}

// CRC-32 (zlib's) of bytes, as mfreadall prints it.
inline std::string crc32Hex(const char* p, size_t n)
{
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= uint8_t(p[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", c ^ 0xFFFFFFFFu);
  return hex;
}

// The CRC-32 of each decoded picture our reader gives (mfreadall's
// threaded decoded reads).
inline std::vector<std::string> ourPictureCrcs(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(lumrixtest::run("'" + tool("mfreadall") + "' '" + path + "' 2>/dev/null"))) {
    const size_t m = l.find(" crc32 ");
    if (l.rfind("frame ", 0) == 0 && m != std::string::npos) out.push_back(l.substr(m + 7));
  }
  return out;
}

// The fields of each packet line of ffmpeg's stream-copy framemd5 of the
// pictures (stream, dts, pts, duration, size, md5, side data ...).
inline std::vector<std::vector<std::string>> packetRows(const std::string& path)
{
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : lines(lumrixtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -"))) {
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> f;
    for (size_t at = 0; at != std::string::npos;) {
      const size_t comma = l.find(',', at);
      std::string v = l.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      v.erase(0, v.find_first_not_of(' '));
      f.push_back(v);
      at = comma == std::string::npos ? comma : comma + 1;
    }
    if (f.size() > 5 && atol(f[3].c_str())) out.push_back(f);
  }
  return out;
}

// Each packet's decode and presentation position in frames, and its MD5
// (side data after it left out).
inline std::vector<std::string> packetTimes(const std::string& path)
{
  std::vector<std::string> out;
  for (const auto& f : packetRows(path)) {
    const long duration = atol(f[3].c_str());
    out.push_back(std::to_string(atol(f[1].c_str()) / duration) + " " + std::to_string(atol(f[2].c_str()) / duration) +
                  " " + f[5]);
  }
  return out;
}

// Each packet's presentation position in frames and its MD5: a stream's
// own decode times (a transport stream's) may differ from the ones an MXF
// index implies, the order shown may not.
inline std::vector<std::string> presentedPackets(const std::string& path)
{
  std::vector<std::string> out;
  for (const auto& f : packetRows(path)) out.push_back(std::to_string(atol(f[2].c_str()) / atol(f[3].c_str())) + " " + f[5]);
  return out;
}

inline std::vector<std::string> md5sOf(const std::vector<std::string>& times)
{
  std::vector<std::string> out;
  for (const std::string& t : times) out.push_back(t.substr(t.rfind(' ') + 1));
  return out;
}

// The picture track's bytes as GStreamer's mxfdemux gives them, and
// whether it reached the end of the file.
inline bool gstPictures(const std::string& mxf, const std::string& dir, std::string* bytes, std::string* log)
{
  const std::string pics = dir + "/gst.pictures";
  *log = lumrixtest::run("timeout 120 gst-launch-1.0 filesrc location='" + mxf +
                         "' ! mxfdemux name=d d.track_2 ! queue ! filesink location='" + pics + "' 2>&1");
  *bytes = lumrixtest::slurp(pics);
  return log->find("Got EOS") != std::string::npos;
}

// The stored pictures of a file one after another (ffmpeg's stream copy).
inline std::string storedPictures(const std::string& path)
{
  return lumrixtest::runBytes("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f rawvideo -");
}

// The md5 of the picture ffmpeg decodes first after a seek to `seconds`
// into a file, and of picture n of a file decoded from its start.
inline std::string seekedPictureMd5(const std::string& path, double seconds)
{
  char at[32];
  snprintf(at, sizeof at, "%.6f", seconds);
  return lumrixtest::run("ffmpeg -v error -ss " + std::string(at) + " -i '" + path +
                         "' -frames:v 1 -f rawvideo - | md5sum");
}
// Every decoded picture's md5, a line each (ffmpeg's framemd5).
inline std::string decodedPictureMd5s(const std::string& path)
{
  return lumrixtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - | grep -v '^#' | awk '{print $NF}'");
}

inline std::string decodedPictureMd5(const std::string& path, int n)
{
  return lumrixtest::run("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(n) +
                         ")' -frames:v 1 -f rawvideo - | md5sum");
}

// GStreamer's demuxer takes the file to its end, every picture whole and
// as the source stores it.
inline void expectGstreamerTakesEveryPicture(const std::string& mxf, const std::string& dir, const std::string& src)
{
  if (!lumrixtest::haveTool("gst-launch-1.0")) return;
  std::string pictures, log;
  EXPECT_TRUE(gstPictures(mxf, dir, &pictures, &log)) << log;
  EXPECT_FALSE(pictures.empty());
  EXPECT_TRUE(pictures == storedPictures(src)) << "GStreamer's pictures differ";
}

// Our reader's caption areas by frame (mfreadall -c), as bytes.
inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ourCaptions(const std::string& path, uint32_t* flagsOut)
{
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  for (const std::string& l : lines(lumrixtest::run("'" + tool("mfreadall") + "' -c '" + path + "' 2>/dev/null"))) {
    if (l.rfind("caption ", 0) != 0) continue;
    const uint32_t frame = uint32_t(std::stoul(l.substr(8)));
    const size_t f = l.find("flags "), b = l.find(" bytes ");
    if (f == std::string::npos || b == std::string::npos) continue;
    if (flagsOut) *flagsOut |= uint32_t(std::stoul(l.substr(f + 6, b - f - 6), nullptr, 16));
    std::vector<uint8_t> bytes;
    for (size_t at = b + 7; at + 1 < l.size(); at += 2) bytes.push_back(uint8_t(std::stoul(l.substr(at, 2), nullptr, 16)));
    out.push_back({frame, bytes});
  }
  return out;
}

// One SCC caption line at 00:00:00:00 of eleven CEA-608 pairs (a
// pop-on "HELLO" with its control codes doubled), written to `path`.
constexpr const char* kSccPairs[11] = {"9420", "9420", "94ae", "94ae", "9452", "9452",
                                       "c845", "cc4c", "4f80", "942f", "942f"};
inline bool writeScc(const std::string& path)
{
  std::string line = "Scenarist_SCC V1.0\n\n00:00:00:00\t";
  for (size_t k = 0; k < 11; ++k) line += std::string(kSccPairs[k]) + (k == 10 ? "\n\n" : " ");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = fputs(line.c_str(), f) >= 0;
  return fclose(f) == 0 && ok;
}

// Our reader gives frame k the line's pair k of kSccPairs as an ST 334
// 608 packet of field 1 (line 21); the frames after the line hold none.
inline void expectSccPairsAPairAFrame(const std::string& path)
{
  uint32_t flags = 0;
  const auto got = ourCaptions(path, &flags);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(flags, 0x20000u);
  for (uint32_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].first, k);
    const uint32_t pair = uint32_t(std::stoul(kSccPairs[k], nullptr, 16));
    const std::vector<uint8_t> want = {21, 0, 1, 4, 0x61, 0x02, 3, 0x95, uint8_t(pair >> 8), uint8_t(pair)};
    EXPECT_EQ(got[k].second, want) << "frame " << k;
  }
}

// The picture descriptor's AVC sub-descriptor: mediainfo reads its items
// (the profile, `profile` as mediainfo names it, and the level those of
// the stream's SPS as ffprobe reads them), and the primer gives each of its 15 items a dynamic tag.
inline void expectAvcSubDescriptor(const std::string& path, const std::string& profile)
{
  const std::string details = lumrixtest::run("mediainfo --Details=1 '" + path + "'");
  EXPECT_NE(details.find("AVC Sub-Descriptor"), std::string::npos) << details;
  const int level = atoi(
      lumrixtest::run("ffprobe -v error -select_streams v -show_entries stream=level -of csv=p=0 '" + path + "'").c_str());
  for (const std::string& item : {"Profile - " + profile + " (",
                                  "Level - L" + std::to_string(level / 10) + (level % 10 ? "." + std::to_string(level % 10) : "") + " (", std::string("Maximum bit rate - 49999872 "),
                                  std::string("Maximum number of B pictures between P or I frames - 2 "),
                                  std::string("Maximum occurring spacing between I frames - 30 ")})
    EXPECT_NE(details.find(item), std::string::npos) << item;
  const std::string bytes = lumrixtest::slurp(path).substr(0, 65536);
  const std::string avcItem("\x06\x0e\x2b\x34\x01\x01\x01\x0e\x04\x01\x06\x06\x01", 13);
  size_t items = 0;
  for (size_t at = bytes.find(avcItem); at != std::string::npos; at = bytes.find(avcItem, at + 1), ++items)
    EXPECT_GE(uint8_t(bytes[at - 2]), 0x80) << "the item at " << at << " has a static tag";
  EXPECT_EQ(items, 15u);
}

} // namespace mxf8test
