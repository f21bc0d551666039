// Key tree of the configuration store and its XML file form:
//
//   <LumrixConfig version="1">
//     <Key name="XJQ">
//       <Key name="Config">
//         <Value name="DefaultHoriz" type="dword" value="1920"/>
//         <Value name="OutputDir" type="string" value="/media/qc"/>
//         <Value name="AudioMappingInput" type="binary" value="00010203"/>
//
// Texts live in attributes, written with every control character as a
// character reference, so that line ends and tabs come back unchanged.
#include "cfgtree.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvcfg {

namespace {

// writeStore emits this name and parseStore demands it letter for letter, so changing it makes
// existing files unreadable.
constexpr const char* kRoot = "LumrixConfig";

// Folds ASCII letters only and ignores the locale. Bytes from 0x80 up pass unchanged, so non-ASCII
// letters in UTF-8 names must match byte for byte.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct KindName {
    Kind kind;
    const char* name;
};
// One table serves both directions, so the writer and the reader agree on the type words. A new
// kind needs a row here as well as a branch in writeKey and readKey.
constexpr KindName kKinds[] = {{Kind::Dword, "dword"}, {Kind::String, "string"}, {Kind::Binary, "binary"}};

const char* kindName(Kind k) {
    for (const KindName& e : kKinds)
        if (e.kind == k)
            return e.name;
    return "dword";
}

// Matches the type word with its exact letter case, unlike key and value names. On failure k keeps
// its old content.
bool kindFromName(const char* s, Kind& k) {
    for (const KindName& e : kKinds)
        if (strcmp(e.name, s) == 0) {
            k = e.kind;
            return true;
        }
    return false;
}

