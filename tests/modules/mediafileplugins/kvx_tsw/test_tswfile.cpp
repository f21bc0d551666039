// Movies made by ffmpeg (H.264 with B-pictures, HEVC, MPEG-2 4:2:2; 25 and
// 29.97 frames a second; two PCM pairs) copied picture by picture with
// their sound (mfcopy -i) into .ts files: ffprobe reads them without a
// word, ffmpeg finds no continuity error, the PIDs are the program's, the
// decoded pictures and the packet count are the source's, tsreport sees no
// PCR gap, our own reader reads the stored frames ffmpeg reads, and SMPTE
// 302M sound decodes to the source's samples.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "clipcore.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "kvos.h"
#include "mediacmd.h"
#include "../plugin_test_util.h"
#include "realtimeindex.h"
#include "toolrun.h"
#include "udpport.h"

namespace {

using lumrixtest::run;

std::string toolPath(const char* name)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

struct Recipe {
  const char* name;
  const char* video;  // ffmpeg's video options
  const char* rate;
  const char* ext;
  uint8_t streamType;
  const char* audio = "pcm_s16le";  // the source's sound codec
};

const Recipe kRecipes[] = {
    {"h264_bframes_25", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "mov", 0x1b},
    {"h264_interlaced_2997", "-c:v libx264 -preset ultrafast -bf 2 -g 15 -flags +ildct+ilme", "30000/1001", "mov",
     0x1b},
    {"hevc_25", "-c:v libx265 -preset ultrafast -x265-params log-level=error", "25", "mov", 0x24},
    {"mpeg2_422_2997", "-c:v mpeg2video -pix_fmt yuv422p -bf 2 -g 15 -b:v 4M", "30000/1001", "mov", 0x02},
    {"mpeg2_422_mxf", "-c:v mpeg2video -pix_fmt yuv422p -bf 2 -g 15 -b:v 4M", "30000/1001", "mxf", 0x02},
    {"h264_mp4_aac", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "mp4", 0x1b, "aac"},
    {"h264_ts_aac", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "ts", 0x1b, "aac"},
};

std::string scratch()
{
  static const std::string dir = [] {
    char t[] = "/tmp/lumrix-tswfile-XXXXXX";
    return std::string(mkdtemp(t) ? t : "/tmp");
  }();
  return dir;
}

// The source of a recipe (made once), with `pairs` stereo PCM pairs.
std::string source(const Recipe& r, int pairs = 2)
{
  const std::string path = scratch() + "/" + r.name + "_" + std::to_string(pairs) + "." + r.ext;
  if (access(path.c_str(), F_OK) == 0) return path;
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=" + std::string(r.rate) +
                    ":duration=3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -f lavfi -i "
                    "sine=frequency=1000:sample_rate=48000:duration=3 -filter_complex \"[1]asplit[l][r];[l][r]amerge[a1]";
  if (pairs >= 2) cmd += ";[2]asplit[m][n];[m][n]amerge[a2]";
  cmd += "\" -map 0 -map \"[a1]\"";
  if (pairs >= 2) cmd += " -map \"[a2]\"";
  cmd += " " + std::string(r.video) + " -c:a " + r.audio + " " + path + " && echo ok";
  EXPECT_EQ(run(cmd), "ok") << cmd;
  return path;
}

// A file made anew with these bytes.
bool writeFile(const std::string& path, const std::string& bytes)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// mfcopy -i of `src` into a .ts; the program's answer.
int copyToTs(const std::string& src, const std::string& ts)
{
  return system((toolPath("mfcopy") + " -i " + src + " " + ts + " 78 >/dev/null 2>&1").c_str());
}

std::string pictures(const std::string& file)
{
  return run("ffmpeg -v error -i " + file + " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6 | md5sum");
}

std::string videoPackets(const std::string& file)
{
  return run("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
             file + " | grep . | sort -u");
}

// The video packet count alone (ffprobe may add a separator).
std::string videoPacketCount(const std::string& file)
{
  std::string n = videoPackets(file);
  n.erase(std::remove_if(n.begin(), n.end(), [](char ch) { return !isdigit(uint8_t(ch)); }), n.end());
  return n;
}

// The URIs a playlist lists, oldest first.
std::vector<std::string> listedUris(const std::string& playlist)
{
  std::vector<std::string> uris;
  std::istringstream lines(playlist);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') uris.push_back(line);
  return uris;
}

std::string picturesFrom(const std::string& src, int first)
{
  return run("ffmpeg -v error -i " + src + " -map 0:v -vf select='gte(n\\," + std::to_string(first) +
             ")' -fps_mode passthrough -f framemd5 - | grep -v '^#' | cut -d, -f6 | md5sum");
}

// Settings for the copies of one test: a store of their own, and the
// program's own store again afterwards (the copies of later tests write
// their defaults back, which would bring a removed folder back).
class Settings {
public:
  explicit Settings(const char* tag)
      : m_config(getenv("LUMRIX_CONFIG_DIR") ? getenv("LUMRIX_CONFIG_DIR") : ""),
        m_log(getenv("LUMRIX_LOG_DIR") ? getenv("LUMRIX_LOG_DIR") : ""), m_scratch(new lumrixtest::ConfigScratch(tag))
  {
  }
  ~Settings()
  {
    m_scratch.reset();
    setenv("LUMRIX_CONFIG_DIR", m_config.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_log.c_str(), 1);
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

private:
  std::string m_config, m_log;
  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
};

class TswFile : public ::testing::TestWithParam<Recipe> {};

TEST_P(TswFile, CopyReadsBackAsTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "tsreport");
  const Recipe& r = GetParam();
  const std::string src = source(r);
  const std::string ts = scratch() + "/" + r.name + ".ts";
  ASSERT_EQ(copyToTs(src, ts), 0) << r.name;
  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "") << r.name;
  const std::string debug = run("ffmpeg -v debug -i " + ts + " -map 0 -f null - 2>&1");
  EXPECT_EQ(debug.find("Continuity check failed"), std::string::npos) << r.name;
  // Video 2001, the pairs 3001 and 3002, timecode 7001, identity 6001.
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=id -of default=nw=1:nk=1 " + ts + " | grep . | sort -u | tr '\\n' ' '"),
            "0x1771 0x1b59 0x7d1 0xbb9 0xbba ")
      << r.name;
  char type[8];
  snprintf(type, sizeof type, "%02x", r.streamType);
  const std::string tables = run("tsinfo " + ts + " 2>&1");
  EXPECT_NE(tables.find("PID 07d1 (2001) -> Stream type " + std::string(type)), std::string::npos) << r.name;
  for (const char* pid : {"PID 0bb9 (3001) -> Stream type", "PID 0bba (3002) -> Stream type",
                          "PID 1b59 (7001) -> Stream type 06", "PID 1771 (6001) -> Stream type 06"})
    EXPECT_NE(tables.find(pid), std::string::npos) << r.name << " " << pid << "\n" << tables;
  EXPECT_EQ(pictures(ts), pictures(src)) << r.name;
  EXPECT_EQ(videoPackets(ts), videoPackets(src)) << r.name;
  const std::string report = run("tsreport -b " + ts + " 2>&1");
  EXPECT_NE(report.find("Bad (>.1s) gaps: 0"), std::string::npos) << r.name << "\n" << report;
  // The pictures' decoding times advance by one step, the frame's.
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 " + ts +
                " | grep . | awk -F, 'NR>1 {print $1-d} {d=$1}' | sort -u | wc -l"),
            "1")
      << r.name;
  // Every picture's PES starts with a PCR that runs ahead of its DTS.
  std::istringstream lead(run("/usr/bin/python3 " TSW_TEST_TOOLS "/pcr_lead.py " + ts));
  long withPcr = 0, least = 0, most = 0;
  lead >> withPcr >> least >> most;
  const std::string packets = videoPacketCount(ts);
  EXPECT_EQ(std::to_string(withPcr), packets) << r.name;
  EXPECT_GT(least, 0) << r.name;
  EXPECT_LE(most, 90000) << r.name;
  // The sound (AAC from the PCM) lasts as long as the source's, within a
  // frame.
  const double frame = strcmp(r.rate, "25") == 0 ? 1 / 25.0 : 1001 / 30000.0;
  for (const char* pair : {"a:0", "a:1"}) {
    const auto seconds = [pair](const std::string& file) {
      return atof(run("ffmpeg -v error -i " + file + " -map 0:" + pair + " -f s16le - | wc -c").c_str()) /
             (48000.0 * 4);
    };
    EXPECT_NEAR(seconds(ts), seconds(src), frame) << r.name << " " << pair;
  }
}

INSTANTIATE_TEST_SUITE_P(Recipes, TswFile, ::testing::ValuesIn(kRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& i) { return std::string(i.param.name); });

struct ReadCase {
  size_t recipe;    // into kRecipes
  const char* raw;  // ffmpeg's muxer of the bare elementary stream
};

class TswFileReader : public ::testing::TestWithParam<ReadCase> {};

// Our reader's stored frames of the copy, one after another, are the
// elementary stream ffmpeg takes out of it, and decode to ffmpeg's pictures
// of the .ts. H.264's frames are also ffmpeg's packets one for one; HEVC's
// are not a reference there: ffmpeg's parser hands the first zero of a
// picture's four-byte start code to the picture before.
TEST_P(TswFileReader, OurReaderReadsTheStoredFramesFfmpegReads)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const ReadCase& c = GetParam();
  const Recipe& r = kRecipes[c.recipe];
  // Two pairs: each sound PID's timing follows the video's.
  const std::string src = source(r, 2);
  const std::string ts = scratch() + "/reread_" + r.name + ".ts";
  const std::string es = scratch() + "/reread_" + r.name + "." + c.raw;
  ASSERT_EQ(copyToTs(src, ts), 0);
  const std::string ours = run("LUMRIX_LOG_STDERR=0 " + toolPath("mfreadall") + " -c -o " + es + " " + ts +
                               " 2>/dev/null | grep '^frame [0-9]' | sed 's/.*: \\([0-9]*\\) bytes md5 /\\1 /'");
  const long frames = std::count(ours.begin(), ours.end(), '\n') + (ours.empty() ? 0 : 1);
  const std::string packets = videoPacketCount(ts);
  EXPECT_EQ(std::to_string(frames), packets) << r.name;
  EXPECT_EQ(run("md5sum < " + es),
            run("ffmpeg -v error -i " + ts + " -map 0:v -c copy -f " + c.raw + " - | md5sum"))
      << r.name;
  EXPECT_EQ(pictures(es), pictures(ts)) << r.name;
  if (r.streamType == 0x1b) {
    const std::string theirs = run("ffmpeg -v error -i " + ts +
                                   " -map 0:v -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $5\" \"$6}'");
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TswFileReader,
                         ::testing::Values(ReadCase{0, "h264"}, ReadCase{1, "h264"}, ReadCase{2, "hevc"},
                                           ReadCase{3, "mpeg2video"}, ReadCase{4, "mpeg2video"},
                                           ReadCase{5, "h264"}, ReadCase{6, "h264"}),
                         [](const ::testing::TestParamInfo<ReadCase>& i) {
                           return std::string(kRecipes[i.param.recipe].name);
                         });

TEST(TswFileSound, Smpte302mDecodesToTheSourceSamples)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-302m");
  uint32_t off = 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "ForceAACforH264", &off, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  const std::string src = source(kRecipes[0]);
  const std::string ts = scratch() + "/s302m.ts";
  ASSERT_EQ(copyToTs(src, ts), 0);
  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + ts +
                " | grep . | sort -u | tr '\\n' ' '"),
            "s302m ");
  for (const char* pair : {"a:0", "a:1"}) {
    const std::string want = run("ffmpeg -v error -i " + src + " -map 0:" + pair + " -f s32le - | md5sum");
    const std::string got = run("ffmpeg -v error -i " + ts + " -map 0:" + pair + " -f s32le - | md5sum");
    EXPECT_EQ(got, want) << pair;
  }
  EXPECT_EQ(pictures(ts), pictures(src));
}

// The source's pictures opened for reading; its records (the texts of the
// information record left out). Null when it does not open.
MFHANDLE openPictures(const std::string& src, XJQSYSTEM* sys, XJQVIDEO* vid, XJQINFO* info)
{
  MFHANDLE in = mfOpen(src.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!in) return in;
  XJQAUDIO aud{};
  xjqInfoInit(info);
  if (mfGetFileInfo(&in, 1, sys, vid, &aud, info) != 0) mfClose(&in);
  for (char*& t : info->text) {
    KVFree(t);
    t = nullptr;
  }
  return in;
}

// Picture f of `in` into `rec`, its data in `buf` (grown to the picture's
// size); 0 or the read's error.
uint32_t readPicture(MFHANDLE* in, uint32_t f, std::vector<uint8_t>& buf, DFRAME* rec)
{
  memset(rec, 0, sizeof *rec);
  rec->version = DFRAME_VERSION;
  buf.resize(std::max<size_t>(buf.size(), mfReadFrame(in, f, 1, 1, MF_READ_VIDEO, nullptr, nullptr)));
  rec->data = buf.data();
  rec->capacity = uint32_t(buf.size());
  return mfReadFrame(in, f, 1, 1, MF_READ_VIDEO, rec, nullptr);
}

// The audio record of a pair of compressed sound of code `fcc`.
XJQAUDIO compressedSound(uint32_t fcc)
{
  XJQAUDIO aud{};
  aud.fccHandler = fcc;
  aud.wfx.channels = 2;
  aud.wfx.samplesPerSec = 48000;
  aud.wfx.bitsPerSample = 16;
  return aud;
}

struct PassCase {
  const char* name;
  const char* codec;   // ffmpeg's encoder
  const char* format;  // the elementary stream's muxer
  uint32_t fcc;        // the audio record's code
  uint32_t samples;    // a frame's samples
  const char* probed;  // ffprobe's codec name in the .ts
  const char* source = nullptr;  // the source's muxer when not the stream's own (raw AAC in MP4)
};

class TswFilePassThrough : public ::testing::TestWithParam<PassCase> {};

