// Frames handed to a video track's codec: pictures in the caller's colour
// model reach the codec converted to its own (compared with libswscale's
// conversion of the same source), and a codec writing its packets out of
// presentation order gets composition offsets that ffmpeg reads back as the
// source's presentation times.
#include "kvqt_movie_util.h"

#include "kvqt_codec.h"

using namespace kvqttest;

namespace {

// A codec for the test that stores the YUY2 rows it is given as raw "yuvs"
// frames of its track.
int RawYuy2Encode(kvquicktime_t* file, uint8_t** rows, int track)
{
  int w = kvquicktime_video_width(file, track), h = kvquicktime_video_height(file, track);
  std::vector<uint8_t> frame((size_t)w * h * 2);
  for (int y = 0; y < h; y++) memcpy(frame.data() + (size_t)y * w * 2, rows[y], (size_t)w * 2);
  return kvquicktime_write_frame(file, frame.data(), (int64_t)frame.size(), track, 32);
}

void InstallEncoder(kvquicktime_t* file, int track, int (*encode)(kvquicktime_t*, uint8_t**, int), int stream_cmodel)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->codec, nullptr);  // a caller's own description brings no codec
  v->codec = lkvqt_codec_default();
  ASSERT_NE(v->codec, nullptr);
  v->codec->encode_video = encode;
  v->stream_cmodel = stream_cmodel;
}

struct Planes {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> rows;
};

// Row pointers of one packed frame, or of a planar 4:2:0 frame (luma rows,
// then the Cb and Cr planes, as the planar models take them).
Planes Rows(const std::vector<uint8_t>& frame, int w, int h, bool planar)
{
  Planes p;
  p.bytes = frame;
  if (planar) {
    p.rows = {p.bytes.data(), p.bytes.data() + (size_t)w * h, p.bytes.data() + (size_t)w * h * 5 / 4};
  } else {
    size_t span = frame.size() / (size_t)h;
    for (int y = 0; y < h; y++) p.rows.push_back(p.bytes.data() + (size_t)y * span);
  }
  return p;
}

struct ConversionCase {
  const char* name;
  int cmodel;
  const char* pix_fmt;
  int bytes_per_frame_num, bytes_per_frame_den;  // of w * h
  bool planar;
};

constexpr ConversionCase kConversions[] = {
    {"24 bpp RGB", 6, "rgb24", 3, 1, false},
    {"32 bpp RGBA", 7, "rgba", 4, 1, false},
    {"YUV 4:2:0 planar", 14, "yuv420p", 3, 2, true},
    {"YUV 4:2:2 packed (no conversion)", 13, "yuyv422", 2, 1, false},
};

