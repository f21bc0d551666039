// The live output: name parsing, the server set-up, the page and the
// message sequence of each connection.
#include "fmp4live.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <libwebsockets.h>

#include "kvcfg.h"
#include "kvlog.h"

namespace fmp4 {

namespace {

constexpr const char* kSettingsKey = "Brantor\\PlugIns\\fMP4";
// Page() asks for this same name when it opens its WebSocket, so the two must change together.
constexpr const char* kStreamProtocol = "browser-live-stream";
// Longest mount folder taken (the folder's name, as given).
constexpr size_t kMountMax = 259;
// How long Close lets connections take what is queued for them.
constexpr auto kDrainLimit = std::chrono::seconds(1);


// Where a connection is in its sequence.
enum SendState : int32_t { kSendDescription = 0, kSendFileType = 1, kSendMovie = 2, kHeadersDone = 3, kSendFragments = 100 };

// The stored value wins, even an empty one. Only when the read fails is the fallback returned,
// after it has been written to the store with its terminating zero counted.
std::string SettingText(const char* name, const char* fallback)
{
  char buf[4096] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kSettingsKey, name, buf, &len, 0) == 0) return std::string(buf);
  uint32_t n = uint32_t(strlen(fallback) + 1);
  kvCFGValueString(KV_CFG_SHARED, kSettingsKey, name, const_cast<char*>(fallback), &n, 1);
  return fallback;
}

void LibraryLog(int level, const char* line)
{
  ErrFmtOut(level == LLL_ERR ? 0xC0000000u : 0x80000000u, 0, 0, "tva(libwebsockets): %s", line);
}

struct Tick {
  lws_sorted_usec_list_t sul; // first: the callback is given its address
  lws_context* context;
};
void OnTick(lws_sorted_usec_list_t* sul)
{
  // Only wakes the service loop, which checks whether the drain is over.
  Tick* t = reinterpret_cast<Tick*>(sul);
  // A timer of this kind fires once, so it sets itself again every 10 ms. Without it lws_service
  // could sleep past the drain limit while no socket is active.
  lws_sul_schedule(t->context, 0, &t->sul, OnTick, 10 * LWS_US_PER_MS);
}

} // namespace

// Per connection of the stream protocol (zeroed by the library).
struct LiveSession {
  int32_t state;
  int32_t resync; // fell behind: `next` is where it was
  uint64_t next;  // sequence of the next fragment to send
};

namespace {

LiveOutput* OwnerOf(lws* wsi) { return static_cast<LiveOutput*>(lws_context_user(lws_get_context(wsi))); }

int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
  LiveOutput* o = OwnerOf(wsi);
  return o ? o->onHttp(wsi, int(reason), user, in, len) : lws_callback_http_dummy(wsi, reason, user, in, len);
}

int StreamCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
  LiveOutput* o = OwnerOf(wsi);
  return o ? o->onStream(wsi, int(reason), user, in, len) : 0;
}

// The order matters: the first entry takes plain HTTP requests, and entry 1 is addressed by index
// wherever all stream connections are asked to send. The size in the stream entry makes the
// library allocate a LiveSession per connection, and the null entry ends the list.
const lws_protocols kProtocols[] = {
    {"http", HttpCallback, 8, 0, 0, nullptr, 0},
    {kStreamProtocol, StreamCallback, sizeof(LiveSession), 128, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

bool IsLiveName(const char* name)
{
  return name && (strncasecmp(name, "tva:/", 5) == 0 || strncasecmp(name, "tvas:", 5) == 0);
}

LiveName ParseLiveName(const char* name)
{
  LiveName n;
  n.secure = strncasecmp(name, "tvas:", 5) == 0;
  const std::string s(name);
  std::string rest = s.substr(n.secure ? 5 : 4);
  const size_t mount = s.find("mount=");
  if (mount != std::string::npos) {
    const size_t end = s.find('&', mount);
    n.mount = s.substr(mount + 6, end == std::string::npos ? std::string::npos : end - mount - 6);
  }
  // Options end the path.
  rest = rest.substr(0, rest.find_first_of("?&"));
  size_t at = rest.find_first_not_of('/');
  if (at == std::string::npos) at = rest.size();
  const size_t slash = rest.find('/', at);
  const std::string authority = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  const std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // HOST:PORT, [V6]:PORT or :PORT.
  size_t colon = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    // The port's colon is looked for only right after the bracket, as the address itself has
    // colons. Without a closing bracket host and port stay unset, and start refuses the name.
    const size_t close = authority.find(']');
    if (close != std::string::npos) {
      n.host = authority.substr(1, close - 1);
      if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
    }
  } else {
    colon = authority.rfind(':');
    n.host = authority.substr(0, colon);
  }
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    char* end = nullptr;
    const long port = strtol(digits.c_str(), &end, 10);
    // Only a number from 1 to 65535 with nothing after it counts; "80x", "0" and "70000" leave the
    // port at -1, which start reports as missing.
    if (!digits.empty() && end && *end == 0 && port > 0 && port < 65536) n.port = int(port);
  }
  const size_t last = path.rfind('/');
  n.file = last == std::string::npos ? path : path.substr(last + 1);
  if (n.file.empty()) n.file = "live";
  return n;
}

