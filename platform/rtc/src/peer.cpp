#include "rtc/peer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

namespace rtc {

namespace {

using Clock = std::chrono::steady_clock;

// What the watchdog knows of one peer. `use` is held while a silence is
// told to the peer, and by the peer's end, so the peer is never told after
// it ended; it is recursive because the peer may end inside the telling.
struct Liveness {
  std::mutex lock;
  Clock::time_point lastHeard;
  bool connected = false;
  bool ended = false;
  std::chrono::milliseconds silence{0};
  std::recursive_mutex use;
  std::function<void()> fail;

  void heard()
  {
    std::lock_guard<std::mutex> g(lock);
    lastHeard = Clock::now();
  }
};

// One thread for the process looks at every watched peer five times a second.
class Watchdog {
public:
  static Watchdog& instance()
  {
    // Never destroyed: its detached thread may run until the process ends.
    static Watchdog* w = new Watchdog;
    return *w;
  }
  void watch(const std::shared_ptr<Liveness>& l)
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_watched.push_back(l);
    if (!m_running) {
      m_running = true;
      std::thread([this] { run(); }).detach();
    }
  }

private:
  void run()
  {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<std::shared_ptr<Liveness>> silent;
      {
        std::lock_guard<std::mutex> g(m_lock);
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < m_watched.size();) {
          std::shared_ptr<Liveness> l = m_watched[i].lock();
          if (!l) {
            m_watched[i] = m_watched.back();
            m_watched.pop_back();
            continue;
          }
          ++i;
          std::lock_guard<std::mutex> lg(l->lock);
          if (!l->ended && l->connected && now - l->lastHeard > l->silence) {
            l->connected = false;
            silent.push_back(l);
          }
        }
      }
      for (const auto& l : silent) {
        std::lock_guard<std::recursive_mutex> u(l->use);
        std::function<void()> fail;
        {
          std::lock_guard<std::mutex> lg(l->lock);
          if (!l->ended) fail = l->fail;
        }
        if (fail) fail();
      }
    }
  }
  std::mutex m_lock;
  std::vector<std::weak_ptr<Liveness>> m_watched;
  bool m_running = false;
};

// The RTP caps of one format of a track; its format parameters become
// caps fields, which webrtcbin writes as fmtp.
GstCaps* formatCaps(const TrackInit& init, uint8_t payloadType, const std::string& fmtp)
{
  std::string caps = std::string("application/x-rtp,media=") + (init.video ? "video" : "audio") +
                     ",encoding-name=" + init.codec + ",payload=" + std::to_string(payloadType) +
                     ",clock-rate=" + std::to_string(init.clockRate);
  if (!init.video) caps += ",encoding-params=(string)2";
  size_t at = 0;
  while (at < fmtp.size()) {
    size_t end = fmtp.find(';', at);
    if (end == std::string::npos) end = fmtp.size();
    const std::string kv = fmtp.substr(at, end - at);
    const size_t eq = kv.find('=');
    if (eq != std::string::npos && eq > 0) caps += "," + kv.substr(0, eq) + "=(string)" + kv.substr(eq + 1);
    at = end + 1;
  }
  return gst_caps_from_string(caps.c_str());
}

} // namespace

Track::~Track()
{
  if (m_transceiver) gst_object_unref(m_transceiver);
}

uint8_t Track::payloadType() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_payloadType;
}

void Track::choose(const void* message)
{
  if (!m_transceiver) return;
  const GstSDPMessage* sdp = static_cast<const GstSDPMessage*>(message);
  guint line = G_MAXUINT;
  g_object_get(m_transceiver, "mlineindex", &line, nullptr);
  if (line >= gst_sdp_message_medias_len(sdp)) return;
  const GstSDPMedia* m = gst_sdp_message_get_media(sdp, line);
  // A refused section (port 0) names formats it does not take.
  if (gst_sdp_media_get_port(m) == 0) return;
  for (guint k = 0; k < gst_sdp_media_formats_len(m); ++k) {
    const int pt = atoi(gst_sdp_media_get_format(m, k));
    bool ours = pt == m_init.payloadType;
    for (const TrackFormat& f : m_alternatives) ours = ours || pt == f.payloadType;
    if (ours) {
      std::lock_guard<std::mutex> g(m_lock);
      m_payloadType = uint8_t(pt);
      return;
    }
  }
  // An answer naming none of ours changes nothing.
}

