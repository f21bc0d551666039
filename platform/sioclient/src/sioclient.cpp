/*
 * Speaks the Engine.IO and socket.io text framing on top of a WebSocket. A Core owned by the
 * Client holds all session and namespace state behind one mutex; Sockets reach it through a weak
 * pointer, and two threads work on it: the WebSocket's network thread, which feeds incoming text
 * through onMessage and onPacket, and a heartbeat thread. Outgoing events go straight to the
 * socket when their namespace is joined, else into that namespace's queue. Functions whose names
 * end in Locked expect the caller to hold the mutex, which is not recursive, so user callbacks are
 * called after it is released.
 */
#include "sioclient/sioclient.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc/websocket.h"

namespace sio {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Gives one spelling per namespace, so "chat" and "/chat" share one map entry and match the name
// in the server's packets.
std::string normalNsp(const std::string& nsp)
{
  if (nsp.empty() || nsp == "/") return "/";
  return nsp[0] == '/' ? nsp : "/" + nsp;
}

// JSON text that never throws on invalid UTF-8 in a string.
std::string dumpSafe(const json& j)
{
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// An entry outlives a session: a reconnect clears only `connected`, so handlers and waiting
// packets carry over. It may exist without a socket when the server joined the namespace first.
struct NspState {
  std::shared_ptr<Socket> socket;
  bool connected = false;
  std::vector<std::string> queued; // packets waiting for the connect
  std::map<std::string, Socket::Handler> handlers;
};

// What the Client, its Sockets and the network thread share. The socket's
// message callback reaches it through a plain pointer: the Client joins
// the network thread (by destroying the WebSocket) before letting go of it.
struct Core : std::enable_shared_from_this<Core> {
  const int revision;
  mutable std::mutex lock;
  // Shared by the heartbeat thread and the wait functions, which wait for different things; hence
  // notify_all, and a fresh look at the state after each wake.
  mutable std::condition_variable changed;
  std::shared_ptr<rtc::WebSocket> ws;
  std::string caFile;
  bool open = false; // Engine.IO open packet seen
  bool stopping = false;
  std::string sid;
  // Milliseconds, used until an open packet brings the server's own values.
  unsigned pingInterval = 25000, pingTimeout = 20000;
  Clock::time_point lastBeat, lastPingSent;
  bool pingOutstanding = false;
  unsigned beats = 0;
  std::map<std::string, NspState> nsps;
  std::function<void()> onOpen;
  std::thread heart;

  explicit Core(int rev) : revision(rev) {}

  // Under `lock`.
  bool sendLocked(const std::string& packet)
  {
    return ws && ws->send(packet);
  }
  // The default namespace is left out of a packet; others end in a comma: "/chat" gives
  // "42/chat,[...]".
  static std::string nspPart(const std::string& nsp) { return nsp == "/" ? "" : nsp + ","; }

  void connectPacketLocked(const std::string& nsp)
  {
    // Revision 3 servers join the default namespace by themselves.
    if (revision == 3 && nsp == "/") return;
    sendLocked("40" + (nsp == "/" ? std::string() : nsp + ","));
  }

  // Runs on the network thread. The first character is the Engine.IO type and the rest its
  // payload: 42["msg",5] is type 4, and onPacket gets 2["msg",5]. Other types are ignored.
  void onMessage(const std::string& text)
  {
    if (text.empty()) return;
    const char type = text[0];
    if (type == '0') {
      // With exceptions off, bad JSON yields a discarded value that is no object; the session
      // still opens, with the intervals held before.
      const json o = json::parse(text.substr(1), nullptr, false);
      std::function<void()> cb;
      {
        std::lock_guard<std::mutex> g(lock);
        if (o.is_object()) {
          if (o.contains("sid") && o["sid"].is_string()) sid = o["sid"].get<std::string>();
          if (o.contains("pingInterval") && o["pingInterval"].is_number_unsigned())
            pingInterval = o["pingInterval"].get<unsigned>();
          if (o.contains("pingTimeout") && o["pingTimeout"].is_number_unsigned())
            pingTimeout = o["pingTimeout"].get<unsigned>();
        }
        open = true;
        lastBeat = Clock::now();
        pingOutstanding = false;
        // Namespaces asked for before the session opened, or joined in an earlier one, are joined
        // here.
        for (auto& [name, st] : nsps) connectPacketLocked(name);
        // Copied under the lock and called after it: a listener that calls emit or socket would
        // otherwise deadlock on the mutex.
        cb = onOpen;
      }
      changed.notify_all();
      if (cb) cb();
    } else if (type == '1') {
      std::lock_guard<std::mutex> g(lock);
      if (ws) ws->close();
    } else if (type == '2') {
      // The server's ping (revision 4).
      std::lock_guard<std::mutex> g(lock);
      lastBeat = Clock::now();
      ++beats;
      // The payload goes back unchanged: "2abc" is answered with "3abc".
      sendLocked("3" + text.substr(1));
    } else if (type == '3') {
      // The answer to our ping (revision 3).
      std::lock_guard<std::mutex> g(lock);
      lastBeat = Clock::now();
      // An answer without a ping of ours still proves the session alive, but is not counted.
      if (pingOutstanding) ++beats;
      pingOutstanding = false;
    } else if (type == '4') {
      onPacket(text.substr(1));
    }
  }

  // One socket.io packet: type, [/nsp,], [ack id], [JSON].
  void onPacket(const std::string& p)
  {
    if (p.empty()) return;
    const char type = p[0];
    size_t at = 1;
    std::string nsp = "/";
    if (at < p.size() && p[at] == '/') {
      const size_t comma = p.find(',', at);
      // Without a comma the name runs to the end and the body is empty. In 2/chat,7["msg",5] the
      // name is /chat, the 7 is skipped and the body is ["msg",5].
      nsp = p.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? p.size() : comma + 1;
    }
    while (at < p.size() && p[at] >= '0' && p[at] <= '9') ++at; // an ack id: we ask none, give none
    const std::string body = p.substr(at);
    if (type == '0') {
      std::vector<std::string> flush;
      {
        std::lock_guard<std::mutex> g(lock);
        // Revision 3 servers connect the default namespace at once, maybe
        // before its socket is asked for: the socket then finds it connected.
        NspState& st = nsps[nsp];
        st.connected = true;
        flush.swap(st.queued);
        // Sent under the same lock that sets `connected`, so an emit from another thread cannot
        // overtake the waiting packets.
        for (const std::string& q : flush) sendLocked(q);
      }
      changed.notify_all();
    } else if (type == '1') {
      std::lock_guard<std::mutex> g(lock);
      auto it = nsps.find(nsp);
      if (it != nsps.end()) it->second.connected = false;
    } else if (type == '2') {
      const json a = json::parse(body, nullptr, false);
      if (!a.is_array() || a.empty() || !a[0].is_string()) return;
      Socket::Handler h;
      {
        std::lock_guard<std::mutex> g(lock);
        auto it = nsps.find(nsp);
        if (it == nsps.end()) return;
        auto hi = it->second.handlers.find(a[0].get<std::string>());
        if (hi == it->second.handlers.end()) return;
        // The copy keeps the handler alive through the call, even if off_all or a new `on` for the
        // event replaces it meanwhile, and lets the handler use the Socket without deadlock.
        h = hi->second;
      }
      json args = json::array();
      for (size_t i = 1; i < a.size(); ++i) args.push_back(a[i]);
      h(args);
    }
  }

  // Revision 3: a ping every interval; either revision: a session whose
  // heartbeats stop for longer than interval plus time-out is closed.
  void heartLoop()
  {
    std::unique_lock<std::mutex> g(lock);
    while (!stopping) {
      // Waiting releases the lock. The open packet's notify ends the wait early, so a new
      // pingInterval takes effect; since any notify can do so, the times are compared again below.
      changed.wait_for(g, std::chrono::milliseconds(revision == 3 ? pingInterval : 1000));
      if (stopping) break;
      if (!open || !ws) continue;
      const auto now = Clock::now();
      // With the default values, more than 45 seconds (25000 + 20000 ms) since the last heartbeat
      // or the open packet ends the session.
      if (now - lastBeat > std::chrono::milliseconds(pingInterval + pingTimeout)) {
        ws->close();
        // Keeps the next pass from closing again, and makes emits queue from here on.
        open = false;
        continue;
      }
      if (revision == 3 && now - lastPingSent >= std::chrono::milliseconds(pingInterval)) {
        // A failed send leaves lastPingSent alone, so the next pass tries again.
        if (sendLocked("2")) {
          pingOutstanding = true;
          lastPingSent = now;
        }
      }
    }
  }

  // Both tests are needed: the socket is open before the Engine.IO open packet arrives, and `open`
  // can stay true after the socket has closed by itself.
  bool sessionOpenLocked() const { return open && ws && ws->isOpen(); }
};

void Socket::on(const std::string& event, Handler h)
{
  if (auto c = m_core.lock()) {
    std::lock_guard<std::mutex> g(c->lock);
    c->nsps[m_nsp].handlers[event] = std::move(h);
  }
}

void Socket::off_all()
{
  if (auto c = m_core.lock()) {
    std::lock_guard<std::mutex> g(c->lock);
    c->nsps[m_nsp].handlers.clear();
  }
}

bool Socket::emit(const std::string& event, const json& arg)
{
  auto c = m_core.lock();
  if (!c) return false;
  const std::string packet = "42" + Core::nspPart(m_nsp) + dumpSafe(json::array({event, arg}));
  std::lock_guard<std::mutex> g(c->lock);
  NspState& st = c->nsps[m_nsp];
  if (!st.connected || !c->sessionOpenLocked()) {
    // True here means accepted, not sent. The packet also survives a later connect, and is dropped
    // by Socket::close or sync_close.
    st.queued.push_back(packet);
    return true;
  }
  return c->sendLocked(packet);
}

void Socket::close()
{
  auto c = m_core.lock();
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  NspState& st = c->nsps[m_nsp];
  if (st.connected && c->sessionOpenLocked()) c->sendLocked("41" + Core::nspPart(m_nsp));
  st.connected = false;
  // The handlers and the map entry stay, so the next session's open packet joins this namespace
  // again.
  st.queued.clear();
}

bool Socket::connected() const
{
  auto c = m_core.lock();
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->nsps.find(m_nsp);
  return it != c->nsps.end() && it->second.connected && c->sessionOpenLocked();
}

bool Socket::wait_connected(unsigned ms) const
{
  auto c = m_core.lock();
  if (!c) return false;
  std::unique_lock<std::mutex> g(c->lock);
  return c->changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
    auto it = c->nsps.find(m_nsp);
    return it != c->nsps.end() && it->second.connected;
  });
}

