// The Rivermax receiver: start-up, stream and flows, the receive loop.
#include "rvmreceiver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include <chrono>

#include "kvutil.h"
#include "rvlink.h"
#include "rvmsender.h"

namespace {

// Receives ST 2110 video, audio and ancillary packets through Rivermax and hands them in chunks to
// assembly_, which builds the pictures. StartGenericReceiver must come first: it links the
// library, starts Rivermax once per process, creates one stream over memory this class owns, and
// attaches the flows. RunReceiveLoop then blocks its caller until the running flag clears or
// Rivermax reports an error or a signal. The loop holds flowLock_ while a chunk is processed, and
// attaching, detaching and the audio records use the same lock. Teardown goes in reverse: flows,
// stream, memory.
constexpr uint32_t kStreamPackets = 65536;
constexpr uint16_t kPayloadSize = 1500;
constexpr uint16_t kHeaderSize = 20;
// Bounds both the chunk asked of Rivermax and the per-packet arrays CreateReceiveStream sizes, so
// the two cannot be changed apart.
constexpr uint32_t kChunkPackets = 5000;
// The loop waits up to this long for a first packet instead of spinning,
// so that an idle receiver does not hold a processor.
constexpr int kWaitUs = 1000;

void receiverError(const char* text) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvnetioRVGReceiver): %s\n", text); }
void receiverWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvnetioRVGReceiver): %s\n", text); }

// Both the log line and the library's last error (without the "\n!! ").
void startupError(const char* text)
{
  ErrOut("\n!! %s", text);
  netioSetLastError(text, -1);
}

// Takes numeric dotted addresses only: a null pointer, a host name or an empty string gives false,
// and `out` is then left untouched. The port comes in host byte order and is stored in network
// order.
bool parseIpv4(const char* ip, uint16_t port, sockaddr_in* out)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (!ip || inet_pton(AF_INET, ip, &a.sin_addr) != 1) return false;
  *out = a;
  return true;
}

// Both sides of the comparison are in network byte order, so no conversion is needed. An interface
// entry may have no address, hence the null test before the family is read. A failed getifaddrs
// counts as "not found".
bool adapterHasAddress(const in_addr& address)
{
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
  freeifaddrs(list);
  return found;
}