// Decimal, or hexadecimal after "0x"; the whole text, at most 32 bits.
bool parseDword(const char* s, uint32_t& out) {
    // 64 bits leave room for one step past the 32-bit limit: v is at most 0xFFFFFFFF before a
    // digit is added, so the product cannot wrap before it is checked.
    uint64_t v = 0;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // Refuses the empty text and also a bare "0x", since s already stands behind the prefix.
    if (!*s)
        return false;
    for (; *s; ++s) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (base == 16 && *s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else if (base == 16 && *s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so no length of text can overflow v. "4294967295" passes,
        // while "4294967296" fails at its last digit.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

void escapeAttribute(std::string& out, std::string_view s) {
    for (char c : s) {
        // Plain char may be signed. Without this cast the bytes of a UTF-8 sequence could be
        // negative, pass the test below 0x20 and be written as character references.
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (u < 0x20) {
                // The longest reference is "&#x1F;", six characters and the terminator, so eight
                // bytes suffice. A tab becomes "&#x9;".
                char ref[8];
                snprintf(ref, sizeof ref, "&#x%X;", u);
                out += ref;
            } else {
                out += c;
            }
        }
    }
}

// Writes the contents of key but not key itself; the caller writes the surrounding element. That
// is why the root key's own name never reaches the file.
void writeKey(std::string& out, const Key& key, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const Value& v : key.values) {
        out += indent;
        out += "<Value name=\"";
        escapeAttribute(out, v.name);
        out += "\" type=\"";
        out += kindName(v.kind);
        out += "\" value=\"";
        // Numbers go out in decimal, so a value read as "0x10" is saved as "16". Decimal and hex
        // digits need no escaping; only the string branch does.
        if (v.kind == Kind::Dword)
            out += std::to_string(v.dword);
        else if (v.kind == Kind::Binary)
            out += toHex(v.bytes);
        else
            escapeAttribute(out, v.bytes);
        out += "\"/>\n";
    }
    for (const auto& k : key.keys) {
        out += indent;
        out += "<Key name=\"";
        escapeAttribute(out, k->name);
        // An empty key still gets an element, so it survives saving and loading. The short form
        // has no closing tag, hence the continue.
        if (k->values.empty() && k->keys.empty()) {
            out += "\"/>\n";
            continue;
        }
        out += "\">\n";
        writeKey(out, *k, depth + 1);
        out += indent;
        out += "</Key>\n";
    }
}

// Adds the child elements of el to key, calling itself for nested keys. The first failure stops
// the whole walk and its message passes up unchanged; entries read before it stay in the tree.
bool readKey(const tinyxml2::XMLElement* el, Key& key, std::string& error) {
    for (const tinyxml2::XMLElement* c = el->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* name = c->Attribute("name");
        const int line = c->GetLineNum();
        if (!name) {
            error = "line " + std::to_string(line) + ": <" + c->Name() + "> without a name";
            return false;
        }
        if (strcmp(c->Name(), "Key") == 0) {
            // A repeated key is merged into the first one: "Config" followed by "config" gives one
            // key, spelled "Config", holding the entries of both.
            Key* sub = findSubKey(key, name);
            if (!sub) {
                key.keys.push_back(std::make_unique<Key>());
                sub = key.keys.back().get();
                sub->name = name;
            }
            if (!readKey(c, *sub, error))
                return false;
        } else if (strcmp(c->Name(), "Value") == 0) {
            const char* type = c->Attribute("type");
            const char* text = c->Attribute("value");
            Value v;
            v.name = name;
            if (!type || !kindFromName(type, v.kind)) {
                error = "line " + std::to_string(line) + ": value \"" + name + "\" of unknown type";
                return false;
            }
            // Only a missing attribute is refused here. An empty one is a valid string or a binary
            // value of no bytes, but parseDword rejects it for a dword.
            if (!text) {
                error = "line " + std::to_string(line) + ": value \"" + name + "\" without a value";
                return false;
            }
            bool ok = true;
            if (v.kind == Kind::Dword)
                ok = parseDword(text, v.dword);
            else if (v.kind == Kind::Binary)
                ok = fromHex(text, v.bytes);
            else
                v.bytes = text;
            if (!ok) {
                error = "line " + std::to_string(line) + ": value \"" + name + "\" is not a valid " + type;
                return false;
            }
            // Of two values with the same name the later wins. It takes the earlier one's place in
            // the order but brings its own spelling of the name.
            if (Value* old = findValue(key, v.name))
                *old = std::move(v);
            else
                key.values.push_back(std::move(v));
        } else {
            error = "line " + std::to_string(line) + ": unknown element <" + c->Name() + ">";
            return false;
        }
    }
    return true;
}

} // namespace

// Folding maps one byte to one byte, so names of different length cannot match. The length test
// also keeps b[i] within bounds.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Two names have equal folded copies exactly when sameName holds, so a map keyed by the copies
// follows the same rule as the tree.
std::string folded(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = lower(c);
    return r;
}

