#include "bluevelvet.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "boardsim.h"

using boardsim::Device;
using boardsim::Kit;

namespace {

struct BlueObject {
  std::shared_ptr<Device> dev;   // null until attached
  int deviceNumber = 0;
  std::map<int, uint32_t> props; // set through this object
};

std::atomic<int> g_live{0};

struct SerialFifos {
  std::mutex lock;
  std::map<std::pair<int, uint32_t>, std::deque<uint8_t>> in;   // device id, port
  std::map<std::pair<int, uint32_t>, std::vector<uint8_t>> out;
};
SerialFifos& serial()
{
  static SerialFifos s;
  return s;
}

BlueObject* obj(BLUEVELVETC_HANDLE h) { return static_cast<BlueObject*>(h); }

// The attached, present card of a handle; null (and nothing logged) otherwise.
Device* card(BLUEVELVETC_HANDLE h)
{
  BlueObject* o = obj(h);
  if (!o || !o->dev || !o->dev->Present()) return nullptr;
  return o->dev.get();
}

uint32_t streamInfo(const Device& d)
{
  const auto& s = d.Desc();
  uint32_t def = (uint32_t)(s.sdiOutputs & 0xF) | (uint32_t)(s.sdiInputs & 0xF) << 4;
  return (uint32_t)d.Feature("streaminfo", def);
}

uint32_t portOf(uint32_t port) { return port & 0x3u; }

} // namespace

