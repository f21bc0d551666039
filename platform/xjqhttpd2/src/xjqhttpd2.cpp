// The embedded web server over cpp-httplib: one listening thread and a small
// worker pool; each authorised request becomes one command block handed to
// the entry the application gave.
#include "xjqhttpd2.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kvutil.h"

namespace {

using json = nlohmann::json;

constexpr size_t kMaxBody = 16384;           // larger command bodies are refused (400)
constexpr size_t kMaxPayload = 1024 * 1024;  // cpp-httplib refuses beyond this (413)
constexpr size_t kTokenBytes = 32;
constexpr const char* kTag = "xjqhttp";
constexpr const char* kTokenFileName = "xjqhttpd2.json";

struct Server {
  std::mutex lock; // init, start and quit
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  std::string token; // hexadecimal; never logged
  std::string tokenFile;
  std::atomic<int32_t> port{0};
  std::atomic<XJQMEDIACMDFN> entry{nullptr};
};

Server* g_server = nullptr;

Server& server()
{
  static Server* s = g_server = new Server;
  return *s;
}

// The host may unload this library: the server goes with it, unless its
// listener still runs (then it is left, as ending a running thread's
// object would stop the process).
__attribute__((destructor)) void dropServer()
{
  if (g_server && !g_server->listener.joinable()) delete g_server;
  g_server = nullptr;
}

std::string randomToken()
{
  unsigned char raw[kTokenBytes];
  size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    got += (size_t)n;
  }
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

// Equal texts, in a time that depends on the lengths only.
bool sameToken(const std::string& given, const std::string& expected)
{
  if (expected.empty()) return false;
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? (unsigned char)given[i] : 0;
    diff |= (unsigned char)(g ^ (unsigned char)expected[i]);
  }
  return diff == 0;
}

std::string storeFolder()
{
  char path[4096] = {0};
  if (kvCFGPath(KV_CFG_SHARED, path, sizeof path) <= 0) return std::string();
  std::string p = path;
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// Written whole under a temporary name and renamed, so a reader never sees a
// part; user-only from its creation. Not synced to disk: the file names this
// run's port and token and is removed when the server stops, so a copy that
// outlived a crash would name nothing, and the window's start does not wait
// for the disk.
bool writeTokenFile(const std::string& folder, const std::string& text, std::string* written)
{
  if (folder.empty()) return false;
  mkdir(folder.c_str(), 0700);
  std::string tmp = folder + "/.xjqhttpd2-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t off = 0;
  while (ok && off < text.size()) {
    const ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += (size_t)n;
  }
  ok = close(fd) == 0 && ok;
  const std::string path = folder + "/" + kTokenFileName;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
    *written = path;
    return true;
  }
  unlink(tmp.c_str());
  return false;
}

void answer(httplib::Response& res, int status, const json& body)
{
  res.status = status;
  // A text answer that is not UTF-8 goes with replacement characters.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why)
{
  answer(res, status, json{{"error", why}});
}

bool authorised(const httplib::Request& req)
{
  const std::string h = req.get_header_value("Authorization");
  static const std::string bearer = "Bearer ";
  if (h.compare(0, bearer.size(), bearer) != 0) return false;
  return sameToken(h.substr(bearer.size()), server().token);
}

// One integer field of a body into a 32-bit block field; false with a reason
// for a value that is not an integer or does not fit 32 bits.
bool takeInt(const json& body, const char* name, uint32_t* out, std::string* why)
{
  auto it = body.find(name);
  if (it == body.end()) return true;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v <= 0xFFFFFFFFull) {
      *out = (uint32_t)v;
      return true;
    }
  } else if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v >= INT32_MIN && v <= (int64_t)0xFFFFFFFFll) {
      *out = (uint32_t)v;
      return true;
    }
  }
  *why = std::string("\"") + name + "\" must be an integer of 32 bits";
  return false;
}

// The block a body describes; false with a reason for a body that is not one.
bool buildBlock(const json& body, MEDIACMD* cmd, std::string* why)
{
  static const char* const known[] = {"channel", "command", "flags", "speed", "videoMask", "audioMask",
                                      "dataMask", "item", "value", "start", "end", "name"};
  if (!body.is_object()) {
    *why = "the body must be a JSON object";
    return false;
  }
  for (auto it = body.begin(); it != body.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) {
      *why = "unknown field \"" + it.key() + "\"";
      return false;
    }
  }
  uint32_t command = 0;
  if (body.find("command") == body.end()) {
    *why = "\"command\" is missing";
    return false;
  }
  if (!takeInt(body, "command", &command, why)) return false;
  initMediaCmd(cmd, (int)command);
  uint32_t v;
  struct Field {
    const char* name;
    void* at;
  } fields[] = {{"channel", &cmd->channel},     {"flags", &cmd->flags},         {"speed", &cmd->speed},
                {"videoMask", &cmd->videoMask}, {"audioMask", &cmd->audioMask}, {"dataMask", &cmd->dataMask},
                {"item", &cmd->item},           {"value", &cmd->value},         {"start", &cmd->start},
                {"end", &cmd->end}};
  for (const Field& f : fields) {
    if (body.find(f.name) == body.end()) continue;
    if (!takeInt(body, f.name, &v, why)) return false;
    memcpy(f.at, &v, sizeof v);
  }
  auto name = body.find("name");
  if (name != body.end()) {
    if (!name->is_string()) {
      *why = "\"name\" must be a text";
      return false;
    }
    const std::string& text = name->get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos || !mcmdSetName(cmd, kTag, text.c_str())) {
      *why = "\"name\" is too long or holds a NUL";
      return false;
    }
  }
  return true;
}

