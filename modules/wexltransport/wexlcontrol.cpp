#include "wexlcapture.h"
#include "wexlmovsink.h"
#include "wexlmxfsink.h"
#include "wexluncomp.h"
#include "wexlnames.h"
#include "wexlurl.h"
#include "wexlqtfilesink.h"
#include "wexlcontrol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include <algorithm>
#include <filesystem>

#include "kvlog.h"
#include "kvos.h"
#include "live555.h"
#include "wexlpump.h"

namespace fs = std::filesystem;

using wexl::ExpandFileNameWildcards;

namespace {

constexpr unsigned kFileReadBytes = 215517;
constexpr unsigned kFileReadPacingUs = 33;  // between two reads of a file source
constexpr uint32_t kRetryMs = 1000;  // a set-up that failed is tried again this often

bool Ends(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(uint8_t(s[s.size() - n + i])) != tolower(uint8_t(tail[i]))) return false;
  return true;
}

}  // namespace

const char* WexlStateText(int32_t state)
{
  static const char* const kTexts[] = {"Unknown",    "Idle",            "Active",         "Connection Pending",
                                       "Closing",    "Disconnected",    "Capture Pending", "Source Pending",
                                       "Error",      "Not Found",       "Invalid"};
  return state >= -1 && state <= 9 ? kTexts[state + 1] : "";
}

uint32_t WexlParseTimeOfDay(const std::string& t)
{
  if (t.size() < 11 || t == "-1") return wexl::kNoTime;
  uint32_t bcd[4];
  for (int i = 0; i < 4; ++i) {
    const char a = t[size_t(i) * 3], b = t[size_t(i) * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return wexl::kNoTime;
    bcd[i] = uint32_t(a - '0') << 4 | uint32_t(b - '0');
  }
  // Hours in the high byte, frames in the low one.
  return bcd[0] << 24 | bcd[1] << 16 | bcd[2] << 8 | bcd[3];
}

// "srt://" in front unless present, and ":port" after the host unless its
// name gives one. The host part is looked at, not the last characters: a
// listener's empty host ("srt://") or a short name would otherwise be
// taken as holding the port.
std::string WexlSrtWithPort(std::string url, int port)
{
  if (url.find("srt://") == std::string::npos) url = "srt://" + url;
  const size_t host = url.find("srt://") + 6;
  size_t end = url.find_first_of("?&/", host);
  if (end == std::string::npos) end = url.size();
  const std::string name = url.substr(host, end - host);
  const size_t colon = name.rfind(':'), bracket = name.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    url.insert(end, ":" + std::to_string(port));
  return url;
}

std::string WexlSrtUrl(const std::string& address, int port, const std::string& options, int* mode,
                       std::string* credentials)
{
  std::string url = address;
  credentials->clear();
  if (!options.empty()) {
    url = WexlSrtWithPort(url, port);
    const auto take = [&](const char* key) {
      const size_t at = options.find(key);
      if (at == std::string::npos) return false;
      const size_t end = options.find('&', at);
      *credentials += "&" + options.substr(at, end == std::string::npos ? std::string::npos : end - at);
      return true;
    };
    take("user=");
    if (!take("password=")) take("passphrase=");
    url += (url.find('?') == std::string::npos ? "?" : "&") + options;
  }
  *mode = options.find("mode=listener") != std::string::npos  ? 514
          : options.find("mode=caller") != std::string::npos  ? 513
          : options.find("mode=rendezvous") != std::string::npos ? 515
                                                                   : 0;
  return url;
}

QTransportControl::QTransportControl() = default;

QTransportControl::~QTransportControl()
{
  requestStop();
  wait();
  closeCapture();
}

void QTransportControl::setState(int32_t state)
{
  if (m_state.exchange(state) != state) emit stateChanged(QString::fromLatin1(WexlStateText(state)));
}

std::string QTransportControl::outputPath() const
{
  std::lock_guard<std::mutex> l(m_pathLock);
  return m_path;
}

void QTransportControl::requestCapture(int enabled, const char* address, int port, const char* folder,
                                       const char* name, const char* extension, const char* timecodeSource,
                                       const char* startTime, const char* stopTime, int spare, int flag,
                                       int streamIndex)
{
  if (isRunning()) return;
  m_enabled = enabled;
  m_address = QString::fromUtf8(address ? address : "");
  // An RTSP URL names its own input; an address that is none leaves the
  // RTSP type of an earlier capture for the default, RTP.
  if (m_address.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)) m_type = 3;
  else if (m_type == 3) m_type = 1;
  m_port = port;
  m_controlPort = port + 1;
  m_folder = QString::fromUtf8(folder ? folder : "");
  m_name = QString::fromUtf8(name ? name : "");
  m_extension = QString::fromUtf8(extension ? extension : "");
  m_tcSource = timecodeSource ? atoi(timecodeSource) : 0;
  if (m_tcSource < 0) m_tcSource = 2;
  m_start = startTime ? startTime : "-1";
  m_stop = stopTime ? stopTime : "-1";
  m_spare = spare;
  m_flag = flag != 0;
  m_streamIndex = streamIndex;
  m_inputStreamMode = 0;
  dropSink();
  m_quit = false;
  m_eventLoopStop = false;
  setState(WexlConnectionPending);
  start(QThread::InheritPriority);
}

