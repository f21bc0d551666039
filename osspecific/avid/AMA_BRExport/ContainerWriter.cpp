#include <stdio.h>
#include <strings.h>

#include <tinyxml2.h>

#include "Components.h"
#include "kvlog.h"
#include "kvutil.h"

namespace AMA {
namespace Impl {

namespace {

constexpr acfUID kProjectHeight = {0xF0E1863E, 0x4F62, 0x49F8, {0x91, 0x5A, 0x63, 0x55, 0xA6, 0xEE, 0x79, 0x76}};
constexpr acfUID kProjectWidth = {0x8E258A22, 0x7048, 0x4E9B, {0x95, 0xA5, 0x21, 0x00, 0xF5, 0xB0, 0x3B, 0x52}};
constexpr acfUID kProjectProgressive = {0x25729184, 0xC73C, 0x4EE9, {0x9F, 0xA9, 0xB0, 0xC7, 0x86, 0x67, 0x53, 0x02}};
constexpr acfUID kProjectRate = {0x58E222B3, 0x61FC, 0x4FB0, {0x90, 0x7F, 0xFF, 0x24, 0xA7, 0x64, 0x79, 0xD4}};

struct Param {
  acfUID id;
  const char* text;  // as the XML carries it
};
const acfUID kParamFormat = {0x65931CB0, 0x6526, 0x4DF3, {0xAE, 0xC2, 0xED, 0x10, 0xCD, 0xB5, 0x5E, 0xA3}};
const acfUID kParamFormatType = {0x4AA0FBA6, 0xF8E2, 0x400F, {0xA4, 0xA1, 0xE8, 0x57, 0x5B, 0x6E, 0xF8, 0x87}};
const acfUID kParamDataRate = {0xB1633426, 0xA959, 0x4ABE, {0x83, 0xB4, 0x17, 0x0C, 0x77, 0x62, 0x6C, 0xCA}};
const acfUID kParamGop = {0xD0FF95D4, 0xFED9, 0x4E9D, {0xAB, 0xAB, 0xAE, 0x7B, 0x2F, 0x81, 0x33, 0x09}};
const acfUID kParamIp = {0xCE4DA4E5, 0xAE1E, 0x4E98, {0xAF, 0x47, 0x1D, 0xB0, 0x9B, 0x6D, 0x60, 0xA6}};
const acfUID kParamTexts[5] = {
    {0x4795036A, 0xAB2C, 0x446C, {0xA9, 0x45, 0xF8, 0x17, 0x1D, 0xC0, 0x13, 0x48}},
    {0x1818F4FA, 0x8692, 0x4BB5, {0x95, 0x17, 0x5F, 0xFA, 0x4B, 0x44, 0xD5, 0xFF}},
    {0xA2A0C2FA, 0x2BFD, 0x4892, {0xAE, 0x0C, 0x7A, 0xAA, 0x5F, 0x50, 0x60, 0xEC}},
    {0x6409BAF5, 0x9AF9, 0x43B0, {0x99, 0x2D, 0xD5, 0x3E, 0x1D, 0x4F, 0xD9, 0xF3}},
    {0xFDD3EFAB, 0xB609, 0x4BA9, {0x9A, 0xC1, 0x70, 0x81, 0x43, 0x23, 0x45, 0x83}},
};
const char* const kTextDefaults[5] = {"Title", "Owner", "Artist", "Category", "Comment"};
const acfUID kDefaultSet = {0x00113269, 0x365D, 0x4ACB, {0x8F, 0x4D, 0x80, 0x50, 0x30, 0x86, 0x2B, 0x46}};
const char* const kFormatLabels[kFormatCount] = {"XAVC-S MP4",
                                       "h.264/AAC MP4",
                                       "FFMPEG MOV ProRes HQ",
                                       "FFMPEG MOV ProRes LT",
                                       "FFMPEG MOV ProRes Proxy",
                                       "FFMPEG MOV ProRes",
                                       "QuickTime MOV h.264/AAC",
                                       "QuickTime MOV YCbCr 8bit",
                                       "QuickTime MOV YCbCr 10bit",
                                       "MXF OP1a YCbCr Uncompressed",
                                       "P2 MXF DVHD"};

// The identifier as the XML writes it, without braces.
std::string uidText(const acfUID& u)
{
  char b[40];
  snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", u.Data1, u.Data2, u.Data3, u.Data4[0],
           u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7]);
  return b;
}

// Case-insensitive comparison of the whole identifier text (a prefix of
// it does not match).
bool sameId(const char* found, const acfUID& id)
{
  if (!found) return false;
  const std::string want = uidText(id);
  return strlen(found) == want.size() && strncasecmp(found, want.c_str(), want.size()) == 0;
}

// A host call's failure leaves the operation with its code.
struct HostFailure {
  ACFRESULT code;
};
void check(ACFRESULT r)
{
  if (ACF_FAILED(r)) throw HostFailure{r};
}

template <class F>
ACFRESULT guarded(F&& f)
{
  try {
    return f();
  } catch (const HostFailure& e) {
    return e.code;
  } catch (...) {
    return ACF_E_UNEXPECTED;
  }
}

} // namespace

