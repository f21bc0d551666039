// Local HLS playlists as one byte stream: reads across segments, seeks,
// sizes and durations, growth of a playlist being written, and the names a
// playlist may not give.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvutil.h"

namespace {

// Checks that a local HLS playlist can be read by one handle as if its segment files were joined
// end to end. Folder supplies a temporary directory and removes it with its contents when the test
// ends. Each test writes segments and a playlist there, opens the playlist by path and compares
// sizes, reads and seeks with what the files hold.
struct Folder {
  std::string path;
  Folder()
  {
    char t[] = "/tmp/lumrix_m3u8_XXXXXX";
    // mkdtemp edits t in place, so t must be a writable array. On failure path stays empty and the
    // destructor removes nothing.
    path = mkdtemp(t) ? t : "";
  }
  ~Folder()
  {
    if (!path.empty()) {
      std::string cmd = "rm -rf '" + path + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  void write(const std::string& name, const std::string& text) const
  {
    // "wb" truncates, so writing the same name again replaces the playlist, which the later tests
    // rely on.
    FILE* f = fopen((path + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
};

TEST(KvutilM3u8, SegmentsReadAsOneStream)
{
  Folder d;
  d.write("a.ts", std::string(1000, 'a'));
  d.write("b.ts", std::string(500, 'b'));
  d.write("c.ts", std::string(250, 'c'));
  d.write("list.m3u8",
          "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na.ts\n#EXTINF:1.0,\nb.ts\n#EXTINF:0.5,\nc.ts\n"
          "#EXT-X-ENDLIST\n");
  KVHANDLE h = kvOSOpenM3U8((d.path + "/list.m3u8").c_str());
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSFileSizeM3U8(h), 1750);
  // The durations 2.0 + 1.0 + 0.5 give 3.5 s, and 3.5 * 25 = 87.5 becomes 88.
  EXPECT_EQ(kvOSLengthM3U8(h, 25, 1), 88u);  // 3.5 s at 25 fps, rounded
  int ended = 0;
  EXPECT_EQ(kvOSSegmentsM3U8(h, &ended), 3u);
  EXPECT_EQ(ended, 1);
  std::vector<char> buf(2000);
  uint32_t got = 0;
  // Position 990 is 10 bytes before the end of a.ts, so the 20-byte read must cross into b.ts.
  EXPECT_EQ(kvOSSeekM3U8(h, 990), 990);
  ASSERT_TRUE(kvOSReadM3U8(h, buf.data(), 20, &got));
  ASSERT_EQ(got, 20u);
  EXPECT_EQ(std::string(buf.data(), 20), std::string(10, 'a') + std::string(10, 'b'));
  EXPECT_EQ(kvOSSeekM3U8(h, 1400), 1400);
  ASSERT_TRUE(kvOSReadM3U8(h, buf.data(), 2000, &got));
  // From 1400, 100 bytes of b.ts and 250 of c.ts are left. A short read still succeeds, and so
  // does the next one at the end, with 0 bytes.
  EXPECT_EQ(got, 350u);
  ASSERT_TRUE(kvOSReadM3U8(h, buf.data(), 10, &got));
  EXPECT_EQ(got, 0u);
  double into = 0;
  // b.ts starts at 2.0 s and byte 1000; the answer is the segment's start, and into receives the
  // remaining 0.25 s.
  EXPECT_EQ(kvOSFindNearestM3U8(h, 2.25, &into), 1000);
  EXPECT_DOUBLE_EQ(into, 0.25);
  EXPECT_EQ(kvOSFindNearestM3U8(h, 0.5, &into), 0);
  EXPECT_TRUE(kvOSCloseM3U8(h));
  EXPECT_FALSE(kvOSCloseM3U8(h));
  EXPECT_EQ(kvOSFileSizeM3U8(h), 0);
}

TEST(KvutilM3u8, APlaylistBeingWrittenGrows)
{
  Folder d;
  d.write("a.ts", std::string(100, 'a'));
  d.write("live.m3u8", "#EXTM3U\n#EXTINF:1.0,\na.ts\n");
  KVHANDLE h = kvOSOpenM3U8((d.path + "/live.m3u8").c_str());
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSFileSizeM3U8(h), 100);
  d.write("b.ts", std::string(60, 'b'));
  d.write("live.m3u8", "#EXTM3U\n#EXTINF:1.0,\na.ts\n#EXTINF:1.0,\nb.ts\n");
  // Nothing reopens the handle, so asking for the size must itself pick up the rewritten playlist.
  EXPECT_EQ(kvOSFileSizeM3U8(h), 160);
  int ended = 1;
  EXPECT_EQ(kvOSSegmentsM3U8(h, &ended), 2u);
  EXPECT_EQ(ended, 0);
  kvOSCloseM3U8(h);
}

TEST(KvutilM3u8, RefusesNamesOutsideItsFolder)
{
  Folder d;
  d.write("a.ts", "x");
  // Besides names that leave the folder, the refused lists include one without segments, one
  // without the #EXTM3U line and one with an encryption key.
  const char* lists[] = {
    "#EXTM3U\n#EXTINF:1,\n../a.ts\n", "#EXTM3U\n#EXTINF:1,\n/etc/passwd\n", "#EXTM3U\n#EXTINF:1,\nhttp://h/a.ts\n",
    "#EXTM3U\n#EXTINF:1,\nx/../../a.ts\n", "#EXTM3U\n", "not a playlist\na.ts\n",
    "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n",
  };
  for (const char* text : lists) {
    d.write("l.m3u8", text);
    KVHANDLE h = kvOSOpenM3U8((d.path + "/l.m3u8").c_str());
    EXPECT_EQ(h, KV_INVALID_HANDLE_VALUE) << text;
    if (h != KV_INVALID_HANDLE_VALUE) kvOSCloseM3U8(h);
  }
  // This name leads back into the folder once resolved, so it is accepted even though no folder x
  // was created.
  d.write("ok.m3u8", "#EXTM3U\n#EXTINF:1,\n./x/../a.ts\n");
  KVHANDLE h = kvOSOpenM3U8((d.path + "/ok.m3u8").c_str());
  EXPECT_NE(h, KV_INVALID_HANDLE_VALUE);
  kvOSCloseM3U8(h);
  EXPECT_EQ(kvOSOpenM3U8((d.path + "/missing.m3u8").c_str()), KV_INVALID_HANDLE_VALUE);
}

}  // namespace
