// Own layer standing in for the editing host's plug-in SDK (ACF/AMA): the
// identifier type, the reference-counted base interface, factories,
// definitions, strings, values, the parameter-XML builder, sample and
// buffer objects and the part of the AAF object model an export walks.
// Method orders are the ones the host calls (slot 0-2 are the unknown's).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef int32_t ACFRESULT;
#define ACF_OK 0
#define ACF_FAILED(r) ((r) < 0)
#define ACF_E_NOTIMPL int32_t(0x80000001u)
#define ACF_E_OUTOFMEMORY int32_t(0x80000002u)
#define ACF_E_INVALIDARG int32_t(0x80000003u)
#define ACF_E_NOINTERFACE int32_t(0x80000004u)
#define ACF_E_NULL int32_t(0x80000005u)
#define ACF_E_UNEXPECTED int32_t(0x8000FFFFu)
#define ACF_E_NOAGGREGATION int32_t(0x80040110u)
#define ACF_E_CLASSNOTAVAILABLE int32_t(0x80040111u)

struct acfUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(acfUID) == 16, "identifier size");
inline bool operator==(const acfUID& a, const acfUID& b) { return memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const acfUID& a, const acfUID& b) { return !(a == b); }

struct acfRational {
  int32_t numerator, denominator;
};

