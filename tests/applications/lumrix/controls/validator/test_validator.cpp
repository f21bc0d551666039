// Head-less validation with an MXF validator beside the program: every
// pairing of the MXF check and the profile check.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kv_app_base/validate/validation.h"
#include "kvutil.h"
#include "profiles.h"
#include "uitestenv.h"

namespace {

// Both outputs start at 77 in each round, so a row also shows whether validateFile wrote them. The
// expected codes are 0 for a check not asked for, 2 for one that passed and 3 for one that failed.
// When both fail, the MXF validator's 7 is returned rather than the profile check's -1.
TEST(Validator, EveryPairingOfTheTwoChecks)
{
  if (!uitest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  uitest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string clip = uitest::makeSizedClip(scratch.dir(), "v.mxf", 720, 576);
  ASSERT_FALSE(clip.empty());
  uitest::writeEqualsRule("good", "video-width", 720);
  // The clip is 720 wide, so this rule cannot match; "missing" is never written and must fail just
  // as "bad" does.
  uitest::writeEqualsRule("bad", "video-width", 722);

  enum { Untouched = 77 };
  const struct {
    const char *rules, *profile;
    int result, mxf, prof;
    const char* report; // head of the validator's report
  } cases[] = {
      {"", "", -1, Untouched, Untouched, nullptr},
      {"", "good", 0, 0, 2, nullptr},
      {"", "bad", -1, 0, 3, nullptr},
      {"", "missing", -1, 0, 3, nullptr},
      {"pass", "", 0, 2, 0, "passed pass: "},
      {"pass", "good", 0, 2, 2, "passed pass: "},
      {"pass", "bad", -1, 2, 3, "passed pass: "},
      {"pass", "missing", -1, 2, 3, "passed pass: "},
      {"fail", "", 7, 3, 0, "failed fail: "},
      {"fail", "good", 7, 3, 2, "failed fail: "},
      {"fail", "bad", 7, 3, 3, "failed fail: "},
      {"fail", "missing", 7, 3, 3, "failed fail: "},
      {"other", "good", 9, 3, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " / " + c.profile);
    char* report = nullptr;
    int mxf = Untouched, prof = Untouched;
    EXPECT_EQ(validateFile(clip.c_str(), c.rules, c.profile, &report, &mxf, &prof), c.result);
    EXPECT_EQ(mxf, c.mxf);
    EXPECT_EQ(prof, c.prof);
    if (c.report) {
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(std::string(report), std::string(c.report) + clip);
    } else {
      EXPECT_EQ(report, nullptr);
    }
    KVFree(report);
  }
  char* report = nullptr;
  EXPECT_EQ(validateMxfFile(clip.c_str(), "pass", &report), 0);
  KVFree(report);
}

} // namespace
