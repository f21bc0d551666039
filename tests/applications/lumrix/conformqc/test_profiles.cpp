// The profile store and the .kvq file: store round trips, the key escaping,
// names that are refused, export checked by xmllint, a hand-written
// ISO 8859-1 file imported, crafted and cut files refused whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>

#include "qcprofiles.h"
#include "qctestenv.h"

namespace {

// The tests count on an empty store at their start: the first expects exactly p and q, and the one
// for crafted files expects no profile at all.
class Profiles : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_scratch.ok()); }
  qctest::Scratch m_scratch;
};

// hasRow keeps the default of QcProfileRow; an element without attributes has to be built by hand,
// as the export test does.
QcProfileRow row(const QString& key, bool enabled, int rule, const QString& value)
{
  QcProfileRow r;
  r.key = key;
  r.enabled = enabled;
  r.rule = rule;
  r.value = value;
  return r;
}

TEST_F(Profiles, StoreListsAndReadsBack)
{
  {
    // The handle goes out of scope at the end of this block, so the reads below do not share it.
    auto s = kvSettings();
    s->setValue("profiles/p/path", "/somewhere/p.kvq");
    s->setValue("profiles/p/video__width", 1920); // the older "/" form
    s->setValue("profiles/p/video-height", 1080);
    s->setValue("profiles/p/rules/video-height/rule", 4);
    s->setValue("profiles/p/rules/video-height/value", 1080);
    s->setValue("profiles/q/video-width", 720);
  }
  EXPECT_EQ(listProfiles(), QStringList({"p", "q"}));
  // The order is that of the names, so an index into one list fits the other; a profile without a
  // path holds its place with an empty text.
  EXPECT_EQ(listProfiles(true), QStringList({"/somewhere/p.kvq", ""}));
  const QParamList p = loadProfileParams("p");
  // Two, because path and the rules group lie beside the parameters in the store without being
  // parameters themselves.
  ASSERT_EQ(p.size(), 2);
  EXPECT_TRUE(hasParam(p, "video/width"));
  EXPECT_EQ(getParam(p, "video-height").value.toInt(), 1080);
  EXPECT_EQ(getParam(p, "video/width").value.toString(), QString()); // no rule: empty text
  const QParamRuleList rules = loadProfileRules("p");
  ASSERT_EQ(rules.size(), 1);
  EXPECT_EQ(rules.at(0).name, QString("video-height"));
  EXPECT_EQ(rules.at(0).rule, 4);
  EXPECT_EQ(profileFilePath("p"), QString("/somewhere/p.kvq"));
  EXPECT_EQ(profileFilePath("q"), QString()); // no delivered q.kvq
  // Reading creates nothing.
  EXPECT_TRUE(loadProfileParams("missing").isEmpty());
  EXPECT_TRUE(loadProfileRules("missing").isEmpty());
  EXPECT_FALSE(profileExists("missing"));
  EXPECT_EQ(listProfiles().size(), 2);
}

TEST_F(Profiles, DeliveredProfilesStayInTheirFolder)
{
  // The delivered folder lies beside this program; names of this run only.
  const QString folder = deliveredProfileFolder();
  ASSERT_FALSE(folder.isEmpty());
  ASSERT_TRUE(QDir().mkpath(folder));
  // The process id keeps runs that go on at the same time apart, since they may share the
  // delivered folder.
  const QString tag = QString("qc-test-%1").arg(getpid());
  const QString inside = folder + "/" + tag + ".kvq";
  const QString outside = m_scratch.qdir() + "/outside.kvq";
  const QString link = folder + "/" + tag + "-link.kvq";
  qctest::writeFile(inside.toStdString(), "<qcprofile/>");
  qctest::writeFile(outside.toStdString(), "<qcprofile/>");
  ASSERT_TRUE(QFile::link(outside, link));
  // Shows first that a plain file in the folder is found; without this, the empty results below
  // could come from looking in the wrong place.
  EXPECT_EQ(profileFilePath(tag), QDir::toNativeSeparators(inside));
  EXPECT_EQ(profileFilePath(tag + "-link"), QString()); // leads out of the folder
  EXPECT_EQ(profileFilePath("../" + tag), QString());
  EXPECT_EQ(profileFilePath(tag + "-none"), QString());
  // Removed by hand because these two lie in the delivered folder and not in the scratch folder.
  QFile::remove(inside);
  QFile::remove(link);
}

