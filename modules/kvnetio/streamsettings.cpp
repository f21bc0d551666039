// Streaming settings over the configuration store, output URLs and the
// sealing of the password.
#include "streamsettings.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <string>

#include "clipcore.h"
#include "kvutil.h"
#include "kvxc.h"

namespace {

enum Kind { NUM, NUM8, TEXT };
struct Field {
  const char* name;
  Kind kind;
  size_t offset;
  uint32_t size;
  uint32_t def;
};
#define F_NUM(n, f, d) {n, NUM, offsetof(NetIOStreamSettings, f), 4, d}
#define F_TXT(n, f) {n, TEXT, offsetof(NetIOStreamSettings, f), sizeof(NetIOStreamSettings::f), 0}

// In record order; the password is read apart (it may be sealed).
const Field kFields[] = {
    F_NUM("Type", type, 0),
    F_TXT("URL", url),
    F_NUM("Latency", latency, 120),
    F_NUM("Encryption", encryption, 0),
    F_TXT("User", user),
    F_NUM("StreamNo", streamNo, 0),
    F_NUM("Compression", compression, 0x34363268),
    F_NUM("IBP", ibp, 1),
    F_NUM("DataRate", dataRate, 1500),
    {"SendHDRSignals", NUM8, offsetof(NetIOStreamSettings, sendHdrSignals), 1, 0},
    F_NUM("AudioMode", audioMode, 0),
    F_NUM("FPS", fps, 29),
    F_NUM("SDR_HDR", sdrHdr, 0),
    F_NUM("ColorSpace", colorSpace, 0),
    F_NUM("TransferType", transferType, 0),
    F_TXT("Watermark", watermark),
    F_NUM("WatermarkX", watermarkX, 0),
    F_NUM("WatermarkY", watermarkY, 0),
    F_NUM("Enabled", enabled, 1),
    F_NUM("DisableExtendedPIDs", disableExtendedPids, 0),
    F_NUM("PlayAudioLocally", playAudioLocally, 0),
    F_NUM("BoardNumber", boardNumber, 0),
    F_NUM("SourceBitDepth", sourceBitDepth, 0),
    F_NUM("TCBurnIn", tcBurnIn, 0),
    F_NUM("TCBurnInX", tcBurnInX, 100),
    F_NUM("TCBurnInY", tcBurnInY, 50),
    F_NUM("CCType", ccType, 0),
    F_NUM("TotalChannels", totalChannels, 1),
    F_NUM("LeaveOpen", leaveOpen, 0),
    F_NUM("Flags", flags, 0),
    F_NUM("AudioVolume", audioVolume, 1000),
};

// Values the transport-stream writer plug-in reads from the shared store.
const char* const kTswKey = "Brantor\\PlugIns\\TSW";
const char* const kPasswordName = "Password";
constexpr uint32_t kKeyBytes = 32;

void warn(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvnetio): %s\n", text); }

uint32_t* num(NetIOStreamSettings* s, const Field& f)
{
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) + f.offset);
}
char* text(NetIOStreamSettings* s, const Field& f) { return reinterpret_cast<char*>(s) + f.offset; }

void defaults(NetIOStreamSettings* s)
{
  uint32_t first = s->first;
  memset(s, 0, sizeof(*s));
  s->first = first;
  for (const Field& f : kFields)
    if (f.kind == NUM) *num(s, f) = f.def;
  snprintf(s->url, sizeof(s->url), "%s", NETIO_DEFAULT_URL);
}

std::string userKeyPath()
{
  char p[1024];
  kvnetioUserKeyPath(p, sizeof(p));
  return p;
}

// The user's sealing key: read, or with create made (0600, random). A key
// file that others may read or write is refused: it would unseal for them.
bool userKey(unsigned char key[kKeyBytes], bool create)
{
  const std::string path = userKeyPath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && create) {
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0700);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      warn("Unable to create the password key file");
      return false;
    }
    bool ok = RAND_bytes(key, kKeyBytes) == 1 && write(fd, key, kKeyBytes) == (ssize_t)kKeyBytes && fsync(fd) == 0;
    close(fd);
    if (!ok) {
      unlink(path.c_str());
      warn("Unable to write the password key file");
    }
    return ok;
  }
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  if (!ok)
    warn("Password key file is not private to its user (mode 0600 needed), not used");
  else
    ok = read(fd, key, kKeyBytes) == (ssize_t)kKeyBytes;
  close(fd);
  return ok;
}