// The 32-bit value wraps after about 49.7 days, so times may only be compared by unsigned
// subtraction: from 0xFFFFFFF0 to 5 the difference is still 21 ms. The steady clock keeps changes
// of the system time out of the intervals.
uint32_t steadyMs()
{
  return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RvmReceiver::RvmReceiver() { assembly_.LearnPicture(); }

// The receive loop must have returned before this runs, as it uses the stream and the memory
// released here.
RvmReceiver::~RvmReceiver() { ReleaseReceiveBuffers(channel_); }

// Steps the first receiver or sender of the process takes; later ones find
// Rivermax initialised and keep their clock kind of 1.
int32_t RvmReceiver::initialiseRivermax(const char* localIp, uint32_t clockType)
{
  // On this way out the address, the clock type and cpuCore_ have no effect: the settings of the
  // first start-up hold for the whole process.
  if (g_rvmState.initialised.load()) {
    ErrOut("Rivermax is Initialized already (channel %d)", (int)channel_);
    return 0;
  }
  ErrOut("\n###############################################");
  ErrOut("\n## Rivermax library version:    %s", g_rmax.rmax_get_version_string());
  ErrOut("\n## Application version:         %s", "1.61.23");
  utsname un{};
  if (uname(&un) == 0) ErrOut("\n## System version:              %s %s", un.sysname, un.release);
  char text[200];
  in_addr local{};
  inet_pton(AF_INET, localIp, &local);
  // This check and the version check below only report; neither returns, so the result rests on
  // RvmRivermaxInit alone.
  if (!adapterHasAddress(local)) {
    snprintf(text, sizeof(text), "ERROR: The IP <%s> does not exist!  Please correct the adapter or setting", localIp);
    startupError(text);
  } else {
    ErrOut("\n## Using IP:                    %s", localIp);
  }
  ErrOut("\n###############################################\n");
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  g_rmax.rmax_get_version(&major, &minor, &release, &build);
  if (major != 1 || minor < 61) {
    receiverError("ERROR:  The current Rivermax version is not compatible with this application.");
    netioSetLastError("ERROR: The current Rivermax version is not compatible with this application.", -1);
  }
  if (minor > 61 || release != 23) receiverWarning("WARNING!!! Rivermax and application versions are not aligned");
  if (cpuCore_ == -1) {
    receiverWarning("No CPU affinity set!!!");
  } else if (cpuCore_ >= 0 && cpuCore_ < 1024) {
    // Built for the log line only; the mask Rivermax gets is made from the same cpuCore_ in
    // initialiseOnce. Core 70, for example, is bit 6 of word 1 and prints as 0x00000040 in second
    // place.
    uint64_t mask[16] = {};
    mask[cpuCore_ / 64] |= 1ull << (cpuCore_ % 64);
    char line[300];
    int n = snprintf(line, sizeof(line), "Cpu mask [");
    // snprintf answers the length it wanted to write, which may exceed the buffer; testing n
    // before each append keeps the remaining size from underflowing.
    for (int w = 0; w < 16 && n > 0 && n < (int)sizeof(line); ++w)
      n += snprintf(line + n, sizeof(line) - (size_t)n, "0x%08X", (unsigned)(mask[w] & 0xFFFFFFFFu));
    if (n > 0 && n < (int)sizeof(line)) snprintf(line + n, sizeof(line) - (size_t)n, "]");
    ErrOut("%s", line);
  }
  // Only the two fields the start-up reads are filled: the interface address and the clock type.
  IpFlowConfig flow{};
  snprintf(flow.interfaceIp, sizeof(flow.interfaceIp), "%s", localIp);
  flow.clockType = clockType;
  uint32_t kind = 1;
  if (RvmRivermaxInit(flow, cpuCore_, &kind) != 0) {
    netioSetLastError("ERROR: Unable to initialize Rivermax.  Please check the logs for further details.", -1);
    return -1;
  }
  // Another start-up may have won the race: it chose the clock.
  clockKind_ = kind;
  // Names the clock actually taken, not the one asked for: a hardware request (4) can come back as
  // 2 when Rivermax answers that the device does not support it.
  static const char* const kClockText[] = {"System (Freerun)", "User (Software)", "PTP (Hardware)"};
  ErrOut("\nRivermax is Initialized Clock is %s Channel %d %s %d", kClockText[kind == 4 ? 2 : kind == 2 ? 1 : 0],
         (int)channel_, __FILE__, __LINE__);
  return 0;
}

// A zero audio or ancillary port means that flow is not wanted; video is always attached. After a
// failure the stream and memory made so far stay until ReleaseReceiveBuffers or the destructor.
int32_t RvmReceiver::StartGenericReceiver(const char* localIp, const char* videoIp, uint32_t videoPort,
                                          const char* audioIp, uint32_t audioPort, const char* ancIp,
                                          uint32_t ancPort, uint32_t clockType, uint32_t channel,
                                          uint32_t audioChannels)
{
  channel_ = channel;
  // attachByText increments before use, so channel 1 starts from 10 and its first flow gets 11,
  // with the kind bit ORed in.
  flowCounter_ = (uint16_t)(channel * 8 + 2);
  // Must precede initialiseRivermax, which calls through g_rmax for the version text before
  // RvmRivermaxInit does its own linking.
  if (kvnetioRVLink() != 0) return -1;
  // Checked before the process-wide start-up, so that a receiver without
  // an adapter address leaves Rivermax to the next one as it found it.
  sockaddr_in local{};
  if (!parseIpv4(localIp, 0, &local)) {
    fprintf(stderr, "Failed to parse local network address\n");
    return -1;
  }
  if (initialiseRivermax(localIp, clockType) != 0) return -1;
  if (CreateReceiveStream(kStreamPackets, kPayloadSize, kHeaderSize, local) != 0) {
    fprintf(stderr, "Failed to create stream.\n");
    return -1;
  }
  totalChannels_ = audioChannels;
  if (attachByText(videoIp, videoPort, ST2110_FLOW_VIDEO) != 0) return -1;
  // Attached straight after the stream's audio slots were cleared, so this flow lands in slot 0,
  // the one SetFirstAudioFlow describes.
  if (audioPort && attachByText(audioIp, audioPort, ST2110_FLOW_AUDIO) != 0) return -1;
  if (ancPort && attachByText(ancIp, ancPort, ST2110_FLOW_ANC) != 0) return -1;
  return 0;
}

size_t RvmReceiver::VideoQueued() const { return assembly_.VideoQueued(); }

// Answers a copy taken under the lock the loop holds during a chunk, so the figures never show a
// chunk half counted.
St2110Counters RvmReceiver::AssemblyCounters() const
{
  std::lock_guard<std::mutex> g(flowLock_);
  return assembly_.Counters();
}

// The start call gets the first audio flow as bare address and port, so its full record is
// supplied here. AudioFlow shows it only while a flow is attached in slot 0.
void RvmReceiver::SetFirstAudioFlow(const IpFlowConfig& flow)
{
  std::lock_guard<std::mutex> g(flowLock_);
  audioRecords_[0] = flow;
  haveAudioRecord_[0] = true;
}

// Takes flowLock_ itself, so the caller must not hold it. The port is range-checked before the
// cast, which would otherwise turn 70000 into 4464. A failed attach still uses up its number, and
// `attached` is written only on success.
int32_t RvmReceiver::attachByText(const char* ip, uint32_t port, uint32_t kindBit, uint32_t* attached)
{
  sockaddr_in destination{};
  if (port > 0xFFFF || !parseIpv4(ip, (uint16_t)port, &destination)) {
    fprintf(stderr, "Failed to parse destination network address\n");
    return -1;
  }
  std::lock_guard<std::mutex> g(flowLock_);
  flowCounter_++;
  const uint32_t id = flowCounter_ | kindBit;
  if (AttachFlow(destination, id) != 0) {
    fprintf(stderr, "Failed to attach flow to stream.\n");
    return -1;
  }
  if (attached) *attached = id;
  return 0;
}

int32_t RvmReceiver::AddAudioFlow(const IpFlowConfig& flow)
{
  // Port 0 stands for no flow and counts as success.
  if (flow.destinationPort == 0) return 0;
  uint32_t id = 0;
  if (attachByText(flow.destinationIp, flow.destinationPort, ST2110_FLOW_AUDIO, &id) != 0) return -1;
  // attachByText has released the lock by now, so the slot is found again by flow id rather than
  // assumed. A slot that already has a record keeps it.
  std::lock_guard<std::mutex> g(flowLock_);
  for (uint32_t s = 0; s < kAudioSlots; ++s)
    if (audio_[s].flowId == id && !haveAudioRecord_[s]) {
      audioRecords_[s] = flow;
      haveAudioRecord_[s] = true;
    }
  return 0;
}

// True only when the slot has both a record and an attached flow, so a detached flow disappears
// here although its record remains. `out` may be null when only the answer matters.
bool RvmReceiver::AudioFlow(uint32_t slot, IpFlowConfig* out) const
{
  std::lock_guard<std::mutex> g(flowLock_);
  if (slot >= kAudioSlots || !haveAudioRecord_[slot] || !audio_[slot].flowId) return false;
  if (out) *out = audioRecords_[slot];
  return true;
}

// haveStream_ stays false until Rivermax has accepted the stream, so after any failure AttachFlow
// refuses and RunReceiveLoop returns at once.
int32_t RvmReceiver::CreateReceiveStream(uint32_t packets, uint16_t payloadSize, uint16_t headerSize,
                                         const sockaddr_in& local)
{
  local_ = local;
  haveStream_ = false;
  ErrOut("Creating Receive Stream.   Packets: %d Payload size: %d Header size: %d", (int)packets, payloadSize,
         headerSize);
  {
    std::lock_guard<std::mutex> g(flowLock_);
    video_ = Flow{};
    for (Flow& f : audio_) f = Flow{};
  }
  packets_ = packets;
  payloadMax_ = payloadSize;
  headerMax_ = headerSize;
  // Works from local_, packets_, payloadMax_ and headerMax_, which must therefore be set before
  // this call.
  if (AllocateStreamMemory() != 0) {
    ErrOut("Failed to allocate memory for the stream.");
    return -1;
  }
  rmax_in_memblock data{}, header{};
  data.ptr = payloadBlock_;
  data.sz = payloadBytes_;
  data.min_size = data.max_size = payloadMax_;
  header.ptr = headerBlock_;
  header.sz = headerBytes_;
  header.min_size = header.max_size = headerMax_;
  rmax_in_buffer_attr buffer{};
  buffer.num_of_elements = packets_;
  buffer.attr_data = &data;
  // A header size of 0 asks for packets without header splitting; the header stride is then 0 too.
  buffer.attr_hdr = headerMax_ ? &header : nullptr;
  // Pairs of stream type and timestamp format, tried in order until one is accepted. If none is,
  // the log shows the status of the last attempt.
  static const int kTries[][2] = {{RMAX_RAW_PACKET, RMAX_PACKET_TIMESTAMP_SYNCED},
                                  {RMAX_APP_PROTOCOL_PACKET, RMAX_PACKET_TIMESTAMP_SYNCED},
                                  {RMAX_APP_PROTOCOL_PACKET, RMAX_PACKET_TIMESTAMP_RAW_NANO},
                                  {RMAX_APP_PROTOCOL_PACKET, RMAX_PACKET_TIMESTAMP_RAW_NANO}};
  int st = -1;
  for (const auto& t : kTries) {
    st = g_rmax.rmax_in_create_stream(t[0], &local_, &buffer, t[1], RMAX_IN_CREATE_STREAM_INFO_PER_PACKET, &streamId_);
    if (st == 0) break;
  }
  if (st != 0) {
    ErrOut("Failed to create Rivermax stream; error: %d", st);
    ErrOut("Failed to create stream.");
    return -1;
  }
  // Rivermax fills in the strides while creating the stream. They can be larger than the sizes
  // asked for, so packets must be stepped through by stride, not by payloadMax_ or headerMax_.
  payloadStride_ = data.stride_size;
  headerStride_ = headerMax_ ? header.stride_size : 0;
  haveStream_ = true;
  ErrOut("\nCreated stream #%d for channel %d %d packets. Payload stride: %d Header stride: %d", (int)streamId_,
         (int)channel_, (int)packets_, payloadStride_, headerStride_);
  // Sized once here, so that the receive loop fills them without allocating.
  payloadSizes_.resize(kChunkPackets);
  headerSizes_.resize(kChunkPackets);
  flowIds_.resize(kChunkPackets);
  times_.resize(kChunkPackets);
  return 0;
}

// Asks Rivermax how much memory the stream needs, then allocates zeroed blocks aligned to the
// cache line. The sizes found here are passed on when the stream is created.
int32_t RvmReceiver::AllocateStreamMemory()
{
  rmax_in_memblock data{}, header{};
  data.min_size = data.max_size = payloadMax_;
  header.min_size = header.max_size = headerMax_;
  rmax_in_buffer_attr buffer{};
  buffer.num_of_elements = packets_;
  buffer.attr_data = &data;
  buffer.attr_hdr = headerMax_ ? &header : nullptr;
  size_t payloadSize = 0, headerSize = 0;
  const int st = g_rmax.rmax_in_query_buffer_size(RMAX_APP_PROTOCOL_PACKET, &local_, &buffer, &payloadSize, &headerSize);
  if (st != 0) {
    ErrOut("Failed calling rmax_in_query_buffer_size; error: %d", st);
    return -1;
  }
  // Headers were asked for but no room is wanted for them: splitting is not available, and the
  // stream cannot be built this way.
  if (headerMax_ && headerSize == 0) {
    ErrOut("Failed to allocate stream; payload/header splitting not supported.");
    return -1;
  }
  ErrOut("Allocating memory for %d packets. Payload allocation size: %d Header allocation size: %d", (int)packets_,
         (int)payloadSize, (int)headerSize);
  const size_t align = GetCacheLineSize();
  auto allocate = [&](const char* name, size_t n) -> uint8_t* {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[n + align]());
    if (!block) {
      ErrOut("Failed to allocate memory for %s", name);
      return nullptr;
    }
    printf("%s host memory allocated.\n    Size: %zu\n    Ptr: %p\n", name, n + align, (void*)block.get());
    // Rounds up to the next multiple of align: with 64, a block at 0x1010 gives 0x1040. At most
    // align - 1 bytes are skipped, which the extra align bytes cover, so n usable bytes remain.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block.get()) + align - 1) / align * align;
    // blocks_ owns the memory; the aligned pointer returned is only a view into it and must never
    // be freed itself.
    blocks_.push_back(std::move(block));
    return reinterpret_cast<uint8_t*>(at);
  };
  payloadBlock_ = allocate("Payload", payloadSize);
  if (!payloadBlock_) {
    ErrOut("Failed to allocate payload memory.");
    return -1;
  }
  payloadBytes_ = payloadSize;
  if (headerSize) {
    headerBlock_ = allocate("Header", headerSize);
    if (!headerBlock_) {
      ErrOut("Failed to allocate header memory.");
      return -1;
    }
  }
  headerBytes_ = headerSize;
  return 0;
}

