// Write dictionary: the built-in names (the MXF write library's sets and
// items, with the names the XDCAM writers use), and our XML files read
// with libxml2, whose names add to or replace them.
#include "mxflib.h"
#include "messages.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "mxf.h"

namespace mxflib {

namespace {

// TypeWidth, LibType and KnownTypes compare against these spellings; a name changed here alone
// would make the setters treat the item as raw bytes.
const char* TypeName(MXFItemType t)
{
  switch (t) {
  case MXF_T_UINT8: return "UInt8";
  case MXF_T_UINT16: return "UInt16";
  case MXF_T_UINT32: return "UInt32";
  case MXF_T_UINT64: return "UInt64";
  case MXF_T_INT32: return "Int32";
  case MXF_T_INT64: return "Int64";
  case MXF_T_BOOLEAN: return "Boolean";
  case MXF_T_RATIONAL: return "Rational";
  case MXF_T_TIMESTAMP: return "Timestamp";
  case MXF_T_UL: return "Label";
  case MXF_T_UUID: return "UUID";
  case MXF_T_UMID: return "UMID";
  case MXF_T_UTF16: return "UTF16";
  case MXF_T_STRONGREF: return "StrongRef";
  case MXF_T_WEAKREF: return "WeakRef";
  case MXF_T_ARRAY: return "RefArray";
  case MXF_T_BYTES: return "Bytes";
  }
  return "Bytes";
}

UL ToUL(const mxfKey& k) { return UL(k.octet); }

using Table = std::unordered_map<std::string, WriteDef>;

Table BuiltIn()
{
  Table t;
  const auto set = [&](const char* name, const mxfKey& key) {
    // The prefix keeps a set apart from an item of the same name in one table; WriteDictLookup
    // builds its key in the same way.
    t[std::string("set:") + name] = WriteDef{name, ToUL(key), 0, "Set"};
  };
#define MXF_SET_ROW(n, b) set(#n, g_##n##_set_key);
  MXF_SET_LIST(MXF_SET_ROW)
#undef MXF_SET_ROW
  set("MPEG2VideoDescriptor", g_MPEGVideoDescriptor_set_key);
  set("AES3SoundEssenceDescriptor", g_AES3AudioDescriptor_set_key);
  const auto item = [&](const char* name, const mxfKey& key, uint16_t tag, MXFItemType type) {
    std::string ty = TypeName(type);
    // The library has one array type, but the elements differ: 32-bit numbers, labels or
    // references. LibType maps all three names back to the library's array.
    if (type == MXF_T_ARRAY) {
      const std::string n = name;
      if (n == "VideoLineMap") ty = "Int32Array";
      else if (n == "EssenceContainers" || n == "DMSchemes") ty = "LabelBatch";
    }
    t[name] = WriteDef{name, ToUL(key), tag, ty};
  };
// Only the names, tag and type of a row are used; the key comes from the library's own constant
// for that item.
#define MXF_ITEM_ROW(s, n, tag, ty, b8, b9, b10, b11, b12, b13, b14, b15, v) item(#n, g_##s##_##n##_item_key, tag, MXF_T_##ty);
  MXF_ITEM_LIST(MXF_ITEM_ROW)
#undef MXF_ITEM_ROW
  // The names the XDCAM writers use for items the library calls otherwise.
  t["Gamma"] = t["CaptureGamma"];
  // The alias is a copy with its own name but the same key and tag, so both names reach the same
  // item in an object. The name copied from must exist, since operator[] would otherwise make an
  // empty entry.
  t["Gamma"].name = "Gamma";
  t["WhiteReflevel"] = t["WhiteRefLevel"];
  t["WhiteReflevel"].name = "WhiteReflevel";
  t["ChannelStatus-Mode"] = t["ChannelStatusMode"];
  t["ChannelStatus-Mode"].name = "ChannelStatus-Mode";
  t["FixedChannel-StatusData"] = t["FixedChannelStatusData"];
  t["FixedChannel-StatusData"].name = "FixedChannel-StatusData";
  const uint8_t reversed[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                0x03, 0x01, 0x02, 0x01, 0x0a, 0x00, 0x00, 0x00};
  const uint8_t padding[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01,
                               0x04, 0x18, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00};
  // These two are entered by hand with key and tag; the type makes the first one byte wide and the
  // second two.
  t["ReversedByteOrder"] = WriteDef{"ReversedByteOrder", UL(reversed), 0x330b, "Boolean"};
  t["PaddingBits"] = WriteDef{"PaddingBits", UL(padding), 0x3307, "Int16"};
  return t;
}

// Guards the two tables below. The built-in table needs no lock, as it isn't changed once it has
// been built.
std::mutex g_lock;
Table g_loaded;
std::set<std::string> g_types;  // from types.xml; empty: the built-in ones

const std::set<std::string>& KnownTypes()
{
  static const std::set<std::string> k = {"Set",   "UInt8",     "UInt16",    "UInt32",     "UInt64", "Int8",
                                          "Int16", "Int32",     "Int64",     "Boolean",    "Rational", "Timestamp",
                                          "Label", "UUID",      "UMID",      "UTF16",      "StrongRef", "WeakRef",
                                          "RefArray", "Int32Array", "LabelBatch", "Bytes"};
  return k;
}

// A missing attribute and an empty one both give an empty string. libxml2 hands out a copy, which
// has to be released with xmlFree.
std::string Attr(xmlNode* n, const char* name)
{
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return std::string();
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// libxml2 reports through its own handler; the reasons go to ours.
void Quiet(void*, const char*, ...) {}

// Returns null when the file can't be read or parsed; otherwise the caller has to free the
// document. XML_PARSE_NONET keeps the parser from fetching anything over the network.
xmlDoc* ReadXml(const std::string& path)
{
  xmlSetGenericErrorFunc(nullptr, Quiet);
  return xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

}  // namespace

// Sets and items are kept apart ("ContentStorage" is both).
const WriteDef* WriteDictLookup(const std::string& name, bool set)
{
  // Built on the first lookup and kept until the program ends, so pointers into it stay valid.
  static const Table builtIn = BuiltIn();
  const std::string key = set ? "set:" + name : name;
  {
    std::lock_guard<std::mutex> l(g_lock);
    auto it = g_loaded.find(key);
    // Loaded names come before the built-in ones, which is how an XML file replaces them. The
    // pointer survives later additions, but UnloadDictionaries ends it, and loading the name again
    // changes the entry behind it.
    if (it != g_loaded.end()) return &it->second;
  }
  auto it = builtIn.find(key);
  return it == builtIn.end() ? nullptr : &it->second;
}

// Returns 0 on success and 1 when the file can't be read or names no usable type; the former list
// then stays. Unknown types are skipped with a warning. The new list replaces the old one and
// affects only dictionaries loaded afterwards.
int LoadTypes(const std::string& path)
{
  xmlDoc* doc = ReadXml(path);
  if (!doc) {
    LibWarning("Cannot read the MXF types file %s", path.c_str());
    return 1;
  }
  std::set<std::string> types;
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>("Type")) != 0) continue;
    const std::string name = Attr(n, "name");
    if (!KnownTypes().count(name)) {
      LibWarning("MXF types file %s: type \"%s\" is not one this library encodes", path.c_str(), name.c_str());
      continue;
    }
    types.insert(name);
  }
  xmlFreeDoc(doc);
  if (types.empty()) {
    LibWarning("MXF types file %s names no type", path.c_str());
    return 1;
  }
  std::lock_guard<std::mutex> l(g_lock);
  g_types = std::move(types);
  return 0;
}

