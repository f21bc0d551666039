// Compressed packets: H.264 packets with B-frames read from an ffmpeg MOV as
// ffprobe lists them, written to a new movie through compression info and
// read by ffmpeg the same; the name table and the packet buffer.
#include "kvqt_movie_util.h"
#include "videomd5.h"

using namespace kvqttest;

namespace {

struct ProbePacket {
  int64_t pts;
  bool key;
};

// Lists the video packets in stored order, which with B-frames is not ascending pts. Each line
// holds the pts and then the flags, and flags starting with K mark a keyframe.
std::vector<ProbePacket> Probe(const std::string& path)
{
  std::vector<ProbePacket> out;
  for (const std::string& line :
       Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 '" + path + "'"))) {
    std::vector<std::string> f = Split(line, ',');
    out.push_back({std::stoll(f[0]), f[1][0] == 'K'});
  }
  return out;
}

// Hashes the packets as stored, since -c copy skips decoding. Lines starting with # are headers;
// in the others the sixth field is the hash.
std::vector<std::string> Md5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') out.push_back(Trim(Split(line, ',')[5]));
  return out;
}

// Packets go from an ffmpeg movie through the reader into memory, then through the writer into a
// new movie. ffprobe and ffmpeg judge both ends, so a reading error and a writing error can be
// told apart.
TEST(Compressed, H264PacketsThrough)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string source = dir.File("in.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 30 -c:v libx264 -bf 2 -g 10 -pix_fmt yuv420p",
                   source, &error))
      << error;
  std::vector<ProbePacket> reference = Probe(source);
  std::vector<std::string> md5s = Md5s(source);
  ASSERT_EQ(reference.size(), 30u);
  kvquicktime_t* in = kvquicktime_open(source.c_str(), 0);
  ASSERT_NE(in, nullptr);
  std::vector<lkvqt_packet_t> packets;
  lkvqt_packet_t packet = {};
  while (lkvqt_read_video_compressed(in, &packet, 0)) {
    // The same packet struct is passed to every read, so its buffer may be reused. Each kept
    // packet therefore gets its own allocation, with data_alloc set to match, and is released
    // separately at the end.
    lkvqt_packet_t copy = packet;
    copy.data = static_cast<uint8_t*>(malloc((size_t)packet.data_len));
    memcpy(copy.data, packet.data, (size_t)packet.data_len);
    copy.data_alloc = packet.data_len;
    packets.push_back(copy);
  }
  lkvqt_packet_release(&packet);
  ASSERT_EQ(packets.size(), reference.size());
  for (size_t n = 0; n < packets.size(); n++) {
    EXPECT_EQ(packets[n].timestamp, reference[n].pts) << "packet " << n;
    EXPECT_EQ((packets[n].flags & LKVQT_PACKET_KEYFRAME) != 0, reference[n].key) << "packet " << n;
    EXPECT_EQ(vmd5::Hex(packets[n].data, (size_t)packets[n].data_len), md5s[n]) << "packet " << n;
    // At 25 frames per second, 512 ticks a frame make a time scale of 12800.
    EXPECT_EQ(packets[n].duration, 512);
  }
  std::vector<uint8_t> avcc;
  uint32_t avcc_size = 0;
  // The first 8 bytes are the atom's size and type, which are left out of the payload handed to
  // the writer. Both this and the time scale are taken before the movie is closed.
  if (uint8_t* a = kvquicktime_get_avcc(in, 0, &avcc_size)) avcc.assign(a + 8, a + avcc_size);
  int scale = kvquicktime_video_time_scale(in, 0);
  kvquicktime_close(in);

  std::string out = dir.File("out.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 1, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_compression_info_t info = {};
  info.id = lkvqt_compression_by_name("h264");
  info.flags = LKVQT_COMPRESSION_HAS_P_FRAMES | LKVQT_COMPRESSION_HAS_B_FRAMES;
  info.image_width = 128;
  info.image_height = 96;
  // Keeping the source's time scale lets the packet timestamps be written without conversion.
  info.video_timescale = scale;
  lkvqt_codec_info_t* description = OwnVideoDescription("avc1");
  ASSERT_EQ(lkvqt_add_video_track_from_info(file, &info, description), 0);
  // The description may be freed as soon as the track exists; the writing below goes on without
  // it.
  lkvqt_codec_info_free(description);
  kvquicktime_set_avcc(file, 0, avcc.data(), (uint32_t)avcc.size());
  EXPECT_EQ(lkvqt_video_compression_info(file, 0)->id, LKVQT_CODEC_ID_H264);
  for (const lkvqt_packet_t& p : packets) EXPECT_EQ(lkvqt_write_video_compressed(file, &p, 0), 0);
  ASSERT_EQ(kvquicktime_close(file), 0);
  for (lkvqt_packet_t& p : packets) lkvqt_packet_release(&p);
  // With -v error ffmpeg prints nothing but errors, so empty output means the whole movie decoded.
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1"), "");
  EXPECT_EQ(Md5s(out), md5s);
  std::vector<ProbePacket> written = Probe(out);
  ASSERT_EQ(written.size(), reference.size());
  for (size_t n = 0; n < written.size(); n++) {
    // Measured from the first packet, so a constant shift of the whole track is allowed but a
    // change in spacing or order is not.
    EXPECT_EQ(written[n].pts - written[0].pts, reference[n].pts - reference[0].pts) << "packet " << n;
    EXPECT_EQ(written[n].key, reference[n].key) << "packet " << n;
  }
}

