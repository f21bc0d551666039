// Playlists through the host: an XDCAM card (media profile and SMIL edit
// list) of ffmpeg MXF clips, a BPAV card set of ffmpeg MP4 clips, an
// OpenClip file and a local HLS playlist. Each plays as the concatenation
// of its members: stored frames against ffmpeg's framemd5 of each member in
// order (what ffmpeg's concat of them copies), sound against ffmpeg's s16le
// decodes of the members one after the other, across every member end.
// The cards are also held against a real `ffmpeg -f concat` run of their
// members (framemd5, s32le sound) and ffprobe's packet counts.
#include <map>
#include <sstream>
#include <mutex>
#include <random>

#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

using pt::md5Hex;
using pt::packetMd5;

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

struct Member {
  std::string path;
  std::vector<std::string> md5;
  std::vector<int16_t> pcm; // stereo
};

// An ffmpeg clip: MPEG-2 pictures (XDCAM 4:2:2 in MXF, else as given),
// with a stereo tone in PCM when `sound`.
bool MakeClip(const std::string& path, const std::string& video, uint32_t frames, int tone, bool sound, Member* m)
{
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.3f", frames / 25.0);
  std::string cmd = "mkdir -p \"$(dirname '" + path + "')\" && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" +
                    video + ":rate=25";
  if (sound) cmd += " -f lavfi -i 'sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + seconds + "'";
  cmd += " -frames:v " + std::to_string(frames) + " -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 20M";
  cmd += sound ? " -c:a pcm_s16le -ac 2" : " -an";
  cmd += " -y '" + path + "'";
  if (pt::run(cmd) != 0) return false;
  m->path = path;
  for (const std::string& line :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -c copy -f framemd5 -")))
    if (line[0] != '#') m->md5.push_back(packetMd5(line));
  if (sound) {
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 2 -", &raw);
    m->pcm.resize(raw.size() / 2);
    if (!m->pcm.empty()) memcpy(m->pcm.data(), raw.data(), m->pcm.size() * 2);
  }
  return !m->md5.empty();
}

std::string Umid(int n)
{
  char u[65];
  snprintf(u, sizeof u, "060A2B340101010501010D4313000000%032X", n);
  return u;
}

std::string Material(const std::string& uri, const char* type, int n, int dur)
{
  return "  <Material uri=\"" + uri + "\" type=\"" + type + "\" dur=\"" + std::to_string(dur) + "\" umid=\"" + Umid(n) +
         "\" status=\"OK\">\n   <Component uri=\"" + uri + "\" type=\"" + type + "\"/>\n  </Material>\n";
}

std::string Profile(const std::string& materials)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaProfile "
         "xmlns=\"http://xmlns.sony.net/pro/metadata/mediaprofile\" version=\"1.20\">\n <Contents>\n" +
         materials + " </Contents>\n</MediaProfile>\n";
}

std::string Smil(const std::vector<int>& umids)
{
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<smil xmlns=\"urn:schemas-professionalDisc:edl:ver.1.00\">"
                  "\n <body>\n  <par>\n";
  for (int u : umids)
    s += "   <ref src=\"urn:smpte:umid:" + Umid(u) + "\" begin=\"smpte-25=00:00:00:00\" clipBegin=\"smpte-25=00:00:00:00\" "
         "clipEnd=\"smpte-25=00:00:01:00\"/>\n";
  return s + "  </par>\n </body>\n</smil>\n";
}

// The fixtures, made once: the XDCAM card, the BPAV set, an OpenClip.
struct Cards {
  std::string disc;             // .../DISC/XDROOT
  std::vector<Member> xd;       // C0001, C0002 (C0003 is damaged)
  std::string bpavSmil;         // CARD2/BPAV/TAKR/T0001.SMI
  std::vector<Member> bpav;     // CARD1's clip, CARD2's clip
  std::vector<Member> open;     // members of the OpenClip file, A B C D
  std::string clipFile;
  bool ok = false;
};