// Compressed frames the host hands (announced by mfSetSysInfo) are carried
// as they come: the elementary stream taken back out of the .ts is the
// source's, byte for byte.
TEST_P(TswFilePassThrough, CompressedFramesLeaveTheStreamByteEqual)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const PassCase& c = GetParam();
  const std::string store = std::string("tswfile-pass-") + c.name;
  Settings config(store.c_str());
  uint32_t off = 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "ForceAACforH264", &off, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  const std::string src = source(kRecipes[0], 1);
  const char* muxer = c.source ? c.source : c.format;
  const std::string es = scratch() + "/pass_" + c.name + "." + muxer;
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:a " +
                std::string(c.codec) + " -f " + muxer + " " + es + " && echo ok"),
            "ok");
  // The source's frames where ffprobe finds them.
  std::vector<std::pair<long, long>> frames;
  {
    std::istringstream lines(run("ffprobe -v error -select_streams a -show_entries packet=pos,size -of csv=p=0 " + es));
    for (std::string line; std::getline(lines, line);) {
      long size = 0, pos = 0;
      if (sscanf(line.c_str(), "%ld,%ld", &size, &pos) == 2) frames.emplace_back(pos, size);
    }
  }
  ASSERT_GT(frames.size(), 50u);
  std::string bytes;
  {
    FILE* f = fopen(es.c_str(), "rb");
    ASSERT_TRUE(f);
    char b[65536];
    for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) bytes.append(b, n);
    fclose(f);
  }

  const std::string ts = scratch() + "/pass_" + c.name + ".ts";
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQINFO info;
  MFHANDLE in = openPictures(src, &sys, &vid, &info);
  ASSERT_TRUE(in);
  XJQAUDIO aud = compressedSound(c.fcc);
  MFHANDLE out = mfOpen(ts.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 78);
  ASSERT_TRUE(out);
  mfSetSysInfo(&out, 3, nullptr, nullptr, &aud, nullptr);
  ASSERT_EQ(mfSetFileInfo(&out, 3, &sys, &vid, &aud, &info), 0u);
  std::vector<uint8_t> buf;
  size_t next = 0;
  uint32_t e = 0;
  for (uint32_t f = 0; f < vid.length && !e; ++f) {
    DFRAME rec;
    e = readPicture(&in, f, buf, &rec);
    if (!e) e = mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    // The sound frames that start before the next picture, after it.
    const double end = double(f + 1) * vid.scale / vid.rate;
    for (; !e && next < frames.size() && double(next) * c.samples / 48000.0 < end; ++next) {
      DFRAME a;
      memset(&a, 0, sizeof a);
      a.version = DFRAME_VERSION;
      a.data = reinterpret_cast<uint8_t*>(&bytes[size_t(frames[next].first)]);
      a.length = a.capacity = uint32_t(frames[next].second);
      e = mfWriteFrame(&out, MF_FRAME_CONTINUE, c.samples, 3, MF_READ_AUDIO, &a, nullptr);
    }
  }
  ASSERT_EQ(e, 0u);
  ASSERT_EQ(mfClose(&out), 0u);
  mfClose(&in);
  // The frames past the pictures' end go out at the close.
  EXPECT_EQ(next, std::min(frames.size(), size_t(std::ceil(double(vid.length) * vid.scale / vid.rate * 48000 / c.samples))));

  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + ts +
                " | grep . | sort -u | tr '\\n' ' '"),
            std::string(c.probed) + " ");
  // The frames sent, as ffmpeg writes them in the stream's own form.
  const std::string sent = run("ffmpeg -v error -i " + es + " -map 0:a -c copy -frames:a " + std::to_string(next) +
                               " -f " + c.format + " - | md5sum");
  EXPECT_EQ(run("ffmpeg -v error -i " + ts + " -map 0:a -c copy -f " + c.format + " - | md5sum"), sent);
  EXPECT_EQ(run("ffmpeg -v error -i " + ts + " -map 0:a -f null - 2>&1"), "");
  EXPECT_EQ(run("ffmpeg -v debug -i " + ts + " -map 0 -f null - 2>&1").find("Continuity check failed"),
            std::string::npos);
  EXPECT_EQ(pictures(ts), pictures(src));
}

// Compressed frames announced once the tables are out cannot change the
// stream: they are refused, not packed as samples.
TEST(TswFilePassThroughLate, CompressedFramesForASampleStreamAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  Settings config("tswfile-pass-late");
  uint32_t off = 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "ForceAACforH264", &off, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  const std::string src = source(kRecipes[0], 1);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQINFO info;
  MFHANDLE in = openPictures(src, &sys, &vid, &info);
  ASSERT_TRUE(in);
  XJQAUDIO aud = compressedSound(0x61632D33u);  // ac-3
  const std::string ts = scratch() + "/pass_late.ts";
  MFHANDLE out = mfOpen(ts.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 78);
  ASSERT_TRUE(out);
  ASSERT_EQ(mfSetFileInfo(&out, 3, &sys, &vid, &aud, &info), 0u);
  std::vector<uint8_t> buf;
  DFRAME rec;
  ASSERT_EQ(readPicture(&in, 0, buf, &rec), 0u);
  ASSERT_EQ(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
  mfSetSysInfo(&out, 3, nullptr, nullptr, &aud, nullptr);
  std::vector<uint8_t> frame(768, 0);
  frame[0] = 0x0B;
  frame[1] = 0x77;
  DFRAME a;
  memset(&a, 0, sizeof a);
  a.version = DFRAME_VERSION;
  a.data = frame.data();
  a.length = a.capacity = uint32_t(frame.size());
  EXPECT_NE(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1536, 3, MF_READ_AUDIO, &a, nullptr), 0u);
  EXPECT_EQ(mfClose(&out), 0u);
  mfClose(&in);
}

const PassCase kPassCases[] = {
    {"ac3", "ac3", "ac3", 0x61632D33u, 1536, "ac3"},     // ac-3
    {"eac3", "eac3", "eac3", 0x65616333u, 1536, "eac3"},  // eac3
    {"mp2", "mp2", "mp2", 0x2E6D7032u, 1152, "mp2"},      // .mp2
    {"aac", "aac", "adts", 0x61616320u, 1024, "aac"},     // aac (with its ADTS headers)
    {"aac_raw", "aac", "adts", 0x6D703461u, 1024, "aac", "mp4"},  // mp4a: raw frames, ADTS added
};
INSTANTIATE_TEST_SUITE_P(Sound, TswFilePassThrough, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

// Two pictures of a 50 frames/s movie handed as the two fields of one
// record of a 25 frames/s stream: each goes out as a PES of its own, half a
// frame apart, and ffmpeg finds the source's pictures.
TEST(TswFileFields, TwoFieldRecordsAreWrittenAsTwoPicturesHalfAFrameApart)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-fields");
  const std::string src = scratch() + "/fields50.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=50:duration=2 -c:v libx264 -preset "
                "ultrafast -bf 0 -g 50 " + src + " && echo ok"),
            "ok");
  const std::string ts = scratch() + "/fields.ts";
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQINFO info;
  MFHANDLE in = openPictures(src, &sys, &vid, &info);
  ASSERT_TRUE(in);
  const uint32_t pictures50 = vid.length;
  ASSERT_EQ(pictures50 % 2, 0u);
  vid.rate = 25;
  vid.scale = 1;
  vid.length = pictures50 / 2;
  MFHANDLE out = mfOpen(ts.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 78);
  ASSERT_TRUE(out);
  ASSERT_EQ(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, &info), 0u);
  std::vector<uint8_t> buf, second;
  uint32_t e = 0;
  for (uint32_t f = 0; f + 1 < pictures50 && !e; f += 2) {
    DFRAME rec;
    e = readPicture(&in, f + 1, buf, &rec);
    second.assign(buf.begin(), buf.begin() + rec.length);
    const size_t need = mfReadFrame(&in, f, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    buf.resize(std::max(buf.size(), need + second.size()));
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    if (!e) e = mfReadFrame(&in, f, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    memcpy(rec.reserved8464, &rec.length, 4);
    memcpy(buf.data() + rec.length, second.data(), second.size());
    rec.length += uint32_t(second.size());
    rec.pictureFlags = DFRAME_TWO_FIELDS;
    if (!e) e = mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  }
  ASSERT_EQ(e, 0u);
  ASSERT_EQ(mfClose(&out), 0u);
  mfClose(&in);

  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(videoPackets(ts), std::to_string(pictures50));
  // Every picture half a frame (1800 ticks) after the one before, shown as
  // it is decoded.
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries packet=pts,dts -of csv=p=0 " + ts +
                " | grep . | awk -F, 'NR>1 && ($2-d != 1800 || $1-$2 != p) {print NR\": \"$0} {d=$2; p=$1-$2}' | head -3"),
            "");
  EXPECT_EQ(pictures(ts), pictures(src));
}

struct ProResCase {
  const char* name;
  int profile;       // prores_ks's profile
  const char* type;  // the stream type ffprobe shows as the tag
};

class TswFileProRes : public ::testing::TestWithParam<ProResCase> {};

// ProRes goes into its private stream type frame for frame: ffprobe finds
// the source's packets (sizes and MD5s, in order), one a frame apart.
TEST_P(TswFileProRes, FramesAreCarriedAsTheyAre)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const ProResCase& c = GetParam();
  Settings config("tswfile-prores");
  const std::string src = scratch() + "/prores_" + c.name + ".mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i "
                "sine=sample_rate=48000:duration=1 -ac 2 -c:v prores_ks -profile:v " +
                std::to_string(c.profile) + " -c:a pcm_s16le " + src + " && echo ok"),
            "ok");
  const std::string ts = scratch() + "/prores_" + c.name + ".ts";
  ASSERT_EQ(copyToTs(src, ts), 0);
  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams 0 -show_entries stream=codec_tag,id -of csv=p=0 " + ts +
                " | grep . | sort -u"),
            std::string(c.type) + ",0x7d1");
  const auto packets = [](const std::string& file, const char* stream) {
    return run("ffprobe -v error -select_streams " + std::string(stream) +
               " -show_data_hash MD5 -show_entries packet=size,data_hash -of csv=p=0 " + file +
               " | tr ',' '\\n' | grep . | tr '\\n' ' '");
  };
  const std::string theirs = packets(src, "v");
  EXPECT_GT(theirs.size(), 25u * 40);
  EXPECT_EQ(packets(ts, "0"), theirs);
  EXPECT_EQ(run("ffprobe -v error -select_streams 0 -show_entries packet=pts,dts -of csv=p=0 " + ts +
                " | grep . | awk -F, 'NR>1 && ($2-d != 3600 || $1 != $2) {print NR\": \"$0} {d=$2}' | head -3"),
            "");
}

const ProResCase kProResCases[] = {
    {"apcn", 2, "0x00b0"},
    {"apch", 3, "0x00b1"},
    {"ap4h", 4, "0x00b4"},
};
INSTANTIATE_TEST_SUITE_P(Flavours, TswFileProRes, ::testing::ValuesIn(kProResCases),
                         [](const ::testing::TestParamInfo<ProResCase>& i) { return std::string(i.param.name); });

// Packed 4:2:2 pictures (stream type 0xEA, which ffmpeg takes for VC-1, so
// tstools reads them back): the stream ts2es takes out is the source's
// pictures byte for byte, and 2vuy decodes to the source's pixels; tsinfo
// sees the packed-picture descriptor with the picture's size and rate.
TEST(TswFilePacked, PackedPicturesComeBackByteForByte)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ts2es", "tsinfo");
  Settings config("tswfile-packed");
  for (const char* layout : {"v210", "2vuy"}) {
    const bool v210 = strcmp(layout, "v210") == 0;
    const std::string src = scratch() + "/packed_" + layout + ".mov";
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 " +
                  std::string(v210 ? "-c:v v210" : "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy") + " " + src +
                  " && echo ok"),
              "ok");
    const std::string ts = scratch() + "/packed_" + layout + ".ts";
    const std::string es = scratch() + "/packed_" + layout + ".es";
    ASSERT_EQ(copyToTs(src, ts), 0) << layout;
    const std::string tables = run("tsinfo -v " + ts + " 2>/dev/null");
    EXPECT_NE(tables.find("PID 07d1 -> Stream ea"), std::string::npos) << tables;
    // Extension 0x14, version 0, 320 x 240, then brat and frat (25/1).
    EXPECT_NE(tables.find("(29 bytes): 14 00 01 40 00 f0"), std::string::npos) << tables;
    EXPECT_NE(tables.find(" 01 00 00 19 " + std::string(v210 ? "80 90" : "80 70")), std::string::npos) << tables;
    ASSERT_EQ(run("ts2es -q -pid 2001 " + ts + " " + es + " && echo ok"), "ok");
    const std::string theirs = run("ffmpeg -v error -i " + src + " -map 0:v -c copy -f data - | md5sum");
    EXPECT_EQ(run("md5sum < " + es), theirs) << layout;
    if (!v210) {
      EXPECT_EQ(run("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -video_size 320x240 -framerate 25 -i " + es +
                    " -f framemd5 - | grep -v '^#' | cut -d, -f6 | md5sum"),
                pictures(src));
    }
  }
}

TEST(TswFileErrors, BadOutputsAreRefusedWithAnError)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string src = source(kRecipes[0]);
  // A folder that does not exist, and a network output this writer does
  // not carry: the copy fails, nothing is claimed written.
  EXPECT_NE(copyToTs(src, "/nonexistent-folder/x.ts"), 0);
  EXPECT_NE(copyToTs(src, "rist://127.0.0.1"), 0);
  // A picture code a transport stream of this writer cannot carry.
  const std::string mjpeg = scratch() + "/mjpeg.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mjpeg " + mjpeg +
                " && echo ok"),
            "ok");
  const std::string refused =
      run(toolPath("mfcopy") + " -i " + mjpeg + " " + scratch() + "/mjpeg.ts 78 2>&1; echo rc=$?");
  EXPECT_NE(refused.find("Unsupported video compressor"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("rc=0"), std::string::npos) << refused;
  // Secrets in an output's name stay out of the writer's log lines.
  const std::string said = run(toolPath("mfcopy") + " -i " + src +
                               " 'srt://127.0.0.1:9?mode=caller&passphrase=topsecret123&key_hex=00ff' 78 2>&1 | "
                               "grep -F kvx_tsw");
  EXPECT_EQ(said.find("topsecret123"), std::string::npos) << said;
  EXPECT_EQ(said.find("00ff"), std::string::npos) << said;
  EXPECT_NE(said.find("passphrase=***"), std::string::npos) << said;
  // A full disk: the writes are answered with an error.
  if (access("/dev/full", W_OK) == 0) {
    const std::string full = scratch() + "/full.ts";
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    EXPECT_NE(copyToTs(src, full), 0);
  }
}

