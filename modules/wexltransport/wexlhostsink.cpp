#include "wexlhostsink.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "clipcore.h"
#include "dframe.h"
#include "h264ps.h"
#include "kvos.h"
#include "mediafile.h"
#include "wexlesh.h"

namespace wexl {

namespace {

constexpr uint32_t kWriterQueue = 16;  // frames waiting for the writer thread

}  // namespace

AvcParameterSets FindParameterSets(const uint8_t* data, size_t size)
{
  AvcParameterSets s;
  size_t pos = 0;
  h264ps::Nal nal;
  while ((!s.sps || !s.pps) && h264ps::NextNal(data, size, &pos, &nal)) {
    if (!nal.size) continue;
    if (nal.type == h264ps::kNalSps && !s.sps) s.sps = nal.data, s.spsSize = nal.size;
    else if (nal.type == 8 && !s.pps) s.pps = nal.data, s.ppsSize = nal.size;
  }
  return s;
}

bool SetAvcConfiguration(XJQVIDEO* vid, const AvcParameterSets& sets)
{
  if (!sets.Complete()) return false;
  // Built on a copy: a box that does not fit leaves the record as it was.
  XJQVIDEO with = *vid;
  memset(with.palette, 0, sizeof with.palette);
  if (!BuildAvcC(&with, sets.sps, sets.spsSize, sets.pps, sets.ppsSize)) return false;
  *vid = with;
  return true;
}

HostWriterSink::HostWriterSink(const std::string& outputPath) : CaptureSink(outputPath) {}

void HostWriterSink::NoteCaptions(const uint8_t* data, uint32_t length, uint64_t pts, uint64_t dts)
{
  std::vector<uint8_t> triplets;
  if (!WholeFrames()) A53CcData(data, length, VideoStreamType(), &triplets);
  m_shown.Add(pts, dts, std::move(triplets));
}

bool HostWriterSink::CaptionSettled() const { return !CaptionsHoldPictures() || m_shown.Settled(); }

void HostWriterSink::NextCaption(uint64_t picturePts, DFRAME* rec)
{
  rec->captionLength = 0;
  rec->captionFlags = 0;
  uint64_t shown = picturePts;
  m_captionTriplets.clear();
  if (!m_shown.Take(&shown, &m_captionTriplets)) shown = picturePts;
  bool have = CaptionPid() != 0xFFFF && TakeCaption(shown, &m_captionArea);
  if (!have && !m_captionTriplets.empty()) {
    XJQVIDEO vid;
    GetRecords(nullptr, &vid, nullptr);
    have = CdpArea(m_captionTriplets, vid.rate, vid.scale, m_captionSequence++, &m_captionArea);
    if (!have && !m_loggedCaptionRate) {
      LogMessage("WARNING(wexlcodeSink): captions of a picture rate of %u/%u left out: a caption packet has no code for it\n",
                 vid.rate, vid.scale);
      m_loggedCaptionRate = true;
    }
  }
  if (!have || m_captionArea.size() > sizeof rec->caption) return;
  memcpy(rec->caption, m_captionArea.data(), m_captionArea.size());
  rec->captionLength = uint32_t(m_captionArea.size());
  rec->captionFlags = DFRAME_CC_DIGITAL;
}

uint32_t HostWriterSink::GetPreviewFrame(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width,
                                         int32_t* height)
{
  XJQVIDEO vid{};
  GetRecords(nullptr, &vid, nullptr);
  return m_preview.Get(vid, lastMs, buffer, width, height);
}

bool HostWriterSink::SoundLayoutKnown() const
{
  if (AudioPid() == 0xFFFF) return true;
  for (uint32_t k = 0; k < std::min(AudioStreams(), kMaxAudioStreams); ++k)
    if (!AudioStreamPairs(k)) return false;
  return true;
}

uint32_t HostWriterSink::TrackLayout(uint32_t first[kMaxAudioStreams], uint32_t pairs[kMaxAudioStreams]) const
{
  const uint32_t streams = AudioPid() == 0xFFFF ? 0 : std::min(AudioStreams(), kMaxAudioStreams);
  uint32_t total = 0;
  for (uint32_t k = 0; k < kMaxAudioStreams; ++k) {
    first[k] = total;
    pairs[k] = k < streams ? std::min(std::max<uint32_t>(1, AudioStreamPairs(k)), kMaxTracks - total) : 0;
    total += pairs[k];
  }
  return total;
}

std::string HostWriterSink::WrittenPath() const
{
  std::lock_guard<std::mutex> l(m_lock);
  return m_written.empty() ? OutputPath() : m_written;
}

void HostWriterSink::Fail(int32_t code, const char* event, const char* logText)
{
  if (m_failed) return;
  m_failed = true;
  SetError(code ? code : -1, logText);
  AddEvent(event);
  LogMessage("ERROR(wexlcodeSink): %s\n", logText);
}

bool HostWriterSink::OpenHostFile(const std::string& path, uint32_t fileType, const char* writer, XJQSYSTEM* sys,
                                  XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  MakeDirStructure(path.c_str());
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, fileType);
  if (!h) {
    char text[4400];
    snprintf(text, sizeof text, "Error:  Unable to open file <%s> (no %s took file type %u)", path.c_str(), writer,
             unsigned(fileType));
    Fail(-1, "Unable to open the output file", text);
    return false;
  }
  if (mfSetFileInfo(&h, aud ? 1u | 2u : 1u, sys, vid, aud, info) != 0) {
    Fail(-1, "The output file refused the stream's format", "Warning: Unable to set video file info");
    mfClose(&h);
    return false;
  }
  MFTWHANDLE w = mftwOpen(h, kWriterQueue);
  if (!w) {
    Fail(-1, "Unable to start the file writer", "the threaded writer did not start");
    mfClose(&h);
    return false;
  }
  m_file = h;
  m_writer = w;
  m_written = path;
  BeginWriting();
  return true;
}

