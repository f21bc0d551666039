// Companion audio of a picture file: "clip.wav" beside "clip.mov" (or
// "clip.WAV"), and the pair files "clip.a34.wav" ... "clip.afg.wav" that
// carry channels 3 and up.
#include "kvos.h"

#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kResultCapacity = 4096;  // callers' result buffers

bool isFile(const std::string& p)
{
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The extensions asked for: ".wav", or a pattern list such as
// ".wav;*.bwf;*.WAV" (as the file-type patterns come without their first
// character).
std::vector<std::string> extensionsOf(const char* ext)
{
  std::vector<std::string> out;
  const std::string list = ext && *ext ? ext : ".wav";
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    std::string e = list.substr(at, end - at);
    while (!e.empty() && (e[0] == '*' || e[0] == ' ')) e.erase(0, 1);
    if (e.size() > 1 && e[0] == '.' && e.find_first_of("*?/") == std::string::npos) out.push_back(e);
    at = end + 1;
  }
  return out;
}

// The entry of folder named `name` ignoring case, or empty.
std::string findNoCase(const std::string& folder, const std::string& name)
{
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d))
    if (strcasecmp(e->d_name, name.c_str()) == 0 && isFile(folder + e->d_name)) {
      found = e->d_name;
      break;
    }
  ::closedir(d);
  return found;
}

// Pair-file infix of pair i (1..7): channels 2i+1 and 2i+2 in hexadecimal,
// ".afg" for the eighth pair.
std::string pairInfix(int i)
{
  static const char kDigits[] = "0123456789abcdefg";
  return std::string(".a") + kDigits[2 * i + 1] + kDigits[2 * i + 2];
}

} // namespace

uint32_t FindAudioForVideo(const char* path, char* ext, char* result)
{
  const std::vector<std::string> exts = extensionsOf(ext);
  auto none = [&]() {
    if (ext) ext[0] = '\0';
    if (result) result[0] = '\0';
    return KV_FINDAUDIO_NONE;
  };
  if (!path || !*path || exts.empty()) return none();
  const std::string p = path;
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  const std::string file = p.substr(folder.size());
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return none();
  const std::string stem = file.substr(0, dot), own = file.substr(dot);
  // An audio file has no companion audio of its own.
  for (const std::string& e : exts)
    if (strcasecmp(e.c_str(), own.c_str()) == 0) return none();
  if (!isFile(p)) return none();

  for (const std::string& e : exts) {
    bool exact = isFile(folder + stem + e);
    std::string name = exact ? stem + e : findNoCase(folder, stem + e);
    if (name.empty()) continue;
    const std::string foundExt = name.substr(stem.size());
    // Pairs beyond the first, consecutive from ".a34".
    int pairs = 1;
    while (pairs < 8 && (isFile(folder + stem + pairInfix(pairs) + foundExt) ||
                         !findNoCase(folder, stem + pairInfix(pairs) + foundExt).empty()))
      ++pairs;
    const std::string base = folder + stem;
    if (base.size() >= kResultCapacity) return none();
    if (result) memcpy(result, base.c_str(), base.size() + 1);
    // The found spelling has the length of the pattern, so it fits where the
    // list was.
    if (ext) memcpy(ext, foundExt.c_str(), foundExt.size() + 1);
    if (pairs >= 5) return KV_FINDAUDIO_PAIRS_16;
    if (pairs >= 3) return KV_FINDAUDIO_PAIRS_8;
    if (pairs == 2) return KV_FINDAUDIO_PAIRS_4;
    return exact ? KV_FINDAUDIO_FOUND : KV_FINDAUDIO_FOUND_ALT;
  }
  return none();
}
