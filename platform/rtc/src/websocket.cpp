#include "rtc/websocket.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/uri.hpp>

namespace rtc {

namespace {

// What the socket tells its owner, whichever transport carries it.
struct Shared {
  mutable std::mutex lock;
  std::condition_variable changed;
  WebSocket::State state = WebSocket::State::Closed;
  std::function<void(std::string)> onMessage;
  void set(WebSocket::State s)
  {
    {
      std::lock_guard<std::mutex> g(lock);
      state = s;
    }
    changed.notify_all();
  }
};

struct Endpoint {
  virtual ~Endpoint() = default;
  virtual bool open(const std::string& url) = 0;
  virtual bool send(const std::string& text) = 0;
  virtual void close() = 0;
};

using TlsContext = websocketpp::lib::shared_ptr<websocketpp::lib::asio::ssl::context>;

template <class Config> struct EndpointOf : Endpoint {
  using Client = websocketpp::client<Config>;
  Shared* shared;
  Client client;
  std::thread thread;
  websocketpp::connection_hdl hdl;

  explicit EndpointOf(Shared* s) : shared(s)
  {
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    client.start_perpetual();
    client.set_open_handler([s](websocketpp::connection_hdl) { s->set(WebSocket::State::Open); });
    client.set_close_handler([s](websocketpp::connection_hdl) { s->set(WebSocket::State::Closed); });
    client.set_fail_handler([s](websocketpp::connection_hdl) { s->set(WebSocket::State::Closed); });
    client.set_message_handler([s](websocketpp::connection_hdl, typename Client::message_ptr msg) {
      if (msg->get_opcode() != websocketpp::frame::opcode::text) return;
      std::function<void(std::string)> cb;
      {
        std::lock_guard<std::mutex> g(s->lock);
        cb = s->onMessage;
      }
      if (cb) cb(msg->get_payload());
    });
  }
  void start() { thread = std::thread([this] { client.run(); }); }
  ~EndpointOf() override
  {
    close();
    client.stop_perpetual();
    client.stop();
    if (thread.joinable()) thread.join();
  }
  bool open(const std::string& url) override
  {
    websocketpp::lib::error_code ec;
    typename Client::connection_ptr con = client.get_connection(url, ec);
    if (ec || !con) return false;
    {
      std::lock_guard<std::mutex> g(shared->lock);
      hdl = con->get_handle();
      shared->state = WebSocket::State::Connecting;
    }
    client.connect(con);
    return true;
  }
  bool send(const std::string& text) override
  {
    websocketpp::connection_hdl h;
    {
      std::lock_guard<std::mutex> g(shared->lock);
      if (shared->state != WebSocket::State::Open) return false;
      h = hdl;
    }
    websocketpp::lib::error_code ec;
    client.send(h, text, websocketpp::frame::opcode::text, ec);
    return !ec;
  }
  void close() override
  {
    websocketpp::connection_hdl h;
    {
      std::lock_guard<std::mutex> g(shared->lock);
      if (shared->state != WebSocket::State::Open && shared->state != WebSocket::State::Connecting) return;
      shared->state = WebSocket::State::Closing;
      h = hdl;
    }
    websocketpp::lib::error_code ec;
    client.close(h, websocketpp::close::status::going_away, "", ec);
    if (ec) shared->set(WebSocket::State::Closed);
  }
};

using PlainEndpoint = EndpointOf<websocketpp::config::asio_client>;

// wss://: the server's certificate must chain to the CA file (or the
// system's CAs) and name the host of the URL; the host goes out as SNI.
struct TlsEndpoint : EndpointOf<websocketpp::config::asio_tls_client> {
  TlsEndpoint(Shared* s, const std::string& host, const std::string& caFile) : EndpointOf(s)
  {
    client.set_tls_init_handler([host, caFile](websocketpp::connection_hdl) -> TlsContext {
      namespace ssl = websocketpp::lib::asio::ssl;
      auto ctx = websocketpp::lib::make_shared<ssl::context>(ssl::context::tls_client);
      ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      ctx->set_verify_mode(ssl::verify_peer);
      // A CA file that cannot be read leaves no CA: every server is refused.
      websocketpp::lib::asio::error_code ec;
      if (caFile.empty()) ctx->set_default_verify_paths(ec);
      else ctx->load_verify_file(caFile, ec);
      ctx->set_verify_callback(ssl::host_name_verification(host));
      return ctx;
    });
    client.set_socket_init_handler([host](websocketpp::connection_hdl, websocketpp::lib::asio::ssl::stream<
                                                                          websocketpp::lib::asio::ip::tcp::socket>& s) {
      SSL_set_tlsext_host_name(s.native_handle(), host.c_str());
    });
  }
};

} // namespace

struct WebSocket::Impl {
  Shared shared;
  std::string caFile;
  std::unique_ptr<Endpoint> endpoint;
};

WebSocket::WebSocket() : m_impl(std::make_shared<Impl>()) {}

WebSocket::~WebSocket()
{
  m_impl->endpoint.reset();
}

void WebSocket::setCaFile(const std::string& path)
{
  m_impl->caFile = path;
}

bool WebSocket::open(const std::string& url)
{
  Impl& i = *m_impl;
  if (i.endpoint) return false;
  websocketpp::uri uri(url);
  if (!uri.get_valid()) return false;
  if (uri.get_secure()) {
    auto tls = std::make_unique<TlsEndpoint>(&i.shared, uri.get_host(), i.caFile);
    tls->start();
    i.endpoint = std::move(tls);
  } else {
    auto plain = std::make_unique<PlainEndpoint>(&i.shared);
    plain->start();
    i.endpoint = std::move(plain);
  }
  return i.endpoint->open(url);
}

WebSocket::State WebSocket::waitSettled(unsigned ms)
{
  Shared& s = m_impl->shared;
  std::unique_lock<std::mutex> g(s.lock);
  s.changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return s.state != State::Connecting; });
  return s.state;
}

WebSocket::State WebSocket::readyState() const
{
  std::lock_guard<std::mutex> g(m_impl->shared.lock);
  return m_impl->shared.state;
}

bool WebSocket::send(const std::string& text)
{
  return m_impl->endpoint && m_impl->endpoint->send(text);
}

void WebSocket::close()
{
  if (m_impl->endpoint) m_impl->endpoint->close();
}

void WebSocket::onMessage(std::function<void(std::string)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->shared.lock);
  m_impl->shared.onMessage = std::move(cb);
}

} // namespace rtc