const Cards& Make()
{
  static std::mutex lock;
  static Cards c;
  static bool made = false;
  std::lock_guard<std::mutex> l(lock);
  if (made) return c;
  made = true;
  // XDCAM disc: two clips, a third that does not open, an edit list.
  c.disc = Dir().file("DISC/XDROOT");
  c.xd.resize(2);
  if (!MakeClip(c.disc + "/Clip/C0001.MXF", "1920x1080", 25, 440, true, &c.xd[0]) ||
      !MakeClip(c.disc + "/Clip/C0002.MXF", "1920x1080", 30, 660, true, &c.xd[1]))
    return c;
  std::vector<uint8_t> junk(4096, 0x5A);
  pt::writeFile(c.disc + "/Clip/C0003.MXF", junk.data(), junk.size());
  pt::run("mkdir -p '" + c.disc + "/Edit'");
  pt::writeFile(c.disc + "/MEDIAPRO.XML",
                Profile(Material("./Clip/C0001.MXF", "MXF", 1, 25) + Material("./Clip/C0003.MXF", "MXF", 3, 25) +
                        Material("./Clip/C0002.MXF", "MXF", 2, 30) + Material("./Clip/C0004.MXF", "MXF", 4, 25) +
                        Material("./Edit/E0001.SMI", "PD-EDL", 9, 55)));
  pt::writeFile(c.disc + "/Edit/E0001.SMI", Smil({2, 7, 1}));
  // BPAV card set: CARD1 and CARD2, an edit list on the second naming both.
  c.bpav.resize(2);
  const std::string set = Dir().file("SET");
  if (!MakeClip(set + "/CARD1/BPAV/CLPR/A1/A1.MP4", "1280x720", 20, 0, false, &c.bpav[0]) ||
      !MakeClip(set + "/CARD2/BPAV/CLPR/B1/B1.MP4", "1280x720", 15, 0, false, &c.bpav[1]))
    return c;
  pt::run("mkdir -p '" + set + "/.hidden/BPAV' '" + set + "/CARD2/BPAV/TAKR'");
  pt::writeFile(set + "/CARD1/BPAV/MEDIAPRO.XML", Profile(Material("./CLPR/A1/A1.MP4", "MP4", 11, 20)));
  pt::writeFile(set + "/CARD2/BPAV/MEDIAPRO.XML", Profile(Material("./CLPR/B1/B1.MP4", "MP4", 12, 15)));
  pt::writeFile(set + "/.hidden/BPAV/MEDIAPRO.XML", Profile(Material("./CLPR/A1/A1.MP4", "MP4", 11, 20)));
  c.bpavSmil = set + "/CARD2/BPAV/TAKR/T0001.SMI";
  pt::writeFile(c.bpavSmil, Smil({12, 11}));
  // OpenClip: three video tracks (the third is not used) and an audio track.
  c.open.resize(4);
  const std::string oc = Dir().file("OC");
  const char* names[] = {"a.mov", "b.mov", "c.mov", "d.mov"};
  for (int i = 0; i < 4; ++i)
    if (!MakeClip(oc + "/media/" + names[i], "720x576", uint32_t(10 + 3 * i), 300 + 100 * i, true, &c.open[size_t(i)]))
      return c;
  auto track = [](const char* type, const char* file) {
    return std::string("  <track><trackType>") + type + "</trackType><feeds><feed><spans><span><path>media/" + file +
           "</path></span></spans></feed></feeds></track>\n";
  };
  c.clipFile = oc + "/take.clip";
  pt::writeFile(c.clipFile, std::string("<?xml version=\"1.0\"?>\n<clip version=\"5\">\n <tracks>\n") +
                                track("video", "a.mov") + track("audio", "d.mov") + track("video", "b.mov") +
                                track("video", "c.mov") + " </tracks>\n</clip>\n");
  c.ok = true;
  return c;
}

uint32_t ReadStored(MFHANDLE* h, uint32_t frame, std::vector<uint8_t>* out)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0) return 0xE8024024u;
  pt::Frame f(size);
  const uint32_t r = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
  if (r == 0) *out = f.bytes();
  return r;
}