bool Track::isOpen() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_open && !m_closed;
}

bool Track::isClosed() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_closed;
}

void Track::onOpen(std::function<void()> cb)
{
  bool now;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_onOpen = cb;
    now = m_open && !m_closed;
  }
  if (now && cb) cb();
}

void Track::markOpen()
{
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_open || m_closed) return;
    m_open = true;
    cb = m_onOpen;
  }
  if (cb) cb();
}

void Track::close()
{
  std::lock_guard<std::mutex> g(m_lock);
  m_closed = true;
}

bool Track::send(const binary& p)
{
  GstElement* src;
  GstCaps* caps = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open || m_closed || !m_appsrc || p.empty()) return false;
    src = GST_ELEMENT(gst_object_ref(m_appsrc));
    // The source's caps name the format chosen, set before its first
    // packet: caps told earlier would narrow the offer to them.
    if (m_capsPayloadType != m_payloadType) {
      m_capsPayloadType = m_payloadType;
      std::string fmtp = m_init.fmtp;
      for (const TrackFormat& f : m_alternatives)
        if (f.payloadType == m_payloadType) fmtp = f.fmtp;
      caps = formatCaps(m_init, m_payloadType, fmtp);
    }
  }
  if (caps) {
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  GstBuffer* b = gst_buffer_new_memdup(p.data(), p.size());
  const bool ok = gst_app_src_push_buffer(GST_APP_SRC(src), b) == GST_FLOW_OK;
  gst_object_unref(src);
  return ok;
}

DataChannel::~DataChannel()
{
  if (m_channel) {
    if (m_handler) g_signal_handler_disconnect(m_channel, m_handler);
    g_object_unref(m_channel);
  }
}

bool DataChannel::isOpen() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_open;
}

void DataChannel::opened(void*, void* self)
{
  DataChannel* d = static_cast<DataChannel*>(self);
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> g(d->m_lock);
    if (d->m_open) return;
    d->m_open = true;
    cb = d->m_onOpen;
  }
  if (cb) cb();
}

void DataChannel::onOpen(std::function<void()> cb)
{
  bool now;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_onOpen = cb;
    now = m_open;
  }
  if (now && cb) cb();
}

bool DataChannel::send(const std::string& text)
{
  void* ch;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open || !m_channel) return false;
    ch = g_object_ref(m_channel);
  }
  GError* err = nullptr;
  const bool ok = gst_webrtc_data_channel_send_string_full(GST_WEBRTC_DATA_CHANNEL(ch), text.c_str(), &err);
  if (err) g_error_free(err);
  g_object_unref(ch);
  return ok;
}

void DataChannel::close()
{
  void* ch;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_channel || !m_open) return;
    m_open = false;
    ch = g_object_ref(m_channel);
  }
  gst_webrtc_data_channel_close(GST_WEBRTC_DATA_CHANNEL(ch));
  g_object_unref(ch);
}

struct PeerConnection::Impl {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  mutable std::mutex lock;
  State state = State::New;
  std::vector<std::shared_ptr<Track>> tracks;
  std::vector<std::shared_ptr<DataChannel>> channels;
  std::function<void(Description)> onDescription;
  std::function<void(Candidate)> onCandidate;
  std::function<void(State)> onState;
  std::function<void()> onGathered;
  std::function<void(GatheringState)> onGatheringState;
  std::function<void(SignalingState)> onSignalingState;
  bool gathered = false;
  std::shared_ptr<Liveness> live;

  // Every RTCP report of the remote side (each sender or receiver report
  // makes its source active) shows that it is still there.
  static void onSsrcActive(GstElement*, guint, guint, gpointer self)
  {
    Impl* i = static_cast<Impl*>(self);
    if (i->live) i->live->heard();
  }