TEST_F(Profiles, KeyEscapingIsOneToOne)
{
  // The keys are picked to collide under a simple replacement: video/width and video__width must
  // not share a store key, a%2Fb looks as if it were escaped already, and a___b has an odd run of
  // underscores.
  const char* keys[] = {"video/width", "video__width", "a%2Fb", "x\\y", "a___b", "plain-key", "_", "__", "%"};
  QStringList stored;
  for (const char* k : keys) {
    const QString s = storeKeyOf(k);
    // A double underscore in a store key is read as a slash, as the last check of this test shows,
    // so escaped keys must be free of it.
    EXPECT_FALSE(s.contains("__")) << k;
    EXPECT_FALSE(s.contains('/')) << k;
    EXPECT_FALSE(s.contains('\\')) << k;
    EXPECT_EQ(keyOfStoreKey(s), QString(k)) << k;
    EXPECT_FALSE(stored.contains(s)) << k;
    stored.append(s);
  }
  EXPECT_EQ(keyOfStoreKey("video__width"), QString("video/width"));
}

TEST_F(Profiles, TitlesAndSections)
{
  const struct {
    const char *in, *title;
  } titles[] = {{"bit-count", "Bit Count"}, {"frame_rate", "Frame Rate"}, {"width", "Width"},
                {"video-bit_count", "Video Bit Count"}};
  for (const auto& t : titles) EXPECT_EQ(nameToTitle(t.in), QString(t.title)) << t.in;
  QString d = "--bit-count";
  dashesToSpaces(d);
  EXPECT_EQ(d, QString("bit count"));
  EXPECT_EQ(titleToKey("Video Width"), QString("video-width"));
  // A title without a space comes back untouched, capital letter included, while one with a space
  // turns into a dashed lower-case key.
  EXPECT_EQ(titleToKey("Width"), QString("Width"));
  QString key = "meta-file-name", title;
  // The call changes both arguments: the prefix is cut off key, and title receives the section's
  // name. That is why key is set anew before each lookup.
  EXPECT_EQ(sectionForKey(key, title, true), SectionMeta);
  EXPECT_EQ(key, QString("file-name"));
  EXPECT_EQ(title, QString("MediaInfo"));
  key = "width";
  EXPECT_EQ(sectionForKey(key, title, true), SectionOther);
  EXPECT_EQ(title, QString("Other"));
  key = "Video Width";
  EXPECT_EQ(sectionForKey(key, title, true), SectionVideo);
  // A key in title form is sorted into its section but not shortened, unlike the dashed one above.
  EXPECT_EQ(key, QString("Video Width"));
}

TEST_F(Profiles, NamesThatAreRefused)
{
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"HD 1080i", true}, {"", false}, {"../x", false}, {"a/b", false}, {"a\\b", false},
               {".hidden", false}, {"tab\there", false}, {"caf\xc3\xa9", true}};
  for (const auto& c : cases) {
    QString why;
    EXPECT_EQ(isValidProfileName(QString::fromUtf8(c.name), &why), c.ok) << c.name;
    // The reason must be filled exactly when the name is refused.
    EXPECT_EQ(why.isEmpty(), c.ok) << c.name;
  }
}

TEST_F(Profiles, ExportPassesXmllintAndReadsBackEqual)
{
  QC_NEED_TOOL("xmllint");
  QcProfile p;
  // ISO 8859-1 has a byte for Ü but none for the Cyrillic letters, which can survive only as
  // character references. The ampersand and the angle brackets try the attribute escaping.
  p.name = QString::fromUtf8("Übersicht \u0436\u0443\u0440\u043d\u0430\u043b & <HD>"); // not all Latin-1
  p.source = QString::fromUtf8("/media/Übersicht.xml");
  p.rows.append(row("video-width", true, 1, "1920"));
  p.rows.append(row("video-height", true, 4, "1080")); // "Less Than", sixth in its selector
  p.rows.append(row("Video Width", false, 0, ""));
  p.rows.append(row("video/bits", true, 2, QString::fromUtf8("\u20ac \"q\"")));
  QcProfileRow bare;
  bare.key = "type";
  bare.hasRow = false;
  p.rows.append(bare);
  const std::string file = m_scratch.path("export.kvq");
  QString error;
  ASSERT_TRUE(writeKvq(p, QString::fromStdString(file), &error)) << error.toStdString();
  int status = -1;
  qctest::run("xmllint --noout '" + file + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  // The root's profile attribute as xmllint reads it.
  const std::string name = qctest::trimmed(qctest::run("xmllint --xpath 'string(/qcprofile/@profile)' '" + file + "'"));
  // A second parser reads the name here, so a mistake shared by writeKvq and readKvq cannot cancel
  // itself out.
  EXPECT_EQ(QString::fromStdString(name), p.name);
  QFile f(QString::fromStdString(file));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<qcprofile profile=\""));
  EXPECT_TRUE(bytes.contains("\n    <path>"));
  EXPECT_TRUE(bytes.contains("    <Video-Width enabled=\"0\" rule=\"0\" value=\"\"/>"));
  EXPECT_TRUE(bytes.contains("    <video__bits enabled=\"1\" rule=\"2\""));
  EXPECT_TRUE(bytes.contains("    <type/>"));
  EXPECT_TRUE(bytes.contains("\xdc")); // Ü as one ISO 8859-1 byte

  QcProfile back;
  ASSERT_TRUE(readKvq(QString::fromStdString(file), back, &error)) << error.toStdString();
  EXPECT_EQ(back.name, p.name);
  EXPECT_EQ(back.source, p.source);
  ASSERT_EQ(back.rows.size(), p.rows.size());
  for (int i = 0; i < p.rows.size(); ++i) {
    // A space cannot stand in an element name and is written as a dash, so row 2 is the one key
    // that does not come back as it was.
    const QString expectKey = i == 2 ? QString("Video-Width") : p.rows[i].key;
    EXPECT_EQ(back.rows[i].key, expectKey) << i;
    EXPECT_EQ(back.rows[i].hasRow, p.rows[i].hasRow) << i;
    EXPECT_EQ(back.rows[i].rule, p.rows[i].rule) << i;
    EXPECT_EQ(back.rows[i].value, p.rows[i].value) << i;
    // A bare element has no enabled attribute, so there is nothing to compare for it.
    if (p.rows[i].hasRow) {
      EXPECT_EQ(back.rows[i].enabled, p.rows[i].enabled) << i;
    }
  }
  // A key no element name can carry is refused, and no file is left.
  QcProfile bad = p;
  // An element name cannot begin with a digit. The other rows are valid, so the refusal has to
  // cover the whole file and not just this row.
  bad.rows.append(row("9 lives", true, 1, "x"));
  const QString badFile = m_scratch.qdir() + "/bad.kvq";
  EXPECT_FALSE(writeKvq(bad, badFile, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFile::exists(badFile));
}

