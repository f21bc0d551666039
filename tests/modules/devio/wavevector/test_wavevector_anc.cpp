// Ancillary-data presence: frames whose ancillary blocks carry CEA-708
// caption packets and AFD packets on a schedule, against the ancillary
// rules of the store; the events land at the scheduled frames, and the
// list (scope type 18) names every type seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "deviomode.h"
#include "deviomonitor.h"
#include "kvlog.h"
#include "scopetest.h"
#include "tcconv.h"

using namespace scopetest;

namespace {

// Builds frames with hand-made ancillary blocks, gives them to a CWaveVector and checks which
// packet types it reads and which events it logs. putPackets fills the block, rule stores the
// setting for one packet type, and ancEvents reads the log back for comparison. Rules have to be
// stored before LoadLimits, and the log mode set before the first frame. Three tests call the
// engine directly with times of their own choosing; the last goes through the mode and monitor
// hooks, so it has to wait for the slots to take and publish each frame.
const uint16_t kCdp = 0x6101, kAfd = 0x4105, kAtc = 0x6060;

// Writes a packet list (layout of caption flags 0x20000) of the types into
// the frame's ancillary block: byte limit at 4, count at 6, packets of
// `dataCount` user words from 8 (DID at +16, SDID at +17 of each).
void putPackets(DFRAME* f, const std::vector<uint16_t>& types, uint32_t dataCount = 9)
{
  // Clearing the block and flags first means an empty type list leaves captionFlags at 0, which
  // ReadAncPackets reports as unreadable rather than as an empty list.
  memset(f->caption, 0, DFRAME_CAPTION_BYTES);
  f->captionFlags = 0;
  f->captionLength = 0;
  if (types.empty()) return; // a frame without ancillary data
  uint8_t* b = f->caption;
  // L is where the packet count sits, and packet offsets are taken from it: the first packet has
  // its data count at bytes 12 and 13 and its type at 22 and 23. Numbers are stored high byte
  // first.
  const size_t L = 6;
  size_t d = 0;
  for (const uint16_t t : types) {
    b[L + d + 6] = uint8_t(dataCount >> 8);
    b[L + d + 7] = uint8_t(dataCount);
    b[L + d + 16] = uint8_t(t >> 8);
    b[L + d + 17] = uint8_t(t);
    // User words are padded to a multiple of 4 after 14 fixed bytes: 9 words take 14 + 12 = 26
    // bytes, 255 words take 14 + 256 = 270.
    d += 14 + ((dataCount + 3) & ~3u);
  }
  b[4] = uint8_t(d >> 8);
  b[5] = uint8_t(d);
  b[L] = uint8_t(types.size() >> 8);
  b[L + 1] = uint8_t(types.size());
  f->captionFlags = 0x20000;
}

// Event-log entries since it was cleared: (text, timecode) by rule name.
std::multimap<std::string, std::pair<std::string, std::string>> ancEvents()
{
  // A multimap keeps repeated events of one rule, so an event logged twice shows up as a mismatch.
  std::multimap<std::string, std::pair<std::string, std::string>> out;
  for (int32_t back = 0;; ++back) {
    char text[KV_ERRLOG_TEXT_MAX + 1] = "";
    if (ErrLogGet(back, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text) != 0) break;
    std::vector<std::string> f;
    std::string t = text;
    for (size_t a = 0;;) {
      const size_t z = t.find('\t', a);
      f.push_back(t.substr(a, z == std::string::npos ? std::string::npos : z - a));
      if (z == std::string::npos) break;
      a = z + 1;
    }
    // Only entries with exactly four tab-separated fields count as events; the second field is
    // dropped.
    if (f.size() == 4) out.emplace(f[0], std::make_pair(f[2], f[3]));
  }
  return out;
}

std::string tcOf(uint32_t frames)
{
  char tc[16] = "";
  tcconvFramesToText(frames, 0x30104, tc);
  return tc;
}

class ScopeAnc : public DevioStoreTest {
protected:
  // Stores one packet type's rule under its four-digit hex code. An engine picks it up in
  // LoadLimits, so call this first.
  void rule(uint16_t code, uint32_t type, const char* interval, uint32_t enabled = 1)
  {
    char key[64];
    snprintf(key, sizeof(key), "XJQ\\Advanced\\Limits\\ANC%04X", code);
    setDword(key, "EventType", type);
    setString(key, "Time", interval);
    setDword(key, "Critical", 0);
    setDword(key, "Enabled", enabled);
  }
};

TEST_F(ScopeAnc, EventsLandAtTheScheduledFrames)
{
  // Ten frames 200 ms apart from 2000 ms: CDP in 0-7, AFD in 2-4 and 7-8,
  // the time code packet never.
  const bool cdpIn[10] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
  const bool afdIn[10] = {0, 0, 1, 1, 1, 0, 0, 1, 1, 0};
  const struct {
    const char* name;
    uint16_t code;
    uint32_t type;
    const char* interval;
    std::vector<std::pair<int, std::string>> want; // frame, text
  } cases[] = {
      {"CDP present every 1000 ms", kCdp, 1, "1000", {{0, "Appeared"}, {0, "Present"}, {6, "Present"}}},
      {"CDP appeared", kCdp, 2, "1000", {{0, "Appeared"}}},
      {"AFD disappeared", kAfd, 3, "1000", {{5, "Disappeared"}, {9, "Disappeared"}}},
      {"AFD changed", kAfd, 4, "1000", {{2, "Appeared"}, {5, "Disappeared"}, {7, "Appeared"}, {9, "Disappeared"}}},
      {"AFD occurred", kAfd, 5, "0", {{2, "Occured"}, {3, "Occured"}, {4, "Occured"}, {7, "Occured"}, {8, "Occured"}}},
      {"time code missing every 500 ms", kAtc, 0, "500", {{0, "Missing"}, {3, "Missing"}, {6, "Missing"}, {9, "Missing"}}},
      {"CDP missing after it stops", kCdp, 0, "300", {{8, "Missing"}}},
      {"AFD switched off", kAfd, 4, "1000", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store keeps the previous case's rule, so all three are switched off before the one under
    // test is written.
    for (const uint16_t other : {kCdp, kAfd, kAtc}) rule(other, 0, "0", 0);
    rule(c.code, c.type, c.interval, c.want.empty() ? 0 : 1);
    CWaveVector e(nullptr);
    e.LoadLimits();
    // Several cases share the AFD rule and ancEvents reads to the end of the log, so entries of an
    // earlier case must not remain.
    ErrLogSetMode(2, nullptr);
    DFRAME* f = frameOf(nullptr, 16);
    ASSERT_NE(f, nullptr);
    for (int k = 0; k < 10; ++k) {
      std::vector<uint16_t> types;
      if (cdpIn[k]) types.push_back(kCdp);
      if (afdIn[k]) types.push_back(kAfd);
      putPackets(f, types);
      f->tc1 = uint32_t(k);
      // tc1 and tc2 differ so that the expected times, built from 500 + frame, match only if
      // events carry tc2.
      f->tc2 = uint32_t(500 + k);
      EXPECT_EQ(e.TrackAncPresence(f, 2000 + 200 * uint64_t(k)), 0);
    }
    freeFrame(f);
    AncRule r{};
    ASSERT_TRUE(e.GetAncRule(c.code, &r));
    std::vector<std::pair<std::string, std::string>> want, got;
    for (const auto& w : c.want) want.emplace_back(w.second, tcOf(500 + uint32_t(w.first)));
    for (const auto& g : ancEvents())
      if (g.first == r.name) got.push_back(g.second);
    // Both sides are sorted because only the set of events and their timecodes matter, not the
    // order in which the log returns them.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(ScopeAnc, BlocksAreReadWithinThemselves)
{
  CWaveVector e(nullptr);
  DFRAME* f = frameOf(nullptr, 16);
  ASSERT_NE(f, nullptr);
  std::vector<uint16_t> got;
  bool empty = false;
  {
    SCOPED_TRACE("three packets");
    // Three packets of 270 bytes make a limit of 810, which needs both limit bytes.
    putPackets(f, {kCdp, kAfd, kAtc}, 255);
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    EXPECT_EQ(got, (std::vector<uint16_t>{kCdp, kAfd, kAtc}));
  }
  {
    SCOPED_TRACE("counts past the block: the walk stops at its end");
    memset(f->caption, 0xFF, DFRAME_CAPTION_BYTES);
    f->captionFlags = 0x20000;
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    // A data count of 0xFFFF puts the next packet 65550 bytes on, past even the largest limit.
    EXPECT_LE(got.size(), 2u);
    f->caption[4] = 0x7F;
    f->caption[12] = 0;
    f->caption[13] = 1; // tiny data counts: many packets, all inside
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    // A packet takes at least 14 bytes, which bounds how many fit in the block.
    EXPECT_LT(got.size(), DFRAME_CAPTION_BYTES / 14 + 1);
  }
  {
    SCOPED_TRACE("an empty list: no checks at all");
    putPackets(f, {kCdp});
    // The packet count still says 1; the zero byte limit alone makes the list empty.
    f->caption[4] = f->caption[5] = 0;
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    EXPECT_TRUE(empty);
    EXPECT_EQ(e.TrackAncPresence(f, 100), -1);
  }
  {
    SCOPED_TRACE("a list at an index, and one packet");
    memset(f->caption, 0, DFRAME_CAPTION_BYTES);
    f->captionFlags = 0x20000 | 0x1000;
    f->captionLength = 8000; // outside 1..1023: nothing
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    EXPECT_TRUE(got.empty());
    // With this flag captionLength is the index of the byte limit, so 1023 puts the limit at 1023,
    // the packet count at 1025 and the type 16 bytes after that.
    f->captionLength = 1023;
    f->caption[1023] = 0x00;
    f->caption[1024] = 0x20;
    f->caption[1025] = 0x00;
    f->caption[1026] = 0x01;
    f->caption[1025 + 16] = 0x41;
    f->caption[1025 + 17] = 0x05;
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    EXPECT_EQ(got, (std::vector<uint16_t>{kAfd}));
    // This layout has no list: bytes 4 and 5 are the type of the single packet.
    f->captionFlags = 0x2000;
    f->caption[4] = 0x61;
    f->caption[5] = 0x01;
    ASSERT_TRUE(e.ReadAncPackets(f, &got, &empty));
    EXPECT_EQ(got, (std::vector<uint16_t>{kCdp}));
  }
  {
    SCOPED_TRACE("no layout");
    f->captionFlags = 0;
    EXPECT_FALSE(e.ReadAncPackets(f, &got, &empty));
    // The previous call left one type in the vector, so this also checks that a failed read clears
    // it.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(e.TrackAncPresence(nullptr, 0), -1);
  }
  freeFrame(f);
}

TEST_F(ScopeAnc, UnreadableBlocksAreLoggedOncePerEngine)
{
  // A source without ancillary data: every frame's block is unreadable,
  // the line is logged for the first frame only, by each engine.
  LogCapture log;
  DFRAME* f = frameOf(nullptr, 0);
  ASSERT_NE(f, nullptr);
  putPackets(f, {});
  for (int engine = 0; engine < 2; ++engine) {
    CWaveVector e(nullptr);
    for (int k = 0; k < 5; ++k) {
      std::vector<uint16_t> got;
      // Starts as true to show that the call itself sets it to false; unreadable is not the same
      // as empty, and TrackAncPresence returns 0 here instead of -1.
      bool empty = true;
      EXPECT_FALSE(e.ReadAncPackets(f, &got, &empty));
      EXPECT_TRUE(got.empty());
      EXPECT_FALSE(empty);
      EXPECT_EQ(e.TrackAncPresence(f, 100 * uint64_t(k)), 0);
    }
    // The capture spans both engines, so the total is 1 after the first and 2 after the second.
    EXPECT_EQ(log.count("Can't recognize ANC parameters"), size_t(engine + 1));
  }
  freeFrame(f);
}

TEST_F(ScopeAnc, StatusSlotTracksAndListNamesTheTypes)
{
  // Through the board's feed: a status slot (type 12) writes the CDP's
  // Appeared event; a list slot (type 18) names CDP and AFD, AFD going
  // Inactive once it is gone.
  g_devioServices = m_savedServices;
  rule(kCdp, 2, "1000");
  const int W = 64, H = 32;
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
  e.SetVideoInfo(&v);
  e.LoadLimits();
  ErrLogSetMode(2, nullptr);
  for (const auto& s : {std::make_pair(1, 12u), std::make_pair(2, 18u)}) {
    Cmd t = item(15, 64007, s.first, 0x40 | 0x20, int32_t(s.second));
    t->videoMask = 0;
    // The slot's rectangle is passed as width in the high half and height in the low half.
    t->audioMask = (640u << 16) | 480u;
    g_devioModeHooks.scopeSetMode(&e, nullptr, t.c());
  }
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  g_devioModeHooks.scopeSetMode(&e, nullptr, on.c());
  Bytes px(size_t(2 * W * H), 0x80);
  const std::vector<std::vector<uint16_t>> frames = {{kCdp, kAfd}, {kCdp}};
  for (size_t k = 0; k < frames.size(); ++k) {
    DFRAME* f = frameOf(px.data(), uint32_t(px.size()));
    putPackets(f, frames[k]);
    f->frameNumber = int32_t(k + 1);
    f->tc2 = uint32_t(700 + k);
    // Taken before the feed, so the wait below can tell that both slots took this very frame.
    // Without the wait the second frame could arrive before the first was handled, and AFD might
    // never be listed as active.
    const uint32_t a = e.m_slots[1].framesTaken, b = e.m_slots[2].framesTaken;
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
    ASSERT_TRUE(waitFor(e, [&] {
      if (e.m_slots[1].framesTaken == a || e.m_slots[2].framesTaken == b) return false;
      {
        std::lock_guard<std::mutex> g(e.m_ancLock);
        if (e.m_ancLines.size() != 2) return false;
      }
      return e.PublishedCount(2) > k && e.PublishedCount(1) > k;
    }));
  }
  // Stopping comes first because the lines are read below without m_ancLock.
  e.StopThread();
  EXPECT_EQ(e.m_ancLines, (std::vector<std::string>{
                              "4105 | AFD | AFD and Bar Data (SMPTE ST 2016-3) | Inactive",
                              "6101 | CEA-708 | EIA-708 Caption Distribution Packet (SMPTE ST 334-1) | Active"}));
  const auto ev = ancEvents();
  // The packet is in both frames but appears only once, at the first frame's tc2 of 700.
  ASSERT_EQ(ev.count("CEA-708"), 1u);
  EXPECT_EQ(ev.find("CEA-708")->second, std::make_pair(std::string("Appeared"), tcOf(700)));
  // The list is drawn: text pixels in the picture.
  Bytes pic(size_t(640) * 480 * 4);
  uint32_t pw = 0, ph = 0;
  ASSERT_EQ(e.CopyNewestPicture(2, pic.data(), pic.size(), &pw, &ph), 0);
  int lit = 0;
  for (size_t i = 0; i < pic.size(); i += 4) lit += pic[i + 1] > 100;
  EXPECT_GT(lit, 100);
}

} // namespace
