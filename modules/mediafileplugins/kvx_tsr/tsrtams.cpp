#include "tsrtams.h"

#include <stdlib.h>
#include <strings.h>

#define JSMN_STATIC
#include <jsmn.h>

#include "tsrurl.h"

namespace tsr {

namespace {

constexpr unsigned kMaxTokens = 1u << 20;

std::string TokenText(const std::string& json, const jsmntok_t& t)
{
  if (t.start < 0 || t.end < t.start || size_t(t.end) > json.size()) return std::string();
  return json.substr(size_t(t.start), size_t(t.end - t.start));
}

// A key names `name` only when it is the whole of it ("i" is not "id").
bool IsKey(const std::string& json, const jsmntok_t& t, const char* name)
{
  return t.type == JSMN_STRING && t.size == 1 && strcasecmp(TokenText(json, t).c_str(), name) == 0;
}

bool ParseTime(const std::string& text, int64_t* ns)
{
  const size_t colon = text.find(':');
  const std::string s = text.substr(0, colon), n = colon == std::string::npos ? "0" : text.substr(colon + 1);
  if (s.empty() || n.empty() || n.size() > 9) return false;
  char* end = nullptr;
  const long long sec = strtoll(s.c_str(), &end, 10);
  if (*end) return false;
  const long long nano = strtoll(n.c_str(), &end, 10);
  // Within 2^32 s (136 years) either way, so the nanoseconds and their
  // difference stay inside 64 bits.
  if (*end || nano < 0 || sec < -(1LL << 32) || sec > (1LL << 32)) return false;
  *ns = sec * 1000000000LL + (sec < 0 ? -nano : nano);
  return true;
}

} // namespace

bool TamsRangeSeconds(const std::string& range, double* seconds)
{
  const std::string r = TrimSpace(range);
  if (r.size() < 3 || (r[0] != '[' && r[0] != '(') || (r.back() != ']' && r.back() != ')')) return false;
  const std::string inner = r.substr(1, r.size() - 2);
  const size_t bar = inner.find('_');
  int64_t a = 0, b = 0;
  if (bar == std::string::npos || !ParseTime(inner.substr(0, bar), &a) || !ParseTime(inner.substr(bar + 1), &b) ||
      b < a)
    return false;
  *seconds = double(b - a) / 1e9;
  return true;
}

bool TamsParseSegments(const std::string& json, std::vector<TamsObject>* out, std::vector<std::string>* refused,
                       std::string* error)
{
  out->clear();
  jsmn_parser p;
  jsmn_init(&p);
  const int count = jsmn_parse(&p, json.c_str(), json.size(), nullptr, 0);
  if (count <= 0 || unsigned(count) > kMaxTokens) {
    *error = count == 0 ? "the segment list is empty" : "the segment list is not JSON";
    return false;
  }
  std::vector<jsmntok_t> tok(size_t(count) + 1);
  jsmn_init(&p);
  if (jsmn_parse(&p, json.c_str(), json.size(), tok.data(), unsigned(tok.size())) != count) {
    *error = "the segment list is not JSON";
    return false;
  }
  const size_t n = size_t(count);
  for (size_t i = 0; i + 1 < n; ++i) {
    const std::string value = TokenText(json, tok[i + 1]);
    if (IsKey(json, tok[i], "statusCode")) {
      const long code = strtol(value.c_str(), nullptr, 10);
      if (code >= 400) {
        *error = "the store answered status " + std::to_string(code);
        return false;
      }
    } else if (IsKey(json, tok[i], "message") && (value == "Forbidden" || value == "unauthorized")) {
      *error = "the store answered \"" + value + "\"";
      return false;
    }
  }
  // Addresses of the first kind, else of the second.
  for (int pass = 0; pass < 2 && out->empty(); ++pass) {
    double seconds = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      const jsmntok_t& key = tok[i];
      if (IsKey(json, key, "timerange")) {
        double s = 0;
        seconds = TamsRangeSeconds(TokenText(json, tok[i + 1]), &s) ? s : 0;
        continue;
      }
      const jsmntok_t* v = nullptr;
      if (pass == 0 && (IsKey(json, key, "url") || IsKey(json, key, "s3_uri"))) {
        v = &tok[i + 1];
      } else if (pass == 1 && IsKey(json, key, "s3_presigned")) {
        // A single address or a list of them: the first is taken.
        v = &tok[i + 1];
        if (v->type == JSMN_ARRAY && v->size > 0 && i + 2 < n) v = &tok[i + 2];
      }
      if (!v || v->type != JSMN_STRING) continue;
      std::string url = TokenText(json, *v);
      // JSON may escape the slashes of an address.
      for (size_t at = url.find("\\/"); at != std::string::npos; at = url.find("\\/", at + 1)) url.erase(at, 1);
      if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
        refused->push_back(url);
        continue;
      }
      out->push_back({url, seconds});
    }
  }
  if (out->empty()) {
    *error = "the segment list names no http or https media object";
    return false;
  }
  return true;
}

} // namespace tsr