TEST_F(Profiles, StoredProfileExportsAndImportsUnderANewName)
{
  {
    auto s = kvSettings();
    s->setValue("profiles/HD 1080i/path", "HD 1080i");
    s->setValue("profiles/HD 1080i/video-width", 1920);
    s->setValue("profiles/HD 1080i/rules/video-width/rule", 1);
    s->setValue("profiles/HD 1080i/rules/video-width/value", 1920);
    s->setValue("profiles/HD 1080i/audio-channels", 8);
  }
  QcProfile p;
  ASSERT_TRUE(profileFromStore("HD 1080i", p));
  const QString file = m_scratch.qdir() + "/hd.kvq";
  QString error;
  ASSERT_TRUE(writeKvq(p, file, &error));
  QcProfile back;
  ASSERT_TRUE(readKvq(file, back, &error));
  EXPECT_EQ(back.name, QString("HD 1080i"));
  EXPECT_FALSE(importProfile(back, &error)); // the name is in use
  EXPECT_TRUE(error.contains("already exists"));
  // The new name is the only change before the second import, so nothing but the name stood in the
  // way of the first.
  back.name = "HD copy";
  ASSERT_TRUE(importProfile(back, &error)) << error.toStdString();
  const QParamRuleList rules = loadProfileRules("HD copy");
  ASSERT_EQ(rules.size(), 1);
  EXPECT_EQ(rules.at(0).name, QString("video-width"));
  EXPECT_EQ(rules.at(0).rule, 1);
  EXPECT_EQ(rules.at(0).value.toString(), QString("1920"));
  // With a rules group, a parameter without a rule reads as an empty text;
  // its stored value is there all the same.
  EXPECT_EQ(getParam(loadProfileParams("HD copy"), "audio-channels").value.toString(), QString());
  // profileFromStore keeps the stored 8 that loadProfileParams shows as empty, so a profile can be
  // exported again without losing it.
  QcProfile copy;
  ASSERT_TRUE(profileFromStore("HD copy", copy));
  ASSERT_EQ(copy.rows.size(), 2);
  EXPECT_EQ(copy.rows.at(0).key, QString("audio-channels"));
  EXPECT_EQ(copy.rows.at(0).value, QString("8"));
  EXPECT_EQ(listProfiles(true).at(listProfiles().indexOf("HD copy")), QString()); // import writes no path
}

