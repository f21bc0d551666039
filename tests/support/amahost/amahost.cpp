#include "amahost.h"

#include <dlfcn.h>
#include <stdio.h>

#include <atomic>
#include <sstream>

namespace amahost {

std::string uidText(const acfUID& u)
{
  char b[40];
  snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", u.Data1, u.Data2, u.Data3, u.Data4[0],
           u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7]);
  return b;
}

namespace {

std::string utf16(const char16_t* s)
{
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? char(*s) : '?';
  return out;
}

// Reference counting of the host's objects; `faces` answer QueryInterface.
template <class I>
class Obj : public I {
public:
  virtual ~Obj() = default;
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override
  {
    if (!out) return ACF_E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IACFUnknown) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return ACF_OK;
    }
    for (const auto& f : faces)
      if (f.first == iid) {
        *out = f.second;
        this->AddRef();
        return ACF_OK;
      }
    return ACF_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override
  {
    const uint32_t n = --refs;
    if (!n) delete this;
    return n;
  }
  std::vector<std::pair<acfUID, void*>> faces;
  std::atomic<uint32_t> refs{1};
};

template <class T>
T* ref(T* p)
{
  if (p) p->AddRef();
  return p;
}

class HostString : public Obj<IACFString> {
public:
  std::string text;
  HostString() { faces.push_back({CLSID_ACFString, this}), faces.push_back({IID_IACFString, this}); }
  ACFRESULT SetText(uint32_t kind, const void* t, uint32_t length) override
  {
    if (kind == ACF_TEXT_UTF16) {
      text.clear();
      const char16_t* s = static_cast<const char16_t*>(t);
      for (uint32_t i = 0; i < length; ++i) text += s[i] < 0x80 ? char(s[i]) : '?';
    } else {
      text.assign(static_cast<const char*>(t), length);
    }
    return 0;
  }
  ACFRESULT GetText(uint32_t, void* out, uint32_t capacity, uint32_t* length) override
  {
    if (length) *length = uint32_t(text.size());
    if (out && capacity) {
      const size_t n = std::min<size_t>(capacity - 1, text.size());
      memcpy(out, text.data(), n);
      static_cast<char*>(out)[n] = 0;
    }
    return 0;
  }
};

class HostValue : public Obj<IACFValue> {
public:
  acfUID type{};
  std::vector<uint8_t> bytes;
  ACFRESULT SetValue(const acfUID& t, const void* data, uint32_t n, uint32_t) override
  {
    type = t;
    bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return 0;
  }
  ACFRESULT GetValue(acfUID* t, void* data, uint32_t capacity, uint32_t* n) override
  {
    if (t) *t = type;
    if (n) *n = uint32_t(bytes.size());
    if (data) memcpy(data, bytes.data(), std::min<size_t>(capacity, bytes.size()));
    return 0;
  }
};

std::string valueText(IACFValue* v)
{
  const std::vector<uint8_t> b = Host::valueBytes(v);
  acfUID t{};
  v->GetValue(&t, nullptr, 0, nullptr);
  if (t == ACF_TYPE_STRING) return std::string(b.begin(), b.end());
  if (b.size() == 4) {
    uint32_t n;
    memcpy(&n, b.data(), 4);
    return std::to_string(n);
  }
  return "?";
}

class HostType : public Obj<IACFTypeDefinition> {
public:
  acfUID id{};
  ACFRESULT GetTypeID(acfUID* out) override { return *out = id, 0; }
  ACFRESULT GetSize(uint32_t* n) override { return *n = 0, 0; }
  ACFRESULT Reserved5() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved6() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved7() override { return ACF_E_NOTIMPL; }
  ACFRESULT CreateValue(IACFValue** out) override { return *out = new HostValue, 0; }
};

class HostPluginDef : public Obj<IACFPluginDefinition> {
public:
  PluginInfo info;
  ACFRESULT InitializePlugin(const acfUID& pluginId, uint32_t major, uint32_t minor, const char16_t* name,
                             const acfUID& vendorId, const char16_t* vendorName, uint32_t components,
                             uint32_t flags) override
  {
    info.id = pluginId, info.major = major, info.minor = minor, info.name = utf16(name), info.vendorId = vendorId;
    info.vendor = utf16(vendorName), info.components = components, info.flags = flags;
    return 0;
  }
  ACFRESULT DefineAttribute(const acfUID& attr, const acfUID& type, const void* value, uint32_t) override
  {
    if (attr == ACF_ATTR_DESCRIPTION && type == ACF_TYPE_UTF16) info.description = utf16(static_cast<const char16_t*>(value));
    return 0;
  }
};