class Cleanup : public ::testing::Environment {
public:
  void TearDown() override { run("rm -rf " + scratch()); }
};
const auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

}  // namespace

namespace {

TEST(TswFileIndex, IndexEntriesPointAtThePicturesFfprobeFinds)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-rtin");
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  for (const Recipe& r : {kRecipes[0], kRecipes[3]}) {
    const std::string src = source(r);
    const std::string ts = scratch() + "/indexed_" + r.name + ".ts";
    const std::string rtin = scratch() + "/indexed_" + r.name + ".rtin";
    ASSERT_EQ(copyToTs(src, ts), 0) << r.name;
    std::string want = run("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " + ts +
                           " | grep . | sed 's/,$//'");
    const size_t pictures = size_t(std::count(want.begin(), want.end(), '\n')) + 1;
    RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
    ASSERT_NE(index, nullptr) << rtin;
    std::string got;
    uint32_t version = 0, blockSize = 0, tracks = 0, writing = 0, frames = 0;
    ASSERT_EQ(ruZuvorGetHeaderInfo(index, &version, &blockSize, &tracks, &writing, &frames, nullptr), 0);
    EXPECT_EQ(frames, pictures) << r.name;
    EXPECT_EQ(writing, 0u) << r.name;
    for (uint32_t i = 0; i < pictures; ++i) {
      uint64_t offset = 0, size = 0, pts = 0;
      uint32_t tc = 0, a = 0, flags = 0, b = 0, c = 0, tc2 = 0, d = 0;
      uint16_t e = 0;
      if (ruZuvorReadEntry(index, 0, i, &offset, &size, &tc, &a, &flags, &b, &c, &tc2, &d, &e, &pts) != 0) break;
      got += std::to_string(size) + "," + std::to_string(offset) + "\n";
    }
    ruZuvorClose(index);
    while (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want) << r.name;
  }
}

}  // namespace

namespace {

// A loopback HTTP server over a folder, stopped with the object.
class FolderServer {
public:
  explicit FolderServer(const std::string& dir) : m_log(dir + ".server.log")
  {
    const std::string pid = run("cd '" + dir + "' && { /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 > '" + m_log +
                                "' 2>&1 & echo $!; }");
    m_pid = atoi(pid.c_str());
    lumrixtest::waitFor([&] { return port() > 0; }, std::chrono::seconds(20));
  }
  ~FolderServer()
  {
    if (m_pid > 0) run("kill " + std::to_string(m_pid));
  }
  int port() const
  {
    const std::string t = lumrixtest::slurp(m_log);
    const size_t at = t.find(" port ");
    return at == std::string::npos ? 0 : atoi(t.c_str() + at + 6);
  }

private:
  std::string m_log;
  int m_pid = 0;
};

TEST(TswFileHls, OnDemandSegmentsPlayEveryFrameOverHttp)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
  if (run("/usr/bin/python3 -c 'import m3u8; print(1)' 2>/dev/null") != "1") {
    if (lumrixtest::onCi()) FAIL() << "python3-m3u8 is needed";
    GTEST_SKIP() << "python3-m3u8 is not installed";
  }
  const Recipe clip{"hls_h264_25", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "mov", 0x1b};
  const std::string src = source(clip, 1);
  const std::string dir = scratch() + "/vod";
  run("mkdir -p " + dir);
  ASSERT_EQ(copyToTs(src, "'hlsvod://" + dir + "/show.m3u8?seconds=2'"), 0);
  const std::string playlist = dir + "/show.m3u8";
  // VOD, ended, durations summing to the clip's 3 s, one segment a 2 s.
  const std::string facts = run("/usr/bin/python3 -c \"import m3u8; p = m3u8.load('" + playlist +
                                "'); print(p.playlist_type, p.is_endlist, round(sum(s.duration for s in p.segments), "
                                "3), len(p.segments), int(p.target_duration))\"");
  EXPECT_EQ(facts, "vod True 3.0 2 2") << lumrixtest::slurp(playlist);
  EXPECT_NE(access((dir + "/show_0.ts").c_str(), F_OK), -1);
  EXPECT_EQ(access((playlist + ".tmp").c_str(), F_OK), -1);
  for (const char* segment : {"show_0.ts", "show_1.ts"})
    EXPECT_EQ(run("ffprobe -v error " + dir + "/" + segment + " 2>&1"), "") << segment;
  FolderServer server(dir);
  ASSERT_GT(server.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/show.m3u8";
  EXPECT_EQ(pictures(url), pictures(src));
  EXPECT_EQ(videoPackets(url), videoPackets(src));
}

TEST(TswFileHls, EncryptedSegmentsDecryptWithTheirKey)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "openssl", "python3");
  const Recipe clip{"hls_h264_25", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "mov", 0x1b};
  const std::string src = source(clip, 1);
  const std::string dir = scratch() + "/sealed";
  run("mkdir -p " + dir);
  ASSERT_EQ(copyToTs(src, "'hlsvod://" + dir + "/show.m3u8?seconds=2&encrypt=1'"), 0);
  const std::string playlist = lumrixtest::slurp(dir + "/show.m3u8");
  // Without an IV setting each segment's IV is its sequence number.
  EXPECT_NE(playlist.find("#EXT-X-KEY:METHOD=AES-128,URI=\"show.key\",IV=0x00000000000000000000000000000000\n"
                          "#EXTINF:2.000,\nshow_0.ts"),
            std::string::npos)
      << playlist;
  EXPECT_NE(playlist.find("IV=0x00000000000000000000000000000001\n#EXTINF:1.000,\nshow_1.ts"), std::string::npos)
      << playlist;
  const std::string key = lumrixtest::slurp(dir + "/show.key");
  ASSERT_EQ(key.size(), 16u);
  // The segment on disk is no transport stream (a cipher byte is the sync
  // byte one time in 256, so many packet starts are counted); decrypted it
  // is a clean one.
  const std::string sealed = lumrixtest::slurp(dir + "/show_1.ts");
  ASSERT_GE(sealed.size(), 64u * 188);
  int syncs = 0;
  for (size_t at = 0; at < 64 * 188; at += 188) syncs += sealed[at] == '\x47';
  EXPECT_LT(syncs, 8) << "of 64 packet starts hold the sync byte";
  const std::string hexKey = run("xxd -p " + dir + "/show.key");
  ASSERT_EQ(run("openssl aes-128-cbc -d -K " + hexKey + " -iv 00000000000000000000000000000001 -in " + dir +
                "/show_1.ts -out " + dir + "/clear_1.ts && echo ok"),
            "ok");
  EXPECT_EQ(lumrixtest::slurp(dir + "/clear_1.ts")[0], '\x47');
  EXPECT_EQ(run("ffprobe -v error " + dir + "/clear_1.ts 2>&1"), "");
  EXPECT_EQ(access((dir + "/show_0.tmp.ts").c_str(), F_OK), -1);
  // ffmpeg fetches the key and decrypts every picture over HTTP.
  FolderServer server(dir);
  ASSERT_GT(server.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/show.m3u8";
  EXPECT_EQ(pictures(url), pictures(src));
  // A key file outside the playlist's folder, or a short key, is refused.
  for (const char* options : {"encrypt=1&key_file=../outside.key", "encrypt=1&key_hex=00112233"}) {
    const std::string said = run(toolPath("mfcopy") + " -i " + src + " 'hlsvod://" + dir + "/refused.m3u8?" +
                                 options + "' 78 2>&1; echo rc=$?");
    EXPECT_NE(said.find("Unable to open HLS output"), std::string::npos) << said;
    EXPECT_EQ(said.find("rc=0"), std::string::npos) << said;
    // The writer's own lines keep the key out.
    const std::string ours = run(toolPath("mfcopy") + " -i " + src + " 'hlsvod://" + dir + "/refused.m3u8?" +
                                 options + "' 78 2>&1 | grep -F '(kvx_tsw)'");
    EXPECT_EQ(ours.find("00112233"), std::string::npos) << ours;
  }
  EXPECT_EQ(access((scratch() + "/outside.key").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/refused_0.ts").c_str(), F_OK), -1);
}

}  // namespace

namespace {

TEST(TswFileRanges, SingleFileRangesStartOnPacketsAndPlayThrough)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  if (run("/usr/bin/python3 -c 'import m3u8; print(1)' 2>/dev/null") != "1") {
    if (lumrixtest::onCi()) FAIL() << "python3-m3u8 is needed";
    GTEST_SKIP() << "python3-m3u8 is not installed";
  }
  Settings config("tswfile-ranges");
  uint32_t one = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "SecondsPerSegment", &one, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  const std::string src = source(kRecipes[0]);
  const std::string ts = scratch() + "/ranged.ts";
  const std::string list = scratch() + "/ranged.m3u8";
  ASSERT_EQ(copyToTs(src, ts), 0);
  // offset,length per range (the GOP is 25 pictures: one range a second).
  const std::string ranges = run("/usr/bin/python3 -c \"import m3u8; p = m3u8.load('" + list +
                                 "'); print(' '.join(s.byterange.split('@')[1] + ',' + s.byterange.split('@')[0] "
                                 "for s in p.segments), p.is_endlist)\"");
  const std::string bytes = lumrixtest::slurp(ts);
  ASSERT_FALSE(bytes.empty());
  std::istringstream in(ranges);
  uint64_t expectAt = 0;
  int count = 0;
  for (std::string item; in >> item;) {
    if (item == "True") break;
    const uint64_t at = std::stoull(item.substr(0, item.find(',')));
    const uint64_t length = std::stoull(item.substr(item.find(',') + 1));
    EXPECT_EQ(at, expectAt) << ranges;
    ASSERT_LT(at, bytes.size());
    EXPECT_EQ(at % 188, 0u) << ranges;
    EXPECT_EQ(uint8_t(bytes[at]), 0x47) << at;
    // Each range opens with the program tables (PID 0).
    EXPECT_TRUE(bytes.substr(at, 188 * 4).find(std::string("\x47\x40\x00", 3)) != std::string::npos) << at;
    expectAt = at + length;
    ++count;
  }
  EXPECT_EQ(expectAt, bytes.size()) << ranges;
  EXPECT_EQ(count, 3) << ranges;
  EXPECT_NE(ranges.find("True"), std::string::npos) << ranges;
  EXPECT_NE(lumrixtest::slurp(list).find("#EXT-X-PROGRAM-DATE-TIME:"), std::string::npos);
  EXPECT_EQ(pictures(list), pictures(src));
}

}  // namespace

namespace {

// Loop recording, one-second files of which the newest two are kept: each
// file is a clean stream of its second of pictures with an index of its
// own; the playlist lists the ranges of the kept files only, from sequence
// 1, and plays them; the file that left took its index with it.
TEST(TswFileLoop, LoopFilesRollOverWithTheirOwnIndexAndAWindowOfTwo)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-loop");
  for (const auto& v : {std::make_pair("LoopSegmentLength", 1u), std::make_pair("LoopSegmentsToSave", 2u),
                        std::make_pair("SecondsPerSegment", 1u)}) {
    uint32_t value = v.second;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", v.first, &value, 1), 0);
  }
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  const std::string src = source(kRecipes[0]);  // 3 s, a key picture every second
  const std::string dir = scratch() + "/loop";
  run("mkdir -p " + dir);
  ASSERT_EQ(copyToTs(src, dir + "/rec.ts"), 0);
  EXPECT_EQ(run("ls " + dir + " | tr '\\n' ' '"), "rec.m3u8 rec_1.rtin rec_1.ts rec_2.rtin rec_2.ts ");
  std::string joined;
  for (int n = 1; n <= 2; ++n) {
    const std::string file = dir + "/rec_" + std::to_string(n) + ".ts";
    EXPECT_EQ(run("ffprobe -v error " + file + " 2>&1"), "") << n;
    joined += lumrixtest::slurp(file);
    // Its own index: one entry a picture, at the places ffprobe finds.
    const std::string want = run("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " +
                                 file + " | grep . | sed 's/,$//'");
    RuZuvorFile* index = ruZuvorOpen((dir + "/rec_" + std::to_string(n) + ".rtin").c_str(), RUZUVOR_READ, nullptr);
    ASSERT_NE(index, nullptr) << n;
    uint32_t version = 0, blockSize = 0, tracks = 0, writing = 0, frames = 0;
    ASSERT_EQ(ruZuvorGetHeaderInfo(index, &version, &blockSize, &tracks, &writing, &frames, nullptr), 0);
    EXPECT_EQ(frames, 25u) << n;
    std::string got;
    for (uint32_t i = 0; i < frames; ++i) {
      uint64_t offset = 0, size = 0, pts = 0;
      uint32_t tc = 0, a = 0, flags = 0, b = 0, c = 0, tc2 = 0, d = 0;
      uint16_t e = 0;
      if (ruZuvorReadEntry(index, 0, i, &offset, &size, &tc, &a, &flags, &b, &c, &tc2, &d, &e, &pts) != 0) break;
      got += (got.empty() ? "" : "\n") + std::to_string(size) + "," + std::to_string(offset);
    }
    ruZuvorClose(index);
    EXPECT_EQ(got, want) << n;
  }
  const std::string all = dir + "/joined.ts";
  ASSERT_TRUE(writeFile(all, joined));
  EXPECT_EQ(pictures(all), picturesFrom(src, 25));
  const std::string list = lumrixtest::slurp(dir + "/rec.m3u8");
  EXPECT_NE(list.find("#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1.000,\n#EXT-X-BYTERANGE:"), std::string::npos) << list;
  EXPECT_EQ(list.find("rec_0.ts"), std::string::npos) << list;
  EXPECT_EQ(listedUris(list), (std::vector<std::string>{"rec_1.ts", "rec_2.ts"})) << list;
  EXPECT_NE(list.find("#EXT-X-ENDLIST"), std::string::npos) << list;
  EXPECT_EQ(pictures(dir + "/rec.m3u8"), picturesFrom(src, 25));
}

}  // namespace

