// The capture graph over V4L2.
#include "dshow.h"

#include <errno.h>
#include <pthread.h>

namespace {

struct SubtypeRow {
  uint32_t subtype, pixelformat;
  uint16_t bitCount;
};
constexpr SubtypeRow kSubtypes[] = {
    {DS_SUBTYPE_YUY2, v4l2Fourcc("YUYV"), 16}, {DS_SUBTYPE_UYVY, v4l2Fourcc("UYVY"), 16},
    {DS_SUBTYPE_IYUV, v4l2Fourcc("YU12"), 12}, {DS_FOURCC_I420, v4l2Fourcc("YU12"), 12},
    {DS_SUBTYPE_YV12, v4l2Fourcc("YV12"), 12}, {DS_SUBTYPE_MJPG, v4l2Fourcc("MJPG"), 24},
};

uint32_t imageBytes(uint32_t subtype, uint32_t w, uint32_t h)
{
  switch (subtype) {
  case DS_SUBTYPE_YUY2:
  case DS_SUBTYPE_UYVY: return w * h * 2;
  case DS_SUBTYPE_IYUV:
  case DS_FOURCC_I420:
  case DS_SUBTYPE_YV12: return w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
  default: return 0;
  }
}

} // namespace

uint32_t dsSubtypeToV4l2(uint32_t subtype)
{
  for (const SubtypeRow& r : kSubtypes)
    if (r.subtype == subtype) return r.pixelformat;
  return 0;
}

uint32_t dsV4l2ToSubtype(uint32_t pixelformat)
{
  for (const SubtypeRow& r : kSubtypes)
    if (r.pixelformat == pixelformat) return r.subtype == DS_FOURCC_I420 ? DS_SUBTYPE_IYUV : r.subtype;
  return pixelformat; // a format DirectShow has no subtype for keeps its own code
}

DsCaptureSource::~DsCaptureSource() { m_dev.Close(); }

int32_t dsFindCaptureDevice(uint32_t index, uint32_t skip, std::unique_ptr<DsCaptureSource>* out)
{
  if (!out) return DS_E_POINTER;
  out->reset();
  const std::vector<std::string> paths = v4l2ListDevices();
  const size_t at = size_t(skip) + index;
  if (at >= paths.size()) return DS_E_FAIL;
  std::unique_ptr<DsCaptureSource> s(new DsCaptureSource());
  if (s->m_dev.Open(paths[at].c_str()) != 0) return DS_E_FAIL;
  s->m_path = paths[at];
  s->m_name = s->m_dev.Name().empty() ? paths[at] : s->m_dev.Name();
  s->m_modes = s->m_dev.Modes();
  *out = std::move(s);
  return DS_OK;
}

int32_t DsCaptureSource::GetNumberOfCapabilities(int32_t* count, int32_t* size)
{
  if (!count || !size) return DS_E_POINTER;
  *count = int32_t(m_modes.size());
  *size = int32_t(sizeof(DsMediaType));
  return DS_OK;
}

int32_t DsCaptureSource::GetStreamCaps(int32_t index, DsMediaType* mt)
{
  if (!mt) return DS_E_POINTER;
  if (index < 0 || size_t(index) >= m_modes.size()) return DS_FALSE;
  const V4l2Mode& m = m_modes[size_t(index)];
  *mt = DsMediaType{};
  mt->subtype = dsV4l2ToSubtype(m.fourcc);
  mt->compression = mt->subtype;
  mt->width = int32_t(m.width);
  mt->height = int32_t(m.height);
  for (const SubtypeRow& r : kSubtypes)
    if (r.pixelformat == m.fourcc) mt->bitCount = r.bitCount;
  mt->sizeImage = imageBytes(mt->subtype, m.width, m.height);
  mt->temporalCompression = mt->subtype == DS_SUBTYPE_MJPG;
  mt->avgTimePerFrame = m.intervalDen ? int64_t(m.intervalNum) * 10000000 / m.intervalDen : 0;
  return DS_OK;
}

int32_t DsCaptureSource::GetFormat(DsMediaType* mt)
{
  if (!mt) return DS_E_POINTER;
  V4l2Mode m{};
  uint32_t bpl = 0, size = 0;
  if (m_dev.GetFormat(&m, &bpl, &size) != 0) return DS_E_FAIL;
  *mt = DsMediaType{};
  mt->subtype = mt->compression = dsV4l2ToSubtype(m.fourcc);
  mt->width = int32_t(m.width);
  mt->height = int32_t(m.height);
  mt->sizeImage = size;
  for (const SubtypeRow& r : kSubtypes)
    if (r.pixelformat == m.fourcc) mt->bitCount = r.bitCount;
  mt->avgTimePerFrame = m.intervalDen ? int64_t(m.intervalNum) * 10000000 / m.intervalDen : 0;
  return DS_OK;
}

int32_t DsCaptureSource::SetFormat(const DsMediaType& mt)
{
  if (mt.formatType != DS_FORMAT_VIDEOINFO || mt.width <= 0 || mt.height == 0) return DS_E_INVALIDARG;
  // An I420 set-up is sent with the YV12 subtype and the I420 code: the
  // code says which plane comes first.
  uint32_t pix = dsSubtypeToV4l2(mt.compression == DS_FOURCC_I420 || mt.compression == DS_SUBTYPE_IYUV
                                     ? mt.compression
                                     : mt.subtype);
  if (mt.subtype == DS_SUBTYPE_MJPG) pix = v4l2Fourcc("MJPG");
  if (!pix) return DS_E_INVALIDARG;
  const uint32_t h = uint32_t(mt.height < 0 ? -mt.height : mt.height);
  if (m_dev.SetFormat(pix, uint32_t(mt.width), h) != 0) return DS_E_FAIL;
  if (mt.avgTimePerFrame > 0 && m_dev.SetInterval(uint32_t(mt.avgTimePerFrame), 10000000) != 0) return DS_E_FAIL;
  return DS_OK;
}

int32_t DsCaptureGraph::AddSource(DsCaptureSource* source)
{
  if (!source) return DS_E_POINTER;
  m_source = source;
  return DS_OK;
}

int32_t DsCaptureGraph::SetCallback(DsSampleGrabberCB* cb)
{
  m_cb = cb;
  return DS_OK;
}

int32_t DsCaptureGraph::RenderStream()
{
  if (!m_source || !m_cb) return DS_E_FAIL;
  m_rendered = true;
  return DS_OK;
}

int32_t DsCaptureGraph::Run()
{
  if (!m_rendered || !m_source) return DS_E_FAIL;
  if (m_thread.joinable()) return DS_OK;
  if (m_source->Device().Start(4) != 0) return DS_E_FAIL;
  m_run = 1;
  m_thread = std::thread([this] { Stream(); });
  return DS_OK;
}

int32_t DsCaptureGraph::Stop()
{
  m_run = 0;
  if (m_thread.joinable()) m_thread.join();
  if (m_source) m_source->Device().Stop();
  return DS_OK;
}

void DsCaptureGraph::Stream()
{
  pthread_setname_np(pthread_self(), "dshow:stream");
  V4l2Device& dev = m_source->Device();
  while (m_run) {
    const int r = dev.Next(50, [this](const uint8_t* data, uint32_t bytes, double t) {
      if (m_cb) m_cb->SampleCB(t, data, bytes);
    });
    if (r < 0) {
      if (m_cb) m_cb->DeviceLost(-r);
      break;
    }
  }
}