// Returns 0 when every entry was usable, 2 when bad ones were skipped and the rest loaded, and 1
// when nothing was taken over.
int LoadDictionary(const std::string& path, bool fastFail)
{
  xmlDoc* doc = ReadXml(path);
  if (!doc) {
    LibWarning("Cannot read the MXF dictionary %s", path.c_str());
    return 1;
  }
  Table read;
  int bad = 0;
  xmlNode* root = xmlDocGetRootElement(doc);
  std::set<std::string> types;
  {
    std::lock_guard<std::mutex> l(g_lock);
    // Copied so that the lock isn't held while the entries are read and warnings are given.
    types = g_types;
  }
  for (xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const bool isSet = xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>("Set")) == 0;
    const bool isItem = xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>("Item")) == 0;
    if (!isSet && !isItem) continue;
    WriteDef d;
    d.name = Attr(n, "name");
    d.type = isSet ? "Set" : Attr(n, "type");
    const std::string tag = Attr(n, "tag");
    // Tags are read as hexadecimal, with or without 0x: "3307" gives 0x3307.
    if (!tag.empty()) d.tag = uint16_t(std::strtoul(tag.c_str(), nullptr, 16));
    // Without a loaded types file every built-in type is allowed; with one, only the types it
    // names. Sets have no type attribute and skip the test.
    const bool typeOk = isSet || (types.empty() ? KnownTypes().count(d.type) != 0 : types.count(d.type) != 0);
    if (d.name.empty() || !ParseLabel(Attr(n, "key"), d.key) || !typeOk) {
      LibWarning("MXF dictionary %s: entry \"%s\" (line %ld) is not usable", path.c_str(), d.name.c_str(),
                 long(xmlGetLineNo(n)));
      ++bad;
      if (fastFail) break;
      continue;
    }
    // A name that occurs twice in one file keeps its last entry.
    read[isSet ? "set:" + d.name : d.name] = d;
  }
  xmlFreeDoc(doc);
  // Entries were collected apart from the shared table, so leaving here changes nothing that was
  // loaded before.
  if (fastFail && bad) return 1;
  std::lock_guard<std::mutex> l(g_lock);
  // Merged name by name: entries from earlier dictionaries stay unless this file has the same
  // name.
  for (auto& e : read) g_loaded[e.first] = e.second;
  return bad ? 2 : 0;
}

// Afterwards only the built-in names are found, and LoadDictionary accepts every built-in type
// again. Pointers to loaded entries must no longer be used.
void UnloadDictionaries()
{
  std::lock_guard<std::mutex> l(g_lock);
  g_loaded.clear();
  g_types.clear();
}

}  // namespace mxflib