ACFRESULT WriterImageFace::QueryInterface(const acfUID& iid, void** out) { return w->OuterQueryInterface(iid, out); }
uint32_t WriterImageFace::AddRef() { return w->OuterAddRef(); }
uint32_t WriterImageFace::Release() { return w->OuterRelease(); }
ACFRESULT WriterParamsFace::QueryInterface(const acfUID& iid, void** out) { return w->OuterQueryInterface(iid, out); }
uint32_t WriterParamsFace::AddRef() { return w->OuterAddRef(); }
uint32_t WriterParamsFace::Release() { return w->OuterRelease(); }
ACFRESULT WriterHandlerFace::QueryInterface(const acfUID& iid, void** out) { return w->OuterQueryInterface(iid, out); }
uint32_t WriterHandlerFace::AddRef() { return w->OuterAddRef(); }
uint32_t WriterHandlerFace::Release() { return w->OuterRelease(); }

ACFRESULT WriterParamsFace::GetParameterSetXML(IACFString** out) { return w->parameterSetXML(out, false); }
ACFRESULT WriterParamsFace::GetParameterInfoXML(IACFString** out) { return w->parameterSetXML(out, true); }
ACFRESULT WriterParamsFace::GetComponentsXML(IACFString** out)
{
  if (!out) return ACF_E_NULL;
  *out = AMAString::CreateString("<?xml version=\"1.0\"?><acfComponents />");
  return *out ? ACF_OK : ACF_E_UNEXPECTED;
}
ACFRESULT WriterParamsFace::SetParametersXML(IACFString* xml) { return w->setParametersXML(xml); }

AMA_BRExport_ContainerWriter::AMA_BRExport_ContainerWriter(IACFUnknown* outer) : CACFUnknown(outer)
{
  m_imageFace.w = m_paramsFace.w = m_handlerFace.w = this;
  for (int i = 0; i < 5; ++i) snprintf(m_texts[i], sizeof m_texts[i], "%s", "");
  ++g_liveObjects;
}

AMA_BRExport_ContainerWriter::~AMA_BRExport_ContainerWriter()
{
  // Files left by a cancel are closed: nothing written stays half open.
  closeFiles();
  if (m_factory) m_factory->Release();
  --g_liveObjects;
}

void AMA_BRExport_ContainerWriter::closeFiles()
{
  for (auto& f : m_files)
    if (f) f->CloseOutput();
  m_files.clear();
}

ACFRESULT AMA_BRExport_ContainerWriter::InternalQueryInterface(const acfUID& iid, void** out)
{
  if (!out) return ACF_E_INVALIDARG;
  IACFUnknown* face = nullptr;
  if (iid == IID_IMediaWriter || iid == IID_IMediaContainerWriter) face = static_cast<IMediaContainerWriter*>(this);
  else if (iid == IID_IACFParametersXML) face = &m_paramsFace;
  else if (iid == IID_IParametersHandler) face = &m_handlerFace;
  else if (iid == IID_IUncompressedImageConsumer) face = &m_imageFace;
  if (!face) return CACFUnknown::InternalQueryInterface(iid, out);
  *out = face;
  OuterAddRef();  // a face counts on the controlling unknown
  return ACF_OK;
}