// Every frame in order and 50 at random equal the members' frames one
// after the other; key frames are the member starts.
void ExpectFrames(MFHANDLE* h, const std::vector<const Member*>& members)
{
  std::vector<std::string> all;
  std::vector<uint32_t> starts;
  for (const Member* m : members) {
    starts.push_back(uint32_t(all.size()));
    all.insert(all.end(), m->md5.begin(), m->md5.end());
  }
  XJQVIDEO v{};
  ASSERT_EQ(mfGetFileInfo(h, 1, nullptr, &v, nullptr, nullptr), 0u);
  ASSERT_EQ(v.length, all.size());
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(ReadStored(h, i, &data), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), all[i]) << "frame " << i;
  }
  std::mt19937 rng(5);
  for (int n = 0; n < 50; ++n) {
    const uint32_t i = rng() % uint32_t(all.size());
    ASSERT_EQ(ReadStored(h, i, &data), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), all[i]) << "random frame " << i;
  }
  pt::Frame big(8 << 20);
  EXPECT_EQ(mfReadFrame(h, uint32_t(all.size()), 1, 1, MF_READ_VIDEO, big.get(), nullptr), 0xE8024005u);
  if (members.size() > 1)
    for (size_t k = 0; k < members.size(); ++k) {
      const uint32_t mid = starts[k] + uint32_t(members[k]->md5.size()) / 2;
      EXPECT_EQ(mfFindKeyFrame(h, 1, 1, mid, 0), starts[k]) << "member " << k;
    }
}

// The sound of pair 0 equals the members' decodes one after the other,
// read in steps that cross every member end.
void ExpectSound(MFHANDLE* h, const std::vector<const Member*>& members)
{
  std::vector<int16_t> all;
  std::vector<size_t> ends;
  for (const Member* m : members) {
    all.insert(all.end(), m->pcm.begin(), m->pcm.end());
    ends.push_back(all.size() / 2);
  }
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(h, 3, nullptr, nullptr, &a, nullptr), 0u);
  ASSERT_EQ(a.length, all.size() / 2);
  const uint32_t total = uint32_t(all.size() / 2);
  uint64_t bad = 0, first = 0;
  for (uint32_t at = 0; at < total; at += 1999) {
    const uint32_t n = std::min<uint32_t>(1999, total - at);
    // Member readers may want room for whole stored blocks.
    pt::RawFrame r(1 << 20);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(h, at, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << at;
    ASSERT_EQ(r.rec.length, n * 4) << "at " << at;
    for (uint32_t i = 0; i < n * 2; ++i) {
      int16_t s;
      memcpy(&s, r.buf.data() + 2 * i, 2);
      if (s != all[size_t(at) * 2 + i] && !bad++) first = at + i / 2;
    }
  }
  EXPECT_EQ(bad, 0u) << "first differing sample " << first;
  // One read across each member end.
  for (size_t k = 0; k + 1 < ends.size(); ++k) {
    const uint32_t at = uint32_t(ends[k]) - 700;
    pt::RawFrame r(1 << 20);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(h, at, 1400, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
    ASSERT_EQ(r.rec.length, 1400u * 4);
    EXPECT_EQ(memcmp(r.buf.data(), &all[size_t(at) * 2], 1400 * 4), 0) << "across the end of member " << k;
  }
}

// What ffmpeg's concat demuxer makes of the members: the length is the sum
// of ffprobe's packet counts, every stored frame equals its framemd5 and
// (with `sound`) pair 0 widened to 32 bits equals its s32le decode.
void ExpectConcat(MFHANDLE* h, const std::vector<const Member*>& members, bool sound)
{
  static int lists = 0;
  const std::string list = Dir().file("concat" + std::to_string(lists++) + ".txt");
  std::string text;
  uint32_t probed = 0;
  for (const Member* m : members) {
    text += "file '" + m->path + "'\n";
    probed += uint32_t(atoi(pt::runText("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 '" + m->path + "'").c_str()));
  }
  ASSERT_TRUE(pt::writeFile(list, text));
  const std::string concat = "ffmpeg -nostdin -v error -f concat -safe 0 -i '" + list + "' ";
  std::vector<std::string> want;
  for (const std::string& line : pt::lines(pt::runText(concat + "-map 0:v:0 -c copy -f framemd5 -")))
    if (line[0] != '#') want.push_back(packetMd5(line));
  XJQVIDEO v{};
  ASSERT_EQ(mfGetFileInfo(h, 1, nullptr, &v, nullptr, nullptr), 0u);
  EXPECT_EQ(v.length, probed);
  ASSERT_EQ(v.length, want.size());
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(ReadStored(h, i, &data), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), want[i]) << "frame " << i;
  }
  if (!sound) return;
  std::vector<uint8_t> raw;
  ASSERT_EQ(pt::run(concat + "-map 0:a:0 -ac 2 -f s32le -", &raw), 0);
  const uint32_t total = uint32_t(raw.size() / 8);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(h, 3, nullptr, nullptr, &a, nullptr), 0u);
  ASSERT_EQ(a.length, total);
  uint64_t bad = 0, first = 0;
  pt::RawFrame r(1 << 20);
  for (uint32_t at = 0; at < total; at += 4001) {
    const uint32_t n = std::min<uint32_t>(4001, total - at);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(h, at, n, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << at;
    ASSERT_EQ(r.rec.length, n * 4) << "at " << at;
    for (uint32_t i = 0; i < n * 2; ++i) {
      int16_t ours;
      int32_t theirs;
      memcpy(&ours, r.buf.data() + 2 * i, 2);
      memcpy(&theirs, raw.data() + (size_t(at) * 2 + i) * 4, 4);
      if (int32_t(uint32_t(uint16_t(ours)) << 16) != theirs && !bad++) first = at + i / 2;
    }
  }
  EXPECT_EQ(bad, 0u) << "first differing sample " << first;
}