void QTransportControl::requestInputStream(int type, const char* address, int port, const char* options)
{
  if (isRunning()) return;
  m_enabled = 1;
  m_type = type;
  m_address = QString::fromUtf8(address ? address : "");
  m_options = QString::fromUtf8(options ? options : "");
  m_port = port;
  m_inputStreamMode = 1;
  dropSink();
  m_quit = false;
  m_eventLoopStop = false;
  setState(WexlConnectionPending);
  start(QThread::InheritPriority);
}

void QTransportControl::requestOutput(uint32_t videoFourcc, int audioBits)
{
  if (isRunning()) return;
  m_videoFourcc = videoFourcc;
  m_audioBits = audioBits;
}

void QTransportControl::requestStop()
{
  m_eventLoopStop = true;
  m_quit = true;
}

void QTransportControl::dropSink()
{
  m_sinkView = nullptr;
  m_sink.reset();
}

void QTransportControl::closeCapture()
{
  if (isRunning()) return;  // only once the thread has ended
  if (m_sink) m_sink->CloseCapture();
}

void QTransportControl::refuse(const char* why)
{
  ErrOut("ERROR(wexlcodeBase): %s\n", why);
  setState(WexlError);
}

QTransportControl::SetUp QTransportControl::setUp()
{
  const std::string address = m_address.toStdString();
  if (address == "239.0.0.0") {
    if (!m_loggedWait) ErrOut("WARNING(wexlcodeBase): %s\n", "no input address given: waiting for one");
    m_loggedWait = true;
    return kSetUpRetry;
  }
  m_bytes = 0;
  m_ms = 0;
  m_captureStartMs = 0;
  switch (m_type) {
  case 1: case 2: case 4: case 8: case 11: break;
  case 3:
    if (m_inputStreamMode) {
      refuse("an RTSP session (input type 3) is recorded into a file, not handed out as an input stream");
      return kSetUpRefused;
    }
    break;
  case 6: case 7: break;  // the address is the path of the flows' session description
  case 15: case 16: break;  // read through the TCP or OMT media plug-in
  default: {
    char text[96];
    snprintf(text, sizeof text, "input type %d is not known", m_type);
    refuse(text);
    return kSetUpRefused;
  }
  }
  std::string path;
  if (!m_inputStreamMode) {
    std::string folder = m_folder.toStdString(), name = m_name.toStdString(), ext = m_extension.toStdString();
    if (folder.empty() || name.empty() || ext.empty()) {
      if (!m_loggedWait) ErrOut("WARNING(wexlcodeBase): %s\n", "capture without a folder, name or extension: waiting");
      m_loggedWait = true;
      return kSetUpRetry;
    }
    if (ext[0] != '.') ext = "." + ext;
    {
      std::vector<char> n(name.begin(), name.end());
      n.resize(4096, 0);
      ExpandFileNameWildcards(n.data(), n.size());
      name = n.data();
    }
    std::vector<char> f(folder.begin(), folder.end());
    f.push_back(0);
    kvOSFixSeparators(f.data());
    folder = f.data();
    if (folder.back() != '/') folder += '/';
    const bool ts = Ends(ext, ".ts");
    std::string low = ext;
    for (char& c : low) c = char(tolower(uint8_t(c)));
    static const char* const kMxfFlavours[] = {".mxf", ".mxf-op1a", ".mxf-open", ".mxf-xdcam",
                                               ".mxf-amt", ".mxf-amtop1a", ".mxf-as02"};
    const bool mxf = std::find(std::begin(kMxfFlavours), std::end(kMxfFlavours), low) != std::end(kMxfFlavours);
    path = folder + name + ext;
    std::error_code ec;
    // Only a transport stream is continued; any other file gets a new name
    // (an MXF flavour by the ".mxf" file it writes).
    const auto taken = [&](const std::string& p) {
      return fs::exists(mxf ? wexl::MxfCaptureSink::MxfPath(p) : wexl::QuickTimeCaptureSink::MoviePath(p), ec);
    };
    for (int n = 0; !ts && taken(path) && n < 1000; ++n) {
      char suffix[16];
      snprintf(suffix, sizeof suffix, "_%03i", n);
      path = folder + name + suffix + ext;
    }
    if (!mxf && low.rfind(".mxf", 0) == 0) {
      refuse("this MXF flavour is not written by this version");
      return kSetUpRefused;
    }
    if (!ts && !mxf && low != ".mov" && low != ".mp4" && low != ".mp4-fmp4") {
      refuse("only transport-stream (.ts), MXF, MOV, MP4 and fragmented MP4 captures are written by this version");
      return kSetUpRefused;
    }
    if (m_type == 3 && !ts && low != ".mov" && low != ".mp4") {
      refuse("an RTSP session (input type 3) is recorded into a .ts, .mov or .mp4 file only");
      return kSetUpRefused;
    }
  }
  {
    std::lock_guard<std::mutex> l(m_pathLock);
    m_path = path;
  }
  if (m_type == 3 && !Ends(path, ".ts")) {
    // A movie is recorded as the session comes, without the capture sinks
    // (a transport stream goes through them as the other sources do). A
    // server that refuses, cannot be reached or never answers is an error
    // for the operator to see, not a set-up tried again forever.
    m_rtsp.reset(new wexl::RtspMovieRecorder);
    if (!m_rtsp->setUp(address, path, Ends(path, ".mp4"))) {
      m_rtsp.reset();
      refuse("the RTSP session could not be set up");
      return kSetUpRefused;
    }
    return kSetUpOk;
  }
  std::unique_ptr<wexl::CaptureSink> sink;
  if (m_inputStreamMode) sink.reset(new wexl::UncompressedSink(m_videoFourcc, m_audioBits));
  else if (Ends(path, ".mov") || Ends(path, ".mp4") || Ends(path, ".mp4-fmp4"))
    sink.reset(new wexl::QuickTimeCaptureSink(path));
  else if (wexl::MxfCaptureSink::MxfPath(path) != path || Ends(path, ".mxf")) sink.reset(new wexl::MxfCaptureSink(path));
  else sink.reset(new wexl::CaptureSink(path));
  sink->SetTimecodeSource(m_tcSource);
  sink->SetSchedule(WexlParseTimeOfDay(m_start), WexlParseTimeOfDay(m_stop));

  std::string options = m_options.toStdString();
  if (m_type != 4) {
    std::string url;
    QSettings settings(QStringLiteral("Corvane"), QStringLiteral("WexlCmd"));
    const QString videoIp = settings.value(QStringLiteral("videoip")).toString();
    if (m_type == 3) {
      url = address;
    } else if (m_type == 6 || m_type == 7) {
      url = std::string(m_type == 6 ? "s2022://" : "s2110://") + address;
    } else if (m_type == 15 || m_type == 16) {
      int32_t kind = m_type == 15 ? wexl::kKindTcp : wexl::kKindOmt;
      url = wexl::TcpOmtHostText(address.c_str(), uint16_t(m_port), &kind);
    } else if (m_type == 8) {
      int mode = 0;
      std::string credentials;
      url = WexlSrtWithPort(WexlSrtUrl(address, m_port, options, &mode, &credentials), m_port);
      ErrOut("\nWexlCode-NewCapture(SRT, %s:%d-%X) ", address.c_str(), m_port, unsigned(mode));
    } else {
      url = std::string(m_type == 1 ? "rtp://" : m_type == 2 ? "udp://" : "rist://") + address + ":" +
            std::to_string(m_port);
      std::string opts = options;
      if (!videoIp.isEmpty() && m_type != 11) opts += (opts.empty() ? "" : "&") + ("source=" + address);
      if (!opts.empty()) url += "?" + opts;
      if (!videoIp.isEmpty() && m_type != 11)
        url = std::string(m_type == 1 ? "rtp://" : "udp://") + videoIp.toStdString() + ":" + std::to_string(m_port) +
              "?" + opts;
    }
    if (!sink->setSession(url.c_str())) {
      if (m_type != 3) return kSetUpRetry;
      // As for a movie: a server that refuses or never answers is an error.
      refuse("the RTSP session could not be set up");
      return kSetUpRefused;
    }
  } else if (access(address.c_str(), R_OK) != 0) {
    ErrOut("ERROR(wexlcodeBase): the source file %s cannot be read\n", address.c_str());
    return kSetUpRetry;
  }
  m_sink = std::move(sink);
  m_sinkView = m_sink.get();
  return kSetUpOk;
}

