#include "streamfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <map>

#include "kvutil.h"

namespace streamfile {

const char kSettingsKey[] = "Brantor\\KVStreamFileCreator";
const char kDefaultStreamKey[] = "0x9e6b0c48a2d7e5b9c3f08a6d4b1e97c2";
const char kDefaultEndpoint[] = "s3.amazonaws.com";

namespace {

std::string setting(const char* name, const char* fallback)
{
  char buf[KV_CFG_DEFAULT_TEXT_CAPACITY] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kSettingsKey, name, buf, &len, 0) != KV_CFG_OK || !buf[0]) return fallback;
  return buf;
}

bool validKey(const std::string& k)
{
  if (k.size() != 34 || k.compare(0, 2, "0x") != 0) return false;
  for (size_t i = 2; i < k.size(); ++i)
    if (!((k[i] >= '0' && k[i] <= '9') || (k[i] >= 'a' && k[i] <= 'f'))) return false;
  return true;
}

bool isSep(char c) { return c == '\\' || c == '/'; }
bool isUrl(const std::string& s) { return s.find("://") != std::string::npos; }

void usage(std::ostream& out)
{
  static const char* const lines[] = {
    "\nKVStreamFileCreator: Create and Encrypt .stream files from local and cloud stored files\n",
    "\t-u <sourceurl> - The source url name and path\n",
    "\t-f <sourcefile> - The source file name\n",
    "\t-t <targetfile> - The target file name and path\n",
    "\t-k <key> - The Amazon S3 cloud storage connection key\n",
    "\t-s <secret> - The Amazon S3 cloud storage connection secret\n",
    "\t-r <region> - The Amazon S3 cloud storage connection region\n",
    "\t-b <bucket> - The Amazon S3 cloud storage source bucket\n",
    "\t-e <encrypt> - Encrypt output stream file\n",
    "Sourceurl may contain a partial path, supplemented by a bucket and/or sourcefile, or a full path to a file. "
    "Sourceurl may also be replaced by specifying a key and secret.\n",
    "Targetfile may specify a full path and file name or a directory and KVStreamFileCreator will attempt to "
    "create a stream file named after the source file.\n",
  };
  for (const char* l : lines) out << l;
}

std::string dropLeadingSep(const std::string& s) { return !s.empty() && isSep(s[0]) ? s.substr(1) : s; }

}  // namespace

std::string streamKey()
{
  std::string k = setting("StreamFileKey", kDefaultStreamKey);
  if (validKey(k)) return k;
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(KVStreamFileCreator): the StreamFileKey setting is not \"0x\" and 32 "
                                  "lower-case hex digits; the default key is used");
  return kDefaultStreamKey;
}

std::string defaultEndpoint() { return setting("S3Endpoint", kDefaultEndpoint); }

std::string joinPath(const std::string& left, const std::string& right)
{
  const bool url = isUrl(left);
  std::string r = right;
  if (url)
    for (char& c : r)
      if (c == '\\') c = '/';
  if (left.empty()) return r;
  if (isSep(left.back()) || (!r.empty() && isSep(r[0]))) return left + r;
  const bool posix = url || left[0] == '/' || (left.find('/') != std::string::npos && left.find('\\') == std::string::npos);
  return left + (posix ? '/' : '\\') + r;
}

bool hasCredentials(const std::string& location)
{
  return location.compare(0, 5, "s3://") == 0 && location.find('@') != std::string::npos;
}

