// An in-process UVC-like camera behind the V4L2 seam: it offers a list of
// pixel formats, sizes and intervals, accepts only those, streams through
// mmap buffers and delivers the frames a test pushes. Unplug makes every
// further call fail with ENODEV, as a removed USB device does.
#pragma once

#include <errno.h>
#include <linux/videodev2.h>
#include <string.h>
#include <sys/mman.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "v4l2dev.h"

class FakeCamera {
public:
  struct Mode {
    uint32_t fourcc, width, height, num, den;
  };
  explicit FakeCamera(std::vector<Mode> modes, std::string card = "Fake UVC Camera")
      : m_modes(std::move(modes)), m_card(std::move(card))
  {
    if (!m_modes.empty()) m_cur = m_modes[0];
    V4l2Seam s{sOpen, sIoctl, sMmap, sMunmap, sPoll, sClose, this};
    v4l2SetSeam(&s);
  }
  ~FakeCamera() { v4l2SetSeam(nullptr); }

  void Push(const std::string& bytes)
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.push_back(bytes);
    m_cv.notify_all();
  }
  void Unplug()
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_gone = true;
    m_cv.notify_all();
  }
  Mode Current()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_cur;
  }
  size_t Pending()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pending.size();
  }
  bool Streaming()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_streaming;
  }
  uint32_t m_bufferBytes = 0; // 0: the format's size

