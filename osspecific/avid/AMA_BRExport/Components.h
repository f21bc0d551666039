// The plug-in's three components (container writer, sample consumer,
// uncompressed-image consumer) and the faces the host calls.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AMAMediaFile.h"
#include "SampleFrames.h"
#include "amautil.h"

namespace AMA {

// The export-format entry marked as the default: "QuickTime MOV YCbCr 8bit".
constexpr int32_t kDefaultChoice = 8;

// Identifiers of this plug-in.
constexpr acfUID kPluginId = {0x6900F1F9, 0x564C, 0x4B6A, {0x8B, 0x1F, 0xBF, 0xF6, 0x2A, 0xC3, 0x4C, 0x82}};
constexpr acfUID kVendorId = {0xED75C3CF, 0xE649, 0x4F97, {0xA0, 0x4B, 0x58, 0xB9, 0xEA, 0xEB, 0x15, 0x0A}};
constexpr acfUID kContainerWriterId = {0x772863E1, 0xB073, 0x40A7, {0xB3, 0xE5, 0xCE, 0x41, 0xB6, 0x19, 0x24, 0x62}};
constexpr acfUID kSampleConsumerId = {0xDB945A72, 0xBEB2, 0x4920, {0x97, 0xFB, 0x96, 0x45, 0x07, 0x35, 0x5F, 0x0A}};
constexpr acfUID kImageConsumerId = {0xD716F897, 0x5AD3, 0x47B4, {0x9A, 0xDE, 0x53, 0x42, 0x27, 0xFD, 0xAA, 0x34}};

// Interfaces the components offer.
constexpr acfUID IID_IMediaWriter = {0xA93AC58A, 0xD458, 0x4C70, {0xAD, 0x92, 0x6B, 0x2D, 0x0C, 0x05, 0x45, 0x38}};
constexpr acfUID IID_IMediaContainerWriter = {0x764814E5, 0xE670, 0x4144, {0x81, 0x55, 0x06, 0x4F, 0x5E, 0xB5, 0x6D, 0xE4}};
constexpr acfUID IID_IACFParametersXML = {0x45FFBAE6, 0xE8F4, 0x48E9, {0xA4, 0xA9, 0x1C, 0x85, 0xBD, 0x8D, 0x06, 0x3A}};
constexpr acfUID IID_IParametersHandler = {0x30F807D9, 0xA27E, 0x4376, {0xBA, 0x48, 0x10, 0xE3, 0x51, 0x4B, 0x2B, 0x4B}};
constexpr acfUID IID_IUncompressedImageConsumer = {0xDBAD9912, 0x8384, 0x40BB, {0xB0, 0x39, 0x54, 0xF0, 0x95, 0xAD, 0xF0, 0xD7}};
constexpr acfUID IID_ISampleConsumer = {0x982E86C1, 0xB260, 0x4713, {0x80, 0xB1, 0xF2, 0x8D, 0x7A, 0xAF, 0xAC, 0x01}};
constexpr acfUID IID_ISampleConsumer2 = {0x073C17F3, 0xA7AE, 0x4A1F, {0x94, 0xC1, 0xA4, 0xAA, 0x22, 0x87, 0x41, 0xD3}};

// Attributes the container writer answers.
constexpr acfUID kAttrFormat = {0x92D180E6, 0x5B7E, 0x4A0D, {0x8D, 0xF6, 0x6B, 0x0E, 0x77, 0xF3, 0x43, 0x78}};
constexpr acfUID kAttrFrameRate = {0x1811EA46, 0x69AC, 0x42B7, {0x89, 0x1F, 0x71, 0xC0, 0x27, 0x5A, 0x06, 0x3A}};

struct IMediaWriter : IACFUnknown {
  virtual ACFRESULT BeginWrite() = 0;                                         // 3
  virtual ACFRESULT GetAttribute(const acfUID& id, IACFValue** out) = 0;      // 4
  virtual ACFRESULT Slot5(void*, void*) = 0;                                  // 5
  virtual ACFRESULT Slot6() = 0;                                              // 6
  virtual ACFRESULT CreateTrack(uint32_t index, IACFUnknown** out) = 0;       // 7
  virtual ACFRESULT Slot8(void*, void*) = 0;                                  // 8
  virtual ACFRESULT EndWrite() = 0;                                           // 9
  virtual ACFRESULT CancelWrite() = 0;                                        // 10
};
struct IMediaContainerWriter : IMediaWriter {
  virtual ACFRESULT Slot11(void*) = 0;
  virtual ACFRESULT Slot12(void*) = 0;
  virtual ACFRESULT GetTrackCapacity(uint64_t* count) = 0;                    // 13
  virtual ACFRESULT GetShortName(IACFString** out) = 0;                       // 14
  virtual ACFRESULT GetLongName(IACFString** out) = 0;                        // 15
  virtual ACFRESULT Slot16(void*) = 0;
  virtual ACFRESULT SetDestination(IACFString* path) = 0;                     // 17
  virtual ACFRESULT Slot18(void*) = 0;
  virtual ACFRESULT SetComposition(IACFUnknown* composition) = 0;            // 19
};
struct IUncompressedImageConsumer : IACFUnknown {
  virtual ACFRESULT GetImageFormat(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                   uint32_t*) = 0;  // 3
};
struct IACFParametersXML : IACFUnknown {
  virtual ACFRESULT GetParameterSetXML(IACFString** out) = 0;   // 3
  virtual ACFRESULT GetParameterInfoXML(IACFString** out) = 0;  // 4
  virtual ACFRESULT GetComponentsXML(IACFString** out) = 0;     // 5
  virtual ACFRESULT SetParametersXML(IACFString* xml) = 0;      // 6
  virtual ACFRESULT Slot7(void*) = 0;
  virtual ACFRESULT Slot8() = 0;
};
struct IParametersHandler : IACFUnknown {
  virtual ACFRESULT Slot3() = 0;
  virtual ACFRESULT Slot4(void*) = 0;
  virtual ACFRESULT Slot5(uint32_t) = 0;
  virtual ACFRESULT Slot6(void*, void*, void*) = 0;
  virtual ACFRESULT Slot7(void*, IACFUnknown*) = 0;
  virtual ACFRESULT Slot8() = 0;
};
struct ISampleConsumer : IACFUnknown {
  virtual ACFRESULT Slot3(uint32_t, void*) = 0;
  virtual ACFRESULT ConsumeSamples(IACFSample* sample) = 0;  // 4
  virtual ACFRESULT Slot5(void*, void*, void*) = 0;
  virtual ACFRESULT ReleaseFile(uint32_t) = 0;               // 6
  virtual ACFRESULT FlushFrame(void*) = 0;                   // 7
};
struct ISampleConsumer2 : ISampleConsumer {};

// Live component and factory objects; the library may unload at zero.
extern std::atomic<int32_t> g_liveObjects;

typedef ACFRESULT (*CreateFn)(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

namespace Impl {

class AMA_BRExport_SampleConsumer : public ISampleConsumer2, public CACFUnknown {
public:
  static ACFRESULT CreateObject(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);
  explicit AMA_BRExport_SampleConsumer(IACFUnknown* outer);
  ~AMA_BRExport_SampleConsumer() override;
  ACF_FORWARD_UNKNOWN(CACFUnknown)
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;

  ACFRESULT Slot3(uint32_t, void*) override { return 0; }
  ACFRESULT ConsumeSamples(IACFSample* sample) override;
  ACFRESULT Slot5(void*, void*, void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT ReleaseFile(uint32_t) override;
  ACFRESULT FlushFrame(void*) override;
  void SetFile(AMAMediaFile* f) { m_frames.setFile(f); }

private:
  IACFComponentFactory* m_factory = nullptr;
  SampleFrames m_frames;
};

class AMA_BRExport_UncompressedImageConsumer : public IUncompressedImageConsumer, public CACFUnknown {
public:
  static ACFRESULT CreateObject(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);
  explicit AMA_BRExport_UncompressedImageConsumer(IACFUnknown* outer);
  ~AMA_BRExport_UncompressedImageConsumer() override;
  ACF_FORWARD_UNKNOWN(CACFUnknown)
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;
  ACFRESULT GetImageFormat(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                           uint32_t*) override;

private:
  IACFComponentFactory* m_factory = nullptr;
};

// The picture format both image faces answer.
ACFRESULT imageFormat(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f, uint32_t* g,
                      uint32_t* h);

class AMA_BRExport_ContainerWriter;
struct WriterImageFace : IUncompressedImageConsumer {
  AMA_BRExport_ContainerWriter* w;
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  ACFRESULT GetImageFormat(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f, uint32_t* g,
                           uint32_t* h) override { return imageFormat(a, b, c, d, e, f, g, h); }
};
struct WriterParamsFace : IACFParametersXML {
  AMA_BRExport_ContainerWriter* w;
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  ACFRESULT GetParameterSetXML(IACFString** out) override;
  ACFRESULT GetParameterInfoXML(IACFString** out) override;
  ACFRESULT GetComponentsXML(IACFString** out) override;
  ACFRESULT SetParametersXML(IACFString* xml) override;
  ACFRESULT Slot7(void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT Slot8() override { return ACF_E_NOTIMPL; }
};
struct WriterHandlerFace : IParametersHandler {
  AMA_BRExport_ContainerWriter* w;
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  ACFRESULT Slot3() override { return 0; }
  ACFRESULT Slot4(void*) override { return 0; }
  ACFRESULT Slot5(uint32_t) override { return 0; }
  ACFRESULT Slot6(void*, void*, void*) override { return 0; }
  ACFRESULT Slot7(void*, IACFUnknown*) override { return 0; }
  ACFRESULT Slot8() override { return 0; }
};

class AMA_BRExport_ContainerWriter : public IMediaContainerWriter, public CACFUnknown {
public:
  static ACFRESULT CreateObject(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);
  explicit AMA_BRExport_ContainerWriter(IACFUnknown* outer);
  ~AMA_BRExport_ContainerWriter() override;
  ACF_FORWARD_UNKNOWN(CACFUnknown)
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;

  ACFRESULT BeginWrite() override;
  ACFRESULT GetAttribute(const acfUID& id, IACFValue** out) override;
  ACFRESULT Slot5(void*, void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT Slot6() override { return ACF_E_NOTIMPL; }
  ACFRESULT CreateTrack(uint32_t index, IACFUnknown** out) override;
  ACFRESULT Slot8(void*, void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT EndWrite() override;
  ACFRESULT CancelWrite() override;
  ACFRESULT Slot11(void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT Slot12(void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetTrackCapacity(uint64_t* count) override;
  ACFRESULT GetShortName(IACFString** out) override;
  ACFRESULT GetLongName(IACFString** out) override;
  ACFRESULT Slot16(void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT SetDestination(IACFString* path) override;
  ACFRESULT Slot18(void*) override { return ACF_E_NOTIMPL; }
  ACFRESULT SetComposition(IACFUnknown* composition) override;

  // Parameters (the XML faces).
  ACFRESULT parameterSetXML(IACFString** out, bool full);
  ACFRESULT setParametersXML(IACFString* xml);

  int32_t formatIndex() const { return m_format; }
  int32_t dataRate() const { return m_dataRate; }
  int32_t gopLength() const { return m_gop; }
  int32_t ipDistance() const { return m_ipDistance; }
  const char* text(int i) const { return m_texts[i]; }
  uint32_t audioChannels() const { return m_channels; }

private:
  ACFRESULT probeFormat();
  ACFRESULT makeValue(const acfUID& type, const void* bytes, uint32_t n, IACFValue** out);
  void walkComposition(IAMACompositionItem* item);
  void closeFiles();

  WriterImageFace m_imageFace;
  WriterParamsFace m_paramsFace;
  WriterHandlerFace m_handlerFace;
  char m_destination[260] = {};
  bool m_open = false;
  IACFComponentFactory* m_factory = nullptr;
  std::vector<std::unique_ptr<AMAMediaFile>> m_files;
  uint32_t m_formatCode = 0;
  uint32_t m_height = 1080, m_width = 1920, m_progressive = 1;
  acfRational m_rate = {30000, 1001};
  uint32_t m_channels = 0;
  acfRational m_audioRate = {48000, 1};
  uint32_t m_bits = 24;
  int32_t m_videoLength = 0, m_audioLength = 0;
  // Until the host's parameters arrive, the entry marked as the default;
  // the default set handed to the host names it too, by its place.
  int32_t m_format = kDefaultChoice;
  uint32_t m_choice = kDefaultChoice - 1;
  int32_t m_dataRate = 25;
  // Until the host's parameters arrive, the default set's values.
  int32_t m_gop = 30, m_ipDistance = 2;
  char m_texts[5][256] = {};
};

} // namespace Impl
} // namespace AMA