LiveSettings ReadLiveSettings()
{
  LiveSettings s;
  s.bindAddress = SettingText("LiveBindAddress", "127.0.0.1");
  s.certificate = SettingText("LiveCertificateFile", "");
  s.privateKey = SettingText("LivePrivateKeyFile", "");
  return s;
}

size_t LiveOutput::Message::size() const { return bytes.size() - LWS_PRE; }
uint8_t* LiveOutput::Message::payload() { return bytes.data() + LWS_PRE; }

// lws_write puts the WebSocket header into the LWS_PRE bytes before the payload, so a buffer to be
// sent needs this headroom. Connections can share one message because only the service thread
// writes.
std::shared_ptr<LiveOutput::Message> LiveOutput::MakeMessage(const uint8_t* p, size_t n)
{
  auto m = std::make_shared<Message>();
  m->bytes.resize(LWS_PRE + n);
  if (n) memcpy(m->bytes.data() + LWS_PRE, p, n);
  return m;
}

LiveOutput::LiveOutput()
{
  // Until the first picture tells the profile and level.
  setCodecs("avc1.640032, mp4a.40.2");
}

LiveOutput::~LiveOutput() { stop(); }

// Sets *error on each false return, so it must not be null. The thread starts only when everything
// else has succeeded, so a failed start leaves nothing for stop to join.
bool LiveOutput::start(const LiveName& name, const LiveSettings& settings, std::string* error)
{
  if (name.port < 0) {
    *error = "No port specified for stream";
    return false;
  }
  if (name.secure && (settings.certificate.empty() || settings.privateKey.empty())) {
    *error = "A \"tvas:\" stream needs the LiveCertificateFile and LivePrivateKeyFile settings (PEM files)";
    return false;
  }
  if (!name.mount.empty()) {
    // Served read-only as it is: an existing folder named without "..".
    struct stat st {};
    char real[PATH_MAX];
    const std::string& m = name.mount;
    // Refuses ".." only as a whole path part: "a/../b" and "a/.." fail, "a..b" passes.
    const bool up = m == ".." || m.rfind("../", 0) == 0 || m.find("/../") != std::string::npos ||
                    (m.size() >= 3 && m.compare(m.size() - 3, 3, "/..") == 0);
    if (m.size() > kMountMax || up || !realpath(m.c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = "The mount folder of the stream is no existing folder (named without \"..\", up to 259 characters)";
      return false;
    }
    m_mountFolder = real;
    m_mounted = true;
  }
  static std::once_flag logOnce;
  std::call_once(logOnce, [] { lws_set_log_level(LLL_ERR | LLL_WARN, LibraryLog); });

  lws_http_mount mount{};
  mount.mountpoint = "/";
  mount.mountpoint_len = 1;
  mount.origin = m_mountFolder.c_str();
  mount.def = "index.html";
  mount.origin_protocol = LWSMPRO_FILE;

  lws_context_creation_info info{};
  info.port = name.port;
  const std::string host = name.host.empty() ? settings.bindAddress : name.host;
  // An empty address or "*" listens on every interface.
  if (!host.empty() && host != "*") info.iface = host.c_str();
  if (info.iface && strchr(info.iface, ':') == nullptr) info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
  info.protocols = kProtocols;
  if (m_mounted) info.mounts = &mount;
  info.gid = -1;
  info.uid = -1;
  info.pt_serv_buf_size = 32768;
  info.user = this;
  if (name.secure) {
    m_certificate = settings.certificate;
    m_privateKey = settings.privateKey;
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = m_certificate.c_str();
    info.ssl_private_key_filepath = m_privateKey.c_str();
  }
  m_context = lws_create_context(&info);
  if (!m_context) {
    *error = "The stream cannot listen on " + (host.empty() ? std::string("*") : host) + ":" +
             std::to_string(name.port) + (name.secure ? " (or its certificate does not load)" : "");
    return false;
  }
  // Must be set before the thread starts, or serve could find it false and return at once.
  m_running = true;
  m_thread = std::thread([this] { serve(); });
  return true;
}

// Runs on the service thread; onHttp, onStream and sendNext are called from inside lws_service.
// stop ends the loop through m_closing, since it clears m_running only after the join.
void LiveOutput::serve()
{
  pthread_setname_np(pthread_self(), "TVA::Server");
  Tick tick{};
  tick.context = m_context;
  bool draining = false;
  std::chrono::steady_clock::time_point until{};
  while (m_running.load()) {
    if (lws_service(m_context, 0) < 0) break;
    if (m_closing.load()) {
      if (!draining) {
        draining = true;
        until = std::chrono::steady_clock::now() + kDrainLimit;
        lws_callback_on_writable_all_protocol(m_context, &kProtocols[1]);
        lws_sul_schedule(m_context, 0, &tick.sul, OnTick, 10 * LWS_US_PER_MS);
      }
      if (allSent() || std::chrono::steady_clock::now() >= until) break;
    }
  }
  // The timer lies on this stack frame, so it must leave the library's list before the function
  // returns.
  lws_sul_cancel(&tick.sul);
}

bool LiveOutput::allSent() const
{
  std::lock_guard<std::mutex> l(m_lock);
  const uint64_t last = m_nextSequence - 1;
  for (lws* wsi : m_sessions) {
    if (lws_partial_buffered(wsi)) return false;
    const LiveSession* s = static_cast<const LiveSession*>(lws_wsi_user(wsi));
    // A connection waiting for its first key fragment gets nothing more.
    if (s->state == kSendFragments && s->next <= last && !m_queue.empty() && s->next >= m_queue.front().sequence)
      return false;
    // sendNext holds the initialisation back until a movie and a fragment exist, so only then is a
    // connection in that phase still owed something. Without these two tests, closing before the
    // first fragment would use up the whole drain limit.
    if (s->state < kHeadersDone && m_movie && !m_queue.empty()) return false;
  }
  return true;
}

// Interrupts lws_service from the writer's thread, which leads to the wait-cancelled event in
// onHttp, where the stream connections are asked to send. Before start there is no context, and a
// fragment just waits in the queue.
void LiveOutput::wake()
{
  if (m_context) lws_cancel_service(m_context);
}

// Can be called again, as the destructor does; parts already done are skipped. The join comes
// before the context is destroyed, since serve uses it. The session list is cleared last, because
// the destruction itself can report connections as closed through onStream.
void LiveOutput::stop()
{
  if (m_thread.joinable()) {
    m_closing = true;
    wake();
    m_thread.join();
  }
  m_running = false;
  if (m_context) {
    lws_context_destroy(m_context);
    m_context = nullptr;
  }
  m_sessions.clear();
  m_connections = 0;
  std::lock_guard<std::mutex> l(m_lock);
  m_queue.clear();
}

void LiveOutput::setCodecs(const std::string& codecs)
{
  // A 4-byte header, the text's length in its first byte, then the text.
  const std::string text = "video/mp4;codecs=\"" + codecs + "\"";
  // For the constructor's codecs the text has 41 characters, so the first byte is 41 and the
  // message has 45 bytes. The page finds "vide" at byte 4, where a box has its type. A text over
  // 255 characters is still sent whole, with 255 in the first byte.
  std::vector<uint8_t> b(4 + text.size(), 0);
  b[0] = uint8_t(std::min<size_t>(text.size(), 255));
  memcpy(b.data() + 4, text.data(), text.size());
  auto m = MakeMessage(b.data(), b.size());
  std::lock_guard<std::mutex> l(m_lock);
  m_description = std::move(m);
}

void LiveOutput::setFileType(const uint8_t* p, size_t n)
{
  auto m = MakeMessage(p, n);
  std::lock_guard<std::mutex> l(m_lock);
  m_fileType = std::move(m);
}

void LiveOutput::setMovie(const uint8_t* p, size_t n)
{
  auto m = MakeMessage(p, n);
  std::lock_guard<std::mutex> l(m_lock);
  m_movie = std::move(m);
}

void LiveOutput::addFragment(const uint8_t* p, size_t n, bool key)
{
  Fragment f;
  f.key = key;
  f.message = MakeMessage(p, n);
  {
    std::lock_guard<std::mutex> l(m_lock);
    // Numbers are given under the lock and without gaps, which lets sendNext turn a sequence into
    // a queue index. A fifth fragment pushes out the two oldest: 1 to 5 become 3 to 5. A message
    // being sent survives this through its shared pointer.
    f.sequence = m_nextSequence++;
    m_queue.push_back(std::move(f));
    while (m_queue.size() > kQueued) m_queue.erase(m_queue.begin(), m_queue.begin() + 2);
  }
  wake();
}

size_t LiveOutput::queued() const
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_queue.size();
}

