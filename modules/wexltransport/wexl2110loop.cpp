// ST 2110 / ST 2022-6 sources: pictures and PCM taken whole from the
// network receiver, no transport stream between. The session's description
// names the flows; the receive loop hands each picture and each run of
// sound to the sink as the other loops hand their decoded units.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>


#include <algorithm>
#include <chrono>

#include "kv_audio_decode.h"
#include "kvnetio.h"
#include "netiorecv.h"
#include "netiorecvframe.h"
#include "wexlesh.h"
#include "wexlsession.h"
#include "wexltime.h"

namespace wexl {

// ---- The sink's whole-frame input ----

void TransportTranslateSink::BeginFrameStreams(uint32_t fourcc, int32_t width, int32_t height, bool interlaced,
                                               uint32_t rate, uint32_t scale, uint32_t lineBytes, uint32_t channels,
                                               uint32_t sampleRate)
{
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_vid.bmi.size = 40;
    m_vid.bmi.width = width;
    m_vid.bmi.height = height;
    m_vid.bmi.planes = 1;
    // 8-bit 4:2:2 (OMT's pictures) or v210.
  m_vid.bmi.bitCount = fourcc == 0x32767579u || fourcc == 0x55595659u ? 16 : 20;
    m_vid.bmi.compression = m_vid.fccHandler = fourcc;
    m_vid.bmi.sizeImage = lineBytes * uint32_t(std::abs(height));
    m_vid.bytesPerLine = lineBytes;
    m_vid.suggestedBufferSize = m_vid.bmi.sizeImage;
    m_vid.rate = rate ? rate : 25;
    m_vid.scale = scale ? scale : 1;
    m_vid.length = 0xFFFFFFFFu;
    // Both fields in one picture, the top one first (as 1080i and 480i/576i
    // flows and SDI rasters carry them), so the file says so.
    m_vid.pictureFlags = (m_vid.pictureFlags & ~(XJQVID_FRAMETYPE_MASK | XJQVID_UPPER_FIELD_FIRST)) |
                         (interlaced ? XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST : 0u);
    m_sys.width = width;
    m_sys.height = std::abs(height);
    m_sys.rate = m_vid.rate;
    m_sys.scale = m_vid.scale;
    m_sys.framePeriodUs = uint32_t(1000000ull * m_vid.scale / std::max(1u, m_vid.rate));
    m_tc.videoRate = m_vid.rate;
    m_tc.videoScale = m_vid.scale;
    if (m_tc.type <= 0) m_tc.type = int32_t(TimecodeTypeOfRate(m_vid.rate, m_vid.scale));
  }
  m_videoPid = 0x100;
  m_videoType = 0;
  m_audio.clear();
  m_audioPid = 0xFFFF;
  for (std::atomic<uint32_t>& p : m_streamPairs) p = 0;
  for (std::atomic<uint32_t>& r : m_streamRates) r = 0;
  for (std::atomic<uint32_t>& b : m_streamBits) b = 0;
  if (channels) {
    m_audio.resize(1);
    m_audio[0].pid = 0x101;
    m_audio[0].channels = channels;
    m_audio[0].described = true;
    m_audioPid = 0x101;
    m_streamRates[0] = sampleRate ? sampleRate : 48000;
    m_streamBits[0] = 24;
  }
  m_audioStreams = uint32_t(m_audio.size());
  m_audioFound = channels != 0;
  m_videoPesSeen = true;
  m_waitKey = false;
  m_wholeFrames = true;
  m_tc.streamOpen = true;
  m_haveTables = true;
}

void TransportTranslateSink::AddWholeFrame(const uint8_t* data, uint32_t size, uint64_t pts)
{
  {
    std::lock_guard<std::mutex> l(m_lock);
    RecordFrameSize(m_frameSizes, size, m_vid.rate, m_vid.scale, true);
  }
  {
    std::lock_guard<std::mutex> l(m_countLock);
    ++m_counters.videoFrames;
    m_counters.bytes += size;
  }
  m_videoSeen = true;
  frameTimecode(-1);
  SendFrameVideo(data, size, kPicI, pts & kTimeWrap, pts & kTimeWrap);
}