  void watchSilence(GstElement* webrtcbin, unsigned ms)
  {
    if (!ms) return;
    GstElement* rtpbin = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(webrtcbin));
    GValue v = G_VALUE_INIT;
    while (!rtpbin && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
      GstElement* e = GST_ELEMENT(g_value_get_object(&v));
      GstElementFactory* f = gst_element_get_factory(e);
      if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "rtpbin") == 0)
        rtpbin = GST_ELEMENT(gst_object_ref(e));
      g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    // Without the RTP session in sight there is nothing to hear by.
    if (!rtpbin) return;
    live = std::make_shared<Liveness>();
    live->silence = std::chrono::milliseconds(ms);
    live->fail = [this] { setState(State::Failed); };
    g_signal_connect(rtpbin, "on-ssrc-active", G_CALLBACK(&Impl::onSsrcActive), this);
    gst_object_unref(rtpbin);
    Watchdog::instance().watch(live);
  }

  void liveness(State s)
  {
    if (!live) return;
    std::lock_guard<std::mutex> g(live->lock);
    live->connected = s == State::Connected;
    // The silence is counted from the connection on.
    if (live->connected) live->lastHeard = Clock::now();
  }

  void endLiveness()
  {
    if (!live) return;
    std::lock_guard<std::recursive_mutex> u(live->use);
    std::lock_guard<std::mutex> g(live->lock);
    live->ended = true;
    live->connected = false;
    live->fail = nullptr;
  }

  static void onGathering(GObject* o, GParamSpec*, gpointer self)
  {
    GstWebRTCICEGatheringState s;
    g_object_get(o, "ice-gathering-state", &s, nullptr);
    Impl* i = static_cast<Impl*>(self);
    GatheringState state = GatheringState::New;
    if (s == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING) state = GatheringState::InProgress;
    else if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) state = GatheringState::Complete;
    std::function<void(GatheringState)> changed;
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> g(i->lock);
      changed = i->onGatheringState;
      if (state == GatheringState::Complete && !i->gathered) {
        i->gathered = true;
        cb = i->onGathered;
      }
    }
    if (changed) changed(state);
    if (cb) cb();
  }

  static void onSignaling(GObject* o, GParamSpec*, gpointer self)
  {
    GstWebRTCSignalingState s;
    g_object_get(o, "signaling-state", &s, nullptr);
    SignalingState state;
    switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: state = SignalingState::Stable; break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: state = SignalingState::HaveLocalOffer; break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: state = SignalingState::HaveRemoteOffer; break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: state = SignalingState::HaveLocalPranswer; break;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: state = SignalingState::HaveRemotePranswer; break;
    default: return; // closed: the connection state tells it
    }
    Impl* i = static_cast<Impl*>(self);
    std::function<void(SignalingState)> cb;
    {
      std::lock_guard<std::mutex> g(i->lock);
      cb = i->onSignalingState;
    }
    if (cb) cb(state);
  }

  void setState(State s)
  {
    std::function<void(State)> cb;
    std::vector<std::shared_ptr<Track>> open;
    {
      std::lock_guard<std::mutex> g(lock);
      if (state == s || state == State::Closed) return;
      state = s;
      cb = onState;
      if (s == State::Connected) open = tracks;
    }
    liveness(s);
    for (auto& t : open) t->markOpen();
    if (cb) cb(s);
  }

  static void onIce(GstElement*, guint mline, gchar* cand, gpointer self)
  {
    Impl* i = static_cast<Impl*>(self);
    std::function<void(Candidate)> cb;
    {
      std::lock_guard<std::mutex> g(i->lock);
      cb = i->onCandidate;
    }
    if (cb) cb(Candidate{cand, std::to_string(mline), mline});
  }

  static void onConnState(GObject* o, GParamSpec*, gpointer self)
  {
    GstWebRTCPeerConnectionState s;
    g_object_get(o, "connection-state", &s, nullptr);
    Impl* i = static_cast<Impl*>(self);
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: i->setState(State::Connecting); break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: i->setState(State::Connected); break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: i->setState(State::Disconnected); break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: i->setState(State::Failed); break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: i->setState(State::Closed); break;
    default: break;
    }
  }

  static void offerCreated(GstPromise* promise, gpointer self)
  {
    Impl* i = static_cast<Impl*>(self);
    GstWebRTCSessionDescription* offer = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* r = gst_promise_get_reply(promise);
      if (r) gst_structure_get(r, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    gst_promise_unref(promise);
    if (!offer) {
      i->setState(State::Failed);
      return;
    }
    g_signal_emit_by_name(i->webrtc, "set-local-description", offer, nullptr);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    Description d{text, "offer"};
    g_free(text);
    gst_webrtc_session_description_free(offer);
    std::function<void(Description)> cb;
    {
      std::lock_guard<std::mutex> g(i->lock);
      cb = i->onDescription;
    }
    if (cb) cb(d);
  }
};