namespace {

size_t segmentFiles(const std::string& dir)
{
  return size_t(atoi(run("ls " + dir + " | grep -c '^show_[0-9]*\\.ts$'").c_str()));
}

TEST(TswFileHls, LiveWindowKeepsTheNewestAndCleansUpOnlyItsOwn)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Recipe clip{"live_h264_25", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "mov", 0x1b};
  const std::string src = source(clip, 1);  // 3 s: three one-second segments
  const std::string dir = scratch() + "/live";
  run("mkdir -p " + dir);
  ASSERT_EQ(copyToTs(src, "'hls://" + dir + "/show.m3u8?seconds=1&window=2&cleanup=0'"), 0);
  std::string playlist = lumrixtest::slurp(dir + "/show.m3u8");
  // The newest two listed, from sequence 1; the one that left is deleted.
  EXPECT_NE(playlist.find("#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1.000,\nshow_1.ts\n#EXTINF:1.000,\nshow_2.ts\n"),
            std::string::npos)
      << playlist;
  EXPECT_EQ(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
  EXPECT_EQ(playlist.find("#EXT-X-PLAYLIST-TYPE"), std::string::npos) << playlist;
  EXPECT_EQ(segmentFiles(dir), 2u);
  EXPECT_EQ(pictures(dir + "/show_2.ts"), run("ffmpeg -v error -i " + src +
                                              " -map 0:v -vf select='gte(n\\,50)' -fps_mode passthrough -f framemd5 - "
                                              "| grep -v '^#' | cut -d, -f6 | md5sum"));
  // A second recording into the folder goes on after its numbers and, with
  // clean-up, deletes its own segments and playlist but not the first's.
  ASSERT_EQ(copyToTs(src, "'hlslive://" + dir + "/show.m3u8?seconds=1&window=2'"), 0);
  EXPECT_EQ(access((dir + "/show.m3u8").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/show_3.ts").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/show_5.ts").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/show_1.ts").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir + "/show_2.ts").c_str(), F_OK), 0);
}

// A window of five over eight one-second segments: the playlist never
// lists more than five, the folder (watched all through the copy) never
// holds more than six, the one being written beside those listed.
TEST(TswFileHls, WindowOfFiveListsFiveAndKeepsAtMostSix)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string src = scratch() + "/window5.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=8 -c:v libx264 -preset "
                "ultrafast -g 25 " + src + " && echo ok"),
            "ok");
  const std::string dir = scratch() + "/window5";
  run("rm -rf " + dir + " && mkdir -p " + dir);
  // The watcher counts until the copy's process has ended.
  const std::string most = run(
      "{ " + toolPath("mfcopy") + " -i " + src + " 'hls://" + dir +
      "/show.m3u8?seconds=1&window=5&cleanup=0' 78 >/dev/null 2>&1 & } ; p=$!; most=0; lists=0; "
      "while kill -0 $p 2>/dev/null; do n=$(ls " + dir + " | grep -c '\\.ts$'); [ $n -gt $most ] && most=$n; "
      "l=$(grep -c '^show_' " + dir + "/show.m3u8 2>/dev/null); [ \"${l:-0}\" -gt $lists ] && lists=$l; done; "
      "wait $p; r=$?; n=$(ls " + dir + " | grep -c '\\.ts$'); [ $n -gt $most ] && most=$n; echo $r $most $lists");
  int rc = -1, files = 0, listed = 0;
  ASSERT_EQ(sscanf(most.c_str(), "%d %d %d", &rc, &files, &listed), 3) << most;
  EXPECT_EQ(rc, 0);
  EXPECT_LE(files, 6);
  EXPECT_GE(files, 5);
  EXPECT_LE(listed, 5);
  const std::string playlist = lumrixtest::slurp(dir + "/show.m3u8");
  EXPECT_EQ(listedUris(playlist).size(), 5u) << playlist;
  EXPECT_NE(playlist.find("#EXT-X-MEDIA-SEQUENCE:3\n"), std::string::npos) << playlist;
  EXPECT_EQ(segmentFiles(dir), 5u);
}

}  // namespace

namespace {

// Copies the pictures of `src` into `target` in this process: memory files
// live in the process that writes them. 0, or the first error.
uint32_t copyPicturesHere(const std::string& src, const std::string& target,
                          const std::function<void(uint32_t, DFRAME*)>& touch = nullptr,
                          const std::function<void(XJQVIDEO*)>& video = nullptr)
{
  MFHANDLE in = mfOpen(src.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!in) return 1;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO info;
  xjqInfoInit(&info);
  uint32_t videoMask = 0, audioMask = 0;
  mfChannels(&in, &videoMask, &audioMask, nullptr);
  mfGetFileInfo(&in, videoMask, &sys, &vid, &aud, &info);
  if (video) video(&vid);
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  MFHANDLE out = mfOpen(target.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 78);
  uint32_t e = out ? mfSetFileInfo(&out, videoMask, &sys, &vid, nullptr, &info) : 2;
  std::vector<uint8_t> buf;
  for (uint32_t f = 0; f < vid.length && !e; ++f) {
    DFRAME rec;
    e = readPicture(&in, f, buf, &rec);
    if (!e && touch) touch(f, &rec);
    if (!e) e = mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
  }
  if (out && mfClose(&out) != 0 && !e) e = 3;
  mfClose(&in);
  return e;
}

// The bytes of a memory file, "<missing>" when there is none.
std::string memoryFile(const std::string& name)
{
  KVHANDLE h = kvOSCreateFile(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return "<missing>";
  std::string s(size_t(std::max<int64_t>(kvOSGetFileSizeEx(h, nullptr), 0)), '\0');
  uint32_t got = 0;
  if (!kvOSReadFile(h, &s[0], uint32_t(s.size()), &got, nullptr)) got = 0;
  kvOSCloseFile(h);
  s.resize(got);
  return s;
}

// Live HLS into memory, from the name's options or from the settings: the
// playlist on disk and in memory lists "memory://" segments that a reader
// of the process's memory files gets whole, ffmpeg decodes them to the
// source's pictures, nothing of them is on disk, the window holds in
// memory, numbers go on after those in memory, and clean-up takes only
// what the output wrote.
TEST(TswFileHls, SegmentsInMemoryAreReadBackAndDecodeToTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Recipe clip{"live_h264_25", "-c:v libx264 -preset ultrafast -bf 2 -g 25", "25", "mov", 0x1b};
  const std::string src = source(clip, 1);  // 3 s: three one-second segments
  const struct {
    const char* tag;
    const char* options;  // of the name
    bool settings;        // the same through the HLSLive settings
    const char* base;
    size_t listed;
  } kCases[] = {
      {"options", "?storage=memory&seconds=1&window=2&cleanup=0", false, "mshow", 2},
      {"settings", "", true, "sshow", 3},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.tag);
    Settings config(k.tag);
    const std::string dir = scratch() + "/memhls_" + k.tag;
    run("mkdir -p " + dir + "/aside");
    if (k.settings) {
      for (const auto& v : {std::make_pair("HLSLiveSegmentStorage", 0u), std::make_pair("HLSLivePlaylistSegments", 5u),
                            std::make_pair("HLSLiveCleanUp", 0u), std::make_pair("HLSLiveSecondsPerSegment", 1u)}) {
        uint32_t value = v.second;
        ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", v.first, &value, 1), 0);
      }
      char aside[] = "aside";
      ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "HLSLiveTempDirectory", aside, nullptr, 1),
                0);
    }
    const std::string base = k.base;
    ASSERT_EQ(copyPicturesHere(src, "hls://" + dir + "/" + base + ".m3u8" + k.options), 0u);
    const std::string playlist = lumrixtest::slurp(dir + "/" + base + ".m3u8");
    EXPECT_EQ(memoryFile("memory://" + base + ".m3u8"), playlist);
    const std::vector<std::string> uris = listedUris(playlist);
    ASSERT_EQ(uris.size(), k.listed) << playlist;
    const size_t first = 3 - k.listed;
    EXPECT_NE(playlist.find("#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n"), std::string::npos) << playlist;
    std::string joined;
    for (size_t i = 0; i < uris.size(); ++i) {
      EXPECT_EQ(uris[i], "memory://" + base + "_" + std::to_string(first + i) + ".ts");
      const std::string bytes = memoryFile(uris[i]);
      ASSERT_GT(bytes.size(), 188u) << uris[i];
      EXPECT_EQ(bytes.size() % 188, 0u) << uris[i];
      const std::string copy = dir + "/got-" + std::to_string(i) + ".ts";
      ASSERT_TRUE(writeFile(copy, bytes));
      EXPECT_EQ(run("ffprobe -v error " + copy + " 2>&1"), "") << uris[i];
      joined += bytes;
    }
    // Left the window: gone from memory as well.
    for (size_t n = 0; n < first; ++n)
      EXPECT_EQ(memoryFile("memory://" + base + "_" + std::to_string(n) + ".ts"), "<missing>") << n;
    const std::string all = dir + "/joined.ts";
    ASSERT_TRUE(writeFile(all, joined));
    EXPECT_EQ(pictures(all), picturesFrom(src, int(first) * 25));
    // No segment on disk, none left aside.
    EXPECT_EQ(run("ls " + dir + " " + dir + "/aside | grep -c '_[0-9]*\\(\\.tmp\\)\\?\\.ts$'"), "0");
    if (k.settings) {
      // Missing settings are stored with the live defaults.
      uint32_t endList = 7;
      EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "HLSLiveWriteEndList", &endList, 0), 0);
      EXPECT_EQ(endList, 0u);
      continue;
    }
    // A second recording of the name goes on after the numbers in memory
    // and, cleaning up, takes only its own.
    ASSERT_EQ(copyPicturesHere(src, "hls://" + dir + "/" + base + ".m3u8?storage=mem&seconds=1&window=2"), 0u);
    EXPECT_EQ(access((dir + "/" + base + ".m3u8").c_str(), F_OK), -1);
    EXPECT_EQ(memoryFile("memory://" + base + ".m3u8"), "<missing>");
    for (int n = 1; n <= 5; ++n)
      EXPECT_EQ(memoryFile("memory://" + base + "_" + std::to_string(n) + ".ts") != "<missing>", n <= 2) << n;
  }
  // A temporary folder outside the playlist's is refused.
  Settings config("memhls-outside");
  char outside[] = "../elsewhere";
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "HLSLiveTempDirectory", outside, nullptr, 1), 0);
  EXPECT_NE(copyPicturesHere(src, "hls://" + scratch() + "/memhls_options/refused.m3u8?storage=memory"), 0u);
  EXPECT_EQ(memoryFile("memory://refused_0.ts"), "<missing>");
}

}  // namespace

namespace {

// A CEA-708 caption distribution packet at 25 frames a second with one
// 608 field-1 pair (by default one that changes with the frame).
std::vector<uint8_t> captionPacket(uint32_t frame, int first = -1, int second = -1)
{
  const uint8_t b1 = first < 0 ? uint8_t(0x80 | (frame & 0x7F)) : uint8_t(first);
  const uint8_t b2 = second < 0 ? uint8_t(frame * 7) : uint8_t(second);
  std::vector<uint8_t> c = {0x96, 0x69, 0, 0x3F, 0x43, uint8_t(frame >> 8), uint8_t(frame), 0x72, 0xE1,
                            0xFC, b1, b2, 0x74, uint8_t(frame >> 8), uint8_t(frame), 0};
  c[2] = uint8_t(c.size());
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < c.size(); ++i) sum = uint8_t(sum + c[i]);
  c.back() = uint8_t(-sum);
  return c;
}

// The record's caption area as readers fill it: the 7-byte head, then the
// packet.
void setCaptionPacket(DFRAME* rec, const std::vector<uint8_t>& cdp)
{
  std::vector<uint8_t> area = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(cdp.size())};
  area.insert(area.end(), cdp.begin(), cdp.end());
  dframeSetCaptions(rec, DFRAME_CC_DIGITAL, area.data(), uint32_t(area.size()));
}

// Bits of a byte string, most significant first.
struct BitReader {
  const std::string& b;
  size_t at = 0;
  uint32_t get(unsigned width)
  {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i, ++at)
      v = v << 1 | (at / 8 < b.size() ? (uint8_t(b[at / 8]) >> (7 - at % 8) & 1) : 0);
    return v;
  }
};