void TransportTranslateSink::AddWholeSound(const int32_t* samples, uint32_t frames, uint32_t channels, uint64_t pts)
{
  if (m_audio.empty() || !frames || !channels || !WantsAudioStream(0)) return;
  m_wholePcm.resize(size_t(frames) * channels);
  for (size_t i = 0; i < m_wholePcm.size(); ++i) m_wholePcm[i] = int16_t(samples[i] >> 16);
  {
    std::lock_guard<std::mutex> l(m_countLock);
    ++m_counters.audioUnits;
  }
  sendPairs(0, m_wholePcm.data(), frames, channels, pts & kTimeWrap, true, WantsDeepSound() ? samples : nullptr);
}

// ---- The session ----

namespace {

// How often a running session looks at its description file.
constexpr auto kDescriptionLook = std::chrono::milliseconds(200);

bool SameFlow(const FlowDescription::Flow& a, const FlowDescription::Flow& b)
{
  return a.address == b.address && a.port == b.port && a.bits == b.bits && a.rate == b.rate &&
         a.channels == b.channels && a.sampling == b.sampling;
}

std::string FlowText(const FlowDescription::Flow& f)
{
  if (!f.port) return "none";
  std::string t = f.address + ":" + std::to_string(f.port);
  if (f.channels) t += " (" + std::to_string(f.channels) + " channels)";
  return t;
}

}  // namespace

bool WexlTransportBaseClass::openFlowSource(const char* url)
{
  // "s2110://" or "s2022://", then the path of the description, or the
  // description itself (beginning "v=").
  const char* rest = strstr(url, "://");
  rest = rest ? rest + 3 : url;
  std::string sdp;
  m_flowsPath.clear();
  m_flowsStamp = DescriptionStamp();
  if (strncmp(rest, "v=", 2) == 0) {
    sdp = rest;
  } else {
    std::string error;
    if (!descriptionfile::read(rest, &sdp, &m_flowsStamp, &error)) {
      LogMessage("ERROR(wexlcodeBase): %s: the session description %s\n", m_masked.c_str(), error.c_str());
      return false;
    }
    m_flowsPath = rest;
  }
  std::string error;
  if (!ParseFlowDescription(sdp, &m_flows, &error)) {
    LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), error.c_str());
    return false;
  }
  void* receiver = makeFlowReceiver(m_flows);
  std::lock_guard<std::mutex> l(m_receiverLock);
  m_receiver = receiver;
  return m_receiver != nullptr;
}

void* WexlTransportBaseClass::makeFlowReceiver(const FlowDescription& flows)
{
  // Rivermax assembles ST 2110 only: ST 2022-6 stays with the receive modules.
  const bool adapter = m_url.kind != kKindS2022;
  auto flowOf = [adapter](const FlowDescription::Flow& d, uint32_t channels) {
    IpFlowConfig f{};
    snprintf(f.destinationIp, sizeof f.destinationIp, "%s", d.address.c_str());
    f.destinationPort = d.port;
    f.flags = IPFLOW_F_DESTINATION_PORT | IPFLOW_F_DESTINATION_ADDRESS;
    // A unicast flow comes to an address of this host: that address names
    // the adapter, so the receiver can take its Rivermax path. A group
    // names none (the receive modules join it on the default one).
    in_addr a{};
    if (adapter && inet_pton(AF_INET, d.address.c_str(), &a) == 1 && !IN_MULTICAST(ntohl(a.s_addr))) {
      snprintf(f.interfaceIp, sizeof f.interfaceIp, "%s", d.address.c_str());
      f.flags |= IPFLOW_F_INTERFACE;
    }
    f.channels = f.totalChannels = channels;
    return f;
  };
  IpFlowConfig v = flowOf(flows.video, 0), a = flowOf(flows.audio, flows.audio.channels);
  void* receiver = kvnetioCreateReceiver(&v, flows.audio.port ? &a : nullptr, nullptr,
                                         m_url.kind == kKindS2022 ? NETIO_S2022 : NETIO_S2110);
  if (!receiver) {
    char why[512] = "";
    kvnetioGetLastError(why);
    LogMessage("ERROR(wexlcodeBase): %s: the network receiver could not be made: %s\n", m_masked.c_str(), why);
  }
  return receiver;
}

