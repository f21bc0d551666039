// The ASIO driver interface of the ASIO board (IASIO, in the slot order of
// the published interface), its records, and the driver catalogue. On
// Linux the drivers are classes registered in-process: the JACK driver is
// built in, tests register their own. The catalogue lists the entries of
// the store key "Software\ASIO" (one sub-key per driver with the texts
// "clsid" and "description"); an entry whose class is not registered is
// left out, as a driver whose server file is missing would be. No library
// is ever loaded from a path the store names.
#pragma once

#include <stdint.h>

#include <string>

typedef int32_t ASIOError;
typedef int32_t ASIOBool;
#define ASE_OK 0
#define ASE_SUCCESS 0x3f4847a0
#define ASE_NotPresent (-1000)
#define ASE_HWMalfunction (-999)
#define ASE_InvalidParameter (-998)
#define ASE_InvalidMode (-997)
#define ASE_NoClock (-995)
#define ASE_NoMemory (-994)

enum : int32_t {
  ASIOSTInt16MSB = 0,
  ASIOSTInt24MSB = 1,
  ASIOSTInt32MSB = 2,
  ASIOSTFloat32MSB = 3,
  ASIOSTFloat64MSB = 4,
  ASIOSTInt16LSB = 16,
  ASIOSTInt24LSB = 17,
  ASIOSTInt32LSB = 18,
  ASIOSTFloat32LSB = 19,
  ASIOSTFloat64LSB = 20,
};

// Time information flags.
#define kSystemTimeValid 0x1u
#define kSamplePositionValid 0x2u

#pragma pack(push, 4)
struct ASIOBufferInfo {
  ASIOBool isInput;
  int32_t channelNum;
  void* buffers[2];
};

struct ASIOChannelInfo {
  int32_t channel;
  ASIOBool isInput;
  ASIOBool isActive;
  int32_t channelGroup;
  int32_t type;
  char name[32];
};

struct ASIOTime {
  double speed;
  uint64_t systemTime;     // ns
  uint64_t samplePosition;
  double sampleRate;
  uint32_t flags;
  uint64_t timeCodeSamples;
  uint8_t reserved[104];
};
#pragma pack(pop)
static_assert(sizeof(ASIOTime) == 148, "time record of the callbacks");

struct ASIOCallbacks {
  void (*bufferSwitch)(int32_t index, ASIOBool processNow);
  void (*sampleRateDidChange)(double rate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t index, ASIOBool processNow);
};

class IASIO {
public:
  virtual ~IASIO() = default;
  virtual ASIOBool init(void* sysHandle) = 0;
  virtual void getDriverName(char* name) = 0; // 32 bytes
  virtual int32_t getDriverVersion() = 0;
  virtual void getErrorMessage(char* text) = 0; // 124 bytes
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual ASIOError getLatencies(int32_t* input, int32_t* output) = 0;
  virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred, int32_t* granularity) = 0;
  virtual ASIOError canSampleRate(double rate) = 0;
  virtual ASIOError getSampleRate(double* rate) = 0;
  virtual ASIOError setSampleRate(double rate) = 0;
  virtual ASIOError getSamplePosition(int64_t* position, int64_t* systemTimeNs) = 0;
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
  virtual ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                  const ASIOCallbacks* callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  virtual ASIOError outputReady() = 0;
};

typedef IASIO* (*AsioDriverFactory)();

// Registers (or, with null, removes) the driver class of a clsid text.
void AsioRegisterDriverClass(const char* clsid, AsioDriverFactory factory);
AsioDriverFactory AsioFindDriverClass(const char* clsid);
// The class id of the built-in JACK driver.
#define ASIO_JACK_CLSID "{4C554D52-4A41-434B-0000-000000000001}"
IASIO* AsioCreateJackDriver();