ACFRESULT AMA_BRExport_ContainerWriter::InitializeInstance(IACFUnknown* host)
{
  if (!host) return ACF_E_NULL;
  const ACFRESULT r = host->QueryInterface(IID_IACFComponentFactory, reinterpret_cast<void**>(&m_factory));
  return ACF_FAILED(r) ? r : CACFUnknown::InitializeInstance(host);
}

ACFRESULT AMA_BRExport_ContainerWriter::BeginWrite()
{
  if (m_open) return int32_t(kAlreadyOpen);
  m_open = true;
  return 0;
}

ACFRESULT AMA_BRExport_ContainerWriter::makeValue(const acfUID& type, const void* bytes, uint32_t n, IACFValue** out)
{
  acfPtr<IACFTypeDefinition> def;
  check(m_factory->LookupTypeDefinition(type, IID_IACFTypeDefinition, def.putVoid()));
  if (!def) throw HostFailure{ACF_E_NULL};
  acfPtr<IACFValue> v;
  check(def->CreateValue(v.put()));
  if (!v) throw HostFailure{ACF_E_NULL};
  check(v->SetValue(type, bytes, n, 0));
  *out = v.detach();
  return 0;
}

ACFRESULT AMA_BRExport_ContainerWriter::probeFormat()
{
  m_formatCode = 2;
  acfPtr<IACFProjectSettings> settings;
  if (ACF_FAILED(m_factory->CreateInstance(CLSID_ACFProjectSettings, nullptr, IID_IACFProjectSettings,
                                           settings.putVoid())) ||
      !settings)
    return int32_t(kNoProjectSettings);
  uint32_t height = 1080, width = 1920, progressive = 1;
  check(settings->GetUInt32(&kProjectHeight, 16, &height));
  check(settings->GetUInt32(&kProjectWidth, 16, &width));
  check(settings->GetBool(&kProjectProgressive, 16, &progressive));
  m_height = height, m_width = width, m_progressive = progressive;
  if (height == 1080) m_formatCode = progressive ? 1 : 2;
  else if (height == 720 && progressive) m_formatCode = 3;
  else if (height == 625) m_formatCode = progressive ? 4 : 5;
  else if (height == 525) m_formatCode = progressive ? 6 : 7;
  else m_formatCode = 0;
  return 0;
}

