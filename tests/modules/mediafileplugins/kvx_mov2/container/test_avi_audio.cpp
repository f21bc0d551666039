// Compressed sound in AVI: MP3 packets read from an ffmpeg MP4 and written
// as a variable-bit-rate AVI stream (plain and OpenDML) reach ffprobe and
// ffmpeg as the same packets and the same decoded sound, and the library
// reads the packets back.
#include "kvqt_movie_util.h"

#include "kvqt_avi.h"
#include "kvqt_codec.h"

using namespace kvqttest;

namespace {

lkvqt_codec_info_t* Mp3Description()
{
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  info->name = strdup("mp3 packets");
  info->type = LKVQT_CODEC_AUDIO;
  info->direction = LKVQT_DIRECTION_ENCODE;
  info->module_index = -1;  // no built-in codec: packets are written as given
  info->num_fourccs = 1;
  info->fourccs = static_cast<char**>(calloc(2, sizeof(char*)));
  info->fourccs[0] = strdup(".mp3");
  info->num_wav_ids = 1;
  info->wav_ids = static_cast<uint32_t*>(calloc(1, sizeof(uint32_t)));
  info->wav_ids[0] = 0x55;
  return info;
}

struct Packet {
  std::vector<uint8_t> data;
  int32_t duration;
};

std::vector<std::string> PacketMd5s(const std::string& path)
{
  std::vector<std::string> md5s;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -c copy -f framemd5 -")))
    if (line[0] != '#') md5s.push_back(Trim(Split(line, ',')[4]) + " " + Trim(Split(line, ',')[5]));
  return md5s;
}

TEST(AviAudio, Mp3PacketsInVariableBitRateStream)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  if (Shell("ffmpeg -hide_banner -encoders 2>/dev/null | grep -c ' libmp3lame '") == "0\n")
    GTEST_SKIP() << "ffmpeg has no libmp3lame";
  TempDir dir;
  std::string source = dir.File("in.mp4"), error;
  ASSERT_TRUE(Make("-f lavfi -i sine=f=440:r=44100 -f lavfi -i sine=f=660:r=44100 -filter_complex amerge -t 1.5 "
                   "-c:a libmp3lame -b:a 128k",
                   source, &error))
      << error;
  kvquicktime_t* in = kvquicktime_open(source.c_str(), 0);
  ASSERT_NE(in, nullptr);
  // What a caller knows of the stream it copies.
  lkvqt_compression_info_t info = {};
  info.id = LKVQT_CODEC_ID_MP3;
  info.samplerate = kvquicktime_sample_rate(in, 0);
  info.num_channels = kvquicktime_track_channels(in, 0);
  info.bitrate = 128000;
  ASSERT_EQ(info.samplerate, 44100);
  std::vector<Packet> packets;
  lkvqt_packet_t packet = {};
  while (lkvqt_read_audio_compressed(in, &packet, 0))
    packets.push_back({std::vector<uint8_t>(packet.data, packet.data + packet.data_len), packet.duration});
  lkvqt_packet_release(&packet);
  kvquicktime_close(in);
  ASSERT_GT(packets.size(), 50u);
  std::vector<std::string> source_md5s = PacketMd5s(source);
  ASSERT_EQ(source_md5s.size(), packets.size());
  std::string decode = " -map 0:a -f s16le - 2>/dev/null | md5sum";
  std::string reference = dir.File("ffmpeg.avi");
  ASSERT_TRUE(Make("-i '" + source + "' -map 0:a -c copy", reference, &error)) << error;

  for (int type : {4, 8}) {
    SCOPED_TRACE(type == 4 ? "AVI" : "OpenDML");
    std::string out = dir.File(type == 4 ? "plain.avi" : "odml.avi");
    kvquicktime_t* file = kvquicktime_open_write(out.c_str(), type, 0);
    ASSERT_NE(file, nullptr);
    lkvqt_codec_info_t* mp3 = Mp3Description();
    ASSERT_EQ(lkvqt_add_audio_track_from_info(file, &info, mp3), 0);
    lkvqt_codec_info_free(mp3);
    kvquicktime_set_audio_vbr(file, 0);
    if (type == 8) kvquicktime_set_max_riff_size(file, 1);
    for (const Packet& p : packets) {
      lkvqt_packet_t w = {};
      w.data = const_cast<uint8_t*>(p.data.data());
      w.data_len = (int32_t)p.data.size();
      w.duration = p.duration;
      w.flags = LKVQT_PACKET_KEYFRAME;
      ASSERT_EQ(lkvqt_write_audio_compressed(file, &w, 0), 0);
    }
    ASSERT_EQ(kvquicktime_close(file), 0);

    EXPECT_EQ(Shell("ffprobe -v warning '" + out + "' 2>&1"), "");
    auto facts = ProbeFacts(out, "-select_streams a:0 -show_streams");
    EXPECT_EQ(facts["codec_name"], "mp3");
    EXPECT_EQ(facts["sample_rate"], "44100");
    EXPECT_EQ(facts["channels"], "2");
    EXPECT_EQ(PacketMd5s(out), source_md5s);
    // ffmpeg's own AVI of the same packets decodes to the same sound (the
    // MP4's edit list trims the encoder delay, which AVI cannot say).
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + out + "'" + decode),
              Shell("ffmpeg -nostdin -v error -i '" + reference + "'" + decode));
    // The stream counts packets of 1152 samples: its duration is the sound's.
    EXPECT_NEAR(std::stod(facts["duration"]), packets.size() * 1152 / 44100.0, 0.001);

    kvquicktime_t* back = kvquicktime_open(out.c_str(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(kvquicktime_is_audio_vbr(back, 0), 1);
    EXPECT_EQ(kvquicktime_track_channels(back, 0), 2);
    EXPECT_EQ(kvquicktime_sample_rate(back, 0), 44100);
    size_t n = 0;
    lkvqt_packet_t r = {};
    while (lkvqt_read_audio_compressed(back, &r, 0)) {
      ASSERT_LT(n, packets.size());
      EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.data_len), packets[n].data) << "packet " << n;
      EXPECT_EQ(r.duration, 1152) << "packet " << n;
      EXPECT_EQ(r.timestamp, (int64_t)n * 1152) << "packet " << n;
      n++;
    }
    EXPECT_EQ(n, packets.size());
    lkvqt_packet_release(&r);
    kvquicktime_close(back);
  }
  lkvqt_free_compression_info(&info);
}

}  // namespace