void WexlTransportBaseClass::flowLoop()
{
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  if (!rec) {
    LogMessage("ERROR(wexlcodeBase): %s\n", "no memory for the received-frame record");
    return;
  }
  rec->flags = NETIO_RF_VIDEO | (m_flows.audio.port ? NETIO_RF_AUDIO : 0);
  rec->videoCode = NETIO_FCC_V210;
  bool begun = false;
  uint64_t lastVideoPts = 0, soundPts = 0;
  bool soundClock = false;
  uint32_t frames = 0, files = 1;
  // What the file was begun with: a picture of another size, rate or scan
  // ends it and the capture continues in a new one.
  struct Format {
    uint32_t width, height, rate, scale;
    bool interlaced;
    bool sameRaster(const Format& o) const
    {
      return width == o.width && height == o.height && interlaced == o.interlaced;
    }
    bool operator!=(const Format& o) const
    {
      return !sameRaster(o) || uint64_t(rate) * o.scale != uint64_t(o.rate) * scale;
    }
  } format{};
  // Set when the flows followed carry another sound layout: the file's
  // tracks are those it began with, so the next picture begins a new one.
  bool newFile = false;
  // Into the file of its format; false when the capture cannot go on.
  auto submit = [&](const uint8_t* data, uint32_t bytes, uint64_t stamp, const Format& now) {
    if (begun && (now != format || newFile)) {
      LogMessage("%s (%ux%u%s %u/%u to %ux%u%s %u/%u)\n", "TransportTranslateSink::s2110Go Signal Needs Change",
                 format.width, format.height, format.interlaced ? "i" : "p", format.rate, format.scale, now.width,
                 now.height, now.interlaced ? "i" : "p", now.rate, now.scale);
      if (!ContinueInNewFile()) {
        LogMessage("ERROR(wexlcodeBase): %s: %s\n", m_masked.c_str(), "the capture could not continue in a new file");
        setNetState(kStreamError);
        return false;
      }
      begun = soundClock = newFile = false;
      ++files;
    }
    if (!begun) {
      // v210 lines hold 48 pixels in each 128 bytes.
      const uint32_t line = (now.width + 47) / 48 * 128;
      BeginFrameStreams(NETIO_FCC_V210, int32_t(now.width), int32_t(now.height), now.interlaced, now.rate, now.scale,
                        line, m_flows.audio.port ? m_flows.audio.channels : 0, 48000);
      LogMessage("STATUS(wexlcodeBase): %s: %ux%u%s %u/%u v210, %u audio channels%s\n", m_masked.c_str(), now.width,
                 now.height, now.interlaced ? "i" : "p", now.rate, now.scale,
                 m_flows.audio.port ? m_flows.audio.channels : 0,
                 files > 1 ? " (TransportTranslateSink::s2110Go Signal Change Complete)" : "");
      setNetState(kConnected);
      format = now;
      begun = true;
    }
    lastVideoPts = stamp;
    m_bytes += bytes;
    AddWholeFrame(data, bytes, stamp);
    ++frames;
    return true;
  };
  // A picture whose rate the receiver could not tell (the first after its
  // sender started again) waits for the next, which tells the rate of both
  // when their rasters agree.
  std::vector<uint8_t> held;
  uint64_t heldStamp = 0;
  Format heldFormat{};
  bool holding = false, failed = false;
  // The description file, looked at on the loop's own tick. An edit is
  // followed once the file stood still between two looks, so a save caught
  // half-written is not taken; one that cannot be taken leaves the running
  // flows as they are.
  auto nextLook = std::chrono::steady_clock::now() + kDescriptionLook;
  DescriptionStamp seen = m_flowsStamp;
  auto follow = [&]() -> bool {  // false when the loop cannot go on
    const DescriptionStamp now = descriptionfile::stampOfPath(m_flowsPath);
    const bool settled = now == seen;
    seen = now;
    if (now == m_flowsStamp || !settled) return true;
    m_flowsStamp = now;
    std::string text, error;
    FlowDescription next;
    DescriptionStamp read;
    const bool readable = descriptionfile::read(m_flowsPath, &text, &read, &error);
    if (readable) m_flowsStamp = read;  // what was taken, should it have changed again since
    if (!readable || !ParseFlowDescription(text, &next, &error)) {
      LogMessage("ERROR(wexlcodeBase): %s: the edited session description %s is not taken (%s); the running flows "
                 "stay\n", m_masked.c_str(), m_flowsPath.c_str(), error.c_str());
      return true;
    }
    if (SameFlow(next.video, m_flows.video) && SameFlow(next.audio, m_flows.audio)) {
      LogMessage("STATUS(wexlcodeBase): %s: the session description %s was saved with the same flows\n",
                 m_masked.c_str(), m_flowsPath.c_str());
      return true;
    }
    LogMessage("STATUS(wexlcodeBase): %s: the session description %s changed (video %s to %s, audio %s to %s): "
               "receiving the new flows\n", m_masked.c_str(), m_flowsPath.c_str(), FlowText(m_flows.video).c_str(),
               FlowText(next.video).c_str(), FlowText(m_flows.audio).c_str(), FlowText(next.audio).c_str());
    if (holding) {
      holding = false;
      if (!submit(held.data(), uint32_t(held.size()), heldStamp, heldFormat)) return false;
    }
    // The running receiver goes first: the new flows may use its ports.
    {
      std::lock_guard<std::mutex> l(m_receiverLock);
      if (m_receiver) kvnetioCloseReceiver(m_receiver);
      m_receiver = nullptr;
    }
    void* receiver = makeFlowReceiver(next);
    if (receiver) {
      auto channels = [](const FlowDescription& f) { return f.audio.port ? f.audio.channels : 0u; };
      if (begun && channels(next) != channels(m_flows)) newFile = true;
      m_flows = next;
    } else {
      LogMessage("ERROR(wexlcodeBase): %s: the flows of %s cannot be received; back to the running ones\n",
                 m_masked.c_str(), m_flowsPath.c_str());
      receiver = makeFlowReceiver(m_flows);
      if (!receiver) {
        setNetState(kStreamError);
        return false;
      }
    }
    {
      std::lock_guard<std::mutex> l(m_receiverLock);
      m_receiver = receiver;
    }
    rec->flags = (rec->flags & ~(NETIO_RF_AUDIO | NETIO_RF_AUDIO24)) | (m_flows.audio.port ? NETIO_RF_AUDIO : 0);
    rec->videoBytes = rec->audioBytes = 0;
    // The new flows' sound is placed anew on the pictures' time line.
    soundClock = false;
    return true;
  };
  while (!m_stop.load() && !failed) {
    const int32_t write = WriteErrorCode();
    if (write != 0) {
      LogMessage("write error %d\n", int(write));
      break;
    }
    if (!m_flowsPath.empty() && std::chrono::steady_clock::now() >= nextLook) {
      nextLook = std::chrono::steady_clock::now() + kDescriptionLook;
      if (!follow()) break;
    }
    bool took = false;
    // The Rivermax path learns the picture rate from the RTP time between
    // pictures: a first picture before that is not stored.
    if (kvnetioGetFrame(m_receiver, &rec) == 0 && rec->videoBytes && rec->width && rec->height &&
        (begun || (rec->rate && rec->scale))) {
      took = true;
      Format now{rec->width, rec->height, rec->rate, std::max(1u, rec->scale), rec->interlaced != 0};
      const bool guessed = (rec->flags & NETIO_RF_RATE_GUESSED) != 0 || !rec->rate;
      if (!now.rate) now.rate = format.rate, now.scale = format.scale;
      if (holding) {
        if (!guessed && heldFormat.sameRaster(now)) heldFormat.rate = now.rate, heldFormat.scale = now.scale;
        failed = !submit(held.data(), uint32_t(held.size()), heldStamp, heldFormat);
        holding = false;
      }
      if (failed) break;
      if (guessed && begun) {
        held.assign(rec->video, rec->video + rec->videoBytes);
        heldStamp = rec->frameStamp;
        heldFormat = now;
        holding = true;
      } else if (!submit(rec->video, rec->videoBytes, rec->frameStamp, now)) {
        break;
      }
    }
    if (rec->audioBytes) {
      took = true;
      const uint32_t ch = std::max(1u, rec->audioChannels ? rec->audioChannels : m_flows.audio.channels);
      // The Rivermax path hands the 24-bit samples as they came (network
      // order), the module path 32-bit ones: the sink takes 32-bit.
      const bool s24 = (rec->flags & NETIO_RF_AUDIO24) != 0;
      const uint32_t n = rec->audioBytes / (s24 ? 3 : 4) / ch;
      const int32_t* samples = reinterpret_cast<const int32_t*>(rec->audio);
      if (s24 && begun && n) {
        m_sound32.resize(size_t(n) * ch);
        const uint8_t* b = rec->audio;
        for (size_t i = 0; i < m_sound32.size(); i++, b += 3)
          m_sound32[i] = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8);
        samples = m_sound32.data();
      }
      // Sound counts from the first picture: the flows' RTP clocks are
      // their senders' own, so the sound is stamped on the pictures' time
      // line where it began and counted on by its samples.
      if (begun && n) {
        if (!soundClock) {
          soundPts = lastVideoPts;
          soundClock = true;
        }
        m_bytes += rec->audioBytes;
        AddWholeSound(samples, n, ch, soundPts);
        soundPts = (soundPts + uint64_t(n) * 90000 / 48000) & kTimeWrap;
      }
      rec->audioBytes = 0;
      rec->flags &= ~NETIO_RF_AUDIO24;
    }
    // Nothing pending: the receiver answers at once, so the loop waits a
    // little (and sees its stop flag) rather than spin.
    if (!took) pause(1);
  }
  if (holding && !failed) submit(held.data(), uint32_t(held.size()), heldStamp, heldFormat);
  if (m_receiver) {
    kvnetioReleaseFrame(m_receiver, &rec);  // frees the record and its buffers
  } else {
    // No receiver is left to release it (the flows of an edited
    // description and the running ones both failed).
    free(rec->video);
    free(rec->audio);
    free(rec->anc);
    free(rec->packetInfo);
    free(rec);
  }
  LogMessage("STATUS(wexlcodeBase): %s: %u pictures received into %u file(s)\n", m_masked.c_str(), frames, files);
}

bool WexlTransportBaseClass::flowsOverRivermax() const
{
  std::lock_guard<std::mutex> l(m_receiverLock);
  return m_receiver && static_cast<const CNetIORecv*>(m_receiver)->RivermaxInUse();
}

void WexlTransportBaseClass::closeFlowSource()
{
  std::lock_guard<std::mutex> l(m_receiverLock);
  if (m_receiver) kvnetioCloseReceiver(m_receiver);
  m_receiver = nullptr;
}

}  // namespace wexl
