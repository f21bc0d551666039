// S3 access through libcurl: CURLOPT_AWS_SIGV4 signs, the payload hash
// header is set so the signature covers it.
#include "os_s3.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kvcfg.h"
#include "kvos.h"
#include "kvs3.h"
#include "os_internal.h"

namespace kvos {
namespace {

constexpr char kSettings[] = "Brantor\\Default";
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A listing page is at most 1,000 entries of ~1 KiB; more is not a listing.
constexpr size_t kMaxListing = 16u << 20;
std::atomic<uint32_t> g_stallSeconds{30};

std::string settingText(const char* name, const char* fallback)
{
  char buf[KV_CFG_DEFAULT_TEXT_CAPACITY] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kSettings, name, buf, &len, 0) != KV_CFG_OK || !buf[0]) return fallback;
  return buf;
}

uint32_t settingNumber(const char* name, uint32_t fallback)
{
  uint32_t v = fallback;
  kvCFGValueDword(KV_CFG_SHARED, kSettings, name, &v, 0);
  return v;
}

struct Parts {
  std::string key, secret, host, bucket, object;
};

bool parse(const char* location, Parts* p)
{
  if (!location || strncasecmp(location, "s3://", 5) != 0) return false;
  std::string rest(location + 5);
  for (char& c : rest)
    if (c == '\\') c = '/';
  // The secret may hold '/' and '+'; the host starts after the last '@'
  // before the first '/' that follows it.
  const size_t at = rest.rfind('@', rest.find('/', rest.find('@') == std::string::npos ? 0 : rest.find('@')));
  if (at == std::string::npos) return false;
  const std::string cred = rest.substr(0, at);
  const size_t colon = cred.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  p->key = cred.substr(0, colon);
  p->secret = cred.substr(colon + 1);
  std::string path = rest.substr(at + 1);
  size_t slash = path.find('/');
  p->host = path.substr(0, slash);
  if (p->host.empty() || p->host.find_first_of(" /?#") != std::string::npos) return false;
  path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  slash = path.find('/');
  p->bucket = path.substr(0, slash);
  p->object = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return !p->bucket.empty() && p->bucket.find_first_of("?#") == std::string::npos;
}

// Percent-encoding of S3's canonical form ('/' kept in paths).
std::string encode(const std::string& s, bool keepSlash)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string base(const Parts& p)
{
  return std::string(settingNumber("S3DisableSSL", 0) ? "http" : "https") + "://" + p.host + "/" + p.bucket;
}

struct Reply {
  long status = 0;
  CURLcode code = CURLE_OK;
  std::string body;
  int64_t length = -1;
  // A fixed buffer for ranged reads, else body.
  unsigned char* into = nullptr;
  size_t capacity = 0, got = 0;
  size_t limit = kMaxListing;
  bool overflow = false;
};

size_t onData(char* data, size_t size, size_t n, void* user)
{
  auto* r = static_cast<Reply*>(user);
  const size_t bytes = size * n;
  if (r->into) {
    const size_t take = std::min(bytes, r->capacity - r->got);
    std::memcpy(r->into + r->got, data, take);
    r->got += take;
    if (take < bytes) r->overflow = true;
    return bytes;
  }
  if (r->body.size() + bytes > r->limit) {
    r->overflow = true;
    return 0;
  }
  r->body.append(data, bytes);
  return bytes;
}

