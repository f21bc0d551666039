// Utility layer of the plug-in SDK: start and end of the SDK's use, strings
// between the host's IACFString and UTF-8, a logger into our log, and the
// reference-counting base with its inner and outer unknown.
#pragma once

#include <atomic>
#include <string>

#include "acf.h"

// Identifiers of the host's string class (made through its component factory).
constexpr acfUID CLSID_ACFString = {0x5A1E77C0, 0x3B2D, 0x4E61, {0x9C, 0x44, 0x1F, 0x0B, 0x6E, 0x52, 0x77, 0x10}};
constexpr acfUID IID_IACFString = {0x5A1E77C1, 0x3B2D, 0x4E61, {0x9C, 0x44, 0x1F, 0x0B, 0x6E, 0x52, 0x77, 0x10}};

// Keeps the component factory for the SDK's own object creation.
ACFRESULT AMAInitialize(IACFComponentFactory* factory);
ACFRESULT AMATerminate();
IACFComponentFactory* AMAComponentFactory();  // null before AMAInitialize

namespace AMA {

class AMAString {
public:
  // A new empty host string with one reference, or null (no factory).
  static IACFString* CreateString();
  // A new host string holding the UTF-8 text.
  static IACFString* CreateString(const std::string& utf8);
  // The UTF-8 text of a host string ("" for null).
  static std::string ToUTF8(IACFString* s);
};

class AMALogger {
public:
  AMALogger() = default;
  void SetName(IACFString* name);
  // Lines go to our log, prefixed with the logger's name.
  void Write(uint32_t level, const char* text) const;
  const std::string& name() const { return m_name; }

private:
  std::string m_name;
};

} // namespace AMA

// Reference-counting base: the inner unknown owns the count and answers
// IACFUnknown; an object made inside an aggregating outer object sends its
// outer calls there. Derived classes answer their own interfaces in
// InternalQueryInterface and call the base for the rest.
class CACFUnknown {
public:
  explicit CACFUnknown(IACFUnknown* outer);
  virtual ~CACFUnknown() = default;
  CACFUnknown(const CACFUnknown&) = delete;
  CACFUnknown& operator=(const CACFUnknown&) = delete;

  IACFUnknown* GetInnerUnknown() { return &m_inner; }
  // The unknown the object's faces forward to (outer when aggregated).
  IACFUnknown* GetControllingUnknown() { return m_outer ? m_outer : &m_inner; }

  virtual ACFRESULT InternalQueryInterface(const acfUID& iid, void** out);
  virtual ACFRESULT InitializeInstance(IACFUnknown* host);
  uint32_t InternalAddRef() { return ++m_refs; }
  uint32_t InternalRelease();

  ACFRESULT OuterQueryInterface(const acfUID& iid, void** out) { return GetControllingUnknown()->QueryInterface(iid, out); }
  uint32_t OuterAddRef() { return GetControllingUnknown()->AddRef(); }
  uint32_t OuterRelease() { return GetControllingUnknown()->Release(); }

private:
  struct Inner : IACFUnknown {
    CACFUnknown* self;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return self->InternalQueryInterface(iid, out); }
    uint32_t AddRef() override { return self->InternalAddRef(); }
    uint32_t Release() override { return self->InternalRelease(); }
  };
  Inner m_inner;
  IACFUnknown* m_outer;
  std::atomic<uint32_t> m_refs{0};
};

// The three IACFUnknown operations of a face, sent to the object's base.
#define ACF_FORWARD_UNKNOWN(base)                                                                         \
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return base::OuterQueryInterface(iid, out); } \
  uint32_t AddRef() override { return base::OuterAddRef(); }                                             \
  uint32_t Release() override { return base::OuterRelease(); }