TEST_F(Profiles, HandWrittenLatin1FileImports)
{
  // "Ré" and "ß" as single ISO 8859-1 bytes; enabled="0" keeps its rule off.
  const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                           "<qcprofile profile=\"R\xe9gie \xdf\">\n"
                           "    <path></path>\n"
                           "    <video-width enabled=\"1\" rule=\"1\" value=\"1920\"/>\n"
                           "    <video-height enabled=\"0\" rule=\"1\" value=\"1080\"/>\n"
                           "    <audio-channels enabled=\"1\" rule=\"7\" value=\"\"/>\n"
                           "</qcprofile>\n";
  const std::string file = m_scratch.path("latin1.kvq");
  ASSERT_TRUE(qctest::writeFile(file, text));
  QcProfile p;
  QString error;
  ASSERT_TRUE(readKvq(QString::fromStdString(file), p, &error)) << error.toStdString();
  // The expected text is UTF-8, so a match proves that the single bytes were decoded by the
  // encoding the file declares.
  EXPECT_EQ(p.name, QString::fromUtf8("Régie ß"));
  ASSERT_TRUE(importProfile(p, &error)) << error.toStdString();
  const QParamRuleList rules = loadProfileRules(QString::fromUtf8("Régie ß"));
  QStringList names;
  for (const QParamRule& r : rules) names.append(r.name);
  // Sorted so that the test does not depend on the order in which the rules are listed.
  names.sort();
  EXPECT_EQ(names, QStringList({"audio-channels", "video-width"}));
  // The row that is switched off still arrives as a parameter and only loses its rule: three
  // parameters against two rules.
  EXPECT_EQ(loadProfileParams(QString::fromUtf8("Régie ß")).size(), 3);
}

TEST_F(Profiles, CraftedAndCutFilesAreRefusedWhole)
{
  const std::string head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  // The reason keeps a file from passing the test by being refused for some other cause.
  const struct {
    const char* what;
    std::string text;
    const char* reason; // a word of the message
  } cases[] = {
      {"name with ..", head + "<qcprofile profile=\"../x\"><video-width rule=\"1\" value=\"1\"/></qcprofile>", "dot"},
      {"rules key", head + "<qcprofile profile=\"c1\"><rules__y rule=\"1\" value=\"1\"/></qcprofile>", "rules"},
      {"path key", head + "<qcprofile profile=\"c2\"><Path__x/><path>p</path><PATH rule=\"1\"/></qcprofile>", "path"},
      {"cut", head + "<qcprofile profile=\"c3\"><video-width rule=\"1\" value=\"1\"/><audio-", "well-formed"},
      {"not xml", "MXF\x06\x0e\x2b\x34", "well-formed"},
      {"other root", head + "<profile name=\"x\"/>", "root"},
      {"entity", head + "<!DOCTYPE qcprofile [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                        "<qcprofile profile=\"c4\"><video-width value=\"&e;\"/></qcprofile>", "document type"},
      {"empty", "", "well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = m_scratch.path("crafted.kvq");
    ASSERT_TRUE(qctest::writeFile(file, c.text));
    QcProfile p;
    QString error;
    bool ok = readKvq(QString::fromStdString(file), p, &error);
    // Either step may refuse: broken XML is met while reading, and what parses must still get past
    // the import.
    if (ok) ok = importProfile(p, &error);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(c.reason, Qt::CaseInsensitive)) << error.toStdString();
  }
  EXPECT_TRUE(listProfiles().isEmpty()); // nothing half stored
  QcProfile p;
  QString error;
  EXPECT_FALSE(readKvq(m_scratch.qdir() + "/none.kvq", p, &error));
  EXPECT_TRUE(error.contains("cannot open"));
}

TEST_F(Profiles, DamagedFilesNeverCrashOrHalfStore)
{
  QcProfile p;
  p.name = "base";
  p.source = "src";
  // Rules 0 to 8 and every second row switched off give the damage varied attributes to hit.
  for (int i = 0; i < 20; ++i) p.rows.append(row(QString("video-k%1").arg(i), i % 2 == 0, i % 9, QString::number(i)));
  QByteArray good;
  QString error;
  ASSERT_TRUE(kvqText(p, good, &error));
  // Cut at every length and bytes changed by a fixed sequence: each either
  // parses whole or is refused with a reason.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps by definition, so the sequence is the same in each run and a failing
  // i can be reproduced.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 600; ++i) {
    QByteArray bytes = good;
    if (i < 300) {
      // The remainder is below good.size(), so at least one byte is always missing; a length of 0
      // is possible too.
      bytes.truncate((int)(next() % (uint32_t)good.size()));
    } else {
      // At most four bytes change, as a position can come up twice or receive the value it had.
      // The new byte comes from bits 16 to 23, because the low bits of such a generator repeat
      // after short periods.
      for (int n = 0; n < 4; ++n) bytes[(int)(next() % (uint32_t)bytes.size())] = (char)(next() >> 16);
    }
    QcProfile back;
    // Emptied so that a text from an earlier round cannot pass for this round's reason.
    error.clear();
    if (parseKvq(bytes, back, &error)) {
      // A fresh name for each round keeps a file that still parses from being refused over a
      // damaged or taken name, and gives the last check its mark.
      back.name = QString("m%1").arg(i);
      // The result is not checked, since damaged rows may parse and still be refused here; what
      // matters is which names end up in the store.
      importProfile(back, &error);
    } else {
      EXPECT_FALSE(error.isEmpty()) << i;
    }
  }
  for (const QString& name : listProfiles()) EXPECT_TRUE(name.startsWith('m')) << name.toStdString();
}

} // namespace