PeerConnection::PeerConnection(const Configuration& config) : m_impl(std::make_unique<Impl>())
{
  static const bool initialised = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;
  Impl& i = *m_impl;
  i.pipeline = gst_pipeline_new(nullptr);
  i.webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!i.pipeline || !i.webrtc) {
    i.state = State::Failed;
    return;
  }
  g_object_set(i.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  bool stun = false;
  for (const std::string& s : config.iceServers) {
    if (!stun && s.rfind("stun:", 0) == 0) {
      const std::string url = "stun://" + s.substr(5);
      g_object_set(i.webrtc, "stun-server", url.c_str(), nullptr);
      stun = true;
    } else if (s.rfind("turn", 0) == 0) {
      gboolean added = FALSE;
      g_signal_emit_by_name(i.webrtc, "add-turn-server", s.c_str(), &added);
    }
  }
  gst_bin_add(GST_BIN(i.pipeline), i.webrtc);
  i.watchSilence(i.webrtc, config.silenceMs);
  g_signal_connect(i.webrtc, "on-ice-candidate", G_CALLBACK(&Impl::onIce), &i);
  g_signal_connect(i.webrtc, "notify::connection-state", G_CALLBACK(&Impl::onConnState), &i);
  g_signal_connect(i.webrtc, "notify::ice-gathering-state", G_CALLBACK(&Impl::onGathering), &i);
  g_signal_connect(i.webrtc, "notify::signaling-state", G_CALLBACK(&Impl::onSignaling), &i);
  // Data channels are made in READY.
  gst_element_set_state(i.pipeline, GST_STATE_READY);
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label)
{
  Impl& i = *m_impl;
  if (!i.webrtc) return nullptr;
  GstWebRTCDataChannel* ch = nullptr;
  g_signal_emit_by_name(i.webrtc, "create-data-channel", label.c_str(), nullptr, &ch);
  if (!ch) return nullptr;
  std::shared_ptr<DataChannel> d(new DataChannel(label));
  d->m_channel = ch;
  d->m_handler = g_signal_connect(ch, "on-open", G_CALLBACK(&DataChannel::opened), d.get());
  std::lock_guard<std::mutex> g(i.lock);
  i.channels.push_back(d);
  return d;
}

PeerConnection::~PeerConnection()
{
  close();
  m_impl->endLiveness();
  if (m_impl->pipeline) {
    gst_element_set_state(m_impl->pipeline, GST_STATE_NULL);
    gst_object_unref(m_impl->pipeline);
  }
}

