#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtload.h"

namespace {

using AnswerFn = int (*)();

TEST(RtLoad, CandidatesPutTheNamedPlaceFirstAndTheBareNameLast)
{
  const std::vector<std::string> c = rtload::candidates("/opt/x/libfoo.so", "libfoo.so");
  const std::string dir = rtload::programFolder();
  ASSERT_FALSE(dir.empty());
  const std::vector<std::string> want{"/opt/x/libfoo.so", dir + "/libfoo.so", dir + "/../lib/libfoo.so", "libfoo.so"};
  EXPECT_EQ(c, want);
  EXPECT_EQ(rtload::candidates("", "libfoo.so").front(), dir + "/libfoo.so");
}

struct Case {
  const char* what;
  std::vector<std::string> places;
  std::vector<const char*> needed;
  bool opens;
  std::vector<std::string> errorHas;  // parts the error text must name
};

TEST(RtLoad, OpensTheFirstCandidateThatBindsAndNamesWhatIsMissing)
{
  const std::string sample = RTLOAD_SAMPLE;
  const std::string absent = "/nonexistent/libabsent.so";
  const std::vector<Case> cases{
      {"bound", {sample}, {"rtload_sample_answer"}, true, {}},
      {"after a missing file", {absent, sample}, {"rtload_sample_answer"}, true, {}},
      {"file missing", {absent}, {"rtload_sample_answer"}, false, {absent}},
      {"call missing", {sample}, {"rtload_sample_answer", "rtload_sample_absent"}, false,
       {sample, "rtload_sample_absent"}},
      {"call missing beats file missing", {absent, sample}, {"rtload_sample_absent"}, false,
       {sample, "rtload_sample_absent"}},
      {"nowhere to look", {}, {"rtload_sample_answer"}, false, {"no place"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error = "stale";
    AnswerFn answer = nullptr;
    void* h = rtload::open(
        c.places,
        [&](rtload::Symbols& s) {
          bool all = true;
          for (const char* name : c.needed) {
            AnswerFn fn = nullptr;
            all = s.need(name, &fn) && all;
            if (fn) answer = fn;
          }
          return all;
        },
        &error);
    EXPECT_EQ(h != nullptr, c.opens);
    if (h) {
      EXPECT_EQ(error, "");
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer(), 42);
      rtload::unload(h);
    } else {
      for (const std::string& part : c.errorHas) EXPECT_NE(error.find(part), std::string::npos) << error;
    }
  }
}

TEST(RtLoad, AWantedCallMayBeMissing)
{
  AnswerFn optional = reinterpret_cast<AnswerFn>(1);
  void* h = rtload::open(
      {RTLOAD_SAMPLE}, [&](rtload::Symbols& s) { return !s.want("rtload_sample_absent", &optional); }, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(optional, nullptr);
  rtload::unload(h);
}

struct Table {
  void* handle = nullptr;
  AnswerFn answer = nullptr;
};

bool bindAnswer(rtload::Symbols& s, Table* t) { return s.need("rtload_sample_answer", &t->answer); }

TEST(RtLoad, OnceSearchesOnceAndKeepsTheBoundRuntime)
{
  rtload::Once<Table> once(bindAnswer);
  EXPECT_FALSE(once.use("/nonexistent/libabsent.so"));
  EXPECT_NE(std::string(once.error()).find("/nonexistent/libabsent.so"), std::string::npos) << once.error();
  // A failed use is the search: the places are not asked for again.
  int asked = 0;
  const auto places = [&asked] {
    ++asked;
    return std::vector<std::string>{RTLOAD_SAMPLE};
  };
  EXPECT_EQ(once.get(places).handle, nullptr);
  EXPECT_EQ(asked, 0);
  ASSERT_TRUE(once.use(RTLOAD_SAMPLE));
  EXPECT_STREQ(once.error(), "");
  const Table& t = once.get(places);
  ASSERT_NE(t.handle, nullptr);
  EXPECT_EQ(t.answer(), 42);
  EXPECT_FALSE(once.use(RTLOAD_SAMPLE));  // bound already
  rtload::Once<Table> fresh(bindAnswer);
  EXPECT_EQ(fresh.get(places).answer(), 42);
  EXPECT_EQ(fresh.get(places).answer(), 42);
  EXPECT_EQ(asked, 1);
  rtload::unload(t.handle);
  rtload::unload(fresh.get(places).handle);
}

}  // namespace
