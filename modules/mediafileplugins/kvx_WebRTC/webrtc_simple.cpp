#include "webrtc_simple.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>

#include "kvcfg.h"
#include "kvlog.h"
#include "tcconv.h"

namespace {

const char kKey[] = "Brantor\\PlugIns\\WebRTC";

std::string storeText(const char* key, const char* name)
{
  char buf[1024] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, key, name, buf, &len, 0) != 0) return "";
  return buf;
}

// 128 random bits as hex: no viewer can guess another's id.
std::string randomId()
{
  std::random_device rd;
  char out[33];
  for (int i = 0; i < 4; ++i) snprintf(out + 8 * i, 9, "%08x", unsigned(rd()));
  return out;
}

const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>WebRTC</title>
<style>body{margin:0;background:#000}video{display:block;margin:auto;width:100%;height:90vh}</style></head>
<body><video id="v" playsinline autoplay muted controls></video>
<script>
const base = location.href.split('?')[0];
const video = document.getElementById('v');
let id = -1, pc = null;
function later(f) { setTimeout(f, 1000); }
async function connect() {
  try {
    const r = await fetch(base + '?connect');
    const t = (await r.text()).trim();
    if (t && t !== '-1') { id = t; start(); return; }
  } catch (e) { console.log('connect', e); }
  later(connect);
}
function start() {
  pc = new RTCPeerConnection({iceServers: [{urls: 'stun:stun.l.google.com:19302'},
                                           {urls: 'stun:stun1.l.google.com:19302'}],
                              bundlePolicy: 'max-bundle'});
  const stream = new MediaStream();
  video.srcObject = stream;
  pc.ontrack = e => stream.addTrack(e.track);
  pc.ondatachannel = e => { e.channel.onmessage = m => console.log(e.channel.label, m.data); };
  pc.oniceconnectionstatechange = () => {
    if (['disconnected', 'failed', 'closed'].includes(pc.iceConnectionState)) {
      id = -1; pc.close(); pc = null; later(connect);
    }
  };
  pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') postAnswer(); };
  getOffer();
}
async function getOffer() {
  try {
    const r = await fetch(base + '?getOffer&clientId=' + id);
    const sdp = await r.text();
    if (sdp) {
      await pc.setRemoteDescription({type: 'offer', sdp: sdp});
      await pc.setLocalDescription(await pc.createAnswer());
      if (pc.iceGatheringState === 'complete') postAnswer();
      return;
    }
  } catch (e) { console.log('offer', e); }
  later(getOffer);
}
async function postAnswer() {
  try {
    await fetch(base + '?answer&clientId=' + id, {method: 'POST', headers: {'Content-Type': 'application/sdp'},
                                                  body: pc.localDescription.sdp});
  } catch (e) { console.log('answer', e); later(postAnswer); }
}
connect();
</script></body></html>
)";

} // namespace

SimpleWebRTCSettings SimpleWebRTCSettings::FromStore()
{
  SimpleWebRTCSettings s;
  s.webRoot = storeText(kKey, "HTTPDirectory");
  if (s.webRoot.empty()) s.webRoot = storeText("XJQ\\NetServer\\HttpDirs", "Path");
  uint32_t v = s.maxClients;
  kvCFGValueDword(KV_CFG_SHARED, kKey, "MaxClients", &v, 0);
  s.maxClients = v ? v : 1;
  v = 0;
  kvCFGValueDword(KV_CFG_SHARED, kKey, "XmlRequests", &v, 0);
  s.xmlRequests = v != 0;
  v = s.answerTimeoutMs;
  kvCFGValueDword(KV_CFG_SHARED, kKey, "ClientAnswerTimeoutMs", &v, 0);
  s.answerTimeoutMs = v;
  const std::string stun = storeText(kKey, "StunServers");
  if (!stun.empty()) {
    s.iceServers.clear();
    std::stringstream in(stun);
    std::string one;
    while (std::getline(in, one, ','))
      if (!one.empty()) s.iceServers.push_back(one);
  }
  return s;
}

const std::string& CKV_SimpleWebRTC::Page()
{
  static const std::string page = kPage;
  return page;
}

