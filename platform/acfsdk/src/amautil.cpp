#include "amautil.h"

#include <vector>

#include "kvlog.h"

namespace {
IACFComponentFactory* g_factory = nullptr;
}

ACFRESULT AMAInitialize(IACFComponentFactory* factory)
{
  if (!factory) return ACF_E_NULL;
  factory->AddRef();
  if (g_factory) g_factory->Release();
  g_factory = factory;
  return ACF_OK;
}

ACFRESULT AMATerminate()
{
  if (g_factory) g_factory->Release();
  g_factory = nullptr;
  return ACF_OK;
}

IACFComponentFactory* AMAComponentFactory() { return g_factory; }

namespace AMA {

IACFString* AMAString::CreateString()
{
  if (!g_factory) return nullptr;
  IACFString* s = nullptr;
  if (ACF_FAILED(g_factory->CreateInstance(CLSID_ACFString, nullptr, IID_IACFString, reinterpret_cast<void**>(&s))))
    return nullptr;
  return s;
}

IACFString* AMAString::CreateString(const std::string& utf8)
{
  IACFString* s = CreateString();
  if (s && ACF_FAILED(s->SetText(ACF_TEXT_UTF8, utf8.data(), uint32_t(utf8.size())))) {
    s->Release();
    return nullptr;
  }
  return s;
}

std::string AMAString::ToUTF8(IACFString* s)
{
  if (!s) return {};
  uint32_t length = 0;
  if (ACF_FAILED(s->GetText(ACF_TEXT_UTF8, nullptr, 0, &length))) return {};
  std::vector<char> b(size_t(length) + 1);
  if (ACF_FAILED(s->GetText(ACF_TEXT_UTF8, b.data(), uint32_t(b.size()), &length))) return {};
  return std::string(b.data(), length < b.size() ? length : b.size() - 1);
}

void AMALogger::SetName(IACFString* name) { m_name = AMAString::ToUTF8(name); }

void AMALogger::Write(uint32_t level, const char* text) const
{
  ErrOut("%s(%u): %s\n", m_name.empty() ? "AMA" : m_name.c_str(), level, text ? text : "");
}

} // namespace AMA

CACFUnknown::CACFUnknown(IACFUnknown* outer) : m_outer(outer) { m_inner.self = this; }

ACFRESULT CACFUnknown::InternalQueryInterface(const acfUID& iid, void** out)
{
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown) {
    *out = &m_inner;
    InternalAddRef();
    return ACF_OK;
  }
  return ACF_E_NOINTERFACE;
}

ACFRESULT CACFUnknown::InitializeInstance(IACFUnknown*) { return ACF_OK; }

uint32_t CACFUnknown::InternalRelease()
{
  const uint32_t n = --m_refs;
  if (n == 0) delete this;
  return n;
}