Client::Client(int eioRevision) : m_core(std::make_shared<Core>(eioRevision == 4 ? 4 : 3))
{
  Core* c = m_core.get();
  // The thread holds a plain pointer and does not keep Core alive; the destructor joins it first.
  // Any revision other than 4 has become 3 above.
  c->heart = std::thread([c] { c->heartLoop(); });
}

Client::~Client()
{
  {
    std::lock_guard<std::mutex> g(m_core->lock);
    m_core->stopping = true;
  }
  m_core->changed.notify_all();
  // Joined without the lock, which heartLoop needs to take again before it can see `stopping`.
  if (m_core->heart.joinable()) m_core->heart.join();
  std::shared_ptr<rtc::WebSocket> ws;
  {
    std::lock_guard<std::mutex> g(m_core->lock);
    ws.swap(m_core->ws);
    m_core->open = false;
  }
  if (ws) ws->close();
  // Done outside the lock, since the network thread may be waiting for it in onMessage. For the
  // same reason a Client must not be destroyed from an event handler: that thread would have to
  // join itself.
  ws.reset(); // joins the network thread
}

void Client::set_ca_file(const std::string& path)
{
  std::lock_guard<std::mutex> g(m_core->lock);
  // Read by connect when it makes a new socket; a session already running is not affected.
  m_core->caFile = path;
}

