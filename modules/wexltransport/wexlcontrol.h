// QTransportControl: the worker behind one wxt handle. A thread that holds
// the capture or input request, makes the capture sink the output's
// extension asks for, opens the input its type names (1 RTP and 2 UDP
// carrying a transport stream, 4 a transport-stream file, 8 SRT, 11 RIST;
// 3, an RTSP session, is recorded straight into a MOV or MP4),
// runs the capture until it is told to stop and signals each change of
// state as its text. Types this version does not receive (6 and 7
// ST 2022 / ST 2110, 15 TCP, 16 OMT) and outputs it does not write (MXF,
// fragmented MP4, MOV, MP4, elementary streams) are refused at set-up with
// a log line and the state Error.
#pragma once

#include <stdint.h>

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace wexl {
class CaptureSink;
class RtspMovieRecorder;
}

enum WexlState : int32_t {
  WexlUnknown = -1,
  WexlIdle = 0,
  WexlActive = 1,
  WexlConnectionPending = 2,
  WexlClosing = 3,
  WexlDisconnected = 4,
  WexlCapturePending = 5,
  WexlSourcePending = 6,
  WexlError = 7,
  WexlNotFound = 8,
  WexlInvalid = 9,
};
const char* WexlStateText(int32_t state);

// "HH:MM:SS:FF" as BCD with the frames in the low byte; kNoTime for "-1" or
// a text that is not a time.
uint32_t WexlParseTimeOfDay(const std::string& text);
// The SRT name of an input: address, port and options as the board splits
// them. Sets *mode (514 listener, 513 caller, 515 rendezvous, 0) and
// *credentials ("&user=..&password=..").
std::string WexlSrtUrl(const std::string& address, int port, const std::string& options, int* mode,
                       std::string* credentials);
// "srt://" in front unless present and ":port" after the host unless it
// has one (a bracketed IPv6 host's colons are not a port).
std::string WexlSrtWithPort(std::string url, int port);

class QTransportControl : public QThread {
  Q_OBJECT
public:
  QTransportControl();
  ~QTransportControl() override;

  // Requests; each only while the thread does not run.
  void requestCapture(int enabled, const char* address, int port, const char* folder, const char* name,
                      const char* extension, const char* timecodeSource, const char* startTime, const char* stopTime,
                      int spare, int flag, int streamIndex);
  void requestInputStream(int type, const char* address, int port, const char* options);
  void requestOutput(uint32_t videoFourcc, int audioBits);
  // Sets the stop flags; the caller then joins the thread (wait) and ends
  // the capture (closeCapture) on its own thread.
  void requestStop();
  void closeCapture();

  int32_t state() const { return m_state.load(); }
  void setState(int32_t state);
  wexl::CaptureSink* sink() const { return m_sinkView.load(); }
  // The path of the file being written (after set-up).
  std::string outputPath() const;
  int32_t inputType() const { return m_type; }
  uint32_t videoFourcc() const { return m_videoFourcc; }
  int audioBits() const { return m_audioBits; }

  // The handle's timer steps: each writes its counter and answers whether
  // it changed.
  bool byteCountStep(uint64_t* bytes);
  bool millisecondsStep(uint64_t* ms);

signals:
  void stateChanged(QString text);

protected:
  void run() override;

private:
  enum SetUp { kSetUpOk, kSetUpRetry, kSetUpRefused };
  SetUp setUp();
  void captureStep();
  // Feeds the file source to the sink until its end or a stop.
  void readFileSource();
  void refuse(const char* why);

  QString m_folder, m_name, m_address{"239.0.0.0"}, m_extension, m_interface{"0.0.0.0"}, m_options;
  int m_type = 1, m_port = 5004, m_controlPort = 5005;
  uint32_t m_videoFourcc = 0;
  int m_audioBits = 16;
  std::atomic<int32_t> m_state{WexlIdle};
  int m_enabled = 1, m_inputStreamMode = 0, m_streamIndex = 1, m_tcSource = 0;
  std::string m_start{"-1"}, m_stop{"-1"};
  int m_spare = 1024;
  bool m_flag = false;
  std::string m_path;
  mutable std::mutex m_pathLock;
  // Made by the controller's thread; replaced or freed only while it does
  // not run. Other threads read it through the view.
  std::unique_ptr<wexl::CaptureSink> m_sink;
  std::atomic<wexl::CaptureSink*> m_sinkView{nullptr};
  void dropSink();
  std::atomic<bool> m_eventLoopStop{false}, m_quit{false};
  // The RTSP road (type 3): made by the set-up, run by the capture step.
  std::unique_ptr<wexl::RtspMovieRecorder> m_rtsp;
  std::atomic<bool> m_rtspRecording{false};
  std::atomic<uint64_t> m_bytes{0}, m_ms{0}, m_captureStartMs{0};
  uint32_t m_lastAttemptMs = 0;
  bool m_loggedWait = false;
};
