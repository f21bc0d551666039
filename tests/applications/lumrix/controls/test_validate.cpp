// Head-less validation without the outside MXF validator (none lies beside
// this program), the profile readers and the move into a result folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "qmetaconform.h"
#include "kv_app_base/validate/validation.h"
#include "kvutil.h"
#include "profiles.h"
#include "uitestenv.h"

namespace {

// Runs file validation on clips made by ffmpeg, against profiles that each test writes into its
// own scratch settings. A check has two halves, the MXF rules and the profile, each with its own
// status word, and the return value is 0 only when what was asked for passed. Further tests read
// profiles and rules back from the settings, move a file into a result folder and list a clip's
// metadata. The scratch folder is a fixture member, so it is in place before SetUp() and new for
// each test. All tests are skipped if ffmpeg or ffprobe is not found.
class Validate : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!uitest::haveTool("ffmpeg") || !uitest::haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    ASSERT_TRUE(m_scratch.ok());
  }
  uitest::Scratch m_scratch;
};

TEST_F(Validate, ProfilesFromFfprobeSizes)
{
  for (const char* name : {"v.y4m", "v.mxf"}) {
    SCOPED_TRACE(name);
    const std::string clip = uitest::makeSizedClip(m_scratch.dir(), name, 720, 576);
    ASSERT_FALSE(clip.empty());
    // The rules are written from the size that ffprobe reports, so the validator is compared with
    // a second reader of the same file.
    const auto size = uitest::probeSize(clip);
    ASSERT_EQ(size, std::make_pair(720, 576));
    uitest::writeEqualsRule("good", "video-width", size.first);
    uitest::writeEqualsRule("good", "video-height", size.second);
    // Only the width is off, 722 against 720; one failed rule is enough to fail the profile.
    uitest::writeEqualsRule("wide", "video-width", size.first + 2);
    uitest::writeEqualsRule("wide", "video-height", size.second);
    // A rule may name its parameter by the row title.
    uitest::writeEqualsRule("titled", "Video Height", size.second);

    // Status 2 is a pass and 3 a failure. A profile that does not exist counts as failed, not as
    // nothing to check.
    const struct {
      const char* profile;
      int result, status;
    } cases[] = {{"good", 0, 2}, {"titled", 0, 2}, {"wide", -1, 3}, {"missing", -1, 3}};
    for (const auto& c : cases) {
      char* report = nullptr;
      // 77 is not among the expected statuses, so it shows whether the call wrote the words at
      // all.
      int mxf = 77, prof = 77;
      EXPECT_EQ(validateFile(clip.c_str(), "", c.profile, &report, &mxf, &prof), c.result) << c.profile;
      EXPECT_EQ(mxf, 0) << c.profile;
      EXPECT_EQ(prof, c.status) << c.profile;
      EXPECT_EQ(report, nullptr);
    }
    // A file the host cannot open fails a profile it would otherwise pass.
    int mxf = 77, prof = 77;
    EXPECT_EQ(validateFile((m_scratch.dir() + "/none.mxf").c_str(), nullptr, "good", nullptr, &mxf, &prof), -1);
    EXPECT_EQ(prof, 3);
  }
}

TEST_F(Validate, WithoutTheValidator)
{
  const std::string clip = uitest::makeSizedClip(m_scratch.dir(), "v.mxf", 720, 576);
  ASSERT_FALSE(clip.empty());
  uitest::writeEqualsRule("good", "video-width", 720);
  char* report = nullptr;
  EXPECT_EQ(validateMxfFile(clip.c_str(), "rules", &report), -1);
  int mxf = 77, prof = 77;
  // Nothing asked: -1, the status words as they were.
  EXPECT_EQ(validateFile(clip.c_str(), "", "", &report, &mxf, &prof), -1);
  EXPECT_EQ(validateFile(clip.c_str(), nullptr, nullptr, &report, &mxf, &prof), -1);
  EXPECT_EQ(mxf, 77);
  EXPECT_EQ(prof, 77);
  // Only the MXF half is asked for, so its word becomes 3 for failed and the profile's becomes 0
  // for not asked.
  EXPECT_EQ(validateFile(clip.c_str(), "rules", "", &report, &mxf, &prof), -1);
  EXPECT_EQ(mxf, 3);
  EXPECT_EQ(prof, 0);
  // The profile passes, the MXF check that was asked for cannot: failed.
  EXPECT_EQ(validateFile(clip.c_str(), "rules", "good", &report, &mxf, &prof), -1);
  EXPECT_EQ(mxf, 3);
  EXPECT_EQ(prof, 2);
  EXPECT_EQ(report, nullptr);
}

