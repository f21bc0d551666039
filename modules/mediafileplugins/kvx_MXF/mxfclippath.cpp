// Containment of paths named inside a clip's files, and the guard against
// files that name themselves or their parents.
#include "mxfclippath.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include "mxfinternal.h"

namespace {

// Decides whether a path named by a clip may be opened, and tracks the files being opened on the
// current thread. A name is normalised, resolved to its real path and compared with the real clip
// folder; a file that does not exist is judged by its spelling instead. The open chain compares
// real paths too, so one file reached through different links counts as the same. Refuses only
// checks, while constructing a MxfOpenChain adds the entry.
std::string RealPath(const std::string& p)
{
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// "." and ".." resolved by name; `p` is absolute.
std::string Lexical(const std::string& p)
{
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root stays at the root, as in the file system: "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool Inside(const std::string& root, const std::string& p)
{
  if (p.size() <= root.size() || p.compare(0, root.size(), root) != 0) return false;
  // The character after the prefix must be a separator, or "/clip2/x" would pass as inside
  // "/clip". The root itself does not count as inside.
  return root == "/" || p[root.size()] == '/';
}

void Refuse(const std::string& why, const std::string& name, const std::string& folder = std::string())
{
  std::string text = why + ": " + name;
  if (!folder.empty()) text += " (clip folder " + folder + ")";
  mxfplug::Warn(text.c_str());
}

thread_local std::vector<std::string> t_chain;

}  // namespace

MxfClipPathResult MxfResolveClipPath(const std::string& folder, const std::string& name, std::string* out)
{
  if (out) out->clear();
  if (name.empty()) return kMxfPathMissing;
  std::string s = name;
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.compare(0, 7, "file://") == 0) s = s.substr(7);
  // The C calls below stop at a NUL, so a name holding one would be checked in a shortened form.
  if (s.find('\0') != std::string::npos || s.size() >= PATH_MAX) {
    Refuse("Refused an unusable path named in the clip", name);
    return kMxfPathRefused;
  }
  // A drive letter names a place on another system: never inside the clip.
  if (s.size() > 1 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z')) {
    Refuse("Refused a path outside the clip folder", name);
    return kMxfPathRefused;
  }
  std::string root = RealPath(folder.empty() ? "." : folder);
  if (root.empty()) {
    Refuse("Refused a path of a clip whose folder cannot be resolved", name, folder);
    return kMxfPathRefused;
  }
  std::string candidate = s[0] == '/' ? s : root + "/" + s;
  std::string real = RealPath(candidate);
  if (real.empty()) {
    // Missing: judged by name, so that an escape is still reported.
    if (!Inside(root, Lexical(candidate))) {
      Refuse("Refused a path outside the clip folder", name, root);
      return kMxfPathRefused;
    }
    return kMxfPathMissing;
  }
  // Compared after links are followed, so a link within the folder that leads out of it is
  // refused.
  if (!Inside(root, real)) {
    Refuse("Refused a path outside the clip folder", name, root);
    return kMxfPathRefused;
  }
  struct stat st {};
  // A folder or device counts as missing; only regular files are handed out.
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kMxfPathMissing;
  if (out) *out = real;
  return kMxfPathInside;
}

MxfOpenChain::MxfOpenChain(const std::string& path)
{
  std::string real = RealPath(path);
  if (real.empty()) real = path;
  for (const auto& p : t_chain)
    if (p == real) return;
  t_chain.push_back(real);
  m_pushed = true;
}

MxfOpenChain::~MxfOpenChain()
{
  // Removes the last entry, whichever it is, so guards must end in the reverse order of their
  // creation, on the same thread.
  if (m_pushed && !t_chain.empty()) t_chain.pop_back();
}

size_t MxfOpenChain::Depth() { return t_chain.size(); }

bool MxfOpenChain::Refuses(const std::string& path)
{
  if (t_chain.size() >= kMaxDepth) {
    Refuse("Refused a file nested too deeply in the clip", path);
    return true;
  }
  std::string real = RealPath(path);
  // Falls back to the path as written, as the constructor does, so that unresolvable paths still
  // compare equal.
  if (real.empty()) real = path;
  for (const auto& p : t_chain)
    if (p == real) {
      Refuse("Refused a file that names itself or a file that opened it", path);
      return true;
    }
  return false;
}
