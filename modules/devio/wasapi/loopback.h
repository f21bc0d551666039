// The loopback capture layer of the WASAPI board, shaped after the calls it
// makes on the Windows core-audio objects: an endpoint enumerator
// (ILoopbackSystem: render endpoints, the default one, activation) and an
// audio client with its capture service (ILoopbackClient). On Linux it is
// served by PulseAudio (also PipeWire's PulseAudio server): the render
// endpoints are the sinks and loopback capture records the default sink's
// monitor source. Tests install their own system.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "xjqrecords.h"

// Results in the HRESULT form the board logs.
#define LB_S_OK 0
#define LB_S_FALSE 1
#define LB_S_BUFFER_EMPTY 0x08890001
#define LB_E_FAIL ((int32_t)0x80004005u)
#define LB_E_UNEXPECTED ((int32_t)0x8000FFFFu)
#define LB_E_NOTFOUND ((int32_t)0x80070490u)
#define LB_E_NOT_INITIALIZED ((int32_t)0x88890001u)
#define LB_E_DEVICE_INVALIDATED ((int32_t)0x88890004u)

// Packet flags.
#define LB_FLAG_DISCONTINUITY 0x1u
#define LB_FLAG_SILENT 0x2u
#define LB_FLAG_TIMESTAMP_ERROR 0x4u

class ILoopbackClient {
public:
  virtual ~ILoopbackClient() = default;
  virtual int32_t GetMixFormat(XJQWAVEFORMAT* format) = 0;
  // LB_S_OK, or LB_S_FALSE with the closest format the endpoint offers.
  virtual int32_t IsFormatSupported(const XJQWAVEFORMAT* format, XJQWAVEFORMAT* closest, bool* hasClosest) = 0;
  virtual int32_t Initialize(const XJQWAVEFORMAT* format) = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  // Sample frames captured and not yet taken.
  virtual int32_t GetCurrentPadding(uint32_t* frames) = 0;
  virtual int32_t GetNextPacketSize(uint32_t* frames) = 0;
  // The oldest packet: its samples, sample frames, flags, device position
  // of its first sample frame and its capture time in 100 ns units.
  // LB_S_BUFFER_EMPTY when none is waiting. The packet stays valid until
  // ReleaseBuffer.
  virtual int32_t GetBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags, uint64_t* devicePosition,
                            uint64_t* qpcPosition) = 0;
  virtual int32_t ReleaseBuffer(uint32_t frames) = 0;
  // Waits up to ms for a packet; true when one is waiting.
  virtual bool WaitForPacket(uint32_t ms) = 0;
};

class ILoopbackSystem {
public:
  virtual ~ILoopbackSystem() = default;
  virtual int32_t ListRenderEndpoints(std::vector<std::string>* friendlyNames) = 0;
  virtual int32_t GetDefaultEndpoint(std::string* id, std::string* friendlyName) = 0;
  virtual int32_t Activate(const std::string& id, ILoopbackClient** client) = 0;
};

// PulseAudio unless a test installed another system (null restores it).
void LoopbackSetSystem(ILoopbackSystem* system);
ILoopbackSystem* LoopbackGetSystem();