json describe(const MEDIACMD& cmd, int32_t result)
{
  json out = {{"result", result},         {"channel", cmd.channel},     {"command", cmd.command},
              {"flags", cmd.flags},       {"speed", cmd.speed},         {"videoMask", cmd.videoMask},
              {"audioMask", cmd.audioMask}, {"dataMask", cmd.dataMask}, {"item", cmd.item},
              {"value", cmd.value},       {"start", cmd.start},         {"end", cmd.end}};
  if (cmd.flags & MCMDF_DATA) {
    char text[MEDIACMD_STD_DATA];
    if (mcmdGetName(&cmd, text, sizeof text) >= 0) out["name"] = std::string(text);
  }
  return out;
}

void run(const httplib::Request& req, httplib::Response& res, const json& body)
{
  MEDIACMD cmd;
  std::string why;
  if (!buildBlock(body, &cmd, &why)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(xjqhttpd2): refused a request from %s: %s\n", req.remote_addr.c_str(),
              why.c_str());
    refuse(res, 400, why);
    return;
  }
  const XJQMEDIACMDFN entry = server().entry.load();
  if (!entry) {
    refuse(res, 503, "no command entry is set");
    return;
  }
  ErrOut("STATUS(xjqhttpd2): command %d from %s\n", cmd.command, req.remote_addr.c_str());
  const int32_t result = entry(nullptr, &cmd);
  answer(res, 200, describe(cmd, result));
}

void route(httplib::Server& http)
{
  http.Post("/command", [](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res, 401, "missing or wrong access token");
    if (req.body.size() > kMaxBody) return refuse(res, 400, "the body is larger than 16384 bytes");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return refuse(res, 400, "the body is not JSON");
    run(req, res, body);
  });
  http.Get("/status", [](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res, 401, "missing or wrong access token");
    run(req, res, json{{"command", MCMD_STATUS}});
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      const char* why = res.status == 404 ? "no such request" : res.status == 413 ? "the body is too large" : "bad request";
      refuse(res, res.status, why);
    }
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, "the request failed");
  });
}

} // namespace

extern "C" {

int32_t xjqInit(void)
{
  Server& s = server();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.http) return 0;
  s.token = randomToken();
  if (s.token.empty()) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(xjqhttpd2): no random numbers for the access token\n");
    return -1;
  }
  return 0;
}

int32_t xjqStart(void)
{
  Server& s = server();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.token.empty()) return -1;
  if (s.http) return 0;

  char address[256] = "127.0.0.1";
  uint32_t len = sizeof address;
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\NetServer", "HttpAddress", address, &len, 0);
  if (!address[0]) strcpy(address, "127.0.0.1");
  uint32_t wanted = 0;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\NetServer", "HttpPort", &wanted, 0);
  if (wanted > 65535) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(xjqhttpd2): port %u is not a port\n", wanted);
    return -1;
  }

  std::unique_ptr<httplib::Server> http(new httplib::Server);
  http->new_task_queue = [] { return new httplib::ThreadPool(2); };
  http->set_payload_max_length(kMaxPayload);
  http->set_read_timeout(5, 0);
  http->set_write_timeout(5, 0);
  route(*http);
  int port = (int)wanted;
  if (wanted == 0) port = http->bind_to_any_port(address);
  else if (!http->bind_to_port(address, (int)wanted)) port = -1;
  if (port <= 0) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(xjqhttpd2): cannot listen on %s port %u\n", address, wanted);
    return -1;
  }
  const json info = {{"address", address}, {"port", port}, {"token", s.token}};
  std::string written;
  if (!writeTokenFile(storeFolder(), info.dump() + "\n", &written)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(xjqhttpd2): cannot write the access token file beside the store\n");
    http->stop();
    return -1;
  }
  s.tokenFile = written;
  s.port = port;
  httplib::Server* raw = http.get();
  s.http = std::move(http);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  s.listener = std::thread([raw, ended] {
    raw->listen_after_bind();
    ended->store(true);
  });
  // A stop before the loop runs would be lost, and the join would wait for ever.
  while (!raw->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ErrOut("STATUS(xjqhttpd2): serving on %s port %d\n", address, port);
  return 0;
}

int32_t xjqQuit(void)
{
  Server& s = server();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.http) return 0;
  s.http->stop();
  if (s.listener.joinable()) s.listener.join();
  s.http.reset();
  s.port = 0;
  if (!s.tokenFile.empty()) unlink(s.tokenFile.c_str());
  return 0;
}

int32_t xjqOpen(void) { return 0; }
int32_t xjqConfigure(void) { return 0; }
int32_t xjqCmd(void) { return 0; }
int32_t xjqClose(void) { return 0; }
int32_t xjqHttpdCallback(void) { return 0; }

void httpdSetMediaCmd(int32_t, XJQMEDIACMDFN entry) { server().entry.store(entry); }

int32_t xjqHttpdPort(void) { return server().port.load(); }

const char* xjqHttpdTokenFile(void)
{
  static thread_local std::string copy;
  Server& s = server();
  std::lock_guard<std::mutex> g(s.lock);
  copy = s.tokenFile;
  return copy.c_str();
}

} // extern "C"
