// Own layer over Linux video capture devices (V4L2): devices, their formats,
// sizes and frame intervals, format and rate set-up, mmap streaming and the
// input's signal status. Every system call goes through a seam (open, ioctl,
// mmap, munmap, poll, close) so tests can put an in-process camera behind
// it. Not provided: controls, read() I/O, user-pointer or DMA buffers,
// multi-planar devices, output devices.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct V4l2Seam {
  int (*open)(void* ctx, const char* path, int flags);
  int (*ioctl)(void* ctx, int fd, unsigned long request, void* arg);
  void* (*mmap)(void* ctx, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* ctx, void* addr, size_t length);
  int (*poll)(void* ctx, struct pollfd* fds, nfds_t n, int timeoutMs);
  int (*close)(void* ctx, int fd);
  void* ctx;
};
// Null puts the system calls back. Not to be changed while a device is open.
void v4l2SetSeam(const V4l2Seam* seam);
const V4l2Seam& v4l2GetSeam();

// Paths of the capture devices, in order: $LUMRIX_V4L2_DEVICE alone when it
// is set, else /dev/video0 to /dev/video63 that open and report video capture
// with streaming.
std::vector<std::string> v4l2ListDevices();

// One size and interval a device offers for a pixel format (fourcc as
// V4L2 names it: 'YUYV', 'UYVY', 'YU12', 'YV12', 'MJPG' ...). Interval in
// seconds, num / den; 0 / 0 when the device gives none.
struct V4l2Mode {
  uint32_t fourcc;
  uint32_t width, height;
  uint32_t intervalNum, intervalDen;
};

// A frame as the driver hands it out: valid only during the callback.
using V4l2FrameFn = std::function<void(const uint8_t* data, uint32_t bytes, double seconds)>;

class V4l2Device {
public:
  V4l2Device() = default;
  ~V4l2Device() { Close(); }
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  // 0, or the errno of the failure (ENOTTY for a device that is no
  // streaming capture device).
  int Open(const char* path);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  const std::string& Name() const { return m_card; }

  // Every format x size x interval (stepwise and continuous sizes give their
  // smallest and largest).
  std::vector<V4l2Mode> Modes();
  // Sets the pixel format and size: 0 only when the driver keeps exactly
  // them (a driver that picks another one counts as a refusal, EINVAL).
  int SetFormat(uint32_t fourcc, uint32_t width, uint32_t height);
  // The current format; bytesPerLine and sizeImage as the driver reports.
  int GetFormat(V4l2Mode* mode, uint32_t* bytesPerLine, uint32_t* sizeImage);
  // Frame interval num / den seconds; 0 or errno (devices without it: 0).
  int SetInterval(uint32_t num, uint32_t den);

  // mmap streaming with `buffers` buffers.
  int Start(uint32_t buffers = 4);
  void Stop();
  bool Streaming() const { return m_streaming; }
  // Waits up to timeoutMs for a frame and hands it to fn, then gives the
  // buffer back. 1 a frame, 0 none in time, -errno on failure (-ENODEV: the
  // device went away). A frame larger than its buffer is never read past.
  int Next(int timeoutMs, const V4l2FrameFn& fn);
  // False when the current input reports no signal or no power.
  bool InputHasSignal();

private:
  int ioctl(unsigned long request, void* arg);
  int m_fd = -1;
  std::string m_card;
  bool m_streaming = false;
  struct Buffer {
    void* data;
    size_t length;
  };
  std::vector<Buffer> m_buffers;
};

// Four-character code from its text ('YUYV' is fourcc("YUYV")).
constexpr uint32_t v4l2Fourcc(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
