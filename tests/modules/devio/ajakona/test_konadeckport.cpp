// The owner's serial deck port in the sync pass, over a real pty: what the
// deck sends in the record and stop modes becomes the ancillary bytes of
// the frame-status snapshot at the ring's read position, and in play the
// ancillary bytes of each played frame go out to the deck as the frame
// reaches the output, once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ajastore.h"
#include "devio.h"

namespace {

class KonaDeckPort : public KonaByHandTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    addBoard();
    ASSERT_NO_FATAL_FAILURE(openByHand());
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(m_master, 0);
    ASSERT_EQ(grantpt(m_master), 0);
    ASSERT_EQ(unlockpt(m_master), 0);
    const int deck = open(ptsname(m_master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(deck, 0);
    termios t;
    ASSERT_EQ(tcgetattr(deck, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(deck, TCSANOW, &t), 0);
    m_aja->m_comHandle = deck;   // the owner's close closes it
  }
  void TearDown() override
  {
    if (m_master >= 0) close(m_master);
    KonaByHandTest::TearDown();
  }
  void deckSends(const std::string& bytes)
  {
    ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // The pty hands them over on its own thread: wait until they are there.
    pollfd p{m_aja->m_comHandle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }
  // What reached the deck: all of `expected` bytes (bounded wait), then
  // whatever else is already there.
  std::string deckReceives(size_t expected)
  {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{m_master, POLLIN, 0};
      if (poll(&p, 1, got.size() < expected ? 10000 : 50) != 1) break;
      const ssize_t n = read(m_master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }
  std::string snapshotBytes()
  {
    std::vector<char> out(AV_FRAME_ANC_BYTES);
    uint32_t key = 0;
    const uint32_t n = m_b->m_frameRing->ReadAncillary(out.data(), uint32_t(out.size()), &key);
    return std::string(out.data(), n);
  }
  int m_master = -1;
};

} // namespace

// Record and stop modes: each pass takes what has arrived (at most what a
// snapshot holds, the rest on the next pass), and a pass with nothing
// clears the bytes; a play mode never reads the deck.
TEST_F(KonaDeckPort, DeckBytesBecomeTheSnapshotsAncillaryBytes)
{
  std::string longer(1500, '\0');
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = char(i * 7 + 3);
  for (int32_t mode : {0, 3}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(deckSends("\x20\x01\x11"));   // a deck's status reply
    m_b->syncDeckPort(mode);
    EXPECT_EQ(snapshotBytes(), std::string("\x20\x01\x11"));
    m_b->syncDeckPort(mode);
    EXPECT_EQ(snapshotBytes(), "") << "nothing arrived";
    ASSERT_NO_FATAL_FAILURE(deckSends(longer));
    std::string taken;
    for (int pass = 0; pass < 4 && taken.size() < longer.size(); ++pass) {
      m_b->syncDeckPort(mode);
      const std::string s = snapshotBytes();
      EXPECT_LE(s.size(), size_t(AV_FRAME_ANC_MAX));
      taken += s;
    }
    EXPECT_EQ(taken, longer);
  }
  ASSERT_NO_FATAL_FAILURE(deckSends("\x01"));
  m_b->syncDeckPort(1);
  uint8_t left = 0;
  EXPECT_EQ(read(m_aja->m_comHandle, &left, 1), 1) << "a pause leaves the deck's bytes unread";
}

// Play: frames carrying ancillary bytes go out through avPutPlayFrame; as
// each reaches the output its bytes go to the deck, in order, each once,
// however many passes the frame stands (the pause at the end).
TEST_F(KonaDeckPort, PlayedFramesAncillaryBytesGoToTheDeckOnce)
{
  const int frames = 5;
  std::vector<std::string> anc;
  for (int n = 0; n < frames; ++n) anc.push_back(n == 2 ? "" : "\x41\x03" + std::string(size_t(n + 1), char('a' + n)));
  const uint32_t bytes = uint32_t(m_aja->m_vid.bmi.sizeImage);
  for (int n = 0; n < frames; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, bytes), 0u);
    memset(f->data, 0x40, bytes);
    f->length = bytes;
    f->frameNumber = n;
    if (!anc[size_t(n)].empty()) {
      f->aux = reinterpret_cast<uint8_t*>(&anc[size_t(n)][0]);
      f->auxSize = uint32_t(anc[size_t(n)].size());
      f->flags |= AV_FRAME_ADD_ANC;
    }
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
  }
  MEDIACMD c;
  initMediaCmd(&c, 2);
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_b->m_transportMode, 2);
  std::string want;
  for (const std::string& a : anc) want += a;
  for (int k = 0; k < frames + 6; ++k) {
    m_b->PlayStep();
    boardsim::BoardSimTick();
    m_b->syncDeckPort(m_b->m_transportMode);
  }
  initMediaCmd(&c, 1);
  avSetMode(&m_h, &c);
  for (int k = 0; k < 3; ++k) {
    boardsim::BoardSimTick();
    m_b->syncDeckPort(1);
  }
  EXPECT_EQ(deckReceives(want.size()), want);
  m_b->PlayStopCirc();
}

// A deck port that has gone (the far end closed): reads and writes fail,
// are logged, and the pass goes on with no bytes; a negative descriptor is
// no port at all.
TEST_F(KonaDeckPort, AGoneDeckIsAFaultNotACrash)
{
  close(m_master);
  m_master = -1;
  m_b->syncDeckPort(3);
  EXPECT_EQ(snapshotBytes(), "");
  EXPECT_GE(m_b->m_deckPortFaults, 1u);
  uint32_t done = 7;
  EXPECT_EQ(kvOSSerialWrite(m_aja->m_comHandle, "x", 1, &done, 10), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(kvOSSerialRead(-1, &done, 4, &done), 0);
  const int port = m_aja->m_comHandle;
  m_aja->m_comHandle = -1;
  const uint32_t faults = m_b->m_deckPortFaults;
  m_b->syncDeckPort(3);
  EXPECT_EQ(m_b->m_deckPortFaults, faults);
  m_aja->m_comHandle = port;
}