const std::string& LiveOutput::Page()
{
  // The script drops messages until the description, 'ftyp', 'moov' and a first 'moof' have come
  // in this order; after that it takes everything. Data is queued because appendBuffer must not be
  // called while the buffer is updating, and each updateend appends the next piece. When more than
  // 2.4 seconds lie buffered ahead, playback jumps to 1 second before the end. A video error opens
  // a new socket, so the server sends the whole initialisation again.
  static const std::string page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Browser Live Stream</title>
<style>html,body{margin:0;height:100%;background:#000}video{width:100%;height:100%}</style></head>
<body><video id="stream_live" autoplay muted></video>
<script>
const bufferingSec = 2.0;
const video = document.getElementById('stream_live');
let source, buffer, socket, queue = [], stage = 0, codecs = 'video/mp4;codecs="avc1.640032, mp4a.40.2"';
function boxType(d) { return d.byteLength < 8 ? '' : String.fromCharCode(...new Uint8Array(d, 4, 4)); }
function appendNext() {
  if (!buffer || buffer.updating || !queue.length) return;
  buffer.appendBuffer(queue.shift());
}
function onData(d) {
  const t = boxType(d);
  if (stage === 0) {
    if (t !== 'vide') return;
    codecs = new TextDecoder().decode(new Uint8Array(d, 4));
    buffer = source.addSourceBuffer(codecs);
    buffer.mode = 'sequence';
    buffer.addEventListener('updateend', () => {
      if (video.duration >= bufferingSec && video.buffered.length &&
          video.buffered.end(0) - video.currentTime > bufferingSec * 1.2)
        video.currentTime = video.buffered.end(0) - 1.0;
      appendNext();
    });
    stage = 1;
    return;
  }
  const want = ['ftyp', 'moov', 'moof'][stage - 1];
  if (stage <= 3 && t !== want) return;
  if (stage <= 3) stage++;
  queue.push(d);
  appendNext();
}
function start() {
  queue = []; stage = 0; buffer = null;
  source = new MediaSource();
  video.src = URL.createObjectURL(source);
  source.addEventListener('sourceopen', () => {
    source.duration = bufferingSec;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    socket = new WebSocket(scheme + location.host, 'browser-live-stream');
    socket.binaryType = 'arraybuffer';
    socket.onmessage = e => onData(e.data);
  }, {once: true});
}
video.addEventListener('error', () => { if (socket) socket.close(); start(); });
start();
</script></body></html>
)";
  return page;
}