std::shared_ptr<Track> PeerConnection::addTrack(const TrackInit& init, const std::vector<TrackFormat>& alternatives)
{
  Impl& i = *m_impl;
  std::shared_ptr<Track> t(new Track(init, alternatives));
  if (!i.webrtc) return t;
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  // Every format is offered, the track's own first; the source's caps
  // wait for the answer's choice.
  GstCaps* offered = gst_caps_new_empty();
  gst_caps_append(offered, formatCaps(init, init.payloadType, init.fmtp));
  for (const TrackFormat& f : alternatives) gst_caps_append(offered, formatCaps(init, f.payloadType, f.fmtp));
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
  gst_bin_add(GST_BIN(i.pipeline), src);
  gst_element_sync_state_with_parent(src);
  GstPad* sink = gst_element_request_pad_simple(i.webrtc, "sink_%u");
  GstPad* out = gst_element_get_static_pad(src, "src");
  gst_pad_link(out, sink);
  gst_object_unref(out);
  GstWebRTCRTPTransceiver* tr = nullptr;
  g_object_get(sink, "transceiver", &tr, nullptr);
  if (tr) {
    // The codecs are told to the transceiver: the offer must not depend
    // on the caps having reached webrtcbin yet.
    g_object_set(tr, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", offered, nullptr);
    t->m_transceiver = tr;
  }
  gst_object_unref(sink);
  gst_caps_unref(offered);
  t->m_appsrc = src;
  std::lock_guard<std::mutex> g(i.lock);
  i.tracks.push_back(t);
  return t;
}

void PeerConnection::setLocalDescription()
{
  Impl& i = *m_impl;
  if (!i.webrtc) return;
  gst_element_set_state(i.pipeline, GST_STATE_PLAYING);
  GstPromise* p = gst_promise_new_with_change_func(&Impl::offerCreated, &i, nullptr);
  g_signal_emit_by_name(i.webrtc, "create-offer", nullptr, p);
}

bool PeerConnection::setRemoteDescription(const Description& d)
{
  Impl& i = *m_impl;
  if (!i.webrtc) return false;
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return false;
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(
      d.type == "offer" ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(i.webrtc, "set-remote-description", desc, p);
  gst_promise_wait(p);
  const bool ok = gst_promise_get_reply(p) == nullptr ||
                  !gst_structure_has_field(gst_promise_get_reply(p), "error");
  gst_promise_unref(p);
  if (ok && desc->type == GST_WEBRTC_SDP_TYPE_ANSWER) {
    std::vector<std::shared_ptr<Track>> tracks;
    {
      std::lock_guard<std::mutex> g(i.lock);
      tracks = i.tracks;
    }
    for (auto& t : tracks) t->choose(desc->sdp);
  }
  gst_webrtc_session_description_free(desc);
  return ok;
}

void PeerConnection::addRemoteCandidate(const Candidate& c)
{
  if (m_impl->webrtc && !c.candidate.empty())
    g_signal_emit_by_name(m_impl->webrtc, "add-ice-candidate", c.mlineIndex, c.candidate.c_str());
}

void PeerConnection::onLocalDescription(std::function<void(Description)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->onDescription = std::move(cb);
}

void PeerConnection::onLocalCandidate(std::function<void(Candidate)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->onCandidate = std::move(cb);
}

void PeerConnection::onStateChange(std::function<void(State)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->onState = std::move(cb);
}

void PeerConnection::onGatheringComplete(std::function<void()> cb)
{
  bool now;
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->onGathered = cb;
    now = m_impl->gathered;
  }
  if (now && cb) cb();
}

void PeerConnection::onGatheringStateChange(std::function<void(GatheringState)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->onGatheringState = std::move(cb);
}

void PeerConnection::onSignalingStateChange(std::function<void(SignalingState)> cb)
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->onSignalingState = std::move(cb);
}

const char* PeerConnection::name(State s)
{
  switch (s) {
  case State::New: return "new";
  case State::Connecting: return "connecting";
  case State::Connected: return "connected";
  case State::Disconnected: return "disconnected";
  case State::Failed: return "failed";
  case State::Closed: return "closed";
  }
  return "unknown";
}

const char* PeerConnection::name(GatheringState s)
{
  switch (s) {
  case GatheringState::New: return "new";
  case GatheringState::InProgress: return "in-progress";
  case GatheringState::Complete: return "complete";
  }
  return "unknown";
}

bool PeerConnection::gatheringComplete() const
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->gathered;
}

std::optional<Description> PeerConnection::localDescription() const
{
  if (!m_impl->webrtc) return std::nullopt;
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(m_impl->webrtc, "local-description", &d, nullptr);
  if (!d) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(d->sdp);
  Description out{text, d->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer"};
  g_free(text);
  gst_webrtc_session_description_free(d);
  return out;
}

PeerConnection::State PeerConnection::state() const
{
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->state;
}

void PeerConnection::close()
{
  std::vector<std::shared_ptr<Track>> tracks;
  std::vector<std::shared_ptr<DataChannel>> channels;
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->state == State::Closed) return;
    m_impl->state = State::Closed;
    m_impl->onState = nullptr;
    m_impl->onCandidate = nullptr;
    m_impl->onDescription = nullptr;
    m_impl->onGathered = nullptr;
    tracks = m_impl->tracks;
    channels = m_impl->channels;
  }
  m_impl->liveness(State::Closed);
  for (auto& t : tracks) t->close();
  for (auto& c : channels) c->close();
  if (m_impl->pipeline) gst_element_set_state(m_impl->pipeline, GST_STATE_NULL);
}

} // namespace rtc
