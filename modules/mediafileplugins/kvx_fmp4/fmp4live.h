// The live output of the fragmented MP4 writer: a small web server
// (libwebsockets, one service thread) that serves a player page and pushes
// the stream description, the initialisation part and then the fragments
// to every browser connected over WebSocket ("browser-live-stream").
//
// The writer never waits for a browser: fragments go into a short queue
// that every connection reads at its own place. A connection that falls
// behind the queue skips to the newest fragment that starts with a key
// frame, and so does one that joins, after the description, 'ftyp' and
// 'moov'.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct lws;
struct lws_context;

namespace fmp4 {

// What a "tva:/" or "tvas:" name says: "tva://HOST:PORT/NAME?mount=FOLDER".
struct LiveName {
  bool secure = false;          // "tvas:"
  std::string host;             // empty: the bind-address setting
  int port = -1;                // -1: none given
  std::string file;             // the name's file part (the memory file's name)
  std::string mount;            // "mount=" folder, empty without one
};
// True for names of the live output ("tva:/" or "tvas:", any case).
bool IsLiveName(const char* name);
LiveName ParseLiveName(const char* name);

struct LiveSettings {
  std::string bindAddress = "127.0.0.1"; // when the name has no host
  std::string certificate, privateKey;   // PEM files for "tvas:"
};
// The settings under "Brantor\\PlugIns\\fMP4" (defaults written back).
LiveSettings ReadLiveSettings();

class LiveOutput {
public:
  // Fragments kept for connections: beyond this many the two oldest go.
  static constexpr size_t kQueued = 4;

  LiveOutput();
  ~LiveOutput();
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  // Starts listening and the service thread; false with *error set (no
  // port, a mount folder refused, a "tvas:" name without certificate, an
  // address that cannot be listened on).
  bool start(const LiveName& name, const LiveSettings& settings, std::string* error);
  // Writer side. The description's text is "video/mp4;codecs=\"...\"".
  void setCodecs(const std::string& codecs);
  void setFileType(const uint8_t* p, size_t n);
  void setMovie(const uint8_t* p, size_t n);
  // A fragment (moof + mdat); `key` when its first picture is a key frame.
  void addFragment(const uint8_t* p, size_t n, bool key);
  // Lets connected browsers take what was queued for them (a second at
  // most), then closes them and stops the thread.
  void stop();

  bool running() const { return m_thread.joinable(); }
  // For tests: fragments waiting, connections open, fragments dropped for
  // connections that fell behind.
  size_t queued() const;
  size_t connections() const { return m_connections.load(); }
  uint64_t skipped() const { return m_skipped.load(); }
  // The built-in page.
  static const std::string& Page();

  // Library callbacks (static trampolines reach these).
  int onHttp(lws* wsi, int reason, void* user, void* in, size_t len);
  int onStream(lws* wsi, int reason, void* user, void* in, size_t len);

private:
  // A message with room before it for the WebSocket frame header.
  struct Message {
    std::vector<uint8_t> bytes; // headroom, then the payload
    size_t size() const;
    uint8_t* payload();
  };
  struct Fragment {
    uint64_t sequence = 0;
    bool key = false;
    std::shared_ptr<Message> message;
  };
  static std::shared_ptr<Message> MakeMessage(const uint8_t* p, size_t n);
  void serve();
  // Sends the next message of a connection; -1 closes it.
  int sendNext(lws* wsi, struct LiveSession* s);
  bool allSent() const; // server thread: nothing left for any connection
  void wake();

  lws_context* m_context = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_running{false}, m_closing{false};
  bool m_mounted = false;
  std::string m_mountFolder;
  std::string m_certificate, m_privateKey;
  // Writer and service thread share these, under m_lock.
  mutable std::mutex m_lock;
  std::shared_ptr<Message> m_description, m_fileType, m_movie;
  std::deque<Fragment> m_queue;
  uint64_t m_nextSequence = 1;
  // Service thread only.
  std::vector<lws*> m_sessions;
  std::atomic<size_t> m_connections{0};
  std::atomic<uint64_t> m_skipped{0};
};

} // namespace fmp4
