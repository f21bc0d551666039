// Local playlists through the host: the segments of an ffmpeg HLS folder
// read as one stream, frame by frame as ffmpeg copies them; names that
// leave the playlist's folder and remote sources are refused.
#include <random>

#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

std::string HlsFolder()
{
  const std::string dir = tsrfix::Folder() + "/hls";
  const std::string list = dir + "/index.m3u8";
  static bool made = false;
  if (!made && pt::haveFfmpeg()) {
    made = true;
    pt::run("mkdir -p '" + dir + "'");
    pt::run(tsrfix::Ffmpeg(tsrfix::Source(5) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 -g 25 -f hls "
                           "-hls_time 1 -hls_list_size 0 -hls_segment_filename '" +
                           dir + "/seg%03d.ts' '" + list + "'"));
  }
  struct stat st;
  return stat(list.c_str(), &st) == 0 ? list : std::string();
}

TEST(TsrPlaylist, SegmentsReadAsOneStream)
{
  const std::string list = HlsFolder();
  if (list.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the playlist";
  const tsrfix::Facts facts = tsrfix::Probe(list);
  ASSERT_FALSE(facts.packets.empty());
  pt::OpenedFile f(list);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, facts.width);
  EXPECT_EQ(f.vid.length, facts.packets.size());
  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::RawFrame rec(size);
  auto check = [&](uint32_t i) {
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << "frame " << i;
    EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), facts.packets[i].md5) << "frame " << i;
  };
  for (uint32_t i = 0; i < facts.packets.size(); ++i) check(i);
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(facts.packets.size() - 1));
  for (int k = 0; k < 30; ++k) check(pick(rng));
  // A key frame before a frame is the first of its segment.
  for (uint32_t i : {30u, 60u, 99u}) {
    const uint32_t k = mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, i, 2);
    ASSERT_LT(k, facts.packets.size());
    EXPECT_TRUE(facts.packets[k].key) << i << " -> " << k;
    EXPECT_LE(k, i);
  }
}

TEST(TsrPlaylist, RefusesNamesOutsideItsFolderAndRemoteSources)
{
  const std::string list = HlsFolder();
  if (list.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the playlist";
  pt::TempDir dir;
  pt::run("mkdir -p '" + dir.path() + "/inner'");
  const std::string seg = tsrfix::Folder() + "/hls/seg000.ts";
  pt::run("cp '" + seg + "' '" + dir.path() + "/outside.ts'");
  struct Row {
    const char* what;
    std::string text;
  };
  const Row rows[] = {
    {"climbs out", "#EXTM3U\n#EXTINF:1.0,\n../outside.ts\n#EXT-X-ENDLIST\n"},
    {"absolute", "#EXTM3U\n#EXTINF:1.0,\n" + dir.path() + "/outside.ts\n#EXT-X-ENDLIST\n"},
    {"scheme", "#EXTM3U\n#EXTINF:1.0,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n"},
    {"no segments", "#EXTM3U\n#EXT-X-ENDLIST\n"},
    {"not a playlist", "hello\n"},
  };
  for (const Row& r : rows) {
    const std::string p = dir.path() + "/inner/list.m3u8";
    ASSERT_TRUE(pt::writeFile(p, r.text));
    pt::OpenedFile f(p);
    EXPECT_EQ(f.h, nullptr) << r.what;
  }
  // Nothing listens on port 9; a media-store address without a playlist
  // name is refused before any request, and so is a store over https that
  // nothing answers.
  for (const char* remote : {"http://127.0.0.1:9/x/index.m3u8", "tams://127.0.0.1/segments/x",
                             "tamss://127.0.0.1:9/x/index.m3u8", "TAMS://127.0.0.1:9/segments/x/index.m3u8"}) {
    pt::OpenedFile f(remote);
    EXPECT_EQ(f.h, nullptr) << remote;
  }
}

}  // namespace
