// Entry points the editing host binds by name: registration of the plug-in
// and its three components, class factories, the unload decision, start-up
// and shut-down of the SDK's utility library.
#include <new>

#include "Components.h"

namespace AMA {

std::atomic<int32_t> g_liveObjects{0};

namespace {

AMALogger g_logger;

struct ComponentInfo {
  acfUID id;
  const char16_t* name;
  CreateFn create;
};
const ComponentInfo kComponents[3] = {
    {kContainerWriterId, u"BRExportMediaContainerWriter", &Impl::AMA_BRExport_ContainerWriter::CreateObject},
    {kSampleConsumerId, u"BRExportSampleConsumer", &Impl::AMA_BRExport_SampleConsumer::CreateObject},
    {kImageConsumerId, u"BRExportUncompressedImageConsumer", &Impl::AMA_BRExport_UncompressedImageConsumer::CreateObject},
};

class ClassFactory : public IACFClassFactory {
public:
  explicit ClassFactory(CreateFn create) : m_create(create) { ++g_liveObjects; }
  virtual ~ClassFactory() { --g_liveObjects; }
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override
  {
    if (!out) return ACF_E_INVALIDARG;
    *out = nullptr;
    if (iid != IID_IACFClassFactory && iid != IID_IACFUnknown) return ACF_E_NOINTERFACE;
    *out = static_cast<IACFClassFactory*>(this);
    AddRef();
    return ACF_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override
  {
    const uint32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  ACFRESULT CreateInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) override
  {
    if (!host || !out) return ACF_E_INVALIDARG;
    *out = nullptr;
    if (outer && iid != IID_IACFUnknown) return ACF_E_NOAGGREGATION;
    try {
      return m_create(host, outer, iid, out);
    } catch (...) {
      return ACF_E_UNEXPECTED;
    }
  }

private:
  CreateFn m_create;
  std::atomic<uint32_t> m_refs{0};
};

} // namespace
} // namespace AMA

using namespace AMA;

extern "C" {

__attribute__((visibility("default"))) ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** out)
{
  if (!host || !out) return ACF_E_NULL;
  *out = nullptr;
  try {
    acfPtr<IACFUnknown> pluginHost;
    ACFRESULT r = host->QueryInterface(IID_IACFPluginHost, pluginHost.putVoid());
    if (ACF_FAILED(r)) return r;
    acfPtr<IACFComponentFactory> factory;
    r = host->QueryInterface(IID_IACFComponentFactory, factory.putVoid());
    if (ACF_FAILED(r)) return r;
    acfPtr<IACFPluginDefinition> def;
    r = factory->CreateInstance(CLSID_ACFPluginDefinition, nullptr, IID_IACFPluginDefinition, def.putVoid());
    if (ACF_FAILED(r)) return r;
    if (!def) return ACF_E_NULL;
    r = def->InitializePlugin(kPluginId, 1, 154, u"AMA_BRExport", kVendorId, u"Corvane", 3, 1);
    if (ACF_FAILED(r)) return r;
    static const char16_t kDescription[] = u"BRExport * Media Stream Plug-in (AMA)";
    r = def->DefineAttribute(ACF_ATTR_DESCRIPTION, ACF_TYPE_UTF16, kDescription, 0xFFFFFFFFu);
    if (ACF_FAILED(r)) return r;
    *out = def.detach();
    return ACF_OK;
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

__attribute__((visibility("default"))) ACFRESULT ACFRegisterComponent(IACFUnknown* host, uint32_t index,
                                                                      IACFComponentDefinition** out)
{
  if (!host || !out) return ACF_E_NULL;
  if (index >= 3) return ACF_E_INVALIDARG;
  *out = nullptr;
  try {
    acfPtr<IACFComponentFactory> factory;
    ACFRESULT r = host->QueryInterface(IID_IACFComponentFactory, factory.putVoid());
    if (ACF_FAILED(r)) return r;
    acfPtr<IACFComponentDefinition> def;
    r = factory->CreateInstance(CLSID_ACFComponentDefinition, nullptr, IID_IACFComponentDefinition, def.putVoid());
    if (ACF_FAILED(r)) return r;
    if (!def) return ACF_E_NULL;
    const ComponentInfo& c = kComponents[index];
    r = def->InitializeComponent(c.id, ACF_COMPONENT_TYPE, 1, 154, c.id, c.name);
    if (ACF_FAILED(r)) return r;
    *out = def.detach();
    return ACF_OK;
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

__attribute__((visibility("default"))) ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfUID& clsid,
                                                                    const acfUID& iid, void** out)
{
  if (!host || !out) return ACF_E_INVALIDARG;
  const ComponentInfo* c = nullptr;
  for (const ComponentInfo& k : kComponents)
    if (clsid == k.id) {
      c = &k;
      break;
    }
  if (!c) return ACF_E_CLASSNOTAVAILABLE;
  ClassFactory* f = new (std::nothrow) ClassFactory(c->create);
  if (!f) return ACF_E_OUTOFMEMORY;
  f->AddRef();
  const ACFRESULT r = f->QueryInterface(iid, out);
  f->Release();
  return r;
}

__attribute__((visibility("default"))) ACFRESULT ACFCanUnloadNow(IACFUnknown* host)
{
  if (!host) return ACF_E_INVALIDARG;
  return g_liveObjects.load() > 0 ? int32_t(kCannotUnload) : ACF_OK;
}

__attribute__((visibility("default"))) ACFRESULT ACFStartup(IACFUnknown* host)
{
  if (!host) return ACF_E_NULL;
  try {
    acfPtr<IACFComponentFactory> factory;
    ACFRESULT r = host->QueryInterface(IID_IACFComponentFactory, factory.putVoid());
    if (ACF_FAILED(r)) return r;
    r = AMAInitialize(factory.get());
    if (ACF_FAILED(r)) return r;
    acfPtr<IACFString> name;
    *name.put() = AMAString::CreateString();
    if (!name) return ACF_E_UNEXPECTED;
    static const char16_t kName[] = u"AMA_BRExport";
    r = name->SetText(ACF_TEXT_UTF16, kName, 12);
    if (ACF_FAILED(r)) return r;
    g_logger.SetName(name.get());
    g_logger.Write(16, "AMA_BRExport loaded");
    return ACF_OK;
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

__attribute__((visibility("default"))) ACFRESULT ACFShutdown(IACFUnknown*)
{
  AMATerminate();
  return ACF_OK;
}

} // extern "C"
