// Configuration store calls: the shared store and stores opened by path,
// loaded on first use, saved atomically, guarded by one lock.
#include "kvcfg.h"
#include "userfolder.h"
#include "kvlog.h"

#include "cfgtree.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvcfg;

namespace {

// Handles from kvCFGOpen start here, far above any channel number.
constexpr KVCFGHANDLE kHandleBase = 0x4B560000;
constexpr size_t kMaxStoreFile = 64u * 1024 * 1024;
constexpr size_t kMaxDefaultName = 64;
constexpr size_t kMaxWriteText = 16u * 1024 * 1024;

// Identity of the file as last read or written, to see whether another
// process has replaced it since.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    bool operator==(const FileStamp& o) const {
        if (exists != o.exists)
            return false;
        return !exists || (dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                           mtime.tv_nsec == o.mtime.tv_nsec);
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

FileStamp stampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

FileStamp stampOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return FileStamp{};
    return stampOf(st);
}

struct Store {
    std::string path;
    Key root;
    bool modified = false;
    bool damaged = false; // the file at path holds something that is not a readable store
    FileStamp stamp;
    std::vector<Change> changes;           // since the file was last read or written
    std::map<std::string, size_t> enumPos; // folded key path -> next entry of kvCFGGetNext
};

struct Registry {
    std::mutex lock;
    std::unique_ptr<Store> shared;
    std::map<KVCFGHANDLE, std::unique_ptr<Store>> opened;
    KVCFGHANDLE nextHandle = kHandleBase;
    bool saveDisabled = false;
    std::string defaultName = "config";
    Key runOnly; // run-only values of the shared store, never saved
};

// Never destroyed: threads may still read settings while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::string configFolder() {
    return kvos::userFolder("LUMRIX_CONFIG_DIR", "XDG_CONFIG_HOME", "/Brantor", "/.config/Brantor");
}

std::string folderOf(const std::string& path) {
    std::string f = std::filesystem::path(path).parent_path().string();
    return f.empty() ? "." : f;
}

// Reads the file at s.path into s (empty store when there is none).
void loadInto(Store& s) {
    s.root = Key{};
    s.damaged = false;
    s.stamp = FileStamp{};
    int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            s.damaged = true;
            ErrFmtOut(KV_SEV_ERROR, 0, 0,
                      "ERROR(kvCFG): cannot read the configuration store %s: %s; starting empty, the file is kept "
                      "as %s.bad when the store is next saved",
                      s.path.c_str(), strerror(errno), s.path.c_str());
        }
        return;
    }
    struct stat st{};
    std::string xml;
    bool readOk = ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) <= kMaxStoreFile;
    if (readOk) {
        s.stamp = stampOf(st);
        xml.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < xml.size()) {
            ssize_t n = ::read(fd, &xml[got], xml.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        xml.resize(got);
    }
    ::close(fd);
    std::string why;
    if (!readOk)
        why = "the file cannot be read or is larger than 64 MiB";
    else if (xml.empty())
        why = "the file is empty";
    else if (!parseStore(xml, s.root, why))
        s.root = Key{};
    else
        return;
    s.damaged = true;
    ErrFmtOut(KV_SEV_ERROR, 0, 0,
              "ERROR(kvCFG): the configuration store %s is damaged (%s); starting empty with the built-in defaults, "
              "the file is kept as %s.bad when the store is next saved",
              s.path.c_str(), why.c_str(), s.path.c_str());
}

std::unique_ptr<Store> openStore(const std::string& path) {
    auto s = std::make_unique<Store>();
    s->path = path;
    loadInto(*s);
    return s;
}

std::string sharedPath(const Registry& r) { return configFolder() + "/" + r.defaultName + ".xml"; }

// The store a channel or handle names; null for a closed or unknown handle.
Store* resolve(Registry& r, KVCFGHANDLE ch) {
    if (ch >= kHandleBase) {
        auto it = r.opened.find(ch);
        return it == r.opened.end() ? nullptr : it->second.get();
    }
    if (!r.shared)
        r.shared = openStore(sharedPath(r));
    return r.shared.get();
}

// Records a change made by this process. A later change of the same entry
// (a value's set or delete, a key's delete, a key's creation) supersedes an
// earlier one, which is dropped, so the list stays as long as the number of
// entries touched.
void record(Store& s, Change c) {
    auto group = [](Change::Type t) { return t == Change::DeleteValue ? Change::SetValue : t; };
    auto same = [&](const Change& o) {
        if (group(o.type) != group(c.type))
            return false;
        if (o.path.size() != c.path.size() || !sameName(o.value.name, c.value.name))
            return false;
        for (size_t i = 0; i < o.path.size(); ++i)
            if (!sameName(o.path[i], c.path[i]))
                return false;
        return true;
    };
    s.changes.erase(std::remove_if(s.changes.begin(), s.changes.end(), same), s.changes.end());
    s.changes.push_back(std::move(c));
}

