// URL helpers of the HLS side: whether a name is a remote HLS playlist, and
// the resolution of the names a playlist lists against its own URL. Plain
// string work over scheme "://" authority path ["?" or "#" ...].
#pragma once

#include <string>

namespace tsr {

bool IsOnlineHLSURL(const char* text);
std::string ResolveURL(const std::string& base, const std::string& reference);
std::string URLScheme(const std::string& url);
std::string URLOrigin(const std::string& url);
std::string URLDirectory(const std::string& url);
std::string NormalizeURLPath(const std::string& url);
bool HasURLScheme(const std::string& reference);
std::string TrimSpace(const std::string& text);
std::string LowerCopy(const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

}  // namespace tsr
