// HLS master playlists: the variant played is the one of the highest
// AVERAGE-BANDWIDTH (BANDWIDTH where it has none), then the largest
// picture, then the highest frame rate, the first of equal ones; through
// the host over a loopback server the chosen variant's pictures are the
// ones read. fMP4 playlists (EXT-X-MAP) are refused with their own message,
// and a key the server does not have (404) or that is too short says so.
#include <thread>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "tsrfixtures.h"
#include "tsrhls.h"
#include "videomd5.h"

namespace {

// Checks how a master playlist is reduced to one variant, first on text alone and then on real
// streams. The table cases feed playlist text to CHLSClient::ParsePlaylist and compare the URI it
// gives back, while the attribute tests call the parsing helpers directly. The served tests share
// one folder of presentations that ffmpeg makes once in SetUpTestSuite, and Serving puts that
// folder behind a loopback port. They open playlists through mfOpen or CHLSClient and compare
// widths, error texts and MD5s of stored pictures. They skip themselves unless s_ok is true.
struct VariantCase {
  const char* name;
  const char* master;  // the text after #EXTM3U
  const char* chosen;  // the URI played
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VariantCase; without it a failing case would be printed as raw bytes.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

const VariantCase kVariantCases[] = {
    {"resolution_breaks_a_bandwidth_tie",
     "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\nhd.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1920x1080\nfhd.m3u8\n",
     "http://h/a/fhd.m3u8"},
    {"equal_resolutions_keep_the_first",
     "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\nfirst.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\nsecond.m3u8\n",
     "http://h/a/first.m3u8"},
    {"average_bandwidth_counts_first",
     "#EXT-X-STREAM-INF:BANDWIDTH=2400000\npeak.m3u8\n"
     "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=2500000,BANDWIDTH=1000000\naverage.m3u8\n",
     "http://h/a/average.m3u8"},
    {"average_bandwidth_listed_first",
     "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=2500000,BANDWIDTH=1000000\naverage.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2400000\npeak.m3u8\n",
     "http://h/a/average.m3u8"},
    {"frame_rate_breaks_a_resolution_tie",
     "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080,FRAME-RATE=25.000\np25.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080,FRAME-RATE=50.000\np50.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080,FRAME-RATE=29.970\np30.m3u8\n",
     "http://h/a/p50.m3u8"},
    {"quoted_codecs_with_a_comma",
     "#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.640028,mp4a.40.2\",RESOLUTION=1920x1080\nbig.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"avc1.640028,mp4a.40.2\",RESOLUTION=640x360\nsmall.m3u8\n",
     "http://h/a/big.m3u8"},
    {"a_bare_name_ends_the_attributes",
     // RESOLUTION after the bare name is not read: the two tie, the first wins.
     "#EXT-X-STREAM-INF:BANDWIDTH=1000,BARE,RESOLUTION=1920x1080\nbare.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=1000\nplain.m3u8\n",
     "http://h/a/bare.m3u8"},
    {"a_second_entry_replaces_the_pending_one",
     "#EXT-X-STREAM-INF:BANDWIDTH=9000000\n#EXT-X-STREAM-INF:BANDWIDTH=100\nonly.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=200\nother.m3u8\n",
     "http://h/a/other.m3u8"},
    {"media_and_iframe_tags_play_no_part",
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio.m3u8\"\n"
     "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000000,URI=\"iframes.m3u8\"\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=500000\n../v/main.m3u8?t=1\n",
     "http://h/v/main.m3u8?t=1"},
};

class TsrHlsVariantChoice : public ::testing::TestWithParam<VariantCase> {};

TEST_P(TsrHlsVariantChoice, PicksThePartsVariant)
{
  tsr::CHLSClient c;
  c.SetProbing(false);
  std::string variant;
  ASSERT_TRUE(c.ParsePlaylist(std::string("#EXTM3U\n") + GetParam().master, "http://h/a/master.m3u8", &variant))
      << c.LastError();
  EXPECT_EQ(variant, GetParam().chosen);
}

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Masters, TsrHlsVariantChoice, ::testing::ValuesIn(kVariantCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TsrHlsAttributes, ListsResolutionsAndEmptyMasters)
{
  // BARE has no equals sign and parsing stops there, so one attribute is left and the RESOLUTION
  // after it is not stored.
  auto a = tsr::HLSParseAttributes("BANDWIDTH=1000,BARE,RESOLUTION=640x360");
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a["BANDWIDTH"], "1000");
  // The comma inside the quotes does not split the value, the quotes themselves are taken off, and
  // the blanks around FRAME-RATE and its 25 are trimmed.
  a = tsr::HLSParseAttributes("CODECS=\"avc1.4d401f,mp4a.40.2\",RESOLUTION=640x360, FRAME-RATE = 25");
  EXPECT_EQ(a["CODECS"], "avc1.4d401f,mp4a.40.2");
  EXPECT_EQ(a["RESOLUTION"], "640x360");
  EXPECT_EQ(a["FRAME-RATE"], "25");
  // The 7 is a value no parse here gives: the first call must replace it with 2073600, and the
  // refused one after it must leave that number standing.
  uint64_t px = 7;
  EXPECT_TRUE(tsr::HLSParseResolution("1920X1080", &px));
  EXPECT_EQ(px, 1920u * 1080u);
  EXPECT_FALSE(tsr::HLSParseResolution("1920*1080", &px));
  EXPECT_EQ(px, 1920u * 1080u);  // not written
  EXPECT_FALSE(tsr::HLSParseResolution("0x1080", &px));
  // The result is an index into the list, so an empty list needs a value that is no index.
  EXPECT_EQ(tsr::HLSChooseVariant({}), -1);
  // A master whose only entry has no URI has no variant.
  tsr::CHLSClient c;
  c.SetProbing(false);
  std::string variant;
  // An entry counts only once its URI line has been read, so this master gets the message of one
  // that lists nothing.
  EXPECT_FALSE(c.ParsePlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "http://h/m.m3u8", &variant));
  EXPECT_EQ(c.LastError(), "master playlist has no EXT-X-STREAM-INF variants");
}