class HostComponentDef : public Obj<IACFComponentDefinition> {
public:
  ComponentInfo info;
  ACFRESULT InitializeComponent(const acfUID& id, const acfUID& type, uint32_t major, uint32_t minor,
                                const acfUID& clsid, const char16_t* name) override
  {
    info.id = id, info.type = type, info.major = major, info.minor = minor, info.clsid = clsid;
    info.name = utf16(name);
    return 0;
  }
};

// Records the builder's calls and writes an XML of the open set.
class HostBuilder : public Obj<IACFParametersXMLBuilder> {
public:
  std::vector<std::string>* calls;
  std::string set, component;
  struct Value {
    std::string id, value;
    bool text;
  };
  std::vector<Value> values;
  ACFRESULT SetComponent(const acfUID& id, uint32_t, uint32_t) override
  {
    component = uidText(id);
    calls->push_back("component " + component);
    return 0;
  }
  ACFRESULT GenerateXML(IACFString** out) override
  {
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?><acfComponents><component id=\"" << component << "\"><track number=\"0\">"
      << "<parameterSet id=\"" << set << "\">";
    for (const auto& v : values) {
      const char* kind = v.text ? "valueString" : "valueUInt32";
      x << "<parameter id=\"" << v.id << "\"><" << kind << ">" << v.value << "</" << kind << "></parameter>";
    }
    x << "</parameterSet></track></component></acfComponents>";
    auto* s = new HostString;
    s->text = x.str();
    *out = s;
    return 0;
  }
  ACFRESULT SetTrack(uint32_t t) override { return calls->push_back("track " + std::to_string(t)), 0; }
  ACFRESULT SetParameterInfoVersion(uint32_t a, uint32_t b) override
  {
    return calls->push_back("infoversion " + std::to_string(a) + "." + std::to_string(b)), 0;
  }
  ACFRESULT Reserved7() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved8() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved9() override { return ACF_E_NOTIMPL; }
  ACFRESULT DescribeParameter(const acfUID& id, const char* name, const char* display, const char* unit,
                              const acfUID& type) override
  {
    calls->push_back("describe " + uidText(id) + " " + name + "|" + display + "|" + unit + " " + uidText(type));
    return 0;
  }
  ACFRESULT SetRange(IACFValue* d, IACFValue* lo, IACFValue* hi) override
  {
    return calls->push_back("range " + valueText(d) + " " + valueText(lo) + " " + valueText(hi)), 0;
  }
  ACFRESULT AddChoice(const char* label, IACFValue* v, uint32_t def) override
  {
    return calls->push_back(std::string("choice ") + valueText(v) + " " + label + (def ? " default" : "")), 0;
  }
  ACFRESULT AddDependency(uint32_t mark, const acfUID& p, IACFValue* v, uint32_t flag) override
  {
    calls->push_back("depends " + std::to_string(mark) + " " + uidText(p) + " " + valueText(v) + " " +
                     std::to_string(flag));
    return 0;
  }
  ACFRESULT OpenParameterSet(const acfUID& id, const char* name, uint32_t a, uint32_t b, uint32_t c,
                             uint32_t d) override
  {
    set = uidText(id);
    calls->push_back("set " + set + " " + name + " " + std::to_string(a) + "." + std::to_string(b) + " " +
                     std::to_string(c) + " " + std::to_string(d));
    return 0;
  }
  ACFRESULT SetParameterValue(const acfUID& p, IACFValue* v) override
  {
    acfUID type{};
    v->GetValue(&type, nullptr, 0, nullptr);
    values.push_back({uidText(p), valueText(v), type == ACF_TYPE_STRING});
    calls->push_back("value " + uidText(p) + " " + valueText(v));
    return 0;
  }
};

