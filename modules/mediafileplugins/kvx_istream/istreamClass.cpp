#include "istreamClass.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "clipcore.h"
#include "clipinfo.h"
#include "istreamreaders.h"
#include "codecinfo.h"
#include "kvconfigkeys.h"
#include "kvresult.h"
#include "kvutil.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "xjqutil.h"

using namespace UMC;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kFccYuv2 = XJQ_FCC('y', 'u', 'v', '2');
constexpr const char* kKey = "Brantor\\PlugIns\\kvx_iStream";
// Read and write type bit: the stream's compressed packets, not decoded data.
constexpr uint32_t kPackets = 0x01000000u;
// Streams larger than this are not walked at open: their picture count
// comes from the stream's duration and rate, and jumps count pictures by
// their times.
constexpr int64_t kIndexLimit = int64_t(4) << 30;
// A growing file whose size has stood still this long is taken as whole, as
// the watch folders take an arriving one: an outside writer sends the host
// no word that it has ended.
constexpr int64_t kSettledMs = 10000;

// Whether another process holds the file open for writing: a read lease is
// refused then (where no lease can be tried, the answer is no).
bool heldForWriting(const char* path)
{
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = false;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  else held = errno == EAGAIN || errno == EBUSY;
  ::close(fd);
  return held;
}

int64_t steadyMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Decoded packets a sound jump passes over before its samples count: the
// decoders' history (AAC's overlapping windows, MPEG audio's reservoir).
constexpr int kAudioRunIn = 2;

void warning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_iStream): %s\n", text); }
void caution(const char* text) { ErrFmtOut(0x40000000u, 0, 0, "CAUTION(kvx_iStream): %s\n", text); }

uint32_t setting(const char* name, uint32_t def, bool writeBack = true)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 0) != 0) {
    v = def;
    if (writeBack) kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 1);
  }
  return v;
}

bool isNetworkSource(const char* name) { return strncasecmp(name, "udp://", 6) == 0; }

bool has(const char* s, const char* part) { return strstr(s, part) != nullptr; }

// Rate, scale and timecode type of a reported frame rate.
void rateOf(double f, bool h264, int width, int height, uint32_t* rate, uint32_t* scale, int32_t* tcType)
{
  *scale = 1;
  if (f == 0) f = 24;
  if (f > 100 && h264) {
    // Field rates read as frame rates. A 576-line picture is 25 frames a
    // second, not 24.
    if (width == 720 && height == 576) *rate = 25, *tcType = 8;
    else *rate = 30000, *scale = 1001, *tcType = 4;
    return;
  }
  if (f < 23) *rate = uint32_t(f);
  else if (f < 24) *rate = 24000, *scale = 1001, *tcType = 128;
  else if (f == 24) *rate = 24, *tcType = 1;
  else if (fabs(f - 25) < 0.01) *rate = 25, *tcType = 8;
  else if (f < 30) *rate = 30000, *scale = 1001, *tcType = 4;
  else if (f == 30) *rate = 30, *tcType = 2;
  else if (fabs(f - 50) < 0.01) *rate = 50, *tcType = 8;
  else if (f < 60) *rate = 60000, *scale = 1001, *tcType = 4;
  else if (f == 60) *rate = 60, *tcType = 2;
  else *rate = uint32_t(f);
  if (*rate == 0) *rate = 24;
}

// The system stream of a splitter, with the file-type code, type name and
// codec code an open gives it.
struct SystemKind {
  uint32_t fileType;
  const char* name;
  uint32_t codec;  // 0: as the video track says
};

// A picture packet of the stream as its container times it.
struct StoredPicture {
  double pts;   // seconds; -1 when the packet carries none
  double dts;   // seconds; -1 none
  int type;     // MPEG-2 picture_coding_type (1 I, 2 P, 3 B); 0 not known
};

int mpeg2PictureType(const std::vector<uint8_t>& b)
{
  for (size_t i = 0; i + 6 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) return (b[i + 5] >> 3) & 7;
  return 0;
}

// Whether an H.264 access unit is an IDR picture: its first slice's unit
// type. Only after one do the pictures come out in the order they are
// counted from it.
bool h264Idr(const std::vector<uint8_t>& b)
{
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      const int type = b[i + 3] & 0x1F;
      if (type == 5) return true;
      if (type == 1) return false;
      i += 2;
    }
  return false;
}

uint64_t tailOf(const std::vector<uint8_t>& b)
{
  uint64_t v = 0;
  for (size_t i = b.size() > 8 ? b.size() - 8 : 0; i < b.size(); ++i) v = v << 8 | b[i];
  return v;
}

// MPEG-1/2 presentation order from the picture types: a B picture is shown
// as it is decoded, an anchor when the next anchor is. False when a type
// is not known.
bool anchorOrder(const std::vector<StoredPicture>& p, std::vector<int32_t>* shown)
{
  shown->assign(p.size(), -1);
  int32_t next = 0;
  int64_t anchor = -1;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].type < 1 || p[i].type > 3) return false;
    if (p[i].type == 3) {
      (*shown)[i] = next++;
      continue;
    }
    if (anchor >= 0) (*shown)[size_t(anchor)] = next++;
    anchor = int64_t(i);
  }
  if (anchor >= 0) (*shown)[size_t(anchor)] = next;
  return true;
}

// The presentation time of every picture. A program stream muxer leaves
// the time out of a packet now and then: a B picture is shown when it is
// decoded, an anchor when the next anchor is decoded. False when more than
// a few packets lack one (an elementary stream's anchors carry none: its
// times are the parser's guesses, which seeks cannot find).
bool presentationTimes(const std::vector<StoredPicture>& p, std::vector<double>* out)
{
  out->clear();
  size_t timed = 0;
  bool reordered = false;
  for (const StoredPicture& x : p) {
    if (x.pts < 0) continue;
    ++timed;
    if (x.dts >= 0 && x.pts > x.dts + 1e-6) reordered = true;
  }
  if (p.empty() || timed * 10 < p.size() * 9) return false;
  const auto anchor = [&](const StoredPicture& x) {
    if (x.type == 1 || x.type == 2) return true;
    if (x.type == 3) return false;
    return x.pts >= 0 && x.dts >= 0 && x.pts > x.dts + 1e-6;
  };
  out->reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const StoredPicture& x = p[i];
    if (x.pts >= 0) {
      out->push_back(x.pts);
      continue;
    }
    if (x.dts < 0) return false;
    double t = x.dts;
    if (reordered && x.type != 3) {
      t = -1;
      for (size_t k = i + 1; k < p.size() && t < 0; ++k)
        if (anchor(p[k]) && p[k].dts >= 0) t = p[k].dts;
      // The last anchor: shown after every picture decoded before it.
      if (t < 0) {
        t = x.dts;
        for (const StoredPicture& y : p) t = std::max(t, y.pts);
        t += p.size() > 1 && p.back().dts > p.front().dts ? (p.back().dts - p.front().dts) / double(p.size() - 1) : 0;
      }
    }
    out->push_back(t);
  }
  return true;
}

SystemKind systemOf(const char* format, uint32_t videoType)
{
  if (!strcmp(format, "mpeg"))
    return videoType == VIDEO_MPEG1 ? SystemKind{150, "MPEG 1 Program", 0x3147504Du}
                                    : SystemKind{154, "MPEG 2 Program", 0x3230676Du};
  if (!strcmp(format, "m4v")) return {157, "MPEG 4 Vidoe", 0x61766331u};
  if (!strcmp(format, "mp3") || !strcmp(format, "aac") || !strcmp(format, "ac3")) return {80, "MPEG 1 Audio", 0};
  // Elementary video streams go by their own kind and record, not as a
  // transport stream.
  if (!strcmp(format, "mpegvideo"))
    return videoType == VIDEO_MPEG1 ? SystemKind{152, "MPEG 1 Video", 0x3147504Du}
                                    : SystemKind{152, "MPEG 2 Video", 0x3230676Du};
  if (!strcmp(format, "h264")) return {123, "H-264", 0x61766331u};
  if (!strcmp(format, "vc1")) return {133, "VC1 Video", 0};
  if (!strcmp(format, "cavsvideo")) return {160, "AVS Video", 0};
  return {155, "MPEG 2 Transport", 0x3230676Du};
}

}  // namespace

CMFiStream::CMFiStream(uint32_t openArg) : CAMediaFile(openArg), m_fileTypeCode(openArg & 0xFFFFu)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = 720;
  v.bmi.height = 486;
  v.bmi.bitCount = 16;
  v.bmi.compression = v.fccHandler = kFccYuv2;
  v.bmi.sizeImage = 699840;
  v.bytesPerLine = 1440;
  v.suggestedBufferSize = 874080;
  v.rate = m_sysInfo.rate = 30000;
  v.scale = m_sysInfo.scale = 1001;
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "iStream");
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "iStream");
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "iStream");
  m_sysInfo.ioAlignment = 512;
  m_defaultTcType = setting("DefaultTCType", 2);
  m_ac3DownMix = setting("AC3DownMix", 1);
  m_ntscVobForce2398 = setting("NTSCVobForce2398", 0);
  m_useCaptionPTS = setting("UseCaptionPTS", 1);
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(m_defaultTcType);
}

CMFiStream::~CMFiStream() { Close(); }

uint32_t CMFiStream::Close()
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t written = finishWriter();
  // A read waiting for a growing file or a socket in another thread ends.
  for (Transcoder* t : {m_videoPipeline.get(), m_audioPipeline.get()})
    if (t)
      for (DataReader* r : {t->m_videoReader.get(), t->m_audioReader.get()})
        if (r) r->m_stop = true;
  m_videoPipeline.reset();
  m_audioPipeline.reset();
  clipInfoRelease(&m_clipInfo);
  if (m_ruZuvor) ruZuvorClose(m_ruZuvor);
  m_ruZuvor = nullptr;
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      m_streams[i] = nullptr;
    }
  m_pictureTimes.clear();
  m_filledTimes.clear();
  m_packets.clear();
  m_keyPackets.clear();
  m_packetAt = m_packetSought = m_packetFirst = -1;
  m_shownFrom = -1;
  m_pcm.clear();
  m_stereoCache.clear();
  m_stereoStart = m_stereoCount = 0;
  m_framePicture.clear();
  m_held.clear();
  m_heldPicture = -1;
  m_audioResync = false;
  m_packetNext = -1;
  m_videoPacketNext = -1;
  m_liveCopy.clear();
  m_pictures = 0;
  m_nextPicture = m_lastNumber = m_liveShown = m_pcmStart = -1;
  m_keepWaiting = true;
  m_tailHeld = false;
  m_indexedSize = 0;
  m_indexedAtMs = 0;
  m_videoEnd = m_audioEnd = false;
  m_sampleRate = m_channels = 0;
  m_bits = 16;
  m_audioLength = 0;
  if (m_isOpen) m_setClose();
  return written;
}

void CMFiStream::stopWaiting()
{
  m_keepWaiting = false;
  // A live source's reader: its waiting read ends.
  if (m_network)
    for (Transcoder* t : {m_videoPipeline.get(), m_audioPipeline.get()})
      if (t && t->m_videoReader) t->m_videoReader->m_stop = true;
}

uint32_t CMFiStream::SetMode(MEDIACMD* cmd)
{
  const uint32_t r = CAMediaFile::SetMode(cmd);
  // Command 19: the source grows no more; a wait for it ends.
  if (cmd && cmd->command == 19) stopWaiting();
  return r;
}

uint32_t CMFiStream::SetActive(int active, long value)
{
  const uint32_t r = CAMediaFile::SetActive(active, value);
  if (!active) {
    stopWaiting();
    std::lock_guard<std::recursive_mutex> l(m_ioLock);
    m_held.clear();
    m_heldPicture = -1;
  }
  return r;
}

