// Event log: a bounded ring of numbered entries in memory.
#include "kvlog.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace {

// Keeps recent events in a ring in memory, behind a C interface. All state sits in one EventLog
// whose mutex the exported functions take before touching it; helpers ending in Locked expect it
// to be held already. Both ways of adding an event end in addLocked, which numbers, stamps and
// stores it, and ErrLogGet reads entries back by number or by distance from the newest. Mode 0
// stops recording but leaves stored entries readable.
struct Entry {
    uint32_t number;
    int32_t code;
    uint32_t group;
    uint32_t timeMs;
    std::string text;
};

uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The 32-bit result wraps after about 49.7 days of monotonic time, so compare two stamps by
    // unsigned subtraction rather than by size.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

struct EventLog {
    std::mutex lock;
    std::deque<Entry> ring;
    uint32_t nextNumber = 0;
    // Holds only 0 (refuse new entries) or 1 (record); a request for mode 2 clears the log and is
    // stored as 1.
    int32_t mode = 1;
    uint32_t startMs = nowMs();
    // Must stay declared after startMs, because member initialisers run in declaration order and
    // this one reads it.
    uint32_t lastChangeMs = startMs;
    std::string name;
};

// Never destroyed: threads may still add events while the process exits.
EventLog& theLog() {
    static EventLog* l = new EventLog;
    return *l;
}

// Bounded copy of a C text that may be null.
std::string bounded(const char* s, size_t max) {
    if (!s)
        return {};
    return std::string(s, strnlen(s, max));
}

void setNameLocked(EventLog& l, const char* name) { l.name = bounded(name, KV_EVENTLOG_NAME_MAX - 1); }

int32_t addLocked(EventLog& l, int32_t code, uint32_t group, std::string text) {
    if (l.mode == 0)
        return -1;
    if (text.size() > KV_ERRLOG_TEXT_MAX - 1)
        text.resize(KV_ERRLOG_TEXT_MAX - 1);
    // Dropping the oldest entry before the push keeps the ring within capacity. Numbers rise by
    // one per stored entry, so those in the ring are consecutive, which ErrLogGet relies on to
    // turn a number into a position.
    if (l.ring.size() == KV_ERRLOG_CAPACITY)
        l.ring.pop_front();
    Entry e{l.nextNumber++, code, group, nowMs(), std::move(text)};
    l.lastChangeMs = e.timeMs;
    l.ring.push_back(std::move(e));
    return static_cast<int32_t>(l.ring.back().number);
}

} // namespace

extern "C" {

int32_t ErrLogSetMode(int32_t mode, const char* text) {
    if (mode < 0 || mode > 2)
        return -1;
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    int32_t previous = l.mode;
    if (mode == 2) {
        l.ring.clear();
        l.nextNumber = 0;
        l.startMs = l.lastChangeMs = nowMs();
        l.mode = 1;
    } else {
        l.mode = mode;
    }
    // Null or empty text keeps the current name here, whereas kvEventLog_SetName with null clears
    // it.
    if (text && *text)
        setNameLocked(l, text);
    return previous;
}

int32_t ErrLogPut(int32_t index, const char* text) {
    std::string t = bounded(text, KV_ERRLOG_TEXT_MAX - 1);
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    return addLocked(l, index, 0, std::move(t));
}

int32_t ErrLogGet(int32_t index, int32_t speed, int32_t* value, int32_t* item, uint32_t* videoMask,
                  uint32_t* audioMask, uint32_t* dataMask, int32_t* start, char* data) {
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.ring.empty())
        return -1;
    size_t pos;
    // A negative speed makes index a distance back from the newest entry: with 5 entries, index 1
    // gives position 3.
    if (speed < 0) {
        if (index < 0 || static_cast<size_t>(index) >= l.ring.size())
            return -1;
        pos = l.ring.size() - 1 - static_cast<size_t>(index);
    } else if (index == -1) {
        pos = l.ring.size() - 1;
    } else {
        if (index < 0)
            return -1;
        uint32_t oldest = l.ring.front().number;
        uint32_t wanted = static_cast<uint32_t>(index);
        // A number already pushed out of the ring is moved up to the oldest one left. With entries
        // 40 to 49 stored, index 12 yields entry 40, 45 yields position 5, and 50 fails.
        if (wanted < oldest)
            wanted = oldest;
        if (wanted - oldest >= l.ring.size())
            return -1;
        pos = wanted - oldest;
    }
    const Entry& e = l.ring[pos];
    if (value)
        *value = static_cast<int32_t>(e.number);
    if (item)
        *item = e.code;
    if (videoMask)
        *videoMask = e.group;
    if (audioMask)
        *audioMask = e.timeMs;
    // Tells the caller how many newer entries follow this one; 0 means it is the newest.
    if (dataMask)
        *dataMask = static_cast<uint32_t>(l.ring.size() - 1 - pos);
    if (start)
        *start = static_cast<int32_t>(e.text.size());
    if (data) {
        memcpy(data, e.text.data(), e.text.size()); // size < KV_ERRLOG_TEXT_MAX by construction
        data[e.text.size()] = '\0';
    }
    return 0;
}

uint32_t ErrLogGetStartMs(void) {
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    return l.startMs;
}

uint32_t ErrLogGetCurrentMs(void) { return nowMs(); }

uint32_t ErrLogGetLastChange(void) {
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    return l.lastChangeMs;
}

int kvEventLog_SetName(const char* name) {
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    setNameLocked(l, name);
    return 0;
}

uint32_t kvEventLog_GetName(char* buf, uint32_t size) {
    if (!buf || size == 0)
        return 0;
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    size_t n = std::min<size_t>(l.name.size(), size - 1);
    memcpy(buf, l.name.data(), n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
}

int kvEventLog_Event(uint32_t group, uint32_t code, const char* key, const char* title, const char* text,
                     const char* timecode) {
    constexpr size_t kMax = KV_ERRLOG_TEXT_MAX - 1;
    // The four fields are joined by tabs before the lock is taken. Each is bounded alone, and
    // addLocked then cuts the joined text, so a long key can push out the later fields.
    std::string t = bounded(key, kMax);
    t += '\t';
    t += bounded(title, kMax);
    t += '\t';
    t += bounded(text, kMax);
    t += '\t';
    t += bounded(timecode, kMax);
    EventLog& l = theLog();
    std::lock_guard<std::mutex> g(l.lock);
    return addLocked(l, static_cast<int32_t>(code), group, std::move(t)) < 0 ? -1 : 0;
}

} // extern "C"
