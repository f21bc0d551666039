// libFuzzer target over the RTSP client's reading of a server: the bytes
// arrive in pieces (the first byte sets the piece size), each answer is
// framed, read, and its challenges taken as credentials would take them.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "rtsp.h"
#include "rtspanswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] * 37u;
  std::string input, error;
  for (size_t at = 1; at < size;) {
    const size_t n = size - at < piece ? size - at : piece;
    input.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
    for (;;) {
      RTSPAnswer r;
      std::string head;
      const rtspanswer::Take t = rtspanswer::TakeAnswer(input, r, error, &head);
      if (t == rtspanswer::Take::kRefused) return 0;
      if (t == rtspanswer::Take::kNeedMore) {
        if (input.size() > rtspanswer::kMaxHeader + rtspanswer::kMaxBody + 4) __builtin_trap();
        break;
      }
      if (r.body.size() > rtspanswer::kMaxBody) __builtin_trap();
      for (const std::string& c : r.challenges) {
        Authenticator a;
        a.takeChallenge(c);
      }
    }
  }
  return 0;
}