std::string lastComponent(const std::string& location)
{
  size_t at = location.find_last_of("/\\");
  std::string name = at == std::string::npos ? location : location.substr(at + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

std::string streamBytes(const std::string& location, bool encode)
{
  if (!encode) return location;
  const std::string key = streamKey();
  unsigned char* enc = nullptr;
  uint32_t len = 0;
  // The key is passed with its terminating zero, as the readers take it.
  if (kvXCEncode(key.c_str(), uint32_t(key.size() + 1), location.data(), uint32_t(location.size()), nullptr, 0, &enc,
                 &len) != KV_XC_OK)
    return {};
  std::string bytes = ":x";
  bytes.append(reinterpret_cast<char*>(enc), len);
  kvXCFree(enc);
  return bytes;
}

bool writeStreamFile(const std::string& target, const std::string& location, bool encode)
{
  const std::string bytes = streamBytes(location, encode);
  if (bytes.empty()) return false;
  std::string tmp = target + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  const mode_t mode = hasCredentials(location) ? 0600 : 0644;
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool copyLocation(const std::string& location, const std::string& target)
{
  KVHANDLE in = kvOSCreateFile(location.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                               KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == KV_INVALID_HANDLE_VALUE) return false;
  std::string tmp = target + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  bool ok = fd >= 0;
  std::vector<char> buf(4u << 20);
  while (ok) {
    uint32_t got = 0;
    if (!kvOSReadFile(in, buf.data(), uint32_t(buf.size()), &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    size_t done = 0;
    while (ok && done < got) {
      ssize_t n = ::write(fd, buf.data() + done, got - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += size_t(n);
    }
  }
  kvOSCloseFile(in);
  if (fd >= 0) {
    ok = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // link() refuses an existing target, so nothing is replaced.
    if (ok) ok = ::link(tmp.c_str(), target.c_str()) == 0;
    ::unlink(tmp.c_str());
  }
  return ok;
}

int runCommandLine(const std::vector<std::string>& args, std::ostream& out)
{
  if (!args.empty() && !args[0].empty() && args[0][0] == '?') {
    usage(out);
    return 0;
  }
  std::map<char, std::string> opt;
  bool encode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') continue;
    if (a.size() < 2) {
      usage(out);
      return 1;
    }
    const char letter = a[1];
    if (letter == 'e') {
      encode = true;
      continue;
    }
    if (!std::strchr("uftksrb", letter)) {
      usage(out);
      return 1;
    }
    if (i + 1 >= args.size()) {
      char msg[32];
      snprintf(msg, sizeof msg, "Missing value for -%c\n", letter);
      out << msg;
      usage(out);
      return 1;
    }
    opt[letter] = args[++i];
  }
  auto has = [&](char c) { return opt.count(c) != 0; };

  std::string location;
  if (has('u')) {
    location = opt['u'];
    if (has('b')) location = joinPath(location, opt['b']);
    if (has('f')) location = joinPath(location, opt['f']);
  } else {
    if (!has('k') || !has('s') || (!has('b') && !has('f'))) {
      usage(out);
      return 1;
    }
    std::string path;
    if (has('b') && has('f')) path = joinPath(dropLeadingSep(opt['b']), opt['f']);
    else if (has('b')) path = dropLeadingSep(opt['b']);
    else path = dropLeadingSep(opt['f']);
    location = joinPath("s3://" + opt['k'] + ":" + opt['s'] + "@" + defaultEndpoint(), path);
  }
  if (!has('t')) {
    usage(out);
    return 1;
  }

  std::string target = opt['t'];
  if (target.find(".stream") == std::string::npos) {
    if (kvOSFileIsDir(target.c_str())) {
      const std::string name = lastComponent(location);
      if (name.empty()) {
        out << "Could not open target\n";
        return 1;
      }
      const bool posixDir = target.find('\\') == std::string::npos;
      if (target.empty() || !isSep(target.back())) target += posixDir ? '/' : '\\';
      target += name + ".stream";
    } else {
      target += ".stream";
    }
  }

  KVHANDLE h = kvOSCreateFile(location.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                              KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) {
    ErrOut("KVStreamFileCreator: the source could not be opened (error %u)", kvOSGetLastError());
    out << "Could not open source url\n";
    return 1;
  }
  kvOSCloseFile(h);

  if (!writeStreamFile(target, location, encode || hasCredentials(location))) {
    ErrOut("KVStreamFileCreator: could not write %s", target.c_str());
    out << "Could not open target\n";
    return 1;
  }
  ErrOut("KVStreamFileCreator: wrote %s", target.c_str());
  return 0;
}

}  // namespace streamfile
