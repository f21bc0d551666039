#include "kvhttp.h"

#include <curl/curl.h>

#include <mutex>

namespace {

std::once_flag g_init;

size_t collect(char* p, size_t size, size_t n, void* user)
{
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

}  // namespace

bool kvOSHTTPCommand(const std::string& url, const char* method, const std::string& contentType, const std::string& body,
                     uint32_t timeoutSeconds, KvHttpResult* result)
{
  KvHttpResult local;
  KvHttpResult& r = result ? *result : local;
  r = KvHttpResult();
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.error = "no HTTP client could be made";
    return false;
  }
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds ? timeoutSeconds : 30));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    r.error = error[0] ? error : curl_easy_strerror(rc);
    r.status = 0;
    return false;
  }
  if (r.status < 200 || r.status > 299) {
    r.error = "HTTP " + std::to_string(r.status);
    return false;
  }
  return true;
}