constexpr acfUID kProjectHeight = {0xF0E1863E, 0x4F62, 0x49F8, {0x91, 0x5A, 0x63, 0x55, 0xA6, 0xEE, 0x79, 0x76}};
constexpr acfUID kProjectWidth = {0x8E258A22, 0x7048, 0x4E9B, {0x95, 0xA5, 0x21, 0x00, 0xF5, 0xB0, 0x3B, 0x52}};
constexpr acfUID kProjectProgressive = {0x25729184, 0xC73C, 0x4EE9, {0x9F, 0xA9, 0xB0, 0xC7, 0x86, 0x67, 0x53, 0x02}};
constexpr acfUID kProjectRate = {0x58E222B3, 0x61FC, 0x4FB0, {0x90, 0x7F, 0xFF, 0x24, 0xA7, 0x64, 0x79, 0xD4}};

class HostSettings : public Obj<IACFProjectSettings> {
public:
  Project p;
  ACFRESULT Reserved3() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetBool(const acfUID* key, uint32_t n, uint32_t* v) override
  {
    if (n != 16 || *key != kProjectProgressive) return ACF_E_INVALIDARG;
    return *v = p.progressive, 0;
  }
  ACFRESULT Reserved5() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetUInt32(const acfUID* key, uint32_t n, uint32_t* v) override
  {
    if (n != 16) return ACF_E_INVALIDARG;
    if (*key == kProjectHeight) return *v = p.height, 0;
    if (*key == kProjectWidth) return *v = p.width, 0;
    return ACF_E_INVALIDARG;
  }
  ACFRESULT Reserved7() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetRational(const acfUID* key, uint32_t n, acfRational* v) override
  {
    if (n != 16 || *key != kProjectRate) return ACF_E_INVALIDARG;
    return *v = p.rate, 0;
  }
};