#define REQUIRE_FIXTURES()                                                           \
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";                        \
  const Cards& c = Make();                                                          \
  if (!c.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the members"

TEST(XmlCard, XdcamMediaProfilePlaysItsClipsInOrderAndLeavesOutOneThatDoesNotOpen)
{
  REQUIRE_FIXTURES();
  pt::OpenedFile f(c.disc + "/MEDIAPRO.XML");
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 1920);
  EXPECT_EQ(f.vid.bmi.height, 1080);
  // C0003 does not open (the gap closes), C0004 is not on the card.
  ExpectFrames(&f.h, {&c.xd[0], &c.xd[1]});
  ExpectSound(&f.h, {&c.xd[0], &c.xd[1]});
  ExpectConcat(&f.h, {&c.xd[0], &c.xd[1]}, true);
  EXPECT_EQ(f.sys.length, uint32_t(c.xd[0].md5.size() + c.xd[1].md5.size()));
}

TEST(XmlCard, SmilEditListPlaysTheClipsItNamesInItsOrder)
{
  REQUIRE_FIXTURES();
  pt::OpenedFile f(c.disc + "/Edit/E0001.SMI");
  ASSERT_NE(f.h, nullptr);
  // The second clip, then the first; the reference no clip carries is left out.
  ExpectFrames(&f.h, {&c.xd[1], &c.xd[0]});
  ExpectSound(&f.h, {&c.xd[1], &c.xd[0]});
  ExpectConcat(&f.h, {&c.xd[1], &c.xd[0]}, true);
}

TEST(XmlCard, BpavCardSetEditListReachesTheClipsOfEveryCard)
{
  REQUIRE_FIXTURES();
  pt::OpenedFile f(c.bpavSmil);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, 1280);
  ExpectFrames(&f.h, {&c.bpav[1], &c.bpav[0]});
  ExpectConcat(&f.h, {&c.bpav[1], &c.bpav[0]}, false);
}

