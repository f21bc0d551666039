// A small layer in the shape of the DekTec DTAPI kit: the device scan,
// device, input and output channel objects, and the matrix process that
// hands every captured frame to a callback on a thread of its own. Calls
// answer the kit's result codes (0 success). Devices are those of the
// simulated farm (platform/boardsim, kit dektec); a device's SDI input
// signal is the kit's IO-standard sub-value (68 is 1080i29.97).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "boardsim.h"

namespace dtapi {

enum : uint32_t {
  DTAPI_OK = 0,
  DTAPI_E_ATTACHED = 0x1000,
  DTAPI_E_BUF_TOO_SMALL = 0x1001,
  DTAPI_E_NO_DEVICE = 0x1010,
  DTAPI_E_NOT_ATTACHED = 0x1015,
  DTAPI_E_NOT_FOUND = 0x1016,
  DTAPI_E_NOT_SUPPORTED = 0x1017,
  DTAPI_E_DEVICE = 0x1018,
  DTAPI_E_NOT_STARTED = 4244,
};

struct DtDeviceDesc {
  uint64_t serial = 0;
  int typeNumber = 0;
  int port = 1;        // the first SDI port
  int inputs = 0;
  int outputs = 0;
};

// With table null (or too small): the count and DTAPI_E_BUF_TOO_SMALL when
// there are devices, 0 when there are none. Otherwise fills the table.
uint32_t DtapiDeviceScan(int capacity, int* count, DtDeviceDesc* table);

class DtDevice {
public:
  uint32_t AttachToSerial(uint64_t serial);
  uint32_t Detach();
  uint32_t SetIoConfig(int port, int group, int value, int subValue, int64_t p1, int64_t p2);
  std::shared_ptr<boardsim::Device> Sim() const { return m_dev; }

private:
  std::shared_ptr<boardsim::Device> m_dev;
};

class DtInpChannel {
public:
  uint32_t AttachToPort(DtDevice* dev, int port, bool exclusive, bool probeOnly);
  uint32_t SetRxMode(int mode);
  // The IO standard the input carries: value 47 (SDI) and its sub-value.
  uint32_t DetectIoStd(int* value, int* subValue);
  uint32_t SetIoConfig(int group, int value, int subValue, int64_t p1, int64_t p2);
  uint32_t Detach(int mode);

private:
  std::shared_ptr<boardsim::Device> m_dev;
  int m_port = 0;
};

class DtOutpChannel {
public:
  uint32_t AttachToPort(DtDevice* dev, int port, bool probeOnly);
  uint32_t SetTxMode(int mode, int stuffing);
  uint32_t Detach(int mode);

private:
  std::shared_ptr<boardsim::Device> m_dev;
};

// One ancillary packet of a received frame.
struct DtMxAncPacket {
  uint8_t did = 0;
  uint8_t sdid = 0;
  uint8_t dc = 0;
  uint16_t udw[255] = {};
  int line = 0;
};

// One received frame as the matrix process hands it over.
struct DtMxFrame {
  const DtMxAncPacket* anc = nullptr;
  size_t ancCount = 0;
  const uint8_t* video = nullptr;
  size_t videoBytes = 0;
  const int32_t* audio = nullptr;  // interleaved 32-bit samples
  int audioChannels = 0;
  size_t audioSamples = 0;         // per channel
  uint32_t rp188[2] = {0, 0};
  int64_t tick = 0;
  int64_t hostNs = 0;
  int status = 0;                  // DTAPI_DFSTATUS_*; no data unless 0
};
// Frame status of the matrix process: the device went away (the one
// frame delivered after it, with no data).
constexpr int DTAPI_DFSTATUS_DEV_DISCONNECTED = 7;
// The ancillary packets the simulated input of a device carries with its
// next frames, one list a frame, oldest first (a test's stand-in for the
// card's VANC).
void DtapiSimFeedAnc(uint64_t serial, std::vector<std::vector<DtMxAncPacket>> perFrame);

typedef void (*DtMxCallback)(void* context, const DtMxFrame* frame);

struct DtMxRowConfig {
  bool enable = false;
  void* context = nullptr;
  int videoFormat = 0;   // 16: v210
};

class DtMxProcess {
public:
  ~DtMxProcess();
  uint32_t AttachRowToInput(int row, DtDevice* dev, int port);
  uint32_t SetRowConfig(int row, const DtMxRowConfig& config);
  uint32_t AddMxCallback(DtMxCallback callback, void* context);
  // Start runs the delivery thread; Stop ends and joins it (DTAPI_E_NOT_STARTED
  // when not running); Reset releases the rows.
  uint32_t Start();
  uint32_t Stop();
  uint32_t Reset();
  bool Running() const { return m_running; }

private:
  void Run(int64_t seen);
  std::shared_ptr<boardsim::Device> m_dev;
  int m_port = 0;
  DtMxRowConfig m_row;
  DtMxCallback m_callback = nullptr;
  void* m_context = nullptr;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  bool m_disconnected = false;   // the delivery thread's own
  std::thread m_thread;
};

} // namespace dtapi