uint32_t CMFiStream::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) {
    if (!m_streams[0]) {
      if (!rec) return 0;
      ErrMsgOut(KVERR_MF_FORMAT, "kviStream", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return m_vidInfo.suggestedBufferSize;
    return writeVideo(frame, count, (type & kPackets) || (rec->flags & kPackets), rec);
  }
  if (kind == MF_READ_AUDIO) {
    const uint32_t channel = findChannel(channelMask, nullptr, 0);
    const uint32_t pair = channel == XJQ_NO_CHANNEL ? MF_AUDIO_STREAMS : channel / 2;
    if (pair >= MF_AUDIO_STREAMS || !m_streams[MF_AUDIO_STREAM_BASE + pair]) {
      if (!rec) return 0;
      ErrMsgOut(KVERR_MF_FORMAT, "kviStream", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return m_audioBytesPerFrame;
    return writeAudio(frame, count, pair, (type & kPackets) || (rec->flags & kPackets), rec);
  }
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}

uint32_t CMFiStream::Probe(const char* path, uint32_t flags)
{
  if (!path || !*path || isNetworkSource(path)) return MF_CHECK_TAKE;
  if (flags & MF_CHECK_CREATE) return MF_CHECK_TAKE;
  if (!kvOSFileExists(path)) return MF_CHECK_REFUSE;
  Transcoder trial;
  TranscoderParams p;
  p.source = path;
  p.audioOutputType = 0x220;
  p.videoOutputType = 1;
  p.outputSystemType = 0x12C0;
  if (trial.Init(p) != UMC_OK) {
    ErrOut("kvx_iStream - failed to initialize transcoder");
    return MF_CHECK_REFUSE;
  }
  return trial.m_videoTrack >= 0 || trial.m_audioTrack >= 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

uint32_t CMFiStream::failOpen(uint32_t result)
{
  m_videoPipeline.reset();
  m_audioPipeline.reset();
  return result;
}

uint32_t CMFiStream::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                          uint32_t flagsAndAttributes, uint32_t fileType)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if (!name || !*name) return KVERR_MF_CANNOT_OPEN;
  m_defaultTcType = setting("DefaultTCType", 2, false);
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(m_defaultTcType);
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0)
    return KVERR_MF_CANNOT_OPEN;
  if (m_fCreateFile()) {
    // Written by the encoders and the muxer from the first Write on.
    if (kvOSFileExists(name)) kvOSDeleteFile(name);
    m_out = UMC::WriterParams();
    m_out.path = name;
    m_writerStarted = m_writerFailed = false;
    m_framesWritten = 0;
    m_audioMask = (fileType & 0x200000u) ? 0 : 3;
    return 0;
  }
  return openRead(name);
}

bool CMFiStream::openPipelines(const char* name)
{
  m_network = isNetworkSource(name);
  TranscoderParams p;
  p.source = name;
  p.videoOutputType = 1;
  p.outputSystemType = 0x12C0;
  p.ac3StereoDownMix = m_ac3DownMix != 0;
  m_videoPipeline = std::make_unique<Transcoder>();
  m_videoPipeline->m_networkSource = m_network;
  if (m_videoPipeline->Init(p) != UMC_OK) {
    ErrOut("kvx_iStream - failed to initialize transcoder");
    return false;
  }
  if (!m_useCaptionPTS && m_videoPipeline->m_lpVideoDecoder) m_videoPipeline->m_lpVideoDecoder->SetCaptionsInDecodeOrder(true);
  // Sound has a pipeline of its own on the same file, so that pictures
  // and sound move independently; a live source's joins the group a
  // second time.
  if (m_videoPipeline->m_audioTrack >= 0) {
    TranscoderParams a = p;
    a.videoOutputType = 0;
    a.audioOutputType = 0x220;
    m_audioPipeline = std::make_unique<Transcoder>();
    m_audioPipeline->m_networkSource = m_network;
    if (m_audioPipeline->Init(a) != UMC_OK || m_audioPipeline->m_audioTrack < 0 || !m_audioPipeline->m_lpAudioDecoder) {
      warning("Unable to get initial audio from stream");
      m_audioPipeline.reset();
    }
  }
  // Each splitter keeps only the track it is read for.
  Transcoder* v = m_videoPipeline.get();
  for (size_t i = 0; i < v->m_lpVideoSplitter->Tracks().size(); ++i)
    v->m_lpVideoSplitter->EnableTrack(uint32_t(i), int(i) == v->m_videoTrack);
  if (m_audioPipeline) {
    Transcoder* a = m_audioPipeline.get();
    for (size_t i = 0; i < a->m_lpAudioSplitter->Tracks().size(); ++i)
      a->m_lpAudioSplitter->EnableTrack(uint32_t(i), int(i) == a->m_audioTrack);
  }
  if (v->m_videoTrack < 0) m_videoPipeline.reset();
  return true;
}

uint32_t CMFiStream::openRead(const char* name)
{
  if (!openPipelines(name)) return failOpen(kFail);
  if (!m_videoPipeline && !m_audioPipeline) {
    ErrOut("kvx_iStream - no audio for video tracks available");
    return failOpen(uint32_t(-11));
  }
  const Splitter* split = m_videoPipeline ? m_videoPipeline->m_lpVideoSplitter : m_audioPipeline->m_lpAudioSplitter;
  const uint32_t videoType = m_videoPipeline ? m_videoPipeline->m_videoInfo.type : 0;
  if (!m_videoPipeline && !has(name, ".mp3") && !has(name, ".ac3") && !has(name, ".aac") && !has(name, ".mp2") &&
      !has(name, ".MP3") && !has(name, ".AAC"))
    return failOpen(kFail);
  const SystemKind kind = systemOf(split->FormatName(), videoType);
  m_fileType = kind.fileType;
  m_sysInfo.fileType = m_vidInfo.fileType = kind.fileType;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", kind.name);
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", kind.name);
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", kind.name);
  indexStream();
  if (m_videoPipeline) setupVideo();
  if (!m_streams[0] && m_videoPipeline) return failOpen(KVERR_MF_NO_STREAM_HOLDER);
  if (m_audioPipeline) {
    const uint32_t r = setupAudio();
    if (r) return failOpen(r);
  }
  if (!m_streams[0] && !m_streams[MF_AUDIO_STREAM_BASE]) {
    warning("No audio or video found in istream");
    return failOpen(kFail);
  }
  if (!m_videoPipeline) {
    // Sound alone: frames at the record's rate.
    const double fps = double(m_vidInfo.rate) / m_vidInfo.scale;
    m_vidInfo.length = uint32_t(ceil(double(m_audioLength) / m_sampleRate * fps));
  }
  m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length;
  m_sysInfo.framePeriodUs = uint32_t(1e6 * m_vidInfo.scale / m_vidInfo.rate);
  m_sysInfo.width = m_vidInfo.bmi.width;
  m_sysInfo.height = abs(m_vidInfo.bmi.height);
  m_sysInfo.rate = m_vidInfo.rate;
  m_sysInfo.scale = m_vidInfo.scale;
  m_sysInfo.largestFrame = m_vidInfo.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  startTimecode();
  mfSetMediaInfo(name, this);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_iStream(%s)  ", name);
  return 0;
}

void CMFiStream::indexStream(bool stable)
{
  const int64_t before = kvOSGetFileSizeName(m_fileName);
  if (m_network || before > kIndexLimit) return;
  // A splitter of its own, so that the pipelines stay at their start.
  auto walk = [&](int track, const std::function<void(const MediaData&)>& each) {
    KVOSReader reader;
    FileReaderParams p;
    const size_t n = strnlen(m_fileName, sizeof m_fileName);
    if (n >= sizeof p.m_file_name) return;
    memcpy(p.m_file_name, m_fileName, n + 1);
    Splitter s;
    if (reader.Init(&p) != UMC_OK || s.Init(&reader) != UMC_OK) return;
    for (size_t i = 0; i < s.Tracks().size(); ++i) s.EnableTrack(uint32_t(i), int(i) == track);
    MediaData d;
    while (s.GetNextData(uint32_t(track), &d) == UMC_OK) each(d);
  };
  if (m_videoPipeline) {
    std::vector<StoredPicture> pictures;
    const uint32_t codec = m_videoPipeline->m_videoInfo.type;
    const bool mpeg12 = codec == VIDEO_MPEG1 || codec == VIDEO_MPEG2;
    m_packets.clear();
    m_keyPackets.clear();
    bool placed = false;
    std::vector<bool> idr;
    walk(m_videoPipeline->m_videoTrack, [&](const MediaData& d) {
      if (d.buffer.empty()) return;
      const int type = mpeg12 ? mpeg2PictureType(d.buffer) : 0;
      pictures.push_back({d.presentation ? d.start : -1, d.decode, type});
      placed = placed || d.pos >= 0;
      const bool key = mpeg12 ? type == 1 : d.key;
      m_packets.push_back({d.pos, uint32_t(d.buffer.size()), tailOf(d.buffer), -1, key});
      if (codec == VIDEO_H264) idr.push_back(h264Idr(d.buffer));
    });
    std::vector<double> times;
    const bool presentation = presentationTimes(pictures, &times);
    // H.264 pictures are counted on from an IDR picture only; with times,
    // from the demuxer's key pictures (recovery points) as well.
    if (codec == VIDEO_H264 && !presentation)
      for (size_t i = 0; i < m_packets.size(); ++i) m_packets[i].key = idr[i];
    // The packets' numbers: by their times; else MPEG-1/2 by the picture
    // types; else an H.264 IDR picture is preceded by every picture decoded
    // before it, and the ones after it are counted from it.
    std::vector<int32_t> shown;
    if (presentation) {
      std::vector<std::pair<double, uint32_t>> order(times.size());
      for (size_t i = 0; i < times.size(); ++i) order[i] = {times[i], uint32_t(i)};
      std::sort(order.begin(), order.end());
      shown.resize(times.size());
      for (size_t r = 0; r < order.size(); ++r) shown[order[r].second] = int32_t(r);
    } else if (!mpeg12 || !anchorOrder(pictures, &shown)) {
      shown.assign(pictures.size(), -1);
      if (codec == VIDEO_H264)
        for (size_t i = 0; i < m_packets.size(); ++i)
          if (m_packets[i].key) shown[i] = int32_t(i);
    }
    for (size_t i = 0; i < m_packets.size(); ++i) {
      m_packets[i].shown = shown[i];
      if (m_packets[i].key && shown[i] >= 0) m_keyPackets.push_back(uint32_t(i));
    }
    std::sort(m_keyPackets.begin(), m_keyPackets.end(),
              [&](uint32_t a, uint32_t b) { return m_packets[a].shown < m_packets[b].shown; });
    if (!placed || m_keyPackets.empty()) {
      m_packets.clear();
      m_keyPackets.clear();
    }
    m_filledTimes.clear();
    if (presentation)
      for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].pts < 0) m_filledTimes[llround(pictures[i].dts * 1e6)] = times[i];
    // A file first walked while its writer still has it open ends in a
    // picture whose bytes are still coming.
    const bool growing = !stable && (kvOSGetFileSizeName(m_fileName) != before ||
                                     (m_indexedSize ? before != m_indexedSize : heldForWriting(m_fileName)));
    m_tailHeld = growing;
    if (presentation && !times.empty()) {
      std::sort(times.begin(), times.end());
      // A stream cut inside a group of pictures (a file still being
      // written) ends with pictures whose neighbours are missing: the
      // pictures after a gap near the end are not counted, nor, while the
      // file grows, the last two.
      const double frame = m_fps > 0 ? 1.0 / m_fps : times.size() > 1 ? (times.back() - times.front()) / double(times.size() - 1) : 0;
      size_t n = times.size();
      for (size_t k = times.size() > 16 ? times.size() - 16 : 1; k < times.size(); ++k)
        if (frame > 0 && times[k] - times[k - 1] > 1.5 * frame) {
          n = k;
          break;
        }
      if (growing) n = n > 2 ? n - 2 : 0;
      times.resize(n);
      m_pictureTimes = std::move(times);
      m_pictures = uint32_t(m_pictureTimes.size());
    } else {
      m_pictures = uint32_t(growing && pictures.size() > 2 ? pictures.size() - 2 : pictures.size());
    }
  }
  if (before != m_indexedSize) m_indexedAtMs = steadyMs();
  m_indexedSize = before;
  if (m_audioPipeline) {
    double first = -1, last = -1, lastEnd = -1, step = 0;
    uint64_t skipped = 0;
    uint32_t lead = 0;
    const bool lpcm = m_audioPipeline->m_audioInfo.type == UMC::AUDIO_LPCM;
    uint64_t lpcmBytes = 0;
    m_lpcmBytes.clear();
    walk(m_audioPipeline->m_audioTrack, [&](const MediaData& d) {
      if (lpcm && d.buffer.size() > 3) {
        if (!m_lpcmGroupBytes) {
          const uint32_t ch = (d.buffer[1] & 7u) + 1, bits = 16 + ((d.buffer[1] >> 6) & 3u) * 4;
          m_lpcmGroupSamples = bits == 16 ? 1 : 2;
          m_lpcmGroupBytes = ch * bits * m_lpcmGroupSamples / 8;
        }
        if (d.start >= 0) m_lpcmBytes.emplace_back(d.start, lpcmBytes);
        lpcmBytes += d.buffer.size() - 3;
      }
      if (d.buffer.empty() || d.start < 0) return;
      if (first < 0) first = d.start, lead = d.skipStart;
      skipped += uint64_t(d.skipStart) + d.skipEnd;
      if (last >= 0 && d.start > last) step = d.start - last;
      last = d.start;
      lastEnd = std::max(lastEnd, d.end >= 0 ? d.end : d.start + step);
    });
    if (first >= 0) {
      m_audioStartTime = first;
      m_leadSkip = lead;
      const int64_t n = llround((lastEnd - first) * m_audioPipeline->m_audioInfo.sampleRate) - int64_t(skipped);
      m_audioLength = uint64_t(std::max<int64_t>(n, 0));
    }
    if (lpcm && m_lpcmGroupBytes) {
      std::sort(m_lpcmBytes.begin(), m_lpcmBytes.end());
      m_audioLength = lpcmBytes / m_lpcmGroupBytes * m_lpcmGroupSamples;
    } else {
      m_lpcmBytes.clear();
    }
  }
}

