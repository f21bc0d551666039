/*
 * Gives byte access (read, peek, skip) to three sources: a file through the kvOS calls, a file
 * still being written through stdio, and UDP multicast. The file readers keep their own position
 * beside the handle's, and Peek moves both away and back. The growing-file reader first passes
 * requests through WaitForData, which holds them until the file reaches far enough past the wanted
 * bytes. The socket reader runs a thread, Receive, that fills a ring which Read and Skip empty, so
 * its data can only be taken forwards. A file read may succeed with fewer bytes than asked, while
 * a socket read reports the full count or nothing.
 */
#include "istreamreaders.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace UMC {

namespace {

// Null both for a null pointer and for parameters of another kind, so one test in the callers
// covers the two.
const FileReaderParams* fileParams(DataReaderParams* params) { return dynamic_cast<FileReaderParams*>(params); }

// Copies a file name, refusing one that does not fit.
bool copyName(char (&to)[1024], const char* from) {
  // The search stops at 1024 characters, so the longest name taken has 1023, and n + 1 below
  // brings its terminator along.
  const size_t n = strnlen(from, sizeof to);
  if (n == sizeof to) return false;
  memcpy(to, from, n + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// KVOSReader

Status KVOSReader::Init(DataReaderParams* params) {
  // The object can be opened again: Close drops an earlier file before the new name is taken. An
  // empty file is refused here, unlike in FIOLiveReader, where it may still fill.
  const FileReaderParams* p = fileParams(params);
  if (!p) return UMC_ERR_NULL_PTR;
  Close();
  m_eof = false;
  if (!copyName(m_fileName, p->m_file_name)) return UMC_ERR_FAILED;
  // Sharing for writing lets the file be opened while another program still writes it; Size then
  // picks up the growth.
  m_file = kvOSCreateFile(m_fileName, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr, KV_OPEN_EXISTING,
                          KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_file == KV_INVALID_HANDLE_VALUE) return UMC_ERR_FAILED;
  const int64_t size = kvOSSeekEnd(m_file);
  if (size <= 0 || kvOSSeek(m_file, 0) != 0) {
    Close();
    return UMC_ERR_FAILED;
  }
  m_fileSize = size;
  m_position = 0;
  return UMC_OK;
}

// Asks the file again on each call but only ever raises the stored size; a failed query or a
// smaller answer leaves the last value. SeekFraction works from this stored size.
uint64_t KVOSReader::Size() {
  int64_t size = 0;
  if (m_file != KV_INVALID_HANDLE_VALUE && kvOSGetFileSizeEx(m_file, &size) >= 0 && size > m_fileSize) m_fileSize = size;
  return uint64_t(m_fileSize);
}

Status KVOSReader::Close() {
  if (m_file != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_file);
  m_file = KV_INVALID_HANDLE_VALUE;
  m_fileSize = 0;
  m_position = 0;
  return UMC_OK;
}

Status KVOSReader::Reset() {
  if (m_file == KV_INVALID_HANDLE_VALUE) return UMC_ERR_NOT_INITIALIZED;
  if (kvOSSeek(m_file, 0) != 0) return UMC_ERR_FAILED;
  m_position = 0;
  return UMC_OK;
}

// m_position moves by what was really read, even when the call fails. Fewer bytes than asked is
// still UMC_OK with the count in *size; only an empty read marks the end.
Status KVOSReader::Read(void* dst, uint32_t* size) {
  if (m_file == KV_INVALID_HANDLE_VALUE) return UMC_ERR_NOT_INITIALIZED;
  if (!dst || !size) return UMC_ERR_NULL_PTR;
  uint32_t done = 0;
  const int ok = kvOSReadFile(m_file, dst, *size, &done, nullptr);
  m_position += done;
  *size = done;
  if (!ok) return UMC_ERR_FAILED;
  if (done == 0) {
    m_eof = true;
    return UMC_ERR_END_OF_STREAM;
  }
  return UMC_OK;
}

Status KVOSReader::Skip(uint64_t bytes) {
  if (m_file == KV_INVALID_HANDLE_VALUE) return UMC_ERR_NOT_INITIALIZED;
  const int64_t to = m_position + int64_t(bytes);
  if (kvOSSeek(m_file, to) != to) return UMC_ERR_FAILED;
  m_position = to;
  return UMC_OK;
}

// `distance` counts from the current position and may be negative: at position 1000, -200 reads
// from 800 and returns to 1000. A target before the file's start fails without moving.
Status KVOSReader::Peek(void* dst, uint32_t* size, int64_t distance) {
  if (m_file == KV_INVALID_HANDLE_VALUE) return UMC_ERR_NOT_INITIALIZED;
  const int64_t saved = m_position;
  const int64_t at = saved + distance;
  if (at < 0 || kvOSSeek(m_file, at) != at) return UMC_ERR_FAILED;
  // Read adds its count to m_position, so it has to match the handle during the read.
  m_position = at;
  const Status s = Read(dst, size);
  // Back where the caller was, whatever the read gave.
  if (kvOSSeek(m_file, saved) != saved) return UMC_ERR_FAILED;
  m_position = saved;
  return s;
}

// A fraction of the stored size: 0.25 of 1,000,000 bytes goes to byte 250,000.
Status KVOSReader::SeekFraction(double fraction) {
  if (m_file == KV_INVALID_HANDLE_VALUE) return UMC_ERR_NOT_INITIALIZED;
  const int64_t to = int64_t(double(m_fileSize) * fraction);
  if (to < 0 || kvOSSeek(m_file, to) != to) return UMC_ERR_FAILED;
  m_position = to;
  return UMC_OK;
}

// ---------------------------------------------------------------------------
// FIOLiveReader

Status FIOLiveReader::Init(DataReaderParams* params) {
  const FileReaderParams* p = fileParams(params);
  if (!p) return UMC_ERR_NULL_PTR;
  Close();
  m_eof = false;
  m_live = true;
  m_keepWaiting = true;
  if (!copyName(m_fileName, p->m_file_name)) return UMC_ERR_FAILED;
  m_file = fopen(m_fileName, "rb");
  // A second handle, used only to ask for the size, so that following the growth does not disturb
  // the stdio stream's position or buffer.
  m_sizeHandle = kvOSCreateFile(m_fileName, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                                KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!m_file || m_sizeHandle == KV_INVALID_HANDLE_VALUE) {
    Close();
    return UMC_ERR_FAILED;
  }
  if (fseeko(m_file, 0, SEEK_END) != 0) {
    Close();
    return UMC_ERR_FAILED;
  }
  const int64_t size = ftello(m_file);
  if (size < 0 || fseeko(m_file, 0, SEEK_SET) != 0) {
    Close();
    return UMC_ERR_FAILED;
  }
  // m_latestSize follows each size query, while m_totalSize changes only when ReadHere finds
  // growth at the end; their difference tells ReadHere that the file has grown.
  m_latestSize = m_totalSize = size;
  m_position = 0;
  return UMC_OK;
}

Status FIOLiveReader::Close() {
  if (m_file) fclose(m_file);
  m_file = nullptr;
  if (m_sizeHandle != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_sizeHandle);
  m_sizeHandle = KV_INVALID_HANDLE_VALUE;
  m_latestSize = m_totalSize = m_position = 0;
  return UMC_OK;
}

Status FIOLiveReader::Reset() {
  if (!m_file) return UMC_ERR_NOT_INITIALIZED;
  if (!Move(0)) return UMC_ERR_FAILED;
  m_position = 0;
  return UMC_OK;
}

// A failed query keeps the last known size, so the waiting loop goes on with that.
int64_t FIOLiveReader::CurrentSize() {
  const int64_t size = kvOSGetFileSizeEx(m_sizeHandle, nullptr);
  if (size >= 0) m_latestSize = size;
  return m_latestSize;
}

// Every change of place goes through here, so an end or error flag left by an earlier read does
// not carry over to the next one.
bool FIOLiveReader::Move(int64_t pos) {
  clearerr(m_file);
  return pos >= 0 && fseeko(m_file, pos, SEEK_SET) == 0;
}

// Holds the caller until the file reaches pos + bytes + kMargin: for 200 bytes at 1000, a size of
// 1200 + kMargin. The margin keeps reads away from the end being written. Clearing m_keepWaiting
// or setting m_stop ends the wait early. A `pos` already beyond the file's size is not waited for:
// one fresh size query decides.
bool FIOLiveReader::WaitForData(int64_t pos, int64_t bytes) {
  if (!m_live) return true;
  if (m_latestSize - pos > bytes + kMargin) return true;
  bool first = true;
  do {
    // The size is asked every 4 ms; while it is still 0 the first query comes without the sleep.
    if (!(first && m_latestSize == 0)) kvOSSleep(4);
    first = false;
    CurrentSize();
  } while (m_latestSize >= pos && m_latestSize < pos + bytes + kMargin && m_keepWaiting && !m_stop);
  // Some data after `pos` lets the caller go on, perhaps to a short read. With none, the file
  // counts as finished: m_live off makes later waits pass at once, until ReadHere sees growth
  // again.
  if (m_latestSize <= pos) {
    m_live = false;
    return false;
  }
  return true;
}

// Reads at the stream's present place without waiting for the margin; Read and Peek have done
// that. The retry loop runs only once m_eof is set by an earlier empty read, at most ten times
// with 100 ms between, so about a second.
Status FIOLiveReader::ReadHere(void* dst, uint32_t* size) {
  const size_t want = *size;
  size_t got = fread(dst, 1, want, m_file);
  // After an empty read at the end, a file that grows meanwhile is read on.
  for (int attempt = 0; got < want && m_eof && attempt < 10 && m_keepWaiting && !m_stop; ++attempt) {
    CurrentSize();
    // No growth since the last size taken ends the retries. With 5000 known and 5600 now, 5600
    // becomes the new mark and reading goes on.
    if (m_latestSize == m_totalSize) {
      m_live = false;
      break;
    }
    m_totalSize = m_latestSize;
    m_live = true;
    kvOSSleep(100);
    // stdio keeps its end flag set, and the next fread would give nothing without this.
    clearerr(m_file);
    got += fread(static_cast<uint8_t*>(dst) + got, 1, want - got, m_file);
  }
  m_position += int64_t(got);
  *size = uint32_t(got);
  if (got == 0) {
    m_eof = true;
    return UMC_ERR_END_OF_STREAM;
  }
  return UMC_OK;
}

Status FIOLiveReader::Read(void* dst, uint32_t* size) {
  if (!m_file) return UMC_ERR_NOT_INITIALIZED;
  if (!dst || !size) return UMC_ERR_NULL_PTR;
  if (!WaitForData(m_position, *size)) {
    *size = 0;
    return UMC_ERR_NOT_ENOUGH_DATA;
  }
  return ReadHere(dst, size);
}

Status FIOLiveReader::Skip(uint64_t bytes) {
  if (!m_file) return UMC_ERR_NOT_INITIALIZED;
  const int64_t to = m_position + int64_t(bytes);
  // Asks for one byte beyond the target, so a skip ends where there is something to read;
  // m_position stays put when the wait fails.
  if (!WaitForData(to, 1)) return UMC_ERR_NOT_ENOUGH_DATA;
  if (!Move(to)) return UMC_ERR_FAILED;
  m_position = to;
  return UMC_OK;
}

Status FIOLiveReader::Peek(void* dst, uint32_t* size, int64_t distance) {
  if (!m_file) return UMC_ERR_NOT_INITIALIZED;
  if (!dst || !size) return UMC_ERR_NULL_PTR;
  const int64_t saved = m_position;
  if (!WaitForData(saved + distance, *size)) {
    *size = 0;
    return UMC_ERR_NOT_ENOUGH_DATA;
  }
  if (!Move(saved + distance)) return UMC_ERR_FAILED;
  m_position = saved + distance;
  const Status s = ReadHere(dst, size);
  if (!Move(saved)) return UMC_ERR_FAILED;
  m_position = saved;
  return s;
}

Status FIOLiveReader::SeekFraction(double fraction) {
  if (!m_file) return UMC_ERR_NOT_INITIALIZED;
  if (!WaitForData(m_position, 0)) return UMC_ERR_NOT_ENOUGH_DATA;
  // Measured against the size at the open or at the last growth ReadHere found, not the newest
  // size queried.
  const int64_t to = int64_t(double(m_totalSize) * fraction);
  if (!Move(to)) return UMC_ERR_FAILED;
  m_position = to;
  return UMC_OK;
}

}  // namespace UMC

// ---------------------------------------------------------------------------
// CSocketReader

using UMC::Status;

// A read's stay in the ring. Entering counts first and then looks at the
// stop flag, while Close sets the flag and then waits for the count: one of
// them always sees the other, so the ring is never freed under a read.
struct RingUse {
  CSocketReader& r;
  // False once Close has begun: the ring must then not be touched. The count is taken back either
  // way.
  bool ok;
  explicit RingUse(CSocketReader& reader) : r(reader) {
    ++r.m_inside;
    ok = !r.m_stop;
  }
  ~RingUse() { --r.m_inside; }
};

bool CSocketReader::ParseAddress(const char* name, uint32_t* group, uint32_t* source) {
  std::string text(name ? name : "");
  *source = 0;
  const size_t colon = text.find(':');
  // The first colon is taken as the scheme's and dropped with the two characters after it, so a
  // name with a port needs a scheme in front.
  if (colon != std::string::npos) text = text.size() > colon + 3 ? text.substr(colon + 3) : std::string();
  std::string sources;
  const size_t query = text.find('?');
  if (query != std::string::npos) {
    const std::string q = text.substr(query + 1);
    text.resize(query);
    const size_t at = q.find("sources=");
    // Only the first of several senders is used: "sources=A,B" gives A. A sender before '@'
    // replaces it.
    if (at != std::string::npos) sources = q.substr(at + 8, q.find_first_of("&,", at + 8) - (at + 8));
  }
  const size_t at = text.find('@');
  if (at != std::string::npos) {
    sources = text.substr(0, at);
    text = text.substr(at + 1);
  }
  text = text.substr(0, text.find_first_of(":/"));
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *group = a.s_addr;
  if (!sources.empty()) {
    in_addr s{};
    if (inet_pton(AF_INET, sources.c_str(), &s) != 1) return false;
    *source = s.s_addr;
  }
  return true;
}

Status CSocketReader::OpenSocket(const char* address, int32_t port) {
  uint32_t group = 0;
  if (!ParseAddress(address, &group, &m_source) || port < 0 || port > 65535) return UMC::UMC_ERR_FAILED;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return UMC::UMC_ERR_FAILED;
  // A large receive buffer (the system caps it): senders flush bursts
  // (ffmpeg's muxer queue at its end) faster than one thread takes them.
  const int on = 1, off = 0, rcvbuf = 4 << 20;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(uint16_t(port));
  // The join accepts any sender; Receive compares each datagram's sender with m_source itself.
  ip_mreq join{};
  join.imr_multiaddr.s_addr = group;
  join.imr_interface.s_addr = htonl(INADDR_ANY);
  // Only the groups this socket joined, as on other systems (Linux otherwise
  // delivers every group any socket of the machine joined on the port).
  const bool ok = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) == 0 &&
                  setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) == 0 &&
                  setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0 &&
                  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) == 0 &&
                  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0;
  if (!ok) {
    close(s);
    return UMC::UMC_ERR_FAILED;
  }
  m_socket = s;
  return UMC::UMC_OK;
}

