// A socket.io client over WebSocket only. One Client is one Engine.IO
// session to a server ("/socket.io/?EIO=3&transport=websocket&t=…", or
// EIO=4); Sockets are its namespaces. Events carry JSON arguments; emits
// made before the namespace is connected wait and go out, in order, once
// it is. Event handlers run on the client's network thread, one at a time.
// No acknowledgements, no binary events, no automatic reconnection: the
// caller calls connect again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace sio {

class Client;
struct Core;

class Socket {
public:
  // The event's arguments as a JSON array (the event name taken off).
  using Handler = std::function<void(const nlohmann::json& args)>;

  void on(const std::string& event, Handler h);
  void off_all();
  // One event with one argument; false when the session is gone.
  bool emit(const std::string& event, const nlohmann::json& arg);
  // Leaves the namespace: the disconnect packet goes out while connected.
  void close();
  bool connected() const;
  // Waits until the namespace is connected, at most `ms`.
  bool wait_connected(unsigned ms) const;
  const std::string& nsp() const { return m_nsp; }

private:
  friend class Client;
  friend struct Core;
  Socket(std::weak_ptr<Core> core, std::string nsp) : m_core(std::move(core)), m_nsp(std::move(nsp)) {}
  std::weak_ptr<Core> m_core;
  std::string m_nsp;
};

class Client {
public:
  // The Engine.IO revision spoken: 3 (socket.io 2 servers, or newer ones
  // that allow it) or 4.
  explicit Client(int eioRevision = 3);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // CA certificates (PEM) for https:// and wss:// servers; empty: the system's.
  void set_ca_file(const std::string& path);
  // Starts a session to http(s):// or ws(s)://host[:port] (a path is not
  // used); does nothing while one is open or being opened. False when the
  // URL is refused at once.
  bool connect(const std::string& url);
  // The Engine.IO session is open.
  bool opened() const;
  // Waits until the session is open or its socket closed, at most `ms`.
  bool wait_opened(unsigned ms) const;
  // The socket of a namespace ("" or "/" is the default one), made once.
  std::shared_ptr<Socket> socket(const std::string& nsp = "");
  // Leaves every namespace, closes the session and waits (at most a
  // second) for the socket to close.
  void sync_close();
  void set_open_listener(std::function<void()> f);
  void clear_con_listeners();
  void clear_socket_listeners();
  // Heartbeats exchanged with the server in this session (pings sent and
  // answered, or the server's pings answered).
  unsigned heartbeats() const;
  // The session id the server gave.
  std::string sid() const;

private:
  std::shared_ptr<Core> m_core;
};

} // namespace sio
