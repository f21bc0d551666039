// The media-information object on ffmpeg-made MXF, MOV and WAV files opened
// through the real media host, against ffprobe; its paths, file list and
// loaded state; unreadable and foreign files.
#include <gtest/gtest.h>

#include <fstream>

#include <QSignalSpy>

#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediafixtures.h"

namespace {

using mediatest::Fixtures;
using mediatest::probe;

// With null args, make() hands back the fixture's own MXF and name serves only in failure
// messages. video chooses between the picture checks and the sound-only checks.
struct Recipe {
  const char* name;
  const char* args;
  bool video;
};

// Both lavfi sources run without end. In clip.mov the 24 frames end the picture and -shortest then
// ends the sound, while tone.wav stops through -t 1.
const Recipe kRecipes[] = {
    {"gop12.mxf", nullptr, true},
    {"clip.mov",
     "-f lavfi -i testsrc2=size=640x360:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -frames:v 24 "
     "-c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s16le -shortest",
     true},
    {"tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a pcm_s24le", false},
};

class MetaData : public ::testing::Test {
protected:
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    mediatest::app();
    ASSERT_FALSE(Fixtures::get().dir().empty());
  }
  std::string make(const Recipe& r)
  {
    return r.args ? Fixtures::get().make(r.name, r.args) : Fixtures::get().mpeg2Mxf();
  }
};

TEST_F(MetaData, ReportsFfprobesPictureFactsOfEachFile)
{
  for (const Recipe& r : kRecipes) {
    const std::string file = make(r);
    ASSERT_FALSE(file.empty()) << r.name;
    QMetaData m;
    // Connected before openFile(), because a spy records only what is emitted after it is made,
    // and openFile() itself emits the signal.
    QSignalSpy preview(&m, &QMetaData::requestPreview);
    EXPECT_EQ(m.videoWidth(), 0u);
    ASSERT_TRUE(m.openFile(QString::fromStdString(file))) << r.name << ": " << m.errorText().toStdString();
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(preview.count(), 1) << r.name;
    EXPECT_TRUE(m.errorText().isEmpty());
    if (r.video) {
      // Numbers are compared as text, so an empty answer from ffprobe fails the check instead of
      // passing as 0.
      EXPECT_EQ(std::to_string(m.videoWidth()), probe(file, "v:0", "stream=width")) << r.name;
      EXPECT_EQ(std::to_string(m.videoHeight()), probe(file, "v:0", "stream=height")) << r.name;
      // -count_frames makes ffprobe read the whole stream and count, so the expected value does
      // not come from a header field.
      EXPECT_EQ(std::to_string(m.videoFrames()), probe(file, "v:0", "stream=nb_read_frames", "-count_frames"))
          << r.name;
      EXPECT_EQ(m.videoChannels(), 1) << r.name;
    } else {
      EXPECT_EQ(m.videoWidth(), 0u);
      EXPECT_EQ(m.videoHeight(), 0u);
      EXPECT_EQ(m.videoFrames(), 0u);
      EXPECT_EQ(m.videoChannels(), 0);
      EXPECT_NE(m.audioChannels(), 0);
      EXPECT_EQ(std::to_string(m.audioInfo().wfx.samplesPerSec), probe(file, "a:0", "stream=sample_rate"));
      EXPECT_EQ(std::to_string(m.audioInfo().wfx.channels), probe(file, "a:0", "stream=channels"));
      EXPECT_EQ(std::to_string(m.audioInfo().wfx.bitsPerSample), probe(file, "a:0", "stream=bits_per_sample"));
    }
    // The handle moves out and back in.
    MFHANDLE h = m.takeHandle();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(m.hasHandle());
    EXPECT_TRUE(m.setHandle(h));
    // setHandle() takes its argument by reference and nulls it on success, which leaves the object
    // as the only holder.
    EXPECT_EQ(h, nullptr);
    // One emission from openFile() and one from setHandle().
    EXPECT_EQ(preview.count(), 2);
    m.clearThumbnails();
    EXPECT_FALSE(m.hasHandle());
  }
}

TEST_F(MetaData, ANullHandleClosesTheOldOneAndCountsAsLoadedWithoutInformation)
{
  const std::string file = Fixtures::get().mpeg2Mxf();
  ASSERT_FALSE(file.empty());
  QMetaData m;
  ASSERT_TRUE(m.openFile(QString::fromStdString(file)));
  // Made after openFile(), so the count of 0 below speaks of setHandle() alone.
  QSignalSpy preview(&m, &QMetaData::requestPreview);
  MFHANDLE none = nullptr;
  EXPECT_FALSE(m.setHandle(none));
  EXPECT_FALSE(m.hasHandle());
  EXPECT_TRUE(m.isLoaded());
  EXPECT_EQ(preview.count(), 0);
}

