#include "userfolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kvos {

namespace {

std::string homeDir() {
    const char* h = getenv("HOME");
    if (h && *h)
        return h;
    passwd pw{};
    passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return "/tmp";
}

} // namespace

std::string userFolder(const char* overrideVar, const char* xdgVar, const char* xdgSub, const char* homeSub) {
    const char* d = getenv(overrideVar);
    if (d && *d)
        return d;
    const char* x = getenv(xdgVar);
    if (x && x[0] == '/')
        return std::string(x) + xdgSub;
    return homeDir() + homeSub;
}

} // namespace kvos