// Leading, trailing and doubled separators vanish: "\A\\B\" gives A and B. An empty text gives an
// empty path, which findKey and makeKey take as the root itself.
Path splitPath(std::string_view key) {
    Path parts;
    size_t i = 0;
    while (i <= key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string_view::npos)
            j = key.size();
        if (j > i)
            parts.emplace_back(key.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Returns the first match. The tree keeps ownership, so the pointer dies when apply erases that
// key or a key above it.
Key* findSubKey(Key& key, std::string_view name) {
    for (auto& k : key.keys)
        if (sameName(k->name, name))
            return k.get();
    return nullptr;
}

Key* findKey(Key& root, const Path& path) {
    Key* k = &root;
    for (const std::string& part : path) {
        k = findSubKey(*k, part);
        if (!k)
            return nullptr;
    }
    return k;
}

// Walks like findKey but adds each missing key on the way, spelled as in the path. Keys already
// there keep their spelling.
Key* makeKey(Key& root, const Path& path) {
    Key* k = &root;
    for (const std::string& part : path) {
        Key* sub = findSubKey(*k, part);
        if (!sub) {
            k->keys.push_back(std::make_unique<Key>());
            // The key lives on the heap behind its unique_ptr, so this pointer stays good when the
            // vector later grows and moves its elements.
            sub = k->keys.back().get();
            sub->name = part;
        }
        k = sub;
    }
    return k;
}

// The pointer leads straight into the values vector, so adding or erasing a value in this key can
// invalidate it.
Value* findValue(Key& key, std::string_view name) {
    for (Value& v : key.values)
        if (sameName(v.name, name))
            return &v;
    return nullptr;
}

bool apply(Key& root, const Change& c) {
    switch (c.type) {
    case Change::AddKey: {
        // Must be asked before makeKey, which does not tell whether it had to create anything.
        bool existed = findKey(root, c.path) != nullptr;
        makeKey(root, c.path);
        return !existed;
    }
    case Change::SetValue: {
        // Creates the path when needed. A key made here has no values yet, so the value is then
        // added and the change is reported.
        Key* k = makeKey(root, c.path);
        Value* v = findValue(*k, c.value.name);
        if (!v) {
            k->values.push_back(c.value);
            return true;
        }
        // Compares both data fields whatever the kind, so a dword with different leftover bytes
        // counts as a change. A difference in the name's letter case alone does not.
        if (v->kind == c.value.kind && v->dword == c.value.dword && v->bytes == c.value.bytes)
            return false;
        // The name is left out on purpose of keeping the stored spelling; only kind and data are
        // replaced.
        v->kind = c.value.kind;
        v->dword = c.value.dword;
        v->bytes = c.value.bytes;
        return true;
    }
    case Change::DeleteValue: {
        Key* k = findKey(root, c.path);
        if (!k)
            return false;
        auto vi = std::find_if(k->values.begin(), k->values.end(),
                               [&](const Value& v) { return sameName(v.name, c.value.name); });
        if (vi == k->values.end())
            return false;
        k->values.erase(vi);
        return true;
    }
    // The path leads to the parent and value.name picks the child, so the root itself cannot be
    // deleted. Erasing the unique_ptr frees everything below it.
    case Change::DeleteKey: {
        Key* k = findKey(root, c.path);
        if (!k)
            return false;
        auto ki = std::find_if(k->keys.begin(), k->keys.end(),
                               [&](const std::unique_ptr<Key>& s) { return sameName(s->name, c.value.name); });
        if (ki == k->keys.end())
            return false;
        k->keys.erase(ki);
        return true;
    }
    }
    return false;
}

bool parseStore(const std::string& xml, Key& root, std::string& error) {
    // The first argument turns on entity processing, which converts the references written by
    // escapeAttribute back into characters.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
        const char* why = doc.ErrorStr();
        error = why ? why : "not XML";
        return false;
    }
    const tinyxml2::XMLElement* top = doc.RootElement();
    if (!top || strcmp(top->Name(), kRoot) != 0) {
        error = std::string("the root element is not <") + kRoot + ">";
        return false;
    }
    // The root element stands for root itself, so its children become the top-level keys and
    // values.
    return readKey(top, root, error);
}

std::string writeStore(const Key& root) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
    out += kRoot;
    out += " version=\"1\">\n";
    writeKey(out, root, 1);
    out += "</";
    out += kRoot;
    out += ">\n";
    return out;
}

std::string toHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // A negative char would give an index outside the digit table. For byte 0xAF the two steps
        // add 'a' and 'f'.
        unsigned char u = static_cast<unsigned char>(c);
        out += kDigits[u >> 4];
        out += kDigits[u & 15];
    }
    return out;
}

// Takes digits in either case, and an empty text gives no bytes. An odd length fails with bytes
// untouched, but a bad digit fails with the bytes before it already stored, so use the result only
// on success.
bool fromHex(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // "1F" gives hi 1 and lo 15, hence 1 << 4 | 15 = 31.
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

} // namespace kvcfg