extern "C" {

BLUEVELVETC_HANDLE bfcFactory()
{
  ++g_live;
  return new BlueObject;
}

void bfcDestroy(BLUEVELVETC_HANDLE h)
{
  if (!h) return;
  --g_live;
  delete obj(h);
}

int bfcEnumerate(BLUEVELVETC_HANDLE h, int* count)
{
  if (!h || !count) return BLUE_FAIL;
  int n = 0;
  for (const auto& d : boardsim::BoardSimDevices(Kit::Bluefish))
    if (d->Present()) ++n;
  *count = n;
  return BLUE_OK;
}

int bfcAttach(BLUEVELVETC_HANDLE h, int deviceNumber)
{
  BlueObject* o = obj(h);
  if (!o || deviceNumber < 1) return BLUE_FAIL;
  // Present cards in driver order: a vanished card no longer counts.
  int n = 0;
  for (const auto& d : boardsim::BoardSimDevices(Kit::Bluefish)) {
    if (!d->Present()) continue;
    if (++n == deviceNumber) {
      o->dev = d;
      o->deviceNumber = deviceNumber;
      o->props.clear();
      d->Log("bfcAttach " + std::to_string(deviceNumber));
      return BLUE_OK;
    }
  }
  return BLUE_NO_CARD;
}

int bfcDetach(BLUEVELVETC_HANDLE h)
{
  BlueObject* o = obj(h);
  if (!o || !o->dev) return BLUE_FAIL;
  if (o->dev->Present()) o->dev->Log("bfcDetach");
  o->dev.reset();
  o->deviceNumber = 0;
  return BLUE_OK;
}

int bfcQueryCardProperty32(BLUEVELVETC_HANDLE h, int property, uint32_t* value)
{
  Device* d = card(h);
  if (!d || !value) return BLUE_FAIL;
  if (d->Feature("fail.query." + std::to_string(property), 0)) return BLUE_FAIL;
  switch (property) {
  case BLUE_PROP_PRODUCT_ID: *value = (uint32_t)d->Feature("product", d->Desc().modelId); return BLUE_OK;
  case BLUE_PROP_STREAM_INFO: *value = streamInfo(*d); return BLUE_OK;
  case BLUE_PROP_INPUT_VIDEO_MODE:
    *value = d->InputSignal(1) ? (uint32_t)d->Feature("inputmode", BLUE_INVALID_VIDEO_MODE) : BLUE_INVALID_VIDEO_MODE;
    return BLUE_OK;
  default: break;
  }
  auto it = obj(h)->props.find(property);
  *value = it == obj(h)->props.end() ? 0 : it->second;
  return BLUE_OK;
}

int bfcSetCardProperty32(BLUEVELVETC_HANDLE h, int property, uint32_t value)
{
  Device* d = card(h);
  if (!d) return BLUE_FAIL;
  if (d->Feature("fail.set." + std::to_string(property), 0)) return BLUE_FAIL;
  obj(h)->props[property] = value;
  d->Log("bfcSetCardProperty32 " + std::to_string(property) + "=" + std::to_string(value));
  return BLUE_OK;
}

int bfcGetCardSerialNumber(BLUEVELVETC_HANDLE h, char* buffer, uint32_t length)
{
  Device* d = card(h);
  if (!d || !buffer || length == 0) return BLUE_FAIL;
  snprintf(buffer, length, "%llu", (unsigned long long)d->Desc().serial);
  return BLUE_OK;
}

int bfcGetCardFwVersion(BLUEVELVETC_HANDLE h, uint32_t* version)
{
  Device* d = card(h);
  if (!d || !version) return BLUE_FAIL;
  *version = (uint32_t)d->Feature("firmware", d->Desc().driver[0]);
  return BLUE_OK;
}

int bfcQueryCardType(BLUEVELVETC_HANDLE h, int* cardType, int)
{
  Device* d = card(h);
  if (!d || !cardType) return BLUE_FAIL;
  *cardType = (int)d->Feature("cardtype", 33);
  return BLUE_OK;
}

const char* bfcUtilsGetStringForBlueProductId(uint32_t productId)
{
  switch (productId) {
  case 4: return "Epoch Neutron";
  case 5: return "Epoch Supernova";
  case 6: return "Epoch Supernova 2i2o";
  case 26: return "Kronos K8";
  case 27: return "Kronos 8 inputs";
  case 28: return "Kronos 8 outputs";
  default: return "Unknown product";
  }
}

const char* bfcUtilsGetStringForCardType(int cardType)
{
  switch (cardType) {
  case 7: return "Deepblue LT";
  case 9: return "Epoch 2K";
  case 33: return "Super Nova";
  case 39: return "Kronos K8";
  default: return "Unknown card";
  }
}

int bfcSerialPortWrite(BLUEVELVETC_HANDLE h, uint32_t port, const uint8_t* data, uint32_t length)
{
  Device* d = card(h);
  if (!d || (!data && length)) return BLUE_FAIL;
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto& out = s.out[{d->Id(), portOf(port)}];
  out.insert(out.end(), data, data + length);
  return (int)length;
}

int bfcSerialPortWaitForInputData(BLUEVELVETC_HANDLE h, uint32_t port, uint32_t* available)
{
  Device* d = card(h);
  if (!d || !available) return BLUE_FAIL;
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.in.find({d->Id(), portOf(port)});
  *available = it == s.in.end() ? 0 : (uint32_t)it->second.size();
  return BLUE_OK;
}

int bfcSerialPortRead(BLUEVELVETC_HANDLE h, uint32_t port, uint8_t* buffer, uint32_t length)
{
  Device* d = card(h);
  if (!d || (!buffer && length)) return BLUE_FAIL;
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto& in = s.in[{d->Id(), portOf(port)}];
  uint32_t n = 0;
  for (; n < length && !in.empty(); ++n) {
    buffer[n] = in.front();
    in.pop_front();
  }
  return (int)n;
}

} // extern "C"