// Pictures whose records carry caption packets: PID 4001 is declared as
// SMPTE 2038 (registration "VANC"), and each picture's PES, as ffmpeg
// demuxes it, is one ANC packet at line 9, offset 50, DID 0x61 / SDID 0x01
// with parity on every word, the picture's packet as its data, a checksum
// that adds up and '1' bits to the byte's end, at the LTC stream's times.
TEST(TswFileAnc, CaptionPacketsTravelAsSt2038WithParityAndChecksum)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-anc");
  const std::string src = source(kRecipes[0], 1);
  const std::string ts = scratch() + "/anc.ts";
  ASSERT_EQ(copyPicturesHere(src, ts, [](uint32_t f, DFRAME* rec) { setCaptionPacket(rec, captionPacket(f)); }), 0u);
  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(pictures(ts), pictures(src));
  const std::string bytes = lumrixtest::slurp(ts);
  EXPECT_NE(bytes.find(std::string("\x05\x05VANC\x00\xC4\x09SMPTE2038", 18)), std::string::npos);
  const std::string anc = scratch() + "/anc.data";
  ASSERT_EQ(run("ffmpeg -v error -y -i " + ts + " -map 0:i:4001 -c copy -f data " + anc + " && echo ok"), "ok");
  std::istringstream sizes(run("ffprobe -v error -select_streams i:4001 -show_entries packet=size -of csv=p=0 " + ts + " | tr -d ,"));
  const std::string ancTimes =
      run("ffprobe -v error -select_streams i:4001 -show_entries packet=pts -of csv=p=0 " + ts + " | md5sum");
  const std::string ltcTimes =
      run("ffprobe -v error -select_streams i:7001 -show_entries packet=pts -of csv=p=0 " + ts + " | md5sum");
  EXPECT_EQ(ancTimes, ltcTimes);
  const std::string data = lumrixtest::slurp(anc);
  size_t at = 0;
  uint32_t frame = 0;
  const auto parityWord = [](uint32_t w) {
    const uint32_t b = w & 0xFF, p = uint32_t(__builtin_parity(b));
    return (w >> 8 & 1) == p && (w >> 9 & 1) == (p ^ 1);
  };
  for (size_t size; sizes >> size; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_LE(at + size, data.size());
    const std::string packet = data.substr(at, size);
    at += size;
    BitReader r{packet};
    EXPECT_EQ(r.get(6), 0u);
    EXPECT_EQ(r.get(1), 0u);
    EXPECT_EQ(r.get(11), 9u);
    EXPECT_EQ(r.get(12), 50u);
    const uint32_t did = r.get(10), sdid = r.get(10), dc = r.get(10);
    EXPECT_EQ(did, 0x161u);
    EXPECT_EQ(sdid, 0x101u);
    EXPECT_TRUE(parityWord(dc)) << dc;
    const std::vector<uint8_t> cdp = captionPacket(frame);
    ASSERT_EQ(dc & 0xFF, cdp.size());
    uint32_t sum = (did & 0x1FF) + (sdid & 0x1FF) + (dc & 0x1FF);
    std::vector<uint8_t> got;
    for (size_t i = 0; i < cdp.size(); ++i) {
      const uint32_t w = r.get(10);
      EXPECT_TRUE(parityWord(w)) << i;
      got.push_back(uint8_t(w));
      sum += w & 0x1FF;
    }
    EXPECT_EQ(got, cdp);
    const uint32_t checksum = r.get(10);
    EXPECT_EQ(checksum & 0x1FF, sum & 0x1FF);
    EXPECT_EQ(checksum >> 9 & 1, (~checksum >> 8) & 1);
    while (r.at % 8) EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.at / 8, packet.size());
  }
  EXPECT_EQ(frame, 75u);
  EXPECT_EQ(at, data.size());
}

// Caption packets of H.264, HEVC and MPEG-2 pictures go into the pictures
// themselves (A/53 SEI, user data): ffmpeg's decoders find them on every
// picture and its 608 decoder reads the text they spell, and the pictures
// still decode to the source's.
TEST(TswFileAnc, CaptionsInsideThePicturesDecodeAsTheirText)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-cc");
  // Pop-on captions, channel 1: resume caption loading, "HI", end of
  // caption, and a second later erase displayed memory (codes twice, with
  // odd parity); padding between.
  const std::map<uint32_t, std::pair<uint8_t, uint8_t>> kText = {
      {0, {0x94, 0x20}}, {1, {0x94, 0x20}}, {2, {0xC8, 0x49}}, {3, {0x94, 0x2F}},
      {4, {0x94, 0x2F}}, {30, {0x94, 0x2C}}, {31, {0x94, 0x2C}}};
  for (const Recipe& r : {kRecipes[0], kRecipes[2], kRecipes[3]}) {
    SCOPED_TRACE(r.name);
    const std::string src = source(r, 1);
    const std::string ts = scratch() + "/cc_" + r.name + ".ts";
    ASSERT_EQ(copyPicturesHere(src, ts,
                               [&](uint32_t f, DFRAME* rec) {
                                 const auto it = kText.find(f);
                                 const auto p = it != kText.end() ? it->second : std::make_pair<uint8_t, uint8_t>(0x80, 0x80);
                                 setCaptionPacket(rec, captionPacket(f, p.first, p.second));
                               }),
              0u);
    EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
    EXPECT_EQ(pictures(ts), pictures(src));
    EXPECT_EQ(run("ffprobe -v error -select_streams v -show_frames -show_entries frame_side_data=side_data_type "
                  "-of csv=p=0 " + ts + " | grep -c 'A53 Part 4 Closed Captions'"),
              run("ffmpeg -v error -i " + src + " -map 0:v -f framemd5 - | grep -vc '^#'"));
    const std::string srt =
        run("ffmpeg -v error -f lavfi -i 'movie=" + ts + "[out0+subcc]' -map 0:1 -f srt - 2>&1");
    EXPECT_NE(srt.find("}HI<"), std::string::npos) << srt;
  }
}

// HEVC pictures carry their record's time code as a time code SEI:
// ffmpeg's HEVC decoder reads one SMPTE 12 time code a picture, every one
// of those written; with "DisableTcOutput" there is none.
TEST(TswFileAnc, HevcPicturesCarryTheirTimeCode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string src = source(kRecipes[2], 1);  // HEVC, 25 frames a second
  const std::string expect = [] {
    std::string t;
    for (int f = 0; f < 75; ++f) {
      char line[32];
      snprintf(line, sizeof line, "10:00:%02d:%02d\n", f / 25, f % 25);
      t += line;
    }
    return t;
  }();
  for (uint32_t disabled : {0u, 1u}) {
    SCOPED_TRACE(disabled);
    Settings config("tswfile-hevctc");
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "DisableTcOutput", &disabled, 1), 0);
    const std::string ts = scratch() + "/hevctc" + std::to_string(disabled) + ".ts";
    ASSERT_EQ(copyPicturesHere(src, ts, [](uint32_t f, DFRAME* rec) { rec->tc1 = 10 * 3600 * 25 + f; }), 0u);
    EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
    EXPECT_EQ(pictures(ts), pictures(src));
    const std::string got = run("ffprobe -v error -select_streams v -show_frames -show_entries "
                                "frame_side_data=timecode -of default=nw=1:nk=1 " + ts +
                                " | grep -E '^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}$' | uniq | sort");
    EXPECT_EQ(got + (got.empty() ? "" : "\n"), disabled ? std::string() : expect);
  }
}

// A 320 x 240 JPEG 2000 movie of ffmpeg's at 25 frames a second (`extra`:
// more of its options); the empty text when it could not be made.
std::string jpeg2000Movie(const std::string& name, const char* duration, const std::string& extra = "")
{
  const std::string src = scratch() + "/" + name + ".mov";
  const bool made = run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=" +
                        std::string(duration) + " -c:v jpeg2000 " + extra + " " + src + " && echo ok") == "ok";
  return made ? src : std::string();
}

// A JPEG 2000 movie (ffmpeg's, 10:00:00:00) as TR-01: stream type 0x21
// with its J2K descriptor; every picture one unit of the elementary
// stream header (frame rate, the frame's time code, BT.601) and the bare
// code stream (the movie's JP2 wrapper left behind); ffmpeg decodes the
// stream to the source's pictures.
TEST(TswFileJpeg2000, PicturesGoAsTr01UnitsAndDecodeAsTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "tsinfo");
  const std::string src = jpeg2000Movie("j2k", "1", "-pix_fmt yuv422p -timecode 10:00:00:00");
  ASSERT_FALSE(src.empty());
  const std::string ts = scratch() + "/j2k.ts";
  ASSERT_EQ(copyToTs(src, ts), 0);
  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(videoPackets(ts), "25");
  EXPECT_EQ(pictures(ts), pictures(src));
  const std::string tables = run("tsinfo -v " + ts + " 2>/dev/null");
  EXPECT_NE(tables.find("PID 07d1 -> Stream 21"), std::string::npos) << tables;
  std::istringstream units(run("/usr/bin/python3 " TSW_TEST_TOOLS "/tr01.py " + ts + " j2k"));
  int f = 0;
  for (std::string line; std::getline(units, line); ++f) {
    char tc[48];
    snprintf(tc, sizeof tc, " tc=10:00:00:%02d bcol=2 fiel=- bare=1 ", f);
    EXPECT_EQ(line.rfind("frat=1/25 brat=", 0), 0u) << line;
    EXPECT_NE(line.find(tc), std::string::npos) << line;
  }
  EXPECT_EQ(f, 25);
}

// A two-field JPEG 2000 movie (each sample the top field's bare code stream,
// then the bottom's, as ffmpeg encodes the fields; `fiel` top first),
// copied through the host: each unit carries both code streams as they
// were, its header the two fields' sizes and the field order. ffmpeg's
// muxer declares the field's 120 lines: the record is given the frame's.
// A picture declared as two fields that holds one is refused.
TEST(TswFileJpeg2000, TwoFieldPicturesKeepBothCodeStreams)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "tsinfo");
  const std::string dir = scratch() + "/j2k_fields";
  const std::string src = dir + ".mov";
  const std::string make = "mkdir -p " + dir + " && cd " + dir +
                           " && for f in top bottom; do ffmpeg -v error -y -f lavfi -i "
                           "testsrc2=size=320x240:rate=25:duration=0.4 -vf field=$f -c:v jpeg2000 -format j2k -pix_fmt yuv422p "
                           "-f image2 ${f}_%03d.j2k || exit 1; done && for t in top_*.j2k; do cat $t bottom_${t#top_} "
                           "> frame_${t#top_}; done && ffmpeg -v error -y -framerate 25 -i frame_%03d.j2k -c:v copy "
                           "-field_order tt -timecode 10:00:00:00 " + src + " && echo ok";
  ASSERT_EQ(run(make), "ok");
  const std::string ts = scratch() + "/j2k_fields.ts";
  uint32_t flags = 0;
  ASSERT_EQ(copyPicturesHere(src, ts, nullptr,
                             [&](XJQVIDEO* v) {
                               flags = v->pictureFlags;
                               v->bmi.height = 240;
                             }),
            0u);
  EXPECT_EQ(flags & (XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST),
            uint32_t(XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST));
  std::istringstream units(run("/usr/bin/python3 " TSW_TEST_TOOLS "/tr01.py " + ts + " j2k"));
  int f = 0;
  for (std::string line; std::getline(units, line); ++f) {
    SCOPED_TRACE(line);
    char n[16];
    snprintf(n, sizeof n, "%03d", f + 1);
    const std::string top = dir + "/top_" + n + ".j2k", bottom = dir + "/bottom_" + n + ".j2k";
    const std::string sizes = run("stat -c %s " + top + " " + bottom + " | paste -sd,");
    const std::string md5 = run("cat " + top + " " + bottom + " | md5sum | cut -d' ' -f1");
    char tc[48];
    snprintf(tc, sizeof tc, " tc=10:00:00:%02d bcol=2 fiel=2,1 bare=1 ", f);
    EXPECT_NE(line.find(tc), std::string::npos);
    EXPECT_NE(line.find(" " + md5 + " auf=" + sizes), std::string::npos) << sizes << " " << md5;
  }
  EXPECT_EQ(f, 10);
  // A one-field picture declared as two is refused, not written as nothing.
  const std::string single = jpeg2000Movie("j2k_short", "0.08");
  ASSERT_FALSE(single.empty());
  EXPECT_EQ(copyPicturesHere(single, scratch() + "/j2k_one_field.ts", nullptr,
                             [](XJQVIDEO* v) { v->pictureFlags |= XJQVID_FRAMETYPE_FIELDS; }),
            0xE8023012u);
}

// The J2K descriptor by picture size and rate: profile and level 01 01 up
// to 625 lines, 01 04 for 1080 lines at 50 frames a second, else 01 02;
// BT.709 above 625 lines. (The record is declared over the small source.)
TEST(TswFileJpeg2000, DescriptorLevelAndColourFollowTheFormat)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "tsinfo");
  const std::string src = jpeg2000Movie("j2k_short", "0.08");
  ASSERT_FALSE(src.empty());
  const struct {
    int width, height;
    uint32_t rate;
    const char* bytes;  // the descriptor after its tag and length
  } kCases[] = {
      {320, 240, 25, "01 01 00 00 01 40 00 00 00 f0 0b eb c2 00 00 13 12 d0 00 01 00 19 02 3f"},
      {1920, 1080, 50, "01 04 00 00 07 80 00 00 04 38 0b eb c2 00 00 13 12 d0 00 01 00 32 03 3f"},
      {1920, 1080, 25, "01 02 00 00 07 80 00 00 04 38 0b eb c2 00 00 13 12 d0 00 01 00 19 03 3f"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    const std::string ts = scratch() + "/j2k_" + std::to_string(c.height) + "_" + std::to_string(c.rate) + ".ts";
    ASSERT_EQ(copyPicturesHere(src, ts, nullptr,
                               [&](XJQVIDEO* v) {
                                 v->bmi.width = c.width;
                                 v->bmi.height = c.height;
                                 v->rate = c.rate;
                                 v->scale = 1;
                                 v->sampleSize = 0;  // no data rate: 200 Mb/s
                               }),
              0u);
    const std::string tables = run("tsinfo -v " + ts + " 2>/dev/null");
    EXPECT_NE(tables.find("(24 bytes): " + std::string(c.bytes)), std::string::npos) << tables;
  }
}

