// The parameter records, the rule check, the parameter look-up and the
// range control that the library's checks and dialogs use.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "qparam.h"
#include "qparamrule.h"
#include "kv_app_base/least/qshaderrange.h"
#include "uitestenv.h"

namespace {

TEST(Param, ConstructionCopyAndAssignment)
{
  const QParam p("video-width", 1920);
  EXPECT_TRUE(p.note.isEmpty());
  EXPECT_TRUE(p.key.isEmpty());
  EXPECT_EQ(p.kind, 0);
  EXPECT_FALSE(p.failed);
  EXPECT_FALSE(p.checked);
  EXPECT_TRUE(p.enabled);
  EXPECT_TRUE(QParam("x").value.isNull());
  EXPECT_FALSE(QParam().isValid());
  EXPECT_FALSE(QParam("invalid").isValid());
  EXPECT_FALSE(QParam(QString()).isValid());
  EXPECT_TRUE(QParam("Invalid").isValid());

  QParam failed("a", 1);
  failed.failed = true;
  const QParam copy(failed);
  EXPECT_TRUE(copy.failed);
  QParam other("b", 2);
  other = failed;
  EXPECT_EQ(other.name, QString("a"));
  EXPECT_FALSE(other.failed);
  EXPECT_TRUE(p.matches("VIDEO-WIDTH"));
}

TEST(Param, HasParamIgnoresCaseAndInvalidEntries)
{
  const QParamList l{QParam("video-width", 1), QParam()};
  EXPECT_TRUE(hasParam(l, "Video-Width"));
  EXPECT_FALSE(hasParam(l, "invalid"));
  EXPECT_FALSE(hasParam(l, "video-height"));
}

TEST(ParamRule, KeyTitles)
{
  const struct {
    const char *key, *title;
  } cases[] = {{"video-bit-count", "Video Bit Count"}, {"video-frame_rate", "Video Frame Rate"},
               {"video--width", "Video Width"},        {"width", "Width"},
               {"video_width", "Video_width"},         {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(keyToTitle(c.key), QString(c.title)) << c.key;
}

TEST(ParamRule, Comparison)
{
  const struct {
    const char* rule;
    int code;
    QVariant reference, value;
    bool pass;
  } cases[] = {
      {"Video Width", 1, "1920", 1920, true},
      {"Video Width", 1, "1920", " 1920", false}, // a text value compares as text
      {"VIDEO-WIDTH", 1, 1920, 1920, true},
      // Neither the key nor the title: the rule's parameter is missing.
      {"video width", 1, 1920, 1919, false},
      {"video-width", 2, 1920, 1919, true},
      // 3 to 6 compare as their names say.
      {"video-width", 3, 1920, 1920, false},
      {"video-width", 3, 1920, 1921, true},
      {"video-width", 4, 1920, 1920, false},
      {"video-width", 4, 1920, 1919, true},
      {"video-width", 5, 1920, 1920, true},
      {"video-width", 5, 1920, 1919, false},
      {"video-width", 6, 1920, 1920, true},
      {"video-width", 6, 1920, 1921, false},
      {"video-width", 3, "wide", 1921, false}, // a reference that is no number
      {"video-width", 3, 1920, "wide", false}, // a value that is no number
      {"video-width", 7, 0, QString(""), true}, // an empty text is a value
      {"video-width", 7, 0, QVariant(), false},
      {"video-width", 8, 0, 1, false},
      {"video-width", 8, 0, QVariant(), true},
      {"video-width", -3, 0, 1, true},
      {"video-width", 9, 0, 1, true},
  };
  for (const auto& c : cases) {
    QParamRuleList rules;
    rules.append(QParamRule(c.rule, c.code, c.reference));
    QStringList texts;
    EXPECT_EQ(compareParamLists(rules, QParamList{QParam("video-width", c.value)}, texts), c.pass)
        << c.rule << " " << c.code;
    EXPECT_EQ(rules.failures.size(), c.pass ? 0 : 1);
    EXPECT_EQ(texts, rules.failures);
  }
  QParamRuleList rules;
  rules.append(QParamRule("audio-channels", 1, 8));
  EXPECT_FALSE(compareParamLists(rules, QParamList{QParam("audio-channels", 2)}));
  EXPECT_EQ(rules.failures, QStringList({"Audio Channels: 2"}));
  const QParamRuleList copy(rules);
  EXPECT_TRUE(copy.failures.isEmpty());
  EXPECT_EQ(copy.size(), 1);
  QParamRuleList none;
  EXPECT_TRUE(compareParamLists(none, QParamList{QParam("a", 1)}));
  // A rule on a parameter the list lacks is judged: it fails, but for
  // "Doesn't Exist".
  EXPECT_FALSE(compareParamLists(rules, QParamList()));
  EXPECT_EQ(rules.failures, QStringList({"Audio Channels:  (missing)"}));
  QParamRuleList absent;
  absent.append(QParamRule("audio-channels", 8, 0));
  EXPECT_TRUE(compareParamLists(absent, QParamList()));
  absent.append(QParamRule("audio-channels", 7, 0));
  EXPECT_FALSE(compareParamLists(absent, QParamList()));
  EXPECT_EQ(absent.failures, QStringList({"Audio Channels: "}));
}

TEST(ShaderRange, ModesAndValues)
{
  uitest::AppFirst first;
  QShaderRange whole(0, 0.0f, 100.0f, 50.0f, 1.0f);
  EXPECT_EQ(whole.value(), 50.0f);
  EXPECT_EQ(whole.intEdit->text(), QString("50"));
  whole.slider()->setValue(20);
  EXPECT_EQ(whole.value(), 20.0f);

  QSliderF f(1);
  f.setScale(100);
  QSignalSpy spy(&f, SIGNAL(valueChangedFloat(float)));
  f.onValueChanged(50);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_FLOAT_EQ(spy.at(0).at(0).toFloat(), 0.5f);
  EXPECT_FLOAT_EQ(f.floatValue(), 0.5f);

  QShaderRange decimal(1, 0.0f, 2.0f, 0.25f, 0.01f);
  EXPECT_EQ(decimal.slider()->maximum(), 2000);
  EXPECT_FLOAT_EQ(decimal.floatValue(), 0.25f);
  decimal.floatEdit->setText("1.5");
  EXPECT_FLOAT_EQ(decimal.floatValue(), 1.5f);
}

} // namespace