CKV_SimpleWebRTC::CKV_SimpleWebRTC(const std::string& videoFmtp, int port, double frameRate, int32_t audioRate,
                                   const SimpleWebRTCSettings& settings)
    : CKV_ChannelBase(frameRate, audioRate), m_settings(settings),
      m_http([this](const char* m, const char* t, char* r, std::optional<std::string>* reply, int* status) {
        return httpCallback(m, t, r, reply, status);
      }, settings.http)
{
  m_videoFmtp = videoFmtp.empty() ? kDefaultVideoFmtp : videoFmtp;
  m_webRoot = settings.webRoot;
  if (!m_webRoot.empty() && m_webRoot.back() != '/') m_webRoot += '/';
  if (!m_webRoot.empty()) {
    char real[PATH_MAX];
    if (realpath(m_webRoot.c_str(), real)) m_rootReal = std::string(real) + "/";
    else ErrOut("\nWebRTC: web root %s not found, no files served", m_webRoot.c_str());
  }
  m_rtcConfig.iceServers = settings.iceServers;
  // The application exports its command entry; a process without it
  // serves no status or command requests.
  m_appSetMode.store(reinterpret_cast<AppSetMode>(dlsym(RTLD_DEFAULT, "mcmdhttpSetMode")));
  if (port < 0 || port > 65535) ErrOut("\nWebRTC: HTTP port %d refused", port);
  else m_http.Start(uint16_t(port));
}

CKV_SimpleWebRTC::~CKV_SimpleWebRTC()
{
  m_http.Stop();
  std::unordered_map<std::string, Viewer> clients;
  {
    std::lock_guard<std::mutex> g(m_tracksLock);
    clients.swap(m_clients);
    m_offers.clear();
  }
  for (auto& c : clients) c.second.client->connection->close();
  // With every connection closed no callback posts any more: once the
  // tasks already queued have run, none can reach this object's tables.
  std::promise<void> drained;
  if (m_queue->Post([&drained] { drained.set_value(); })) drained.get_future().wait();
  CloseAll();
}

size_t CKV_SimpleWebRTC::ClientCount() const
{
  std::lock_guard<std::mutex> g(m_tracksLock);
  return m_clients.size();
}

