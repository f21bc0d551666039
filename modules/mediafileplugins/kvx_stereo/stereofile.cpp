/*
 * Turns the redirector's XML into eye paths, frame offsets and a sound path, without opening the
 * media files. Backslashes are turned into slashes before a path is taken apart, and relative
 * folders are resolved against the redirector's own. Failure means unreadable XML or a missing
 * Stereo or File0 element; other gaps are left for the caller to judge.
 */
#include "stereofile.h"

#include <sys/stat.h>

#include <tinyxml2.h>

namespace stereo {

namespace {

bool exists(const std::string& path)
{
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Texts written on Windows use "\" between folders.
std::string fixPath(const char* text)
{
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string folderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  // A bare file name still needs a folder, because the result is used as a prefix for other names.
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* childText(const tinyxml2::XMLElement* e, const char* name)
{
  // Null both for a missing element and for one without text; fixPath makes an empty string of
  // either.
  const tinyxml2::XMLElement* c = e->FirstChildElement(name);
  return c ? c->GetText() : nullptr;
}

// The folder of an element: its Dir (relative to the redirector when it is
// not absolute, with a closing "/"), else the redirector's own.
std::string folderFrom(const tinyxml2::XMLElement* e, const std::string& own)
{
  std::string dir = fixPath(childText(e, "Dir"));
  if (dir.empty()) return own;
  if (dir.back() != '/') dir += '/';
  return dir.front() == '/' ? dir : own + dir;
}

} // namespace

bool namesRedirector(const std::string& path)
{
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  for (char& c : tail) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".kv3d";
}

uint32_t loadRedirector(const std::string& path, Redirector* out, std::string* why)
{
  *out = Redirector();
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    *why = std::string("not readable as XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "");
    return 0xFFFFFFFFu;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement("Stereo");
  if (!root) {
    *why = "no Stereo element";
    return 0xFFFFFFFFu;
  }
  if (!root->FirstChildElement("File0")) {
    *why = "no File0 element";
    return 0xFFFFFFFFu;
  }
  const std::string own = folderOf(path);
  for (int i = 0; i < 2; ++i) {
    const tinyxml2::XMLElement* e = root->FirstChildElement(i == 0 ? "File0" : "File1");
    if (!e) break;
    out->eyes = i + 1;
    Eye& eye = out->eye[i];
    const tinyxml2::XMLElement* off = e->FirstChildElement("Offset");
    int v = 0;
    // A missing or non-numeric offset leaves the default in place.
    if (off && off->QueryIntText(&v) == tinyxml2::XML_SUCCESS) eye.offset = v;
    const std::string name = fixPath(childText(e, "Name"));
    // The eye is already counted in eyes, but named stays false, which is how the caller tells it
    // from an absent one.
    if (name.empty()) continue;
    eye.named = true;
    // In /a/s.kv3d, Dir "left" and Name "x.mov" give /a/left/x.mov; if that does not exist,
    // /a/x.mov is tried.
    eye.path = name.front() == '/' ? name : folderFrom(e, own) + name;
    // Moved together with its redirector: the file beside it.
    if (!exists(eye.path)) {
      const std::string beside = own + fileNameOf(name);
      if (exists(beside)) eye.path = beside;
    }
  }
  const tinyxml2::XMLElement* audio = root->FirstChildElement("AudioFile");
  if (!audio) audio = root->FirstChildElement("AudioFile0");
  if (audio) {
    // Only the last part of Name counts, so "snd/t.wav" without a Dir is looked for beside the
    // redirector.
    const std::string name = fileNameOf(fixPath(childText(audio, "Name")));
    if (!name.empty()) out->audioPath = folderFrom(audio, own) + name;
  }
  return 0;
}

} // namespace stereo