void CMFiStream::setupVideo()
{
  Transcoder* t = m_videoPipeline.get();
  const SplitterTrack& vt = t->m_videoInfo;
  m_width = vt.width ? vt.width : 1920;
  m_height = vt.height ? vt.height : 1080;
  uint32_t rate = 0, scale = 1;
  int32_t tcType = m_tcType;
  double f = vt.frameRate;
  if (m_height == 480 && m_width < 720 && has(m_fileName, ".vob") && m_ntscVobForce2398) f = 23.98;
  // A narrow PAL picture (352, 480, 544 wide) is shown on the full raster.
  if (m_height == 576 && m_width < 720) {
    m_width = 720;
    if (t->m_lpVideoDecoder) t->m_lpVideoDecoder->SetOutputWidth(m_width);
  }
  rateOf(f, vt.type == VIDEO_H264, m_width, m_height, &rate, &scale, &tcType);
  m_tcType = m_ltcTcType = m_vitcTcType = tcType;
  m_fps = double(rate) / scale;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = m_width;
  v.bmi.height = m_height;
  v.bmi.bitCount = 16;
  v.bmi.planes = 1;
  v.bmi.compression = v.fccHandler = kFccYuv2;
  v.bmi.sizeImage = uint32_t(m_width) * uint32_t(m_height) * 2;
  v.bytesPerLine = uint32_t(m_width) * 2;
  v.suggestedBufferSize = uint32_t(m_width) * uint32_t(m_height + 16) * 4;
  v.frame.right = m_width;
  v.frame.bottom = m_height;
  v.rate = rate;
  v.scale = scale;
  xjqSetVideoColour(&v, xjqColourOfCodes(vt.fullRange, vt.colourPrimaries, vt.colourTransfer, vt.colourMatrix));
  m_sysInfo.dataRate = uint32_t(vt.bitRate / 8);
  mapFrames();
  uint32_t length = frameCount();
  if (m_network) length = kFail;  // a live source: unknown
  else if (!length) length = uint32_t(llround(t->m_lpVideoSplitter->Duration() * m_fps));
  v.length = length;
  m_firstVideoTime = m_pictureTimes.empty() ? t->m_lpVideoSplitter->StartTime() : m_pictureTimes[0];
  tagMFSTREAMHOLDER* holder = m_AllocAStream();
  if (!holder) {
    ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
    return;
  }
  holder->kind = MFSTREAM_VIDEO;
  holder->format.video = v;
  m_streams[0] = holder;
  m_videoMask = 1;
  m_aspectCode = vidGetAspectRatio(&m_vidInfo);
  if (fccGetDrFlagsVideo(&m_vidInfo)) holder->format.video.pictureFlags = m_vidInfo.pictureFlags;
  m_nextPicture = 0;
}

void CMFiStream::mapFrames()
{
  m_framePicture.clear();
  m_held.clear();
  m_heldPicture = -1;
  const std::vector<double>& t = m_pictureTimes;
  if (m_fps <= 0 || t.size() < 2) return;
  const double d = 1.0 / m_fps;
  bool gap = false;
  for (size_t k = 1; k < t.size() && !gap; ++k) gap = t[k] - t[k - 1] > 1.5 * d;
  if (!gap) return;
  const double span = (t.back() - t.front()) * m_fps;
  if (span > 4.0 * double(t.size())) return;  // times that are no clock of the pictures
  m_framePicture.resize(size_t(llround(span)) + 1);
  size_t k = 0;
  for (size_t n = 0; n < m_framePicture.size(); ++n) {
    const double due = t.front() + double(n) * d + 0.5 * d;
    while (k + 1 < t.size() && t[k + 1] <= due) ++k;
    m_framePicture[n] = uint32_t(k);
  }
}

uint32_t CMFiStream::setupAudio()
{
  Transcoder* t = m_audioPipeline.get();
  m_sampleRate = uint32_t(t->m_audioInfo.sampleRate);
  if (!m_sampleRate || !t->m_audioInfo.channels) {
    m_audioPipeline.reset();
    return 0;
  }
  // The decoder's own channel count (a down-mix gives two): from the first
  // packet, then back to the start. A live source cannot go back: its
  // samples count from the first one received, and have no end.
  if (!m_network) jumpAudio(0);
  m_liveNext = m_liveLast = 0;
  m_liveStart = 0xFFFFFFFFu;
  m_liveCount = 0;
  while (m_pcmStart < 0 && !m_audioEnd) decodeAudioPacket();
  if (m_pcmStart < 0 || !m_channels) {
    warning("Unable to get initial audio from stream");
    m_audioPipeline.reset();
    return 0;
  }
  if (m_network) m_audioLength = 0xFFFFFFFFu;
  if (!m_audioLength) m_audioLength = uint64_t(t->m_lpAudioSplitter->Duration() * m_sampleRate);
  if (m_videoPipeline && !m_network && fabs(m_audioStartTime - m_firstVideoTime) > 1.1)
    caution("MPEG audio vs video offset suprisingly large.  Compensating for bad encode.");
  xjqAudioInitPcm(&m_audInfo, m_sampleRate, 2, uint16_t(pairBytes() * 4));
  m_audInfo.wfx.bitsPerSample = uint16_t(m_bits);
  m_audInfo.length = uint32_t(std::min<uint64_t>(m_audioLength, 0xFFFFFFFFu));
  m_audInfo.suggestedBufferSize = m_sampleRate * pairBytes() / 2;
  m_audInfo.fileType = m_fileType;
  const uint32_t pairs = std::min<uint32_t>((m_channels + 1) / 2, MF_AUDIO_STREAMS);
  for (uint32_t k = 0; k < pairs; ++k) {
    tagMFSTREAMHOLDER* holder = m_AllocAStream();
    if (!holder) {
      ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
      return KVERR_MF_NO_STREAM_HOLDER;
    }
    holder->kind = MFSTREAM_AUDIO;
    holder->format.audio = m_audInfo;
    m_streams[MF_AUDIO_STREAM_BASE + k] = holder;
  }
  m_audioMask = pairs * 2 >= 32 ? 0xFFFFFFFFu : (1u << (pairs * 2)) - 1;
  if (m_vidInfo.rate) {
    m_audClkNum = int64_t(m_sampleRate) * m_vidInfo.scale;
    m_audClkDen = m_vidInfo.rate;
    m_samplesPerFrame = uint32_t((uint64_t(m_audClkNum) + m_vidInfo.rate - 1) / m_vidInfo.rate);
    m_audioBytesPerFrame = m_audioReadSize = m_samplesPerFrame * pairBytes();
  }
  return 0;
}

void CMFiStream::startTimecode()
{
  m_startTC = m_startTC2 = 0;
  bool gop = false;
  const bool avchd = has(m_fileName, ".mts") || has(m_fileName, ".MTS");
  if (m_videoPipeline && !avchd && !m_network) {
    // The group-of-pictures timecode of the first picture.
    std::vector<uint8_t> pic(size_t(m_width) * size_t(m_height) * 2);
    int64_t n = -1;
    if (reposition(0, 0) && nextPicture(pic.data(), &n)) {
      m_nextPicture = n + 1;
      const VideoTimecode tc = m_videoPipeline->m_lpVideoDecoder->LastTimecode();
      if (tc.valid) {
        int32_t type = m_tcType;
        if (tc.drop) type = m_fps <= 24 ? 132 : (m_fps >= 29 && m_fps <= 30) ? 4 : type;
        else if (m_fps >= 29 && m_fps <= 30) type = 2;
        m_tcType = m_ltcTcType = m_vitcTcType = type;
        const char b[5] = {char(tc.hours), char(tc.minutes), char(tc.seconds), char(tc.frames), 0};
        uint32_t frames = 0;
        if (tcconvTextToFrames(b, uint32_t(type) | 0x400u, &frames) != TCCONV_ERROR) {
          if (m_fps > 30) frames *= 2;
          m_startTC = int32_t(frames);
          gop = true;
        }
      }
    }
  }
  // Without one, from the first picture's time (in seconds: not divided
  // by the 90 kHz clock once more).
  if (!gop && m_fps > 0) m_startTC = int32_t(m_firstVideoTime * m_fps);
  m_startTC2 = m_startTC;
  // AVCHD: the clip information beside the STREAM folder.
  const std::string cpi = clipInfoPathFor(m_fileName);
  if (!cpi.empty() && clipInfoOpen(cpi.c_str(), &m_clipInfo) == CLIPINFO_OK) {
    addSecondary(cpi);
    uint8_t tc[4];
    uint32_t frames = 0;
    if (clipInfoTimecode(m_clipInfo, tc) &&
        tcconvTextToFrames(reinterpret_cast<const char*>(tc), uint32_t(m_tcType) | 0x1200u, &frames) != TCCONV_ERROR)
      m_startTC = m_startTC2 = int32_t(frames);
  } else {
    clipInfoRelease(&m_clipInfo);
  }
  openIndex();
  if (m_ruZuvor) {
    DFRAME rec{};
    if (indexTimecodes(0, &rec)) {
      m_startTC = int32_t(rec.tc1);
      m_startTC2 = int32_t(rec.tc2);
      m_userBits = rec.ub1;
      m_userBits2 = rec.ub2;
    }
  }
  // A camera's own record (AVCHD "MDPM" user data, its timecode tag) in
  // the first megabyte, when nothing else gave a start.
  if ((m_startTC2 == 0 || m_startTC2 == -1) && !m_network) {
    uint8_t tc[4];
    uint32_t frames = 0;
    if (cameraTimecode(m_fileName, tc) &&
        tcconvTextToFrames(reinterpret_cast<const char*>(tc), uint32_t(m_tcType) | 0x1200u, &frames) != TCCONV_ERROR)
      m_startTC = m_startTC2 = int32_t(frames ? frames - 1 : 0);
  }
}

// The 4 bytes of the first "MDPM" timecode entry (tag 0x13 after the
// entry count byte 0x02) within the first megabyte of `path`.
bool CMFiStream::cameraTimecode(const char* path, uint8_t tc[4])
{
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> b(256 * 4096 + 3);
  b.resize(fread(b.data(), 1, b.size(), f));
  fclose(f);
  static const uint8_t kTag[6] = {'M', 'D', 'P', 'M', 0x02, 0x13};
  const auto at = std::search(b.begin(), b.end(), std::begin(kTag), std::end(kTag));
  if (b.end() - at < ptrdiff_t(sizeof kTag + 4)) return false;
  memcpy(tc, &*at + sizeof kTag, 4);
  return true;
}