void change(Store& s, Change c) {
    if (apply(s.root, c)) {
        s.modified = true;
        record(s, std::move(c));
    }
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Keeps the damaged file at path beside it before it is replaced.
bool keepDamaged(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        std::string bad = path + ".bad" + (i ? "." + std::to_string(i) : std::string());
        if (::link(path.c_str(), bad.c_str()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        std::error_code ec; // no hard links here: copy instead
        if (std::filesystem::copy_file(path, bad, std::filesystem::copy_options::none, ec))
            return true;
        if (!std::filesystem::exists(bad))
            break;
    }
    ErrFmtOut(KV_SEV_ERROR, 0, 0,
              "ERROR(kvCFG): cannot keep a copy of the damaged configuration store %s; it is not replaced",
              path.c_str());
    return false;
}

// Writes text to path through a temporary file in the same folder.
bool replaceFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmpl = path + ".tmp.XXXXXX";
    int fd = ::mkstemp(&tmpl[0]);
    if (fd < 0) {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvCFG): cannot write the configuration store %s: %s", path.c_str(),
                  strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvCFG): cannot write the configuration store %s: %s", path.c_str(),
                  strerror(err));
        return false;
    }
    // The rename lasts only once the folder itself is on disk.
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Holds an exclusive lock on a folder, so that processes saving stores in it
// take turns.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

int saveStore(Registry& r, Store& s, const char* target) {
    if (r.saveDisabled)
        return KV_CFG_E_SAVE_DISABLED;
    const bool own = !target || !*target || s.path == target;
    const std::string path = own ? s.path : std::string(target);
    if (own && !s.modified && (s.stamp.exists || (s.root.values.empty() && s.root.keys.empty())))
        return KV_CFG_OK;

    const std::string folder = folderOf(path);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    FolderLock folderLock(folder);

    FileStamp now = stampOf(path);
    mode_t mode = 0644;
    struct stat st{};
    if (now.exists && ::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    if (own && now.exists && now != s.stamp) {
        // Another process saved since this one read the file: take its
        // contents and lay this process's changes over them.
        Store fresh;
        fresh.path = s.path;
        loadInto(fresh);
        if (!fresh.damaged) {
            for (const Change& c : s.changes)
                apply(fresh.root, c);
            s.root = std::move(fresh.root);
            s.damaged = false;
        } else {
            s.damaged = true;
        }
        s.enumPos.clear();
    }
    if (own && now.exists && s.damaged && !keepDamaged(path))
        return KV_CFG_E_IO;
    if (!replaceFile(path, writeStore(s.root), mode))
        return KV_CFG_E_IO;
    if (own) {
        s.stamp = stampOf(path);
        s.modified = false;
        s.damaged = false;
        s.changes.clear();
    }
    return KV_CFG_OK;
}

size_t copyBounded(char* buf, uint32_t size, const std::string& s) {
    if (!buf || size == 0)
        return 0;
    size_t n = std::min<size_t>(s.size(), size - 1);
    memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return n;
}

const Value* lookup(Store& s, const char* key, const char* name) {
    Key* k = findKey(s.root, splitPath(key));
    return k ? findValue(*k, name) : nullptr;
}

// The run-only value that answers for the channel, if any.
Value* runOnlyValue(Registry& r, KVCFGHANDLE ch, const char* key, const char* name) {
    if (ch >= kHandleBase)
        return nullptr;
    Key* k = findKey(r.runOnly, splitPath(key));
    return k ? findValue(*k, name) : nullptr;
}

Change setChange(const char* key, const char* name, Kind kind, uint32_t dword, std::string bytes) {
    Change c{Change::SetValue, splitPath(key), Value{}};
    c.value.name = name;
    c.value.kind = kind;
    c.value.dword = dword;
    c.value.bytes = std::move(bytes);
    return c;
}

// A value set through a channel: the run-only value that answers for the
// channel takes it, else the store.
void setValue(Registry& r, KVCFGHANDLE ch, Store& s, const char* key, const char* name, Kind kind, uint32_t dword,
              std::string bytes) {
    Change c = setChange(key, name, kind, dword, std::move(bytes));
    if (runOnlyValue(r, ch, key, name))
        apply(r.runOnly, c);
    else
        change(s, std::move(c));
}

bool validName(const char* name) {
    size_t n = strnlen(name, kMaxDefaultName + 1);
    return n > 0 && n <= kMaxDefaultName && !strchr(name, '/') && !strstr(name, "..");
}

} // namespace