ACFRESULT AMA_BRExport_ContainerWriter::GetAttribute(const acfUID& id, IACFValue** out)
{
  if (!out) return ACF_E_NULL;
  return guarded([&]() -> ACFRESULT {
    struct Fixed {
      acfUID id;
      const acfUID* type;
      uint32_t value;
    };
    static const Fixed kFixed[] = {
        {{0xC93C0AD5, 0xB414, 0x44B2, {0xB3, 0x65, 0x97, 0xA4, 0x46, 0x02, 0x79, 0xEB}}, &ACF_TYPE_UINT32, 48000},
        {{0x617410D8, 0x9477, 0x49D5, {0xB5, 0x21, 0x78, 0xA5, 0x9D, 0xAB, 0xDC, 0x84}}, &ACF_TYPE_UINT32, 24},
        {{0x5BA64587, 0xDD04, 0x4B9A, {0xB2, 0x11, 0xE4, 0x53, 0x67, 0x41, 0xAD, 0x4F}}, &ACF_TYPE_UINT32, 1},
        {{0xB317A7CB, 0x687F, 0x44CF, {0x95, 0x97, 0x01, 0x8B, 0x9A, 0x83, 0xD5, 0xE4}}, &ACF_TYPE_UINT32, 0},
        {{0x6CAEDE80, 0x2DE0, 0x4E2F, {0x9F, 0x5D, 0x90, 0x4B, 0x7A, 0x2C, 0x2F, 0x4A}}, &ACF_TYPE_UINT32, 8192},
        {{0x322655D5, 0x0A56, 0x46CA, {0x92, 0x60, 0xD0, 0x06, 0xF7, 0x19, 0xB8, 0xA4}}, &ACF_TYPE_UINT32, 16},
        {{0x18A27E5A, 0xEC63, 0x4DF3, {0x86, 0x46, 0x8B, 0xD2, 0xAB, 0xDF, 0xE7, 0x17}}, &ACF_TYPE_INT32, 8},
        {{0x4BC16D88, 0x5209, 0x4AA8, {0xA0, 0x95, 0x53, 0xA1, 0x38, 0xE8, 0xFC, 0xB6}}, &ACF_TYPE_INT32, 2},
    };
    if (id == kAttrFormat) {
      if (const ACFRESULT r = probeFormat()) return r;
      return makeValue(ACF_TYPE_UINT32, &m_formatCode, 4, out);
    }
    if (id == kAttrFrameRate) {
      if (const ACFRESULT r = probeFormat()) return r;
      acfPtr<IACFProjectSettings> settings;
      if (ACF_FAILED(m_factory->CreateInstance(CLSID_ACFProjectSettings, nullptr, IID_IACFProjectSettings,
                                               settings.putVoid())) ||
          !settings)
        return int32_t(kNoProjectSettings);
      check(settings->GetRational(&kProjectRate, 16, &m_rate));
      return makeValue(ACF_TYPE_RATIONAL, &m_rate, 8, out);
    }
    if (id == acfUID{0xCAB5DCE0, 0xE240, 0x4ACF, {0xB1, 0xFF, 0x2D, 0x7F, 0x24, 0x7F, 0x31, 0xA3}}) {
      const acfUID label = {0x04010201, 0, 0, {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01}};
      return makeValue(ACF_TYPE_UID, &label, 16, out);
    }
    if (id == acfUID{0x0B1DF126, 0x92D9, 0x4595, {0x86, 0xC0, 0x0E, 0x48, 0x9E, 0x42, 0xB9, 0xB7}}) {
      const acfUID zero = {};
      return makeValue(ACF_TYPE_UID, &zero, 16, out);
    }
    if (id == acfUID{0x15049E0F, 0x8721, 0x42D1, {0x86, 0xF4, 0x19, 0x81, 0x95, 0x67, 0x92, 0x40}}) return 0;
    for (const Fixed& f : kFixed)
      if (id == f.id) return makeValue(*f.type, &f.value, 4, out);
    return int32_t(kUnknownAttribute);
  });
}

ACFRESULT AMA_BRExport_ContainerWriter::CreateTrack(uint32_t index, IACFUnknown** out)
{
  if (!m_open) return int32_t(kNotOpen);
  if (!out) return ACF_E_NULL;
  return guarded([&]() -> ACFRESULT {
    // Tracks come in order: each index names the next file.
    if (index != m_files.size()) {
      ErrOut("AMA_BRExport: track %u asked for, the next is %zu\n", index, m_files.size());
      return ACF_E_INVALIDARG;
    }
    acfPtr<IACFUnknown> made;
    check(m_factory->CreateInstance(kSampleConsumerId, nullptr, IID_ISampleConsumer, made.putVoid()));
    auto* consumer = dynamic_cast<AMA_BRExport_SampleConsumer*>(static_cast<ISampleConsumer*>(
        static_cast<void*>(made.get())));
    if (!consumer) return ACF_E_UNEXPECTED;
    std::string path = m_destination;
    if (kvOSFileExists(m_destination)) {
      if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
      path += "brantor_" + std::to_string(index);
    }
    if (path.size() > 259) {
      ErrOut("AMA_BRExport: the export path is longer than 259 characters\n");
      return ACF_E_INVALIDARG;
    }
    m_files.push_back(std::make_unique<AMAMediaFile>());
    AMAMediaFile* file = m_files[index].get();
    consumer->SetFile(file);
    const double fps = double(m_rate.denominator ? float(m_rate.numerator) / float(m_rate.denominator) : 0.f);
    int32_t rate = 0;
    if (fps < 24) rate = 8;
    else if (fps == 24) rate = 7;
    else if (fps == 25) rate = 6;
    else if (fps < 30) rate = 5;
    else if (fps == 30) rate = 4;
    else if (fps == 50) rate = 3;
    else if (fps < 60) rate = 2;
    else if (fps == 60) rate = 1;
    static const int32_t kSizeOfCode[8] = {0, 6, 7, 8, 9, 9, 10, 10};
    const int32_t size = m_formatCode < 8 ? kSizeOfCode[m_formatCode] : 0;
    if (m_channels > 16) m_channels = 16;
    if (file->OpenOutput(path.c_str(), m_format, size, rate, int32_t(m_channels), m_audioRate.numerator,
                         m_audioRate.denominator, int32_t(m_bits), m_videoLength, m_audioLength, m_dataRate, m_gop,
                         m_ipDistance, int32_t(m_height), int32_t(m_width), m_progressive != 0) != 0)
      return ACF_E_UNEXPECTED;
    *out = made.detach();
    return 0;
  });
}