TEST(TsrHlsMap, Fmp4PlaylistIsRefused)
{
  tsr::CHLSClient c;
  c.SetProbing(false);
  std::string variant;
  // Target duration, segment and end tag are all in place, which leaves EXT-X-MAP as the reason
  // for the refusal.
  EXPECT_FALSE(c.ParsePlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\nseg0.m4s\n"
                               "#EXT-X-ENDLIST\n",
                               "http://h/a/index.m3u8", &variant));
  // The whole sentence is compared, here and in the served and local tests below, so a change of
  // its wording has to be made in all of them.
  EXPECT_EQ(c.LastError(), "fMP4/CMAF HLS playlists use EXT-X-MAP and are not supported by this MPEG-TS reader yet");
  // The refusal must leave no segment behind, although seg0.m4s is listed after the map.
  EXPECT_TRUE(c.Segments().empty());
}

// ---------------------------------------------------------------------------
// Through the host, over loopback.

struct Serving {
  // Only a reference: the server has to outlive this object. The tests declare the server first,
  // so destruction in reverse order stops and joins the thread before the server goes.
  httplib::Server& svr;
  // Stays at or below zero when binding fails, which the tests check before they build a URL from
  // it.
  int port = -1;
  std::thread thread;
  // Binds in the calling thread, so the port is known on return, then listens in a second thread
  // and waits up to 500 x 10 ms, five seconds, for the server to run. The wait also keeps the
  // destructor's stop() from coming before the server has started.
  explicit Serving(httplib::Server& s) : svr(s)
  {
    port = svr.bind_to_any_port("127.0.0.1");
    // The thread holds this object's address; that stays valid because the std::thread member and
    // the destructor leave the struct neither copyable nor movable.
    if (port > 0) thread = std::thread([this] { svr.listen_after_bind(); });
    for (int i = 0; i < 500 && port > 0 && !svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Serving()
  {
    // Stopping comes first, since listen_after_bind returns only then and the join would otherwise
    // wait forever. After a failed bind there is no thread, and joining it would throw.
    svr.stop();
    if (thread.joinable()) thread.join();
  }
};

// The tests write their own master playlists into the shared folder, so a new test needs file
// names that no other one uses.
class TsrHlsServed : public ::testing::Test {
protected:
  // This folder is also the server's root, so small/index.m3u8 names the same file in a URL and on
  // disk.
  static std::string Root() { return tsrfix::Folder() + "/hlsv"; }
  // The presentations, made once per test program: two sizes of one
  // picture, an AES-128 one, and an fMP4 one.
  static void SetUpTestSuite()
  {
    // Set before any client here is opened, and with overwriting on, so that a value from the
    // caller's environment does not win.
    setenv("LUMRIX_HLS_TIMEOUT_MS", "3000", 1);
    if (!pt::haveFfmpeg()) return;
    const std::string r = Root();
    pt::run("mkdir -p '" + r + "/small' '" + r + "/large' '" + r + "/aes' '" + r + "/fmp4'");
    // The muxer cuts segments at keyframes, so the one-second length works together with the -g 25
    // of each encode.
    const std::string vod = " -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename seg%03d.ts index.m3u8";
    // Runs ffmpeg inside the presentation's own folder, because the playlist, segment and keyinfo
    // names are all relative.
    auto make = [&](const std::string& dir, const std::string& args) {
      return pt::run("cd '" + r + "/" + dir + "' && " + tsrfix::Ffmpeg(args)) == 0;
    };
    s_ok = make("small", tsrfix::Source(2, "320x240") + " -t 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p" + vod) &&
           make("large", tsrfix::Source(2, "640x360") + " -t 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p" + vod);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    pt::writeFile(r + "/aes/key.bin", key, sizeof key);
    // The three lines are the key's URI as written into the playlist, the path ffmpeg reads the
    // key from, and the IV. The relative URI makes every copy of the playlist ask for the key.bin
    // beside itself.
    pt::writeFile(r + "/aes/keyinfo", "key.bin\n" + r + "/aes/key.bin\n00000000000000000000000000000001\n");
    // Starting from s_ok keeps an earlier failure and skips the remaining encodes.
    s_ok = s_ok && make("aes", tsrfix::Source(2) + " -t 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p "
                                                  "-hls_key_info_file keyinfo" + vod);
    s_ok = s_ok && make("fmp4", tsrfix::Source(2) + " -t 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -f hls "
                                                   "-hls_time 1 -hls_playlist_type vod -hls_segment_type fmp4 index.m3u8");
    // The same AES playlist beside a missing, a short and a long key.
    for (const char* k : {"nokey", "shortkey", "longkey"}) {
      // Only segments and playlist are copied, not key.bin: nokey stays without one and the other
      // two get theirs below.
      pt::run("mkdir -p '" + r + "/" + k + "' && cp '" + r + "/aes/'*.ts '" + r + "/aes/index.m3u8' '" + r + "/" + k + "/'");
    }
    // One byte short of the 16 that AES-128 needs.
    pt::writeFile(r + "/shortkey/key.bin", key, 15);
    std::vector<uint8_t> longer(key, key + 16);
    // The extra bytes stand behind the real key, so only a reader that takes the first 16 decrypts
    // properly.
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    pt::writeFile(r + "/longkey/key.bin", longer.data(), longer.size());
  }
  static bool s_ok;
};
bool TsrHlsServed::s_ok = false;

// Takes a URL or a plain path, so the served and the local test differ in nothing but the name.
// The caller closes a handle that is not null.
MFHANDLE OpenRemote(const std::string& url)
{
  return mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 76);
}

TEST_F(TsrHlsServed, ChosenVariantIsTheOneRead)
{
  if (!s_ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the presentations";
  // Equal declared bandwidths: the larger picture wins, wherever it is
  // listed; with AVERAGE-BANDWIDTH the smaller one can win.
  pt::writeFile(Root() + "/tie.m3u8", std::string("#EXTM3U\n"
                                                  "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nsmall/index.m3u8\n"
                                                  "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlarge/index.m3u8\n"));
  // The same two entries the other way round: a reader that simply took the first or the last
  // would fail one of the two masters.
  pt::writeFile(Root() + "/tie2.m3u8", std::string("#EXTM3U\n"
                                                   "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlarge/index.m3u8\n"
                                                   "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nsmall/index.m3u8\n"));
  pt::writeFile(Root() + "/average.m3u8",
                std::string("#EXTM3U\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=640x360\nlarge/index.m3u8\n"
                            "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=2500000,BANDWIDTH=1000000,RESOLUTION=320x240\n"
                            "small/index.m3u8\n"));
  httplib::Server svr;
  svr.set_mount_point("/", Root());
  Serving s(svr);
  ASSERT_GT(s.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port) + "/";
  struct Row {
    const char* master;
    const char* dir;
    uint32_t width;
  };
  for (const Row& row : {Row{"tie.m3u8", "large", 640}, Row{"tie2.m3u8", "large", 640}, Row{"average.m3u8", "small", 320}}) {
    SCOPED_TRACE(row.master);
    MFHANDLE h = OpenRemote(base + row.master);
    ASSERT_NE(h, nullptr);
    XJQVIDEO vid{};
    ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
    EXPECT_EQ(vid.bmi.width, row.width);
    // The stored pictures are the chosen variant's first segment's.
    const std::string seg = Root() + "/" + row.dir + "/seg000.ts";
    // Picture 3 lies within the first one-second segment, so that file alone holds it under the
    // same index.
    pt::OpenedFile local(seg);
    ASSERT_NE(local.h, nullptr);
    std::vector<uint8_t> want;
    ASSERT_EQ(local.read(3, &want), 0u);
    // Without a buffer the call returns the size needed; the second call, with a buffer, returns 0
    // for success.
    const uint32_t size = mfReadFrame(&h, 3, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    ASSERT_GT(size, 0u);
    pt::RawFrame f(size);
    ASSERT_EQ(mfReadFrame(&h, 3, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
    // Hashes the length the read reported, not the whole buffer, which may be larger.
    EXPECT_EQ(vmd5::Hex(f.buf.data(), f.rec.length), vmd5::Hex(want.data(), uint32_t(want.size())));
    mfClose(&h);
  }
}

TEST_F(TsrHlsServed, Fmp4AndKeyErrorsSayWhy)
{
  if (!s_ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the presentations";
  httplib::Server svr;
  svr.set_mount_point("/", Root());
  // The mounted folder has no such file, so this route answers, with the 404 the expected message
  // quotes.
  svr.Get("/nokey/key.bin", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  Serving s(svr);
  ASSERT_GT(s.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port) + "/";
  struct Row {
    const char* playlist;
    std::string error;  // empty: opens
  };
  // Filled after the server is bound, because the messages contain the full URL with its port. The
  // two rows that open come last, longkey before aes.
  const Row rows[] = {
      {"fmp4/index.m3u8", "fMP4/CMAF HLS playlists use EXT-X-MAP and are not supported by this MPEG-TS reader yet"},
      {"nokey/index.m3u8", "unable to fetch HLS AES key (404): " + base + "nokey/key.bin"},
      {"shortkey/index.m3u8", "HLS AES key is too small: " + base + "shortkey/key.bin"},
      {"longkey/index.m3u8", ""},
      {"aes/index.m3u8", ""},
  };
  std::vector<std::string> pictures;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.playlist);
    tsr::CHLSClient c;
    // The client is opened directly for its error text; the host's open below shows a refusal only
    // as a null handle.
    const bool opened = c.Open((base + row.playlist).c_str());
    EXPECT_EQ(opened, row.error.empty()) << c.LastError();
    EXPECT_EQ(c.LastError(), row.error);
    MFHANDLE h = OpenRemote(base + row.playlist);
    EXPECT_EQ(h != nullptr, row.error.empty());
    if (!h) continue;
    XJQVIDEO vid{};
    ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
    EXPECT_EQ(vid.bmi.width, 320u);
    const uint32_t size = mfReadFrame(&h, 2, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    ASSERT_GT(size, 0u);
    pt::RawFrame f(size);
    EXPECT_EQ(mfReadFrame(&h, 2, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
    EXPECT_GT(f.rec.length, 0u);
    pictures.push_back(vmd5::Hex(f.buf.data(), f.rec.length));
    mfClose(&h);
  }
  // A key of 20 bytes is its first 16: the same pictures as with the key.
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0], pictures[1]);
}

}  // namespace

namespace {

// A master playlist opened as a local file plays the variant the same
// master plays when served, and a local fMP4 playlist is refused with the
// same words.
TEST_F(TsrHlsServed, ALocalMasterPlaysTheVariantAServedOneDoes)
{
  if (!s_ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the presentations";
  const struct {
    const char* master;
    std::string text;
    const char* dir;
  } rows[] = {
      {"ltie.m3u8",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nsmall/index.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlarge/index.m3u8\n",
       "large"},
      {"lfirst.m3u8",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x240\nsmall/index.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=640x360\nlarge/index.m3u8\n",
       "large"},
      {"laverage.m3u8",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=640x360\nlarge/index.m3u8\n"
       "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=2500000,BANDWIDTH=1000000,RESOLUTION=320x240\nsmall/index.m3u8\n",
       "small"},
  };
  httplib::Server svr;
  svr.set_mount_point("/", Root());
  Serving s(svr);
  ASSERT_GT(s.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(s.port) + "/";
  // Stored picture 3 of a presentation and its width.
  const auto picture = [](MFHANDLE h, int32_t* width) {
    XJQVIDEO vid{};
    // An unopened handle leaves the width at the caller's 0, which then differs from the width
    // ffprobe gives.
    if (!h || mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr) != 0) return std::string("unopened");
    *width = vid.bmi.width;
    const uint32_t size = mfReadFrame(&h, 3, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    // The buffer is built before the size is checked, so a size of 0 still gets one byte.
    pt::RawFrame f(size ? size : 1);
    if (!size || mfReadFrame(&h, 3, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return std::string("unread");
    return vmd5::Hex(f.buf.data(), f.rec.length);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.master);
    ASSERT_TRUE(pt::writeFile(Root() + "/" + row.master, row.text));
    // (ffprobe lists the stream under its program too.)
    const int32_t probed = atoi(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=width -of "
                                            "csv=p=0 '" + Root() + "/" + row.dir + "/seg000.ts'").c_str());
    int32_t servedWidth = 0, localWidth = 0;
    MFHANDLE served = OpenRemote(base + row.master);
    const std::string servedPicture = picture(served, &servedWidth);
    if (served) mfClose(&served);
    MFHANDLE local = OpenRemote(Root() + "/" + row.master);
    const std::string localPicture = picture(local, &localWidth);
    if (local) mfClose(&local);
    EXPECT_EQ(servedWidth, probed);
    EXPECT_EQ(localWidth, servedWidth);
    EXPECT_EQ(localPicture, servedPicture);
  }
  std::string media, why;
  EXPECT_FALSE(tsr::HLSLocalMediaPlaylist(Root() + "/fmp4/index.m3u8", &media, &why));
  EXPECT_EQ(why, "fMP4/CMAF HLS playlists use EXT-X-MAP and are not supported by this MPEG-TS reader yet");
  MFHANDLE fmp4 = OpenRemote(Root() + "/fmp4/index.m3u8");
  EXPECT_EQ(fmp4, nullptr);
  if (fmp4) mfClose(&fmp4);
  // A variant outside the master's folder is none of its files.
  ASSERT_TRUE(pt::writeFile(Root() + "/small/out.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n../large/index.m3u8\n"));
  // The file named does exist; it is refused because ../ leaves the small folder, and the message
  // quotes the URI as the master wrote it.
  EXPECT_FALSE(tsr::HLSLocalMediaPlaylist(Root() + "/small/out.m3u8", &media, &why));
  EXPECT_EQ(why, "variant ../large/index.m3u8 is no file in the playlist's folder");
}

}  // namespace