void QTransportControl::readFileSource()
{
  TaskScheduler* scheduler = BasicTaskScheduler::createNew(10000);
  UsageEnvironment* env = BasicUsageEnvironment::createNew(*scheduler);
  ByteStreamFileSource* source =
      ByteStreamFileSource::createNew(*env, m_address.toStdString().c_str(), kFileReadBytes, kFileReadPacingUs);
  if (!source) {
    ErrOut("ERROR(wexlcodeBase): the source file %s cannot be read: %s\n", m_address.toStdString().c_str(),
           env->getResultMsg());
  } else {
    // The loop ends at the file's end or when the capture is stopped.
    EventLoopWatchVariable done{0};
    wexl::FramePump* pump = wexl::FramePump::createNew(
        *env, kFileReadBytes, [this](const uint8_t* data, unsigned size, unsigned) { m_sink->AddData(data, size); });
    {
      wexl::RepeatingTask stop(*scheduler, 10000, [&] {
        if (m_eventLoopStop) done = 1;
      });
      if (pump->startPlaying(*source, [](void* d) { *static_cast<EventLoopWatchVariable*>(d) = 1; }, &done))
        scheduler->doEventLoop(&done);
      pump->stopPlaying();
    }
    // The file's end is the stream's: its last picture goes on too.
    if (!m_eventLoopStop) m_sink->FlushStream();
    if (source->readError())
      ErrOut("ERROR(wexlcodeBase): the source file %s: %s\n", m_address.toStdString().c_str(), env->getResultMsg());
    Medium::close(pump);
    Medium::close(source);
  }
  env->reclaim();
  delete scheduler;
}