ACFRESULT AMA_BRExport_ContainerWriter::EndWrite()
{
  if (!m_open) return int32_t(kNotOpen);
  ACFRESULT result = 0;
  for (auto& f : m_files) {
    f->FinishOutput();
    // A file that could not be finished is reported; the others still close.
    if (f->CloseOutput() != 0 && !result) result = ACF_E_UNEXPECTED;
    f.reset();
  }
  m_files.clear();
  m_open = false;
  return result;
}

ACFRESULT AMA_BRExport_ContainerWriter::CancelWrite()
{
  // The files opened so far are closed with what they hold.
  closeFiles();
  m_open = false;
  return 0;
}

ACFRESULT AMA_BRExport_ContainerWriter::GetTrackCapacity(uint64_t* count)
{
  if (!count) return ACF_E_NULL;
  *count = 16;
  return 0;
}

ACFRESULT AMA_BRExport_ContainerWriter::GetShortName(IACFString** out)
{
  if (!out) return ACF_E_NULL;
  *out = AMAString::CreateString("Brantor.ws");
  return *out ? ACF_OK : ACF_E_UNEXPECTED;
}

ACFRESULT AMA_BRExport_ContainerWriter::GetLongName(IACFString** out)
{
  if (!out) return ACF_E_NULL;
  *out = AMAString::CreateString("Corvane Brantor Workstation");
  return *out ? ACF_OK : ACF_E_UNEXPECTED;
}

ACFRESULT AMA_BRExport_ContainerWriter::SetDestination(IACFString* path)
{
  const std::string p = AMAString::ToUTF8(path);
  if (p.size() > 259) {
    ErrOut("AMA_BRExport: a destination of %zu bytes is longer than 259\n", p.size());
    return ACF_E_INVALIDARG;
  }
  snprintf(m_destination, sizeof m_destination, "%s", p.c_str());
  return 0;
}

ACFRESULT AMA_BRExport_ContainerWriter::SetComposition(IACFUnknown* composition)
{
  if (!composition) return ACF_E_NULL;
  return guarded([&]() -> ACFRESULT {
    acfPtr<IAMAComposition> c;
    check(composition->QueryInterface(IID_IACFUnknown, c.putVoid()));
    acfPtr<IAMACompositionItem> item;
    check(c->GetItem(0, item.put()));
    if (!item) return ACF_E_NULL;
    try {
      walkComposition(item.get());
    } catch (const HostFailure&) {
      // What the walk found so far is kept.
    }
    return 0;
  });
}