void globalInit()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What every request shares: the certificate check (on unless
// "S3VerifySSL" is 0, with "CABundle" as the trusted roots where set), a
// connect time-out, a stalled transfer given up, the body into `r`.
void useTransportSettings(CURL* c, Reply& r)
{
  const long verify = settingNumber("S3VerifySSL", 1) ? 1L : 0L;
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  const std::string ca = settingText("CABundle", "");
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(g_stallSeconds.load()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
}

// One signed request into r; head: no body wanted.
void request(Reply& r, const std::string& url, const std::string& key, const std::string& secret, bool head,
             const std::string& range)
{
  globalInit();
  CURL* c = curl_easy_init();
  if (!c) {
    r.code = CURLE_FAILED_INIT;
    return;
  }
  const std::string sigv4 = "aws:amz:" + settingText("S3Region", "us-east-1") + ":s3";
  const std::string userpwd = key + ":" + secret;
  curl_slist* headers = curl_slist_append(nullptr, (std::string("x-amz-content-sha256: ") + kEmptySha256).c_str());
  if (!range.empty()) headers = curl_slist_append(headers, ("Range: bytes=" + range).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  useTransportSettings(c, r);
  if (head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_off_t len = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) r.length = len;
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
}

Reply request(const std::string& url, const std::string& key, const std::string& secret, bool head)
{
  Reply r;
  request(r, url, key, secret, head, {});
  return r;
}

bool failReply(const Reply& r)
{
  if (r.code == CURLE_OPERATION_TIMEDOUT) return fail(KV_ERROR_TIMEOUT);
  if (r.code != CURLE_OK && r.code != CURLE_WRITE_ERROR) return fail(KV_ERROR_IO_DEVICE);
  if (r.status == 404) return fail(KV_ERROR_FILE_NOT_FOUND);
  if (r.status == 403 || r.status == 401) return fail(KV_ERROR_ACCESS_DENIED);
  return fail(KV_ERROR_IO_DEVICE);
}

const char* childText(tinyxml2::XMLElement* e, const char* name)
{
  tinyxml2::XMLElement* c = e ? e->FirstChildElement(name) : nullptr;
  return c && c->GetText() ? c->GetText() : "";
}

// --- https with the OAuth 2.0 client-credentials grant ---------------------

constexpr size_t kMaxBody = 1u << 20;

struct Token {
  std::string value;
  std::chrono::steady_clock::time_point until;
};
std::mutex g_tokenLock;
std::map<std::string, Token> g_tokens;  // by host

std::string hostOf(const std::string& url)
{
  const size_t start = url.find("://");
  if (start == std::string::npos) return {};
  const size_t end = url.find_first_of("/?#", start + 3);
  return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

// One plain request with libcurl's transport settings: GET, or POST of form.
// Plain http only where the caller's name asked for it (`plainAllowed`).
void plainRequest(Reply& r, const std::string& url, const std::vector<std::string>& headerLines,
                  const std::string* form, const std::string& userpwd, bool plainAllowed = false)
{
  globalInit();
  CURL* c = curl_easy_init();
  if (!c) {
    r.code = CURLE_FAILED_INIT;
    return;
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : headerLines) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  const bool plain = plainAllowed && strncasecmp(url.c_str(), "http://", 7) == 0;
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  useTransportSettings(c, r);
  if (!userpwd.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.c_str());
  }
  if (form) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(form->size()));
  }
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
}

// The client of a host: <config folder>/<host>.json ("client_id",
// "client_secret", "scope"), and its token server, the setting
// "oauth2server" under "Brantor\\OAuth2\\<host>". False when the host has none.
struct Client {
  std::string id, secret, scope, server;
};

bool clientOf(const std::string& host, Client* out)
{
  char dir[KV_MAX_PATH] = {};
  if (host.empty() || host.find('/') != std::string::npos || host.find("..") != std::string::npos ||
      kvOSGetConfigDir(dir, sizeof dir) != 0)
    return false;
  std::ifstream in(std::string(dir) + host + ".json");
  if (!in) return false;
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("client_id") || !j["client_id"].is_string()) return false;
  out->id = j["client_id"].get<std::string>();
  out->secret = j.value("client_secret", std::string());
  if (j.contains("scope") && j["scope"].is_array())
    for (const auto& s : j["scope"])
      if (s.is_string()) out->scope += (out->scope.empty() ? "" : " ") + s.get<std::string>();
  char server[KV_CFG_DEFAULT_TEXT_CAPACITY] = {};
  uint32_t len = sizeof server;
  const std::string key = "Brantor\\OAuth2\\" + host;
  if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), "oauth2server", server, &len, 0) != KV_CFG_OK || !server[0])
    return false;
  out->server = server;
  return true;
}