extern "C" {

int kvCFGValueDword(KVCFGHANDLE ch, const char* key, const char* name, uint32_t* value, int set) {
    if (!key || !name || !value)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    if (set) {
        setValue(r, ch, *s, key, name, Kind::Dword, *value, {});
        return KV_CFG_OK;
    }
    const Value* run = runOnlyValue(r, ch, key, name);
    const Value* v = run ? run : lookup(*s, key, name);
    if (!v)
        return KV_CFG_E_NOT_FOUND;
    if (v->kind != Kind::Dword)
        return KV_CFG_E_KIND;
    *value = v->dword;
    return KV_CFG_OK;
}

int kvCFGValueString(KVCFGHANDLE ch, const char* key, const char* name, char* buf, uint32_t* len, int set) {
    if (!key || !name)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    if (set) {
        if (!buf)
            return KV_CFG_E_ARG;
        size_t n = strnlen(buf, (len && *len) ? *len : kMaxWriteText);
        setValue(r, ch, *s, key, name, Kind::String, 0, std::string(buf, n));
        return KV_CFG_OK;
    }
    const Value* run = runOnlyValue(r, ch, key, name);
    const Value* v = run ? run : lookup(*s, key, name);
    if (!v) {
        if (len)
            *len = 0;
        return KV_CFG_E_NOT_FOUND;
    }
    if (v->kind != Kind::String)
        return KV_CFG_E_KIND;
    if (!buf) {
        if (!len)
            return KV_CFG_E_ARG;
        *len = static_cast<uint32_t>(v->bytes.size() + 1);
        return KV_CFG_OK;
    }
    uint32_t capacity = (len && *len) ? *len : KV_CFG_DEFAULT_TEXT_CAPACITY;
    size_t n = copyBounded(buf, capacity, v->bytes);
    if (n < v->bytes.size())
        ErrFmtOut(KV_SEV_WARNING, 0, 0,
                  "WARNING(kvCFG): text of %s \"%s\" cut to %u bytes for the caller's buffer (%zu stored)", key, name,
                  static_cast<unsigned>(n), v->bytes.size());
    if (len)
        *len = static_cast<uint32_t>(n);
    return KV_CFG_OK;
}

int kvCFGValueBinary(KVCFGHANDLE ch, const char* key, const char* name, void* data, uint32_t* len, int set) {
    if (!key || !name || !len)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    if (set) {
        if (!data && *len)
            return KV_CFG_E_ARG;
        std::string bytes(static_cast<const char*>(data), data ? *len : 0);
        change(*s, setChange(key, name, Kind::Binary, 0, std::move(bytes)));
        return KV_CFG_OK;
    }
    const Value* v = lookup(*s, key, name);
    if (!v)
        return KV_CFG_E_NOT_FOUND;
    if (v->kind != Kind::Binary)
        return KV_CFG_E_KIND;
    const uint32_t size = static_cast<uint32_t>(v->bytes.size());
    if (!data) {
        *len = size;
        return KV_CFG_OK;
    }
    if (size > *len) {
        *len = size;
        return KV_CFG_E_TOO_SMALL;
    }
    memcpy(data, v->bytes.data(), size);
    *len = size;
    return KV_CFG_OK;
}

int kvCFGSave(KVCFGHANDLE ch, const char* path, int) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    return saveStore(r, *s, path);
}

int kvCFGClose(KVCFGHANDLE ch, int save) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    int result = KV_CFG_OK;
    if (ch >= kHandleBase) {
        auto it = r.opened.find(ch);
        if (it == r.opened.end())
            return KV_CFG_E_HANDLE;
        if (save)
            result = saveStore(r, *it->second, nullptr);
        r.opened.erase(it);
        return result;
    }
    if (r.shared && save)
        result = saveStore(r, *r.shared, nullptr);
    r.shared.reset();
    return result;
}

KVCFGHANDLE kvCFGOpen(const char* path, int) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    std::string p = (path && *path) ? std::string(path) : sharedPath(r);
    if (p.back() == '/') {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvCFG): %s names a folder, not a store file", p.c_str());
        return 0;
    }
    KVCFGHANDLE h = r.nextHandle++;
    r.opened[h] = openStore(p);
    return h;
}