bool Client::connect(const std::string& url)
{
  std::string scheme, rest;
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  scheme = url.substr(0, sep);
  for (char& ch : scheme) ch = char(tolower(static_cast<unsigned char>(ch)));
  rest = url.substr(sep + 3);
  const std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return false;
  std::string wsScheme;
  if (scheme == "http" || scheme == "ws") wsScheme = "ws";
  else if (scheme == "https" || scheme == "wss") wsScheme = "wss";
  else return false;
  const long long stamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string target = wsScheme + "://" + host + "/socket.io/?EIO=" + std::to_string(m_core->revision) +
                             "&transport=websocket&t=" + std::to_string(stamp);

  std::shared_ptr<rtc::WebSocket> old;
  std::shared_ptr<rtc::WebSocket> ws = std::make_shared<rtc::WebSocket>();
  Core* c = m_core.get();
  {
    std::lock_guard<std::mutex> g(c->lock);
    if (c->ws && !c->ws->isClosed()) return true;
    old.swap(c->ws);
    c->open = false;
    c->sid.clear();
    c->beats = 0;
    for (auto& [name, st] : c->nsps) st.connected = false;
    ws->setCaFile(c->caFile);
    ws->onMessage([c](std::string text) { c->onMessage(text); });
    // Set before open is called: an open packet handled while `ws` was still null would lose its
    // connect packets in sendLocked.
    c->ws = ws;
  }
  // Destroying the old socket joins its network thread, so the lock must be free by now.
  old.reset();
  if (!ws->open(target)) {
    std::lock_guard<std::mutex> g(c->lock);
    // Another connect may have put its own socket here since; only ours is taken away.
    if (c->ws == ws) c->ws.reset();
    return false;
  }
  // A socket that closes before it opens is the session's end too.
  return true;
}