TEST(XmlClip, OpenClipTakesTwoVideoTracksAndPutsTheAudioTrackAfterThem)
{
  REQUIRE_FIXTURES();
  pt::OpenedFile f(c.clipFile);
  ASSERT_NE(f.h, nullptr);
  // Document order: a (video), d (audio), b (video); c is the third video track.
  ExpectFrames(&f.h, {&c.open[0], &c.open[3], &c.open[1]});
  ExpectSound(&f.h, {&c.open[0], &c.open[3], &c.open[1]});
}

// References instead of sound: each read is answered by the member that
// holds the position, naming its own file and the samples it has left
// there. A read that the member ends short of goes on, when continued, at
// the next member's first sample: none of its sound is skipped.
TEST(XmlClip, SoundReferencesContinueAtTheNextMembersFirstSample)
{
  REQUIRE_FIXTURES();
  pt::OpenedFile f(c.clipFile);
  ASSERT_NE(f.h, nullptr);
  const std::vector<const Member*> order = {&c.open[0], &c.open[3], &c.open[1]};
  uint64_t total = 0;
  for (const Member* m : order) total += m->pcm.size() / 2;
  // Where timeline sample t lies: the member and the sample in it.
  auto place = [&](uint64_t t, size_t* k) {
    for (*k = 0; *k < order.size(); ++*k) {
      const uint64_t n = order[*k]->pcm.size() / 2;
      if (t < n) return t;
      t -= n;
    }
    return uint64_t(0);
  };
  for (uint32_t step : {1999u, 7000u}) {
    SCOPED_TRACE(step);
    uint64_t t = 0;
    int reads = 0, ends = 0;
    while (t < total) {
      pt::RawFrame r(64);
      const uint32_t at = reads++ ? MF_FRAME_CONTINUE : 0;
      ASSERT_EQ(mfReadFrame(&f.h, at, step, 3, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u) << "at " << t;
      size_t k = 0;
      const uint64_t o = place(t, &k);
      ASSERT_LT(k, order.size());
      char name[8200] = {};
      dframeRefName(r.get(), name, sizeof name);
      EXPECT_EQ(std::string(name), order[k]->path) << "at " << t;
      // ffmpeg's count of the member's samples from there on.
      const uint64_t left = order[k]->pcm.size() / 2 - o;
      EXPECT_EQ(uint64_t(r.rec.framesLeft), left) << "at " << t;
      if (left < step) ++ends;
      t += std::min<uint64_t>(step, left);
    }
    EXPECT_EQ(ends, int(order.size())) << "each member's end was met once";
  }
}

TEST(XmlClip, ListsWithoutPlayableMembersDoNotOpen)
{
  REQUIRE_FIXTURES();
  struct Bad {
    const char* name;
    std::string text;
  } cases[] = {
      {"none.clip", "<clip><tracks><track><trackType>video</trackType><feeds><feed><spans><span><path>media/absent.mov"
                    "</path></span></spans></feed></feeds></track></tracks></clip>"},
      {"empty.clip", "<clip><tracks/></clip>"},
      {"cut.clip", "<clip><tracks><track><trackType>video</trackType><feeds><feed><spans>"},
      {"notaclip.clip", "\x01\x02 not xml at all"},
  };
  for (const Bad& b : cases) {
    const std::string p = Dir().file(std::string("OC/") + b.name);
    ASSERT_TRUE(pt::writeFile(p, b.text));
    pt::OpenedFile f(p);
    EXPECT_EQ(f.h, nullptr) << b.name;
  }
  // A media profile outside a card root is no card: it does not open here.
  const std::string loose = Dir().file("loose/MEDIAPRO.XML");
  pt::run("mkdir -p '" + Dir().file("loose") + "'");
  pt::writeFile(loose, pt::readFile(c.disc + "/MEDIAPRO.XML").data(), pt::readFile(c.disc + "/MEDIAPRO.XML").size());
  pt::OpenedFile f(loose);
  EXPECT_EQ(f.h, nullptr);
}

TEST(XmlPlaylist, LocalPlaylistOpenedAsAListPlaysItsSegments)
{
  REQUIRE_FIXTURES();
  // The playlist names the OpenClip's members; opened with this plug-in's
  // type (the transport-stream reader keeps .m3u8 names otherwise).
  const std::string p = Dir().file("OC/media/list.m3u8");
  ASSERT_TRUE(pt::writeFile(p, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nc.mov\n#EXTINF:0.52,\nb.mov\n"
                               "#EXT-X-ENDLIST\n"));
  MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 80);
  ASSERT_NE(h, nullptr);
  ExpectFrames(&h, {&c.open[2], &c.open[1]});
  ExpectSound(&h, {&c.open[2], &c.open[1]});
  mfClose(&h);
}