// "<folder><name>.rtin" beside the source, when it describes this source.
void CMFiStream::openIndex()
{
  if (m_network) return;
  std::string path = m_fileName;
  const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".rtin";
  if (!kvOSFileExists(path.c_str())) return;
  m_ruZuvor = ruZuvorOpen(path.c_str(), RUZUVOR_READ, nullptr);
  if (!m_ruZuvor) return;
  std::vector<char> name(8192, 0);
  m_ruZuvorTrack = ruZuvorGetVideoTrack(m_ruZuvor, 0, nullptr, nullptr, nullptr, name.data(), nullptr);
  auto base = [](const char* p) {
    const char* s = strrchr(p, '/');
    const char* b = strrchr(p, '\\');
    return std::string(std::max(s ? s + 1 : p, b ? b + 1 : p));
  };
  if (m_ruZuvorTrack < 0 || base(name.data()) != base(m_fileName)) {
    warning("RUZuvor found, but does not match media file");
    ruZuvorClose(m_ruZuvor);
    m_ruZuvor = nullptr;
    return;
  }
  addSecondary(path);
}

bool CMFiStream::indexTimecodes(uint32_t frame, DFRAME* rec)
{
  uint64_t offset = 0, size = 0, pts = 0;
  uint32_t tc = 0, tcWord = 0, flags = 0, e2 = 0, e1 = 0, tc2 = 0, tc2Word = 0;
  uint16_t e3 = 0;
  if (ruZuvorReadFrame(m_ruZuvor, uint32_t(m_ruZuvorTrack), frame, &offset, &size, &tc, &tcWord, &flags, &e2, &e1, &tc2,
                       &tc2Word, &e3, &pts) != 0)
    return false;
  // The index's timecodes are packed SMPTE words of its own type.
  const uint32_t type = flags & 0xFFu;
  uint32_t a = 0, b = 0;
  if (tcconvTextToFrames(reinterpret_cast<const char*>(&tc), type | 0x101200u, &a) == TCCONV_ERROR) return false;
  if (tcconvTextToFrames(reinterpret_cast<const char*>(&tc2), type | 0x101200u, &b) == TCCONV_ERROR) b = a;
  rec->tc1 = a;
  rec->tc2 = b;
  rec->ub1 = tcWord;
  rec->ub2 = tc2Word;
  if (type) m_tcType = m_ltcTcType = m_vitcTcType = int32_t(type);
  return true;
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFiStream::reference(uint32_t frame, uint32_t length, uint32_t flags, DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return KVERR_MF_FRAME_VERSION;
  if (frame >= length) {
    rec->framesLeft = 0;
    rec->refSize = 0;
    return kFail;
  }
  rec->flags = flags;
  rec->framesLeft = int32_t(length - frame);
  rec->position = m_fileSize;
  rec->refSize = 1024;
  if (!dframeSetRefName(rec, m_fileName)) return KVERR_MF_READ_FAILED;
  return 0;
}

uint32_t CMFiStream::secondaryReference(uint32_t frame, uint32_t mask, uint32_t type, DFRAME* rec)
{
  if (!rec) return kFail;
  rec->frameNumber = int32_t(frame);
  if (!(type & MF_READ_REFERENCE) || mask == 0 || mask - 1 >= m_totalSecondaryFiles()) return kFail;
  const char* name = m_getSecondaryFile(mask - 1);
  if (!name || !dframeSetRefName(rec, name)) {
    warning("a side file's name does not fit a reference answer");
    return kFail;
  }
  rec->refSize = 24;
  rec->position = 0;
  rec->framesLeft = int32_t(m_sysInfo.totalFrames - std::min(frame, m_sysInfo.totalFrames));
  return 0;
}

void CMFiStream::addSecondary(const std::string& path)
{
  // The base keeps its list across opens of the same object.
  for (uint32_t i = 0; i < m_totalSecondaryFiles(); ++i)
    if (path == m_getSecondaryFile(i)) return;
  m_addSecondaryFile(path.c_str());
}

uint32_t CMFiStream::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) {
    if (!m_streams[0]) {
      if (!rec) return 0;
      ErrMsgOut(KVERR_MF_READ_FAILED, "iStream", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return frame < m_vidInfo.length ? m_vidInfo.suggestedBufferSize : 0;
    if (type & MF_READ_REFERENCE) return reference(frame, m_vidInfo.length, 0x50000001u, rec);
    const uint32_t r = (type & kPackets) && !m_network ? readVideoPacket(frame, rec) : readVideo(frame, rec);
    rec->frameNumber = int32_t(frame);
    return r;
  }
  if (kind == MF_READ_AUDIO) {
    const uint32_t channel = findChannel(channelMask, nullptr, 0);
    const uint32_t pair = channel == XJQ_NO_CHANNEL ? MF_AUDIO_STREAMS : channel / 2;
    if (pair >= MF_AUDIO_STREAMS || !m_streams[MF_AUDIO_STREAM_BASE + pair] || (channelMask & ~m_audioMask)) {
      if (!rec) return 0;
      ErrMsgOut(KVERR_MF_READ_FAILED, "iStream", 0, 0, 0, 0);
      return kFail;
    }
    if (!rec) return frame < m_audioLength ? m_audInfo.suggestedBufferSize : 0;
    if (type & MF_READ_REFERENCE)
      return reference(frame, uint32_t(std::min<uint64_t>(m_audioLength, 0xFFFFFFFFu)),
                       DFRAME_F_AUDIO_REF(m_channels), rec);
    if (type & kPackets) return readAudioPacket(frame, rec);
    return readAudio(frame, count, pair, rec);
  }
  if (kind == MF_READ_SECONDARY_NAME) return secondaryReference(frame, channelMask, type, rec);
  return CAMediaFile::Read(frame, count, channelMask, type, rec, nullptr);
}

namespace {

// Whether a stream file ends with the end code its writer puts last
// (program stream end 0xB9, MPEG video sequence end 0xB7, MPEG-4 visual
// object sequence end 0xB1): a file that stopped growing with one is whole.
bool endsWithEndCode(const char* path)
{
  KVHANDLE f = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr, KV_OPEN_EXISTING,
                              0, nullptr);
  if (f == KV_INVALID_HANDLE_VALUE) return false;
  const int64_t size = kvOSSeekEnd(f);
  uint8_t b[4] = {0};
  uint32_t got = 0;
  const bool ok = size >= 4 && kvOSSeek(f, size - 4) == size - 4 && kvOSReadFile(f, b, 4, &got, nullptr) && got == 4;
  kvOSCloseFile(f);
  return ok && b[0] == 0 && b[1] == 0 && b[2] == 1 && (b[3] == 0xB9 || b[3] == 0xB7 || b[3] == 0xB1);
}

}  // namespace

bool CMFiStream::followGrowth()
{
  if (m_network) return false;
  // Grown since the last walk; or no longer growing, with the last
  // pictures held back then: told so, ended with an end code, or standing
  // still long enough.
  const int64_t size = kvOSGetFileSizeName(m_fileName);
  const bool stable = size == m_indexedSize;
  const bool settled = stable && steadyMs() - m_indexedAtMs >= kSettledMs;
  if (size < m_indexedSize ||
      (stable && (!m_tailHeld || (m_keepWaiting && !settled && !endsWithEndCode(m_fileName)))))
    return false;
  const uint32_t before = m_pictures;
  indexStream(stable);
  if (m_pictures <= before) return false;
  mapFrames();
  m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = frameCount();
  if (m_streams[0]) m_streams[0]->format.video.length = m_vidInfo.length;
  if (m_audioPipeline && m_audioLength) {
    m_audInfo.length = uint32_t(std::min<uint64_t>(m_audioLength, 0xFFFFFFFFu));
    for (uint32_t k = 0; k < MF_AUDIO_STREAMS; ++k)
      if (m_streams[MF_AUDIO_STREAM_BASE + k]) m_streams[MF_AUDIO_STREAM_BASE + k]->format.audio.length = m_audInfo.length;
  }
  // The splitters met the old end: they start again where a read asks.
  m_nextPicture = -1;
  m_pcmStart = -1;
  return true;
}

int64_t CMFiStream::pictureNumber(double time, int64_t entry)
{
  if (entry >= 0 && size_t(entry) < m_packets.size() && m_packets[size_t(entry)].shown >= 0)
    return m_packets[size_t(entry)].shown;
  if (m_pictureTimes.empty() || time < 0) return m_counting || m_lastNumber >= 0 ? m_lastNumber + 1 : -1;
  const auto it = std::lower_bound(m_pictureTimes.begin(), m_pictureTimes.end(), time - 0.25 / m_fps);
  if (it == m_pictureTimes.end() || fabs(*it - time) > 0.25 / m_fps) return -1;  // no picture of the stream
  return int64_t(it - m_pictureTimes.begin());
}

int64_t CMFiStream::entryOf(const UMC::MediaData& d)
{
  if (m_packets.empty()) return -1;
  const auto same = [&](const PicturePacket& e) { return e.size == d.buffer.size() && e.tail == tailOf(d.buffer); };
  if (m_packetAt >= 0) {
    if (size_t(m_packetAt) < m_packets.size() && same(m_packets[size_t(m_packetAt)])) return m_packetAt++;
    m_packetAt = -1;
    return -1;
  }
  if (m_packetSought < 0) return -1;
  // After a jump by bytes the first packet may carry the end of the one
  // before it as well: the sought one is known by its place and last bytes.
  const uint64_t tail = tailOf(d.buffer);
  for (size_t k = size_t(m_packetSought); k < m_packets.size() && k < size_t(m_packetSought) + 8; ++k) {
    const PicturePacket& e = m_packets[k];
    if (e.pos == d.pos && e.tail == tail && d.buffer.size() >= e.size) {
      m_packetSought = -1;
      m_packetAt = int64_t(k) + 1;
      return int64_t(k);
    }
  }
  if (++m_seekPasses > 16) m_packetSought = -1;
  return -1;
}

int64_t CMFiStream::keyEntryFor(uint32_t pic, int back) const
{
  const auto it = std::upper_bound(m_keyPackets.begin(), m_keyPackets.end(), int64_t(pic),
                                   [&](int64_t v, uint32_t k) { return v < m_packets[k].shown; });
  if (it == m_keyPackets.begin()) return -1;
  const ptrdiff_t at = (it - m_keyPackets.begin()) - 1 - back;
  return at < 0 ? -1 : int64_t(m_keyPackets[size_t(at)]);
}

void CMFiStream::fillTime(UMC::MediaData& d) const
{
  if (d.presentation || d.decode < 0 || m_filledTimes.empty()) return;
  const auto it = m_filledTimes.find(llround(d.decode * 1e6));
  if (it == m_filledTimes.end()) return;
  d.start = it->second;
  d.presentation = true;
}

bool CMFiStream::nextPicture(uint8_t* dst, int64_t* number)
{
  Transcoder* t = m_videoPipeline.get();
  VideoDecoder* dec = t->m_lpVideoDecoder.get();
  const int pitch = m_width * 2;
  MediaData none, packet;
  // Bounded: a stream that never gives a picture ends the read.
  for (int guard = 0; guard < 20000; ++guard) {
    double time = -1;
    int64_t entry = -1;
    // What the decoder holds first, so that a sample is only handed in
    // when it takes one.
    UMC::Status s = dec->GetFrame(&none, dst, pitch, &time, &entry);
    if (s == UMC_ERR_NOT_ENOUGH_DATA) {
      if (m_videoEnd) {
        s = dec->GetFrame(nullptr, dst, pitch, &time, &entry);
      } else {
        const UMC::Status g = t->m_lpVideoSplitter->GetNextData(uint32_t(t->m_videoTrack), &packet);
        if (g == UMC_ERR_END_OF_STREAM) {
          m_videoEnd = true;
          continue;
        }
        if (g != UMC_OK) return false;
        fillTime(packet);
        packet.index = entryOf(packet);
        // After a jump, what comes before the key picture is not decoded.
        if (m_packetFirst >= 0) {
          if (packet.index < 0 ? m_packetSought >= 0 : packet.index < m_packetFirst) continue;
          m_packetFirst = -1;
        }
        // Nor the pictures shown before the key picture that refer to the
        // ones before it (an open group's first B pictures): shown before
        // the frame, they would only leave their captions behind.
        if (packet.index >= 0 && m_packets[size_t(packet.index)].shown >= 0 &&
            m_packets[size_t(packet.index)].shown < m_shownFrom)
          continue;
        s = dec->GetFrame(&packet, dst, pitch, &time, &entry);
      }
    }
    if (s == UMC_ERR_NOT_ENOUGH_DATA) continue;
    if (s == UMC_ERR_END_OF_STREAM) return false;
    if (s != UMC_OK) {
      // A damaged picture: the decoder resynchronises on the next ones.
      if (++m_decodeFailures > 100) return false;
      continue;
    }
    m_decodeFailures = 0;
    *number = m_lastNumber = pictureNumber(time, entry);
    return true;
  }
  return false;
}

