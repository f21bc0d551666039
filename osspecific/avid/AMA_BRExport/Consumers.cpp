#include "Components.h"

namespace AMA {
namespace Impl {

namespace {

// Creation shared by the three classes: construct, initialise with the
// host, hand out the asked-for interface.
template <class T>
ACFRESULT create(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out)
{
  if (!out) return ACF_E_NULL;
  *out = nullptr;
  T* o = new (std::nothrow) T(outer);
  if (!o) return ACF_E_OUTOFMEMORY;
  o->InternalAddRef();
  ACFRESULT r = o->InitializeInstance(host);
  if (!ACF_FAILED(r)) r = o->InternalQueryInterface(iid, out);
  o->InternalRelease();
  return r;
}

ACFRESULT takeFactory(IACFUnknown* host, IACFComponentFactory** factory)
{
  if (!host) return ACF_E_NULL;
  return host->QueryInterface(IID_IACFComponentFactory, reinterpret_cast<void**>(factory));
}

} // namespace

ACFRESULT imageFormat(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f, uint32_t* g,
                      uint32_t* h)
{
  const uint32_t v[8] = {8, 4, 1, 1, 2, 256, 256, 2};
  uint32_t* p[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i)
    if (p[i]) *p[i] = v[i];
  return 0;
}

// Sample consumer.

ACFRESULT AMA_BRExport_SampleConsumer::CreateObject(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                                    void** out)
{
  return create<AMA_BRExport_SampleConsumer>(host, outer, iid, out);
}

AMA_BRExport_SampleConsumer::AMA_BRExport_SampleConsumer(IACFUnknown* outer) : CACFUnknown(outer) { ++g_liveObjects; }

AMA_BRExport_SampleConsumer::~AMA_BRExport_SampleConsumer()
{
  if (m_factory) m_factory->Release();
  --g_liveObjects;
}

ACFRESULT AMA_BRExport_SampleConsumer::InternalQueryInterface(const acfUID& iid, void** out)
{
  if (!out) return ACF_E_INVALIDARG;
  if (iid == IID_ISampleConsumer || iid == IID_ISampleConsumer2) {
    *out = static_cast<ISampleConsumer2*>(this);
    OuterAddRef();
    return ACF_OK;
  }
  return CACFUnknown::InternalQueryInterface(iid, out);
}

ACFRESULT AMA_BRExport_SampleConsumer::InitializeInstance(IACFUnknown* host)
{
  if (!host) return ACF_E_NULL;
  const ACFRESULT r = CACFUnknown::InitializeInstance(host);
  return ACF_FAILED(r) ? r : takeFactory(host, &m_factory);
}

ACFRESULT AMA_BRExport_SampleConsumer::ConsumeSamples(IACFSample* sample)
{
  try {
    if (!sample) return ACF_E_NULL;
    if (!m_frames.file()) return int32_t(kNotOpen);
    uint32_t sound = 0, frame = 0, unused = 0;
    ACFRESULT r = sample->GetInfo(&sound, &frame, &unused);
    if (ACF_FAILED(r)) return r;
    acfPtr<IACFBuffer> buffer;
    r = sample->GetBuffer(buffer.put());
    if (ACF_FAILED(r)) return r;
    if (!buffer) return ACF_E_NULL;
    uint32_t kind = 0;
    uint64_t bytes = 0;
    int32_t status = 0;
    r = buffer->GetDescription(&kind, 0, &bytes, &status);
    if (ACF_FAILED(r)) return r;
    if (status != 0) return status;
    const uint8_t* data = nullptr;
    if (kind == ACF_BUFFER_RAW) {
      r = buffer->GetBytes(&data);
      if (ACF_FAILED(r)) return r;
    }
    return int32_t(m_frames.consume(sound != 0, frame, kind, data, bytes));
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

ACFRESULT AMA_BRExport_SampleConsumer::ReleaseFile(uint32_t)
{
  m_frames.releaseFile();
  return 0;
}

ACFRESULT AMA_BRExport_SampleConsumer::FlushFrame(void*)
{
  try {
    return int32_t(m_frames.flush());
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

// Uncompressed-image consumer.

ACFRESULT AMA_BRExport_UncompressedImageConsumer::CreateObject(IACFUnknown* host, IACFUnknown* outer,
                                                               const acfUID& iid, void** out)
{
  return create<AMA_BRExport_UncompressedImageConsumer>(host, outer, iid, out);
}

AMA_BRExport_UncompressedImageConsumer::AMA_BRExport_UncompressedImageConsumer(IACFUnknown* outer)
    : CACFUnknown(outer)
{
  ++g_liveObjects;
}

AMA_BRExport_UncompressedImageConsumer::~AMA_BRExport_UncompressedImageConsumer()
{
  if (m_factory) m_factory->Release();
  --g_liveObjects;
}

ACFRESULT AMA_BRExport_UncompressedImageConsumer::InternalQueryInterface(const acfUID& iid, void** out)
{
  if (!out) return ACF_E_INVALIDARG;
  if (iid == IID_IUncompressedImageConsumer) {
    *out = static_cast<IUncompressedImageConsumer*>(this);
    OuterAddRef();
    return ACF_OK;
  }
  return CACFUnknown::InternalQueryInterface(iid, out);
}

ACFRESULT AMA_BRExport_UncompressedImageConsumer::InitializeInstance(IACFUnknown* host)
{
  if (!host) return ACF_E_NULL;
  const ACFRESULT r = CACFUnknown::InitializeInstance(host);
  return ACF_FAILED(r) ? r : takeFactory(host, &m_factory);
}

ACFRESULT AMA_BRExport_UncompressedImageConsumer::GetImageFormat(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                                                 uint32_t* e, uint32_t* f, uint32_t* g, uint32_t* h)
{
  return imageFormat(a, b, c, d, e, f, g, h);
}

// Container writer creation (its operations are in ContainerWriter.cpp).
ACFRESULT AMA_BRExport_ContainerWriter::CreateObject(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                                     void** out)
{
  return create<AMA_BRExport_ContainerWriter>(host, outer, iid, out);
}

} // namespace Impl
} // namespace AMA