TEST(XmlEntries, ProbeClaimsListsAndLeavesSegmentAddresses)
{
  pt::Plugin p("kvx_xml.k3q");
  ASSERT_TRUE(p.ok());
  uint32_t n = 0;
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, &n), MF_INTERFACE_VERSION);
  EXPECT_EQ(n, 3u);
  FILETYPEINFO t{};
  EXPECT_EQ(p.check(nullptr, 3, &t), 0xE8023026u);
  const std::string smil = Dir().file("probe.smi"), notSmil = Dir().file("probe_other.smi");
  ASSERT_TRUE(pt::writeFile(smil, "<smil><body/></smil>"));
  ASSERT_TRUE(pt::writeFile(notSmil, "<smil><head/></smil>"));
  struct Row {
    std::string name;
    uint32_t flags, answer;
  } rows[] = {
      {"", 0, MF_CHECK_TAKE},
      {"tams://host/flows/1", 0, MF_CHECK_TAKE},
      {"tams://host/flows/1/segments", 0, MF_CHECK_REFUSE},
      {"tamss://host/x/segments?y", 0x80000000u, MF_CHECK_REFUSE},
      {"/a/b.XML", 0, MF_CHECK_TAKE},
      {"/a/b.clip", 0, MF_CHECK_TAKE},
      {"/a/b.tams", 0, MF_CHECK_TAKE},
      {smil, 0, MF_CHECK_TAKE},
      {notSmil, 0, MF_CHECK_REFUSE},
      {"/a/b.m3u8", 0, MF_CHECK_REFUSE},
      {"/a/b.m3u8", 0x80000000u, MF_CHECK_TAKE},
  };
  for (const Row& r : rows) EXPECT_EQ(p.check(r.name.c_str(), r.flags, nullptr), r.answer) << r.name;
}

// Offset of the n-th media packet's preamble of a GXF file's video (-1 none).
int64_t GxfVideoPreamble(const std::vector<uint8_t>& b, uint32_t n)
{
  size_t pos = 0;
  while (pos + 32 <= b.size()) {
    const uint8_t* h = b.data() + pos;
    const uint32_t len = uint32_t(h[6]) << 24 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 8 | h[9];
    if (len < 16) return -1;
    if (h[5] == 0xBF && h[16] == 12 && n-- == 0) return int64_t(pos + 16);
    pos += len;
  }
  return -1;
}