void AMA_BRExport_ContainerWriter::walkComposition(IAMACompositionItem* item)
{
  acfPtr<IAAFHeader> header;
  check(item->GetHeader(header.put()));
  m_channels = 0;
  uint32_t masters = 0;
  check(header->CountMobs(AAF_MOB_MASTER, &masters));
  if (masters != 1) return;
  acfPtr<IEnumAAFMobs> mobs;
  check(header->GetMobs(AAF_SEARCH_BY_MOB_KIND, AAF_MOB_MASTER, mobs.put()));
  acfPtr<IAAFMob> mob;
  if (mobs->NextOne(mob.put()) != 0 || !mob) return;
  acfPtr<IEnumAAFMobSlots> slots;
  check(mob->GetSlots(slots.put()));
  for (;;) {
    acfPtr<IAAFMobSlot> slot;
    if (slots->NextOne(slot.put()) != 0 || !slot) break;
    acfPtr<IACFUnknown> timeline;
    if (ACF_FAILED(slot->QueryInterface(IID_IAAFTimelineMobSlot, timeline.putVoid()))) break;
    acfPtr<IAAFDataDef> def;
    check(slot->GetDataDef(def.put()));
    uint32_t picture = 0, sound = 0;
    check(def->IsPictureKind(&picture));
    check(def->IsSoundKind(&sound));
    if (picture) {
      acfPtr<IACFUnknown> segment;
      check(slot->GetSegment(segment.put()));
      acfPtr<IAAFComponent> component;
      check(segment->QueryInterface(IID_IAAFComponent, component.putVoid()));
      int64_t length = 0;
      check(component->GetLength(&length));
      m_videoLength = int32_t(length);
    }
    if (!sound) continue;
    uint32_t slotId = 0;
    check(slot->GetSlotID(&slotId));
    acfPtr<IAAFSearchSource> search;
    check(mob->QueryInterface(IID_IAAFSearchSource, search.putVoid()));
    acfPtr<IAAFFindSourceInfo> found;
    if (ACF_FAILED(search->SearchSource(slotId, 0, AAF_MOB_FILE, nullptr, nullptr, found.put())) || !found) continue;
    acfPtr<IAAFMob> fileMob;
    check(found->GetMob(fileMob.put()));
    acfPtr<IAAFSourceMob> source;
    check(fileMob->QueryInterface(IID_IAAFSourceMob, source.putVoid()));
    acfPtr<IACFUnknown> essence;
    check(source->GetEssenceDescriptor(essence.put()));
    acfPtr<IAAFFileDescriptor> fileDesc;
    check(essence->QueryInterface(IID_IAAFFileDescriptor, fileDesc.putVoid()));
    int64_t length = 0;
    check(fileDesc->GetLength(&length));
    m_audioLength = int32_t(length);
    acfPtr<IAAFSoundDescriptor> soundDesc;
    check(essence->QueryInterface(IID_IAAFSoundDescriptor, soundDesc.putVoid()));
    uint32_t channels = 0, bits = 0;
    check(soundDesc->GetChannelCount(&channels));
    m_channels += channels;
    check(soundDesc->GetAudioSamplingRate(&m_audioRate));
    check(soundDesc->GetQuantizationBits(&bits));
    m_bits = bits;
  }
}

ACFRESULT AMA_BRExport_ContainerWriter::parameterSetXML(IACFString** out, bool full)
{
  if (!out) return ACF_E_NULL;
  return guarded([&]() -> ACFRESULT {
    acfPtr<IACFParametersXMLBuilder> b;
    check(m_factory->CreateInstance(CLSID_ACFParametersXMLBuilder, nullptr, IID_IACFParametersXMLBuilder, b.putVoid()));
    if (!b) return ACF_E_NULL;
    check(b->SetComponent(kContainerWriterId, 1, 0));
    check(b->SetTrack(0));
    auto value = [&](const acfUID& type, const void* bytes, uint32_t n) {
      IACFValue* v = nullptr;
      makeValue(type, bytes, n, &v);
      return v;
    };
    auto u32 = [&](int32_t n) { return value(ACF_TYPE_INT32, &n, 4); };
    auto release = [](IACFValue* v) {
      if (v) v->Release();
    };
    if (full) {
      check(b->SetParameterInfoVersion(1, 0));
      check(b->DescribeParameter(kParamFormat, "VideoType", "VideoType", "Type", kParamFormatType));
      for (int i = 1; i <= kFormatCount; ++i) {
        IACFValue* v = u32(i);
        const ACFRESULT r = b->AddChoice(kFormatLabels[i - 1], v, i == kDefaultChoice ? 1 : 0);
        release(v);
        check(r);
      }
      // The host hands back the place of the entry picked (0 the first):
      // data rate, GOP and I-P distance matter where its format takes them.
      for (int v = 0; v < kFormatCount; ++v) {
        IACFValue* val = u32(v);
        const uint32_t mark = FormatTakesEncoderSettings(v + 1) ? 4 : 8;
        for (const acfUID* p : {&kParamDataRate, &kParamGop, &kParamIp}) {
          const ACFRESULT r = b->AddDependency(mark, *p, val, 1);
          if (ACF_FAILED(r)) {
            release(val);
            check(r);
          }
        }
        release(val);
      }
      struct Range {
        const acfUID* id;
        const char *name, *display, *unit;
        int32_t def, lo, hi;
      };
      const Range ranges[] = {{&kParamDataRate, "DataRate", "Data Rate (mbps)", "mbps", 25, 1, 50},
                              {&kParamGop, "Gop Length", "Gop Length", "Frames", 30, 1, 100},
                              {&kParamIp, "I-P Distance", "I-P Distance", "Frames", 2, 1, 5}};
      for (const Range& r : ranges) {
        check(b->DescribeParameter(*r.id, r.name, r.display, r.unit, ACF_TYPE_INT32));
        IACFValue *d = u32(r.def), *lo = u32(r.lo), *hi = u32(r.hi);
        const ACFRESULT rr = b->SetRange(d, lo, hi);
        release(d), release(lo), release(hi);
        check(rr);
      }
    }
    check(b->OpenParameterSet(kDefaultSet, "ParamSetDefault", 1, 0, 1, 0));
    auto set = [&](const acfUID& id, IACFValue* v) {
      const ACFRESULT r = b->SetParameterValue(id, v);
      release(v);
      check(r);
    };
    set(kParamFormat, u32(int32_t(m_choice)));
    if (full) {
      set(kParamDataRate, u32(15));
      set(kParamGop, u32(30));
      set(kParamIp, u32(2));
      for (int i = 0; i < 5; ++i) set(kParamTexts[i], value(ACF_TYPE_STRING, kTextDefaults[i], uint32_t(strlen(kTextDefaults[i]))));
    }
    check(b->GenerateXML(out));
    return 0;
  });
}