int kvCFGKeyExists(KVCFGHANDLE ch, const char* key) {
    if (!key)
        return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    return s && findKey(s->root, splitPath(key)) ? 1 : 0;
}

int kvCFGHasSubKey(KVCFGHANDLE ch, const char* path) {
    if (!path)
        return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    Key* k = s ? findKey(s->root, splitPath(path)) : nullptr;
    return k && !k->keys.empty() ? 1 : 0;
}

int kvCFGDeleteValue(KVCFGHANDLE ch, const char* key, const char* name) {
    if (!key || !name)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    Change c{Change::DeleteValue, splitPath(key), Value{}};
    c.value.name = name;
    if (!apply(s->root, c)) {
        c.type = Change::DeleteKey;
        if (!apply(s->root, c))
            return KV_CFG_E_NOT_FOUND;
    }
    s->modified = true;
    record(*s, std::move(c));
    return KV_CFG_OK;
}

int kvCFGAddKeyString(KVCFGHANDLE ch, const char* key, const char* name, const char* value, int, int) {
    if (!key)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    change(*s, Change{Change::AddKey, splitPath(key), Value{}});
    if (name && *name)
        change(*s, setChange(key, name, Kind::String, 0, value ? std::string(value) : std::string()));
    return KV_CFG_OK;
}

int kvCFGGetNext(KVCFGHANDLE ch, const char* key, char* name, char* text, int* kind) {
    if (!key || !kind)
        return -1;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return -1;
    const Path path = splitPath(key);
    std::string id;
    for (const std::string& p : path)
        id += folded(p) + '\\';
    Key* k = findKey(s->root, path);
    size_t pos = (*kind == -1) ? 0 : s->enumPos[id];
    if (!k || pos >= k->values.size() + k->keys.size()) {
        s->enumPos.erase(id);
        return -1;
    }
    s->enumPos[id] = pos + 1;
    std::string entryName, entryText;
    if (pos < k->values.size()) {
        const Value& v = k->values[pos];
        entryName = v.name;
        switch (v.kind) {
        case Kind::Dword: entryText = std::to_string(v.dword); *kind = KV_CFG_KIND_DWORD; break;
        case Kind::String: entryText = v.bytes; *kind = KV_CFG_KIND_STRING; break;
        case Kind::Binary: entryText = toHex(v.bytes); *kind = KV_CFG_KIND_BINARY; break;
        }
    } else {
        entryName = k->keys[pos - k->values.size()]->name;
        *kind = KV_CFG_KIND_KEY;
    }
    copyBounded(name, KV_CFG_ENUM_BUFFER, entryName);
    copyBounded(text, KV_CFG_ENUM_BUFFER, entryText);
    return 0;
}

int kvCFGIsModified(KVCFGHANDLE ch) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    return s && s->modified ? 1 : 0;
}

void kvCFGDisableSave(int disable) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.saveDisabled = disable != 0;
}

int kvCFGPath(KVCFGHANDLE ch, char* buf, uint32_t size) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Store* s = resolve(r, ch);
    if (!s)
        return KV_CFG_E_HANDLE;
    copyBounded(buf, size, s->path);
    return static_cast<int>(s->path.size());
}

int kvCFGGetDefaultName(char* buf, uint32_t size) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<int>(copyBounded(buf, size, r.defaultName));
}

int kvCFGSetDefaultName(const char* name) {
    if (!name || !validName(name)) {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvCFG): \"%.100s\" is not a usable configuration name",
                  name ? name : "(null)");
        return KV_CFG_E_ARG;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.defaultName = name;
    return KV_CFG_OK;
}

int kvCFGSetRunValueDword(const char* key, const char* name, uint32_t value) {
    if (!key || !name)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    apply(r.runOnly, setChange(key, name, Kind::Dword, value, {}));
    return KV_CFG_OK;
}

int kvCFGSetRunValueString(const char* key, const char* name, const char* value) {
    if (!key || !name)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    apply(r.runOnly, setChange(key, name, Kind::String, 0, value ? std::string(value) : std::string()));
    return KV_CFG_OK;
}

int kvCFGClearRunValue(const char* key, const char* name) {
    if (!key || !name)
        return KV_CFG_E_ARG;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    Change c{Change::DeleteValue, splitPath(key), Value{}};
    c.value.name = name;
    return apply(r.runOnly, c) ? KV_CFG_OK : KV_CFG_E_NOT_FOUND;
}

void kvCFGClearRunValues(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.runOnly = Key{};
}

} // extern "C"