// Under flowLock_.
int32_t RvmReceiver::AttachFlow(const sockaddr_in& destination, uint32_t flowId)
{
  if (!haveStream_) return -1;
  rmax_in_flow_attr attr{};
  // Detaching has to name the same address and id, which is why each Flow record keeps both.
  attr.local_addr = destination;
  attr.flow_id = flowId;
  const int st = g_rmax.rmax_in_attach_flow(streamId_, &attr);
  if (st != 0) {
    ErrOut("Failed to attach flow; error: %d", st);
    return -1;
  }
  if (!assembly_.AttachFlow(flowId)) {
    // A ninth audio flow: the stream carries it, the frames would not.
    g_rmax.rmax_in_detach_flow(streamId_, &attr);
    ErrOut("Failed to attach flow; error: %d", -1);
    return -1;
  }
  if (flowId & ST2110_FLOW_VIDEO) {
    video_ = Flow{destination, flowId};
  } else if (flowId & ST2110_FLOW_AUDIO) {
    // The first free slot is taken, and its index is the slot number AudioFlow and the audio
    // records use.
    for (Flow& f : audio_)
      if (!f.flowId) {
        f = Flow{destination, flowId};
        break;
      }
  } else {
    anc_ = Flow{destination, flowId};
  }
  return 0;
}