std::string CKV_SimpleWebRTC::queryValue(const std::string& target, const std::string& key)
{
  const size_t at = target.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 1;
  const size_t end = target.find('&', from);
  return target.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void CKV_SimpleWebRTC::dropSilentClients()
{
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> silent;
  {
    std::lock_guard<std::mutex> g(m_tracksLock);
    for (const auto& c : m_clients)
      if (!c.second.answered && now - c.second.created > std::chrono::milliseconds(m_settings.answerTimeoutMs))
        silent.push_back(c.first);
  }
  for (const std::string& id : silent) {
    ErrOut("\nWebRTC: viewer %s never answered, dropped", id.c_str());
    removeClient(id);
  }
}

std::string CKV_SimpleWebRTC::createClient()
{
  dropSilentClients();
  {
    std::lock_guard<std::mutex> g(m_tracksLock);
    if (m_clients.size() >= m_settings.maxClients) {
      ErrOut("\nWebRTC: viewer refused, %u connected", m_settings.maxClients);
      return "-1";
    }
  }
  const std::string id = randomId();
  auto pc = std::make_shared<rtc::PeerConnection>(m_rtcConfig);
  auto client = std::make_shared<Client>(pc);
  client->peerId = id;
  {
    std::lock_guard<std::mutex> g(m_tracksLock);
    m_clients[id] = Viewer{client, std::chrono::steady_clock::now(), false};
  }
  std::weak_ptr<rtc::PeerConnection> weakPc = pc;
  pc->onGatheringComplete([this, id, weakPc] {
    auto p = weakPc.lock();
    if (!p) return;
    std::optional<rtc::Description> d = p->localDescription();
    if (!d) return;
    std::lock_guard<std::mutex> g(m_tracksLock);
    if (m_clients.count(id)) m_offers.emplace(id, d->sdp);
  });
  pc->onGatheringStateChange([](rtc::PeerConnection::GatheringState s) {
    std::printf("Gathering State: %s\n", rtc::PeerConnection::name(s));
    std::fflush(stdout);
  });
  pc->onStateChange([this, id](rtc::PeerConnection::State s) {
    std::printf("Connection state: %s\n", rtc::PeerConnection::name(s));
    std::fflush(stdout);
    // A viewer whose connection fails leaves; the others keep their media.
    if (s == rtc::PeerConnection::State::Failed || s == rtc::PeerConnection::State::Closed)
      m_queue->Post([this, id] { removeClient(id); });
  });
  client->videoTrackData = addVideo(pc, 102, m_videoFmtp, 1, "video-stream", "stream1", id, TrackOpenTask(client, true));
  client->audioTrackData = addAudio(pc, 111, 2, "audio-stream", "stream1", id, TrackOpenTask(client, false));
  pc->setLocalDescription();
  return id;
}

void CKV_SimpleWebRTC::removeClient(const std::string& id)
{
  std::shared_ptr<Client> c;
  {
    std::lock_guard<std::mutex> g(m_tracksLock);
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    c = it->second.client;
    m_clients.erase(it);
    m_offers.erase(id);
  }
  PeerGone(id);
  c->connection->close();
}

std::optional<std::string> CKV_SimpleWebRTC::fileReply(const std::string& target, bool root, int* status)
{
  const std::string unknown = "kvx_webrtc unknown request";
  if (m_rootReal.empty()) {
    *status = 404;
    return unknown;
  }
  std::string name = root ? "index_tva.html" : target.substr(0, target.find('&'));
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  // A name climbing out of the root is refused by its form alone, so the
  // answer tells nothing of what lies outside.
  std::stringstream parts(name);
  for (std::string part; std::getline(parts, part, '/');)
    if (part == "..") {
      ErrOut("\nWebRTC: file request %.200s refused", target.c_str());
      *status = 403;
      return unknown;
    }
  // Only files inside the web root once links are resolved.
  char real[PATH_MAX];
  const std::string path = m_rootReal + name;
  if (!realpath(path.c_str(), real)) {
    if (root) return Page() + std::string(1, '\0');
    ErrOut("\nWebRTC: file request %.200s not found", target.c_str());
    *status = 404;
    return unknown;
  }
  if (strncmp(real, m_rootReal.c_str(), m_rootReal.size()) != 0) {
    ErrOut("\nWebRTC: file request %.200s refused: it leads out of the web root", target.c_str());
    *status = 403;
    return unknown;
  }
  std::ifstream in(real, std::ios::binary);
  if (!in) {
    *status = 404;
    return unknown;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *status = 500;
    return std::string("Unable to read file");
  }
  return data;
}

namespace {

const struct { const char* word; int32_t command; } kCommandWords[] = {
    {"stop", 0}, {"pause", 1}, {"play", 2}, {"record", 3}, {"recstop", 4}, {"eject", 5}, {"transfer", 6},
    {"insert", 7}, {"blank", 8}, {"delete", 9}, {"trim", 10}, {"chanselect", 11}, {"getstate", 12},
    {"setstate", 13}, {"getvalue", 14}, {"setvalue", 15}, {"valuesuppport", 16}, {"error", 17},
    {"terminate", 18}, {"abort", 19}, {"edit", 20}, {"switch", 21}};

std::string lower(std::string s)
{
  for (char& c : s) c = char(tolower((unsigned char)c));
  return s;
}

std::string storeFolder()
{
  char path[4096] = {0};
  if (kvCFGPath(KV_CFG_SHARED, path, sizeof path) <= 0) return std::string();
  std::string p = path;
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// Equal texts, in a time that depends on the lengths only.
bool sameToken(const std::string& given, const std::string& expected)
{
  if (expected.empty()) return false;
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= (unsigned char)((i < given.size() ? (unsigned char)given[i] : 0) ^ (unsigned char)expected[i]);
  return diff == 0;
}

std::string xmlEscape(const std::string& s)
{
  std::string out;
  for (char c : s) {
    switch (c) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    case '"': out += "&quot;"; break;
    default:
      if ((unsigned char)c >= 0x20) out += c;
    }
  }
  return out;
}

} // namespace

std::string CKV_SimpleWebRTC::MediaCmdXml(const MEDIACMD& cmd, uint32_t tcType)
{
  auto tc = [&](int32_t frames) -> std::string {
    if (frames < 0) return std::to_string(frames);
    char buf[32] = {};
    if (tcconvFramesToText(uint32_t(frames), tcType | 0x100, buf) == 0) return std::to_string(frames);
    return buf;
  };
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaCmd>"
    << "<Command>" << cmd.command << "</Command><Channel>" << cmd.channel << "</Channel>"
    << "<Flags>" << cmd.flags << "</Flags><Speed>" << cmd.speed << "</Speed>"
    << "<VideoChannels>" << int32_t(cmd.videoMask) << "</VideoChannels><AudioChannels>" << int32_t(cmd.audioMask)
    << "</AudioChannels><InfoChannels>" << int32_t(cmd.dataMask) << "</InfoChannels>"
    << "<Item>" << cmd.item << "</Item><Position>" << tc(cmd.value) << "</Position>"
    << "<Start>" << tc(cmd.start) << "</Start><End>" << tc(cmd.end) << "</End>";
  if (cmd.flags & 0x2000) {
    const char* name = reinterpret_cast<const char*>(cmd.data + MEDIACMD_TAG_SIZE);
    x << "<Name>" << xmlEscape(std::string(name, strnlen(name, MEDIACMD_STD_DATA - MEDIACMD_TAG_SIZE))) << "</Name>";
  }
  x << "</MediaCmd>\n";
  return x.str();
}

bool CKV_SimpleWebRTC::tokenGiven(const char* rest) const
{
  const std::string path = m_settings.tokenFile.empty() ? storeFolder() + "/xjqhttpd2.json" : m_settings.tokenFile;
  std::ifstream in(path);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string file = buf.str();
  std::string token;
  const size_t at = file.find("\"token\":\"");
  if (at != std::string::npos) {
    const size_t from = at + 9, end = file.find('"', from);
    if (end != std::string::npos) token = file.substr(from, end - from);
  }
  // The header lines, up to the blank line before any body.
  std::istringstream lines(rest ? rest : "");
  std::string line;
  while (std::getline(lines, line) && line != "\r" && !line.empty()) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || lower(line.substr(0, colon)) != "authorization") continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (lower(v.substr(0, 7)) != "bearer ") return false;
    return sameToken(v.substr(7), token);
  }
  return false;
}