std::string formEncode(const std::string& s)
{
  char* e = curl_easy_escape(nullptr, s.c_str(), int(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

// A token for the host, from the cache while it is valid.
bool tokenFor(const std::string& host, const Client& client, bool renew, std::string* token)
{
  {
    std::lock_guard<std::mutex> g(g_tokenLock);
    auto it = g_tokens.find(host);
    if (!renew && it != g_tokens.end() && std::chrono::steady_clock::now() < it->second.until) {
      *token = it->second.value;
      return true;
    }
  }
  const std::string form = "grant_type=client_credentials" +
                           (client.scope.empty() ? std::string() : "&scope=" + formEncode(client.scope));
  Reply r;
  r.limit = 64u << 10;
  plainRequest(r, client.server, {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
               &form, client.id + ":" + client.secret);
  if (r.code != CURLE_OK || r.status != 200) return failReply(r);
  nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string()) return fail(KV_ERROR_IO_DEVICE);
  long long life = j.contains("expires_in") && j["expires_in"].is_number() ? j["expires_in"].get<long long>() : 300;
  // Renewed a little before the server's end of it.
  life = std::max<long long>(0, life - 30);
  std::lock_guard<std::mutex> g(g_tokenLock);
  Token& t = g_tokens[host];
  t.value = j["access_token"].get<std::string>();
  t.until = std::chrono::steady_clock::now() + std::chrono::seconds(life);
  *token = t.value;
  return true;
}

}  // namespace

bool webName(const char* name, std::string* url)
{
  if (!name) return false;
  // The media store's schemes are http and https by other names.
  static const struct {
    const char* scheme;
    const char* as;
  } kWeb[] = {{"https://", "https://"}, {"http://", "http://"}, {"tamss://", "https://"}, {"tams://", "http://"}};
  for (const auto& w : kWeb) {
    const size_t n = strlen(w.scheme);
    if (strncasecmp(name, w.scheme, n) != 0) continue;
    if (url) *url = std::string(w.as) + (name + n);
    return true;
  }
  return false;
}

bool httpsFetch(const char* location, std::string* body)
{
  std::string url;
  if (!webName(location, &url)) return fail(KV_ERROR_INVALID_PARAMETER);
  const std::string host = hostOf(url);
  Client client;
  const bool authorised = clientOf(host, &client);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> headers = {"Accept: application/json"};
    if (authorised) {
      std::string token;
      if (!tokenFor(host, client, attempt > 0, &token)) return false;
      headers.push_back("Authorization: Bearer " + token);
    }
    Reply r;
    r.limit = kMaxBody;
    plainRequest(r, url, headers, nullptr, {}, true);
    if (r.overflow) return fail(KV_ERROR_FILE_TOO_LARGE);
    // A token the server no longer takes is renewed once.
    if (authorised && attempt == 0 && r.code == CURLE_OK && r.status == 401) continue;
    if (r.code != CURLE_OK || r.status != 200) return failReply(r);
    *body = std::move(r.body);
    return true;
  }
  return fail(KV_ERROR_ACCESS_DENIED);
}

int64_t listBucket(const char* folder, KV_RECURSE_CALLBACK cb, void* user)
{
  Parts p;
  if (!parse(folder, &p)) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::string prefix = p.object;
  const std::string head = "s3://" + p.key + ":" + p.secret + "@" + p.host + "/" + p.bucket + "/";
  std::string token;
  int64_t count = 0;
  for (;;) {
    // Query parameters in the canonical (sorted) order.
    std::string query = "?";
    if (!token.empty()) query += "continuation-token=" + encode(token, false) + "&";
    query += "list-type=2";
    if (!prefix.empty()) query += "&prefix=" + encode(prefix, false);
    Reply r = request(base(p) + query, p.key, p.secret, false);
    if (r.code != CURLE_OK || r.status != 200) {
      failReply(r);
      return -1;
    }
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* root = nullptr;
    if (doc.Parse(r.body.data(), r.body.size()) != tinyxml2::XML_SUCCESS ||
        !(root = doc.FirstChildElement("ListBucketResult"))) {
      fail(KV_ERROR_IO_DEVICE);
      return -1;
    }
    for (auto* e = root->FirstChildElement("Contents"); e; e = e->NextSiblingElement("Contents")) {
      const std::string key = childText(e, "Key");
      if (key.empty() || key.back() == '/') continue;  // folder markers
      ++count;
      if (cb && cb(user, (head + key).c_str(), strtoll(childText(e, "Size"), nullptr, 10))) return count;
    }
    const std::string truncated = childText(root, "IsTruncated");
    token = childText(root, "NextContinuationToken");
    if (truncated != "true") break;
    if (token.empty()) {
      fail(KV_ERROR_IO_DEVICE);  // a truncated page must say where to go on
      return -1;
    }
  }
  return count;
}

bool isS3Name(const char* name) { return name && strncasecmp(name, "s3://", 5) == 0; }

std::shared_ptr<RemoteFile> remoteOpen(const char* location)
{
  Parts p;
  if (!parse(location, &p) || p.object.empty()) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<RemoteFile>();
  f->url = base(p) + "/" + encode(p.object, true);
  f->key = p.key;
  f->secret = p.secret;
  Reply r = request(f->url, f->key, f->secret, true);
  if (r.code != CURLE_OK || r.status != 200 || r.length < 0) {
    failReply(r);
    return nullptr;
  }
  f->size = r.length;
  return f;
}

bool remoteRead(RemoteFile& f, void* buffer, uint32_t bytes, uint32_t* done, const int64_t* at)
{
  *done = 0;
  const int64_t from = at ? *at : f.pos;
  if (bytes == 0 || from >= f.size) return true;
  const int64_t last = std::min<int64_t>(f.size, from + bytes) - 1;
  // The ranged body goes straight into the caller's buffer.
  Reply r;
  r.into = static_cast<unsigned char*>(buffer);
  r.capacity = size_t(last - from + 1);
  request(r, f.url, f.key, f.secret, false, std::to_string(from) + "-" + std::to_string(last));
  // 206 is the range; 200 only when the range is the whole object.
  const bool whole = r.status == 200 && from == 0 && last + 1 == f.size;
  if (r.code != CURLE_OK || (r.status != 206 && !whole) || r.overflow || r.got != r.capacity) {
    if (r.code == CURLE_OK && (r.status == 206 || r.status == 200)) return fail(KV_ERROR_IO_DEVICE);
    return failReply(r);
  }
  *done = uint32_t(r.got);
  if (!at) f.pos = from + int64_t(r.got);
  return true;
}

}  // namespace kvos