// Reading is checked by packet sizes against ffprobe. The second half only sets up a track and
// writes no packets.
TEST(Compressed, AacPacketsAndSbr)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string source = dir.File("in.mp4"), error;
  ASSERT_TRUE(Make("-f lavfi -i sine=r=48000 -t 0.5 -c:a aac", source, &error)) << error;
  std::vector<std::string> sizes =
      Lines(Shell("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + source + "'"));
  kvquicktime_t* in = kvquicktime_open(source.c_str(), 0);
  ASSERT_NE(in, nullptr);
  lkvqt_packet_t packet = {};
  size_t n = 0;
  while (lkvqt_read_audio_compressed(in, &packet, 0)) {
    // Stops before sizes is indexed past its end, should the reader return more packets than
    // ffprobe lists.
    ASSERT_LT(n, sizes.size());
    EXPECT_EQ(std::to_string(packet.data_len), Split(sizes[n], ',')[0]) << "packet " << n;
    n++;
  }
  EXPECT_EQ(n, sizes.size());
  lkvqt_packet_release(&packet);
  kvquicktime_close(in);

  std::string out = dir.File("out.mp4");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 16, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_compression_info_t info = {};
  info.id = LKVQT_CODEC_ID_AAC;
  info.flags = LKVQT_COMPRESSION_SBR;
  info.samplerate = 48000;
  info.num_channels = 2;
  ASSERT_EQ(lkvqt_add_audio_track_from_info(file, &info, nullptr), 0);
  // With SBR the core stream runs at half the output rate, so 48000 in the info becomes 24000 on
  // the track.
  EXPECT_EQ(kvquicktime_sample_rate(file, 0), 24000);
  kvquicktime_close(file);
}

// Name lookup is case-sensitive and gives 0 for an unknown name; an unknown id gives a null name.
TEST(Compressed, NamesAndPackets)
{
  EXPECT_EQ(lkvqt_compression_by_name("AAC"), 0);
  EXPECT_EQ(lkvqt_compression_by_name("aac"), 6);
  EXPECT_STREQ(lkvqt_compression_name(0x10005), "h264");
  EXPECT_EQ(lkvqt_compression_name(3), nullptr);
  lkvqt_packet_t p = {};
  lkvqt_packet_reserve(&p, 10);
  // Growing adds 1024 spare bytes to the request: 10 + 1024 = 1034. The later request for 500
  // already fits, so the size stays.
  EXPECT_EQ(p.data_alloc, 1034);
  lkvqt_packet_reserve(&p, 500);
  EXPECT_EQ(p.data_alloc, 1034);
  lkvqt_packet_release(&p);
  lkvqt_compression_info_t a = {}, b = {};
  const uint8_t header[3] = {1, 2, 3};
  lkvqt_set_compression_header(&a, header, 3);
  lkvqt_copy_compression_info(&b, &a);
  // The copy needs a header of its own, since both infos are freed below and a shared one would be
  // freed twice.
  ASSERT_NE(b.global_header, a.global_header);
  EXPECT_EQ(memcmp(b.global_header, header, 3), 0);
  lkvqt_free_compression_info(&a);
  lkvqt_free_compression_info(&b);
}

}  // namespace