int32_t CKV_SimpleWebRTC::timecodeType()
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, 14);
  cmd.item = 8;
  cmd.value = 0;
  cmd.flags = 0x10040;
  m_appSetMode.load()(nullptr, &cmd);
  return cmd.value;
}

int32_t CKV_SimpleWebRTC::parsePosition(const std::string& value, int32_t* tcType, bool* relative)
{
  *relative = !value.empty() && (value[0] == '+' || value[0] == '-');
  const std::string v = *relative ? value.substr(1) : value;
  if (v.find(':') != std::string::npos) {
    if (*tcType == 0) *tcType = timecodeType();
    uint32_t frames = 0;
    if (tcconvTextToFrames(v.c_str(), uint32_t(*tcType) | 0x100, &frames) == 0) return 0;
    return int32_t(frames);
  }
  return int32_t(strtol(v.c_str(), nullptr, 10));
}

std::string CKV_SimpleWebRTC::statusRequest()
{
  const int32_t tcType = timecodeType();
  MEDIACMD cmd;
  initMediaCmd(&cmd, 12);
  cmd.flags = 0xFFFFFFFFu;
  m_appSetMode.load()(nullptr, &cmd);
  return MediaCmdXml(cmd, uint32_t(tcType));
}

std::string CKV_SimpleWebRTC::commandRequest(const std::string& target)
{
  int32_t tcType = timecodeType();
  MEDIACMD cmd;
  initMediaCmd(&cmd, 1);
  bool command = false;
  std::stringstream pieces(target.size() > 16 ? target.substr(16) : std::string());
  std::string piece;
  while (std::getline(pieces, piece, '&') && !piece.empty()) {
    // Keys and command words are compared without case; values keep theirs
    // (file names).
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      const std::string word = lower(piece);
      for (const auto& w : kCommandWords)
        if (word == w.word) {
          cmd.command = w.command;
          command = true;
        }
      continue;
    }
    const std::string key = lower(piece.substr(0, eq));
    std::string value = webrtchttp::percentDecode(piece.substr(eq + 1));
    value = value.substr(0, value.find('='));
    bool rel = false;
    if (key == "channel") cmd.channel = std::stoi(value);
    else if (key == "position") {
      cmd.value = parsePosition(value, &tcType, &rel);
      cmd.flags |= 0x40 | (rel ? 0x80 : 0);
    } else if (key == "start") {
      cmd.start = parsePosition(value, &tcType, &rel);
      cmd.flags |= 0x100 | (rel ? 0x200 : 0);
    } else if (key == "end") {
      cmd.end = parsePosition(value, &tcType, &rel);
      cmd.flags |= 0x400 | (rel ? 0x800 : 0);
    } else if (key == "speed") {
      cmd.speed = std::stoi(value);
      cmd.flags |= 0x10;
    } else if (key == "cmdalt") {
      cmd.item = std::stoi(value);
      cmd.flags |= 0x10000;
    } else if (key == "audiochannels" || key == "videochannels" || key == "infochannels") {
      const uint32_t mask = uint32_t(std::stoi(value));
      (key[0] == 'a' ? cmd.audioMask : key[0] == 'v' ? cmd.videoMask : cmd.dataMask) = mask;
      cmd.flags |= 0x20;
    } else if (key == "clipid") {
      memset(cmd.data, 0, 8);
      memcpy(cmd.data, value.data(), std::min<size_t>(8, value.size()));
      cmd.flags |= 0x2000;
    } else if (key == "filename") {
      char* name = reinterpret_cast<char*>(cmd.data + MEDIACMD_TAG_SIZE);
      const size_t cap = MEDIACMD_STD_DATA - MEDIACMD_TAG_SIZE - 1;
      const size_t n = std::min(cap, value.size());
      memcpy(name, value.data(), n);
      name[n] = 0;
      cmd.flags |= 0x2000;
    }
  }
  if (command) m_appSetMode.load()(nullptr, &cmd);
  return MediaCmdXml(cmd, uint32_t(tcType));
}

