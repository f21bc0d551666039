#include "tamsflow.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#define JSMN_STATIC
#include <jsmn.h>

namespace tams {

namespace {

constexpr unsigned kMaxTokens = 1u << 18;

std::string text(const std::string& json, const jsmntok_t& t)
{
  if (t.start < 0 || t.end < t.start || size_t(t.end) > json.size()) return std::string();
  return json.substr(size_t(t.start), size_t(t.end - t.start)).substr(0, 255);
}

// The index after the token at `i` and everything inside it.
size_t skip(const std::vector<jsmntok_t>& tok, size_t i)
{
  long pending = 1;
  size_t j = i;
  while (pending > 0 && j < tok.size()) pending += long(tok[j++].size) - 1;
  return j;
}

bool isKey(const std::string& json, const jsmntok_t& t, const char* name)
{
  return t.type == JSMN_STRING && t.size == 1 && strcasecmp(text(json, t).c_str(), name) == 0;
}

// The direct keys of the object at `at`: fn(key index, value index).
template <class F>
void members(const std::vector<jsmntok_t>& tok, size_t at, F fn)
{
  if (at >= tok.size() || tok[at].type != JSMN_OBJECT) return;
  size_t j = at + 1;
  for (int k = 0; k < tok[at].size && j + 1 < tok.size(); ++k) {
    fn(j, j + 1);
    j = skip(tok, j);
  }
}

} // namespace

bool parseFlow(const std::string& json, Flow* out)
{
  *out = Flow();
  jsmn_parser p;
  jsmn_init(&p);
  const int count = jsmn_parse(&p, json.c_str(), json.size(), nullptr, 0);
  if (count <= 0 || unsigned(count) > kMaxTokens) return false;
  std::vector<jsmntok_t> tok(size_t(count) + 1);
  jsmn_init(&p);
  if (jsmn_parse(&p, json.c_str(), json.size(), tok.data(), unsigned(tok.size())) != count) return false;
  tok.resize(size_t(count));
  if (tok[0].type != JSMN_OBJECT && tok[0].type != JSMN_ARRAY) return false;
  // Error answers may stand anywhere in the document.
  for (size_t i = 0; i + 1 < tok.size(); ++i) {
    const std::string v = text(json, tok[i + 1]);
    if (isKey(json, tok[i], "statusCode") && atol(v.c_str()) >= 400) out->status = atol(v.c_str());
    else if (isKey(json, tok[i], "message") && (v == "Forbidden" || v == "unauthorized")) out->denied = v;
  }
  members(tok, 0, [&](size_t k, size_t v) {
    if (isKey(json, tok[k], "id")) out->id = text(json, tok[v]);
    else if (isKey(json, tok[k], "container")) out->container = text(json, tok[v]);
    else if (isKey(json, tok[k], "store") && tok[v].type == JSMN_STRING) out->store = text(json, tok[v]);
    else if (isKey(json, tok[k], "flow_collection") && tok[v].type == JSMN_ARRAY) {
      size_t e = v + 1;
      for (int n = 0; n < tok[v].size && e < tok.size(); ++n, e = skip(tok, e)) {
        // A role pairs with its own object's identifier.
        std::string id, role;
        members(tok, e, [&](size_t k2, size_t v2) {
          if (isKey(json, tok[k2], "id")) id = text(json, tok[v2]);
          else if (isKey(json, tok[k2], "role")) role = text(json, tok[v2]);
        });
        if (id.empty()) continue;
        if (strcasecmp(role.c_str(), "video") == 0 && out->videoFlow.empty()) out->videoFlow = id;
        else if (strcasecmp(role.c_str(), "audio") == 0 && out->audioFlow.empty()) out->audioFlow = id;
      }
    }
  });
  return true;
}

uint32_t mimeToFileType(const std::string& mime)
{
  static const struct {
    const char* mime;
    uint32_t type;
  } kTypes[] = {{"video/mp2t", 76},     {"video/mpeg", 76},      {"video/quicktime", 164}, {"video/mp4", 197},
                {"application/mxf", 73}, {"video/x-msvideo", 3}, {"video/webm", 188},      {"video/x-ms-wmv", 67},
                {"audio/aac", 23},       {"audio/mp4", 23},      {"audio/aiff", 20},       {"audio/mpeg", 22},
                {"audio/vnd.wav", 1},    {"audio/x-ms-wma", 66}};
  for (const auto& t : kTypes)
    if (mime == t.mime) return t.type;
  return 76;
}

std::string segmentsAddress(const std::string& opened, const std::string& id)
{
  std::string base = opened;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t slash = base.rfind('/');
  return (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + id + "/segments";
}

std::string storeFolder(const std::string& store)
{
  static const struct {
    const char* from;
    const char* to;
  } kSchemes[] = {{"tams://", "tams://"}, {"tamss://", "tamss://"}, {"http://", "tams://"}, {"https://", "tamss://"}};
  for (const auto& s : kSchemes) {
    const size_t n = strlen(s.from);
    if (store.size() <= n || strncasecmp(store.c_str(), s.from, n) != 0) continue;
    std::string rest = store.substr(n);
    // A host is needed, and nothing that would change the request.
    if (rest[0] == '/' || rest.find_first_of(" \t\r\n\\?#\"") != std::string::npos) return std::string();
    for (char c : rest)
      if (static_cast<unsigned char>(c) < 0x20) return std::string();
    if (rest.back() != '/') rest += '/';
    return s.to + rest;
  }
  return std::string();
}

std::string webAddress(const std::string& opened)
{
  if (strncasecmp(opened.c_str(), "tamss://", 8) == 0) return "https" + opened.substr(5);
  if (strncasecmp(opened.c_str(), "tams://", 7) == 0) return "http" + opened.substr(4);
  return opened;
}

} // namespace tams
