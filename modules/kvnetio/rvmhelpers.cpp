// Small process-level helpers of the Rivermax paths: clocks, cache line,
// thread priority, the status texts, and the one-time Rivermax start-up.
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kvnetioptp.h"
#include "kvutil.h"
#include "rvlink.h"
#include "rvmsender.h"

RvmProcessState g_rvmState;

namespace {

// One start-up per process. A failed one must leave the way open for a
// later sender or receiver, which std::call_once only does by an exception
// through pthread_once (that hangs the next caller with some C libraries
// and under the thread checker): a lock and the initialised flag instead.
std::mutex g_initLock;
uint32_t g_initClockKind = 0;

uint64_t softwarePtpTime(void*) { return kvPTPGetTime_Nano64(nullptr); }

struct StatusName {
  int32_t status;
  const char* name;
};
constexpr StatusName kStatusNames[] = {
    {20, "RMAX_ERR_UNKNOWN_ISSUE"},        {21, "RMAX_ERR_NO_HW_RESOURCES"},
    {22, "RMAX_ERR_NO_FREE_CHUNK"},        {23, "RMAX_ERR_NO_CHUNK_TO_SEND"},
    {24, "RMAX_ERR_HW_SEND_QUEUE_FULL"},   {25, "RMAX_ERR_NO_MEMORY"},
    {26, "RMAX_ERR_NOT_INITIALAZED"},      {28, "RMAX_ERR_NO_DEVICE"},
    {29, "RMAX_ERR_BUSY"},                 {30, "RMAX_ERR_MEMORY_REGISTRATION"},
    {39, "RMAX_ERR_MEMORY_REGISTRATION"},  {100, "RMAX_ERR_MEMORY_REGISTRATION"},
    {200, "RMAX_ERR_MEMORY_REGISTRATION"}, {300, "RMAX_ERR_MEMORY_REGISTRATION"},
    {350, "RMAX_ERR_MEMORY_REGISTRATION"}, {31, "RMAX_ERR_HW_COMPLETION_ISSUE"},
    {34, "RMAX_ERR_NO_ATTACH"},            {35, "RMAX_ERR_STEERING_ISSUE"},
    {37, "RMAX_ERR_CHECKSUM_ISSUE"},       {38, "RMAX_ERR_DESTINATION_UNREACHABLE"},
    {302, "RMAX_ERR_UNSUPPORTED_PTP_RT_CLOCK_DEVICE"},
    {303, "RMAX_ERR_NOT_IMPLEMENTED"},     {304, "RMAX_ERR_METHOD_NOT_SUPPORTED_BY_STREAM"},
    {500, "RMAX_SIGNAL"},
};

void senderWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvnetioRVMSender): %s\n", text); }

}  // namespace

extern "C" {

uint64_t RvmFreeRunTime(void*)
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec + 37000000000ull;
}

uint64_t RmaxGetTimeNano(void*)
{
  if (!g_rvmState.initialised.load() || !g_rmax.rmax_get_time) return 0;
  uint64_t ns = 0;
  if (g_rmax.rmax_get_time(0, &ns) != 0) ErrOut("Failed to retrieve Rivermax time");
  return ns;
}

uint64_t RvmTimeNow(void)
{
  uint64_t (*source)(void*) = g_rvmState.timeSource.load();
  return source ? source(nullptr) : 0;
}

uint16_t GetCacheLineSize(void)
{
  const long n = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
  return n > 0 && n < 65536 ? (uint16_t)n : 64;
}

// Real-time scheduling for the calling thread only, and only where the
// system permits it; the process keeps its class.
int32_t SetRealtimePriority(void)
{
  sched_param p{};
  p.sched_priority = 1;
  const int r = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  if (r != 0) {
    fprintf(stderr, "Failed setting thread Priority: %d, Error: %d\n", -7, r);
    return 0;
  }
  return 1;
}

int32_t SetCurrentThreadPriority(int32_t priority)
{
  sched_param p{};
  p.sched_priority = priority > 0 ? std::min(priority, sched_get_priority_max(SCHED_FIFO)) : 0;
  const int r = pthread_setschedparam(pthread_self(), priority > 0 ? SCHED_FIFO : SCHED_OTHER, &p);
  if (r != 0) {
    fprintf(stderr, "Failed setting thread Priority: %d, Error: %d\n", priority, r);
    return 0;
  }
  return 1;
}

int32_t LogRmaxStatus(int32_t status, const char* tag, int32_t line)
{
  if (status == 0) return 0;
  const char* name = nullptr;
  for (const StatusName& s : kStatusNames)
    if (s.status == status) name = s.name;
  char text[160];
  if (!name && status >= 351 && status <= 360) {
    snprintf(text, sizeof(text), "RMAX_ERR_INVALID_PARAM_%d", status - 350);
    ErrOut("\n%s: %d - %s", tag ? tag : "", line, text);
  } else if (name) {
    ErrOut("\n%s: %d - %s", tag ? tag : "", line, name);
  } else {
    ErrOut("CNetIOSend Rivermax No Video stream created %d", status);
  }
  return status;
}

}  // extern "C"