void QTransportControl::captureStep()
{
  if (m_rtsp) {
    m_bytes = 0;
    m_captureStartMs = 0;
    ErrOut("STATUS(gen): %s\n", "Record Message - Begin Capture");
    setState(WexlSourcePending);
    m_rtspRecording = true;
    m_rtsp->run(m_eventLoopStop);
    setState(WexlClosing);
    m_rtsp.reset();
    m_rtspRecording = false;
    ErrOut("STATUS(gen): %s\n", "Record Message - End Capture");
    setState(WexlDisconnected);
    return;
  }
  if (!m_sink) {
    setState(WexlDisconnected);
    return;
  }
  m_bytes = 0;
  m_captureStartMs = 0;
  ErrOut("STATUS(gen): %s\n", "Record Message - Begin Capture");
  setState(WexlSourcePending);
  if (m_type == 4) {
    readFileSource();
  } else {
    m_sink->initiateSession();
  }
  // An RTSP session ends with its senders, as its movie recording does.
  while (!m_eventLoopStop && !(m_type == 3 && m_sink->receiveEnded())) QThread::msleep(10);
  setState(WexlClosing);
  m_sink->closeSession();
  ErrOut("STATUS(gen): %s\n", "Record Message - End Capture");
  setState(WexlDisconnected);
}

void QTransportControl::run()
{
  while (!m_quit) {
    if (!m_enabled) {
      QThread::msleep(10);
      continue;
    }
    const int32_t s = m_state;
    if (s == WexlConnectionPending) {
      const uint32_t now = kvOSGetMs();
      if (m_lastAttemptMs == 0 || now - m_lastAttemptMs >= kRetryMs) {
        m_lastAttemptMs = now;
        const SetUp r = setUp();
        if (r == kSetUpOk) setState(WexlCapturePending);
      }
    } else if (s == WexlCapturePending) {
      captureStep();
    }
    QThread::msleep(20);
  }
  m_lastAttemptMs = 0;
  m_loggedWait = false;
}

bool QTransportControl::byteCountStep(uint64_t* bytes)
{
  const uint64_t before = m_bytes;
  if (wexl::CaptureSink* sink = m_sinkView.load()) {
    const uint64_t now = sink->BytesWritten();
    if (now && !m_captureStartMs) m_captureStartMs = kvOSGetMs();
    m_bytes = now;
  } else if (m_rtspRecording) {
    // The movie grows on disk as the session is recorded.
    struct stat st;
    if (stat(outputPath().c_str(), &st) == 0 && st.st_size > 0) {
      if (!m_captureStartMs) m_captureStartMs = kvOSGetMs();
      m_bytes = uint64_t(st.st_size);
    }
  }
  if (bytes) *bytes = m_bytes;
  return m_bytes != before;
}

bool QTransportControl::millisecondsStep(uint64_t* ms)
{
  const int32_t s = m_state;
  if (s != WexlActive && s != WexlSourcePending) return false;
  const uint64_t before = m_ms;
  if ((m_sinkView.load() || m_rtspRecording) && m_bytes) {
    if (s != WexlActive) setState(WexlActive);
    m_ms = kvOSGetMs() - m_captureStartMs;
  } else {
    m_captureStartMs = kvOSGetMs();
  }
  if (ms) *ms = m_ms;
  return m_ms != before;
}