// JPEG XS frames (ffmpeg has no JPEG XS coder: JPEG 2000 frames declared
// as JPEG XS Main 10-bit) go as stream type 0x32 with the JPEG XS video
// descriptor, each behind its jxes header (brat 140000000 without a data
// rate, 25/1, 10 bits, BT.601, the frame's time code in BCD) and byte for
// byte as the source's.
TEST(TswFileJpegXs, FramesGoBehindTheirJxesHeaderByteForByte)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "tsinfo");
  const std::string src = jpeg2000Movie("jxs_frames", "0.4");
  ASSERT_FALSE(src.empty());
  const std::string ts = scratch() + "/jxs.ts";
  ASSERT_EQ(copyPicturesHere(
                src, ts, [](uint32_t f, DFRAME* rec) { rec->tc1 = 10 * 3600 * 25 + 59 * 25 * 60 + f; },
                [](XJQVIDEO* v) {
                  v->fccHandler = v->bmi.compression = 0x6A78796Du;
                  v->sampleSize = 0;
                }),
            0u);
  const std::string tables = run("tsinfo -v " + ts + " 2>/dev/null");
  EXPECT_NE(tables.find("PID 07d1 -> Stream 32"), std::string::npos) << tables;
  EXPECT_NE(tables.find("(29 bytes): 14 00 01 40 00 f0 08 58 3b 00 01 00 00 19 80 90 00 00 00 00 00 00 00 00 02 06 "
                        "06 06 00"),
            std::string::npos)
      << tables;
  std::istringstream theirs(
      run("ffmpeg -v error -i " + src + " -map 0:v -c copy -f framemd5 - | grep -v '^#' | cut -d, -f6"));
  std::istringstream units(run("/usr/bin/python3 " TSW_TEST_TOOLS "/tr01.py " + ts + " jxs"));
  int f = 0;
  for (std::string line, md5; std::getline(units, line); ++f) {
    ASSERT_TRUE(std::getline(theirs, md5)) << line;
    char want[160];
    snprintf(want, sizeof want, "brat=140000000 frat=01000019 schar=8090 ppih=0 plev=0 colour=06060600 tc=105900%02d%s",
             f, md5.c_str());
    EXPECT_EQ(line, want);
  }
  EXPECT_EQ(f, 10);
}

// The HDR values of the info record ride on every key picture as the
// mastering display and content light level SEI: ffmpeg's header tracer
// reads one of each per key picture with the text's values; ffprobe shows
// them on every HEVC picture (its decoder keeps them from the key picture
// on; ffmpeg 5.1's H.264 decoder leaves them unread). A malformed text
// writes none and says so.
TEST(TswFileHdr, KeyPicturesCarryTheStreamsHdrValues)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string kHdr = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50) CLL(1000,400)";
  const std::string kValues = "display_primaries_x[0] = 13250\ndisplay_primaries_y[0] = 34500\n"
                              "display_primaries_x[1] = 7500\ndisplay_primaries_y[1] = 3000\n"
                              "display_primaries_x[2] = 34000\ndisplay_primaries_y[2] = 16000\n"
                              "white_point_x = 15635\nwhite_point_y = 16450\n"
                              "max_display_mastering_luminance = 10000000\nmin_display_mastering_luminance = 50\n"
                              "max_content_light_level = 1000\nmax_pic_average_light_level = 400\n";
  for (const Recipe& r : {kRecipes[0], kRecipes[2]}) {
    SCOPED_TRACE(r.name);
    const std::string src = source(r, 1);
    const std::string frames = "ffprobe -v error -select_streams v -show_frames -show_entries frame=key_frame "
                               "-of csv=p=0 " + src;
    const int keys = std::stoi(run(frames + " | grep -c 1"));
    const std::string all = run(frames + " | grep -c .");
    ASSERT_GT(keys, 0);
    for (const bool good : {true, false}) {
      SCOPED_TRACE(good);
      const std::string ts = scratch() + "/hdr_" + r.name + (good ? "" : "_bad") + ".ts";
      const std::string text = good ? kHdr : "G(13250,34500)L(1,0)";
      const std::string log = run(toolPath("mfcopy") + " -i -m '86=" + text + "' " + src + " " + ts + " 78 2>&1");
      EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
      EXPECT_EQ(pictures(ts), pictures(src));
      EXPECT_EQ(log.find("HDR values") != std::string::npos, !good) << log;
      const std::string got = run("ffmpeg -v trace -i " + ts + " -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1 "
                                  "| grep -oE '(display_primaries_[xy]\\[[0-9]\\]|white_point_[xy]|"
                                  "m[a-z]+_display_mastering_luminance|max_content_light_level|"
                                  "max_pic_average_light_level) +[01]+ = [0-9]+' | sed -E 's/ +[01]+ = / = /'");
      std::string want;
      for (int k = 0; good && k < keys; ++k) want += kValues;
      EXPECT_EQ(got.empty() ? got : got + "\n", want);
      if (r.streamType == 0x24) {
        const std::string side = run("ffprobe -v error -select_streams v -show_frames -show_entries "
                                     "frame=key_frame:frame_side_data -of compact " + ts);
        const auto count = [&side](const std::string& line) {
          size_t n = 0;
          for (size_t at = side.find(line); at != std::string::npos; at = side.find(line, at + 1)) ++n;
          return std::to_string(n);
        };
        EXPECT_EQ(count("side_data_type=Mastering display metadata|red_x=34000/50000|red_y=16000/50000|"
                        "green_x=13250/50000|green_y=34500/50000|blue_x=7500/50000|blue_y=3000/50000|"
                        "white_point_x=15635/50000|white_point_y=16450/50000|min_luminance=50/10000|"
                        "max_luminance=10000000/10000\n"),
                  good ? all : "0");
        EXPECT_EQ(count("Content light level metadata|max_content=1000|max_average=400\n"), good ? all : "0");
      }
    }
  }
}

// "ForceCBR" with a data rate: the file is padded with null packets to the
// rate, each picture starting where the rate puts it (within two frames'
// worth, an I picture may run ahead), and it still decodes to the source.
TEST(TswFileCbr, NullPacketsPadTheFileToTheDataRate)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string src = source(kRecipes[0], 1);  // 25 frames a second
  constexpr uint32_t kKbps = 6000;
  for (uint32_t cbr : {1u, 0u}) {
    SCOPED_TRACE(cbr);
    Settings config("tswfile-cbr");
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "ForceCBR", &cbr, 1), 0);
    const std::string ts = scratch() + "/cbr" + std::to_string(cbr) + ".ts";
    ASSERT_EQ(copyPicturesHere(src, ts, nullptr, [](XJQVIDEO* v) { v->sampleSize = kKbps; }), 0u);
    EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
    EXPECT_EQ(pictures(ts), pictures(src));
    const std::string bytes = lumrixtest::slurp(ts);
    size_t nulls = 0;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
      nulls += ((uint8_t(bytes[at + 1]) & 0x1F) << 8 | uint8_t(bytes[at + 2])) == 0x1FFF;
    const double perFrame = kKbps * 1000.0 / 8 / 25;
    if (!cbr) {
      EXPECT_LT(double(bytes.size()), 0.5 * 75 * perFrame);  // the source's own rate is far below
      continue;
    }
    EXPECT_GT(nulls, bytes.size() / 188 / 2);
    EXPECT_NEAR(double(bytes.size()), 75 * perFrame, perFrame);
    // Pictures in decoding order, at their place by the rate.
    std::istringstream pos(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 " + ts +
                               " | tr -d ,"));
    int n = 0;
    for (double p; pos >> p; ++n) EXPECT_NEAR(p, n * perFrame, 2 * perFrame) << n;
    EXPECT_EQ(n, 75);
  }
}

}  // namespace

namespace {

TEST(TswFileRecorder, AtTheFrameRateTheCopyTakesTheClipsLength)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string src = source(kRecipes[0], 1);  // 3 s
  const std::string ts = scratch() + "/recorded.ts";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(system((toolPath("mfcopy") + " -i -re " + src + " " + ts + " 78 >/dev/null 2>&1").c_str()), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Picture 74 waits until 74/25 s after the first: never sooner.
  EXPECT_GE(seconds, 74.0 / 25);
  EXPECT_EQ(pictures(ts), pictures(src));
}

}  // namespace

namespace {

struct Datagram {
  size_t size;
  double arrival;  // seconds, monotonic clock
};

// A UDP receiver on 127.0.0.1: every datagram into `got`, a "size arrival"
// row a datagram into got.rows, then got.done once nothing came for 4 s
// after the first (30 s before it). Answers its port, 0 when it did not
// start.
int startUdpReceiver(const std::string& got)
{
  static const std::string script = [] {
    const std::string path = scratch() + "/udprx.py";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return std::string();
    fputs("import socket, sys, time\n"
          "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
          "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)\n"
          "s.bind(('127.0.0.1', 0))\n"
          "print(s.getsockname()[1], flush=True)\n"
          "s.settimeout(30)\n"
          "rows = []\n"
          "with open(sys.argv[1], 'wb') as out:\n"
          "    while True:\n"
          "        try:\n"
          "            d = s.recv(65536)\n"
          "        except socket.timeout:\n"
          "            break\n"
          "        rows.append('%d %.6f' % (len(d), time.monotonic()))\n"
          "        out.write(d)\n"
          "        s.settimeout(4)\n"
          "open(sys.argv[1] + '.rows', 'w').write('\\n'.join(rows) + '\\n')\n"
          "open(sys.argv[1] + '.done', 'w').write('1')\n",
          f);
    fclose(f);
    return path;
  }();
  if (script.empty()) return 0;
  const std::string portFile = got + ".port";
  run("rm -f " + portFile + " " + got + ".done; /usr/bin/python3 -u " + script + " " + got + " > " + portFile +
      " 2>&1 &");
  lumrixtest::waitFor([&] { return atoi(lumrixtest::slurp(portFile).c_str()) > 0; }, std::chrono::seconds(20));
  return atoi(lumrixtest::slurp(portFile).c_str());
}

// What the receiver of `got` took, once it is done; empty when it never
// finished.
std::vector<Datagram> receivedDatagrams(const std::string& got)
{
  std::vector<Datagram> all;
  if (!lumrixtest::waitFor([&] { return access((got + ".done").c_str(), F_OK) == 0; }, std::chrono::seconds(30)))
    return all;
  std::istringstream rows(lumrixtest::slurp(got + ".rows"));
  Datagram d;
  while (rows >> d.size >> d.arrival) all.push_back(d);
  return all;
}

}  // namespace

namespace {

TEST(TswFileUdp, DatagramsOfSevenPacketsAndTheRestAtClose)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
  const std::string dir = scratch() + "/udp";
  run("mkdir -p " + dir);
  const struct {
    const char* scheme;
    size_t header;  // bytes in front of the packets
  } kOutputs[] = {{"udp", 0}, {"rtp", 12}};
  const std::string src = source(kRecipes[0]);
  for (const auto& o : kOutputs) {
    const std::string got = dir + "/got_" + o.scheme;
    const int receiver = startUdpReceiver(got);
    ASSERT_GT(receiver, 0);
    const std::string port = std::to_string(receiver);
    // At the frame rate, as a recorder sends: no burst for the receiver to
    // drop.
    ASSERT_EQ(system((toolPath("mfcopy") + " -i -re " + src + " " + o.scheme + "://127.0.0.1:" + port +
                      " 78 >/dev/null 2>&1")
                         .c_str()),
              0)
        << o.scheme;
    std::vector<size_t> all;
    for (const Datagram& d : receivedDatagrams(got)) all.push_back(d.size);
    ASSERT_GT(all.size(), 10u) << o.scheme;
    for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i], 1316 + o.header) << o.scheme << " " << i;
    // The staged rest is sent at close.
    EXPECT_GT(all.back(), o.header) << o.scheme;
    EXPECT_EQ((all.back() - o.header) % 188, 0u) << o.scheme;
    // RTP: version 2, type 33 (MPEG-2 TS), sequence from 1 without a gap.
    const std::string bytes = lumrixtest::slurp(got);
    std::string packets;
    size_t at = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (o.header) {
        EXPECT_EQ(uint8_t(bytes[at]), 0x80) << i;
        EXPECT_EQ(uint8_t(bytes[at + 1]), 33) << i;
        EXPECT_EQ(size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]), i + 1) << i;
      }
      packets += bytes.substr(at + o.header, all[i] - o.header);
      at += all[i];
    }
    const std::string ts = got + ".ts";
    ASSERT_TRUE(writeFile(ts, packets));
    EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "") << o.scheme;
    EXPECT_EQ(run("ffmpeg -v debug -i " + ts + " -map 0 -f null - 2>&1").find("Continuity check failed"),
              std::string::npos)
        << o.scheme;
    EXPECT_EQ(pictures(ts), pictures(src)) << o.scheme;
  }
}

}  // namespace

namespace {

TEST(TswFileIndex, RatesAreDeclaredAsTheyAre)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Settings config("tswfile-rates");
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
  const struct {
    const char* rate;
    uint32_t wantRate, wantScale;
  } kCases[] = {{"15", 15, 1}, {"24000/1001", 24000, 1001}, {"25", 25, 1}, {"30000/1001", 30000, 1001},
                {"60000/1001", 60000, 1001}};
  for (const auto& k : kCases) {
    std::string name = std::string("rate_") + k.rate;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string src = scratch() + "/" + name + ".mov";
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=" + std::string(k.rate) +
                  ":duration=1 -c:v libx264 -preset ultrafast -bf 2 -g 15 " + src + " && echo ok"),
              "ok");
    const std::string ts = scratch() + "/" + name + ".ts";
    ASSERT_EQ(copyToTs(src, ts), 0) << k.rate;
    EXPECT_EQ(pictures(ts), pictures(src)) << k.rate;
    RuZuvorFile* index = ruZuvorOpen((scratch() + "/" + name + ".rtin").c_str(), RUZUVOR_READ, nullptr);
    ASSERT_NE(index, nullptr) << k.rate;
    uint32_t scale = 0, rate = 0, type = 0;
    char source[4096] = {};
    EXPECT_GE(ruZuvorGetVideoTrack(index, 0, nullptr, &scale, &rate, source, &type), 0) << k.rate;
    EXPECT_EQ(rate, k.wantRate) << k.rate;
    EXPECT_EQ(scale, k.wantScale) << k.rate;
    ruZuvorClose(index);
  }
}

}  // namespace

namespace {

// A UDP port on the loopback nobody holds now, leased to this process.
int freeUdpPort() { return lumrixtest::leasedUdpPorts(); }

bool udpBound(int port) { return !run("ss -uanH 'sport = :" + std::to_string(port) + "'").empty(); }

// The decoded pictures of a file, one md5 a line.
std::vector<std::string> pictureList(const std::string& file)
{
  std::istringstream in(
      run("ffmpeg -v quiet -i " + file + " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6 | tr -d ' '"));
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) all.push_back(line);
  return all;
}

