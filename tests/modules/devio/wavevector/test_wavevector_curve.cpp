// Hue/saturation scope curve: item 64020 through the engine's mode
// handler, binary and JSON files round trip, damaged files leave the
// tables alone, refused names are not used.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>

#include "deviomode.h"
#include "scopecurve.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

class ScopeCurve : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioServices = m_savedServices;
    Cmd reset = curveCmd(15, 0xFFFF, "");
    SetModeHsScopeCurve(reset.c());
    Cmd offs = curveCmd(15, 0x1000FFFF, "");
    SetModeHsScopeCurve(offs.c());
  }
  static Cmd curveCmd(int32_t command, uint32_t sub, const std::string& path)
  {
    Cmd c;
    c->command = command;
    c->item = 64020;
    c->value = int32_t(sub);
    if (!path.empty()) DevioModeCopyText(c.c(), MEDIACMD_TAG_SIZE, path.c_str());
    return c;
  }
  static std::vector<int32_t> working()
  {
    std::vector<int32_t> v(WV_CURVE_VALUES);
    WvCurveRead(v.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
    return v;
  }
  int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
};

TEST_F(ScopeCurve, FilesRoundTripThroughTheItem)
{
  CWaveVector e(nullptr);
  const std::vector<int32_t> defaults = working();
  for (const char* name : {"curve.json", "curve.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = m_dir + "/" + name;
    Cmd save = curveCmd(15, 4, path);
    EXPECT_EQ(send(e, save), 0);
    // A different table is loaded back to the saved one.
    Cmd reset = curveCmd(15, 0xFFFF, "");
    send(e, reset);
    std::ofstream(m_dir + "/other.json") << "{\n\t\"hsscope_curve\": {\n\t\t\"curve\": [\n\t\t\t7,\n\t\t\t8\n\t\t]\n\t}\n}\n";
    Cmd other = curveCmd(15, 2, m_dir + "/other.json");
    send(e, other);
    EXPECT_EQ(working()[0], 7);
    Cmd load = curveCmd(15, 2, path);
    EXPECT_EQ(send(e, load), 0);
    EXPECT_EQ(working(), defaults);
    Cmd get = curveCmd(14, 2, "");
    send(e, get);
    char back[260];
    ASSERT_GE(DevioModeGetText(get.c(), MEDIACMD_TAG_SIZE, back, sizeof back), 0);
    EXPECT_EQ(std::string(back), path);
  }
  // The JSON file has line feeds only.
  std::ifstream in(m_dir + "/curve.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().find('\r'), std::string::npos);
  EXPECT_NE(ss.str().find("\t\t\"curvesize\": \"360\",\n"), std::string::npos);
}

TEST_F(ScopeCurve, DamagedFilesAndRefusedNames)
{
  CWaveVector e(nullptr);
  const std::vector<int32_t> before = working();
  // 400 values load 360; 100 values change entries 0 to 99 only.
  {
    std::ofstream f(m_dir + "/long.json");
    f << "{\n\t\"hsscope_curve\": {\n\t\t\"curve\": [\n";
    for (int i = 0; i < 400; ++i) f << "\t\t\t" << i << (i < 399 ? ",\n" : "\n");
    f << "\t\t]\n\t}\n}\n";
  }
  WvCurveHeader h{};
  std::vector<int32_t> t(WV_CURVE_VALUES, -5);
  EXPECT_EQ(HsScopeCurveLoad((m_dir + "/long.json").c_str(), &h, t.data()), 0);
  EXPECT_EQ(h.curveSize, 360u);
  EXPECT_EQ(t[359], 359);
  {
    std::ofstream f(m_dir + "/short.json");
    f << "{\r\n\t\"hsscope_curve\": {\r\n\t\t\"curve\": [\r\n";
    for (int i = 0; i < 100; ++i) f << "\t\t\t" << 1000 + i << (i < 99 ? ",\r\n" : "\r\n");
    f << "\t\t]\r\n\t}\r\n}\r\n";
  }
  std::vector<int32_t> u(WV_CURVE_VALUES, -5);
  EXPECT_EQ(HsScopeCurveLoad((m_dir + "/short.json").c_str(), &h, u.data()), 0);
  EXPECT_EQ(u[99], 1099);
  EXPECT_EQ(u[100], -5);
  // A binary file of 1000 bytes: the header is read, the values are short.
  std::vector<uint8_t> bytes(1000, 0);
  memcpy(bytes.data(), "HSScope", 8);
  std::ofstream(m_dir + "/cut.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(HsScopeCurveLoad((m_dir + "/cut.bin").c_str(), &h, u.data()), -3);
  Cmd cut = curveCmd(15, 2, m_dir + "/cut.bin");
  send(e, cut);
  EXPECT_EQ(working(), before);
  // A name with ".." is refused: nothing is written.
  Cmd bad = curveCmd(15, 4, m_dir + "/../escape.json");
  send(e, bad);
  EXPECT_NE(access((m_dir + "/../escape.json").c_str(), F_OK), 0);
  // An offset file while the main curve is the default: the working table
  // becomes the offset curve.
  Cmd offs = curveCmd(15, 0x10000002, m_dir + "/long.json");
  send(e, offs);
  const std::vector<int32_t> w = working();
  for (int i = 0; i < WV_CURVE_VALUES; ++i) ASSERT_EQ(w[size_t(i)], i) << i;
}

} // namespace
