#include "tsrurl.h"

#include <ctype.h>

#include <vector>

namespace tsr {

std::string TrimSpace(const std::string& s)
{
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::string LowerCopy(const std::string& s)
{
  std::string out(s);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
  return StartsWith(LowerCopy(text), LowerCopy(prefix));
}

bool IsOnlineHLSURL(const char* text)
{
  if (!text || !*text) return false;
  const std::string l = LowerCopy(text);
  return (StartsWith(l, "http://") || StartsWith(l, "https://")) && l.find(".m3u8") != std::string::npos;
}

bool HasURLScheme(const std::string& r)
{
  const size_t colon = r.find(':');
  if (r.empty() || colon == std::string::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(r[i]);
    if (!isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string URLScheme(const std::string& url)
{
  const size_t at = url.find("://");
  if (url.size() < 3 || at == std::string::npos) return std::string();
  return url.substr(0, at);
}

std::string URLOrigin(const std::string& url)
{
  const size_t sep = url.find("://");
  if (url.size() < 3 || sep == std::string::npos) return std::string();
  const size_t a = sep + 3;
  if (a < url.size()) {
    const size_t slash = url.find('/', a);
    if (slash != std::string::npos) return url.substr(0, slash);
  }
  const size_t q = url.find('?', a);
  if (q != std::string::npos) return url.substr(0, q);
  return url;
}

std::string URLDirectory(const std::string& url)
{
  const size_t cut = url.find_first_of("?#");
  const std::string s = cut == std::string::npos ? url : url.substr(0, cut);
  const size_t sep = s.find("://");
  const size_t m = (s.size() >= 3 && sep != std::string::npos) ? sep + 3 : 0;
  const size_t last = s.rfind('/');
  if (!s.empty() && last != std::string::npos && last >= m) return s.substr(0, last + 1);
  return URLOrigin(url) + "/";
}

std::string NormalizeURLPath(const std::string& url)
{
  const size_t sep = url.find("://");
  if (url.size() <= 2 || sep == std::string::npos || sep + 3 >= url.size()) return url;
  const size_t slash = url.find('/', sep + 3);
  if (slash == std::string::npos) return url;
  const std::string origin = url.substr(0, slash);
  const std::string rest = url.substr(slash);
  const size_t q = rest.find_first_of("?#");
  const std::string suffix = q == std::string::npos ? std::string() : rest.substr(q);
  const std::string path = q == std::string::npos ? rest : rest.substr(0, q);
  std::vector<std::string> kept;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    const std::string piece = path.substr(at, next - at);
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    at = next + 1;
  }
  std::string out = origin + "/";
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  return out + suffix;
}

std::string ResolveURL(const std::string& base, const std::string& reference)
{
  const std::string r = TrimSpace(reference);
  if (r.empty()) return std::string();
  if (HasURLScheme(r)) return r;
  if (StartsWith(r, "//")) return URLScheme(base) + ":" + r;
  if (StartsWith(r, "/")) return URLOrigin(base) + r;
  return NormalizeURLPath(URLDirectory(base) + r);
}

}  // namespace tsr
