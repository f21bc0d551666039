// A test host for export plug-ins of the editing host's SDK: loads the
// plug-in, registers it (keeping what its definitions were given), serves
// the project format, the composition, strings, values, the parameter-XML
// builder (recording every call) and pushes pictures and sound.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acf.h"
#include "amautil.h"

namespace amahost {

std::string uidText(const acfUID& u);

struct PluginInfo {
  acfUID id{}, vendorId{};
  uint32_t major = 0, minor = 0, components = 0, flags = 0;
  std::string name, vendor, description;
};
struct ComponentInfo {
  acfUID id{}, type{}, clsid{};
  uint32_t major = 0, minor = 0;
  std::string name;
};

struct Project {
  uint32_t width = 1920, height = 1080, progressive = 1;
  acfRational rate = {25, 1};
};

// The composition the host exports: one master mob with a picture slot
// and sound slots, each leading to a file mob of `channels` channels.
struct Composition {
  int64_t videoLength = 50;
  struct Sound {
    uint32_t channels;
    int64_t length;
    acfRational rate;
    uint32_t bits;
  };
  std::vector<Sound> sounds;
  uint32_t masterMobs = 1;
};

class Host {
public:
  Host();
  ~Host();
  // dlopens the plug-in and binds its entry points; "" when it worked.
  std::string load(const std::string& path);
  void unload();

  ACFRESULT registerPlugin(PluginInfo* info);
  ACFRESULT registerComponent(uint32_t index, ComponentInfo* info);
  ACFRESULT getClassFactory(const acfUID& clsid, const acfUID& iid, void** out);
  ACFRESULT canUnloadNow();
  ACFRESULT startup();
  ACFRESULT shutdown();

  IACFUnknown* unknown();
  IACFComponentFactory* factory();
  Project project;
  bool offerProjectSettings = true;
  // Builder calls as text, one a line ("describe <id> <name> ...").
  std::vector<std::string> builderCalls;
  // What a user's pick of the entry labelled `label` hands back: its place
  // among the choices described (0 the first); -1 when no such entry was
  // described.
  int64_t choicePosition(const std::string& label) const;

  IACFString* string(const std::string& utf8);
  static std::string text(IACFString* s) { return AMA::AMAString::ToUTF8(s); }
  IACFUnknown* composition(const Composition& c);  // one reference for the caller
  // A sample object: picture (sound false) or mono sound of `kind`.
  IACFSample* sample(bool sound, uint32_t frame, std::vector<uint8_t> bytes, uint32_t kind = ACF_BUFFER_RAW);
  // Reads a value's bytes.
  static std::vector<uint8_t> valueBytes(IACFValue* v, acfUID* type = nullptr);

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

} // namespace amahost
