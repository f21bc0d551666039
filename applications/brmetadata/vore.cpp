// vORE announcement: an HTTP PATCH of a small JSON text naming the caption
// file, sent with libcurl (http or https).
#include "vore.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "kvutil.h"

namespace brmetadata {

namespace {

size_t collect(char* data, size_t size, size_t count, void* user)
{
  std::string* reply = static_cast<std::string*>(user);
  // A reply is a short status text; more than this is not kept.
  const size_t n = size * count;
  // The size test comes first so that the subtraction cannot wrap below zero. With 65000 bytes
  // held and 1000 arriving, 536 are kept.
  if (reply->size() < 65536) reply->append(data, std::min(n, 65536 - reply->size()));
  // libcurl takes any count other than the one it delivered as a write error and ends the
  // transfer, so dropped bytes are reported as taken too.
  return n;
}

// Gives the text with its quotes and escapes. Bytes that are not valid UTF-8, possible in a file
// name, become the replacement character; the default handler would throw instead.
std::string quoted(const std::string& s)
{
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string voreBody(const std::string& outputPath)
{
  const size_t slash = outputPath.rfind('/');
  // "/out/a.scc" gives the title "a.scc"; a path without a slash is its own title.
  const std::string title = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
  // The layout the server has always been sent, its texts escaped by the
  // JSON library.
  return "{\n  \"subtitle\": {\n \"title\": " + quoted(title) + ",\n \"subtitleFile\": " + quoted(outputPath) +
         "\n    }\n}";
}

int announceToVore(int64_t id, const std::string& outputPath, bool quiet)
{
  char server[2048] = {};
  uint32_t len = sizeof server - 1;
  if (kvCFGValueString(-1, "XJQ\\Config", "vOREServer", server, &len, 0) != 0 || !server[0]) return 1;
  std::string address = server;
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += "/emamrestapi/api/v1/assets/" + std::to_string(id);
  // Must live until the transfer ends: CURLOPT_POSTFIELDS keeps the pointer, not a copy.
  const std::string body = voreBody(outputPath);
  ErrFmtOut(KV_SEV_STATUS, 0, 0, "SendingToVOre[%s]<%s> ", address.c_str(), body.c_str());

  CURL* curl = curl_easy_init();
  if (!curl) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "vORE unable to send update to closed captions\n");
    return -1;
  }
  std::string reply;
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // POSTFIELDS alone would make this a POST; the custom word changes only the method name, the
  // body goes out as before.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body.size());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // An HTTP error is a completed transfer to libcurl, so a 404 comes with CURLE_OK and only the
  // status shows it. Redirects are not followed either, so a 301 counts as failed.
  if (rc != CURLE_OK || status < 200 || status >= 300) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "vORE write failed to send update to closed captions\n");
    if (!quiet) printf("ERROR: vORE update of asset %lld failed (%s, HTTP %ld)\n", (long long)id,
                       rc != CURLE_OK ? curl_easy_strerror(rc) : "answered", status);
    return -1;
  }
  if (!reply.empty()) ErrFmtOut(KV_SEV_STATUS, 0, 0, "vOreResponse=<\n%s>\n", reply.c_str());
  else ErrFmtOut(KV_SEV_STATUS, 0, 0, "vOreRespons=< empty - no response >\n");
  return 0;
}

} // namespace brmetadata
