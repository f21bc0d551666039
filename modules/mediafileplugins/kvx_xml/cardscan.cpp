#include "cardscan.h"
#include "cardparse.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include <tinyxml2.h>

#include "kvos.h"

namespace card {

namespace {

bool isDir(const std::string& p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) { return kvOSFileExists(p.c_str()) != 0; }

std::string folderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void parseRoot(const std::string& root, std::vector<Clip>* out)
{
  const std::string profile = root + "/MEDIAPRO.XML";
  if (exists(profile)) parseMediaProfile(profile, out);
}

} // namespace

std::string cardRoot(const std::string& folder, const char* root)
{
  const std::string up = upper(folder);
  const std::string key = std::string("/") + root;
  size_t at = up.find(key);
  while (at != std::string::npos) {
    const size_t end = at + key.size();
    if (end == up.size() || up[end] == '/') return folder.substr(0, end);
    at = up.find(key, at + 1);
  }
  return std::string();
}

bool parseMediaProfile(const std::string& path, std::vector<Clip>* out)
{
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return false;
  std::vector<Clip> found;
  if (!profileClips(doc, folderOf(path), &found)) return false;
  for (Clip& c : found)
    if (exists(c.path)) out->push_back(std::move(c));
  return true;
}

bool parseSmil(const std::string& path, std::vector<Clip>* out)
{
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return false;
  smilRefs(doc, out);
  return true;
}

void scanCard(const std::string& openedName, std::vector<Clip>* out)
{
  const std::string folder = folderOf(openedName);
  const char* rootName = nullptr;
  std::string root = cardRoot(folder, "BPAV");
  if (!root.empty()) rootName = "BPAV";
  else if (!(root = cardRoot(folder, "XDROOT")).empty()) rootName = "XDROOT";
  if (!rootName) return;
  // The folder holding the card root: a CARD* folder stands beside the
  // other cards of the set.
  const std::string cardFolder = root.substr(0, root.size() - strlen(rootName) - 1);
  const size_t slash = cardFolder.rfind('/');
  const std::string cardName = slash == std::string::npos ? cardFolder : cardFolder.substr(slash + 1);
  if (startsNoCase(cardName, "CARD") && slash != std::string::npos) {
    const std::string set = cardFolder.substr(0, slash);
    KV_FIND_DATA e{};
    KVHANDLE h = kvOSFindFirstFile((set + "/*.*").c_str(), &e);
    std::vector<std::string> names;
    if (h != KV_INVALID_HANDLE_VALUE) {
      do {
        const std::string n = e.cFileName;
        if (!n.empty() && n[0] != '.' && (e.dwFileAttributes & KV_FILE_ATTRIBUTE_DIRECTORY)) names.push_back(n);
      } while (kvOSFindNextFile(h, &e));
      kvOSFindClose(h);
    }
    // In name order, so CARD1 comes before CARD2 whatever the directory says.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string cand = set + "/" + n;
      if (startsNoCase(n, "BPAV")) parseRoot(cand, out);
      else if (isDir(cand + "/BPAV")) parseRoot(cand + "/BPAV", out);
      else if (isDir(cand + "/XDROOT")) parseRoot(cand + "/XDROOT", out);
    }
  } else {
    parseRoot(root, out);
  }
  // Edit lists copied beside themselves (A01, A01_2): the shorter name stays.
  auto smiName = [](const Clip& c) -> std::string {
    const size_t slash = c.path.rfind('/'), dot = c.path.rfind('.');
    if (dot == std::string::npos || strncasecmp(c.path.c_str() + dot, ".smi", 4) != 0) return std::string();
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    return upper(c.path.substr(from, dot > from ? dot - from : 0));
  };
  for (size_t i = 0; i < out->size(); ++i) {
    const std::string a = smiName((*out)[i]);
    if (a.empty()) continue;
    for (size_t j = i + 1; j < out->size();) {
      const std::string b = smiName((*out)[j]);
      const size_t n = std::min(a.size(), b.size());
      if (b.empty() || a.compare(0, n, b, 0, n) != 0) {
        ++j;
        continue;
      }
      if (b.size() < a.size()) {
        (*out)[i] = (*out)[j];
        out->erase(out->begin() + long(j));
        --i; // look again from the entry that stayed
        break;
      }
      out->erase(out->begin() + long(j));
    }
  }
}

} // namespace card