using namespace kvos;

extern "C" {

int kvOSAwsParse(const char* location, char* key, char* secret, char* host, char* bucket, char* object)
{
  Parts p;
  if (!parse(location, &p)) return -1;
  const std::pair<char*, const std::string*> outs[] = {
    {key, &p.key}, {secret, &p.secret}, {host, &p.host}, {bucket, &p.bucket}, {object, &p.object}};
  for (const auto& o : outs)
    if (o.first && o.second->size() >= KV_S3_TEXT_MAX) return -1;
  for (const auto& o : outs)
    if (o.first) std::memcpy(o.first, o.second->c_str(), o.second->size() + 1);
  return 0;
}

int64_t kvOSRecurseDirectory(const char* folder, KV_RECURSE_CALLBACK callback, void* user)
{
  if (!folder || !*folder) {
    fail(KV_ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (isS3Name(folder)) return listBucket(folder, callback, user);
  std::error_code ec;
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder, ec)) {
    fail(KV_ERROR_PATH_NOT_FOUND);
    return -1;
  }
  int64_t count = 0;
  // Links to folders are not followed: a loop of them would never end.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const int64_t size = int64_t(it->file_size(ec));
    ++count;
    if (callback && callback(user, it->path().c_str(), ec ? -1 : size)) break;
  }
  if (ec) {
    failErrno(ec.value());
    return -1;
  }
  return count;
}

void kvOSSetNetworkStallSeconds(uint32_t seconds) { g_stallSeconds = seconds ? seconds : 30; }

}  // extern "C"