int CKV_SimpleWebRTC::httpCallback(const char* method, const char* targetIn, char* rest,
                                   std::optional<std::string>* reply, int* status)
{
  int ignored = 200;
  if (!status) status = &ignored;
  try {
    std::string target = targetIn ? targetIn : "";
    const std::string m = method ? method : "";
    bool root = false;
    if (target == "/") {
      target = "/index_tva.html";
      root = true;
    }
    auto answer = [&](std::string text) {
      *reply = std::move(text);
      return int(reply->value().size());
    };
    if (m == "GET") {
      const std::string first = target.substr(0, target.find('?'));
      if ((first == "/XJQXMLGetStatus" || first == "/XJQXMLMediaCmd") && m_settings.xmlRequests && m_appSetMode.load()) {
        if (!tokenGiven(rest)) {
          ErrOut("\nWebRTC: %s refused: missing or wrong access token", first.c_str());
          *status = 403;
          return answer("kvx_webrtc access token missing or wrong");
        }
        return answer(first == "/XJQXMLGetStatus" ? statusRequest() : commandRequest(target));
      }
      if (target.find("/webrtc?connect") != std::string::npos) return answer(createClient());
      if (target.find("/webrtc?disconnect") != std::string::npos && ClientCount() > 0) {
        removeClient(queryValue(target, "clientId"));
        return answer("Client removed");
      }
      if (target.find("/webrtc?getOffer") != std::string::npos) {
        const std::string id = queryValue(target, "clientId");
        std::lock_guard<std::mutex> g(m_tracksLock);
        auto it = m_offers.find(id);
        *reply = it != m_offers.end() ? it->second : std::string();
        return int(reply->value().size());
      }
      if (target.find("/webrtc") != std::string::npos) return answer(Page());
      if (!m_webRoot.empty()) {
        *reply = fileReply(target, root, status);
        return int(reply->value().size());
      }
      *status = 404;
      return answer("kvx_webrtc unknown request");
    }
    if (m == "POST" && target.find("/webrtc?answer") != std::string::npos) {
      const std::string all = rest ? rest : "";
      const size_t v = all.find("v=0");
      if (v == std::string::npos) {
        ErrOut("\nANSWER BAD SDP = %.500s ", all.c_str());
        *status = 400;
        return answer("ambrel SDP answer not found");
      }
      const std::string sdp = all.substr(v);
      const std::string id = queryValue(target, "clientId");
      std::shared_ptr<Client> c;
      {
        std::lock_guard<std::mutex> g(m_tracksLock);
        auto it = m_clients.find(id);
        if (it != m_clients.end()) {
          c = it->second.client;
          it->second.answered = true;
        }
      }
      if (!c) {
        *status = 404;
        return answer("Exception: unknown client");
      }
      if (WebRTCDebug()) ErrOut("\nANSWERSDP = %s ", sdp.c_str());
      if (!c->connection->setRemoteDescription(rtc::Description{sdp, "answer"})) {
        *status = 400;
        return answer("ambrel SDP answer not found");
      }
      return answer("ambrel received sdp answer");
    }
    // GET and the answer's POST are all this server takes.
    *status = 405;
    return answer("kvx_webrtc unknown request");
  } catch (const std::exception& e) {
    ErrOut("webrtc httpCallback std::exception: %s", e.what());
    // A number that does not convert is the request's fault.
    *status = dynamic_cast<const std::logic_error*>(&e) ? 400 : 500;
    *reply = std::string("Exception: ") + e.what();
    return int(reply->value().size());
  } catch (...) {
    ErrOut("webrtc httpCallback unknown exception");
    *status = 500;
    *reply = std::string("Exception: unknown");
    return int(reply->value().size());
  }
}