bool CMFiStream::sharedSplitter() const
{
  return m_videoPipeline && m_audioPipeline && m_videoPipeline->m_lpVideoSplitter == m_audioPipeline->m_lpAudioSplitter;
}

bool CMFiStream::reposition(uint32_t frame, int attempt)
{
  m_videoPacketNext = -1;
  Transcoder* t = m_videoPipeline.get();
  t->m_lpVideoDecoder->Reset();
  m_videoEnd = false;
  m_nextPicture = -1;
  m_lastNumber = -1;
  m_packetAt = m_packetSought = m_packetFirst = -1;
  m_shownFrom = -1;
  m_seekPasses = 0;
  m_counting = true;
  // A walked stream: at the key picture before the frame (one more further
  // back on each attempt), by its byte offset.
  if (frame > 0 && attempt < 3) {
    const int64_t k = keyEntryFor(frame, attempt);
    // A packet that does not begin a container packet has no offset of its
    // own: from the last one before it that has one, passed over undecoded.
    int64_t from = k;
    while (from > 0 && k - from < 64 && m_packets[size_t(from)].pos < 0) --from;
    if (from > 0 && m_packets[size_t(from)].pos >= 0) {
      if (t->m_lpVideoSplitter->SetBytePosition(m_packets[size_t(from)].pos) == UMC_OK) {
        m_packetSought = from;
        m_packetFirst = k;
        m_shownFrom = m_packets[size_t(k)].shown;
        m_counting = false;
        return true;
      }
    } else if (from == 0) {
      attempt = 7;
    }
  }
  // Else two seconds before the picture, further back on each attempt;
  // without picture times (counted pictures) from the start.
  double at = -1;
  if (!m_pictureTimes.empty() && frame < m_pictureTimes.size() && frame > 0)
    at = m_pictureTimes[frame] - 2.0 * double(1 << std::min(attempt, 10));
  if (at <= m_firstVideoTime || attempt > 6) at = -1;
  if (t->m_lpVideoSplitter->SetPosition(at < 0 ? -1e9 : at) != UMC_OK) return false;
  // From the start the packets are the index's from its first; elsewhere
  // the numbers come from the picture times.
  if (at < 0) m_packetAt = m_packets.empty() ? -1 : 0;
  else m_counting = false;
  return true;
}

uint32_t CMFiStream::readVideo(uint32_t frame, DFRAME* rec)
{
  rec->flags &= ~DFRAME_F_BLACK_PREFIX;
  m_audioResync = false;
  const uint32_t bytes = m_vidInfo.bmi.sizeImage;
  if (!rec->data || rec->capacity < bytes) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_iStream: the frame record cannot hold the picture", 0, 0, 0, 0);
    return kFail;
  }
  int64_t got = -1;
  if (m_network) {
    // A live source: the number asked again gets the picture it got
    // before, any other the next picture that arrives.
    if (int64_t(frame) == m_liveShown && m_liveCopy.size() == bytes) {
      memcpy(rec->data, m_liveCopy.data(), bytes);
    } else {
      if (!nextPicture(rec->data, &got)) return kFail;
      m_liveCopy.assign(rec->data, rec->data + bytes);
      m_liveShown = frame;
    }
  } else {
    if (frame >= m_vidInfo.length && !(followGrowth() && frame < m_vidInfo.length)) return kFail;
    // The picture the frame shows (the same one again across a gap).
    const uint32_t pic = m_framePicture.empty() ? frame : m_framePicture[std::min<size_t>(frame, m_framePicture.size() - 1)];
    if (int64_t(pic) == m_heldPicture && m_held.size() == bytes) {
      memcpy(rec->data, m_held.data(), bytes);
    } else {
      int attempt = 0;
      bool jump = m_nextPicture < 0 || int64_t(pic) < m_nextPicture || int64_t(pic) > m_nextPicture + 2;
      // A little further on, with no key picture between: decoded on.
      if (jump && m_nextPicture >= 0 && int64_t(pic) > m_nextPicture) {
        const int64_t k = keyEntryFor(pic, 0);
        jump = k < 0 || m_packets[size_t(k)].shown > m_nextPicture;
      }
      if (jump) {
        if (!reposition(pic, attempt)) return kFail;
        m_audioResync = true;
      }
      int unnumbered = 0;
      for (;;) {
        int64_t n = -1;
        if (!nextPicture(rec->data, &n)) {
          // The end came before the picture: once more from further back.
          if (++attempt > 8 || !reposition(pic, attempt)) return kFail;
          unnumbered = 0;
          continue;
        }
        // A jump that found no picture it knows: from further back rather
        // than on to the end.
        if (n < 0 && ++unnumbered > 300 && !m_counting) {
          caution("a jump did not find the stream's pictures again: decoding from further back");
          if (++attempt > 8 || !reposition(pic, attempt)) return kFail;
          unnumbered = 0;
          continue;
        }
        if (n >= 0) unnumbered = 0;
        if (n < 0 || n < int64_t(pic)) continue;
        if (n == int64_t(pic)) break;
        // Past the picture: the decoder started after it (a later key
        // picture than the seek found); start earlier.
        if (++attempt > 8 || !reposition(pic, attempt)) return kFail;
      }
      m_nextPicture = int64_t(pic) + 1;
      // Kept only while the next frame shows it again.
      if (!m_framePicture.empty() && size_t(frame) + 1 < m_framePicture.size() && m_framePicture[frame + 1] == pic) {
        m_held.assign(rec->data, rec->data + bytes);
        m_heldPicture = pic;
      }
    }
  }
  rec->length = bytes;
  rec->flags = (rec->flags & 0x4FFFFFFFu) | DFRAME_F_VALID;
  rec->positionFlags = frame == 0 ? DFRAME_POS_FIRST : frame + 1 == m_vidInfo.length ? DFRAME_POS_LAST : 0;
  rec->tc1 = rec->tc2 = tcconvWrapFrames(frame + uint32_t(m_startTC), uint32_t(m_tcType));
  rec->ub1 = m_userBits;
  rec->ub2 = m_userBits2;
  if (m_ruZuvor) indexTimecodes(frame, rec);
  putCaptions(rec);
  tagMFSTREAMHOLDER* h = m_streams[0];
  h->lastFrame = frame;
  h->lastSize = bytes;
  h->nextFrame = int64_t(frame) + 1;
  return 0;
}

namespace {

// The caption distribution packet's frame-rate byte; 0 for a rate it has no code for.
uint8_t cdpRateCode(uint32_t rate, uint32_t scale)
{
  const double f = double(rate) / scale;
  struct Code {
    double fps;
    uint8_t code;
  };
  static constexpr Code kCodes[] = {{23.976, 0x1F}, {24, 0x2F}, {25, 0x3F}, {29.97, 0x4F},
                                    {30, 0x5F},     {50, 0x6F}, {59.94, 0x7F}, {60, 0x8F}};
  for (const Code& c : kCodes)
    if (fabs(f - c.fps) < 0.01) return c.code;
  return 0;
}

const char* afdText(int code)
{
  switch (code) {
  case 0: return "AFD:Undefined";
  case 4: return "AFD:0100 Aspect ratio greater than 16:9 (see below) Aspect ratio greater than 16:9";
  case 8: return "AFD:1000 4:3 full frame image 16:9 full frame image";
  case 9: return "AFD:1001 4:3 full frame image 4:3 pillarbox image";
  case 10: return "AFD:1010 16:9 letterbox image 16:9 full frame image";
  case 11: return "AFD:1011 14:9 letterbox image 14:9 pillarbox image";
  case 13: return "AFD:1101 4:3 full frame image, alternative 14:9 center 4:3 pillarbox image, alternative 14:9 center";
  case 14: return "AFD:1110 16:9 letterbox image, alternative 14:9 center 16:9 full frame image, alternative 14:9 center";
  case 15: return "AFD:1111 16:9 letterbox image, alternative 4:3 center  16:9 full frame image, alternative 4:3 center";
  default: return nullptr;
  }
}

}  // namespace

void CMFiStream::putCaptions(DFRAME* rec)
{
  rec->captionFlags = 0;
  rec->captionLength = 0;
  if (!m_videoPipeline) return;
  const VideoDecoder* dec = m_videoPipeline->m_lpVideoDecoder.get();
  const int afd = dec->LastActiveFormat();
  if (afd != m_afd) {
    m_afd = afd;
    if (const char* t = afdText(afd)) ErrOut("%s", t);
  }
  const std::vector<uint8_t>& cc = dec->LastCaptions();
  // At most 31 triplets: the packet's count field has five bits.
  const size_t count = std::min<size_t>(cc.size() / 3, 31);
  if (!count) return;
  uint8_t* b = rec->caption;
  b[0] = b[1] = b[2] = b[3] = 0x80;
  uint32_t flags = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* t = &cc[3 * i];
    if (!(t[0] & 0x04)) continue;  // not valid
    if ((t[0] & 3) == 0) b[0] = t[1], b[1] = t[2], flags |= DFRAME_CC_FIELD1;
    else if ((t[0] & 3) == 1) b[2] = t[1], b[3] = t[2], flags |= DFRAME_CC_FIELD2;
  }
  uint32_t length = flags & DFRAME_CC_FIELD2 ? 4 : 2;
  if (count > 1 || (cc[0] & 3) >= 2) {
    // SMPTE 334-2 packet (DID 0x61, SDID 0x01) holding the caption data.
    size_t at = 4;
    b[at++] = 0x61;
    b[at++] = 0x01;
    const size_t countAt = at++;
    const size_t start = at;
    b[at++] = 0x96;
    b[at++] = 0x69;
    const size_t lengthAt = at++;
    if (const uint8_t rate = cdpRateCode(m_vidInfo.rate, m_vidInfo.scale)) b[at++] = rate;
    b[at++] = 0x43;
    b[at++] = uint8_t(m_ccSequence >> 8);
    b[at++] = uint8_t(m_ccSequence);
    b[at++] = 0x72;
    b[at++] = uint8_t(0xE0 | count);
    memcpy(b + at, cc.data(), 3 * count);
    at += 3 * count;
    b[at++] = 0x74;
    b[at++] = uint8_t(m_ccSequence >> 8);
    b[at++] = uint8_t(m_ccSequence);
    ++m_ccSequence;
    b[countAt] = b[lengthAt] = uint8_t(at + 1 - start);
    uint8_t sum = 0;
    for (size_t i = start; i < at; ++i) sum = uint8_t(sum + b[i]);
    b[at++] = uint8_t(0x100 - sum);
    length = uint32_t(at);
    flags |= DFRAME_CC_DIGITAL;
  }
  rec->captionFlags = flags;
  rec->captionLength = length;
}

bool CMFiStream::decodeAudioPacket()
{
  Transcoder* t = m_audioPipeline.get();
  AudioDecoder* dec = t->m_lpAudioDecoder.get();
  MediaData packet;
  std::vector<int32_t> pcm;
  int64_t lpcmAt = -1;
  const UMC::Status g = t->m_lpAudioSplitter->GetNextData(uint32_t(t->m_audioTrack), &packet);
  bool end = false;
  if (g == UMC_OK) {
    // Read again from the start, the first sample no longer says what its
    // decoder leaves out: as the first reading said.
    if (m_leadSkip && !packet.skipStart && packet.start >= 0 && fabs(packet.start - m_audioStartTime) < 1e-6)
      packet.skipStart = m_leadSkip;
    if (!m_lpcmBytes.empty()) lpcmAt = placeLpcm(&packet);
    if (dec->Decode(&packet, &pcm) != UMC_OK) return true;  // a damaged frame: the next ones go on
  } else {
    // The end (or a cut): what the decoder still holds.
    dec->Decode(nullptr, &pcm);
    end = true;
  }
  const uint32_t ch = uint32_t(dec->Channels());
  if (!m_channels) {
    m_channels = ch;
    m_bits = uint32_t(dec->Bits());
  }
  if (m_runIn > 0 && !end) {
    --m_runIn;
    return true;
  }
  if (ch && !pcm.empty()) {
    const size_t C = m_channels;
    const size_t n = pcm.size() / ch;
    const int64_t bufEnd = m_pcmStart + int64_t(m_pcm.size() / C);
    // Sample 0 is the first one the decoder gives: the samples it leaves
    // out (an encoder's delay) count before it.
    // (A live source's follow one another as received.)
    int64_t at = packet.start >= 0 && !end && !m_network
                     ? llround((packet.start - m_audioStartTime) * m_sampleRate) + int64_t(packet.skipStart) -
                           int64_t(m_leadSkip)
                     : (m_pcmStart < 0 ? 0 : bufEnd);
    if (!m_lpcmBytes.empty() && !end) at = lpcmAt >= 0 ? lpcmAt : bufEnd;
    if (at < 0) at = 0;
    if (m_pcmStart < 0) m_pcmStart = at;
    const int64_t e = m_pcmStart + int64_t(m_pcm.size() / C);
    if (llabs(at - e) <= 1) at = e;  // rounding of the packet times
    if (at > e) m_pcm.resize(m_pcm.size() + size_t(at - e) * C, 0);
    const size_t skip = at < e ? size_t(std::min<int64_t>(e - at, int64_t(n))) : 0;
    for (size_t i = skip; i < n; ++i)
      for (size_t c = 0; c < C; ++c) m_pcm.push_back(c < ch ? pcm[i * ch + c] : 0);
  }
  if (end) m_audioEnd = true;
  return !end;
}

