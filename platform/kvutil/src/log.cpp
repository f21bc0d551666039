// Program log: formatted messages, one append per message, to the program's
// log file or to standard error.
#include "kvlog.h"
#include "userfolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char* kLevelWords[4] = {"STATUS", "CAUTION", "WARNING", "ERROR"};
constexpr unsigned kLevelError = 3;
constexpr off_t kRotateBytes = 8 * 1024 * 1024;

enum class Mirror { None, Errors, All };

struct LogState {
    std::mutex lock;
    int fd = -1;
    Mirror mirror = Mirror::Errors;
};

// Never destroyed: threads may still log while the process exits.
LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere left to report a failing log
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

std::string linePrefix() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld] ", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000L, static_cast<long>(syscall(SYS_gettid)));
    return buf;
}

// Splits text at its line ends and writes every non-empty line with the
// time prefix, in one append.
void emit(unsigned level, const char* text, size_t len) {
    const std::string prefix = linePrefix();
    std::string out;
    out.reserve(len + 64);
    size_t i = 0;
    while (i < len) {
        size_t j = i;
        while (j < len && text[j] != '\n' && text[j] != '\r')
            ++j;
        if (j > i) {
            out += prefix;
            out.append(text + i, j - i);
            out += '\n';
        }
        i = j + 1;
    }
    if (out.empty())
        return;
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.fd < 0) {
        writeAll(STDERR_FILENO, out.data(), out.size());
        return;
    }
    writeAll(s.fd, out.data(), out.size());
    if (s.mirror == Mirror::All || (s.mirror == Mirror::Errors && level == kLevelError))
        writeAll(STDERR_FILENO, out.data(), out.size());
}

bool startsWithLevelWord(const char* p) {
    while (*p == '\n' || *p == '\r')
        ++p;
    for (const char* w : kLevelWords)
        if (strncmp(p, w, strlen(w)) == 0)
            return true;
    return false;
}

// Formats into buf (KV_LOG_MESSAGE_MAX bytes); answers the text length.
size_t formatMessage(char* buf, const char* fmt, va_list ap) {
    if (fmt == nullptr)
        return static_cast<size_t>(snprintf(buf, KV_LOG_MESSAGE_MAX, "(null format)"));
    int n = vsnprintf(buf, KV_LOG_MESSAGE_MAX, fmt, ap);
    if (n < 0)
        return static_cast<size_t>(snprintf(buf, KV_LOG_MESSAGE_MAX, "(bad format: %.200s)", fmt));
    if (static_cast<size_t>(n) >= KV_LOG_MESSAGE_MAX) {
        static const char kCut[] = " [cut]";
        size_t len = KV_LOG_MESSAGE_MAX - 1;
        memcpy(buf + len - (sizeof kCut - 1), kCut, sizeof kCut);
        return len;
    }
    return static_cast<size_t>(n);
}

void logMessage(unsigned level, bool addWord, const char* fmt, va_list ap) {
    char msg[KV_LOG_MESSAGE_MAX];
    size_t len = formatMessage(msg, fmt, ap);
    if (addWord && !startsWithLevelWord(msg)) {
        char worded[KV_LOG_MESSAGE_MAX];
        const char* p = msg;
        while (*p == '\n' || *p == '\r')
            ++p;
        int n = snprintf(worded, sizeof worded, "%s: %s", kLevelWords[level], p);
        size_t wlen = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof worded - 1);
        emit(level, worded, wlen);
        return;
    }
    emit(level, msg, len);
}

std::string logFolder() {
    return kvos::userFolder("LUMRIX_LOG_DIR", "XDG_STATE_HOME", "/Brantor/log", "/.local/state/Brantor/log");
}

// Last part of a path, without ".exe", reduced to characters safe in a file
// name.
std::string programName(const char* program, char** argv) {
    const char* p = (program && *program) ? program : (argv && argv[0] && *argv[0]) ? argv[0] : "lumrix";
    std::string name = p;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    if (name.size() > 100)
        name.resize(100);
    for (char& c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok)
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        name = "lumrix";
    return name;
}

Mirror mirrorFromEnvironment() {
    const char* m = getenv("LUMRIX_LOG_STDERR");
    if (m && strcmp(m, "0") == 0)
        return Mirror::None;
    if (m && strcmp(m, "1") == 0)
        return Mirror::All;
    return Mirror::Errors;
}

void closeLocked(LogState& s) {
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
    }
}

} // namespace

extern "C" {

int ErrLogSetFileName(const char* program, char** argv) {
    const std::string name = programName(program, argv);
    const std::string folder = logFolder();
    const std::string path = folder + "/" + name + ".log";

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kRotateBytes)
        ::rename(path.c_str(), (folder + "/" + name + ".1.log").c_str());

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int err = errno;
    {
        LogState& s = state();
        std::lock_guard<std::mutex> g(s.lock);
        closeLocked(s);
        s.fd = fd;
        s.mirror = mirrorFromEnvironment();
    }
    if (fd < 0) {
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(log): cannot open the log file %s: %s", path.c_str(), strerror(err));
        return -1;
    }

    std::string args;
    for (int i = 0; argv && argv[i] && args.size() < KV_LOG_MESSAGE_MAX; ++i) {
        if (i)
            args += ' ';
        args += argv[i];
    }
    ErrOut("STATUS(log): %s started, pid %ld%s%.3000s", name.c_str(), static_cast<long>(getpid()),
           args.empty() ? "" : ": ", args.c_str());
    return 0;
}

void ErrLogClose(void) {
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    closeLocked(s);
}

void ErrOut(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    unsigned level = 0;
    // A plain line that reports an error counts as one for the copy to stderr.
    if (fmt) {
        const char* p = fmt;
        while (*p == '\n' || *p == '\r')
            ++p;
        if (strncmp(p, "ERROR", 5) == 0)
            level = kLevelError;
    }
    logMessage(level, false, fmt, ap);
    va_end(ap);
}

void ErrFmtOut(uint32_t severity, int, int, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    logMessage(severity >> 30, true, fmt, ap);
    va_end(ap);
}

uint32_t ErrMsgOut(uint32_t code, const char* context, ...) {
    unsigned level = code >> 30;
    char msg[KV_LOG_MESSAGE_MAX];
    int n = snprintf(msg, sizeof msg, "%s: %.3000s (result 0x%08X)", kLevelWords[level], context ? context : "(no context)",
                     code);
    emit(level, msg, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof msg - 1));
    return code;
}

} // extern "C"
