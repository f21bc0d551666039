// The readers the MPEG stream splitters pull their bytes through: a local
// file, a file that is still being written, and a transport stream sent to a
// UDP multicast group (received by a thread of its own into a byte ring).
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "istreamring.h"
#include "kvos.h"
#include "umc_data_reader.h"

namespace UMC {

class KVOSReader : public DataReader {
public:
  ~KVOSReader() override { Close(); }
  const char* ClassName() const override { return "KVOSReader"; }
  Status Init(DataReaderParams* params) override;
  Status Close() override;
  Status Reset() override;
  Status Read(void* dst, uint32_t* size) override;
  Status Skip(uint64_t bytes) override;
  Status Peek(void* dst, uint32_t* size, int64_t distance) override;
  uint64_t Position() override { return uint64_t(m_position); }
  // The file's size now (a file still being written grows): the
  // splitter's byte seeking needs it.
  uint64_t Size() override;
  Status SeekFraction(double fraction) override;

private:
  char m_fileName[1024] = {0};
  KVHANDLE m_file = KV_INVALID_HANDLE_VALUE;
  int64_t m_fileSize = 0;
  int64_t m_position = 0;
  bool m_eof = false;
};

// Follows a growing file: a read near the end waits for the writer until the
// file grows, the reader's own keep-waiting flag is cleared or its stop flag
// set.
class FIOLiveReader : public DataReader {
public:
  ~FIOLiveReader() override { Close(); }
  const char* ClassName() const override { return "FIOLiveReader"; }
  Status Init(DataReaderParams* params) override;
  Status Close() override;
  Status Reset() override;
  Status Read(void* dst, uint32_t* size) override;
  Status Skip(uint64_t bytes) override;
  Status Peek(void* dst, uint32_t* size, int64_t distance) override;
  uint64_t Position() override { return uint64_t(m_position); }
  uint64_t Size() override { return 0; }
  Status SeekFraction(double fraction) override;

  // Releases this reader's waits (and only this reader's).
  void StopWaiting() { m_keepWaiting = false; }
  bool KeepWaiting() const { return m_keepWaiting; }
  bool Live() const { return m_live; }

  // Bytes beyond the wanted ones that count as "far enough from the end".
  static constexpr int64_t kMargin = 102400;

private:
  bool WaitForData(int64_t pos, int64_t bytes);
  int64_t CurrentSize();
  Status ReadHere(void* dst, uint32_t* size);
  bool Move(int64_t pos);

  char m_fileName[1024] = {0};
  FILE* m_file = nullptr;
  KVHANDLE m_sizeHandle = KV_INVALID_HANDLE_VALUE;
  int64_t m_latestSize = 0;
  int64_t m_totalSize = 0;
  int64_t m_position = 0;
  bool m_eof = false;
  bool m_live = false;
  std::atomic<bool> m_keepWaiting{false};
};

}  // namespace UMC

class CSocketReaderParams : public UMC::DataReaderParams {
public:
  // The group, optionally behind a scheme ("udp://239.1.1.1") and with a
  // source ("udp://10.0.0.5@239.1.1.1" or "...?sources=10.0.0.5") whose
  // datagrams alone are taken.
  char address[1024] = {0};
  int32_t port = 0;
};

class CSocketReader : public UMC::DataReader {
public:
  ~CSocketReader() override { Close(); }
  const char* ClassName() const override { return "CSocketReader"; }
  UMC::Status Init(UMC::DataReaderParams* params) override;
  UMC::Status Close() override;
  UMC::Status Reset() override;
  UMC::Status Read(void* dst, uint32_t* size) override;
  UMC::Status Skip(uint64_t bytes) override;
  UMC::Status Peek(void* dst, uint32_t* size, int64_t distance) override;
  uint64_t Position() override;
  uint64_t Size() override { return 0; }
  UMC::Status SeekFraction(double) override { return UMC::UMC_ERR_NOT_IMPLEMENTED; }

  // The largest datagram taken; a longer one counts as a receive error.
  static constexpr uint32_t kPacketBytes = 1600;

  struct Counters {
    uint64_t received, dropped, errors, foreign, bytes;
  };
  Counters counters() const { return {m_received, m_dropped, m_errors, m_foreign, m_bytes}; }

  // The group and the wanted source of a name; false when the group is no
  // dotted IPv4 address (or a source is given that is none).
  static bool ParseAddress(const char* name, uint32_t* group, uint32_t* source);

private:
  UMC::Status OpenSocket(const char* address, int32_t port);
  void Receive();

  int m_socket = 0;
  uint32_t m_source = 0;  // network order; 0 takes every source
  std::thread m_thread;
  std::atomic<uint64_t> m_received{0}, m_dropped{0}, m_errors{0}, m_foreign{0}, m_bytes{0};
  std::atomic<uint64_t> m_consumed{0};  // bytes the splitter took
  // Reads under way: Close may come from another thread to end a waiting
  // read, and frees the ring only once they have left it.
  std::atomic<int> m_inside{0};
  friend struct RingUse;
  CCircularBuffer m_ring;
};
