#include "ipws_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <cstdio>
#include <vector>

#include "kvbase64.h"
#include "kvcfg.h"
#include "kvhttp.h"
#include "kvlog.h"
#include "mftools.h"

namespace {

const char* const kAmtKey = "Brantor\\PlugIns\\AMT";
const char* const kAvidKey = "Brantor\\PlugIns\\KVAvid";
const char* const kContentType = "application/xop+xml; charset=utf-8; type=\"text/xml; charset=utf-8\"";

std::string setting(const char* key, const char* name)
{
  std::string text;
  settingWhole(key, name, &text);
  return text;
}

// A whole small file, only when no one but its owner may read or write it.
bool readPrivateFile(const std::string& path, std::string* out)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536;
  if (ok && (st.st_mode & 077)) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0,
              "WARNING(kvx_MXF5): the asset manager's password file %s may be read by others (mode %03o): not used\n",
              path.c_str(), unsigned(st.st_mode & 0777));
    ok = false;
  }
  if (ok) {
    out->resize(size_t(st.st_size));
    ok = read(fd, &(*out)[0], out->size()) == ssize_t(out->size());
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  }
  close(fd);
  if (!ok) out->clear();
  return ok;
}

std::string wholeFile(const std::string& path, bool* ok)
{
  std::string out;
  *ok = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size >= 0 && uint64_t(st.st_size) < (1ull << 32)) {
    out.resize(size_t(st.st_size));
    *ok = out.empty() || read(fd, &out[0], out.size()) == ssize_t(out.size());
  }
  close(fd);
  return out;
}

}  // namespace

// However long (an endpoint or URI cut to a fixed buffer would send the
// request elsewhere): the size is asked first.
bool settingWhole(const char* key, const char* name, std::string* out)
{
  uint32_t len = 0;
  if (kvCFGValueString(KV_CFG_SHARED, key, name, nullptr, &len, 0) != KV_CFG_OK) return false;
  std::vector<char> buf(size_t(len) + 1, 0);
  len = uint32_t(buf.size());
  if (kvCFGValueString(KV_CFG_SHARED, key, name, buf.data(), &len, 0) != KV_CFG_OK) return false;
  buf.back() = 0;
  *out = buf.data();
  return true;
}

IpwsSettings ipwsReadSettings()
{
  IpwsSettings s;
  uint32_t enable = 0;
  s.enabled = kvCFGValueDword(KV_CFG_SHARED, kAvidKey, "IPWS_Notify_Enable", &enable, 0) == KV_CFG_OK && enable;
  s.endpoint = setting(kAmtKey, "IPWS_Notify_EndPoint");
  s.uri = setting(kAmtKey, "IPWS_Notify_URI");
  if (s.uri.empty() || s.uri.back() != '/') s.uri += '/';
  s.project = setting(kAvidKey, "IPWS_DefaultProject");
  s.user = setting(kAmtKey, "IPWS_Notify_User");
  uint32_t timeout = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kAmtKey, "IPWS_Notify_Timeout", &timeout, 0) == KV_CFG_OK && timeout)
    s.timeoutSeconds = timeout;
  std::string passFile = setting(kAmtKey, "IPWS_Notify_PassFile");
  if (passFile.empty()) {
    // The store's path length comes back, not KV_CFG_OK; a path cut to the
    // buffer names another folder.
    char store[4096] = "";
    const int length = kvCFGPath(KV_CFG_SHARED, store, sizeof store);
    if (length > 0 && size_t(length) < sizeof store) {
      std::string dir = store;
      const size_t slash = dir.find_last_of('/');
      passFile = (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/IPWS_Notify_Pass";
    }
  }
  if (!passFile.empty()) readPrivateFile(passFile, &s.password);
  return s;
}

std::string ipwsEscape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

std::string envelopeHead(const IpwsSettings& s, const char* operation)
{
  std::string e = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:typ=\"http://avid.com/interplay/ws/assets/types\">\n  <soapenv:Header>\n    <typ:UserCredentials>\n"
                  "      <typ:Password>";
  e += ipwsEscape(s.password);
  e += "</typ:Password>\n      <typ:Username>";
  e += ipwsEscape(s.user);
  e += "</typ:Username>\n     </typ:UserCredentials>\n  </soapenv:Header>\n  <soapenv:Body>\n    <typ:";
  e += operation;
  e += ">\n";
  return e;
}

// Posts the envelope; the reply or the failure is logged (the body, which
// carries the password, never is), the failure also by `failureLine`
// where the operation has a fixed one.
void post(const IpwsSettings& s, const char* contentType, const std::string& body, const char* replyFormat,
          const std::string& what, const char* failureLine = nullptr)
{
  if (strncasecmp(s.endpoint.c_str(), "https://", 8) != 0)
    ErrFmtOut(KV_SEV_WARNING, 0, 0,
              "WARNING(kvx_MXF5): the asset manager %s is not reached over https: its credentials go in clear\n",
              s.endpoint.c_str());
  KvHttpResult r;
  if (kvOSHTTPCommand(s.endpoint + "/services/Assets", "POST", contentType, body, s.timeoutSeconds, &r))
    ErrOut(replyFormat, r.body.c_str());
  else {
    if (failureLine) ErrOut("%s", failureLine);
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_MXF5): %s at %s failed (-1): %s\n", what.c_str(), s.endpoint.c_str(),
              r.error.c_str());
  }
}

}  // namespace

