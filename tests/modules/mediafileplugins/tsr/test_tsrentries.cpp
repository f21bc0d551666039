// The plug-in's entries and small operations: its file-type row and
// probe, the growing-source query's answers, reference answers that name
// the packet where a picture begins, and a frame record too small for the
// picture (refused, not overrun).
#include "mediacmd.h"
#include "tsrfixtures.h"

namespace {

TEST(TsrEntries, FileTypeRowAndVersion)
{
  pt::Plugin p("kvx_tsr.k3q");
  ASSERT_TRUE(p.ok());
  uint32_t count = 0;
  EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, &count), 23u);
  EXPECT_EQ(count, 1u);
  FILETYPEINFO row{};
  ASSERT_EQ(p.check(nullptr, 0, &row), 0u);
  EXPECT_EQ(row.fileType, 76u);
  EXPECT_STREQ(row.patterns, "*.ts;*.m2t;*.m2ts;*.mts;*.mpeg;*.mpg;*.m3u8");
  EXPECT_STREQ(row.shortName, "TS - Corvane Transport Stream Reader");
  EXPECT_EQ(row.flags1, 0x00500061u);
  EXPECT_EQ(row.flags2, 0xDC000000u);
  EXPECT_EQ(p.check(nullptr, 1, &row), 0xE8023026u);
}

TEST(TsrEntries, ProbeTable)
{
  pt::Plugin p("kvx_tsr.k3q");
  ASSERT_TRUE(p.ok());
  pt::TempDir dir;
  auto file = [&](const char* name, size_t size, std::vector<size_t> syncs) {
    std::vector<uint8_t> b(size, 0x11);
    for (size_t s : syncs) b[s] = 0x47;
    const std::string path = dir.file(name);
    pt::writeFile(path, b.data(), b.size());
    return path;
  };
  const uint32_t read = 0x80000000u;
  struct Row {
    std::string path;
    uint32_t flags, result;
  };
  const Row rows[] = {
    {"", 0xC0000000u, 0},                                          // an empty name is taken whatever the access
    {file("a.ts", 2000, {0, 188, 376}), read, 0},
    {file("b.ts", 500, {0, 188}), read, 0xFFFFFFFFu},              // a short read
    {file("c.ts", 512, {0, 192}), read, 0},                        // 192-byte packets
    {file("d.m2ts", 1000, {4, 196, 388}), read, 0},                // behind their 4-byte prefix
    {file("e.ts", 2000, {0, 100}), read, 0xFFFFFFFFu},
    {file("f.ts", 2000, {0, 188}), 0xC0000000u, 0xFFFFFFFFu},      // write access
    {"/no/such/list.m3u8", read, 0},
    {"/no/such/list.M3U8", 0x40000000u, 0xFFFFFFFFu},
    {"tams://host/x/segments/y", read, 0},
    {"TAMSS://host/x/y", read, 0xFFFFFFFFu},
    {dir.file("missing.ts"), read, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) EXPECT_EQ(p.check(r.path.c_str(), r.flags, nullptr), r.result) << r.path;
}

TEST(TsrEntries, ReferencesNameThePacketWhereThePictureBegins)
{
  const std::string path = tsrfix::Make(
      "entries.ts", tsrfix::Ffmpeg(tsrfix::Source(2) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 "
                                                       "-g 12 -f mpegts {out}"));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  const tsrfix::Facts facts = tsrfix::Probe(path);
  const std::vector<uint8_t> file = pt::readFile(path);
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  for (uint32_t i = 0; i < facts.packets.size(); i += 5) {
    std::vector<char> name(4096);
    DFRAME ref{};
    ref.version = DFRAME_VERSION;
    ref.data = reinterpret_cast<uint8_t*>(name.data());
    ref.capacity = uint32_t(name.size());
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u) << i;
    EXPECT_EQ(std::string(name.data()), path);
    EXPECT_EQ(ref.refSize, facts.packets[i].size) << i;
    // The packet named starts the picture's PES packet on the video PID.
    const size_t at = size_t(ref.position);
    ASSERT_LE(at + 188, file.size());
    EXPECT_EQ(file[at], 0x47);
    EXPECT_EQ(((file[at + 1] & 0x1F) << 8 | file[at + 2]), 0x100) << i;
    EXPECT_TRUE(file[at + 1] & 0x40) << i;
  }
  // A reference record of another version is refused.
  DFRAME old{};
  old.version = 1;
  EXPECT_NE(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &old, nullptr), 0u);
  // A record too small for the picture: refused, nothing written past it.
  pt::RawFrame small(16);
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0xFFFFFFFEu);
  // Neither sound nor a secondary file here, and an unknown kind does nothing.
  pt::RawFrame rec(1 << 20);
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_AUDIO, rec.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, 2, rec.get(), nullptr), 0u);
  EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_SECONDARY_NAME, rec.get(), nullptr), 0xFFFFFFFFu);
}

TEST(TsrEntries, AFinishedFileIsNotGrowing)
{
  const std::string path = tsrfix::Make(
      "entries.ts", tsrfix::Ffmpeg(tsrfix::Source(2) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 "
                                                       "-g 12 -f mpegts {out}"));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 150);
  cmd.value = 4114;
  EXPECT_EQ(mfSetMode(&f.h, &cmd), 0u);
  EXPECT_EQ(cmd.value, 0);
  EXPECT_TRUE(cmd.flags & 0x40);
  mcmdBuildGetItem(&cmd, 900);
  EXPECT_EQ(mfSetMode(&f.h, &cmd), 0u);
  EXPECT_TRUE(cmd.flags & 0x140);
}

}  // namespace