// `got` is the source's pictures from some picture to the last.
void expectTailOf(const std::vector<std::string>& got, const std::vector<std::string>& all, size_t least,
                  const char* what)
{
  ASSERT_GE(got.size(), least) << what;
  ASSERT_LE(got.size(), all.size()) << what;
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.end() - got.size())) << what;
}

// An mfcopy -i -re running in the background, its log and answer in files.
struct BackgroundCopy {
  std::string log, rc;
  BackgroundCopy(const std::string& src, const std::string& out, const std::string& tag)
      : log(scratch() + "/" + tag + ".log"), rc(scratch() + "/" + tag + ".rc")
  {
    run("rm -f " + log + " " + rc);
    run("(" + toolPath("mfcopy") + " -i -re " + src + " '" + out + "' 78 > " + log + " 2>&1; echo $? > " + rc +
        ") > /dev/null 2>&1 &");
  }
  bool done() const { return !lumrixtest::slurp(rc).empty(); }
  int answer() const { return atoi(lumrixtest::slurp(rc).c_str()); }
};

TEST(TswFileSrt, CallerWithPassphraseDeliversEveryPictureToAListener)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "ss");
  const std::string src = source(kRecipes[0]);
  const std::string dir = scratch() + "/srt";
  run("mkdir -p " + dir);
  const int port = freeUdpPort();
  ASSERT_GT(port, 0);
  const std::string got = dir + "/caller.ts";
  const std::string url = "srt://127.0.0.1:" + std::to_string(port);
  run("timeout 60 ffmpeg -v error -y -i '" + url + "?mode=listener&passphrase=correct-horse-1' -map 0 -c copy -f mpegts " +
      got + " > " + dir + "/caller.ff 2>&1 &");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return udpBound(port); }, std::chrono::seconds(20)));
  BackgroundCopy copy(src, url + "?passphrase=correct-horse-1&latency=200", "srt-caller");
  ASSERT_TRUE(lumrixtest::waitFor([&] { return copy.done(); }, std::chrono::seconds(60)));
  EXPECT_EQ(copy.answer(), 0);
  // The listener ends when the caller closes.
  ASSERT_TRUE(lumrixtest::waitFor([&] { return !udpBound(port); }, std::chrono::seconds(20)));
  const std::string log = lumrixtest::slurp(copy.log);
  EXPECT_EQ(log.find("correct-horse-1"), std::string::npos) << log;
  EXPECT_NE(log.find("passphrase=***"), std::string::npos) << log;
  EXPECT_NE(log.find("peer 127.0.0.1:" + std::to_string(port) + " connected"), std::string::npos) << log;
  // Every picture, the last ones too (the close waits for the receiver's
  // latency), and the stream reads as a file copy does.
  EXPECT_EQ(run("ffprobe -v error " + got + " 2>&1"), "");
  EXPECT_EQ(pictureList(got), pictureList(src));
  const std::string file = dir + "/file.ts";
  ASSERT_EQ(copyToTs(src, file), 0);
  EXPECT_EQ(pictureList(got), pictureList(file));
}

TEST(TswFileSrt, ListenerLateListenerAndWrongPassphrase)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "ss");
  const std::string src = source(kRecipes[0]);
  const std::vector<std::string> all = pictureList(src);
  ASSERT_EQ(all.size(), 75u);
  const std::string dir = scratch() + "/srt";
  run("mkdir -p " + dir);
  {
    // We listen; ffmpeg calls. Every picture from the first key picture
    // after the call on arrives.
    const int port = freeUdpPort();
    const std::string url = "srt://127.0.0.1:" + std::to_string(port);
    BackgroundCopy copy(src, url + "?mode=listener", "srt-listener");
    ASSERT_TRUE(lumrixtest::waitFor([&] { return udpBound(port) || copy.done(); }, std::chrono::seconds(20)));
    const std::string got = dir + "/listener.ts";
    run("timeout 60 ffmpeg -v quiet -y -i '" + url + "?mode=caller' -map 0 -c copy -f mpegts " + got);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return copy.done(); }, std::chrono::seconds(60)));
    EXPECT_EQ(copy.answer(), 0);
    expectTailOf(pictureList(got), all, 25, "listener");
    EXPECT_NE(lumrixtest::slurp(copy.log).find("SRTS_LISTENING"), std::string::npos);
  }
  {
    // We call before anyone listens: the writer goes on, drops the stream
    // and connects once the listener is up.
    const int port = freeUdpPort();
    const std::string url = "srt://127.0.0.1:" + std::to_string(port);
    BackgroundCopy copy(src, url + "?passphrase=late-listener-9", "srt-late");
    ASSERT_TRUE(lumrixtest::waitFor(
        [&] { return lumrixtest::slurp(copy.log).find("kvx_tsw(") != std::string::npos || copy.done(); },
        std::chrono::seconds(20)));
    const std::string got = dir + "/late.ts";
    run("timeout 60 ffmpeg -v quiet -y -i '" + url + "?mode=listener&passphrase=late-listener-9' -map 0 -c copy -f mpegts " + got);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return copy.done(); }, std::chrono::seconds(60)));
    EXPECT_EQ(copy.answer(), 0);
    expectTailOf(pictureList(got), all, 25, "late listener");
  }
  {
    // A wrong passphrase: nothing gets through, and the secret stays out
    // of the log.
    const int port = freeUdpPort();
    const std::string url = "srt://127.0.0.1:" + std::to_string(port);
    const std::string got = dir + "/wrong.ts", pid = dir + "/wrong.pid";
    run("rm -f " + got + "; timeout 60 ffmpeg -v quiet -y -i '" + url +
        "?mode=listener&passphrase=the-other-one' -map 0 -c copy -f mpegts " + got + " > /dev/null 2>&1 & echo $! > " +
        pid);
    ASSERT_TRUE(lumrixtest::waitFor([&] { return udpBound(port); }, std::chrono::seconds(20)));
    BackgroundCopy copy(src, url + "?passphrase=wrong-secret-7", "srt-wrong");
    ASSERT_TRUE(lumrixtest::waitFor([&] { return copy.done(); }, std::chrono::seconds(60)));
    run("kill " + lumrixtest::slurp(pid));
    EXPECT_EQ(copy.answer(), 0);
    EXPECT_EQ(run("cat " + got + " 2>/dev/null | wc -c"), "0");
    const std::string log = lumrixtest::slurp(copy.log);
    EXPECT_EQ(log.find("wrong-secret-7"), std::string::npos) << log;
    EXPECT_EQ(log.find("SRT: peer"), std::string::npos) << log;
  }
}

// UDP datagrams and an SRT caller to a multicast group: in a network of
// its own (only loopback, the group routed there), a listener joined to
// the group on 127.0.0.1 receives transport packets, or the caller's
// handshakes, with a time-to-live of 16 through the interface the name
// gives; an interface that is no dotted address fails the open with that
// message and sends nothing.
TEST(TswFileMulticast, GroupsGetTheirTimeToLiveAndInterface)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "unshare", "ip");
  if (run("unshare -rn true 2>&1; echo $?") != "0") {
    if (lumrixtest::onCi()) FAIL() << "unshare -rn is refused here";
    GTEST_SKIP() << "unshare -rn (a network namespace of one's own) is refused here";
  }
  const std::string src = source(kRecipes[0], 1);
  const struct {
    const char* scheme;
    const char* options;
    const char* heard;  // the kind of datagram
  } kCases[] = {{"udp", "", "ts"}, {"srt", "&latency=40", "srt-handshake"}};
  for (const auto& c : kCases) {
    for (const bool good : {true, false}) {
      SCOPED_TRACE(std::string(c.scheme) + (good ? " good" : " bad"));
      const std::string got = scratch() + "/mcast_" + c.scheme + (good ? "" : "_bad") + ".txt";
      const std::string name = std::string(c.scheme) + "://239.255.7.7:47001?interface=" +
                               (good ? "127.0.0.1" : "lo0") + c.options;
      const std::string script =
          "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
          "{ /usr/bin/python3 " TSW_TEST_TOOLS "/mcast_listen.py 239.255.7.7 47001 > " + got + " & } && "
          "timeout 20 sh -c 'until grep -q ready " + got + "; do sleep 0.05; done' && " +
          toolPath("mfcopy") + " -i -re " + src + " '" + name +
          "' 78 2>&1; echo rc=\\$?; kill \\$! 2>/dev/null; wait";
      const std::string said = run("unshare -rn sh -c \"" + script + "\"");
      const std::string heard = run("grep -v ready " + got);
      if (good) {
        EXPECT_NE(said.find("rc=0"), std::string::npos) << said;
        EXPECT_EQ(heard.rfind("ttl=16 " + std::string(c.heard) + " ", 0), 0u) << heard;
        EXPECT_EQ(heard.find('\n'), std::string::npos) << heard;  // nothing else, no other time-to-live
      } else {
        EXPECT_EQ(said.find("rc=0"), std::string::npos) << said;
        EXPECT_NE(said.find("### Error translating 'lo0' as a dotted IP address"), std::string::npos) << said;
        EXPECT_EQ(heard, "");
      }
    }
  }
}

TEST(TswFileSrt, BadSrtNamesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string src = source(kRecipes[0]);
  const std::string tooLong(80, 'x');
  for (const std::string& name : {std::string("srt://127.0.0.1"), std::string("srt://127.0.0.1:99999"),
                                  std::string("srt://127.0.0.1:5000?latency=soon"),
                                  "srt://127.0.0.1:5000?passphrase=" + tooLong,
                                  std::string("srt://no-such-host.invalid:5000")}) {
    const std::string said =
        run(toolPath("mfcopy") + " -i " + src + " '" + name + "' 78 2>&1; echo rc=$?");
    EXPECT_EQ(said.find("rc=0"), std::string::npos) << name << said;
    EXPECT_NE(said.find("Unable to connect to"), std::string::npos) << name << said;
    EXPECT_EQ(said.find(tooLong), std::string::npos) << name;
  }
}

}  // namespace

namespace {

TEST(TswFileRist, RistreceiverHandsOnTheStreamByteForByte)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "ss", "python3", "ristreceiver");
  const std::string src = source(kRecipes[0]);
  const std::string dir = scratch() + "/rist";
  run("mkdir -p " + dir);
  const std::string got = dir + "/got.ts";
  const int receiver = startUdpReceiver(got);
  ASSERT_GT(receiver, 0);
  const std::string out = std::to_string(receiver);
  // RIST's simple profile takes an even port and the one above it.
  const int port = lumrixtest::leasedUdpPorts(2, 2);
  const std::string pid = dir + "/receiver.pid";
  // Encrypted with a shared secret, which stays out of our log.
  const std::string secret = "?secret=rist-secret-42&aes-type=128";
  run("timeout 60 ristreceiver -p 0 -S 0 -i 'rist://@127.0.0.1:" + std::to_string(port) + secret +
      "' -o 'udp://127.0.0.1:" +
      out + "' > " + dir + "/receiver.log 2>&1 & echo $! > " + pid);
  ASSERT_TRUE(lumrixtest::waitFor([&] { return udpBound(port); }, std::chrono::seconds(20)));
  const std::string said = run(toolPath("mfcopy") + " -i -re " + src + " 'rist://127.0.0.1:" + std::to_string(port) +
                               secret + "' 78 2>&1; echo rc=$?");
  EXPECT_NE(said.find("rc=0"), std::string::npos) << said;
  EXPECT_EQ(said.find("rist-secret-42"), std::string::npos) << said;
  ASSERT_FALSE(receivedDatagrams(got).empty());
  run("kill " + lumrixtest::slurp(pid));
  // What arrives is what a file copy holds, from its first packet (the
  // identity stream's GUID is new with every copy).
  const std::string file = dir + "/file.ts";
  ASSERT_EQ(copyToTs(src, file), 0);
  const std::string a = lumrixtest::slurp(got), b = lumrixtest::slurp(file);
  ASSERT_EQ(a.size(), b.size());
  size_t differing = 0;
  for (size_t at = 0; at + 188 <= a.size(); at += 188) {
    const int pid = (uint8_t(b[at + 1]) & 0x1F) << 8 | uint8_t(b[at + 2]);
    if (pid != 6001 && a.compare(at, 188, b, at, 188) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(run("ffprobe -v error " + got + " 2>&1"), "");
  EXPECT_EQ(pictureList(got), pictureList(src));
}

TEST(TswFileRist, BadRistNamesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string src = source(kRecipes[0]);
  // Each would have been taken (an unknown host, a port that is no
  // number) or crashed the library (a retransmission buffer of 0 ms).
  for (const char* name :
       {"rist://127.0.0.1", "rist://:5000", "rist://127.0.0.1:abc", "rist://no-such-host.invalid:5000",
        "rist://127.0.0.1:5000?buffer=x&secret=hidden-one", "rist://127.0.0.1:5000?buffer-max=0",
        "rist://127.0.0.1:5000?rtt-min=soon"}) {
    const std::string said = run(toolPath("mfcopy") + " -i " + src + " '" + name + "' 78 2>&1; echo rc=$?");
    EXPECT_EQ(said.find("rc=0"), std::string::npos) << name << said;
    EXPECT_NE(said.find("Unable to open <"), std::string::npos) << name << said;
    EXPECT_EQ(said.find("hidden-one"), std::string::npos) << name;
  }
}

}  // namespace