int LiveOutput::onHttp(lws* wsi, int reason, void* user, void* in, size_t len)
{
  const auto r = lws_callback_reasons(reason);
  if (r == LWS_CALLBACK_EVENT_WAIT_CANCELLED) {
    // The writer queued something: every stream connection may send.
    if (m_context) lws_callback_on_writable_all_protocol(m_context, &kProtocols[1]);
    return 0;
  }
  // A mount serves its folder through the library's own file serving.
  if (m_mounted || (r != LWS_CALLBACK_HTTP && r != LWS_CALLBACK_HTTP_WRITEABLE))
    return lws_callback_http_dummy(wsi, r, user, in, len);
  const std::string& page = Page();
  // Only the headers go out here; the body follows in the writeable callback requested below,
  // which takes the path after this block.
  if (r == LWS_CALLBACK_HTTP) {
    uint8_t buf[LWS_PRE + 512];
    uint8_t *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "text/html", page.size(), &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
      return -1;
    lws_callback_on_writable(wsi);
    return 0;
  }
  std::vector<uint8_t> body(LWS_PRE + page.size());
  memcpy(body.data() + LWS_PRE, page.data(), page.size());
  if (lws_write(wsi, body.data() + LWS_PRE, page.size(), LWS_WRITE_HTTP_FINAL) != int(page.size())) return -1;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int LiveOutput::onStream(lws* wsi, int reason, void* user, void* in, size_t len)
{
  LiveSession* s = static_cast<LiveSession*>(user);
  switch (lws_callback_reasons(reason)) {
  case LWS_CALLBACK_ESTABLISHED:
    s->state = kSendDescription;
    s->resync = 0;
    s->next = 0;
    m_sessions.push_back(wsi);
    m_connections = m_sessions.size();
    ErrOut("\nTVA:CB_ESTABLISHED ");
    lws_callback_on_writable(wsi);
    return 0;
  case LWS_CALLBACK_CLOSED:
    // The handle must leave the list before it dies, as allSent looks into each one listed.
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), wsi), m_sessions.end());
    m_connections = m_sessions.size();
    ErrOut("\nTVA:CB_CLOSED ");
    return 0;
  case LWS_CALLBACK_RECEIVE: {
    // What a browser says is only logged.
    std::string text(static_cast<const char*>(in), std::min<size_t>(len, 120));
    // Unprintable bytes become dots, so a browser's text cannot break up the log line. The text is
    // cut to 120 bytes, while len still shows the full length.
    for (char& c : text)
      if (c < 0x20 || c > 0x7E) c = '.';
    ErrOut("\nTVA:CB_RECEIVE msg=<%s> len=%d ", text.c_str(), int(len));
    return 0;
  }
  case LWS_CALLBACK_SERVER_WRITEABLE:
    return s ? sendNext(wsi, s) : 0;
  default:
    return 0;
  }
}