Status CSocketReader::Init(UMC::DataReaderParams* params) {
  auto* p = dynamic_cast<CSocketReaderParams*>(params);
  // The order matters: Close ends an earlier thread and leaves m_stop set, Reset clears it, and
  // the thread starts only when socket and ring both exist.
  if (p && Close() == UMC::UMC_OK && Reset() == UMC::UMC_OK && p->address[0] &&
      OpenSocket(p->address, p->port) == UMC::UMC_OK && m_ring.Allocate()) {
    try {
      m_thread = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
      Close();
      return UMC::UMC_ERR_FAILED;
    }
  }
  // Without a socket the first read reports the end of the stream.
  return UMC::UMC_OK;
}

void CSocketReader::Receive() {
  pthread_setname_np(pthread_self(), "istream-udp");
  uint8_t packet[kPacketBytes];
  while (!m_stop) {
    pollfd pfd{m_socket, POLLIN, 0};
    // The 5 ms limit lets the loop notice m_stop when nothing arrives, so Close does not hang in
    // join.
    if (poll(&pfd, 1, 5) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC answers the whole length, so an oversized datagram is seen.
    const ssize_t n = recvfrom(m_socket, packet, sizeof packet, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // The socket does not block, so a wake-up without a datagram comes back here as EAGAIN and is
    // no error.
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ++m_errors;
      continue;
    }
    if (n == 0) continue;
    if (size_t(n) > sizeof packet) {
      ++m_errors;
      continue;
    }
    if (m_source && from.sin_addr.s_addr != m_source) {
      ++m_foreign;
      continue;
    }
    // A datagram larger than the free room is dropped and not written in part. m_received counts
    // stored and dropped ones, but not oversized or foreign ones.
    if (m_ring.FreeBytes() >= uint32_t(n) && m_ring.Write(packet, uint32_t(n))) {
      m_bytes += uint64_t(n);
    } else {
      ++m_dropped;
    }
    // Counted last: whoever sees the datagram counted sees where it went.
    ++m_received;
  }
}

// The thread is joined and the reads have left before the socket is closed and the ring freed, as
// they use both. It must not be called from the receiving thread, which would wait for itself.
// m_stop stays set, so reads are refused until Reset.
Status CSocketReader::Close() {
  m_stop = true;
  m_ring.stop = true;
  if (m_thread.joinable()) m_thread.join();
  while (m_inside > 0) kvOSSleep(1);  // waiting reads leave at once on stop
  if (m_socket > 0) {
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
  }
  m_socket = 0;
  m_ring.Free();
  return UMC::UMC_OK;
}

Status CSocketReader::Reset() {
  m_stop = false;
  m_received = 0;
  m_errors = 0;
  m_bytes = 0;
  m_foreign = 0;
  m_consumed = 0;
  m_ring.Reset();
  return UMC::UMC_OK;
}

Status CSocketReader::Read(void* dst, uint32_t* size) {
  if (!dst || !size) return UMC::UMC_ERR_NULL_PTR;
  RingUse use(*this);
  if (!use.ok || !m_ring.Read(dst, *size)) {
    *size = 0;
    return UMC::UMC_ERR_END_OF_STREAM;
  }
  m_consumed += *size;
  return UMC::UMC_OK;
}

Status CSocketReader::Peek(void* dst, uint32_t* size, int64_t distance) {
  if (!dst || !size) return UMC::UMC_ERR_NULL_PTR;
  RingUse use(*this);
  // The range is checked before the cast to 32 bits, which would turn a negative distance into a
  // large one. Peeking does not add to m_consumed.
  if (!use.ok || distance < 0 || distance > int64_t(CCircularBuffer::kCapacity) || !m_ring.Peek(dst, *size, uint32_t(distance))) {
    *size = 0;
    return UMC::UMC_ERR_END_OF_STREAM;
  }
  return UMC::UMC_OK;
}

Status CSocketReader::Skip(uint64_t bytes) {
  RingUse use(*this);
  if (!use.ok) return UMC::UMC_ERR_END_OF_STREAM;
  // In pieces the ring can hold.
  while (bytes > 0) {
    const uint32_t n = uint32_t(bytes < CCircularBuffer::kCapacity ? bytes : CCircularBuffer::kCapacity);
    if (!m_ring.Skip(n)) return UMC::UMC_ERR_END_OF_STREAM;
    // Counted piece by piece, so Position stays right when a later piece fails.
    m_consumed += n;
    bytes -= n;
  }
  return UMC::UMC_OK;
}

// Bytes read or skipped since the last Reset, not bytes received.
uint64_t CSocketReader::Position() { return m_consumed; }