TEST_F(MetaData, VideoGettersAnswerZeroUntilLoadedAgain)
{
  const std::string file = Fixtures::get().mpeg2Mxf();
  ASSERT_FALSE(file.empty());
  QMetaData m;
  m.setScanType(7);
  ASSERT_TRUE(m.openFile(QString::fromStdString(file)));
  EXPECT_EQ(m.videoWidth(), 720u);
  // A new path of a path-bound item drops what was read and the handle.
  m.setPath(QStringLiteral("/media/other/clip.mxf"));
  // Type 7 was set before the open, so here setPath() resets the item. On n below, still of the
  // default type, the same call leaves the handle in place.
  EXPECT_FALSE(m.isLoaded());
  EXPECT_FALSE(m.hasHandle());
  EXPECT_EQ(m.videoWidth(), 0u);
  EXPECT_EQ(m.videoHeight(), 0u);
  EXPECT_EQ(m.videoFrames(), 0u);
  // The bit count is not zeroed with the other getters; it keeps answering from the stored video
  // information.
  EXPECT_EQ(m.videoBitCount(), m.videoInfo().bmi.bitCount);
  // Only marks the item as loaded. No handle is held at this point, yet the width is 720 again, so
  // the getters hide the stored values behind the loaded flag rather than erase them.
  m.onInfoLoaded();
  EXPECT_TRUE(m.isLoaded());
  EXPECT_EQ(m.videoWidth(), 720u);
  // Type 7 on an item with a path is read again; the handle is not touched.
  QMetaData n;
  ASSERT_TRUE(n.openFile(QString::fromStdString(file)));
  n.setPath(QStringLiteral("/media/clip.mxf"));
  n.setScanType(7);
  EXPECT_FALSE(n.isLoaded());
  EXPECT_TRUE(n.hasHandle());
  n.clearThumbnails();
}

TEST_F(MetaData, PathsKeepTheirSlashes)
{
  QMetaData m;
  m.setPath(QStringLiteral("/media/card/CLIP0001.MXF"));
  m.setCurrentFile(QStringLiteral("/media/card/sub/CLIP0002.MXF"));
  EXPECT_EQ(m.path().toStdString(), "/media/card/CLIP0001.MXF");
  EXPECT_EQ(m.currentFile().toStdString(), "/media/card/sub/CLIP0002.MXF");
  // These files need not exist, since QFileInfo works out both answers from the absolute path's
  // text.
  m.setFileInfo(QFileInfo(QStringLiteral("/media/card/CLIP0001.MXF")));
  EXPECT_EQ(m.absoluteFilePath().toStdString(), "/media/card/CLIP0001.MXF");
  EXPECT_EQ(m.absolutePath().toStdString(), "/media/card");
}

TEST_F(MetaData, FileListNamesAndSelection)
{
  const std::string dir = Fixtures::get().dir();
  // Span_B differs in case for the case-blind lookup below, and span_c is listed but never written
  // to disk.
  const std::string a = dir + "/span_a.mxf", b = dir + "/Span_B.mxf", gone = dir + "/span_c.mxf";
  // The temporary stream closes at the end of the statement, so the one byte is on disk before it
  // is looked at; fileSize() expects that 1 at the end.
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  QMetaData m;
  for (const std::string& f : {a, b, gone}) m.addFile(QString::fromStdString(f));
  EXPECT_EQ(m.fileNames(), QStringList({"span_a.mxf", "Span_B.mxf", "span_c.mxf"}));
  EXPECT_EQ(m.indexOfFile(QStringLiteral("SPAN_b.MXF")), 1);
  EXPECT_EQ(m.indexOfFile(QStringLiteral("none.mxf")), -1);
  m.setCurrentFile(QString::fromStdString(a));
  // The rows run in order on one object, so each starts from the file the row before left. For
  // example, {3, 2} asks for span_c, which is not on disk, and b stays from {3, 1}. With a count
  // of 1 the index is ignored, although index 1 is in the list.
  struct Case {
    int count, index;
    std::string current;
  } cases[] = {
      {1, 1, a},    // an item of one file keeps its file
      {3, 1, b},    // a listed, existing file
      {3, 2, b},    // missing on disk: unchanged
      {3, 3, b},    // past the list
      {3, -1, b},   // before it
      {2, 0, a},    // back to the first
      {1, 1, a},
  };
  for (const Case& c : cases) {
    m.setFileCount(c.count);
    m.selectFile(c.index);
    EXPECT_EQ(m.currentFile().toStdString(), c.current) << c.count << " " << c.index;
  }
  QFileInfo info(QString::fromStdString(a));
  m.setFileInfo(info);
  EXPECT_EQ(m.fileSize(), 1);
}

TEST_F(MetaData, UnreadableAndForeignFilesGiveAClearMessage)
{
  const std::string dir = Fixtures::get().dir();
  const std::string foreign = dir + "/notes.mxf";
  std::ofstream(foreign) << "this is a text, not a media file\n";
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {dir + "/missing.mxf", "does not exist"},
      {dir, "cannot be read"},
      {foreign, "not a media file"},
      {"", "No media file"},
  };
  for (const Case& c : cases) {
    // A new object for each row, so a message left by an earlier failure cannot satisfy this one.
    QMetaData m;
    QSignalSpy preview(&m, &QMetaData::requestPreview);
    EXPECT_FALSE(m.openFile(QString::fromStdString(c.path))) << c.path;
    EXPECT_FALSE(m.hasHandle());
    // Loaded means that the attempt is over, not that it worked; hasHandle() and errorText() tell
    // the two apart.
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(preview.count(), 0);
    EXPECT_NE(m.errorText().toStdString().find(c.says), std::string::npos) << c.path << ": " << m.errorText().toStdString();
    EXPECT_EQ(m.videoWidth(), 0u);
  }
}

} // namespace