namespace {

// A copy at full speed to rtp://: the writer makes the packets in bursts,
// the datagrams arrive spread over the clip's length, each at its RTP time.
TEST(TswFilePacing, RtpDatagramsArriveAtTheStreamsOwnRate)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
  const std::string dir = scratch() + "/paced";
  run("mkdir -p " + dir);
  const std::string src = source(kRecipes[0]);
  const std::string got = dir + "/got";
  const int receiver = startUdpReceiver(got);
  ASSERT_GT(receiver, 0);
  const std::string port = std::to_string(receiver);
  // No -re: the host hands the frames as fast as it reads them.
  const std::string said =
      run(toolPath("mfcopy") + " -i " + src + " rtp://127.0.0.1:" + port + " 78 2>&1; echo rc=$?");
  EXPECT_NE(said.find("rc=0"), std::string::npos) << said;
  std::vector<size_t> sizes;
  std::vector<double> arrival;
  for (const Datagram& d : receivedDatagrams(got)) {
    sizes.push_back(d.size);
    arrival.push_back(d.arrival);
  }
  ASSERT_GT(sizes.size(), 100u);
  const std::string bytes = lumrixtest::slurp(got);
  std::string packets;
  std::vector<double> schedule;  // seconds after the first datagram, by its RTP time
  size_t at = 0;
  uint32_t ts0 = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_LE(at + sizes[i], bytes.size());
    if (i + 1 < sizes.size()) {
      EXPECT_EQ(sizes[i], 1328u) << i;
    }
    EXPECT_EQ(uint8_t(bytes[at]), 0x80) << i;
    EXPECT_EQ(uint8_t(bytes[at + 1]), 33) << i;
    EXPECT_EQ(size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]), i + 1) << i;
    uint32_t ts = 0;
    for (int k = 4; k < 8; ++k) ts = ts << 8 | uint8_t(bytes[at + k]);
    if (i == 0) ts0 = ts;
    schedule.push_back(double(uint32_t(ts - ts0)) / 90000);
    packets += bytes.substr(at + 12, sizes[i] - 12);
    at += sizes[i];
  }
  // The stream's 3 s, not a burst (before: every datagram within a tenth
  // of a second); generous bounds, the machine may be busy.
  const double spread = arrival.back() - arrival.front();
  EXPECT_GT(spread, 0.75 * 3) << spread;
  EXPECT_LT(spread, 3 + 2.0) << spread;
  EXPECT_NEAR(schedule.back(), 3.0, 0.2);
  std::vector<double> late;
  for (size_t i = 0; i < arrival.size(); ++i) late.push_back(std::abs(arrival[i] - arrival[0] - schedule[i]));
  std::sort(late.begin(), late.end());
  const double p99 = late[late.size() * 99 / 100];
  RecordProperty("p99_ms", std::to_string(p99 * 1000));
  EXPECT_LT(p99, 0.2) << "p99 off the RTP schedule (s)";
  // And the stream is whole.
  const std::string ts = got + ".ts";
  ASSERT_TRUE(writeFile(ts, packets));
  EXPECT_EQ(run("ffprobe -v error " + ts + " 2>&1"), "");
  EXPECT_EQ(pictureList(ts), pictureList(src));
}

}  // namespace

namespace {

// Every line of a copy to a network name that fails (the host's, the
// plug-in's and mfcopy's own) shows the name without its secrets.
TEST(TswFileLog, SecretsInOutputNamesAreMaskedInEveryLine)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string src = source(kRecipes[0]);
  const struct {
    const char* name;
    std::vector<const char*> secrets;
  } kCases[] = {
      {"srt://127.0.0.1:99999?mode=caller&passphrase=pp-a1-secret&latency=200", {"pp-a1-secret"}},
      {"srt://127.0.0.1:5000?latency=soon&PassPhrase=pp-a2-secret", {"pp-a2-secret"}},
      {"rist://carol:pw-b1-secret@127.0.0.1?secret=sc-b2-secret&buffer=500", {"pw-b1-secret", "sc-b2-secret"}},
      {"udp://admin:pw-c1-secret@no-such-host.invalid:5000?key=ky-c2-secret", {"pw-c1-secret", "ky-c2-secret"}},
      {"hlsvod:///nonexistent-folder/x.m3u8?encrypt=1&key_hex=00112233445566778899aabbccddeeff",
       {"00112233445566778899aabbccddeeff"}},
      {"srt://127.0.0.1?s=sv-d1-secret&password=pw-d2-secret", {"sv-d1-secret", "pw-d2-secret"}},
  };
  for (const auto& k : kCases) {
    const std::string said = run(toolPath("mfcopy") + " -i " + src + " '" + k.name + "' 78 2>&1; echo rc=$?");
    EXPECT_EQ(said.find("rc=0"), std::string::npos) << k.name << said;
    // The host names the output it could not open, masked.
    EXPECT_NE(said.find("could not open"), std::string::npos) << k.name << said;
    EXPECT_NE(said.find("mfcopy: cannot create"), std::string::npos) << k.name << said;
    EXPECT_NE(said.find("***"), std::string::npos) << k.name << said;
    for (const char* secret : k.secrets) EXPECT_EQ(said.find(secret), std::string::npos) << k.name << said;
  }
}

}  // namespace

namespace {

// The codec list the host offers for a transport stream.
TEST(TswFileHost, CodecListAndOptionsOfTheWriter)
{
  pt::Plugin plugin("kvx_tsw.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(78);
  ASSERT_NE(o, nullptr);
  constexpr uint32_t kAudio = 0xFFFFFFFFu;
  const struct {
    uint32_t list, kind, code;
    const char* name;
    const char* description;
    uint32_t flags;
  } kRows[] = {
      {kAudio, 0, 0, "Uncompressed Audio", "Uncompressed Audio Stream", 0x10000043u},
      {kAudio, 1, 0x61616320u, "AAC", "AAC Audio Stream", 0x10000043u},
      {kAudio, 3, 85, "MP2 Layer 3", "MP2 Stream", 0x10000043u},
      {kAudio, 4, 0x61632D33u, "AC3 Audio", "AC3 Audio", 0x10000043u},
      {0, 0, 0x34363268u, "H-264 420 Transport", "H-264 8 bit 4:2:0 Transport Stream", 0x10000023u},
      {0, 2, 0x68766361u, "HEVC 10 bit 4:2:0", "HEVC Transport Stream 10 bit 4:2:0", 0x10000023u},
      {3, 6, 0x3130676Du, "MPEG 2 Transport 4:2:2", "MPEG 2 Transport Stream 4:2:2", 0x10000023u},
      {0, 8, 0x79627241u, "Uncompressed 10 bit 4:2:2", "Packed Uncompressed Main Transport Stream 10 bit 4:2:2",
       0x10000023u},
      {0, 10, 0x6A78796Du, "JPEG XS Main 10 bit 4:2:2", "JPEG XS Main Transport Stream 10 bit 4:2:2", 0x10000023u},
  };
  for (const auto& r : kRows) {
    char name[64] = "x", description[64] = "x";
    uint32_t flags = 0, extra = 7;
    EXPECT_EQ(o->GetCodecs(r.list, r.kind, name, description, &flags, &extra), r.code) << r.name;
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(description, r.description);
    EXPECT_EQ(flags, r.flags) << r.name;
    EXPECT_EQ(extra, 0u) << r.name;
  }
  // Past the end of either list; null pointers are left alone.
  EXPECT_EQ(o->GetCodecs(kAudio, 5, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0, 11, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0, 4, nullptr, nullptr, nullptr, nullptr), 0x61766331u);
  // Picture size options reach the object's video record.
  o->SetCodecOption(0, 0, 2, 1080, nullptr);
  o->SetCodecOption(0, 0, 3, 1920, nullptr);
  EXPECT_EQ(o->GetItem(2), 1080u);
  EXPECT_EQ(o->GetItem(3), 1920u);
  plugin.media(o, MFX_DELETE, nullptr);
}

// Item 50013 through the host's mfSetMode turns the real-time index of a
// copy on or off, and holds for later copies; mfSetSysInfo hands back the
// rate the stream declares.
TEST(TswFileHost, IndexSwitchAndDeclaredRateThroughTheHost)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  Settings config("tswfile-host");
  const std::string src = source(kRecipes[0], 1);
  const std::string dir = scratch() + "/host";
  run("mkdir -p " + dir);
  const struct {
    int32_t value;
    bool index;
  } kCases[] = {{1, true}, {0, false}};
  for (const auto& k : kCases) {
    const std::string ts = dir + "/switch" + std::to_string(k.value) + ".ts";
    MFHANDLE h = mfOpen(ts.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 78);
    ASSERT_NE(h, nullptr);
    MEDIACMD cmd;
    mcmdBuildSetItem(&cmd, MCMD_ITEM_WRITE_RTIN, k.value);
    mfSetMode(&h, &cmd);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.size = 40;
    vid.bmi.width = 320;
    vid.bmi.height = 240;
    vid.bmi.compression = 0x31637661u;  // avc1
    vid.fccHandler = 0x31637661u;
    vid.rate = 24500;
    vid.scale = 1000;
    EXPECT_EQ(mfSetFileInfo(&h, 0, &sys, &vid, nullptr, nullptr), 0u);
    XJQVIDEO asked = vid;
    mfSetSysInfo(&h, 0, nullptr, &asked, nullptr, nullptr);
    // 24.5 frames a second are declared as 24.
    EXPECT_EQ(asked.rate, 24u);
    EXPECT_EQ(asked.scale, 1u);
    mfClose(&h);
    const std::string index = dir + "/switch" + std::to_string(k.value) + ".rtin";
    EXPECT_EQ(access(index.c_str(), F_OK) == 0, k.index) << k.value;
    ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), 0);
    // A later copy by mfcopy keeps the choice.
    const std::string later = dir + "/later" + std::to_string(k.value) + ".ts";
    ASSERT_EQ(copyToTs(src, later), 0);
    EXPECT_EQ(access((dir + "/later" + std::to_string(k.value) + ".rtin").c_str(), F_OK) == 0, k.index) << k.value;
  }
}

}  // namespace

namespace {

// Copying a movie only reads it: nothing forces the source's pages to the
// disk (a flush of a freshly written source at its probe and its close
// made the copy wait for the disk).
TEST(TswFileSpeed, TheSourceIsNeverFlushedToTheDisk)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "strace");
  const std::string src = source(kRecipes[0], 1);
  const std::string trace = scratch() + "/flush.trace";
  // The leak checker stops the world through ptrace, which a traced
  // process cannot: it is off for this one run.
  ASSERT_EQ(system(("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -y -e "
                    "trace=fsync,fdatasync,sync_file_range -o " + trace + " " + toolPath("mfcopy") +
                    " -i " + src + " " + scratch() + "/flush.ts 78 >/dev/null 2>&1")
                       .c_str()),
            0);
  const std::string calls = lumrixtest::slurp(trace);
  EXPECT_EQ(calls.find(src + ">"), std::string::npos) << calls;
}

}  // namespace

namespace {

// Codec option 34 (the H.264 profile) through the host to a transport
// stream's live encoder: ffprobe sees the profile asked for, with the
// sampling and depth it implies, and ffmpeg's decode is the source's
// pictures. A profile the encoder is not offered is refused with a log
// line and the stream keeps the default, High.
struct ProfileCase {
  const char* name;
  uint32_t value;
  const char* form;     // ffprobe's lines
  bool refused = false;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class TswFileProfileOption : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(TswFileProfileOption, TheStreamHasTheProfileAskedFor)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const ProfileCase& c = GetParam();
  static const std::string src = [] {
    const std::string s = scratch() + "/profile_src.mov";
    return run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v v210 " + s +
               " && echo ok") == "ok" ? s : std::string();
  }();
  ASSERT_FALSE(src.empty());
  const std::string ts = scratch() + "/profile_" + c.name + ".ts";
  const std::string said = run(toolPath("mfcopy") + " -u yuv2 -v avc1 -o 34=" + std::to_string(c.value) + " " + src +
                               " " + ts + " 78 2>&1; echo rc=$?");
  EXPECT_NE(said.find("rc=0"), std::string::npos) << said;
  const std::string refusal = "H.264 profile " + std::to_string(c.value) + " is none of 66, 77, 100, 110, 122";
  EXPECT_EQ(said.find(refusal) != std::string::npos, c.refused) << said;
  // The stream's lines, once (ffprobe repeats them under the program).
  const std::string probed = run("ffprobe -v error -select_streams v:0 -show_entries "
                                 "stream=codec_name,profile,pix_fmt,bits_per_raw_sample -of default=nw=1 " + ts +
                                 " | awk '!seen[$0]++'");
  EXPECT_EQ(probed + "\n", "codec_name=h264\n" + std::string(c.form)) << said;
  // Each decoded picture against its source picture, as 10-bit 4:2:2.
  const std::string psnr = run("ffmpeg -nostdin -v info -i " + ts + " -i " + src +
                               " -lavfi '[0:v]format=yuv422p10le[a];[1:v]format=yuv422p10le[b];[a][b]psnr' "
                               "-f null - 2>&1 | grep -o 'PSNR.*min:[0-9.inf]*'");
  const size_t at = psnr.find("min:");
  ASSERT_NE(at, std::string::npos) << psnr;
  EXPECT_GE(atof(psnr.c_str() + at + 4), 35.0) << psnr;
  EXPECT_EQ(videoPacketCount(ts), "25");
}

INSTANTIATE_TEST_SUITE_P(
    Values, TswFileProfileOption,
    ::testing::Values(
        ProfileCase{"unset", 0, "profile=High\npix_fmt=yuv420p\nbits_per_raw_sample=8\n"},
        ProfileCase{"baseline", 66, "profile=Constrained Baseline\npix_fmt=yuv420p\nbits_per_raw_sample=8\n"},
        ProfileCase{"main", 77, "profile=Main\npix_fmt=yuv420p\nbits_per_raw_sample=8\n"},
        ProfileCase{"high", 100, "profile=High\npix_fmt=yuv420p\nbits_per_raw_sample=8\n"},
        ProfileCase{"high10", 110, "profile=High 10\npix_fmt=yuv420p10le\nbits_per_raw_sample=10\n"},
        ProfileCase{"high422", 122, "profile=High 4:2:2\npix_fmt=yuv422p\nbits_per_raw_sample=8\n"},
        ProfileCase{"extended", 88, "profile=High\npix_fmt=yuv420p\nbits_per_raw_sample=8\n", true},
        ProfileCase{"high444", 244, "profile=High\npix_fmt=yuv420p\nbits_per_raw_sample=8\n", true}),
    [](const ::testing::TestParamInfo<ProfileCase>& i) { return std::string(i.param.name); });

}  // namespace
