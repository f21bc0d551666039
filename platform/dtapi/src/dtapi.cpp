#include "dtapi.h"

#include <string>

#include <deque>
#include <map>
#include <mutex>

namespace dtapi {

using boardsim::Kit;

namespace {
std::mutex g_ancLock;
std::map<uint64_t, std::deque<std::vector<DtMxAncPacket>>> g_anc;

std::vector<DtMxAncPacket> takeAnc(uint64_t serial)
{
  std::lock_guard<std::mutex> g(g_ancLock);
  auto it = g_anc.find(serial);
  if (it == g_anc.end() || it->second.empty()) return {};
  std::vector<DtMxAncPacket> v = std::move(it->second.front());
  it->second.pop_front();
  return v;
}
} // namespace

void DtapiSimFeedAnc(uint64_t serial, std::vector<std::vector<DtMxAncPacket>> perFrame)
{
  std::lock_guard<std::mutex> g(g_ancLock);
  auto& q = g_anc[serial];
  for (auto& f : perFrame) q.push_back(std::move(f));
}

uint32_t DtapiDeviceScan(int capacity, int* count, DtDeviceDesc* table)
{
  const auto devs = boardsim::BoardSimDevices(Kit::DekTec);
  int n = 0;
  for (const auto& d : devs)
    if (d->Present()) ++n;
  if (count) *count = n;
  if (n == 0) return DTAPI_OK;
  if (!table || capacity < n) return DTAPI_E_BUF_TOO_SMALL;
  int i = 0;
  for (const auto& d : devs) {
    if (!d->Present()) continue;
    DtDeviceDesc& t = table[i++];
    t.serial = d->Desc().serial;
    t.typeNumber = int(d->Desc().modelId);
    t.port = 1;
    t.inputs = d->Desc().sdiInputs;
    t.outputs = d->Desc().sdiOutputs;
  }
  return DTAPI_OK;
}

uint32_t DtDevice::AttachToSerial(uint64_t serial)
{
  if (m_dev) return DTAPI_E_ATTACHED;
  for (const auto& d : boardsim::BoardSimDevices(Kit::DekTec))
    if (d->Present() && d->Desc().serial == serial) {
      m_dev = d;
      d->Log("AttachToSerial " + std::to_string(serial));
      return DTAPI_OK;
    }
  return DTAPI_E_NO_DEVICE;
}

uint32_t DtDevice::Detach()
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  m_dev->Log("Detach");
  m_dev.reset();
  return DTAPI_OK;
}

uint32_t DtDevice::SetIoConfig(int port, int group, int value, int subValue, int64_t, int64_t)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  if (!m_dev->Present()) return DTAPI_E_DEVICE;
  m_dev->Log("SetIoConfig " + std::to_string(port) + " " + std::to_string(group) + " " + std::to_string(value) +
             " " + std::to_string(subValue));
  return DTAPI_OK;
}

uint32_t DtInpChannel::AttachToPort(DtDevice* dev, int port, bool, bool)
{
  if (!dev || !dev->Sim()) return DTAPI_E_NOT_ATTACHED;
  if (!dev->Sim()->Present()) return DTAPI_E_DEVICE;
  if (port < 1 || port > dev->Sim()->Desc().sdiInputs) return DTAPI_E_NOT_SUPPORTED;
  m_dev = dev->Sim();
  m_port = port;
  return DTAPI_OK;
}

uint32_t DtInpChannel::SetRxMode(int mode)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  m_dev->Log("SetRxMode " + std::to_string(mode));
  return DTAPI_OK;
}

uint32_t DtInpChannel::DetectIoStd(int* value, int* subValue)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  if (!m_dev->Present()) return DTAPI_E_DEVICE;
  const uint32_t s = m_dev->InputSignal(m_port);
  if (!s) return DTAPI_E_NOT_FOUND;
  if (value) *value = 47;
  if (subValue) *subValue = int(s);
  return DTAPI_OK;
}

uint32_t DtInpChannel::SetIoConfig(int group, int value, int subValue, int64_t, int64_t)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  m_dev->Log("InpSetIoConfig " + std::to_string(group) + " " + std::to_string(value) + " " + std::to_string(subValue));
  return DTAPI_OK;
}

uint32_t DtInpChannel::Detach(int)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  m_dev.reset();
  return DTAPI_OK;
}