bool Client::opened() const
{
  std::lock_guard<std::mutex> g(m_core->lock);
  return m_core->sessionOpenLocked();
}

bool Client::wait_opened(unsigned ms) const
{
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> g(m_core->lock);
  while (true) {
    if (m_core->sessionOpenLocked()) return true;
    std::shared_ptr<rtc::WebSocket> ws = m_core->ws;
    // Fails at once when connect was not called or the socket has closed, without using up `ms`.
    if (!ws || ws->isClosed()) return false;
    if (Clock::now() >= until) return false;
    // The open packet wakes us; a socket that fails does not, so look again now and then.
    m_core->changed.wait_for(g, std::chrono::milliseconds(50));
  }
}

std::shared_ptr<Socket> Client::socket(const std::string& nsp)
{
  const std::string name = normalNsp(nsp);
  std::lock_guard<std::mutex> g(m_core->lock);
  NspState& st = m_core->nsps[name];
  if (!st.socket) {
    // The constructor is private, which rules out make_shared. Socket holds Core weakly, so the
    // map's strong pointer makes no ownership cycle.
    st.socket.reset(new Socket(m_core, name));
    // Without an open session nothing is sent now; the open packet's handler joins the namespace
    // later.
    if (m_core->sessionOpenLocked()) m_core->connectPacketLocked(name);
  }
  return st.socket;
}

void Client::sync_close()
{
  std::shared_ptr<rtc::WebSocket> ws;
  {
    std::lock_guard<std::mutex> g(m_core->lock);
    if (m_core->sessionOpenLocked()) {
      for (auto& [name, st] : m_core->nsps)
        if (st.connected) m_core->sendLocked("41" + Core::nspPart(name));
      // Goes last, after the namespaces' disconnect packets, because it ends the whole Engine.IO
      // session.
      m_core->sendLocked("1");
    }
    for (auto& [name, st] : m_core->nsps) {
      st.connected = false;
      st.queued.clear();
    }
    m_core->open = false;
    ws = m_core->ws;
  }
  if (!ws) return;
  ws->close();
  // The socket tells nobody when its close handshake ends: look now and then.
  const auto until = Clock::now() + std::chrono::seconds(1);
  // Each wait gives up the lock, so the network thread can finish a message and the close can
  // proceed.
  std::unique_lock<std::mutex> g(m_core->lock);
  while (!ws->isClosed() && Clock::now() < until) m_core->changed.wait_for(g, std::chrono::milliseconds(10));
}

void Client::set_open_listener(std::function<void()> f)
{
  std::lock_guard<std::mutex> g(m_core->lock);
  m_core->onOpen = std::move(f);
}

void Client::clear_con_listeners()
{
  std::lock_guard<std::mutex> g(m_core->lock);
  m_core->onOpen = nullptr;
}

void Client::clear_socket_listeners()
{
  std::lock_guard<std::mutex> g(m_core->lock);
  // Only handlers go; the namespaces stay joined and their waiting packets stay queued.
  for (auto& [name, st] : m_core->nsps) st.handlers.clear();
}

unsigned Client::heartbeats() const
{
  std::lock_guard<std::mutex> g(m_core->lock);
  // Counts from zero again with each new socket made by connect, and stays readable after the
  // session ends.
  return m_core->beats;
}

std::string Client::sid() const
{
  std::lock_guard<std::mutex> g(m_core->lock);
  return m_core->sid;
}

} // namespace sio