int64_t CMFiStream::placeLpcm(MediaData* packet)
{
  if (packet->start < 0 || packet->buffer.size() <= 3) return -1;
  const auto it = std::lower_bound(m_lpcmBytes.begin(), m_lpcmBytes.end(), std::make_pair(packet->start - 1e-7, uint64_t(0)));
  if (it == m_lpcmBytes.end() || fabs(it->first - packet->start) > 1e-6) return -1;
  const uint64_t G = m_lpcmGroupBytes;
  if (!m_lpcmFresh) return m_pcmStart < 0 ? int64_t(it->second / G * m_lpcmGroupSamples) : -1;
  // A decoder starting afresh: the bytes ending a group begun in the packet
  // before are no sound of their own.
  m_lpcmFresh = false;
  const size_t skip = size_t((G - it->second % G) % G);
  if (skip >= packet->buffer.size() - 3) return -1;
  packet->buffer.erase(packet->buffer.begin() + 3, packet->buffer.begin() + 3 + ptrdiff_t(skip));
  return int64_t((it->second + skip) / G * m_lpcmGroupSamples);
}

void CMFiStream::jumpAudio(int64_t sample)
{
  Transcoder* t = m_audioPipeline.get();
  for (double back = 1.0;; back *= 4) {
    const double at = m_audioStartTime + double(sample) / m_sampleRate - back;
    const bool start = at <= m_audioStartTime || back > 64;
    t->m_lpAudioDecoder->Reset();
    m_lpcmFresh = true;
    t->m_lpAudioSplitter->SetPosition(start ? -1e9 : at);
    m_pcm.clear();
    m_pcmStart = -1;
    m_audioEnd = false;
    m_runIn = start ? 0 : kAudioRunIn;
    if (start) return;
    while (m_pcmStart < 0 && !m_audioEnd) decodeAudioPacket();
    if (m_pcmStart >= 0 && m_pcmStart <= sample) return;
  }
}

uint32_t CMFiStream::readAudio(uint32_t start, uint32_t count, uint32_t pair, DFRAME* rec)
{
  if (start + uint64_t(count) > m_audioLength) followGrowth();
  if (start >= m_audioLength) return kFail;
  count = uint32_t(std::min<uint64_t>(count, m_audioLength - start));
  const uint32_t bytes = pairBytes();
  if (!rec->data || uint64_t(count) * bytes > rec->capacity) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_iStream: the frame record cannot hold the samples", 0, 0, 0, 0);
    return kFail;
  }
  // The same stereo samples asked for again right after a picture jump
  // (a player re-reading the sound of the frame it jumped to).
  if (m_audioResync && pair == 0 && start == m_stereoStart && count == m_stereoCount &&
      m_stereoCache.size() == size_t(count) * bytes) {
    memcpy(rec->data, m_stereoCache.data(), m_stereoCache.size());
    rec->length = count * bytes;
    rec->frameNumber = int32_t(start);
    m_streams[MF_AUDIO_STREAM_BASE]->nextFrame = int64_t(start) + count;
    return 0;
  }
  m_packetNext = -1;  // the splitter moves on for the decoder
  if (sharedSplitter()) m_videoPacketNext = -1;
  const size_t C = m_channels;
  int64_t pos = start;
  if (m_network) {
    // Each pair of the same request gets the same samples.
    if (start != m_liveStart || count != m_liveCount) {
      m_liveLast = m_liveNext;
      m_liveNext += count;
      m_liveStart = start;
      m_liveCount = count;
    }
    pos = m_liveLast;
  }
  const int64_t bufEnd = m_pcmStart + int64_t(m_pcm.size() / C);
  if (!m_network && (m_pcmStart < 0 || pos < m_pcmStart || pos > bufEnd + int64_t(m_sampleRate))) jumpAudio(pos);
  while (!m_audioEnd && (m_pcmStart < 0 || m_pcmStart + int64_t(m_pcm.size() / C) < pos + count)) decodeAudioPacket();
  const size_t c0 = size_t(pair) * 2;
  int16_t* o16 = reinterpret_cast<int16_t*>(rec->data);
  int32_t* o32 = reinterpret_cast<int32_t*>(rec->data);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t k = pos + i - m_pcmStart;
    const bool have = m_pcmStart >= 0 && k >= 0 && size_t(k + 1) * C <= m_pcm.size();
    for (size_t c = 0; c < 2; ++c) {
      const int32_t v = have && c0 + c < C ? m_pcm[size_t(k) * C + c0 + c] : 0;
      if (bytes == 8) o32[2 * i + c] = v;
      else o16[2 * i + c] = int16_t(v >> 16);
    }
  }
  // Keep what lies after the delivery (and a little before it).
  if (m_pcmStart >= 0 && pos - m_pcmStart > int64_t(m_sampleRate)) {
    const size_t drop = size_t(pos - m_pcmStart - m_sampleRate / 4) * C;
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + long(drop));
    m_pcmStart += int64_t(drop / C);
  }
  rec->length = count * bytes;
  rec->frameNumber = int32_t(start);
  if (pair == 0) {
    m_stereoCache.assign(rec->data, rec->data + size_t(count) * bytes);
    m_stereoStart = start;
    m_stereoCount = count;
  }
  tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + pair];
  h->lastFrame = start;
  h->nextFrame = int64_t(start) + count;
  return 0;
}

uint32_t CMFiStream::readAudioPacket(uint32_t start, DFRAME* rec)
{
  Transcoder* t = m_audioPipeline.get();
  if (start >= m_audioLength) return kFail;
  Splitter* split = t->m_lpAudioSplitter;
  const uint32_t track = uint32_t(t->m_audioTrack);
  auto firstSample = [&](const MediaData& d) { return llround((d.start - m_audioStartTime) * m_sampleRate); };
  auto samplesOf = [&](const MediaData& d) { return d.end > d.start ? llround((d.end - d.start) * m_sampleRate) : 0; };
  MediaData d;
  // The decoded reads start afresh after packet reads moved the splitter.
  m_pcmStart = -1;
  if (sharedSplitter()) m_videoPacketNext = -1;
  if (int64_t(start) != m_packetNext) {
    // From a second before the sample on, to the packet that holds it.
    const double at = m_audioStartTime + double(start) / m_sampleRate - 1.0;
    if (split->SetPosition(start == 0 || at <= m_audioStartTime ? -1e9 : at) != UMC_OK) return kFail;
    for (;;) {
      if (split->GetNextData(track, &d) != UMC_OK) return kFail;
      if (d.start < 0) continue;
      if (firstSample(d) + samplesOf(d) > int64_t(start)) break;
    }
  } else if (split->GetNextData(track, &d) != UMC_OK) {
    m_packetNext = -1;
    return kFail;
  }
  if (!rec->data || d.buffer.size() > rec->capacity) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_iStream: the frame record cannot hold the sound packet", 0, 0, 0, 0);
    return kFail;
  }
  memcpy(rec->data, d.buffer.data(), d.buffer.size());
  rec->length = uint32_t(d.buffer.size());
  const int64_t first = d.start >= 0 ? std::max<int64_t>(firstSample(d), 0) : std::max<int64_t>(m_packetNext, 0);
  const int64_t n = samplesOf(d);
  rec->frameNumber = int32_t(first);
  rec->framesLeft = int32_t(n);  // the packet's samples
  rec->ms = d.start >= 0 ? uint32_t(llround(d.start * 1000)) : 0;
  m_packetNext = first + n;
  return 0;
}

uint32_t CMFiStream::readVideoPacket(uint32_t frame, DFRAME* rec)
{
  Transcoder* t = m_videoPipeline.get();
  if (frame >= m_vidInfo.length && !(followGrowth() && frame < m_vidInfo.length)) return kFail;
  Splitter* split = t->m_lpVideoSplitter;
  const uint32_t track = uint32_t(t->m_videoTrack);
  // The decoded reads start afresh after packet reads moved the splitter
  // (which may also serve the sound).
  m_nextPicture = -1;
  if (sharedSplitter()) {
    m_pcmStart = -1;
    m_packetNext = -1;
  }
  MediaData d;
  if (int64_t(frame) != m_videoPacketNext) {
    // From a second before the picture on, to the first packet due at it.
    const double target = frame < m_pictureTimes.size() ? m_pictureTimes[frame] : m_firstVideoTime + double(frame) / m_fps;
    const double at = target - 1.0;
    if (split->SetPosition(frame == 0 || at <= m_firstVideoTime ? -1e9 : at) != UMC_OK) return kFail;
    for (;;) {
      if (split->GetNextData(track, &d) != UMC_OK) return kFail;
      if (frame == 0 || d.start < 0 || d.start >= target - 0.08) break;
    }
  } else if (split->GetNextData(track, &d) != UMC_OK) {
    m_videoPacketNext = -1;
    return kFail;
  }
  if (!rec->data || d.buffer.size() > rec->capacity) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_iStream: the frame record cannot hold the picture packet", 0, 0, 0, 0);
    return kFail;
  }
  memcpy(rec->data, d.buffer.data(), d.buffer.size());
  rec->length = uint32_t(d.buffer.size());
  rec->ms = d.start >= 0 ? uint32_t(llround(d.start * 1000)) : 0;
  // Key pictures as intra coded, the others as predicted; marked as packets
  // so that a writer muxes them as they are.
  rec->flags = (rec->flags & 0x4FFFFFFFu) | kPackets | (d.key ? 0x10000000u : 0x80000000u);
  rec->positionFlags = frame == 0 ? DFRAME_POS_FIRST : frame + 1 == m_vidInfo.length ? DFRAME_POS_LAST : 0;
  rec->tc1 = rec->tc2 = tcconvWrapFrames(frame + uint32_t(m_startTC), uint32_t(m_tcType));
  m_videoPacketNext = int64_t(frame) + 1;
  tagMFSTREAMHOLDER* h = m_streams[0];
  h->lastFrame = frame;
  h->lastSize = rec->length;
  h->nextFrame = int64_t(frame) + 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

constexpr uint32_t kMPG1 = 0x3147504Du, kMg02 = 0x3230676Du, kMg01 = 0x3130676Du, kMPG4 = 0x3447504Du,
                   kAvc1 = 0x61766331u;

void errorText(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_iStream): %s\n", text); }

// Video-only stream forms carry no sound.
bool videoOnlyType(uint32_t fileType) { return fileType == 152 || fileType == 157; }

}  // namespace

// ---------------------------------------------------------------------------
// Codec profiles: "Profiles/*.par" beside the program (or in
// $LUMRIX_ISTREAM_PROFILES), each a named set of encoder settings whose
// first line is its name. Read once for the process (again when the folder
// named changes).

struct IStreamProfile {
  std::string path, name;
  uint32_t fileType;
};

