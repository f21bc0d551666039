// Paths that a clip's own files name (locators, asset maps, playlists,
// essence lists) are opened only inside the clip's folder tree, and a chain
// of parent and child objects never opens one file twice.
#pragma once

#include <cstddef>
#include <string>

// Outcome of resolving a named path.
enum MxfClipPathResult {
  kMxfPathInside = 0,    // *out is the real path of an existing file inside the folder tree
  kMxfPathMissing = 1,   // inside the tree, but no such file
  kMxfPathRefused = -1,  // escapes the tree (absolute elsewhere, "..", a link out) or is unusable
};

// Resolves `name`, relative to `folder` or absolute, with '\\' read as '/',
// "." and ".." resolved and links followed, and checks that the file lies
// inside the real folder `folder` or below it. A refused path is logged
// once here ("WARNING(kvx_Mxf): ..."), so that every caller reports alike.
MxfClipPathResult MxfResolveClipPath(const std::string& folder, const std::string& name, std::string* out);

// The files of the objects that are opening one another on this thread
// (a parent discovering its children). Entering pushes the real path of a
// file for the lifetime of the guard.
class MxfOpenChain {
public:
  static constexpr size_t kMaxDepth = 8;
  explicit MxfOpenChain(const std::string& path);
  ~MxfOpenChain();
  MxfOpenChain(const MxfOpenChain&) = delete;
  MxfOpenChain& operator=(const MxfOpenChain&) = delete;
  // True when `path` names a file already open in the chain, or the chain
  // is as deep as allowed; logs why.
  static bool Refuses(const std::string& path);
  static size_t Depth();

private:
  bool m_pushed = false;
};