void RvmReceiver::DetachFlows()
{
  std::lock_guard<std::mutex> g(flowLock_);
  // The slot is cleared even when Rivermax refuses, so a second call does not try the same flow
  // again.
  auto detach = [&](Flow& f) {
    rmax_in_flow_attr attr{};
    attr.local_addr = f.destination;
    attr.flow_id = f.flowId;
    const int st = g_rmax.rmax_in_detach_flow(streamId_, &attr);
    if (st != 0) fprintf(stderr, "Failed to detach flow; error: %d\n", st);
    f = Flow{};
  };
  if (video_.flowId) {
    ErrOut("\nDetach flow %d from stream #%d on channel %d", (int)video_.flowId, (int)streamId_, (int)channel_);
    detach(video_);
  }
  for (Flow& f : audio_)
    if (f.flowId) detach(f);
  // Not recorded by the Part's receiver (its ancillary flow stayed attached
  // until the stream went); detached like the others here.
  if (anc_.flowId) detach(anc_);
}

// Does nothing without a stream. A failed destroy is logged and the stream still counts as gone,
// so it is not attempted twice.
void RvmReceiver::DestroyStream()
{
  if (!haveStream_) return;
  const int st = g_rmax.rmax_in_destroy_stream(streamId_);
  if (st != 0) ErrOut("Failed to destroy stream; error: %d", st);
  haveStream_ = false;
}