namespace {

std::string profileFolder()
{
  const char* env = getenv("LUMRIX_ISTREAM_PROFILES");
  if (env && *env) return env;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
  return dir.substr(0, dir.rfind('/')) + "/Profiles";
}

uint32_t profileType(const std::string& name)
{
  auto has = [&](const char* t) { return name.find(t) != std::string::npos; };
  if (has("mpeg-2")) return has("program") ? 154 : 155;
  if (has("mpeg-1")) return 150;
  if (has("mpeg-4")) return has("system") ? 146 : has("video") ? 157 : 139;
  if (has("vc-1")) return 133;
  if (has("h.26") || has("dvsd/25/50")) return 138;
  return 0;
}

// The list, newest read first (each profile is added at the head).
const std::vector<IStreamProfile>& profiles()
{
  static std::mutex lock;
  static std::string folder;
  static std::vector<IStreamProfile> list;
  static bool read = false;
  std::lock_guard<std::mutex> g(lock);
  const std::string want = profileFolder();
  if (read && want == folder) return list;
  read = true;
  folder = want;
  list.clear();
  KV_FIND_DATA e;
  KVHANDLE h = kvOSFindFirstFile((folder + "/*.par").c_str(), &e);
  if (h == KV_INVALID_HANDLE_VALUE) return list;
  do {
    const std::string path = folder + "/" + e.cFileName;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) continue;
    char line[256] = {0};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) continue;
    std::string name = line;
    const auto inside = [](char c) { return c >= '0' && c <= 'z'; };
    while (!name.empty() && !inside(name.back())) name.pop_back();
    size_t b = 0;
    while (b < name.size() && !inside(name[b])) ++b;
    name = name.substr(b);
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    const uint32_t type = profileType(name);
    if (type) list.insert(list.begin(), IStreamProfile{path, name, type});
  } while (kvOSFindNextFile(h, &e));
  kvOSFindClose(h);
  return list;
}

}  // namespace

bool CMFiStream::loadProfile(uint32_t n, XJQVIDEO* vid)
{
  const std::vector<IStreamProfile>& list = profiles();
  if (n == 0 || n > list.size()) return false;
  FILE* f = fopen(list[n - 1].path.c_str(), "r");
  if (!f) return false;
  char text[4096];
  uint32_t codec = 0;
  while (fgets(text, sizeof text, f)) {
    std::string line = text;
    for (char& c : line) c = char(tolower(static_cast<unsigned char>(c)));
    const long number = strtol(line.c_str(), nullptr, 10);
    auto has = [&](const char* t) { return line.find(t) != std::string::npos; };
    if (has("horizontal_size")) vid->bmi.width = int32_t(number);
    else if (has("vertical_size")) vid->bmi.height = int32_t(number);
    else if (has("frame scale")) vid->scale = uint32_t(number);
    else if (has("frame interval")) vid->rate = uint32_t(number);
    else if (has("mpeg-2 422")) codec = kMg01;
    else if (has("mpeg-2")) codec = kMg02;
    else if (has("h.264")) codec = kAvc1;
    else if (has("mpeg-4")) codec = kMPG4;
    else if (has("bit_rate")) vid->sampleSize = uint32_t(number / 1000);
    else if (has("chroma_format") && number >= 1 && number <= 3) m_profileChroma = int32_t(number) + 4;
    else if (has("interleaved_top_field_first")) m_interlace = 2;
    else if (has("interleaved_bottom_field_first")) m_interlace = 3;
    else if (has("progressive_frame")) m_interlace = 0;
  }
  fclose(f);
  if (m_profileChroma == UMC::COLOR_YUV422 && codec == kMg02) codec = kMg01;
  vid->bmi.compression = codec ? codec : kMg02;
  m_profileLoaded = true;
  return true;
}

uint32_t CMFiStream::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if (!m_fCreateFile()) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  XJQVIDEO* caller = vid;
  if (vid) {
    // A profile's code (0xF0000000 and its place in the list) brings its
    // picture size, rate, codec and bit rate.
    XJQVIDEO given = *vid;
    m_profileChroma = 0;
    m_profileLoaded = false;
    // (Only that form: a four-character code such as 'mg02' also has bits
    // of 0x70000000 set.)
    if ((given.bmi.compression & 0xF0000000u) == 0xF0000000u &&
        !loadProfile(given.bmi.compression & 0x0FFFFFFFu, &given)) {
      errorText("kvx_iStream::SetFileInfo no such codec profile");
      return kFail;
    }
    vid = &given;
    m_vidInfo = *vid;
    m_codec = vid->bmi.compression;
    m_videoBitRate = vid->sampleSize && vid->sampleSize != 0xFFFFFFFFu ? vid->sampleSize * 1000 : 0x500000u;
    const int height = abs(vid->bmi.height), width = vid->bmi.width;
    const bool tall = height > 625;
    m_out.width = width;
    m_out.height = height;
    m_out.chroma = UMC::COLOR_YUV420;
    uint32_t cap = 0x19000000u;
    switch (m_fileTypeCode) {
    case 150:
      m_out.format = "mpeg";
      m_out.videoType = 17;
      cap = tall ? 0x19000000u : 0x7800000u;
      if (!tall) m_out.height = height > 525 ? 576 : 480;
      break;
    case 154:
      m_out.format = "vob";
      m_out.videoType = 18;
      m_out.chroma = m_codec == kMg02 ? UMC::COLOR_YUV420 : UMC::COLOR_YUV422;
      cap = m_codec == kMg02 ? (tall ? 0x19000000u : 0x7800000u) : (tall ? 0x3C000000u : 0x19000000u);
      break;
    case 155:
      m_out.format = "mpegts";
      m_out.videoType = m_codec == kMg01 || m_codec == kMg02 ? 18 : 384;
      m_out.chroma = m_codec == kMg01 ? UMC::COLOR_YUV422 : UMC::COLOR_YUV420;
      cap = m_codec == kMg01 ? (tall ? 0x3C000000u : 0x19000000u) : (tall ? 0x19000000u : 0x7800000u);
      break;
    case 152:
      m_out.format = "mpeg2video";
      m_out.videoType = 18;
      m_out.chroma = m_codec == kMg01 ? UMC::COLOR_YUV422 : UMC::COLOR_YUV420;
      break;
    case 157:
      m_out.format = m_codec == kAvc1 ? "h264" : "m4v";
      m_out.videoType = m_codec == kAvc1 ? 384 : 20;
      break;
    default:
      errorText("kvx_iStream::SetFileInfo this file type is not written");
      return kFail;
    }
    m_videoBitRate = std::min(m_videoBitRate, cap);
    if (m_fileTypeCode == 150) {
      const uint32_t max = setting("MaxMpeg1BitRate", 0, false);
      if (max) m_videoBitRate = std::min(m_videoBitRate, max);
    }
    if ((height >= 480 && height < 525) || (height >= 576 && height < 625)) m_interlace = 2;
    if ((height >= 720 && height <= 740) || vid->rate == 23 || vid->rate == 24 || vid->rate == 24000) m_interlace = 0;
    m_out.interlaced = m_interlace != 0;
    m_out.topFieldFirst = m_interlace != 3;
    m_out.rateNum = int(vid->rate ? vid->rate : 25);
    m_out.rateDen = int(vid->scale ? vid->scale : 1);
    m_out.bitRate = m_videoBitRate;
    m_vidInfo.bmi.compression = m_vidInfo.fccHandler = kFccYuv2;
    m_vidInfo.bytesPerLine = uint32_t(width) * 2;
    m_vidInfo.bmi.sizeImage = uint32_t(width) * uint32_t(height) * 2;
    m_vidInfo.suggestedBufferSize = m_vidInfo.bmi.sizeImage;
    m_vidInfo.sampleSize = m_videoBitRate / 1000;
    m_vidInfo.length = 0;
    caller->fccHandler = kFccYuv2;
    caller->bytesPerLine = uint32_t(width) * 2;
    if (!m_streams[0]) {
      tagMFSTREAMHOLDER* holder = m_AllocAStream();
      if (!holder) {
        ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
        return KVERR_MF_NO_STREAM_HOLDER;
      }
      holder->kind = MFSTREAM_VIDEO;
      m_streams[0] = holder;
    }
    m_streams[0]->format.video = m_vidInfo;
    m_videoMask = 1;
    m_fps = double(m_out.rateNum) / m_out.rateDen;
    const double x = m_fps;
    const int32_t tc = x < 23 ? 132 : x < 24 ? 128 : x < 24.5 ? 1 : x < 25.5 ? 8 : x < 30 ? 4 : x < 30.5 ? 2
                       : x < 50.5 ? 8 : x < 60 ? 4 : 2;
    m_tcType = m_ltcTcType = m_vitcTcType = tc;
    m_sysInfo.rate = vid->rate;
    m_sysInfo.scale = vid->scale;
    m_sysInfo.width = width;
    m_sysInfo.height = height;
  }
  if (aud) {
    if ((channel & 3) != 3 && channel != 0xFFFFFFFFu) return kFail;
    XJQAUDIO a = *aud;
    uint32_t rate = a.wfx.samplesPerSec;
    if (rate > 96000) rate /= 4;
    else if (rate > 48000) rate /= 2;
    xjqAudioInitPcm(&m_audInfo, rate ? rate : 48000, 2, 16);
    m_audioType = 0x220;
    if (!videoOnlyType(m_fileTypeCode)) {
      m_out.audio = true;
      m_out.sampleRate = int(m_audInfo.wfx.samplesPerSec);
      m_out.audioBitRate = m_audioBitRate;
      if (!m_streams[MF_AUDIO_STREAM_BASE]) {
        tagMFSTREAMHOLDER* holder = m_AllocAStream();
        if (!holder) {
          ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
          return KVERR_MF_NO_STREAM_HOLDER;
        }
        holder->kind = MFSTREAM_AUDIO;
        m_streams[MF_AUDIO_STREAM_BASE] = holder;
      }
      m_streams[MF_AUDIO_STREAM_BASE]->format.audio = m_audInfo;
      m_audioMask = 3;
    } else {
      m_videoOnly = true;
    }
    aud->wfx.formatTag = 1;
    m_audioBytesPerFrame = m_audioReadSize =
        uint32_t(ceil(m_audInfo.wfx.samplesPerSec / (m_fps > 0 ? m_fps : 25.0))) * 4;
  }
  return 0;
}

uint32_t CMFiStream::writeFailed(const char* what)
{
  // What was written stays: the file is finished as far as it got.
  char text[512];
  snprintf(text, sizeof text, "%s: %s", what, writer() ? writer()->Error().c_str() : "");
  errorText(text);
  m_writerFailed = true;
  if (m_videoPipeline) m_videoPipeline->CloseMuxer();
  return KVERR_MF_FORMAT;
}

uint32_t CMFiStream::startWriter(const DFRAME* first)
{
  m_writerStarted = true;
  if (m_videoOnly) errorText("kvx_iStream::Write No Audio Allowed in video stream");
  if (first && m_out.videoType == 18) {
    char tc[16] = {0};
    if (tcconvFramesToText(first->tc1 + uint32_t(std::max(m_startTC, 0)), uint32_t(m_tcType) | 0x100u, tc)) m_out.timecode = tc;
  }
  // The pipeline is set up for the file being made: it has no source (its
  // Init stops at the reader), so the encoders and the muxer take this
  // object's settings.
  TranscoderParams p;
  p.source = p.destination = m_fileName;
  p.videoOutputType = m_out.videoType;
  p.audioOutputType = m_out.audio ? m_audioType : 0;
  m_videoPipeline = std::make_unique<Transcoder>();
  m_videoPipeline->Init(p);
  m_videoPipeline->m_params = p;
  m_videoPipeline->m_writerParams = m_out;
  if (m_videoPipeline->InitMuxer() != UMC::UMC_OK) return writeFailed("kvx_iStream::Write cannot set up the encoders");
  m_planes.resize(size_t(m_out.width) * size_t(m_out.height) * 3);
  return 0;
}

