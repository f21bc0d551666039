// The base's file operations and its caption and timecode side files, on
// real files in a folder of the test's own: what lands where, what is
// refused before anything is touched, and what the object names afterwards.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clipcore.h"
#include "hosttest.h"

namespace {

// A media object over the file named, with companions as a plug-in names
// them.
class Media : public CAMediaFile {
public:
  explicit Media(const std::string& name, const std::vector<std::string>& secondary = {}) : CAMediaFile(5)
  {
    m_setOpen(name.c_str(), MF_ACCESS_READ, 1, nullptr, 3, 0, 5);
    for (const std::string& s : secondary) m_addSecondaryFile(s.c_str());
  }
  std::string secondary(uint32_t i) const { return m_getSecondaryFile(i) ? m_getSecondaryFile(i) : ""; }
};

struct Folder {
  std::string path;
  Folder()
  {
    char tmpl[] = "/tmp/lumrix_fileops_XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~Folder()
  {
    if (!path.empty()) {
      const std::string cmd = "rm -rf '" + path + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
  }
  std::string operator/(const std::string& n) const { return path + "/" + n; }
  std::string put(const std::string& n, const std::string& content) const
  {
    std::ofstream(*this / n, std::ios::binary) << content;
    return *this / n;
  }
};

std::string contents(const std::string& p)
{
  std::ifstream f(p, std::ios::binary);
  if (!f) return "<none>";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& p)
{
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

TEST(FileOps, RenameMoveCopyAliasDeleteTakeTheCompanionsAlong)
{
  Folder d;
  ASSERT_FALSE(d.path.empty());
  mkdir((d / "out").c_str(), 0755);
  const std::string clip = d.put("clip.y4m", "picture"), wav = d.put("clip_A1.wav", "sound"),
                    idx = d.put("other.idx", "index");

  // Rename: the namesake follows, the other companion stays.
  {
    Media m(clip, {wav, idx});
    ASSERT_EQ(m.Rename("take2.y4m", 0), 0u);
    EXPECT_EQ(std::string(m.fileName()), d / "take2.y4m");
    EXPECT_EQ(contents(d / "take2.y4m"), "picture");
    EXPECT_EQ(contents(d / "take2_A1.wav"), "sound");
    EXPECT_EQ(contents(d / "other.idx"), "index");
    EXPECT_FALSE(exists(clip));
    EXPECT_EQ(m.secondary(0), d / "take2_A1.wav");
    EXPECT_EQ(m.secondary(1), d / "other.idx");

    // Copy into a folder: the object stays where it is.
    ASSERT_EQ(m.Copy((d / "out").c_str(), 0), 0u);
    EXPECT_EQ(contents(d / "out/take2.y4m"), "picture");
    EXPECT_EQ(contents(d / "out/take2_A1.wav"), "sound");
    EXPECT_EQ(contents(d / "out/other.idx"), "index");
    EXPECT_EQ(std::string(m.fileName()), d / "take2.y4m");

    // A second copy over the first only with the replace flag.
    EXPECT_EQ(m.Copy((d / "out").c_str(), 0), KVERR_MF_CANNOT_OPEN);
    EXPECT_EQ(m.Copy((d / "out").c_str(), MF_FILEOP_REPLACE), 0u);

    // Move to a new path: new stem for the namesake, every file in the new folder.
    mkdir((d / "moved").c_str(), 0755);
    ASSERT_EQ(m.Move((d / "moved/final.y4m").c_str(), 0), 0u);
    EXPECT_EQ(std::string(m.fileName()), d / "moved/final.y4m");
    EXPECT_EQ(contents(d / "moved/final.y4m"), "picture");
    EXPECT_EQ(contents(d / "moved/final_A1.wav"), "sound");
    EXPECT_EQ(contents(d / "moved/other.idx"), "index");
    EXPECT_FALSE(exists(d / "take2.y4m"));
    EXPECT_FALSE(exists(d / "other.idx"));

    // Alias: links that read as the files.
    ASSERT_EQ(m.Alias((d / "link.y4m").c_str(), 0), 0u);
    EXPECT_EQ(contents(d / "link.y4m"), "picture");
    EXPECT_EQ(contents(d / "link_A1.wav"), "sound");

    // Delete: every file of the media goes, nothing else.
    ASSERT_EQ(m.Delete(0), 0u);
    EXPECT_FALSE(exists(d / "moved/final.y4m"));
    EXPECT_FALSE(exists(d / "moved/final_A1.wav"));
    EXPECT_FALSE(exists(d / "moved/other.idx"));
    EXPECT_EQ(contents(d / "out/take2.y4m"), "picture");
  }
}

// Refusals come before any file is touched, with a line in the log.
TEST(FileOps, UnsafeTargetsAreRefusedAndNothingMoves)
{
  Folder d;
  mkdir((d / "sub").c_str(), 0755);
  const std::string clip = d.put("clip.y4m", "picture"), wav = d.put("clip.wav", "sound");
  d.put("taken.y4m", "someone else's");
  symlink(clip.c_str(), (d / "same.y4m").c_str());
  Media m(clip, {wav});
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    const char* log;
  } cases[] = {
    {"rename onto an existing file", [&] { return m.Rename("taken.y4m", 0); }, "exists"},
    {"rename into another folder", [&] { return m.Rename((d / "sub/x.y4m").c_str(), 0); }, "keeps the folder"},
    {"rename onto a folder", [&] { return m.Rename("sub", 0); }, "is a folder"},
    {"copy onto the file itself", [&] { return m.Copy(clip.c_str(), MF_FILEOP_REPLACE); }, "itself"},
    {"copy onto a link to the file", [&] { return m.Copy((d / "same.y4m").c_str(), MF_FILEOP_REPLACE); }, "itself"},
    {"copy the sound onto the picture",
     [&] { return m.Copy((d / "clip.wav").c_str(), MF_FILEOP_REPLACE); }, "itself"},
    {"move into a missing folder", [&] { return m.Move((d / "none/x.y4m").c_str(), 0); }, "no folder"},
    {"a name that is no file", [&] { return m.Move((d / "sub/..").c_str(), 0); }, "names no file"},
    {"no name", [&] { return m.Copy("", 0); }, "no name"},
    {"no name at all", [&] { return m.Rename(nullptr, 0); }, "no name"},
  };
  for (const Case& c : cases) {
    hosttest::LogCapture log;
    EXPECT_EQ(c.call(), KVERR_MF_CANNOT_OPEN) << c.what;
    EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
    EXPECT_EQ(contents(clip), "picture") << c.what;
    EXPECT_EQ(contents(wav), "sound") << c.what;
    EXPECT_EQ(contents(d / "taken.y4m"), "someone else's") << c.what;
    EXPECT_EQ(std::string(m.fileName()), clip) << c.what;
  }
  // A companion gone missing: nothing happens to the others either.
  unlink(wav.c_str());
  EXPECT_EQ(m.Delete(0), KVERR_MF_CANNOT_OPEN);
  EXPECT_EQ(contents(clip), "picture");
}

// Caption and timecode side files: what is written is read back by frame;
// a damaged tail keeps the records before it; a side file never replaces
// the media.
TEST(FileOps, CaptionAndTimecodeSideFilesKeepTheirFrames)
{
  Folder d;
  const std::string clip = d.put("clip.y4m", "picture");
  std::string cc = d / "clip.cc", tc = d / "clip.tc";
  {
    Media m(clip);
    EXPECT_EQ(m.ccPluginCanWriteCC(), 0u);
    ASSERT_EQ(m.ccCreateFile(cc.data(), KV_CREATE_NEW), 0u);
    ASSERT_EQ(m.tcCreateFile(tc.data(), KV_CREATE_NEW), 0u);
    EXPECT_EQ(m.ccPluginCanWriteCC(), 1u);
    DFRAME rec{};
    for (int32_t f : {0, 1, 5, 1}) {
      rec.frameNumber = f;
      rec.captionFlags = DFRAME_CC_FIELD1 | uint32_t(f);
      rec.captionLength = uint32_t(3 + f);
      for (uint32_t i = 0; i < rec.captionLength; ++i) rec.caption[i] = uint8_t(0x40 + f + i);
      rec.tc1 = uint32_t(90000 + f);
      rec.ub1 = 0x11223344u;
      rec.tc2 = uint32_t(90000 + f);
      rec.ub2 = uint32_t(f);
      ASSERT_EQ(m.ccWriteFile(&rec), 0u);
      ASSERT_EQ(m.tcWriteFile(&rec), 0u);
    }
    rec.captionLength = DFRAME_CAPTION_BYTES + 1;
    EXPECT_EQ(m.ccWriteFile(&rec), KVERR_MF_CANNOT_OPEN);
    EXPECT_EQ(m.ccCloseFile(), 0u);
    EXPECT_EQ(m.tcCloseFile(), 0u);
    // Created anew only when asked to.
    EXPECT_EQ(m.ccCreateFile(cc.data(), KV_CREATE_NEW), KVERR_MF_CANNOT_OPEN);
    // Never over the media itself.
    std::string self = clip;
    EXPECT_EQ(m.tcCreateFile(self.data(), KV_CREATE_ALWAYS), KVERR_MF_CANNOT_OPEN);
    EXPECT_EQ(contents(clip), "picture");
  }
  Media m(clip);
  ASSERT_EQ(m.ccOpenFile(cc.data(), KV_OPEN_EXISTING), 0u);
  ASSERT_EQ(m.tcOpenFile(tc.data(), KV_OPEN_EXISTING), 0u);
  DFRAME rec{};
  for (int32_t f : {0, 1, 5}) {
    rec.frameNumber = f;
    ASSERT_EQ(m.ccReadFile(&rec, MF_FRAME_CONTINUE), 0u) << f;
    EXPECT_EQ(rec.captionFlags, DFRAME_CC_FIELD1 | uint32_t(f));
    ASSERT_EQ(rec.captionLength, uint32_t(3 + f));
    for (uint32_t i = 0; i < rec.captionLength; ++i) EXPECT_EQ(rec.caption[i], uint8_t(0x40 + f + i));
    ASSERT_EQ(m.tcReadFile(&rec), 0u);
    EXPECT_EQ(rec.tc1, uint32_t(90000 + f));
    EXPECT_EQ(rec.ub1, 0x11223344u);
    EXPECT_EQ(rec.ub2, uint32_t(f));
  }
  // A frame without a record, by number too.
  EXPECT_EQ(m.ccReadFile(&rec, 3), KVERR_MF_NO_DATA);
  EXPECT_EQ(rec.captionLength, 0u);
  rec.frameNumber = 2;
  EXPECT_EQ(m.tcReadFile(&rec), KVERR_MF_NO_DATA);
  // Writing to a side file opened for reading is refused.
  EXPECT_EQ(m.ccWriteFile(&rec), 0xFFFFFFFFu);
  // The side files go along with the media.
  ASSERT_EQ(m.Rename("renamed.y4m", 0), 0u);
  EXPECT_TRUE(exists(d / "renamed.cc"));
  EXPECT_TRUE(exists(d / "renamed.tc"));
  m.ccCloseFile();
  m.tcCloseFile();

  // A file cut inside its last record keeps the records before it; a file
  // of another kind is refused.
  const std::string whole = contents(d / "renamed.cc");
  const std::string cut = d.put("cut.cc", whole.substr(0, whole.size() - 2));
  std::string cutPath = cut;
  hosttest::LogCapture log;
  ASSERT_EQ(m.ccOpenFile(cutPath.data(), KV_OPEN_EXISTING), 0u);
  EXPECT_NE(log.text().find("damaged"), std::string::npos) << log.text();
  rec.frameNumber = 5;
  EXPECT_EQ(m.ccReadFile(&rec, MF_FRAME_CONTINUE), 0u);  // the first record of frame 5
  rec.frameNumber = 1;
  EXPECT_EQ(m.ccReadFile(&rec, MF_FRAME_CONTINUE), 0u);
  EXPECT_EQ(rec.captionLength, 4u);                       // the later record of frame 1 was cut
  m.ccCloseFile();
  std::string wrong = d / "renamed.tc";
  EXPECT_EQ(m.ccOpenFile(wrong.data(), KV_OPEN_EXISTING), KVERR_MF_CANNOT_OPEN);
}

} // namespace
