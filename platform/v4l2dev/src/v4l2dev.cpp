// V4L2 capture over the system-call seam.
#include "v4l2dev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int sysOpen(void*, const char* path, int flags) { return ::open(path, flags); }
int sysIoctl(void*, int fd, unsigned long request, void* arg)
{
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}
void* sysMmap(void*, size_t length, int prot, int flags, int fd, off_t offset)
{
  return ::mmap(nullptr, length, prot, flags, fd, offset);
}
int sysMunmap(void*, void* addr, size_t length) { return ::munmap(addr, length); }
int sysPoll(void*, struct pollfd* fds, nfds_t n, int timeoutMs) { return ::poll(fds, n, timeoutMs); }
int sysClose(void*, int fd) { return ::close(fd); }

const V4l2Seam kSystem = {sysOpen, sysIoctl, sysMmap, sysMunmap, sysPoll, sysClose, nullptr};
V4l2Seam g_seam = kSystem;

int err() { return errno ? errno : EIO; }

} // namespace

void v4l2SetSeam(const V4l2Seam* seam) { g_seam = seam ? *seam : kSystem; }
const V4l2Seam& v4l2GetSeam() { return g_seam; }

std::vector<std::string> v4l2ListDevices()
{
  std::vector<std::string> out;
  if (const char* forced = getenv("LUMRIX_V4L2_DEVICE")) {
    if (*forced) out.emplace_back(forced);
    return out;
  }
  for (int i = 0; i < 64; ++i) {
    char path[32];
    snprintf(path, sizeof(path), "/dev/video%d", i);
    V4l2Device d;
    if (d.Open(path) == 0) out.emplace_back(path);
  }
  return out;
}

int V4l2Device::ioctl(unsigned long request, void* arg)
{
  errno = 0;
  return g_seam.ioctl(g_seam.ctx, m_fd, request, arg) < 0 ? err() : 0;
}

int V4l2Device::Open(const char* path)
{
  Close();
  errno = 0;
  m_fd = g_seam.open(g_seam.ctx, path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) {
    m_fd = -1;
    return err();
  }
  v4l2_capability cap{};
  if (int e = ioctl(VIDIOC_QUERYCAP, &cap)) {
    Close();
    return e;
  }
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    Close();
    return ENOTTY;
  }
  m_card.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof(cap.card)));
  return 0;
}

void V4l2Device::Close()
{
  if (m_fd < 0) return;
  Stop();
  g_seam.close(g_seam.ctx, m_fd);
  m_fd = -1;
  m_card.clear();
}

std::vector<V4l2Mode> V4l2Device::Modes()
{
  std::vector<V4l2Mode> out;
  if (m_fd < 0) return out;
  for (uint32_t f = 0; f < 256; ++f) {
    v4l2_fmtdesc fd{};
    fd.index = f;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_ENUM_FMT, &fd)) break;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t s = 0; s < 1024; ++s) {
      v4l2_frmsizeenum fs{};
      fs.index = s;
      fs.pixel_format = fd.pixelformat;
      if (ioctl(VIDIOC_ENUM_FRAMESIZES, &fs)) break;
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(fs.discrete.width, fs.discrete.height);
      } else {
        sizes.emplace_back(fs.stepwise.min_width, fs.stepwise.min_height);
        sizes.emplace_back(fs.stepwise.max_width, fs.stepwise.max_height);
        break;
      }
    }
    for (const auto& sz : sizes) {
      bool any = false;
      for (uint32_t k = 0; k < 256; ++k) {
        v4l2_frmivalenum fi{};
        fi.index = k;
        fi.pixel_format = fd.pixelformat;
        fi.width = sz.first;
        fi.height = sz.second;
        if (ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi)) break;
        any = true;
        if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          out.push_back({fd.pixelformat, sz.first, sz.second, fi.discrete.numerator, fi.discrete.denominator});
        } else {
          out.push_back({fd.pixelformat, sz.first, sz.second, fi.stepwise.min.numerator, fi.stepwise.min.denominator});
          out.push_back({fd.pixelformat, sz.first, sz.second, fi.stepwise.max.numerator, fi.stepwise.max.denominator});
          break;
        }
      }
      if (!any) out.push_back({fd.pixelformat, sz.first, sz.second, 0, 0});
    }
  }
  return out;
}

