// The ancillary-data packet view: blocks as the engine hands them over
// (raw packets after a four-word prefix, ST 436 packet sets after a length
// field), and the panel over the real engine playing an MXF file whose
// ST 436 track carries gstreamer-made caption distribution packets.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include "ancmxf.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/framedataview/qframeancview.h"
#include "kv_ctrl_base/framedataview/qframedataview.h"
#include "kv_ctrl_base/framedataview/qframedatawidget.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "shellengine.h"
#include "shelltestenv.h"

namespace {

using Words = std::vector<unsigned short>;

bool waitPumping(const std::function<bool()>& cond, int ms = 30000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

void tick(QFrameAncView& v) { QMetaObject::invokeMethod(&v, "checkActivePackets"); }
// A click on a row's first cell, as the table reports it.
void click(QFrameAncView& v, int row) { emit v.table()->cellClicked(row, 0); }

QString cell(QFrameAncView& v, int row, int col)
{
  const QTableWidgetItem* it = v.table()->item(row, col);
  return it ? it->text() : QString();
}

// A raw block: four words 0x80, then DID, SDID, DC and the user words; the
// length field (index) after them reads 0.
Words rawBlock(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& udw, size_t* index)
{
  Words w = {0x80, 0x80, 0x80, 0x80, did, sdid, uint16_t(udw.size())};
  for (uint8_t b : udw) w.push_back(b);
  w.push_back(0); // the packet's checksum word
  *index = w.size();
  w.push_back(0);
  w.push_back(0);
  return w;
}

// A ST 436 set in flag mode: length at word 4, packet count at 6, packets
// of ancmxf's element layout.
Words setBlock(const std::vector<ancmxf::Pkt>& pkts)
{
  const ancmxf::Bytes e = ancmxf::element436(pkts);
  Words w = {0, 0, 0, 0, uint16_t(e.size() >> 8), uint16_t(e.size() & 0xFF)};
  for (uint8_t b : e) w.push_back(b);
  return w;
}

// User words whose sum is 0 modulo 256 (the last word the checksum).
std::vector<uint8_t> summed(std::vector<uint8_t> w)
{
  unsigned s = 0;
  for (uint8_t b : w) s += b;
  w.push_back(uint8_t(256 - s % 256));
  return w;
}

class AncView : public ::testing::Test {
protected:
  void SetUp() override
  {
    shelltest::app();
    host.reset(new QWidget);
  }
  std::unique_ptr<QWidget> host;
};

} // namespace

// Caption packets: Ok when the user words sum to 0 modulo 256, Error when
// not; any other packet Ok whatever its bytes. Exp/Act from the words.
TEST_F(AncView, CaptionChecksumStatus)
{
  struct Case {
    uint8_t did, sdid;
    std::vector<uint8_t> udw;
    const char *name, *status, *checksum, *type;
  } cases[] = {
      {0x61, 0x01, summed({0x96, 0x69, 0x10, 0x4f}), "CEA-708", "Ok", "Exp/Act Checksum: a2/a2", "2"},
      {0x61, 0x01, {0x96, 0x69, 0x10, 0x4f, 0x11}, "CEA-708", "Error", "Exp/Act Checksum: a2/11", "2"},
      {0x41, 0x05, {1, 2, 3}, "AFD", "Ok", "Exp/Act Checksum: fd/3", "2"},
      {0x80, 0x01, {7}, "Not SMPTE 436", "Ok", "Exp/Act Checksum: 0/7", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    QFrameAncView v(QRect(0, 0, 800, 500), host.get());
    size_t index = 0;
    const Words w = rawBlock(c.did, c.sdid, c.udw, &index);
    v.setData(w.data(), w.size(), index, 0x1000);
    ASSERT_EQ(v.table()->rowCount(), 1);
    EXPECT_EQ(cell(v, 0, 0), c.name);
    EXPECT_EQ(cell(v, 0, 2), "Active");
    EXPECT_EQ(cell(v, 0, 3), c.status);
    EXPECT_EQ(v.table()->item(0, 3)->foreground().color(),
              QString(c.status) == "Ok" ? QColor(0, 255, 0) : QColor(255, 0, 0));
    click(v, 0);
    EXPECT_EQ(v.label("Exp/Act Checksum: ")->text(), c.checksum);
    EXPECT_EQ(v.label("status value")->text(), c.status);
    EXPECT_EQ(v.label("Type: ")->text(), QString("Type: ") + c.type);
    EXPECT_EQ(v.label("DC: ")->text(), "DC:    " + QString::number(c.udw.size()));
    // The grid: the four-word prefix gone, DID first, DC + 19 words lit.
    EXPECT_EQ(v.grid()->cells().at(0)->value(), c.did);
    EXPECT_EQ(v.grid()->cells().at(1)->value(), c.sdid);
  }
}

// ST 436 sets: a row per packet, the same DID/SDID on two lines two rows,
// the same packet again one row; location and details from the header.
TEST_F(AncView, St436SetsAndIdentity)
{
  QFrameAncView v(QRect(0, 0, 800, 500), host.get());
  const std::vector<ancmxf::Pkt> pkts = {{9, 0x41, 0x05, {0x24, 0, 0, 0, 0, 0, 0, 0}},
                                         {10, 0x41, 0x05, {0x24, 0, 0, 0, 0, 0, 0, 0}},
                                         {12, 0x61, 0x01, summed({1, 2, 3})}};
  const Words w = setBlock(pkts);
  v.setData(w.data(), w.size(), 0, 0x20000);
  ASSERT_EQ(v.table()->rowCount(), 3);
  EXPECT_EQ(cell(v, 0, 1), "41/5");
  EXPECT_EQ(cell(v, 0, 4), "Field 1 / Line 9");
  EXPECT_EQ(cell(v, 1, 4), "Field 1 / Line 10");
  EXPECT_EQ(cell(v, 2, 0), "CEA-708");
  EXPECT_EQ(cell(v, 2, 3), "Ok");
  click(v, 2);
  EXPECT_EQ(v.label("Line: ")->text(), "Line: 12");
  EXPECT_EQ(v.label("Sample: ")->text(), "Sample: 4");
  EXPECT_EQ(v.label("Field: ")->text(), "Field: 1");
  EXPECT_EQ(v.label("DID: ")->text(), "DID: 61");
  EXPECT_EQ(v.label("Format: ")->text(), "Format: EIA-708 Caption Distribution Packet (SMPTE ST 334-1)");
  // Shown from two words before the line number: 16 header words, then
  // DID, SDID, DC, user words.
  const QList<QFrameData*>& g = v.grid()->cells();
  EXPECT_EQ(g.at(2)->value(), 0);
  EXPECT_EQ(g.at(3)->value(), 12);
  EXPECT_EQ(g.at(16)->value(), 0x61);
  EXPECT_EQ(g.at(18)->value(), 4);
  v.setData(w.data(), w.size(), 0, 0x20000);
  EXPECT_EQ(v.table()->rowCount(), 3);
  v.clear();
  EXPECT_EQ(v.table()->rowCount(), 0);
  v.setData(w.data(), w.size(), 0, 0x20000);
  EXPECT_EQ(v.table()->rowCount(), 3);
}

// A packet that no longer comes: Stale after the next update, Inactive on
// the second timer tick; back to Active when it comes again. Packets that
// stop with all ancillary data go straight to Inactive.
TEST_F(AncView, ActivityStates)
{
  QFrameAncView v(QRect(0, 0, 800, 500), host.get());
  const Words both = setBlock({{9, 0x41, 0x05, {1}}, {12, 0x61, 0x01, summed({1})}});
  const Words afd = setBlock({{9, 0x41, 0x05, {1}}});
  v.setData(both.data(), both.size(), 0, 0x20000);
  click(v, 1);
  EXPECT_EQ(v.label("activity value")->text(), "Active");
  v.setData(afd.data(), afd.size(), 0, 0x20000);
  EXPECT_EQ(cell(v, 0, 2), "Active");
  EXPECT_EQ(cell(v, 1, 2), "Stale");
  EXPECT_EQ(v.label("activity value")->text(), "Stale");
  tick(v);
  EXPECT_EQ(cell(v, 1, 2), "Stale");
  tick(v);
  EXPECT_EQ(cell(v, 1, 2), "Inactive");
  EXPECT_EQ(v.label("activity value")->text(), "Inactive");
  v.setData(both.data(), both.size(), 0, 0x20000);
  EXPECT_EQ(cell(v, 1, 2), "Active");
  // No ancillary data at all: the rows keep their text until the timer.
  v.setData(both.data(), both.size(), 0, 0);
  EXPECT_EQ(cell(v, 1, 2), "Active");
  tick(v);
  tick(v);
  EXPECT_EQ(cell(v, 0, 2), "Inactive");
  EXPECT_EQ(cell(v, 1, 2), "Inactive");
  EXPECT_EQ(v.activityTimer()->interval(), 4000);
}

int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

// Without ancillary data (flags 0, whatever the words) nothing is parsed and
// the "Can't recognize" line comes at most once a second.
TEST_F(AncView, UnrecognizedBlocksLogAtMostOnceASecond)
{
  QFrameAncView::setClock(fakeClock);
  QFrameAncView v(QRect(0, 0, 800, 500), host.get());
  size_t index = 0;
  const Words w = rawBlock(0x61, 0x01, summed({1}), &index);
  for (int i = 0; i < 20; ++i) v.setData(w.data(), w.size(), index, 0);
  EXPECT_EQ(v.table()->rowCount(), 0);
  EXPECT_EQ(v.unrecognizedLogged(), 1);
  g_now += 999;
  v.setData(w.data(), w.size(), 0, 0x1000);
  EXPECT_EQ(v.unrecognizedLogged(), 1);
  g_now += 1;
  v.setData(w.data(), w.size(), 0, 0x1000);
  EXPECT_EQ(v.unrecognizedLogged(), 2);
  QFrameAncView::setClock(nullptr);
}

// Counts and lengths that point past the block end the parse there: blocks
// cut at every length are read only within themselves (the address checker
// sees any read outside), and a huge packet count adds at most the packets
// present.
TEST_F(AncView, FieldsPastTheBlockReadNothingOutside)
{
  const Words full = setBlock({{9, 0x41, 0x05, {1, 2, 3}}, {12, 0x61, 0x01, summed({1, 2, 3, 4, 5})}});
  for (size_t n = 0; n <= full.size(); ++n) {
    QFrameAncView v(QRect(0, 0, 800, 500), host.get());
    // Exactly n words on the heap: nothing past them exists.
    std::unique_ptr<unsigned short[]> cut(new unsigned short[n ? n : 1]);
    std::copy(full.begin(), full.begin() + long(n), cut.get());
    v.setData(cut.get(), n, 0, 0x20000);
    EXPECT_LE(v.table()->rowCount(), 2) << n;
    if (n == full.size()) {
      EXPECT_EQ(v.table()->rowCount(), 2);
    }
  }
  Words huge = full;
  huge[6] = 0xFF;
  huge[7] = 0xFF; // 65535 packets
  huge[4] = 0xFF;
  huge[5] = 0xFF;
  QFrameAncView v(QRect(0, 0, 800, 500), host.get());
  v.setData(huge.data(), huge.size(), 0, 0x20000);
  EXPECT_LE(v.table()->rowCount(), 2);
  // DC 255 and an index past the block: the grid shows at most 272 words.
  size_t index = 0;
  Words big = rawBlock(0x61, 0x01, std::vector<uint8_t>(255, 1), &index);
  v.clear();
  v.setData(big.data(), big.size(), 1023, 0x1000);
  v.setData(big.data(), big.size(), index, 0x1000);
  ASSERT_EQ(v.table()->rowCount(), 1);
  click(v, 0);
  EXPECT_EQ(v.label("DC: ")->text(), "DC:    255");
  click(v, 5); // no such row
  v.teardown();
  v.setData(big.data(), big.size(), index, 0x1000);
  tick(v);
}

namespace {

// gstreamer's caption distribution packets (ccconverter to
// closedcaption/x-cea-708,format=cdp at 25 frames a second), one a file.
std::vector<ancmxf::Bytes> gstreamerCdps(const std::string& dir, int n)
{
  const std::string raw = dir + "/cc.raw";
  {
    std::vector<uint8_t> pairs;
    for (int i = 0; i < n; ++i) {
      pairs.push_back(0x94);
      pairs.push_back(0x2c);
    }
    FILE* f = fopen(raw.c_str(), "wb");
    if (!f) return {};
    fwrite(pairs.data(), 1, pairs.size(), f);
    fclose(f);
  }
  const std::string cmd = "gst-launch-1.0 -q filesrc location='" + raw +
                          "' blocksize=2 ! 'closedcaption/x-cea-608,format=raw,framerate=25/1' ! ccconverter ! "
                          "'closedcaption/x-cea-708,format=cdp,framerate=25/1' ! multifilesink location='" + dir +
                          "/cdp%02d.bin'";
  if (system(cmd.c_str()) != 0) return {};
  std::vector<ancmxf::Bytes> out;
  for (int i = 0; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/cdp%02d.bin", i);
    const ancmxf::Bytes b = pt::readFile(dir + name);
    if (b.empty() || b.size() > 255) return {};
    out.push_back(b);
  }
  return out;
}

struct CaptionFiles {
  shelltest::Scratch* scratch = nullptr;
  std::string good, bad;
  std::vector<ancmxf::Bytes> cdps;
  std::string why;
  CaptionFiles()
  {
    scratch = new shelltest::Scratch("/tmp/lumrix-frameanc-XXXXXX");
    const std::string dir = scratch->dir();
    const std::string tpl = dir + "/tpl.mxf";
    if (system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 8 -c:v mpeg2video -g 1 "
                "-b:v 1M -f mxf '" + tpl + "'").c_str()) != 0) {
      why = "ffmpeg failed";
      return;
    }
    cdps = gstreamerCdps(dir, 8);
    if (cdps.empty()) {
      why = "gst-launch-1.0 made no caption packets";
      return;
    }
    const ancmxf::Template t = ancmxf::readTemplate(tpl);
    if (!t.ok()) {
      why = "no template";
      return;
    }
    ancmxf::Spec s;
    s.frames = 8;
    // Frames 0-3 carry the captions; 4-7 only the AFD packet.
    const std::vector<ancmxf::Bytes> c = cdps;
    s.data = [c](uint32_t f) {
      std::vector<ancmxf::Pkt> p;
      if (f < 4) p.push_back({12, 0x61, 0x01, c[f]});
      p.push_back({9, 0x41, 0x05, {0x24, 0, 0, 0, 0, 0, 0, 0}});
      return ancmxf::element436(p);
    };
    good = dir + "/captions.mxf";
    if (!ancmxf::write(good, t, s)) good.clear();
    // One byte of each caption packet changed.
    s.data = [c](uint32_t f) {
      ancmxf::Bytes b = c[f];
      b[10] ^= 0x01;
      return ancmxf::element436({{12, 0x61, 0x01, b}});
    };
    bad = dir + "/badcaptions.mxf";
    if (!ancmxf::write(bad, t, s)) bad.clear();
  }
  ~CaptionFiles() { delete scratch; }
};

CaptionFiles* g_files = nullptr;

class AncPlay : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (shelltest::haveTool("ffmpeg") && shelltest::haveTool("gst-launch-1.0")) g_files = new CaptionFiles;
  }
  static void TearDownTestSuite()
  {
    delete g_files;
    g_files = nullptr;
  }
  void SetUp() override
  {
    for (const char* tool : {"ffmpeg", "gst-launch-1.0"})
      if (!shelltest::haveTool(tool)) {
        if (getenv("CI")) FAIL() << tool << " not found";
        GTEST_SKIP() << tool << " not found";
      }
    ASSERT_NE(g_files, nullptr);
    ASSERT_TRUE(g_files->why.empty()) << g_files->why;
    ASSERT_FALSE(g_files->good.empty());
    ASSERT_FALSE(g_files->bad.empty());
    shelltest::app();
    uint32_t on = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }
  void TearDown() override { shelltest::closeEngine(); }

  // The panel in its ancillary-data mode on frame n, refreshed until the
  // table shows what `done` waits for.
  bool showFrame(QFrameDataWidget& w, int n, const std::function<bool()>& done)
  {
    int asks = 0;
    // The panel reads the frame the engine stands on: until the seek has
    // landed, a refresh shows the frame before it.
    if (!waitPumping([&] {
          if (asks++ % 20 == 0) KVPreview_Seek(g_previewEngine, n);
          return KVPreview_CurPosition(g_previewEngine, nullptr) == n;
        }))
      return false;
    return waitPumping([&] {
      w.refreshData(true);
      return done();
    });
  }
};

} // namespace