TEST_F(Validate, ProfileReaders)
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.setValue("profiles/p/path", "/somewhere/p.kvq");
  // The double underscore in a key stands for a slash: this one is listed as "video/width".
  s.setValue("profiles/p/video__width", 1920);
  s.setValue("profiles/p/video-height", 1080);
  s.setValue("profiles/p/audio-channels", 2);
  s.setValue("profiles/p/rules/video-height/rule", 1);
  s.setValue("profiles/p/rules/video-height/value", 1080);
  s.setValue("profiles/p/rules/audio-channels/rule", 3);
  // Text here but a number in the profile's own key above.
  s.setValue("profiles/p/rules/audio-channels/value", "2");
  s.setValue("profiles/plain/video-width", 720);
  // This lies in the sub-group "video", so it is not listed as a key of the profile.
  s.setValue("profiles/plain/video/width", 640);
  s.sync();

  const QParamList p = readProfileParams("p");
  // Three names: neither "path" nor the "rules" group counts as a parameter.
  ASSERT_EQ(p.size(), 3);
  QStringList names;
  for (const QParam& q : p) names.append(q.name);
  names.sort();
  EXPECT_EQ(names, QStringList({"audio-channels", "video-height", "video/width"}));
  for (const QParam& q : p) {
    if (q.name == "video-height") {
      EXPECT_EQ(q.value.toInt(), 1080);
    } else if (q.name == "audio-channels") {
      EXPECT_EQ(q.value.toString(), QString("2"));
    } else {
      // Once a profile has rules, values come from them alone, so the 1920 stored under the key is
      // not used.
      EXPECT_EQ(q.value.toString(), QString()); // no rule: empty text
    }
  }

  // Without rules every key is read from the profile itself; a name with
  // "/" reads inside the sub-group.
  const QParamList plain = readProfileParams("plain");
  ASSERT_EQ(plain.size(), 1);
  EXPECT_EQ(plain.at(0).name, QString("video-width"));
  EXPECT_EQ(plain.at(0).value.toInt(), 720);
  EXPECT_TRUE(readProfileParams("missing").isEmpty());

  QParamRuleList rules;
  readProfileRules("p", rules);
  ASSERT_EQ(rules.size(), 2);
  // The rules come back in name order, although video-height was written first.
  EXPECT_EQ(rules.at(0).name, QString("audio-channels"));
  EXPECT_EQ(rules.at(0).rule, 3);
  EXPECT_EQ(rules.at(1).name, QString("video-height"));
  EXPECT_EQ(rules.at(1).value.toInt(), 1080);
  // A missing profile adds nothing and does not clear the list, so the two earlier rules remain.
  readProfileRules("missing", rules);
  EXPECT_EQ(rules.size(), 2);
  EXPECT_TRUE(profileExists("p"));
  EXPECT_FALSE(profileExists("missing"));
}

TEST_F(Validate, MoveToFolder)
{
  const QString file = m_scratch.qdir() + "/clip.mxf";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
  }
  // Neither level of this folder exists yet; the move has to create both.
  const QString folder = m_scratch.qdir() + "/passed/today";
  EXPECT_TRUE(moveToFolder(file, folder));
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_TRUE(QFileInfo(folder + "/clip.mxf").isFile());

  // A file of that name already there: the move fails, the file stays.
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_FALSE(moveToFolder(file, folder));
  EXPECT_TRUE(QFileInfo(file).isFile());
  EXPECT_FALSE(moveToFolder(m_scratch.qdir() + "/gone.mxf", folder));
}

TEST_F(Validate, MetadataListOfAClip)
{
  const std::string clip = uitest::makeSizedClip(m_scratch.dir(), "m.y4m", 352, 288);
  ASSERT_FALSE(clip.empty());
  QMetaConform checker;
  const QParamList list = checker.checkFile(QString::fromStdString(clip));
  auto valueOf = [&](const char* key) {
    for (const QParam& p : list)
      if (p.name == key) return p.value;
    // A key that is not found gives an invalid QVariant, which reads as 0 or empty text and so
    // fails the checks below.
    return QVariant();
  };
  EXPECT_EQ(valueOf("video-width").toInt(), 352);
  EXPECT_EQ(valueOf("video-height").toInt(), 288);
  EXPECT_EQ(valueOf("video-framerate").toInt(), 25);
  EXPECT_EQ(valueOf("system-length").toInt(), 5);
  EXPECT_EQ(valueOf("video-scan-string").toString(), QString("Progressive"));
  EXPECT_EQ(checker.path, QString::fromStdString(clip));
  EXPECT_TRUE(checker.checkFile(m_scratch.qdir() + "/missing.y4m").isEmpty());
  // The path is updated even when the file cannot be read and the list is empty.
  EXPECT_EQ(checker.path, m_scratch.qdir() + "/missing.y4m");
}

} // namespace