// Answers 0 when `running` was cleared or there is no stream, 500 when Rivermax was interrupted by
// a signal, otherwise the error that ended the loop.
int32_t RvmReceiver::RunReceiveLoop(const std::atomic<bool>& running)
{
  if (!haveStream_) return 0;
  printf("Running main receive loop...\n");
  const int32_t r = ReceiveLoop(running);
  if (r == 0 || r == 500)
    printf("Main receive loop completed; exiting.\n");
  else
    printf("Failure in main receive loop; error:%d\n", r);
  return r;
}

int32_t RvmReceiver::ReceiveLoop(const std::atomic<bool>& running)
{
  uint32_t lastCheck = steadyMs();
  uint64_t unreadLogged = 0, damagedLogged = 0;
  while (running.load(std::memory_order_relaxed)) {
    if (!haveStream_) {
      fprintf(stderr, "Error: Stream not initialized.\n");
      // The status the helpers' table lists for Rivermax not being initialised.
      return 26;
    }
    rmax_in_completion c{};
    // With a minimum of 0 the call may succeed with an empty chunk once the wait is over, so even
    // an idle stream gets back to testing `running`.
    const int st = g_rmax.rmax_in_get_next_chunk(streamId_, 0, kChunkPackets, kWaitUs, 0, &c);
    if (st == RMAX_SIGNAL) return st;
    if (st != 0) {
      fprintf(stderr, "Failed to get next chunk; error:%d\n", st);
      return st;
    }
    // Taken once, so that assembly, the last-frame time and the checks below share one time per
    // pass.
    const uint32_t now = steadyMs();
    if (c.chunk_size && c.packet_info_arr) {
      // Keeps the copies within arrays sized for kChunkPackets.
      const uint32_t n = std::min<uint32_t>(c.chunk_size, kChunkPackets);
      for (uint32_t i = 0; i < n; ++i) {
        const rmax_in_packet_info& p = c.packet_info_arr[i];
        payloadSizes_[i] = p.data_size;
        headerSizes_[i] = p.hdr_size;
        flowIds_[i] = p.flow_id;
        times_[i] = p.timestamp;
      }
      // Only points into Rivermax's buffers and the arrays above, which the next pass overwrites;
      // nothing in it may be kept beyond this pass.
      St2110Completion chunk;
      chunk.count = n;
      chunk.headerBase = static_cast<const uint8_t*>(c.hdr_ptr);
      chunk.payloadBase = static_cast<const uint8_t*>(c.data_ptr);
      chunk.headerStride = headerStride_;
      chunk.payloadStride = payloadStride_;
      chunk.payloadSizes = payloadSizes_.data();
      chunk.headerSizes = headerSizes_.data();
      chunk.flowIds = flowIds_.data();
      chunk.timestamps = times_.data();
      // Held for the whole chunk, so no flow is attached or detached in the middle of it.
      std::lock_guard<std::mutex> g(flowLock_);
      const uint64_t before = assembly_.Counters().completed;
      assembly_.ProcessChunk(chunk, now);
      // Moves only when the chunk raised the completed count; packets arriving without finishing a
      // picture do not refresh it.
      if (assembly_.Counters().completed != before) lastFrameMs_.store(now, std::memory_order_relaxed);
    } else if (assembly_.AudioWanted()) {
      // A pass without packets never reaches ProcessChunk, so wanted audio is flushed from here.
      std::lock_guard<std::mutex> g(flowLock_);
      assembly_.FlushWantedAudio(now);
    }
    // Counts idle passes as well, so it keeps rising while no packets arrive. Relaxed order is
    // enough for a bare count that publishes no other data.
    passes_.fetch_add(1, std::memory_order_relaxed);
    if (now - lastCheck >= 1000) {
      lastCheck = now;
      // A reader slower than the stream loses the oldest pictures: said
      // once a second at most, with the count so far.
      const uint64_t unread = assembly_.Counters().unread;
      if (unread != unreadLogged) {
        ErrOut("ST 2110 receiver: %llu picture(s) dropped unread so far (the reader is behind the stream)",
               (unsigned long long)unread);
        unreadLogged = unread;
      }
      // Pictures that lost packets on the way are dropped: said likewise.
      const uint64_t damaged = assembly_.Counters().damaged;
      if (damaged != damagedLogged) {
        ErrOut("ST 2110 receiver: %llu damaged picture(s) dropped so far (%llu packet(s) lost)",
               (unsigned long long)damaged, (unsigned long long)assembly_.Counters().lost);
        damagedLogged = damaged;
      }
      const uint32_t lastVideo = assembly_.LastVideoPacketMs();
      // Zero means no video packet yet, so a stream that has not begun is not reported as
      // interrupted. With the last packet at 10000 ms, a check at 15000 stays quiet and one at
      // 15001 reports.
      if (lastVideo && now - lastVideo > 5000) {
        const St2110Counters& k = assembly_.Counters();
        ErrOut("Stream has been interupted recieved packets [%d %d %d %d %d %d]", (int)k.videoPackets,
               (int)k.audioSlotPackets[0], (int)k.audioSlotPackets[1], (int)k.audioSlotPackets[2],
               (int)k.audioSlotPackets[3], (int)k.audioSlotPackets[4]);
        std::lock_guard<std::mutex> g(flowLock_);
        assembly_.ResetPacketCounters();
      }
    }
  }
  return 0;
}

int32_t RvmReceiver::ReleaseReceiveBuffers(uint32_t)
{
  // Every receiver's stream and memory go, whatever its channel number.
  if (haveStream_) {
    // Detaching needs a live stream id, so it comes before the stream is destroyed.
    DetachFlows();
    DestroyStream();
  }
  // Only after the stream is gone, since Rivermax writes incoming packets into these blocks while
  // it exists. The pointers below lead into them and are cleared with them; a repeated call finds
  // nothing left to do.
  blocks_.clear();
  payloadBlock_ = headerBlock_ = nullptr;
  payloadBytes_ = headerBytes_ = 0;
  return 0;
}