// The password: a sealed byte block, or a plain text as older settings hold.
void readPassword(KVCFGHANDLE ch, const char* key, NetIOStreamSettings* s)
{
  uint32_t len = 0;
  int r = kvCFGValueBinary(ch, key, kPasswordName, nullptr, &len, 0);
  if (r == KV_CFG_E_KIND) {
    uint32_t cap = sizeof(s->password);
    kvCFGValueString(ch, key, kPasswordName, s->password, &cap, 0);
    return;
  }
  if ((r != KV_CFG_OK && r != KV_CFG_E_TOO_SMALL) || len == 0 || len > 4096) return;
  std::string blob(len, '\0');
  if (kvCFGValueBinary(ch, key, kPasswordName, &blob[0], &len, 0) != KV_CFG_OK) return;
  unsigned char k[kKeyBytes];
  if (!userKey(k, false)) {
    warn("Sealed password cannot be read without the user's key file");
    return;
  }
  unsigned char* plain = nullptr;
  uint32_t plainLen = 0;
  r = kvXCDecode(k, kKeyBytes, blob.data(), len, key, (uint32_t)strlen(key), &plain, &plainLen);
  OPENSSL_cleanse(k, sizeof(k));
  if (r != KV_XC_OK) {
    warn("Sealed password does not open with this user's key");
    return;
  }
  snprintf(s->password, sizeof(s->password), "%s", reinterpret_cast<char*>(plain));
  OPENSSL_cleanse(plain, plainLen);
  kvXCFree(plain);
}

bool startsWithNoCase(const char* s, const char* word) { return strncasecmp(s, word, strlen(word)) == 0; }

// Percent-encoding of a query value: anything but unreserved characters.
std::string percentEncode(const char* v)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; ++p) {
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || strchr("-._~", *p)) {
      out += (char)*p;
    } else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out;
}

struct Scheme {
  uint32_t index;
  const char* scheme;  // null: none
  const char* word;    // word an existing URL may begin with (null: scheme's)
  uint32_t protocol;
};
const Scheme kSchemes[] = {
    {0, "srt://", "srt", NETIO_SRT},         {1, "srt://", "srt", NETIO_SRT},
    {2, "srt://", "srt", NETIO_SRT},         {3, "rtp://", "rtp", NETIO_RTP},
    {4, "udp://", "udp", NETIO_UDP},         {5, "rtmp://", "rtmp", NETIO_RTMP},
    {6, "s2110://", "s2110", NETIO_S2110},   {7, "s2022://", "s2022", NETIO_S2022},
    {8, "hlslive://", "hlslive", NETIO_HLSLIVE}, {9, "dash://", "dash", NETIO_DASH},
    {10, "cdi://", "cdi", NETIO_CDI},        {11, "webrtc://", "webrtc", NETIO_WEBRTC},
    {12, "tr01://", "tr01", NETIO_TR01},     {13, "tva://", "tva", NETIO_TIVVA},
    {14, "rist://", "rist", NETIO_RIST},     {15, "whip://", "whip", NETIO_WHIP},
    {16, "tcp://", "tcp", NETIO_TCP},        {18, "omt://", "omt", NETIO_OMT},
    {100, "ndi://", "ndi", NETIO_NDI},
};

const Scheme* schemeOf(uint32_t index)
{
  static const Scheme vcam = {80, "vcam://", "vcam://", NETIO_VCAM};
  if (index >= 80 && index <= 83) return &vcam;
  for (const Scheme& s : kSchemes)
    if (s.index == index) return &s;
  return nullptr;
}

void setError(char* errorText, const char* text)
{
  if (errorText) snprintf(errorText, 256, "%s", text);
}

}  // namespace