void ipwsUmidFromText(const char* text, uint8_t umid[32])
{
  memset(umid, 0, 32);
  int digits = 0;
  for (const char* c = text; *c && digits < 64; ++c) {
    if (!isxdigit(uint8_t(*c))) continue;
    const uint8_t v = uint8_t(isdigit(uint8_t(*c)) ? *c - '0' : tolower(uint8_t(*c)) - 'a' + 10);
    umid[digits / 2] |= digits % 2 ? v : uint8_t(v << 4);
    ++digits;
  }
}

std::string ipwsMobIdText(const uint8_t u[32])
{
  static const int kGroups[] = {13, 3, 8, 6, 2};
  std::string out;
  int at = 0;
  for (int g = 0; g < 5; ++g) {
    if (g) out += '-';
    for (int i = 0; i < kGroups[g]; ++i, ++at) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", u[at]);
      out += hex;
    }
  }
  return out;
}

std::string ipwsSetHeadframeEnvelope(const IpwsSettings& s, const std::string& mobId, const std::string& jpegBase64)
{
  std::string e = envelopeHead(s, "SetHeadframe");
  e.reserve(e.size() + jpegBase64.size() + 512);
  e += "      <typ:InterplayURI>";
  e += ipwsEscape(s.uri + s.project + "?mobid=" + mobId);
  e += "</typ:InterplayURI>\n      <typ:Headframe>\n";
  e += jpegBase64;
  e += "      </typ:Headframe>\n      <typ:AspectRatio>16x9</typ:AspectRatio>\n    </typ:SetHeadframe>\n"
       "  </soapenv:Body>\n</soapenv:Envelope>\n\n";
  return e;
}

void ipwsSetHeadframe(const IpwsSettings& s, const std::string& mobId, const std::string& jpegPath)
{
  if (!s.on()) return;
  bool read = false;
  const std::string jpeg = wholeFile(jpegPath, &read);
  if (!read || jpeg.empty()) return;
  post(s, "application/xml",
       ipwsSetHeadframeEnvelope(s, mobId, kvBase64Encode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())),
       "\nSetHeadFrameReturn: %s\n", "the head frame of " + mobId, "SetHeadFrameFailed: -1\n");
}

std::string ipwsCheckInAAFEnvelope(const IpwsSettings& s, const std::string& aafBase64, const std::string& extra)
{
  std::string e = envelopeHead(s, "CheckInAAF");
  e.reserve(e.size() + aafBase64.size() + 512);
  e += "      <typ:InterplayURI>";
  e += ipwsEscape(s.uri + s.project);
  e += "</typ:InterplayURI>\n";
  e += extra;
  e += "      <typ:AAF>\n";
  e += aafBase64;
  e += "      </typ:AAF>\n    </typ:CheckInAAF>\n  </soapenv:Body>\n</soapenv:Envelope>\n\n";
  return e;
}

void ipwsCheckInAAF(const IpwsSettings& s, const std::string& aafPath, bool first, const std::string& extra)
{
  if (!s.on()) return;
  bool read = false;
  const std::string aaf = wholeFile(aafPath, &read);
  if (!read) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(kvx_MXF5): the AAF file %s could not be read for its check-in\n",
              aafPath.c_str());
    return;
  }
  post(s, kContentType,
       ipwsCheckInAAFEnvelope(s, kvBase64Encode(reinterpret_cast<const uint8_t*>(aaf.data()), aaf.size()), extra),
       first ? "\nSetAAFFirstReturn: %s\n" : "\nSetAAFReturn: %s\n", "the check-in of " + aafPath);
}

std::string ipwsRenameEnvelope(const IpwsSettings& s, const std::string& asset, const std::string& newName)
{
  std::string e = envelopeHead(s, "Rename");
  e += "      <typ:InterplayAssetURI>";
  e += ipwsEscape(s.uri + s.project + "/" + asset);
  e += "</typ:InterplayAssetURI>\n      <typ:Name>";
  e += ipwsEscape(newName);
  e += "</typ:Name>\n    </typ:Rename>\n  </soapenv:Body>\n</soapenv:Envelope>";
  return e;
}

void ipwsRename(const IpwsSettings& s, const std::string& asset, const std::string& newName, const char* replyFormat,
                const char* failureLine)
{
  if (!s.on()) return;
  post(s, kContentType, ipwsRenameEnvelope(s, asset, newName), replyFormat, "the rename of " + asset + " to " + newName,
       failureLine);
}

void ipwsSendHeadFrame(const IpwsSettings& s, const std::string& pictureFile, uint32_t frame, const uint8_t umid[32],
                       const char* tag)
{
  const char* tmp = getenv("TMPDIR");
  std::string stem = pictureFile;
  const size_t slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos) stem.erase(dot);
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "_XXXXXX.jpg";
  const int fd = mkstemps(&path[0], 4);
  if (fd < 0) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(%s): no head-frame picture could be made: %s\n", tag, strerror(errno));
    return;
  }
  ::close(fd);
  if (mfCreatePiconMF(nullptr, pictureFile.c_str(), path.c_str(), frame, 0, 25, 25, 0) == 0)
    ipwsSetHeadframe(s, ipwsMobIdText(umid), path);
  else
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(%s): no head-frame picture of '%s' could be made\n", tag, pictureFile.c_str());
  unlink(path.c_str());
}