private:
  static constexpr int kFd = 1000;
  static FakeCamera* self(void* c) { return static_cast<FakeCamera*>(c); }
  static int fail(int e)
  {
    errno = e;
    return -1;
  }
  static uint32_t bytesOf(const Mode& m)
  {
    if (m.fourcc == v4l2Fourcc("YU12") || m.fourcc == v4l2Fourcc("YV12") || m.fourcc == v4l2Fourcc("NV12"))
      return m.width * m.height * 3 / 2;
    if (m.fourcc == v4l2Fourcc("MJPG")) return m.width * m.height * 2;
    return m.width * m.height * 2;
  }
  static int sOpen(void* c, const char* path, int)
  {
    if (strcmp(path, "/dev/video0") != 0) return fail(ENOENT);
    std::lock_guard<std::mutex> g(self(c)->m_lock);
    return self(c)->m_gone ? fail(ENODEV) : kFd;
  }
  static int sClose(void*, int) { return 0; }
  static void* sMmap(void* c, size_t length, int, int, int, off_t offset)
  {
    FakeCamera* f = self(c);
    std::lock_guard<std::mutex> g(f->m_lock);
    const size_t i = size_t(offset) >> 24;
    if (i >= f->m_buffers.size() || f->m_buffers[i].size() < length) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    return f->m_buffers[i].data();
  }
  static int sMunmap(void*, void*, size_t) { return 0; }
  static int sPoll(void* c, struct pollfd* fds, nfds_t, int timeoutMs)
  {
    FakeCamera* f = self(c);
    std::unique_lock<std::mutex> g(f->m_lock);
    f->m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                     [&] { return f->m_gone || (!f->m_pending.empty() && !f->m_queued.empty()); });
    fds[0].revents = 0;
    if (f->m_gone) fds[0].revents = POLLERR;
    else if (!f->m_pending.empty() && !f->m_queued.empty()) fds[0].revents = POLLIN;
    return fds[0].revents ? 1 : 0;
  }
  static int sIoctl(void* c, int, unsigned long req, void* arg) { return self(c)->Ioctl(req, arg); }

  int Ioctl(unsigned long req, void* arg)
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_gone) return fail(ENODEV);
    switch (req) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      memset(cap, 0, sizeof(*cap));
      snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", m_card.c_str());
      cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      std::vector<uint32_t> seen;
      for (const Mode& m : m_modes)
        if (std::find(seen.begin(), seen.end(), m.fourcc) == seen.end()) seen.push_back(m.fourcc);
      if (d->index >= seen.size()) return fail(EINVAL);
      d->pixelformat = seen[d->index];
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      std::vector<std::pair<uint32_t, uint32_t>> seen;
      for (const Mode& m : m_modes)
        if (m.fourcc == s->pixel_format && std::find(seen.begin(), seen.end(), std::make_pair(m.width, m.height)) == seen.end())
          seen.emplace_back(m.width, m.height);
      if (s->index >= seen.size()) return fail(EINVAL);
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete.width = seen[s->index].first;
      s->discrete.height = seen[s->index].second;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* iv = static_cast<v4l2_frmivalenum*>(arg);
      uint32_t n = 0;
      for (const Mode& m : m_modes)
        if (m.fourcc == iv->pixel_format && m.width == iv->width && m.height == iv->height && n++ == iv->index) {
          iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          iv->discrete.numerator = m.num;
          iv->discrete.denominator = m.den;
          return 0;
        }
      return fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
      if (m_streaming) return fail(EBUSY);
      auto* f = static_cast<v4l2_format*>(arg);
      const Mode* pick = nullptr;
      for (const Mode& m : m_modes)
        if (m.fourcc == f->fmt.pix.pixelformat && m.width == f->fmt.pix.width && m.height == f->fmt.pix.height) {
          pick = &m;
          break;
        }
      // As drivers do: an unsupported request gets the nearest it has.
      if (!pick) pick = &m_modes[0];
      m_cur = *pick;
      fill(f);
      return 0;
    }
    case VIDIOC_G_FMT: fill(static_cast<v4l2_format*>(arg)); return 0;
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (req == VIDIOC_S_PARM) {
        for (const Mode& m : m_modes)
          if (m.fourcc == m_cur.fourcc && m.width == m_cur.width && m.height == m_cur.height &&
              uint64_t(m.num) * p->parm.capture.timeperframe.denominator ==
                  uint64_t(m.den) * p->parm.capture.timeperframe.numerator)
            m_cur = m;
      }
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe.numerator = m_cur.num;
      p->parm.capture.timeperframe.denominator = m_cur.den;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      m_buffers.clear();
      m_queued.clear();
      const uint32_t bytes = m_bufferBytes ? m_bufferBytes : bytesOf(m_cur);
      for (uint32_t i = 0; i < r->count; ++i) m_buffers.emplace_back(bytes);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= m_buffers.size()) return fail(EINVAL);
      b->length = uint32_t(m_buffers[b->index].size());
      b->m.offset = b->index << 24;
      return 0;
    }
    case VIDIOC_QBUF: m_queued.push_back(static_cast<v4l2_buffer*>(arg)->index); return 0;
    case VIDIOC_DQBUF: {
      if (m_pending.empty() || m_queued.empty()) return fail(EAGAIN);
      auto* b = static_cast<v4l2_buffer*>(arg);
      b->index = m_queued.front();
      m_queued.pop_front();
      std::string& f = m_pending.front();
      std::vector<uint8_t>& buf = m_buffers[b->index];
      memcpy(buf.data(), f.data(), std::min(f.size(), buf.size()));
      // A driver that reports more than its buffer holds.
      b->bytesused = uint32_t(f.size());
      b->flags = 0;
      m_pending.pop_front();
      return 0;
    }
    case VIDIOC_STREAMON: m_streaming = true; return 0;
    case VIDIOC_STREAMOFF: m_streaming = false; return 0;
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = 0; return 0;
    case VIDIOC_ENUMINPUT: static_cast<v4l2_input*>(arg)->status = 0; return 0;
    default: return fail(ENOTTY);
    }
  }
  void fill(v4l2_format* f)
  {
    f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f->fmt.pix.pixelformat = m_cur.fourcc;
    f->fmt.pix.width = m_cur.width;
    f->fmt.pix.height = m_cur.height;
    f->fmt.pix.bytesperline = m_cur.fourcc == v4l2Fourcc("MJPG") ? 0 : (bytesOf(m_cur) * 2 / 3 == m_cur.width * m_cur.height ? m_cur.width : m_cur.width * 2);
    f->fmt.pix.sizeimage = bytesOf(m_cur);
  }

  std::vector<Mode> m_modes;
  std::string m_card;
  Mode m_cur{};
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::string> m_pending;
  std::deque<uint32_t> m_queued;
  std::vector<std::vector<uint8_t>> m_buffers;
  bool m_streaming = false;
  bool m_gone = false;
};