// Played: the caption row Ok with Exp/Act equal; when the packets stop
// (the AFD packet still comes) Stale, then Inactive on the second tick.
TEST_F(AncPlay, GstreamerCaptionsInAnMxfDataTrack)
{
  ASSERT_TRUE(shelltest::openEngine(g_files->good));
  QFrameDataWidget w;
  w.resize(1800, 720);
  w.show();
  w.showAncBox()->click();
  QFrameAncView* v = w.ancView();
  // The activity ticks are the test's own: a wall-clock tick between two
  // frames would mark the packet inactive before the frame without it.
  v->activityTimer()->stop();
  const ancmxf::Bytes& cdp = g_files->cdps[1];
  const QList<QFrameData*>& g = v->grid()->cells();
  // The scope board gets the frame after the engine reports it: until then
  // the panel shows frame 0's packet. Frame 1's is known by its sequence
  // counter (bytes 5 and 6 of the packet, grid cells 8 and 9).
  ASSERT_GE(cdp.size(), 7u);
  ASSERT_TRUE(showFrame(w, 1, [&] {
    if (v->table()->rowCount() == 0) return false;
    click(*v, 0);
    return g.size() > 9 && g.at(8)->value() == cdp[5] && g.at(9)->value() == cdp[6];
  }));
  ASSERT_EQ(cell(*v, 0, 0), "CEA-708");
  EXPECT_EQ(cell(*v, 0, 1), "61/1");
  EXPECT_EQ(cell(*v, 0, 2), "Active");
  EXPECT_EQ(cell(*v, 0, 3), "Ok");
  click(*v, 0);
  const QString sum = v->label("Exp/Act Checksum: ")->text().mid(18);
  const QStringList ea = sum.split('/');
  ASSERT_EQ(ea.size(), 2) << sum.toStdString();
  EXPECT_EQ(ea[0], ea[1]);
  // The packet's bytes as gstreamer made them, after DID, SDID and DC.
  EXPECT_EQ(g.at(2)->value(), cdp.size());
  for (size_t k = 0; k < cdp.size(); ++k) ASSERT_EQ(g.at(int(3 + k))->value(), cdp[k]) << k;
  EXPECT_EQ(ea[1], QString::number(cdp.back(), 16));

  // The AFD row is there from frame 0 on: the caption row turns Stale once
  // the board holds frame 6, which carries no captions.
  ASSERT_TRUE(showFrame(w, 6, [&] { return cell(*v, 0, 2) == "Stale"; }));
  EXPECT_EQ(cell(*v, 0, 2), "Stale");
  EXPECT_EQ(v->label("activity value")->text(), "Stale");
  tick(*v);
  tick(*v);
  EXPECT_EQ(cell(*v, 0, 2), "Inactive");
  // A new file empties the table.
  w.onAncReset();
  EXPECT_EQ(v->table()->rowCount(), 0);
}

// One byte of each caption packet changed: Error, Exp/Act differ.
TEST_F(AncPlay, ChangedCaptionByteIsAnError)
{
  ASSERT_TRUE(shelltest::openEngine(g_files->bad));
  QFrameDataWidget w;
  w.resize(1800, 720);
  w.show();
  w.showAncBox()->click();
  QFrameAncView* v = w.ancView();
  ASSERT_TRUE(showFrame(w, 2, [&] { return v->table()->rowCount() > 0; }));
  EXPECT_EQ(cell(*v, 0, 0), "CEA-708");
  EXPECT_EQ(cell(*v, 0, 3), "Error");
  click(*v, 0);
  const QStringList ea = v->label("Exp/Act Checksum: ")->text().mid(18).split('/');
  ASSERT_EQ(ea.size(), 2);
  EXPECT_NE(ea[0], ea[1]);
  EXPECT_EQ(v->label("status value")->text(), "Error");
}
