// Library entry and hardware scan. The load hook records where libdevio.so
// lives, so that libraries and files of the suite are found by full path in
// the program's own folders; it moves, renames or deletes no files. The
// scan, run once by the first avOpen, logs the processor and the PCI
// devices from /proc/cpuinfo and sysfs.
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deviobase.h"

namespace {

char g_moduleDir[KV_MAX_PATH] = "";

__attribute__((constructor)) void devioLoad()
{
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&devioLoad), &info) && info.dli_fname && info.dli_fname[0] == '/') {
    snprintf(g_moduleDir, sizeof g_moduleDir, "%s", info.dli_fname);
    if (char* slash = strrchr(g_moduleDir, '/')) slash[1] = '\0';
  }
}

__attribute__((destructor)) void devioUnload() { DevioDebugListClose(); }

// First line of a small sysfs file, without its line end ("" when unreadable).
std::string readLine(const std::string& path)
{
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return std::string();
  char buf[512];
  std::string s;
  if (fgets(buf, sizeof buf, f)) s = buf;
  fclose(f);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Value of "KEY=value" in a uevent file.
std::string ueventValue(const std::string& path, const char* key)
{
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return std::string();
  char buf[512];
  std::string out;
  const size_t n = strlen(key);
  while (fgets(buf, sizeof buf, f))
    if (strncmp(buf, key, n) == 0 && buf[n] == '=') {
      out = buf + n + 1;
      break;
    }
  fclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// "0x10de" -> "10DE".
std::string hexId(const std::string& v)
{
  std::string s = (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) ? v.substr(2) : v;
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

} // namespace

const char* DevioModuleDir() { return g_moduleDir; }

int32_t ScanHardware(const char* cpuinfo, const char* pciRoot)
{
  if (!cpuinfo) cpuinfo = "/proc/cpuinfo";
  if (!pciRoot) pciRoot = "/sys/bus/pci/devices";

  std::string cpu;
  if (FILE* f = fopen(cpuinfo, "re")) {
    char line[512];
    while (fgets(line, sizeof line, f)) {
      if (strncmp(line, "model name", 10) != 0) continue;
      const char* colon = strchr(line, ':');
      if (!colon) continue;
      cpu = colon + 1;
      break;
    }
    fclose(f);
  }
  while (!cpu.empty() && (cpu.back() == '\n' || cpu.back() == ' ')) cpu.pop_back();
  size_t lead = cpu.find_first_not_of(" \t");
  cpu = lead == std::string::npos ? std::string() : cpu.substr(lead);
  ErrOut("CPU found: %s\n", cpu.c_str());

  DIR* d = opendir(pciRoot);
  if (!d) return 0;
  std::vector<std::string> devices;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') devices.push_back(e->d_name);
  closedir(d);
  std::sort(devices.begin(), devices.end());

  ErrOut("\nHardware found on PCI Bus...\n");
  int n = 0;
  for (const std::string& slot : devices) {
    const std::string dir = std::string(pciRoot) + "/" + slot;
    const std::string vendor = hexId(readLine(dir + "/vendor"));
    const std::string device = hexId(readLine(dir + "/device"));
    const std::string cls = hexId(readLine(dir + "/class"));
    std::string driver = ueventValue(dir + "/uevent", "DRIVER");
    std::string description = "PCI class " + cls + (driver.empty() ? "" : " (" + driver + ")");
    std::string location = ueventValue(dir + "/uevent", "PCI_SLOT_NAME");
    if (location.empty()) location = slot;
    std::string hardwareId = "PCI\\VEN_" + vendor + "&DEV_" + device;
    ErrOut("%d. %s %s %s %s\n", ++n, description.c_str(), location.c_str(), dir.c_str(), hardwareId.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The av* entries that other parts of devio reach through their service
// tables (the monitor paths open, configure and close handles of their own).

#include "devio.h"
#include "deviomode.h"
#include "deviomonitor.h"
#include "kvnetio.h"
#include "pixconv.h"

namespace {

AvHandle* monitorOpen(uint32_t videoMask, uint32_t audioMask, uint32_t flags, XJQVIDEO* video, XJQAUDIO* audio,
                      uint32_t value, void* window)
{
  return avOpen(videoMask, audioMask, flags, video, audio, value, window);
}
uint32_t monitorSetInfo(AvHandle* h, uint32_t mask, uint32_t kind, void* record)
{
  return avSetInfo(&h, mask, kind, record);
}
uint32_t monitorSetMode(AvHandle* h, MEDIACMD* cmd) { return avSetMode(&h, cmd); }
// Items a board passes on to its display monitor (window set-up, display
// switch) reach it only through this entry.
int32_t monitorHandleSetMode(AvHandle* h, MEDIACMD* cmd) { return int32_t(avSetMode(&h, cmd)); }

// The still effects come from pixconv, whose sizes are signed: a size past
// INT32_MAX would turn negative there (and a negative height counts by its
// magnitude), so it is refused here.
bool fitsInt(uint32_t v) { return v <= uint32_t(INT32_MAX); }

int32_t monitorChangeField(uint8_t* data, int32_t mode, uint32_t width, uint32_t height, uint32_t bytesPerLine,
                           const uint8_t* still)
{
  if (!fitsInt(width) || !fitsInt(height) || !fitsInt(bytesPerLine)) return PC_ERR_SIZE;
  return int32_t(ccnvt_change_field_yuv(data, mode, int32_t(width), int32_t(height), int32_t(bytesPerLine), still));
}
int32_t monitorDissolve(uint8_t* data, const uint8_t* still, uint32_t bytesPerLine, uint32_t width, uint32_t fourcc,
                        uint32_t height)
{
  if (!fitsInt(width) || !fitsInt(height) || !fitsInt(bytesPerLine)) return 0;
  return ccnvt_copy_dissolve(data, still, int32_t(bytesPerLine), int32_t(width), fourcc, int32_t(height));
}

void* netOpen(uint32_t n, const XJQVIDEO* v, const XJQAUDIO* a, const XJQINFO* i, uint32_t fcc, char* why)
{
  return KVNetIO_AmbrelOpen(n, v, a, i, fcc, why);
}
int32_t netAddVideo(void* s, DFRAME* f, uint32_t flags)
{
  return kvnetioAddVideo(static_cast<NetIOSenderHandle*>(s), f, flags);
}
int32_t netAddAudio(void* s, DFRAME* f, uint32_t pair, uint32_t flags)
{
  return kvnetioAddAudio(static_cast<NetIOSenderHandle*>(s), f, pair, flags);
}
int32_t netClose(void* s) { return s ? kvnetioCloseSender(static_cast<NetIOSenderHandle*>(s)) : 0; }

__attribute__((constructor)) void devioBindServices()
{
  g_devioNetIO.ambrelOpen = netOpen;
  g_devioNetIO.addVideo = netAddVideo;
  g_devioNetIO.addAudio = netAddAudio;
  g_devioNetIO.closeSender = netClose;
  g_devioServices.closeHandle = avClose;
  g_devioMonitorServices.open = monitorOpen;
  g_devioMonitorServices.setInfo = monitorSetInfo;
  g_devioMonitorServices.setMode = monitorSetMode;
  g_devioMonitorServices.changeField = monitorChangeField;
  g_devioMonitorServices.dissolve = monitorDissolve;
  g_devioModeHooks.handleSetMode = monitorHandleSetMode;
}

} // namespace