uint32_t DtOutpChannel::AttachToPort(DtDevice* dev, int port, bool)
{
  if (!dev || !dev->Sim()) return DTAPI_E_NOT_ATTACHED;
  if (port < 1 || port > dev->Sim()->Desc().sdiOutputs) return DTAPI_E_NOT_SUPPORTED;
  m_dev = dev->Sim();
  return DTAPI_OK;
}

uint32_t DtOutpChannel::SetTxMode(int mode, int)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  m_dev->Log("SetTxMode " + std::to_string(mode));
  return DTAPI_OK;
}

uint32_t DtOutpChannel::Detach(int)
{
  if (!m_dev) return DTAPI_E_NOT_ATTACHED;
  m_dev.reset();
  return DTAPI_OK;
}

DtMxProcess::~DtMxProcess() { Stop(); }

uint32_t DtMxProcess::AttachRowToInput(int row, DtDevice* dev, int port)
{
  if (row != 0) return DTAPI_E_NOT_SUPPORTED;
  if (!dev || !dev->Sim()) return DTAPI_E_NOT_ATTACHED;
  m_dev = dev->Sim();
  m_port = port;
  return DTAPI_OK;
}

uint32_t DtMxProcess::SetRowConfig(int row, const DtMxRowConfig& config)
{
  if (row != 0) return DTAPI_E_NOT_SUPPORTED;
  m_row = config;
  return DTAPI_OK;
}

uint32_t DtMxProcess::AddMxCallback(DtMxCallback callback, void* context)
{
  m_callback = callback;
  m_context = context;
  return DTAPI_OK;
}

uint32_t DtMxProcess::Start()
{
  if (m_running) return DTAPI_OK;
  if (!m_dev || !m_row.enable) return DTAPI_E_NOT_ATTACHED;
  if (!m_dev->Present()) return DTAPI_E_DEVICE;
  // The port's capture ring (channel = port - 1) runs while the process does.
  m_dev->CircInit(m_port - 1, true, 0, 7);
  m_dev->CircStart(m_port - 1);
  m_stop = false;
  m_disconnected = false;
  m_running = true;
  // The clock reading is taken here, not on the thread: a tick that comes
  // right after Start is delivered, never missed.
  const int64_t seen = boardsim::BoardSimNow();
  m_thread = std::thread([this, seen] { Run(seen); });
  return DTAPI_OK;
}

uint32_t DtMxProcess::Stop()
{
  if (!m_running) return DTAPI_E_NOT_STARTED;
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  m_running = false;
  if (m_dev) m_dev->CircStop(m_port - 1);
  return DTAPI_OK;
}

uint32_t DtMxProcess::Reset()
{
  Stop();
  m_dev.reset();
  m_row = DtMxRowConfig{};
  m_callback = nullptr;
  m_context = nullptr;
  return DTAPI_OK;
}

void DtMxProcess::Run(int64_t seen)
{
  while (!m_stop) {
    // Bounded waits so that Stop is seen promptly with a stepped clock.
    if (!boardsim::BoardSimWaitTick(seen, 20)) continue;
    seen = boardsim::BoardSimNow();
    if (!m_dev->Present()) {
      // A pulled device: one frame says so, then the process delivers nothing.
      if (!m_disconnected && m_callback) {
        DtMxFrame x;
        x.status = DTAPI_DFSTATUS_DEV_DISCONNECTED;
        x.tick = seen;
        m_callback(m_row.context ? m_row.context : m_context, &x);
      }
      m_disconnected = true;
      continue;
    }
    boardsim::SimFrame f;
    while (!m_stop && m_dev->CircTake(m_port - 1, &f)) {
      const std::vector<DtMxAncPacket> anc = takeAnc(m_dev->Desc().serial);
      DtMxFrame x;
      x.anc = anc.data();
      x.ancCount = anc.size();
      x.video = f.video.data();
      x.videoBytes = f.video.size();
      x.audio = f.audio.data();
      x.audioChannels = f.audioChannels;
      x.audioSamples = f.audioChannels ? f.audio.size() / size_t(f.audioChannels) : 0;
      x.rp188[0] = f.rp188[0];
      x.rp188[1] = f.rp188[1];
      x.tick = f.tick;
      x.hostNs = f.hostNs;
      if (m_callback) m_callback(m_row.context ? m_row.context : m_context, &x);
    }
  }
}

} // namespace dtapi