bool HostWriterSink::WriteHost(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (!m_writer || m_failed) return false;
  const uint32_t r = mftwWriteFrame(static_cast<MFTWHANDLE>(m_writer), frame, count, channelMask, type, rec, nullptr);
  if (r != 0) {
    char text[128];
    snprintf(text, sizeof text, "Error writing %s buffer (%d) ", type == MF_READ_AUDIO ? "audio" : "video", int(r));
    Fail(int32_t(r), "Writing the output file failed", text);
    return false;
  }
  if (type != MF_READ_AUDIO) CountWritten(rec->length);
  return true;
}

void HostWriterSink::CloseHostFile()
{
  if (m_writer) {
    const uint32_t r = mftwClose(static_cast<MFTWHANDLE>(m_writer));
    m_writer = nullptr;
    if (r != 0) Fail(int32_t(r), "Writing the output file failed", "the writer thread's writes failed");
  }
  if (m_file) {
    MFHANDLE h = static_cast<MFHANDLE>(m_file);
    const uint32_t r = mfClose(&h);
    m_file = nullptr;
    if (r != 0) {
      char text[4400];
      snprintf(text, sizeof text, "closing %s failed (0x%08X)", m_written.c_str(), unsigned(r));
      Fail(int32_t(r), "Closing the output file failed", text);
    }
  }
}

HostWriterSink::~HostWriterSink() { JoinHostClosers(); }

void HostWriterSink::CloseHostFileAside(std::function<void()> after)
{
  void* w = m_writer;
  void* f = m_file;
  const std::string written = m_written;
  m_writer = m_file = nullptr;
  auto finish = [this, w, f, written, after] {
    uint32_t rw = 0, rf = 0;
    if (w) rw = mftwClose(static_cast<MFTWHANDLE>(w));
    if (f) {
      MFHANDLE h = static_cast<MFHANDLE>(f);
      rf = mfClose(&h);
    }
    if (rw != 0 || rf != 0) {
      std::lock_guard<std::mutex> l(m_lock);
      char text[4400];
      snprintf(text, sizeof text, "closing %s failed (0x%08X)", written.c_str(), unsigned(rw ? rw : rf));
      Fail(int32_t(rw ? rw : rf), "Closing the output file failed", text);
    }
    if (after) after();
  };
  try {
    m_closers.emplace_back(finish);
  } catch (const std::system_error&) {
    finish();  // no thread: finished here
  }
}

void HostWriterSink::JoinHostClosers()
{
  std::vector<std::thread> closers;
  {
    std::lock_guard<std::mutex> l(m_lock);
    closers.swap(m_closers);
  }
  for (std::thread& t : closers)
    if (t.joinable()) t.join();
}

}  // namespace wexl