TEST(EncodeVideo, CallersModelConvertedForTheCodec)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  const int w = 256, h = 64, frames = 2;
  // Flat 32x16 blocks, so every chroma filter agrees away from the edges.
  std::string source = dir.File("source.nut");
  std::string error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc2=s=8x4:r=25,scale=256:64:flags=neighbor -frames:v 2 -c:v rawvideo "
                   "-pix_fmt rgb24",
                   source, &error))
      << error;
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.name);
    std::string input = dir.File("input.raw"), reference = dir.File("reference.raw"), out = dir.File("out.mov");
    Shell("ffmpeg -nostdin -v error -y -i '" + source + "' -sws_flags accurate_rnd -f rawvideo -pix_fmt " +
          c.pix_fmt + " '" + input + "' -sws_flags accurate_rnd -f rawvideo -pix_fmt yuyv422 '" + reference + "'");
    std::vector<uint8_t> in = ReadAll(input);
    size_t frame_bytes = (size_t)w * h * c.bytes_per_frame_num / c.bytes_per_frame_den;
    ASSERT_EQ(in.size(), frame_bytes * frames);

    kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
    ASSERT_NE(file, nullptr);
    lkvqt_codec_info_t* video = OwnVideoDescription("yuvs");
    ASSERT_EQ(lkvqt_add_video_tracks(file, 1, w, h, 1, 25, video), 0);
    lkvqt_codec_info_free(video);
    InstallEncoder(file, 0, RawYuy2Encode, 13);
    EXPECT_TRUE(lkvqt_cmodel_encodable(file, c.cmodel, 0));
    lkvqt_set_cmodel(file, 0, c.cmodel);
    for (int n = 0; n < frames; n++) {
      Planes p = Rows(std::vector<uint8_t>(in.begin() + (long)(n * frame_bytes), in.begin() + (long)((n + 1) * frame_bytes)),
                      w, h, c.planar);
      ASSERT_EQ(lkvqt_encode_video(file, p.rows.data(), 0), 0);
    }
    // A model the stream cannot be made from is refused before the codec.
    lkvqt_set_cmodel(file, 0, 2);
    EXPECT_FALSE(lkvqt_cmodel_encodable(file, 2, 0));
    Planes p = Rows(std::vector<uint8_t>(in.begin(), in.begin() + (long)frame_bytes), w, h, c.planar);
    EXPECT_EQ(lkvqt_encode_video(file, p.rows.data(), 0), 1);
    ASSERT_EQ(kvquicktime_close(file), 0);

    // What ffmpeg reads from the written movie is libswscale's YUY2 of the source.
    std::string got = dir.File("got.raw");
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -i '" + out + "' -f rawvideo -pix_fmt yuyv422 '" + got + "' 2>&1"), "");
    std::vector<uint8_t> ours = ReadAll(got), theirs = ReadAll(reference);
    ASSERT_EQ(ours.size(), (size_t)w * h * 2 * frames);
    ASSERT_EQ(theirs.size(), ours.size());
    int bad = 0;
    for (int n = 0; n < frames; n++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          if (x % 32 < 8 || x % 32 > 23 || y % 16 < 4 || y % 16 > 11) continue;  // block interiors
          size_t at = ((size_t)n * h + y) * w * 2 + (size_t)x * 2;
          int bound = c.cmodel == 13 ? 0 : 1;
          if (std::abs(ours[at] - theirs[at]) > bound && bad++ < 4) {
            ADD_FAILURE() << "luma " << x << "," << y << ": " << (int)ours[at] << " vs " << (int)theirs[at];
          }
          if (std::abs(ours[at + 1] - theirs[at + 1]) > 2 * bound && bad++ < 4) {
            ADD_FAILURE() << "chroma " << x << "," << y << ": " << (int)ours[at + 1] << " vs " << (int)theirs[at + 1];
          }
        }
    EXPECT_EQ(bad, 0);
  }
}

// Packets of an ffmpeg H.264 stream with B-frames, in decode order, with the
// presentation number of each.
struct Packet {
  std::vector<uint8_t> data;
  int frame;
  bool key;
};
std::vector<Packet> g_packets;

// A codec for the test that writes, for the n-th frame handed to it, the
// n-th packet of the stream: the order a reordering encoder delivers.
int ReorderingEncode(kvquicktime_t* file, uint8_t**, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (v->current_position >= (int32_t)g_packets.size()) return 1;
  const Packet& p = g_packets[(size_t)v->current_position];
  kvquicktime_record_frame_order(file, track, p.frame, 0, p.key ? 1 : 0);
  if (!kvquicktime_write_data(file, p.data.data(), (int32_t)p.data.size(), 1)) return 1;
  v->track->chunk_samples = 1;
  kvquicktime_finish_frame_write(file, track);
  return 0;
}

struct PacketTimes {
  std::vector<int64_t> pts, dts;
  std::vector<std::string> flags;
};

PacketTimes ProbePackets(const std::string& path)
{
  PacketTimes t;
  for (const std::string& line : Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,flags "
                                             "-of csv=p=0 '" + path + "'"))) {
    std::vector<std::string> f = Split(line, ',');
    if (f.size() < 3) continue;
    t.pts.push_back(std::stoll(f[0]));
    t.dts.push_back(std::stoll(f[1]));
    t.flags.push_back(f[2].substr(0, 1));
  }
  return t;
}

