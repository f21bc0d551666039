/*
 * Supplies the XDCAM writers with their plug-in plumbing and two buffers. LoadDictionaries looks
 * beside the plug-in for the MXF dictionary, in the folder ModuleFolder finds, and
 * SendLibraryMessagesToLog routes mxflib's warnings and errors through LibraryMessage under a tag
 * held in one variable for the module. SampleFifo hands out room that the caller fills with
 * samples, and gives them back padded with silence to the count asked for. PictureQueue moves
 * buffers between a waiting and a spare list, so later pictures can reuse the memory of earlier
 * ones.
 */
#include "xdcamframe.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "mfwriterread.h"
#include "mxflib.h"

namespace xdcam {

uint32_t CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

std::string ModuleFolder(const void* symbol)
{
  Dl_info info;
  if (!dladdr(symbol, &info) || !info.dli_fname || !*info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  // A module path without a slash gives an empty folder, which HasTypes answers with false.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

bool HasTypes(const std::string& folder) { return !folder.empty() && kvOSFileExists((folder + "/types.xml").c_str()); }

} // namespace

int LoadDictionaries(const std::string& moduleFolder, const char* warnFormat)
{
  int warnings = 0;
  const auto warn = [&](const char* text) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, warnFormat, text);
    ++warnings;
  };
  std::string folder = moduleFolder;
  if (!HasTypes(folder)) {
    char dir[4096] = {};
    uint32_t len = sizeof dir;
    if (kvCFGValueString(KV_CFG_SHARED, "Brantor", "InstallDirectory", dir, &len, 0) != 0) {
      warn("Unable to find XML files, or open Brantor location key");
      folder.clear();
    } else {
      folder = dir;
    }
    // The current folder is tried only when the setting was unreadable or empty; a named folder
    // without types.xml goes straight to the warning below.
    if (folder.empty()) {
      char cwd[PATH_MAX] = {};
      if (getcwd(cwd, sizeof cwd)) folder = cwd;
    }
  }
  if (!HasTypes(folder)) {
    warn("Unable to find XML Dictionary for the MXF plug in");
    return warnings;
  }
  if (mxflib::LoadTypes(folder + "/types.xml") != 0) warn("Unable to load XML types for the MXF plug in");
  mxflib::LoadDictionary(folder + "/corvanexmldict.xml", false);
  return warnings;
}

namespace {

const char* g_tag = "kvx_MXF";

void LibraryMessage(const char* word, const char* fmt, va_list ap)
{
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  ErrFmtOut(word[0] == 'E' ? KV_SEV_ERROR : KV_SEV_WARNING, 0, 0, "%s(%s): mxflib: %s\n", word, g_tag, text);
}

void Warning(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  LibraryMessage("WARNING", fmt, ap);
  va_end(ap);
}

void Error(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  LibraryMessage("ERROR", fmt, ap);
  va_end(ap);
}

} // namespace

void SendLibraryMessagesToLog(const char* tag)
{
  // Only the pointer is kept, so the tag must outlive the messages; with several writers in one
  // module, the last one constructed names them.
  g_tag = tag;
  mxflib::SetMessageFunctions(nullptr, Warning, Error);
}

bool ShowFilePlugin()
{
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0 || show == 0xFFFFFFFFu) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  return show != 0;
}

uint32_t ReferenceRead(uint32_t type, DFRAME* rec, const char* fileName)
{
  return mfWriterRead(type, rec, fileName);
}

uint8_t* SampleFifo::append(size_t samples)
{
  if (!fits(samples)) return nullptr;
  // reserve makes the buffer at least twice the capacity, so moving the held bytes to the front
  // leaves enough room once fits has passed. With 40040 samples of 2 bytes it is 160160 bytes, and
  // the move happens only after more than 80080 bytes were dropped.
  if (m_end + samples * m_width > m_bytes.size()) {
    memmove(m_bytes.data(), m_bytes.data() + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
  }
  uint8_t* at = m_bytes.data() + m_end;
  // The samples count as held from here, so the caller must fill them before the next take.
  m_end += samples * m_width;
  return at;
}

void SampleFifo::drop(size_t samples)
{
  m_start += std::min(samples, held()) * m_width;
  if (m_start == m_end) m_start = m_end = 0;
}

size_t SampleFifo::take(uint8_t* dst, size_t samples)
{
  const size_t have = std::min(samples, held());
  memcpy(dst, front(), have * m_width);
  memset(dst + have * m_width, 0, (samples - have) * m_width);
  drop(have);
  return have;
}

void PictureQueue::push(const uint8_t* data, size_t size, uint32_t flags)
{
  Picture p;
  if (!m_spare.empty()) {
    p = std::move(m_spare.back());
    m_spare.pop_back();
  }
  p.bytes.assign(data, data + size);
  p.flags = flags;
  m_waiting.push_back(std::move(p));
}

void PictureQueue::pop()
{
  m_spare.push_back(std::move(m_waiting.front()));
  m_waiting.pop_front();
}

void PictureQueue::clear()
{
  while (!m_waiting.empty()) pop();
}

} // namespace xdcam