ACFRESULT AMA_BRExport_ContainerWriter::setParametersXML(IACFString* xml)
{
  return guarded([&]() -> ACFRESULT {
    const std::string text = AMAString::ToUTF8(xml);
    tinyxml2::XMLDocument doc;
    doc.Parse(text.c_str(), text.size());
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return 0;
    const tinyxml2::XMLElement* first = root->FirstChildElement();
    if (!first || !sameId(first->Attribute("id"), kContainerWriterId)) return 0;
    const tinyxml2::XMLElement* component = root->FirstChildElement("component");
    const tinyxml2::XMLElement* track = component ? component->FirstChildElement("track") : nullptr;
    const tinyxml2::XMLElement* set = track ? track->FirstChildElement("parameterSet") : nullptr;
    if (!set || !sameId(set->Attribute("id"), kDefaultSet)) return 0;
    for (const tinyxml2::XMLElement* p = set->FirstChildElement("parameter"); p; p = p->NextSiblingElement()) {
      const char* id = p->Attribute("id");
      if (!id) continue;
      auto number = [&](uint32_t* to) {
        const tinyxml2::XMLElement* v = p->FirstChildElement("valueUInt32");
        if (v && v->GetText()) *to = uint32_t(strtoul(v->GetText(), nullptr, 10));
        return v && v->GetText();
      };
      uint32_t n = 0;
      if (sameId(id, kParamFormat)) {
        if (number(&n)) {
          m_choice = n;
          // The place of the entry picked: the first is format 1. A value
          // past the last entry keeps the format.
          if (n < uint32_t(kFormatCount)) m_format = int32_t(n) + 1;
        }
      } else if (sameId(id, kParamDataRate)) {
        if (number(&n)) m_dataRate = int32_t(n);
      } else if (sameId(id, kParamGop)) {
        if (number(&n)) m_gop = int32_t(n);
      } else if (sameId(id, kParamIp)) {
        if (number(&n)) m_ipDistance = int32_t(n);
      } else {
        for (int i = 0; i < 5; ++i)
          if (sameId(id, kParamTexts[i])) {
            const tinyxml2::XMLElement* v = p->FirstChildElement("valueString");
            if (v) snprintf(m_texts[i], sizeof m_texts[i], "%s", v->GetText() ? v->GetText() : "");
            break;
          }
      }
    }
    return 0;
  });
}

} // namespace Impl
} // namespace AMA
