#include "rtc/websocket.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace rtc {

using Client = websocketpp::client<websocketpp::config::asio_client>;

struct WebSocket::Impl {
  Client client;
  std::thread thread;
  websocketpp::connection_hdl hdl;
  mutable std::mutex lock;
  std::condition_variable changed;
  State state = State::Closed;
  std::function<void(std::string)> onMessage;

  void set(State s)
  {
    {
      std::lock_guard<std::mutex> g(lock);
      state = s;
    }
    changed.notify_all();
  }
};

WebSocket::WebSocket() : m_impl(std::make_shared<Impl>())
{
  Impl& i = *m_impl;
  i.client.clear_access_channels(websocketpp::log::alevel::all);
  i.client.clear_error_channels(websocketpp::log::elevel::all);
  i.client.init_asio();
  i.client.start_perpetual();
  Impl* raw = m_impl.get();
  i.client.set_open_handler([raw](websocketpp::connection_hdl) { raw->set(State::Open); });
  i.client.set_close_handler([raw](websocketpp::connection_hdl) { raw->set(State::Closed); });
  i.client.set_fail_handler([raw](websocketpp::connection_hdl) { raw->set(State::Closed); });
  i.client.set_message_handler([raw](websocketpp::connection_hdl, Client::message_ptr msg) {
    if (msg->get_opcode() != websocketpp::frame::opcode::text) return;
    std::function<void(std::string)> cb;
    {
      std::lock_guard<std::mutex> g(raw->lock);
      cb = raw->onMessage;
    }
    if (cb) cb(msg->get_payload());
  });
  i.thread = std::thread([raw] { raw->client.run(); });
}

WebSocket::~WebSocket()
{
  close();
  m_impl->client.stop_perpetual();
  m_impl->client.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

bool WebSocket::open(const std::string& url)
{
  Impl& i = *m_impl;
  websocketpp::lib::error_code ec;
  Client::connection_ptr con = i.client.get_connection(url, ec);
  if (ec || !con) return false;
  {
    std::lock_guard<std::mutex> g(i.lock);
    i.hdl = con->get_handle();
    i.state = State::Connecting;
  }
  i.client.connect(con);
  return true;
}

WebSocket::State WebSocket::waitSettled(unsigned ms)
{
  std::unique_lock<std::mutex> g(m_impl->lock);
  m_impl->changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_impl->state != State::Connecting; });
  return m_impl->state;
}

WebSocket::State WebSocket::readyState() const
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->state;
}

bool WebSocket::send(const std::string& text)
{
  websocketpp::connection_hdl h;
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->state != State::Open) return false;
    h = m_impl->hdl;
  }
  websocketpp::lib::error_code ec;
  m_impl->client.send(h, text, websocketpp::frame::opcode::text, ec);
  return !ec;
}

void WebSocket::close()
{
  websocketpp::connection_hdl h;
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->state != State::Open && m_impl->state != State::Connecting) return;
    m_impl->state = State::Closing;
    h = m_impl->hdl;
  }
  websocketpp::lib::error_code ec;
  m_impl->client.close(h, websocketpp::close::status::going_away, "", ec);
  if (ec) m_impl->set(State::Closed);
}

void WebSocket::onMessage(std::function<void(std::string)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->onMessage = std::move(cb);
}

} // namespace rtc