// Sends at most one message per writeable callback. It is picked under m_lock but written after
// the lock is released, so a slow write does not hold up the writer; the shared pointer keeps the
// message alive meanwhile.
int LiveOutput::sendNext(lws* wsi, LiveSession* s)
{
  static const char* const kConfig = "AV Config";
  std::shared_ptr<Message> m;
  const char* what = "";
  bool more = false;
  {
    std::lock_guard<std::mutex> l(m_lock);
    // Nothing until the first fragment: a browser then gets the whole
    // initialisation at once.
    if (m_queue.empty() || !m_movie) return 0;
    switch (s->state) {
    case kSendDescription: m = m_description, what = kConfig, s->state = kSendFileType; break;
    case kSendFileType: m = m_fileType, what = "FTYP", s->state = kSendMovie; break;
    case kSendMovie: m = m_movie, what = "Moov", s->state = kHeadersDone; break;
    default: {
      // Joining, or fallen behind the queue: from the newest key fragment
      // (what a connection that fell behind missed is counted).
      const bool behind = s->state == kSendFragments && s->next < m_queue.front().sequence;
      if (behind) s->state = kHeadersDone, s->resync = 1;
      if (s->state == kHeadersDone) {
        // The search runs from the back to find the newest key fragment. With none queued the
        // state stays kHeadersDone, and the search is repeated at a later callback.
        const auto key = std::find_if(m_queue.rbegin(), m_queue.rend(), [](const Fragment& f) { return f.key; });
        if (key == m_queue.rend()) return 0;
        // With 5 to 8 queued, a key fragment at 7 and next at 3, four fragments (3 to 6) are
        // counted. A connection that just joined has resync 0 and counts nothing.
        if (s->resync) m_skipped += key->sequence - s->next;
        s->resync = 0;
        s->state = kSendFragments;
        s->next = key->sequence;
      }
      if (s->next > m_queue.back().sequence) return 0;
      // The steps above keep next inside the queue. With 5 to 8 queued, next 7 gives index 2.
      const Fragment& f = m_queue[size_t(s->next - m_queue.front().sequence)];
      m = f.message;
      what = "Data";
      ++s->next;
      break;
    }
    }
    // The library reports a writable socket once per request, so a waiting message needs a new
    // one. After the newest fragment none is made, and the next addFragment wakes the connection.
    more = s->state != kSendFragments || s->next <= m_queue.back().sequence;
  }
  if (!m) return 0;
  if (what == kConfig) ErrOut("\nWrite AV Config <%d> ", int(m->size()));
  else ErrOut("\nWrite %s %d ", what, int(m->size()));
  // The library buffers what the socket does not take at once, so a short count means failure. The
  // step was already advanced, but -1 closes the connection, so nothing needs undoing.
  const int n = lws_write(wsi, m->payload(), m->size(), LWS_WRITE_BINARY);
  if (n < int(m->size())) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR %d writing to ws\n", n);
    return -1;
  }
  if (more) lws_callback_on_writable(wsi);
  return 0;
}

} // namespace fmp4