// Identifiers the SDK defines.
constexpr acfUID IID_IACFUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr acfUID IID_IACFClassFactory = {0x80996EEE, 0x7FCF, 0x11D6, {0xAC, 0xA8, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID IID_IACFComponentFactory = {0x382B6A96, 0x7FD0, 0x11D6, {0xBC, 0xFE, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID IID_IACFPluginHost = {0xE51741F1, 0x7FCF, 0x11D6, {0xAA, 0xC3, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID CLSID_ACFPluginDefinition = {0x6F8508AE, 0x7295, 0x11D6, {0x89, 0x52, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID IID_IACFPluginDefinition = {0x00EEF015, 0x7FD0, 0x11D6, {0x84, 0x85, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID CLSID_ACFComponentDefinition = {0x6C422BFA, 0x70E5, 0x11D6, {0x8C, 0xDD, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID IID_IACFComponentDefinition = {0x1718A226, 0x7FD0, 0x11D6, {0xBD, 0x1D, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID ACF_COMPONENT_TYPE = {0xD5906204, 0x709B, 0x11D6, {0x91, 0xB2, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID ACF_ATTR_DESCRIPTION = {0x3C099C4A, 0x7FD2, 0x11D6, {0x9A, 0xEF, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID ACF_TYPE_UTF16 = {0x40C6B9BA, 0x7103, 0x11D6, {0xBB, 0x30, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID IID_IACFTypeDefinition = {0xF9EA0EB0, 0x7FD3, 0x11D6, {0xBE, 0xF9, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID ACF_TYPE_UINT32 = {0x52B99EB7, 0x7103, 0x11D6, {0xA6, 0x63, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID ACF_TYPE_INT32 = {0x4EB1A950, 0x7103, 0x11D6, {0xA6, 0x63, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID ACF_TYPE_UID = {0x905DBB84, 0x7104, 0x11D6, {0xAE, 0xD3, 0x00, 0x30, 0x65, 0x8A, 0x65, 0x04}};
constexpr acfUID ACF_TYPE_RATIONAL = {0x06576FE2, 0x7964, 0x11D6, {0xB7, 0x42, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
constexpr acfUID ACF_TYPE_STRING = {0x219A99CC, 0x2C8B, 0x4224, {0x86, 0xFE, 0xC0, 0x57, 0x94, 0x05, 0x5E, 0x1D}};

struct IACFUnknown {
  virtual ACFRESULT QueryInterface(const acfUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

struct IACFClassFactory : IACFUnknown {
  virtual ACFRESULT CreateInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) = 0;
};

struct IACFComponentFactory : IACFUnknown {
  virtual ACFRESULT CreateInstance(const acfUID& clsid, IACFUnknown* outer, const acfUID& iid, void** out) = 0;  // 3
  virtual ACFRESULT CreateInstanceFromDefinition(const acfUID& id, const acfUID& iid, void** out) = 0;           // 4
  virtual ACFRESULT LookupDefinition(const acfUID& id, const acfUID& iid, void** out) = 0;                       // 5
  virtual ACFRESULT LookupTypeDefinition(const acfUID& typeId, const acfUID& iid, void** out) = 0;               // 6
};

struct IACFPluginDefinition : IACFUnknown {
  virtual ACFRESULT InitializePlugin(const acfUID& pluginId, uint32_t major, uint32_t minor, const char16_t* name,
                                     const acfUID& vendorId, const char16_t* vendorName, uint32_t components,
                                     uint32_t flags) = 0;
  virtual ACFRESULT DefineAttribute(const acfUID& attrId, const acfUID& typeId, const void* value, uint32_t size) = 0;
};

struct IACFComponentDefinition : IACFUnknown {
  virtual ACFRESULT InitializeComponent(const acfUID& componentId, const acfUID& typeId, uint32_t major,
                                        uint32_t minor, const acfUID& clsid, const char16_t* name) = 0;
};

// Text kinds of IACFString.
#define ACF_TEXT_UTF8 1u
#define ACF_TEXT_UTF16 4u

struct IACFString : IACFUnknown {
  virtual ACFRESULT SetText(uint32_t kind, const void* text, uint32_t length) = 0;             // 3
  // UTF-8 bytes without the terminator; `capacity` bytes at `out`, which gets a NUL.
  virtual ACFRESULT GetText(uint32_t kind, void* out, uint32_t capacity, uint32_t* length) = 0; // 4
};

struct IACFValue : IACFUnknown {
  virtual ACFRESULT SetValue(const acfUID& typeId, const void* data, uint32_t bytes, uint32_t flags) = 0;   // 3
  virtual ACFRESULT GetValue(acfUID* typeId, void* data, uint32_t capacity, uint32_t* bytes) = 0;          // 4
};

struct IACFTypeDefinition : IACFUnknown {
  virtual ACFRESULT GetTypeID(acfUID* id) = 0;            // 3
  virtual ACFRESULT GetSize(uint32_t* bytes) = 0;         // 4
  virtual ACFRESULT Reserved5() = 0;                      // 5
  virtual ACFRESULT Reserved6() = 0;                      // 6
  virtual ACFRESULT Reserved7() = 0;                      // 7
  virtual ACFRESULT CreateValue(IACFValue** out) = 0;     // 8
};

constexpr acfUID CLSID_ACFParametersXMLBuilder = {0x24AC2A8F, 0x0577, 0x4A6E, {0xAC, 0xFE, 0x44, 0xE1, 0x0B, 0x9B, 0x01, 0xF3}};
constexpr acfUID IID_IACFParametersXMLBuilder = {0xD53181F5, 0xE685, 0x4DD7, {0x84, 0x80, 0x3A, 0xE8, 0x30, 0x44, 0x37, 0xD4}};

struct IACFParametersXMLBuilder : IACFUnknown {
  virtual ACFRESULT SetComponent(const acfUID& id, uint32_t major, uint32_t minor) = 0;                          // 3
  virtual ACFRESULT GenerateXML(IACFString** out) = 0;                                                          // 4
  virtual ACFRESULT SetTrack(uint32_t track) = 0;                                                               // 5
  virtual ACFRESULT SetParameterInfoVersion(uint32_t major, uint32_t minor) = 0;                                // 6
  virtual ACFRESULT Reserved7() = 0;                                                                            // 7
  virtual ACFRESULT Reserved8() = 0;                                                                            // 8
  virtual ACFRESULT Reserved9() = 0;                                                                            // 9
  virtual ACFRESULT DescribeParameter(const acfUID& id, const char* name, const char* displayName,
                                      const char* unit, const acfUID& typeId) = 0;                              // 10
  virtual ACFRESULT SetRange(IACFValue* defaultValue, IACFValue* minimum, IACFValue* maximum) = 0;              // 11
  virtual ACFRESULT AddChoice(const char* label, IACFValue* value, uint32_t isDefault) = 0;                     // 12
  virtual ACFRESULT AddDependency(uint32_t mark, const acfUID& parameter, IACFValue* value, uint32_t flag) = 0;  // 13
  virtual ACFRESULT OpenParameterSet(const acfUID& id, const char* name, uint32_t major, uint32_t minor,
                                     uint32_t a, uint32_t b) = 0;                                               // 14
  virtual ACFRESULT SetParameterValue(const acfUID& parameter, IACFValue* value) = 0;                           // 15
};

// The host's project settings.
constexpr acfUID CLSID_ACFProjectSettings = {0xBF17159D, 0x1581, 0x453E, {0x83, 0xBD, 0x9E, 0x0E, 0x4A, 0xF5, 0x7B, 0x40}};
constexpr acfUID IID_IACFProjectSettings = {0x71C45980, 0x1345, 0x419D, {0xAB, 0x91, 0xE4, 0x0C, 0x80, 0x37, 0x73, 0x30}};

struct IACFProjectSettings : IACFUnknown {
  virtual ACFRESULT Reserved3() = 0;                                                       // 3
  virtual ACFRESULT GetBool(const acfUID* key, uint32_t keyBytes, uint32_t* value) = 0;    // 4
  virtual ACFRESULT Reserved5() = 0;                                                       // 5
  virtual ACFRESULT GetUInt32(const acfUID* key, uint32_t keyBytes, uint32_t* value) = 0;  // 6
  virtual ACFRESULT Reserved7() = 0;                                                       // 7
  virtual ACFRESULT GetRational(const acfUID* key, uint32_t keyBytes, acfRational* value) = 0; // 8
};

// Buffers and samples the host pushes.
#define ACF_BUFFER_RAW 3u
struct IACFBuffer : IACFUnknown {
  virtual ACFRESULT Reserved3() = 0;
  virtual ACFRESULT Reserved4() = 0;
  virtual ACFRESULT Reserved5() = 0;
  virtual ACFRESULT Reserved6() = 0;
  virtual ACFRESULT GetBytes(const uint8_t** data) = 0;                                               // 7
  virtual ACFRESULT Reserved8() = 0;
  virtual ACFRESULT GetDescription(uint32_t* kind, uint32_t reserved, uint64_t* bytes, int32_t* status) = 0; // 9
};

struct IACFSample : IACFUnknown {
  virtual ACFRESULT GetBuffer(IACFBuffer** out) = 0;                                        // 3
  virtual ACFRESULT GetInfo(uint32_t* sound, uint32_t* frameNumber, uint32_t* reserved) = 0; // 4
};

// The part of the AAF object model an export walks.
struct IAAFDataDef : IACFUnknown {
  virtual ACFRESULT IsPictureKind(uint32_t* yes) = 0;  // 3
  virtual ACFRESULT IsSoundKind(uint32_t* yes) = 0;    // 4
};
constexpr acfUID IID_IAAFComponent = {0x38E6F8A1, 0x2A2C, 0x11D2, {0x84, 0x11, 0x00, 0x60, 0x08, 0x32, 0xAC, 0xB8}};
struct IAAFComponent : IACFUnknown {
  virtual ACFRESULT GetLength(int64_t* length) = 0;  // 3
};
constexpr acfUID IID_IAAFTimelineMobSlot = {0xB1A21378, 0x1A7D, 0x11D2, {0xBF, 0x78, 0x00, 0x10, 0x4B, 0xC9, 0x15, 0x6D}};
struct IAAFMobSlot : IACFUnknown {
  virtual ACFRESULT GetDataDef(IAAFDataDef** out) = 0;   // 3
  virtual ACFRESULT GetSegment(IACFUnknown** out) = 0;   // 4
  virtual ACFRESULT GetSlotID(uint32_t* id) = 0;         // 5
};
struct IEnumAAFMobSlots : IACFUnknown {
  virtual ACFRESULT NextOne(IAAFMobSlot** out) = 0;  // 3: non-zero at the end
};
struct IAAFMob;
constexpr acfUID IID_IAAFSearchSource = {0x332CBDD0, 0x5425, 0x11D2, {0xAA, 0x7A, 0x10, 0x00, 0x3D, 0x00, 0x00, 0x00}};
struct IAAFFindSourceInfo : IACFUnknown {
  virtual ACFRESULT GetMob(IAAFMob** out) = 0;  // 3
};
struct IAAFSearchSource : IACFUnknown {
  virtual ACFRESULT SearchSource(uint32_t slotId, int64_t offset, uint32_t mobKind, const void* mediaCriteria,
                                 const void* operationChoice, IAAFFindSourceInfo** out) = 0;  // 3
};
struct IAAFMob : IACFUnknown {
  virtual ACFRESULT GetSlots(IEnumAAFMobSlots** out) = 0;                    // 3
  virtual ACFRESULT LookupSlot(uint32_t slotId, IAAFMobSlot** out) = 0;     // 4
};
constexpr acfUID IID_IAAFSourceMob = {0xB1A2137C, 0x1A7D, 0x11D2, {0xBF, 0x78, 0x00, 0x10, 0x4B, 0xC9, 0x15, 0x6D}};
struct IAAFSourceMob : IACFUnknown {
  virtual ACFRESULT GetEssenceDescriptor(IACFUnknown** out) = 0;  // 3
};
constexpr acfUID IID_IAAFFileDescriptor = {0xE58A8561, 0x2A3E, 0x11D2, {0xBF, 0xA4, 0x00, 0x60, 0x97, 0x11, 0x62, 0x12}};
struct IAAFFileDescriptor : IACFUnknown {
  virtual ACFRESULT GetLength(int64_t* length) = 0;  // 3
};
constexpr acfUID IID_IAAFSoundDescriptor = {0xDDC8931E, 0x1A32, 0x4362, {0xBD, 0x78, 0x45, 0x0D, 0x0D, 0x97, 0x00, 0x47}};
struct IAAFSoundDescriptor : IACFUnknown {
  virtual ACFRESULT GetChannelCount(uint32_t* channels) = 0;            // 3
  virtual ACFRESULT GetAudioSamplingRate(acfRational* rate) = 0;       // 4
  virtual ACFRESULT GetQuantizationBits(uint32_t* bits) = 0;           // 5
};
struct IEnumAAFMobs : IACFUnknown {
  virtual ACFRESULT NextOne(IAAFMob** out) = 0;  // 3: non-zero at the end
};
#define AAF_MOB_MASTER 1u
#define AAF_MOB_FILE 2u
#define AAF_SEARCH_BY_MOB_KIND 2u
struct IAAFHeader : IACFUnknown {
  virtual ACFRESULT CountMobs(uint32_t kind, uint32_t* count) = 0;                    // 3
  virtual ACFRESULT GetMobs(uint32_t criterionTag, uint32_t kind, IEnumAAFMobs** out) = 0; // 4
};
// What SetComposition receives: a list of items, each holding its header.
struct IAMACompositionItem : IACFUnknown {
  virtual ACFRESULT Reserved3() = 0;
  virtual ACFRESULT Reserved4() = 0;
  virtual ACFRESULT GetHeader(IAAFHeader** out) = 0;  // 5
};
struct IAMAComposition : IACFUnknown {
  virtual ACFRESULT Reserved3() = 0;
  virtual ACFRESULT GetItem(uint32_t index, IAMACompositionItem** out) = 0;  // 4
};

// Reference holder releasing at the end of its scope.
template <class T>
class acfPtr {
public:
  acfPtr() = default;
  ~acfPtr() { reset(); }
  acfPtr(const acfPtr&) = delete;
  acfPtr& operator=(const acfPtr&) = delete;
  T** put() { reset(); return &p_; }
  void** putVoid() { reset(); return reinterpret_cast<void**>(&p_); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* detach() { T* p = p_; p_ = nullptr; return p; }
  void reset() { if (p_) p_->Release(); p_ = nullptr; }
private:
  T* p_ = nullptr;
};
