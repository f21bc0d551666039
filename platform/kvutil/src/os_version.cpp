/*
 * Asks a configured web service for the newest version of an app and compares it with the
 * caller's: 1 means newer, 0 current, -1 no usable answer. A call clears the thread's answer,
 * reads the service address, sends one GET request, checks the JSON reply and compares the
 * numbers. The strings handed out point into that thread-local answer, so they hold until the same
 * thread calls again or ends. Failures leave their reason as the message and go out the same way.
 * The request blocks the calling thread, for 15 seconds at most.
 */
#include "kvversion.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "kvcfg.h"
#include "kvlog.h"

namespace {

constexpr size_t kMaxReply = 64 * 1024;

struct Answer {
  std::string newest, download, message;
};
thread_local Answer t_answer;

// libcurl may deliver a reply in several pieces, so the limit is tested against what is gathered
// plus this piece. Returning less than n makes curl_easy_perform fail.
size_t collect(char* data, size_t size, size_t count, void* user)
{
  std::string* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kMaxReply) return 0;  // ends the transfer: a reply this large is no answer
  body->append(data, n);
  return n;
}

bool parseVersion(const std::string& text, unsigned v[3])
{
  char tail = 0;
  v[0] = v[1] = v[2] = 0;
  // The trailing %c catches anything after the third number: 1.2.3 gives 3 matches, 1.2.3b gives 4
  // and 1.2 gives 2, and the last two are refused. The limit of 0xFFFF matches the caller's 16-bit
  // parts.
  const int got = std::sscanf(text.c_str(), "%u.%u.%u%c", &v[0], &v[1], &v[2], &tail);
  return got == 3 && v[0] <= 0xFFFF && v[1] <= 0xFFFF && v[2] <= 0xFFFF;
}

// The host part of an address (lower case), "" when it has none.
std::string hostOf(const std::string& address)
{
  std::string host;
  CURLU* u = curl_url();
  char* h = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
    host = h;
    // Host names ignore case, so lowering them lets callers compare with ==.
    for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(h);
  curl_url_cleanup(u);
  return host;
}

bool isHttps(const std::string& address)
{
  // More than 8 characters: the scheme alone is not an address.
  return address.size() > 8 && strncasecmp(address.c_str(), "https://", 8) == 0;
}

int32_t failed(const std::string& why)
{
  t_answer.message = why;
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvutil): update check: %s\n", why.c_str());
  return -1;
}

std::once_flag g_curlInit;

}  // namespace

extern "C" int32_t kvOSGetAppVersion(const char* app, uint16_t major, uint16_t minor, uint16_t build,
                                     const char** newest, const char** download, const char** message)
{
  t_answer = Answer();
  // The pointers are taken last, once the answer is final; a later change to a string could leave
  // them dangling.
  auto hand = [&](int32_t r) {
    if (newest) *newest = t_answer.newest.c_str();
    if (download) *download = t_answer.download.c_str();
    if (message) *message = t_answer.message.c_str();
    return r;
  };
  char buf[1024] = "";
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, KV_VERSION_KEY, KV_VERSION_SERVICE, buf, &len, 0) != KV_CFG_OK || !buf[0])
    return hand(failed("no version service is set (" KV_VERSION_KEY "\\" KV_VERSION_SERVICE ")"));
  const std::string service = buf;
  if (strncasecmp(buf, "http://", 7) != 0 && !isHttps(service))
    return hand(failed("the version service address is not http or https: " + service));

  // The global setup must come before the first handle and run once, even when several threads ask
  // together.
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return hand(failed("no HTTP client could be made"));
  char* appEscaped = curl_easy_escape(curl, app ? app : "", 0);
  // A service address that already has a query is extended with &, else ? starts one. The app name
  // is escaped so that a space or & in it cannot break the query.
  const std::string url = service + (service.find('?') == std::string::npos ? "?" : "&") + "app=" +
                          (appEscaped ? appEscaped : "") + "&version=" + std::to_string(major) + "." +
                          std::to_string(minor) + "." + std::to_string(build);
  curl_free(appEscaped);
  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; it ends as a status other than 200 below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    return hand(failed(std::string("the version service could not be reached: ") +
                       (error[0] ? error : curl_easy_strerror(rc))));
  if (status != 200) return hand(failed("the version service answered HTTP " + std::to_string(status)));

  // Parsing without exceptions turns bad JSON into a discarded value, which is_object then
  // refuses. The type is tested before each get, which would throw on a mismatch.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  unsigned v[3];
  if (!reply.is_object() || !reply.contains("version") || !reply["version"].is_string() ||
      !parseVersion(reply["version"].get<std::string>(), v))
    return hand(failed("the version service's reply could not be read"));
  t_answer.newest = reply["version"].get<std::string>();
  if (reply.contains("message") && reply["message"].is_string()) t_answer.message = reply["message"].get<std::string>();
  if (reply.contains("download") && reply["download"].is_string()) {
    // hostOf gives an empty string for an address it cannot read, so the host must be non-empty
    // too: two unreadable addresses would otherwise match.
    const std::string d = reply["download"].get<std::string>();
    // Only a secure page of the service's own host is offered to the browser.
    if (isHttps(d) && !hostOf(d).empty() && hostOf(d) == hostOf(service))
      t_answer.download = d;
    else if (!d.empty())
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvutil): update check: download address %s is not https on %s; "
                "it is not offered\n", d.c_str(), hostOf(service).c_str());
  }
  const unsigned mine[3] = {major, minor, build};
  int32_t r = 0;
  // The first part that differs decides. For a reply of 1.9.12 against 2.0.0, -2 stops the loop at
  // the major number; with 0 it would go on and take 9 over 0 for newer. -1 is not used since it
  // means failure.
  for (int i = 0; i < 3 && r == 0; ++i) r = v[i] > mine[i] ? 1 : v[i] < mine[i] ? -2 : 0;
  if (r == -2) r = 0;  // older than this one: this one is current
  if (r == 0 && t_answer.message.empty()) t_answer.message = "This version is current.";
  return hand(r);
}