int V4l2Device::SetFormat(uint32_t fourcc, uint32_t width, uint32_t height)
{
  if (m_fd < 0) return EBADF;
  if (m_streaming) return EBUSY;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.field = V4L2_FIELD_ANY;
  if (int e = ioctl(VIDIOC_S_FMT, &f)) return e;
  if (f.fmt.pix.pixelformat != fourcc || f.fmt.pix.width != width || f.fmt.pix.height != height) return EINVAL;
  return 0;
}

int V4l2Device::GetFormat(V4l2Mode* mode, uint32_t* bytesPerLine, uint32_t* sizeImage)
{
  if (m_fd < 0) return EBADF;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = ioctl(VIDIOC_G_FMT, &f)) return e;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  uint32_t num = 0, den = 0;
  if (ioctl(VIDIOC_G_PARM, &p) == 0 && (p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    num = p.parm.capture.timeperframe.numerator;
    den = p.parm.capture.timeperframe.denominator;
  }
  if (mode) *mode = {f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height, num, den};
  if (bytesPerLine) *bytesPerLine = f.fmt.pix.bytesperline;
  if (sizeImage) *sizeImage = f.fmt.pix.sizeimage;
  return 0;
}

int V4l2Device::SetInterval(uint32_t num, uint32_t den)
{
  if (m_fd < 0) return EBADF;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctl(VIDIOC_G_PARM, &p) != 0 || !(p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return 0;
  p.parm.capture.timeperframe.numerator = num;
  p.parm.capture.timeperframe.denominator = den;
  return ioctl(VIDIOC_S_PARM, &p);
}

int V4l2Device::Start(uint32_t buffers)
{
  if (m_fd < 0) return EBADF;
  if (m_streaming) return 0;
  v4l2_requestbuffers rb{};
  rb.count = buffers;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  if (int e = ioctl(VIDIOC_REQBUFS, &rb)) return e;
  if (rb.count == 0) return ENOMEM;
  for (uint32_t i = 0; i < rb.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    int e = ioctl(VIDIOC_QUERYBUF, &b);
    void* p = MAP_FAILED;
    if (!e) {
      errno = 0;
      p = g_seam.mmap(g_seam.ctx, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, off_t(b.m.offset));
      if (p == MAP_FAILED) e = err();
    }
    if (!e) {
      m_buffers.push_back({p, b.length});
      e = ioctl(VIDIOC_QBUF, &b);
    }
    if (e) {
      m_streaming = true; // Stop unmaps what was mapped
      Stop();
      return e;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = ioctl(VIDIOC_STREAMON, &type)) {
    m_streaming = true;
    Stop();
    return e;
  }
  m_streaming = true;
  return 0;
}

void V4l2Device::Stop()
{
  if (!m_streaming) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ioctl(VIDIOC_STREAMOFF, &type);
  for (const Buffer& b : m_buffers) g_seam.munmap(g_seam.ctx, b.data, b.length);
  m_buffers.clear();
  v4l2_requestbuffers rb{};
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  ioctl(VIDIOC_REQBUFS, &rb);
  m_streaming = false;
}

int V4l2Device::Next(int timeoutMs, const V4l2FrameFn& fn)
{
  if (!m_streaming) return -EINVAL;
  pollfd p{m_fd, POLLIN, 0};
  errno = 0;
  const int n = g_seam.poll(g_seam.ctx, &p, 1, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : -err();
  if (n == 0) return 0;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -ENODEV;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (int e = ioctl(VIDIOC_DQBUF, &b)) return e == EAGAIN ? 0 : -e;
  if (b.index >= m_buffers.size()) return -EIO;
  const Buffer& buf = m_buffers[b.index];
  const uint32_t bytes = b.bytesused <= buf.length ? b.bytesused : uint32_t(buf.length);
  if (!(b.flags & V4L2_BUF_FLAG_ERROR) && bytes && fn)
    fn(static_cast<const uint8_t*>(buf.data), bytes, double(b.timestamp.tv_sec) + b.timestamp.tv_usec / 1e6);
  if (int e = ioctl(VIDIOC_QBUF, &b)) return -e;
  return 1;
}

bool V4l2Device::InputHasSignal()
{
  if (m_fd < 0) return false;
  int index = 0;
  if (ioctl(VIDIOC_G_INPUT, &index)) return true; // no inputs to ask: assume a picture
  v4l2_input in{};
  in.index = uint32_t(index);
  if (ioctl(VIDIOC_ENUMINPUT, &in)) return true;
  return !(in.status & (V4L2_IN_ST_NO_POWER | V4L2_IN_ST_NO_SIGNAL));
}