uint32_t CMFiStream::writeVideo(uint32_t frame, uint32_t count, bool packet, DFRAME* rec)
{
  tagMFSTREAMHOLDER* h = m_streams[0];
  if (frame == MF_FRAME_CONTINUE) frame = h->nextFrame < 0 ? 0 : uint32_t(h->nextFrame);
  rec->frameNumber = int32_t(frame);
  if (m_writerFailed) return KVERR_MF_FORMAT;
  if (!m_writerStarted) {
    m_packetMs0 = -1;
    const uint32_t r = startWriter(rec);
    if (r) return r;
  }
  if (packet) {
    // A compressed picture of the stream's own codec, in decoding order,
    // muxed as it is: the frame number is its decoding time; its
    // presentation time follows its own, two pictures later for the
    // reordered ones before it.
    if (!rec->data || !rec->length) return kFail;
    int64_t pts = int64_t(frame) + 2;
    if (rec->ms) {
      if (m_packetMs0 < 0) m_packetMs0 = rec->ms;
      pts = llround(double(int64_t(rec->ms) - m_packetMs0) / 1000.0 * m_out.rateNum / m_out.rateDen) + 2;
    }
    const bool key = (rec->flags & 0x10000000u) && !(rec->flags & 0xA0000000u);
    if (writer()->PutVideoPacket(rec->data, rec->length, frame, pts, key) != UMC::UMC_OK) return writeFailed("Video Write");
    ++m_framesWritten;
    h->nextFrame = int64_t(frame) + count;
    m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = std::max<uint32_t>(m_vidInfo.length, frame + count);
    h->format.video.length = m_vidInfo.length;
    return 0;
  }
  const int w = m_out.width, hgt = m_out.height;
  const uint32_t pitch = m_vidInfo.bytesPerLine;
  if (!rec->data || uint64_t(pitch) * uint64_t(hgt) > rec->length) {
    errorText("kvx_iStream::Write the picture is smaller than the stream's");
    return kFail;
  }
  const int cw = (w + 1) / 2;
  uint8_t* y = m_planes.data();
  uint8_t* cb = y + size_t(w) * size_t(hgt);
  uint8_t* cr = cb + size_t(cw) * size_t(hgt);
  if (m_out.chroma == UMC::COLOR_YUV422) UMC::PackedToPlanar422(rec->data, int(pitch), w, hgt, y, cb, cr);
  else UMC::PackedToPlanar420(rec->data, int(pitch), w, hgt, y, cb, cr);
  const uint8_t* planes[3] = {y, cb, cr};
  const int pitches[3] = {w, cw, cw};
  if (writer()->PutVideo(planes, pitches) != UMC::UMC_OK) return writeFailed("Video Write");
  ++m_framesWritten;
  h->nextFrame = int64_t(frame) + count;
  m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = std::max<uint32_t>(m_vidInfo.length, frame + count);
  h->format.video.length = m_vidInfo.length;
  return 0;
}

uint32_t CMFiStream::writeAudio(uint32_t frame, uint32_t count, uint32_t pair, bool packet, DFRAME* rec)
{
  tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + pair];
  if (frame == MF_FRAME_CONTINUE) frame = h->nextFrame < 0 ? 0 : uint32_t(h->nextFrame);
  rec->frameNumber = int32_t(frame);
  if (m_writerFailed) return KVERR_MF_FORMAT;
  if (!m_writerStarted) {
    const uint32_t r = startWriter(nullptr);
    if (r) return r;
  }
  if (!rec->data) return kFail;
  if (packet) {
    // Compressed sound of the stream's own codec (a packet read from
    // another stream of it), muxed as it is: `count` samples from `frame`.
    if (writer()->PutAudioPacket(rec->data, rec->length, frame, count) != UMC::UMC_OK) return writeFailed("Audio Write");
    h->nextFrame = int64_t(frame) + count;
    return 0;
  }
  const size_t samples = std::min<size_t>(count ? count : rec->length / 4, rec->length / 4);
  if (writer()->PutAudio(reinterpret_cast<const int16_t*>(rec->data), samples) != UMC::UMC_OK)
    return writeFailed("Audio Write");
  h->nextFrame = int64_t(frame) + int64_t(samples);
  return 0;
}

uint32_t CMFiStream::finishWriter()
{
  if (!writer()) return 0;
  uint32_t r = 0;
  if (!m_writerFailed && m_videoPipeline->CloseMuxer() != UMC::UMC_OK) {
    char text[512];
    snprintf(text, sizeof text, "kvx_iStream::Close cannot finish the stream: %s", writer()->Error().c_str());
    errorText(text);
    r = KVERR_MF_FORMAT;
  }
  m_videoPipeline.reset();
  m_writerStarted = false;
  return m_writerFailed ? KVERR_MF_FORMAT : r;
}

// ---------------------------------------------------------------------------
// Codec list and options

uint32_t CMFiStream::GetCodecs(uint32_t index, uint32_t number, char* name, char* description, uint32_t* flags,
                               uint32_t* extra)
{
  struct Entry {
    const char* name;
    const char* description;
    uint32_t code;
  };
  auto answer = [&](const Entry& e) {
    if (name) strcpy(name, e.name);
    if (description) strcpy(description, e.description);
    if (flags) *flags = 0x10000023u;
    if (extra) *extra = 0;
    return e.code;
  };
  const uint32_t type = m_fileTypeCode;
  if (int32_t(index) < 0) {
    static const uint32_t kSound[] = {80, 133, 137, 138, 139, 146, 150, 154, 155, 157, 160};
    if (std::find(std::begin(kSound), std::end(kSound), type) == std::end(kSound)) return kFail;
    if (number == 0) return answer({"MP2 Layer 2", "MP2 Audio Stream", 80});
    if (number == 1) return answer({"MP2 Layer 3", "MP2 Stream", 85});
    return kFail;
  }
  static const Entry kMpeg4[] = {{"MPEG 4", "IStream MPEG 4", kMPG4}, {"H-264", "IStream H-264", kAvc1}};
  static const Entry kMpeg1[] = {{"MPEG 1 Program IPB", "IStream MPEG 1 Program IPB", kMPG1}};
  static const Entry kVideo[] = {{"MPEG 2 Video 4:2:0", "IStream MPEG 2 Program Video 4:2:0", kMg02},
                                 {"MPEG 2 Video 4:2:2", "IStream MPEG 2 Video Stream 4:2:2", kMg01}};
  static const Entry kProgram[] = {{"MPEG 2 Program 4:2:0", "IStream MPEG 2 Program Stream 4:2:0", kMg02},
                                   {"MPEG 2 Program 4:2:2", "IStream MPEG 2 Program Stream 4:2:2", kMg01}};
  static const Entry kTransport[] = {{"MPEG 2 Transport 4:2:0", "IStream MPEG 2 Transport Stream 4:2:0", kMg02},
                                     {"H-264 Transport", "IStream H-264 Transport Stream", kAvc1},
                                     {"MPEG 2 Transport 4:2:2", "IStream MPEG 2 Transport Stream 4:2:2", kMg01}};
  const Entry* list = nullptr;
  size_t n = 0;
  bool withProfiles = true;
  switch (type) {
  case 139: case 146: case 157: list = kMpeg4, n = 2; break;
  case 150: list = kMpeg1, n = 1; break;
  case 152: list = kVideo, n = 2, withProfiles = false; break;
  case 154: list = kProgram, n = 2; break;
  case 155: list = kTransport, n = 3; break;
  default: return kFail;
  }
  if (number < n) return answer(list[number]);
  if (!withProfiles) return kFail;
  // From the first number after the built-in codecs: this file type's
  // profiles in list order, coded by their place in the whole list.
  const std::vector<IStreamProfile>& all = profiles();
  uint32_t k = number - uint32_t(n);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].fileType != type) continue;
    if (k-- == 0) {
      if (name) snprintf(name, 256, "%s", all[i].name.c_str());
      if (description) *description = 0;
      if (flags) *flags = 0x10000023u;
      if (extra) *extra = 0;
      return 0xF0000000u | uint32_t(i + 1);
    }
  }
  return kFail;
}

uint32_t CMFiStream::GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                                     uint32_t* maximum, char* name, char* unit, uint32_t* supported)
{
  struct Option {
    uint32_t option;
    const char* name;
    const char* unit;
    uint32_t minimum, maximum, supported;
  };
  static const Option kOptions[] = {
      {1, "Frame Rate", "FPS", 2398, 6000, 1},
      {2, "Height", "Pixels", 112, 1080, 1},
      {3, "Width", "Pixels", 176, 2040, 1},
      {4, "Bit Count", "Bits", 16, 16, 0},
      {5, "Field Dominance", "Field", 0, 1, 0},
      {6, "Quality", "Amount", 0, 100, 0},
      {7, "Data Rate", "bits / Sec", 248583, 124291708, 1},
      {8, "KeyFrame Interval", "Frames", 0, 65535, 0},
      {9, "Audio Codec", "FCC", 320, 320, 1},
      {10, "Audio Sample Rate", "Samples / Sec.", 48000, 48000, 0},
      {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
      {13, "Audio Quality", "Bits per Second", 5000, 192000, 1},
      {14, "Audio Interleave", "Frames", 0, 10000, 0},
      {15, "Codec Description", "Text", 0, 0, 0},
  };
  for (const Option& o : kOptions) {
    if (o.option != option) continue;
    if (type) *type = 32;
    if (minimum) *minimum = o.minimum;
    if (maximum) *maximum = o.maximum;
    if (name) strcpy(name, o.name);
    if (unit) strcpy(unit, o.unit);
    if (supported) *supported = o.supported;
    return option;
  }
  if (type) *type = 0;
  if (name) *name = 0;
  if (unit) *unit = 0;
  if (supported) *supported = 0;
  return kFail;
}

uint32_t CMFiStream::GetItem(uint32_t item)
{
  switch (item) {
  case 2: return uint32_t(abs(m_vidInfo.bmi.height));
  case 3: return uint32_t(m_vidInfo.bmi.width);
  case 4: case 11: return 16;
  case 7:
    if (m_videoBitRate > 0x3C000000u) {
      m_videoBitRate = 5243200;
      m_vidInfo.sampleSize = 5243;
      return 5243;
    }
    return m_videoBitRate / 1000;
  case 9: return m_audioType ? m_audioType : (m_audioType = 544);
  case 10: return 48000;
  case 13: return m_audioBitRate;
  default: return kFail;
  }
}

uint32_t CMFiStream::SetCodecOption(uint32_t, uint32_t codec, uint32_t option, uint32_t value, CODEC_DESCRIPTION*)
{
  if (codec != 0xFFFFFFFFu && codec != m_codec) m_codec = codec;
  if (value == 0xFFFFFFFFu) return GetItem(option);
  const uint32_t g = uint32_t(m_alignment);
  // Sizes snap to the granule: up when growing, down (one granule more) when shrinking.
  auto snap = [g](uint32_t v, uint32_t current) {
    const uint32_t rest = v % g;
    if (!rest) return v;
    return v > current ? v + (g - rest) : v - rest - g;
  };
  switch (option) {
  case 0: m_vidInfo.scale = m_sysInfo.scale = value; return value;
  case 1: m_vidInfo.rate = m_sysInfo.rate = value; return value;
  case 2: {
    const uint32_t v = std::min<uint32_t>(std::max<uint32_t>(snap(value, uint32_t(abs(m_vidInfo.bmi.height))), 112), 1080);
    m_vidInfo.bmi.height = int32_t(v);
    return v;
  }
  case 3: {
    const uint32_t v = std::min<uint32_t>(std::max<uint32_t>(snap(value, uint32_t(m_vidInfo.bmi.width)), 176), 2048);
    m_vidInfo.bmi.width = int32_t(v);
    return v;
  }
  case 4: case 11: return 16;
  case 7: {
    const uint64_t v = uint64_t(value) * 1024;
    uint64_t r;
    if (v <= 248875) r = 248876;
    else if (v > 0x3C000000u) r = 0x3C000000u;
    else {
      const uint64_t up = (v + 399) / 400 * 400;
      r = v >= uint64_t(m_videoBitRate == 0xFFFFFFFFu ? 0 : m_videoBitRate) ? up + 400 : up - 400;
      r = std::min<uint64_t>(std::max<uint64_t>(r, 248876), 0x3C000000u);
    }
    m_videoBitRate = uint32_t(r);
    m_vidInfo.sampleSize = m_videoBitRate / 1000;
    return m_vidInfo.sampleSize;
  }
  case 9: {
    static const uint32_t kKept[] = {1, 4, 0x110, 0x120, 0x140, 0x210, 0x220, 0x240, 0x800};
    m_audioType = std::find(std::begin(kKept), std::end(kKept), value) != std::end(kKept) ? value : 0x220;
    m_audInfo.fccHandler = m_audioType;
    return m_audioType;
  }
  case 10: return 48000;
  case 13:
    m_audioBitRate = std::min<uint32_t>(std::max<uint32_t>(value, 5000), 192000);
    m_audInfo.quality = int32_t(m_audioBitRate);
    return m_audioBitRate;
  default: return kFail;
  }
}