// The AAF model of a composition.
class DataDef : public Obj<IAAFDataDef> {
public:
  bool picture = false;
  ACFRESULT IsPictureKind(uint32_t* y) override { return *y = picture, 0; }
  ACFRESULT IsSoundKind(uint32_t* y) override { return *y = !picture, 0; }
};
class Segment : public Obj<IAAFComponent> {
public:
  int64_t length = 0;
  Segment() { faces.push_back({IID_IAAFComponent, this}); }
  ACFRESULT GetLength(int64_t* l) override { return *l = length, 0; }
};
class Descriptor : public Obj<IAAFFileDescriptor>, public IAAFSoundDescriptor {
public:
  Composition::Sound s{};
  Descriptor()
  {
    faces.push_back({IID_IAAFFileDescriptor, static_cast<IAAFFileDescriptor*>(this)});
    faces.push_back({IID_IAAFSoundDescriptor, static_cast<IAAFSoundDescriptor*>(this)});
  }
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return Obj<IAAFFileDescriptor>::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Obj<IAAFFileDescriptor>::AddRef(); }
  uint32_t Release() override { return Obj<IAAFFileDescriptor>::Release(); }
  ACFRESULT GetLength(int64_t* l) override { return *l = s.length, 0; }
  ACFRESULT GetChannelCount(uint32_t* c) override { return *c = s.channels, 0; }
  ACFRESULT GetAudioSamplingRate(acfRational* r) override { return *r = s.rate, 0; }
  ACFRESULT GetQuantizationBits(uint32_t* b) override { return *b = s.bits, 0; }
};
class Slot : public Obj<IAAFMobSlot> {
public:
  bool picture = false;
  uint32_t id = 0;
  int64_t length = 0;
  Slot() { faces.push_back({IID_IAAFTimelineMobSlot, this}); }
  ACFRESULT GetDataDef(IAAFDataDef** out) override
  {
    auto* d = new DataDef;
    d->picture = picture;
    return *out = d, 0;
  }
  ACFRESULT GetSegment(IACFUnknown** out) override
  {
    auto* s = new Segment;
    s->length = length;
    return *out = s, 0;
  }
  ACFRESULT GetSlotID(uint32_t* i) override { return *i = id, 0; }
};
class SlotList : public Obj<IEnumAAFMobSlots> {
public:
  std::vector<Slot*> slots;
  size_t at = 0;
  ~SlotList() override
  {
    for (Slot* s : slots) s->Release();
  }
  ACFRESULT NextOne(IAAFMobSlot** out) override
  {
    if (at >= slots.size()) return ACF_E_UNEXPECTED;
    return *out = ref(slots[at++]), 0;
  }
};
class FileMob;
class Found : public Obj<IAAFFindSourceInfo> {
public:
  IAAFMob* mob = nullptr;
  ~Found() override
  {
    if (mob) mob->Release();
  }
  ACFRESULT GetMob(IAAFMob** out) override { return *out = ref(mob), 0; }
};
class FileMob : public Obj<IAAFMob>, public IAAFSourceMob {
public:
  Composition::Sound s{};
  FileMob() { faces.push_back({IID_IAAFSourceMob, static_cast<IAAFSourceMob*>(this)}); }
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return Obj<IAAFMob>::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Obj<IAAFMob>::AddRef(); }
  uint32_t Release() override { return Obj<IAAFMob>::Release(); }
  ACFRESULT GetSlots(IEnumAAFMobSlots** out) override { return *out = new SlotList, 0; }
  ACFRESULT LookupSlot(uint32_t, IAAFMobSlot** out) override { return *out = new Slot, 0; }
  ACFRESULT GetEssenceDescriptor(IACFUnknown** out) override
  {
    auto* d = new Descriptor;
    d->s = s;
    return *out = static_cast<IAAFFileDescriptor*>(d), 0;
  }
};
class MasterMob : public Obj<IAAFMob>, public IAAFSearchSource {
public:
  Composition c;
  MasterMob() { faces.push_back({IID_IAAFSearchSource, static_cast<IAAFSearchSource*>(this)}); }
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return Obj<IAAFMob>::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Obj<IAAFMob>::AddRef(); }
  uint32_t Release() override { return Obj<IAAFMob>::Release(); }
  ACFRESULT GetSlots(IEnumAAFMobSlots** out) override
  {
    auto* l = new SlotList;
    auto* v = new Slot;
    v->picture = true, v->id = 1, v->length = c.videoLength;
    l->slots.push_back(v);
    for (size_t i = 0; i < c.sounds.size(); ++i) {
      auto* s = new Slot;
      s->id = uint32_t(2 + i), s->length = c.sounds[i].length;
      l->slots.push_back(s);
    }
    return *out = l, 0;
  }
  ACFRESULT LookupSlot(uint32_t, IAAFMobSlot** out) override { return *out = new Slot, 0; }
  ACFRESULT SearchSource(uint32_t slotId, int64_t, uint32_t kind, const void*, const void*,
                         IAAFFindSourceInfo** out) override
  {
    if (kind != AAF_MOB_FILE || slotId < 2 || slotId - 2 >= c.sounds.size()) return ACF_E_INVALIDARG;
    auto* m = new FileMob;
    m->s = c.sounds[slotId - 2];
    auto* f = new Found;
    f->mob = static_cast<IAAFMob*>(m);
    return *out = f, 0;
  }
};
class MobList : public Obj<IEnumAAFMobs> {
public:
  IAAFMob* mob = nullptr;
  ~MobList() override
  {
    if (mob) mob->Release();
  }
  ACFRESULT NextOne(IAAFMob** out) override
  {
    if (!mob) return ACF_E_UNEXPECTED;
    *out = mob;
    mob = nullptr;
    return 0;
  }
};
class Header : public Obj<IAAFHeader> {
public:
  Composition c;
  ACFRESULT CountMobs(uint32_t kind, uint32_t* n) override { return *n = kind == AAF_MOB_MASTER ? c.masterMobs : 0, 0; }
  ACFRESULT GetMobs(uint32_t, uint32_t, IEnumAAFMobs** out) override
  {
    auto* l = new MobList;
    auto* m = new MasterMob;
    m->c = c;
    l->mob = static_cast<IAAFMob*>(m);
    return *out = l, 0;
  }
};
class Item : public Obj<IAMACompositionItem> {
public:
  Composition c;
  ACFRESULT Reserved3() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved4() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetHeader(IAAFHeader** out) override
  {
    auto* h = new Header;
    h->c = c;
    return *out = h, 0;
  }
};
class CompositionObj : public Obj<IAMAComposition> {
public:
  Composition c;
  ACFRESULT Reserved3() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetItem(uint32_t, IAMACompositionItem** out) override
  {
    auto* i = new Item;
    i->c = c;
    return *out = i, 0;
  }
};