void BlueSimSerialFeed(int deviceId, uint32_t port, const std::vector<uint8_t>& bytes)
{
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto& in = s.in[{deviceId, portOf(port)}];
  in.insert(in.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> BlueSimSerialSent(int deviceId, uint32_t port)
{
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.out.find({deviceId, portOf(port)});
  return it == s.out.end() ? std::vector<uint8_t>() : it->second;
}

int BlueSimLiveHandles() { return g_live.load(); }

void BlueSimReset()
{
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  s.in.clear();
  s.out.clear();
}

namespace {

struct ModeRaster {
  uint32_t width, height;
  bool interlaced;
};

// Rasters of the driver's modes (see the board's mode table).
bool rasterOf(uint32_t mode, ModeRaster* r)
{
  switch (mode) {
  case 0: *r = {720, 576, true}; return true;
  case 1: *r = {720, 486, true}; return true;
  case 2: case 3: case 16: case 17: case 18: case 29: case 30: case 31: *r = {1280, 720, false}; return true;
  case 4: case 5: case 8: case 9: case 10: case 23: case 24: case 25: *r = {1920, 1080, mode >= 8 && mode <= 10}; return true;
  case 6: case 7: case 11: case 12: case 13: case 26: case 27: case 28: case 42: *r = {1920, 1080, false}; return true;
  case 14: case 15: *r = {2048, 1556, false}; return true;
  case 19: case 20: case 21: case 22: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
  case 41: case 43: *r = {2048, 1080, false}; return true;
  default: return false;
  }
}

// Bytes of one line of w pixels in a memory format; 0 for an unknown one.
uint32_t lineBytes(uint32_t mf, uint32_t w)
{
  switch (mf) {
  case 1: case 3: return (w + 47) / 48 * 128;   // 10-bit 4:2:2, 6 pixels in 16 bytes
  case 2: case 8: return 2 * w;
  case 0: case 4: case 5: case 6: case 7: return 4 * w;
  case 9: return 3 * w;
  case 10: case 18: return 6 * w;
  case 11: case 19: return 8 * w;
  default: return 0;
  }
}

} // namespace

extern "C" {

int bfcGetVideoWidth(uint32_t mode, uint32_t* width)
{
  ModeRaster r;
  if (!width || !rasterOf(mode, &r)) return BLUE_FAIL;
  *width = r.width;
  return BLUE_OK;
}

int bfcGetVideoHeight(uint32_t mode, uint32_t update, uint32_t* lines)
{
  ModeRaster r;
  if (!lines || !rasterOf(mode, &r)) return BLUE_FAIL;
  *lines = update == 0 && r.interlaced ? r.height / 2 : r.height;
  return BLUE_OK;
}

int bfcGetVideoBytesPerLine(uint32_t mode, uint32_t, uint32_t memoryFormat, uint32_t* bytes)
{
  ModeRaster r;
  if (!bytes || !rasterOf(mode, &r) || lineBytes(memoryFormat, r.width) == 0) return BLUE_FAIL;
  *bytes = lineBytes(memoryFormat, r.width);
  return BLUE_OK;
}

int bfcGetVideoBytesPerFrame(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes)
{
  uint32_t bpl = 0, lines = 0;
  if (!bytes || bfcGetVideoBytesPerLine(mode, update, memoryFormat, &bpl) != BLUE_OK ||
      bfcGetVideoHeight(mode, update, &lines) != BLUE_OK)
    return BLUE_FAIL;
  *bytes = bpl * lines;
  return BLUE_OK;
}

int bfcGetVideoBytesPerFrameGolden(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes)
{
  uint32_t b = 0;
  if (!bytes || bfcGetVideoBytesPerFrame(mode, update, memoryFormat, &b) != BLUE_OK) return BLUE_FAIL;
  *bytes = (b + 4095u) & ~4095u;
  return BLUE_OK;
}

int bfcGetVancHeight(uint32_t mode, uint32_t update, uint32_t* lines)
{
  ModeRaster r;
  if (!lines || !rasterOf(mode, &r)) return BLUE_FAIL;
  uint32_t l = r.height == 486 ? 20 : r.height == 576 ? 22 : r.height == 720 ? 25 : 41;
  *lines = update == 0 && r.interlaced ? l / 2 : l;
  return BLUE_OK;
}

} // extern "C"

extern "C" {

int bfcGetVideoInfo(uint32_t mode, uint32_t update, uint32_t, uint32_t* a, uint32_t* height, uint32_t* width,
                    uint32_t* b, uint32_t* c)
{
  uint32_t w = 0, lines = 0;
  if (bfcGetVideoWidth(mode, &w) != BLUE_OK || bfcGetVideoHeight(mode, update, &lines) != BLUE_OK) return BLUE_FAIL;
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  if (height) *height = lines;
  if (width) *width = w;
  return BLUE_OK;
}

static int logged(BLUEVELVETC_HANDLE h, const std::string& line)
{
  Device* d = card(h);
  if (!d) return BLUE_FAIL;
  d->Log(line);
  return BLUE_OK;
}

int bfcVideoPlaybackStop(BLUEVELVETC_HANDLE h, int wait, int flush)
{
  return logged(h, "bfcVideoPlaybackStop " + std::to_string(wait) + " " + std::to_string(flush));
}

int bfcVideoPlaybackStart(BLUEVELVETC_HANDLE h, int step, int loop)
{
  return logged(h, "bfcVideoPlaybackStart " + std::to_string(step) + " " + std::to_string(loop));
}

int bfcVideoCaptureStop(BLUEVELVETC_HANDLE h) { return logged(h, "bfcVideoCaptureStop"); }

int bfcUtilsSetMR2Routing(BLUEVELVETC_HANDLE h, uint32_t source, uint32_t destination, uint32_t linkType)
{
  return logged(h, "bfcUtilsSetMR2Routing " + std::to_string(source) + " " + std::to_string(destination) + " " +
                       std::to_string(linkType));
}

int bfcRenderBufferCapture(BLUEVELVETC_HANDLE h, uint32_t buffer)
{
  return logged(h, "bfcRenderBufferCapture " + std::to_string(buffer & 0xFFFu));
}

int bfcDmaWriteToCardAsync(BLUEVELVETC_HANDLE h, const void* source, uint32_t bytes, void*, uint32_t selector,
                           uint32_t offset)
{
  Device* d = card(h);
  if (!d || (!source && bytes) || offset || bytes > kBlueDmaMaxBytes) return BLUE_FAIL;
  d->Log("bfcDmaWriteToCardAsync " + std::to_string(selector) + " " + std::to_string(bytes));
  return d->WriteFrame(selector, source, bytes) ? BLUE_OK : BLUE_FAIL;
}

int bfcDmaReadFromCardAsync(BLUEVELVETC_HANDLE h, void* destination, uint32_t bytes, void*, uint32_t selector,
                            uint32_t offset)
{
  Device* d = card(h);
  if (!d || (!destination && bytes) || offset || bytes > kBlueDmaMaxBytes) return BLUE_FAIL;
  d->Log("bfcDmaReadFromCardAsync " + std::to_string(selector) + " " + std::to_string(bytes));
  const std::vector<uint8_t> area = d->FrameData(selector);
  const size_t n = area.size() < bytes ? area.size() : bytes;
  if (n) memcpy(destination, area.data(), n);
  return (int)n;
}

static int waitSync(BLUEVELVETC_HANDLE h, uint32_t* counter)
{
  Device* d = card(h);
  if (!d || !counter) return BLUE_FAIL;
  const int64_t now = boardsim::BoardSimNow();
  if (!boardsim::BoardSimWaitTick(now, (int)d->Feature("sync.timeout.ms", 2000))) return BLUE_FAIL;
  if (!d->Present()) return BLUE_FAIL;
  *counter = (uint32_t)boardsim::BoardSimNow();
  return BLUE_OK;
}

int bfcWaitVideoInputSync(BLUEVELVETC_HANDLE h, uint32_t, uint32_t* counter) { return waitSync(h, counter); }
int bfcWaitVideoOutputSync(BLUEVELVETC_HANDLE h, uint32_t, uint32_t* counter) { return waitSync(h, counter); }

} // extern "C"
