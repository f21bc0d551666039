// libFuzzer target over the WebRTC channels' HTTP server: a browser's
// request (signalling offers and answers, pages, status commands) read and
// answered as the serving loop answers it, with a callback that replies
// as the channels do (a body for some targets, a refusal for others).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "kvlog.h"
#include "webrtc_http.h"

// The log and debug switch of the channels, which the server calls.
void ErrOut(const char*, ...) {}
uint32_t WebRTCDebug() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  webrtchttp::Server server([](const char* method, const char* target, char* rest,
                               std::optional<std::string>* reply, int* status) -> int {
    const size_t t = target ? strlen(target) : 0;
    const size_t r = rest ? strlen(rest) : 0;
    if (t % 3 == 0) return 0;
    if (t % 3 == 1) {
      *status = 403;
      *reply = "refused";
      return 7;
    }
    *reply = std::string(method) + (r ? "v=0\r\n" : "<p>") + std::string(rest ? rest : "");
    return int((*reply)->size() / 2);
  });
  const std::string request(reinterpret_cast<const char*>(data), size);
  (void)server.Answer(request);
  return 0;
}