class Buffer : public Obj<IACFBuffer> {
public:
  std::vector<uint8_t> bytes;
  uint32_t kind = ACF_BUFFER_RAW;
  ACFRESULT Reserved3() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved4() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved5() override { return ACF_E_NOTIMPL; }
  ACFRESULT Reserved6() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetBytes(const uint8_t** d) override { return *d = bytes.data(), 0; }
  ACFRESULT Reserved8() override { return ACF_E_NOTIMPL; }
  ACFRESULT GetDescription(uint32_t* k, uint32_t, uint64_t* n, int32_t* status) override
  {
    *k = kind, *n = bytes.size(), *status = 0;
    return 0;
  }
};
class Sample : public Obj<IACFSample> {
public:
  Buffer* buffer = nullptr;
  uint32_t sound = 0, frame = 0;
  ~Sample() override
  {
    if (buffer) buffer->Release();
  }
  ACFRESULT GetBuffer(IACFBuffer** out) override { return *out = ref(buffer), 0; }
  ACFRESULT GetInfo(uint32_t* s, uint32_t* f, uint32_t* r) override
  {
    *s = sound, *f = frame, *r = 0;
    return 0;
  }
};

typedef ACFRESULT (*RegisterPluginFn)(IACFUnknown*, IACFPluginDefinition**);
typedef ACFRESULT (*RegisterComponentFn)(IACFUnknown*, uint32_t, IACFComponentDefinition**);
typedef ACFRESULT (*GetClassFactoryFn)(IACFUnknown*, const acfUID&, const acfUID&, void**);
typedef ACFRESULT (*HostFn)(IACFUnknown*);

} // namespace

struct Host::Impl : IACFComponentFactory {
  Host* host = nullptr;
  void* lib = nullptr;
  RegisterPluginFn registerPlugin = nullptr;
  RegisterComponentFn registerComponent = nullptr;
  GetClassFactoryFn getClassFactory = nullptr;
  HostFn canUnload = nullptr, startup = nullptr, shutdown = nullptr;
  // The host unknown answers the plug-in host and component factory ids.
  struct Unknown : IACFUnknown {
    Impl* impl;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
      if (!out) return ACF_E_INVALIDARG;
      if (iid == IID_IACFComponentFactory) return *out = static_cast<IACFComponentFactory*>(impl), 0;
      if (iid == IID_IACFPluginHost || iid == IID_IACFUnknown) return *out = this, 0;
      *out = nullptr;
      return ACF_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
  } unknown;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return unknown.QueryInterface(iid, out); }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  ACFRESULT CreateInstance(const acfUID& clsid, IACFUnknown* outer, const acfUID& iid, void** out) override
  {
    if (!out) return ACF_E_NULL;
    *out = nullptr;
    IACFUnknown* made = nullptr;
    if (clsid == CLSID_ACFPluginDefinition) made = new HostPluginDef;
    else if (clsid == CLSID_ACFComponentDefinition) made = new HostComponentDef;
    else if (clsid == CLSID_ACFString) made = new HostString;
    else if (clsid == CLSID_ACFParametersXMLBuilder) {
      auto* b = new HostBuilder;
      b->calls = &host->builderCalls;
      made = b;
    } else if (clsid == CLSID_ACFProjectSettings) {
      if (!host->offerProjectSettings) return ACF_E_CLASSNOTAVAILABLE;
      auto* s = new HostSettings;
      s->p = host->project;
      made = s;
    } else {
      // The plug-in's own classes through its factories.
      acfPtr<IACFClassFactory> f;
      ACFRESULT r = getClassFactory ? getClassFactory(&unknown, clsid, IID_IACFClassFactory, f.putVoid())
                                    : ACF_E_CLASSNOTAVAILABLE;
      if (ACF_FAILED(r)) return r;
      return f->CreateInstance(&unknown, outer, iid, out);
    }
    // The host's objects answer IACFUnknown and their own ids: the
    // interface asked for is the object itself.
    *out = made;
    return 0;
  }
  ACFRESULT CreateInstanceFromDefinition(const acfUID&, const acfUID&, void**) override { return ACF_E_NOTIMPL; }
  ACFRESULT LookupDefinition(const acfUID&, const acfUID&, void**) override { return ACF_E_NOTIMPL; }
  ACFRESULT LookupTypeDefinition(const acfUID& type, const acfUID& iid, void** out) override
  {
    if (iid != IID_IACFTypeDefinition || !out) return ACF_E_INVALIDARG;
    auto* t = new HostType;
    t->id = type;
    *out = t;
    return 0;
  }
};

