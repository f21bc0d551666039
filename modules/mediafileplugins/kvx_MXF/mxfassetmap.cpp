// The sound of a digital-cinema or interoperable master package: the asset
// map and the composition playlists of the picture track file's folder name
// the sound track file, which is opened as the audio child at position 0.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "kvos.h"
#include "mxfassetmap.h"
#include "mxfclippath.h"
#include "mxfinternal.h"
#include "mxfurn.h"

using namespace mxfplug;

namespace {

// Package documents are small; anything larger is not read.
constexpr int64_t kMaxPackageXml = 16 * 1024 * 1024;

bool ReadXml(const std::string& path, std::string* out)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size > kMaxPackageXml) {
    std::string text = "Package document too large, not read: " + path;
    Error(text.c_str());
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return true;
}

void NotXml(const char* what, const std::string& path)
{
  std::string text = std::string(what) + " is not XML: " + path;
  Error(text.c_str());
}

// "urn:uuid:" and a 16-byte material number.
std::string UrnOf(const uint8_t* m)
{
  uint8_t umid[32] = {};
  std::memcpy(umid + 16, m, 16);
  char b[kUrnUuidSize];
  format_urn_uuid(b, umid);
  return b;
}

}  // namespace

bool CMFMXF::MxfOpenAssetMapAudio(const char* path, uint32_t access, uint32_t shareMode, void* security,
                                  uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  std::string full = path ? path : "";
  for (char& c : full)
    if (c == '\\') c = '/';
  size_t slash = full.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);

  // The asset map, by the spellings packages use.
  static const char* const kNames[] = {"assetmap", "assetmap.xml", "assetmap.XML", "Assetmap", "Assetmap.xml",
                                       "Assetmap.XML", "ASSETMAP", "ASSETMAP.xml", "ASSETMAP.XML"};
  std::string assetMap, bytes;
  for (const char* n : kNames) {
    const std::string candidate = folder + n;
    if (!ReadXml(candidate, &bytes)) continue;
    if (MxfAssetMapPath(bytes.data(), bytes.size(), std::string(), nullptr) == kMxfXmlBad) {
      NotXml("Asset map", candidate);
      continue;
    }
    assetMap.swap(bytes);
    break;
  }
  if (assetMap.empty()) return false;
  // The file's own sound stays when the package gives none.
  const uint16_t own = m_audio.wfx.channels;
  m_audio.wfx.channels = 0;
  if (full.empty()) {
    m_audio.wfx.channels = own;
    return false;
  }
  if (m_sideFileSearch) {
    m_audio.wfx.channels = own;
    return true;
  }
  m_sideFileSearch = 1;

  const std::string urn = m_sourceUrn[0] ? std::string(m_sourceUrn) : UrnOf(m_sourceMaterial);
  m_soundTrackId.clear();
  bool found = false;
  std::vector<std::string> playlists;
  KV_FIND_DATA e{};
  // Playlists spelled .xml or .XML (a file system that tells case apart).
  for (const char* pattern : {"*.xml", "*.XML"}) {
    KVHANDLE h = kvOSFindFirstFile((folder + pattern).c_str(), &e);
    if (h == KV_INVALID_HANDLE_VALUE) continue;
    do {
      if (!(e.dwFileAttributes & KV_FILE_ATTRIBUTE_DIRECTORY)) playlists.emplace_back(e.cFileName);
    } while (kvOSFindNextFile(h, &e));
    kvOSFindClose(h);
  }
  std::sort(playlists.begin(), playlists.end());
  for (const std::string& name : playlists) {
    const std::string candidate = folder + name;
    if (!ReadXml(candidate, &bytes)) continue;
    MxfPackageXmlResult r = MxfPlaylistSoundId(bytes.data(), bytes.size(), urn, &m_soundTrackId);
    // A broken document of the folder is reported and passed over: it does
    // not hide the playlists beside it.
    if (r == kMxfXmlBad) {
      NotXml("Package document", candidate);
      continue;
    }
    if (r == kMxfXmlFound) {
      found = true;
      break;
    }
  }

  if (found) {
    std::string named;
    if (MxfAssetMapPath(assetMap.data(), assetMap.size(), m_soundTrackId, &named) == kMxfXmlFound) {
      std::string real;
      if (MxfResolveClipPath(folder, named, &real) == kMxfPathInside && !MxfOpenChain::Refuses(real)) {
        m_assetPath = real;
        const SideOpenArgs args{access, shareMode, security, creation, flagsAndAttributes, fileType};
        if (CMFMXF* child = OpenSideChild(real, args, true)) {
          if (child->m_essenceKind == 14 || child->m_essenceKind == 9) {
            m_sideFile[0] = child;
            m_audioFilesStereo = 0;
            const uint16_t ch = child->m_audInfo.wfx.channels ? child->m_audInfo.wfx.channels
                                                              : child->m_audio.wfx.channels;
            if (ch == 1 || child->m_monoTrack) {
              m_audio.wfx.channels = static_cast<uint16_t>(m_audio.wfx.channels + 1);
              m_audioFilesMono = 1;
            } else {
              m_audio.wfx.channels = static_cast<uint16_t>(m_audio.wfx.channels + ch);
              m_audioFilesMono = 0;
              m_audioFilesMulti = 1;
            }
          } else {
            DropSideChild(child);
          }
        }
      }
    }
  }
  m_sideFileSearch = 0;
  if (!m_sideFile[0]) m_audio.wfx.channels = own;
  TakeSideAudioFormat(true);
  return true;
}
