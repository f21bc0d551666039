// The RTSP client's reading of a server's bytes, over memory: answers
// framed out of what has arrived, requests of the server's own skipped
// with their bodies, and lengths past the limits refused.
#include <gtest/gtest.h>

#include <string>

#include "rtspanswer.h"

using rtspanswer::Take;
using rtspanswer::TakeAnswer;

TEST(Live555RtspAnswer, AnswerArrivingByteByByteIsTakenWholeWithItsBody)
{
  const std::string bytes =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Base: rtsp://h/s/\r\n"
      "Session: abc;timeout=60\r\nContent-Length: 5\r\n\r\nv=0\r\nRTSP/1.0";
  std::string input, error;
  RTSPAnswer r;
  size_t at = 0;
  Take t = Take::kNeedMore;
  while (t == Take::kNeedMore && at < bytes.size()) {
    input += bytes[at++];
    t = TakeAnswer(input, r, error);
  }
  ASSERT_EQ(t, Take::kAnswer);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.body, "v=0\r\n");
  EXPECT_EQ(r.contentBase, "rtsp://h/s/");
  EXPECT_EQ(r.session, "abc");
  EXPECT_EQ(r.sessionTimeout, 60u);
  EXPECT_EQ(input, "");
}

// A request of the server's own whose body reads like an answer: the body
// goes with the request, and the answer is the one after it.
TEST(Live555RtspAnswer, ServerRequestIsSkippedWithItsBody)
{
  const std::string forged = "RTSP/1.0 401 Nope\r\n\r\n";
  std::string input = "SET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 7\r\nContent-Length: " +
                      std::to_string(forged.size()) + "\r\n\r\n" + forged;
  std::string error;
  RTSPAnswer r;
  EXPECT_EQ(TakeAnswer(input, r, error), Take::kNeedMore);
  input += "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
  ASSERT_EQ(TakeAnswer(input, r, error), Take::kAnswer);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(input, "");
}

TEST(Live555RtspAnswer, LengthsPastTheLimitsAreRefused)
{
  std::string error;
  RTSPAnswer r;
  std::string longHead = "RTSP/1.0 200 OK\r\nX: " + std::string(rtspanswer::kMaxHeader, 'a');
  EXPECT_EQ(TakeAnswer(longHead, r, error), Take::kRefused);
  std::string bigBody = "RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n";
  EXPECT_EQ(TakeAnswer(bigBody, r, error), Take::kRefused);
  std::string bigRequestBody = "ANNOUNCE rtsp://h/s RTSP/1.0\r\nContent-Length: 4294967296\r\n\r\n";
  EXPECT_EQ(TakeAnswer(bigRequestBody, r, error), Take::kRefused);
}
