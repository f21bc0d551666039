// In-memory form of a configuration store and its XML file form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvcfg {

enum class Kind { Dword, String, Binary };

struct Value {
    std::string name;
    Kind kind = Kind::Dword;
    uint32_t dword = 0;
    std::string bytes; // the text, or the byte block
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> keys;
};

using Path = std::vector<std::string>;

// Equal without regard to ASCII letter case.
bool sameName(std::string_view a, std::string_view b);
// Lower-case (ASCII) copy, for map keys.
std::string folded(std::string_view s);

// Splits "A\\B\\C" into its non-empty parts.
Path splitPath(std::string_view key);

Key* findKey(Key& root, const Path& path);
Key* makeKey(Key& root, const Path& path);
Value* findValue(Key& key, std::string_view name);
Key* findSubKey(Key& key, std::string_view name);

// One change made to a store, kept so that it can be laid again over a file
// another process has saved in the meantime.
struct Change {
    enum Type { SetValue, DeleteValue, DeleteKey, AddKey } type;
    Path path;   // the key the change is made in (AddKey: the key made)
    Value value; // SetValue: the value; DeleteValue, DeleteKey: value.name names the entry
};

// Applies a change; answers true when the tree changed.
bool apply(Key& root, const Change& c);

// Parses the XML text of a store into root (which must be empty). On failure
// answers false with a reason in error; root is then unusable.
bool parseStore(const std::string& xml, Key& root, std::string& error);
// The XML text of a store.
std::string writeStore(const Key& root);

std::string toHex(std::string_view bytes);
bool fromHex(std::string_view hex, std::string& bytes);

} // namespace kvcfg