Host::Host() : m_impl(new Impl)
{
  m_impl->host = this;
  m_impl->unknown.impl = m_impl.get();
}

Host::~Host() { unload(); }

std::string Host::load(const std::string& path)
{
  m_impl->lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_impl->lib) return dlerror();
  m_impl->registerPlugin = reinterpret_cast<RegisterPluginFn>(dlsym(m_impl->lib, "ACFRegisterPlugin"));
  m_impl->registerComponent = reinterpret_cast<RegisterComponentFn>(dlsym(m_impl->lib, "ACFRegisterComponent"));
  m_impl->getClassFactory = reinterpret_cast<GetClassFactoryFn>(dlsym(m_impl->lib, "ACFGetClassFactory"));
  m_impl->canUnload = reinterpret_cast<HostFn>(dlsym(m_impl->lib, "ACFCanUnloadNow"));
  m_impl->startup = reinterpret_cast<HostFn>(dlsym(m_impl->lib, "ACFStartup"));
  m_impl->shutdown = reinterpret_cast<HostFn>(dlsym(m_impl->lib, "ACFShutdown"));
  if (!m_impl->registerPlugin || !m_impl->registerComponent || !m_impl->getClassFactory || !m_impl->canUnload ||
      !m_impl->startup || !m_impl->shutdown)
    return "an entry point is missing";
  return "";
}

void Host::unload()
{
  if (m_impl->lib) dlclose(m_impl->lib);
  m_impl->lib = nullptr;
  m_impl->getClassFactory = nullptr;
}

IACFUnknown* Host::unknown() { return &m_impl->unknown; }
IACFComponentFactory* Host::factory() { return m_impl.get(); }

ACFRESULT Host::registerPlugin(PluginInfo* info)
{
  IACFPluginDefinition* def = nullptr;
  const ACFRESULT r = m_impl->registerPlugin(unknown(), &def);
  if (def) {
    *info = static_cast<HostPluginDef*>(def)->info;
    def->Release();
  }
  return r;
}

ACFRESULT Host::registerComponent(uint32_t index, ComponentInfo* info)
{
  IACFComponentDefinition* def = nullptr;
  const ACFRESULT r = m_impl->registerComponent(unknown(), index, &def);
  if (def) {
    *info = static_cast<HostComponentDef*>(def)->info;
    def->Release();
  }
  return r;
}

ACFRESULT Host::getClassFactory(const acfUID& clsid, const acfUID& iid, void** out)
{
  return m_impl->getClassFactory(unknown(), clsid, iid, out);
}
ACFRESULT Host::canUnloadNow() { return m_impl->canUnload(unknown()); }
ACFRESULT Host::startup() { return m_impl->startup(unknown()); }
ACFRESULT Host::shutdown() { return m_impl->shutdown(unknown()); }

int64_t Host::choicePosition(const std::string& label) const
{
  // "choice <number> <label>[ default]", in the order described.
  int64_t place = 0;
  for (const std::string& l : builderCalls) {
    if (l.rfind("choice ", 0) != 0) continue;
    const size_t space = l.find(' ', 7);
    if (space == std::string::npos) continue;
    std::string rest = l.substr(space + 1);
    if (rest.size() > 8 && rest.compare(rest.size() - 8, 8, " default") == 0) rest.resize(rest.size() - 8);
    if (rest == label) return place;
    ++place;
  }
  return -1;
}

IACFString* Host::string(const std::string& utf8)
{
  auto* s = new HostString;
  s->text = utf8;
  return s;
}

IACFUnknown* Host::composition(const Composition& c)
{
  auto* o = new CompositionObj;
  o->c = c;
  return o;
}

IACFSample* Host::sample(bool sound, uint32_t frame, std::vector<uint8_t> bytes, uint32_t kind)
{
  auto* b = new Buffer;
  b->bytes = std::move(bytes);
  b->kind = kind;
  auto* s = new Sample;
  s->buffer = b;
  s->sound = sound;
  s->frame = frame;
  return s;
}

std::vector<uint8_t> Host::valueBytes(IACFValue* v, acfUID* type)
{
  uint32_t n = 0;
  acfUID t{};
  v->GetValue(&t, nullptr, 0, &n);
  std::vector<uint8_t> b(n);
  v->GetValue(&t, b.data(), n, &n);
  if (type) *type = t;
  return b;
}

} // namespace amahost