std::vector<std::string> DecodedMd5s(const std::string& path)
{
  std::vector<std::string> md5s;
  for (const std::string& line : Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -f framemd5 -")))
    if (line[0] != '#') md5s.push_back(Trim(Split(line, ',')[5]));
  return md5s;
}

TEST(EncodeVideo, ReorderedPacketsGetCompositionOffsets)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  if (Shell("ffmpeg -hide_banner -encoders 2>/dev/null | grep -c ' libx264 '") == "0\n")
    GTEST_SKIP() << "ffmpeg has no libx264";
  TempDir dir;
  std::string source = dir.File("bframes.mp4"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 24 -c:v libx264 -bf 2 -g 12 "
                   "-x264-params b-pyramid=none:scenecut=0 -pix_fmt yuv420p -video_track_timescale 25",
                   source, &error))
      << error;
  PacketTimes src = ProbePackets(source);
  ASSERT_EQ(src.pts.size(), 24u);
  int64_t first = *std::min_element(src.pts.begin(), src.pts.end());
  bool reordered = false;
  for (size_t j = 1; j < src.pts.size(); j++) reordered |= src.pts[j] < src.pts[j - 1];
  ASSERT_TRUE(reordered) << "the source has no B-frames";

  kvquicktime_t* in = kvquicktime_open_read(source.c_str(), 1, 0, 0);
  ASSERT_NE(in, nullptr);
  g_packets.clear();
  for (int64_t n = 0; n < kvquicktime_video_length(in, 0); n++) {
    Packet p;
    p.data.resize((size_t)kvquicktime_frame_size(in, n, 0));
    ASSERT_EQ(kvquicktime_read_frame(in, p.data.data(), 0), (int64_t)p.data.size());
    p.frame = (int)(src.pts[(size_t)n] - first);
    p.key = src.flags[(size_t)n] == "K";
    g_packets.push_back(std::move(p));
  }
  uint32_t avcc_size = 0;
  uint8_t* a = kvquicktime_get_avcc(in, 0, &avcc_size);
  ASSERT_NE(a, nullptr);
  std::vector<uint8_t> avcc(a + 8, a + avcc_size);
  kvquicktime_close(in);

  for (int file_type : {16, 2}) {
    SCOPED_TRACE(file_type == 16 ? "MP4" : "MOV");
    std::string out = dir.File(file_type == 16 ? "out.mp4" : "out.mov");
    kvquicktime_t* file = kvquicktime_open_write(out.c_str(), file_type, 0);
    ASSERT_NE(file, nullptr);
    lkvqt_codec_info_t* video = OwnVideoDescription("avc1");
    ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 160, 120, 1, 25, video), 0);
    lkvqt_codec_info_free(video);
    kvquicktime_set_avcc(file, 0, avcc.data(), (uint32_t)avcc.size());
    InstallEncoder(file, 0, ReorderingEncode, 13);
    lkvqt_set_cmodel(file, 0, 13);
    std::vector<uint8_t> dummy(160 * 2);
    std::vector<uint8_t*> rows(120, dummy.data());
    for (int n = 0; n < 24; n++) ASSERT_EQ(lkvqt_encode_video_at(file, rows.data(), 0, n), 0);
    ASSERT_EQ(kvquicktime_close(file), 0);

    EXPECT_EQ(Shell("ffprobe -v error '" + out + "' 2>&1"), "");
    PacketTimes ours = ProbePackets(out);
    ASSERT_EQ(ours.pts.size(), 24u);
    int64_t our_first = *std::min_element(ours.pts.begin(), ours.pts.end());
    EXPECT_EQ(our_first, 0);  // the edit list starts at the first frame shown
    for (size_t j = 0; j < 24; j++) {
      EXPECT_EQ(ours.pts[j] - our_first, src.pts[j] - first) << "packet " << j;
      EXPECT_EQ(ours.flags[j], src.flags[j]) << "packet " << j;
      if (j) {
        EXPECT_EQ(ours.dts[j] - ours.dts[j - 1], 1) << "packet " << j;
      }
      EXPECT_LE(ours.dts[j], ours.pts[j]) << "packet " << j;
    }
    EXPECT_EQ(DecodedMd5s(out), DecodedMd5s(source));
  }
}

// Frames written in presentation order keep a single time-to-sample run and
// no composition offsets.
TEST(EncodeVideo, FramesInOrderWriteNoCompositionOffsets)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string out = dir.File("inorder.mov");
  kvquicktime_t* file = OpenRawMovie(out, 2, 64, 32, 1, 25, false);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WriteFrames(file, 64, 32, 5));
  ASSERT_EQ(kvquicktime_close(file), 0);
  std::vector<uint8_t> bytes = ReadAll(out);
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("ctts"), std::end("ctts") - 1), bytes.end());
  PacketTimes t = ProbePackets(out);
  ASSERT_EQ(t.pts.size(), 5u);
  for (size_t j = 0; j < 5; j++) EXPECT_EQ(t.pts[j], (int64_t)j);
}

}  // namespace