namespace {

// The start-up proper; throws on failure (the initialised flag stays clear).
void initialiseOnce(const IpFlowConfig& flow, int32_t cpuCore)
{
  g_rvmState.flags = 1;
  g_rvmState.cpuMask.reset();
  if (cpuCore == -1) {
    senderWarning("No CPU affinity set!!!");
  } else {
    g_rvmState.flags |= 2;
    if (cpuCore >= 0 && cpuCore < 1024) g_rvmState.cpuMask.set((size_t)cpuCore);
  }
  uint32_t kind;
  switch (flow.clockType) {
  case NETIO_CLOCK_LOCAL:
  case NETIO_CLOCK_LOCAL_FREERUN:
    kind = 1;
    ErrOut("\nRivermax PTP Clock:  Freerun ");
    break;
  case NETIO_CLOCK_RIVERMAX:
    kind = 4;
    ErrOut("\nRivermax PTP Clock:  Hardware(DPU) ");
    break;
  case NETIO_CLOCK_PTP:
    kind = 2;
    ErrOut("\nRivermax PTP Clock:  Software(PTP) ");
    break;
  default:
    // Another value would put Rivermax on PTP while the selector stays
    // local: refused whole.
    ErrOut("\nRivermax PTP Clock: clock type 0x%X is not known ", flow.clockType);
    throw std::runtime_error("clock type");
  }
  kvnetioSetPtpClockType(flow.clockType);
  rmx_user_clock_params user{};
  if (kind == 1) {
    g_rvmState.timeSource = &RvmFreeRunTime;
    g_rvmState.taiOffsetNs = 37000000000ll;
  } else if (kind == 2) {
    g_rmax.rmx_init_user_clock_v1(&user);
    g_rmax.rmx_set_user_clock_handler_v1(&user, &softwarePtpTime);
    g_rmax.rmx_use_user_clock_v1(&user);
    g_rvmState.timeSource = &softwarePtpTime;
    kvPTPStart(flow.interfaceIp);
  } else {
    ErrOut("Note: PTP clock time handler is supported with ConnectX-6 Dx or DPU devices only");
    rmx_ip_address ip{};
    ip.family = 2;
    rmx_device_iface device{};
    int st = inet_pton(AF_INET, flow.interfaceIp, &ip.address) == 1 ? 0 : 351;
    if (st == 0) st = g_rmax.rmx_retrieve_device_iface_v1(&device, &ip);
    if (st != 0) {
      ErrOut("Failed to get device with ip: %s with status: %d", flow.interfaceIp, st);
      throw std::runtime_error("device");
    }
    rmx_ptp_clock_params ptp{};
    g_rmax.rmx_init_ptp_clock_v1(&ptp);
    g_rmax.rmx_set_ptp_clock_device_v1(&ptp, &device);
    g_rmax.rmx_use_ptp_clock_v1(&ptp);
    g_rvmState.timeSource = &RmaxGetTimeNano;
  }
  rmax_init_config config{};
  config.flags = g_rvmState.flags;
  for (size_t b = 0; b < 1024; ++b)
    if (g_rvmState.cpuMask.test(b)) config.cpu_mask[b / 64] |= 1ull << (b % 64);
  int st;
  if (g_rmax.rmax_init_version) {
    st = g_rmax.rmax_init_version(1, 61, &config);
  } else {
    rmax_lib_version v{1, 61, 23, &config};
    st = g_rmax.rmax_init(&v);
  }
  LogRmaxStatus(st, "RivermaxInit", 1229);
  // The library's clock must settle; bounded so that a clock that never
  // does cannot hold the sender's start for ever.
  st = g_rmax.rmx_check_clock_steady_v1();
  for (int i = 0; st == 29 && i < 30000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    st = g_rmax.rmx_check_clock_steady_v1();
  }
  if (st == 301 && kind == 4) {
    ErrOut("ERROR: Unable to set PTP clock time handler (device is not a DPU?) %d 0x%08X ", st, (unsigned)st);
    kind = 2;
    g_rvmState.timeSource = &softwarePtpTime;
    g_rmax.rmx_init_user_clock_v1(&user);
    g_rmax.rmx_set_user_clock_handler_v1(&user, &softwarePtpTime);
    st = g_rmax.rmx_use_user_clock_v1(&user);
  }
  if (st != 0) {
    g_rvmState.timeSource = &RvmFreeRunTime;
    ErrOut("Failed initializing Rivermax (%d) ", st);
    LogRmaxStatus(st, "CNetIOSend::rivermax_init", 1252);
    throw std::runtime_error("init");
  }
  g_initClockKind = kind;
  g_rvmState.initialised = true;
}

}  // namespace

int32_t RvmRivermaxInit(const IpFlowConfig& flow, int32_t cpuCore, uint32_t* clockKind)
{
  if (kvnetioRVLink() != 0) return -1;
  ErrOut("Rivermax library version: [%s]", g_rmax.rmax_get_version_string());
  ErrOut("Media sender version: [%s]", "1.61.");
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  g_rmax.rmax_get_version(&major, &minor, &release, &build);
  if (major != 1 || minor < 61)
    ErrOut("The current Rivermax version is not compatible with this version of media sender");
  if (minor > 61) senderWarning("Rivermax and media sender versions are not aligned");
  // Every caller learns the clock the one initialisation took, not only
  // the first: a later sender's SDP and timing follow it too.
  if (!g_rvmState.initialised.load()) {
    std::lock_guard<std::mutex> g(g_initLock);
    if (!g_rvmState.initialised.load()) {
      try {
        initialiseOnce(flow, cpuCore);
      } catch (const std::exception&) {
        return -1;
      }
    }
  }
  if (clockKind) *clockKind = g_initClockKind;
  return 0;
}
