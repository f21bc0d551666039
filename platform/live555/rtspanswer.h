/* rtspanswer: the RTSP client's reading of the server's bytes, over memory
 * only: answers framed out of what has arrived, their status line and
 * headers, and the parameters of an authentication challenge.
 */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct RTSPAnswer {
  int status = 0;
  std::string reason, body, contentType, contentBase, session, transport;
  std::vector<std::string> challenges;
  unsigned sessionTimeout = 0;
};

namespace rtspanswer {

constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

enum class Take { kNeedMore, kAnswer, kRefused };

// Takes the first whole answer out of `input`, skipping what is not one
// (a request of the server's own); kNeedMore leaves `input` to grow, and
// kRefused (with `error`) ends the connection. `head`, when given, gets
// the answer's status line and headers (for the log).
Take TakeAnswer(std::string& input, RTSPAnswer& answer, std::string& error, std::string* head = nullptr);

bool StartsWithNoCase(const std::string& s, const char* prefix);
std::string Trim(const std::string& s);
// The value of `name` in a comma-separated list of name=value or
// name="value" pairs.
std::string ParamOf(const std::string& list, const char* name);

}  // namespace rtspanswer