extern "C" {

void kvnetioSettingsKey(uint32_t stream, const char* variant, char* key, uint32_t size)
{
  if (stream == 0 || !variant || !variant[0])
    snprintf(key, size, stream ? "%s%u" : "%s", NETIO_SETTINGS_KEY, stream);
  else
    snprintf(key, size, "%s%u%c", NETIO_SETTINGS_KEY, stream, variant[0]);
}

void kvnetioMachineStorePath(char* path, uint32_t size)
{
  const char* dir = getenv("LUMRIX_MACHINE_CONFIG_DIR");
  snprintf(path, size, "%s/config.xml", dir && dir[0] ? dir : "/etc/Brantor");
}

void kvnetioUserKeyPath(char* path, uint32_t size)
{
  char store[1024] = "";
  kvCFGPath(KV_CFG_SHARED, store, sizeof(store));
  std::string dir = store;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  snprintf(path, size, "%s/netio.key", dir.c_str());
}

int32_t kvnetioReadStreamSettings(NetIOStreamSettings* s, uint32_t stream, const char* variant)
{
  if (!s) return 0;
  defaults(s);
  char key[128];
  kvnetioSettingsKey(stream, variant, key, sizeof(key));

  // Machine-wide settings first, then the user's.
  char machinePath[1024];
  kvnetioMachineStorePath(machinePath, sizeof(machinePath));
  KVCFGHANDLE machine = access(machinePath, R_OK) == 0 ? kvCFGOpen(machinePath, 0) : 0;
  KVCFGHANDLE ch = 0;
  bool found = false;
  if (machine && kvCFGKeyExists(machine, key)) {
    ch = machine;
    found = true;
  } else if (kvCFGKeyExists(KV_CFG_SHARED, key)) {
    ch = KV_CFG_SHARED;
    found = true;
  }
  if (found) {
    for (const Field& f : kFields) {
      if (f.kind == TEXT) {
        uint32_t cap = f.size;
        kvCFGValueString(ch, key, f.name, text(s, f), &cap, 0);
        continue;
      }
      uint32_t v = f.def;
      kvCFGValueDword(ch, key, f.name, &v, 0);
      if (f.kind == NUM8) {
        s->sendHdrSignals = v != 0;
        kvCFGValueDword(KV_CFG_SHARED, kTswKey, "SRTDisableSDR_HDRStream", &v, 1);
      } else {
        *num(s, f) = v;
      }
      if (f.offset == offsetof(NetIOStreamSettings, disableExtendedPids))
        kvCFGValueDword(KV_CFG_SHARED, kTswKey, "SRTDisableExtraStreams", &v, 1);
      else if (f.offset == offsetof(NetIOStreamSettings, playAudioLocally))
        kvCFGValueDword(KV_CFG_SHARED, kTswKey, "PlayAudioLocally", &v, 1);
    }
    readPassword(ch, key, s);
  }
  if (machine) kvCFGClose(machine, 0);
  return 0;
}

int32_t kvnetioWriteStreamSettings(const NetIOStreamSettings* s, uint32_t stream, const char* variant)
{
  if (!s) return -1;
  char key[128];
  kvnetioSettingsKey(stream, variant, key, sizeof(key));
  NetIOStreamSettings copy = *s;
  for (const Field& f : kFields) {
    if (f.kind == TEXT) {
      char* t = text(&copy, f);
      t[f.size - 1] = 0;
      kvCFGValueString(KV_CFG_SHARED, key, f.name, t, nullptr, 1);
    } else {
      uint32_t v = f.kind == NUM8 ? copy.sendHdrSignals : *num(&copy, f);
      kvCFGValueDword(KV_CFG_SHARED, key, f.name, &v, 1);
    }
  }
  int32_t result = 0;
  copy.password[sizeof(copy.password) - 1] = 0;
  if (!copy.password[0]) {
    kvCFGDeleteValue(KV_CFG_SHARED, key, kPasswordName);
  } else {
    unsigned char k[kKeyBytes];
    unsigned char* sealed = nullptr;
    uint32_t sealedLen = 0;
    if (!userKey(k, true)) {
      result = -1;
    } else {
      int r = kvXCEncode(k, kKeyBytes, copy.password, (uint32_t)strlen(copy.password), key, (uint32_t)strlen(key),
                         &sealed, &sealedLen);
      OPENSSL_cleanse(k, sizeof(k));
      if (r == KV_XC_OK) {
        // A plain value of an older version must go first: the kinds differ.
        kvCFGDeleteValue(KV_CFG_SHARED, key, kPasswordName);
        kvCFGValueBinary(KV_CFG_SHARED, key, kPasswordName, sealed, &sealedLen, 1);
        kvXCFree(sealed);
      } else {
        result = -1;
      }
    }
    OPENSSL_cleanse(copy.password, sizeof(copy.password));
    if (result) {
      warn("Unable to seal the password, settings not saved");
      return result;
    }
  }
  return kvCFGSave(KV_CFG_SHARED, nullptr, 0) == KV_CFG_OK ? 0 : -1;
}

void kvnetioMaskUrl(const char* url, char* out, uint32_t size)
{
  if (!out || !size) return;
  mfLogName(url ? url : "", out, size);
}

int32_t kvnetioBuildOutputUrl(const NetIOStreamSettings* s, const char* streamName, char* url, uint32_t size,
                              uint32_t* protocol, char* errorText)
{
  if (url && size) url[0] = 0;
  if (protocol) *protocol = 0;
  if (!s || !url || size == 0) return -1;
  const char* given = s->url;
  const char* sep = strstr(given, "://");
  const char* address = sep ? sep + 3 : given;
  const uint32_t index = s->type;
  const size_t givenLen = strlen(given);

  bool illegal = strstr(given, "255.255.255.255") || givenLen < 2;
  if (strstr(given, "0.0.0.0") && index != 1 && index != 6 && index != 7 && index != 11 && index != 13)
    illegal = true;
  if (index <= 2 && givenLen < 8) illegal = true;

  char masked[4096];
  kvnetioMaskUrl(given, masked, sizeof(masked));
  ErrOut("\nKVNetIO(%s) ", masked);

  std::string out;
  uint32_t code = 0;
  const Scheme* sc = schemeOf(index);
  if (index == 200) {
    out = address;
    code = NETIO_UDP;
  } else if (sc) {
    code = sc->protocol;
    bool keeps = startsWithNoCase(given, sc->word);
    if (index == 13 && startsWithNoCase(given, "tvas")) keeps = true;
    out = keeps ? std::string(given) : std::string(sc->scheme) + address;
  } else {
    out = std::string(given, givenLen < 6 ? givenLen : 6) + address;
  }

  if (code == NETIO_SRT) {
    // A URL that already ends in its separator gets no second one.
    if (out.find('?') == std::string::npos)
      out += '?';
    else if (out.back() != '&' && out.back() != '?')
      out += '&';
    out += index == 0 ? "mode=caller" : index == 1 ? "mode=listener" : "mode=rendezvous";
    if (s->user[0]) {
      if (out.back() != '&') out += '&';
      out += "user=" + percentEncode(s->user);
    }
    if (s->password[0]) {
      if (out.back() != '&') out += '&';
      out += "password=" + percentEncode(s->password);
    }
    out += "&latency=" + std::to_string(s->latency);
  }
  if (code == NETIO_WEBRTC && streamName && streamName[0]) out += std::string("&sourceapp=") + streamName;

  if (illegal) {
    setError(errorText, "Illegal address passed in URL\nCheck your settings");
    return -1;
  }
  // The URL travels in a 256-byte flow field: a longer one is refused, as a
  // cut one would name another place (or drop the credentials).
  if (out.size() >= IPFLOW_TEXT || out.size() >= size) {
    setError(errorText, "Output URL longer than 255 characters\nCheck your settings");
    return -2;
  }
  memcpy(url, out.c_str(), out.size() + 1);
  OPENSSL_cleanse(&out[0], out.size());
  if (protocol) *protocol = code;
  return 0;
}

}  // extern "C"