TEST(XmlClip, AMemberFrameThatCannotBeReadIsAnErrorOfTheTimeline)
{
  REQUIRE_FIXTURES();
  // Two GXF members; the last picture of the first and the fourth of the
  // second claim more bytes than their packets hold.
  const std::string folder = Dir().file("BAD");
  std::vector<Member> m(2);
  for (int i = 0; i < 2; ++i) {
    const std::string p = folder + "/m" + std::to_string(i) + ".gxf";
    ASSERT_EQ(pt::run("mkdir -p '" + folder + "' && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 "
                      "-frames:v 12 -c:v mpeg2video -g 6 -bf 0 -b:v 4M -an -y '" + p + "'"),
              0);
    for (const std::string& line :
         pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + p + "' -map 0:v:0 -c copy -f framemd5 -")))
      if (line[0] != '#') m[size_t(i)].md5.push_back(packetMd5(line));
    ASSERT_EQ(m[size_t(i)].md5.size(), 12u);
    std::vector<uint8_t> b = pt::readFile(p);
    const int64_t at = GxfVideoPreamble(b, i == 0 ? 11 : 3);
    ASSERT_GT(at, 0);
    b[size_t(at) + 7] = 0x7F; // 24-bit size of an MPEG picture
    ASSERT_TRUE(pt::writeFile(p, b.data(), b.size()));
  }
  const std::string clip = folder + "/two.clip";
  ASSERT_TRUE(pt::writeFile(clip, "<clip><tracks><track><trackType>video</trackType><feeds><feed><spans>"
                                  "<span><path>m0.gxf</path></span><span><path>m1.gxf</path></span>"
                                  "</spans></feed></feeds></track></tracks></clip>"));
  pt::OpenedFile f(clip);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, 24u);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < 24; ++i) {
    const bool damaged = i == 11 || i == 15;
    const uint32_t r = ReadStored(&f.h, i, &data);
    if (damaged) {
      EXPECT_NE(r, 0u) << "frame " << i << " reads as if whole";
    } else {
      ASSERT_EQ(r, 0u) << "frame " << i;
      EXPECT_EQ(md5Hex(data.data(), data.size()), m[i / 12].md5[i % 12]) << "frame " << i;
    }
  }
}

TEST(XmlEntries, DescriptionsOfOtherXmlFilesStillOpenWithTheirPlugin)
{
  REQUIRE_FIXTURES();
  // A Grass Valley description beside its essence: no card, so it is not
  // a list here and its own plug-in serves it.
  const std::string folder = Dir().file("GV");
  const std::string essence = folder + "/clip.I0";
  ASSERT_EQ(pt::run("mkdir -p '" + folder + "' && ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=50 "
                    "-frames:v 12 -c:v libx264 -g 6 -bf 0 -preset ultrafast -f h264 -y '" + essence + "'"),
            0);
  std::vector<uint8_t> index(8192, 0);
  std::istringstream in(pt::runText("ffprobe -v error -show_entries packet=pos,size,flags -of csv=p=0 '" + essence + "'"));
  for (std::string line; std::getline(in, line);) {
    unsigned size = 0;
    unsigned long long pos = 0;
    char flags[8] = {};
    if (sscanf(line.c_str(), "%u,%llu,%7s", &size, &pos, flags) != 3) continue;
    uint8_t e[16] = {};
    memcpy(e, &pos, 8);
    memcpy(e + 8, &size, 4);
    const uint32_t kind = flags[0] == 'K' ? 1 : 2;
    memcpy(e + 12, &kind, 4);
    index.insert(index.end(), e, e + 16);
  }
  ASSERT_EQ(index.size(), 8192u + 12 * 16);
  ASSERT_TRUE(pt::writeFile(folder + "/clip_I0.idx", index.data(), index.size()));
  const std::string desc = folder + "/clip.xml";
  ASSERT_TRUE(pt::writeFile(desc, "<?xml version=\"1.0\"?>\n<Clip><Asset>\n <Track xsi:type=\"VideoTrack\"><Segment "
                                  "Duration=\"12\"><HiResFormat VideoType=\"Format720_50Hzs_1To1\" "
                                  "VideoCompressionType=\"AVC\"><MediaFile FileName=\"clip.I0\"/></HiResFormat>"
                                  "</Segment></Track>\n</Asset></Clip>\n"));
  pt::OpenedFile gv(desc);
  ASSERT_NE(gv.h, nullptr);
  EXPECT_EQ(gv.vid.length, 12u);
  EXPECT_STRNE(gv.sys.typeName, "xml");
  // And the card's description is this plug-in's.
  pt::OpenedFile card(c.disc + "/MEDIAPRO.XML");
  ASSERT_NE(card.h, nullptr);
  EXPECT_EQ(card.vid.length, uint32_t(c.xd[0].md5.size() + c.xd[1].md5.size()));
}

} // namespace
