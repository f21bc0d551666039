/*
 * Runs a write from Open to Close for the XDCAM writers, leaving the file's layout to virtual
 * methods. The caller opens a new file, describes its streams, then sends pictures and sound
 * through Write; pictures wait in m_waiting and sound in m_sound. Either kind of write calls
 * flushPackages, which writes packages in picture order as soon as soundReady and picturesReady
 * allow. The first accepted picture triggers the header, and a failed header or package sets
 * m_writeFailed, which refuses later pictures and sound until the next Open.
 */
#include "xdcamwriter.h"

#include <errno.h>
#include <string.h>

#include "kvlog.h"

namespace xdcam {

WriterBase::WriterBase(uint32_t openArg, const WriterText& text) : CAMediaFile(openArg), m_text(text)
{
  // The format and the message routing come before LoadDictionaries, which needs both: its own
  // warnings use m_warn and mxflib's go under the tag.
  m_warn = std::string("WARNING(") + text.tag + "): %s\n";
  for (char* name : {m_sysInfo.typeName, m_vidInfo.name, m_audInfo.name}) snprintf(name, 256, "%s", text.typeName);
  SendLibraryMessagesToLog(text.tag);
  LoadDictionaries(ModuleFolder(reinterpret_cast<const void*>(&CheckFile)), m_warn.c_str());
  m_mxfFile = std::make_shared<mxflib::MXFFile>();
}

uint32_t WriterBase::fail(const char* what, const std::string& why, uint32_t code)
{
  ErrOut("ERROR(%s): '%s': %s: %s\n", m_text.tag, m_path.c_str(), what, why.c_str());
  return code;
}

std::string WriterBase::writeError() const
{
  // EIO stands in when no error was recorded, so a message does not end in the text for success.
  const int e = m_mxfFile ? m_mxfFile->WriteError() : 0;
  return strerror(e ? e : EIO);
}

uint32_t WriterBase::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                          uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name) return kFail;
  m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  m_path = name;
  if (!m_fCreateFile()) return fail("Open", "this plug-in only writes new files", kFail);
  if (!m_mxfFile) m_mxfFile = std::make_shared<mxflib::MXFFile>();
  if (!m_mxfFile->OpenNew(name)) {
    const int e = m_mxfFile->WriteError();
    m_mxfFile.reset();
    return fail("Open", e == EEXIST ? "the file exists (it is left as it is)" : strerror(e ? e : EIO), kFail);
  }
  m_SetFileType(m_text.fileType);
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = m_text.fileType;
  // Clearing m_described means the video must be described after Open: a description given earlier
  // no longer lets writeVideo take pictures.
  m_headerWritten = m_closed = m_described = m_writeFailed = false;
  if (ShowFilePlugin()) ErrOut(m_text.openLine, name);
  return 0;
}

uint32_t WriterBase::Read(uint32_t, uint32_t, uint32_t, uint32_t type, DFRAME* rec, KV_OVERLAPPED*)
{
  return ReferenceRead(type, rec, m_path.c_str());
}

uint32_t WriterBase::videoHolder()
{
  if (!m_streams[0] && !(m_streams[0] = m_AllocAStream())) {
    ErrOut("Open(0x%lX)", static_cast<unsigned long>(kNoStream));
    return kNoStream;
  }
  m_videoMask = 1;
  return 0;
}

bool WriterBase::audioHolder(uint32_t k, const XJQAUDIO& aud, uint32_t* result)
{
  tagMFSTREAMHOLDER*& h = m_streams[64 + k];
  if (!h) {
    if (!(h = m_AllocAStream())) {
      *result = ErrMsgOut(kNoStream, "Open", 0, 0);
      return false;
    }
    h->kind = MFSTREAM_AUDIO;
    h->format.audio = aud;
  }
  // The file's channel count grows to cover the highest pair, 2k+2 (pair 3 gives 8), while each
  // holder describes just its own two channels.
  if (m_audInfo.wfx.channels < 2 * k + 2) m_audInfo.wfx.channels = uint16_t(2 * k + 2);
  h->format.audio.wfx.channels = 2;
  m_fixXJQStruct(&h->format.audio);
  return true;
}

int64_t WriterBase::firstTimecode(const DFRAME& rec) const
{
  if (rec.tc1 != 0xFFFFFFFFu) return rec.tc1;
  if (rec.tc2 != 0xFFFFFFFFu) return rec.tc2;
  // A start timecode of 0 counts as none and gives -1.
  return m_startTC > 0 ? m_startTC : -1;
}

uint32_t WriterBase::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                           KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) return writeVideo(rec);
  if (kind == MF_READ_AUDIO) return writeAudio(count, channelMask, rec);
  if (rec) rec->frameNumber = int32_t(frame);
  return 0;
}

uint32_t WriterBase::writeVideo(DFRAME* rec)
{
  tagMFSTREAMHOLDER* h = m_streams[0];
  if (!h || !m_described || !m_mxfFile) {
    if (!rec) return 0;
    ErrMsgOut(kWriteFailure, "MXF Video Write failure", 0, 0);
    return kFail;
  }
  // A call without a record only asks for the buffer size to use.
  if (!rec) return m_vidInfo.suggestedBufferSize;
  if (m_writeFailed) return kWriteFailure;
  if (skipsFlaggedFrames() && !rec->length && (rec->flags & 0x20000000u)) {
    m_skipAudio = true;
    return 0;
  }
  m_skipAudio = false;
  const uint32_t most = maxPictureBytes();
  if (!rec->data || !rec->length || rec->length > most) {
    // A picture over its room would break the positions the index gives:
    // it is refused, the file stays whole.
    ErrMsgOut(kWriteFailure, "MXF Video frame size", 0, 0);
    return fail("MXF Video frame size",
                "picture of " + std::to_string(rec->length) + " bytes (this format takes 1 to " + std::to_string(most) +
                    ")",
                kWriteFailure);
  }
  if (m_waiting.size() >= kWaiting)
    return fail("MXF Video Write failure", "pictures run more than 16 frames ahead of their sound", kWriteFailure);
  if (!m_headerWritten && !writeHeader(*rec)) {
    m_writeFailed = true;
    return fail("MXF Video Write failure", "writing the header failed: " + writeError(), kWriteFailure);
  }
  // Taken before the push, and counts the pictures still queued: with 3 packages written and 2
  // waiting, this picture is number 5.
  const uint32_t number = uint32_t(packagesWritten() + m_waiting.size());
  m_waiting.push(rec->data, rec->length, rec->flags);
  if (!flushPackages(false)) {
    m_writeFailed = true;
    return fail("MXF Video Write failure",
                "writing content package " + std::to_string(packagesWritten()) + " failed: " + writeError(),
                kWriteFailure);
  }
  rec->frameNumber = int32_t(number);
  h->nextFrame = number + 1;
  m_vidInfo.length = number + 1;
  return 0;
}

uint32_t WriterBase::writeAudio(uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  // The lowest set bit picks the pair: mask 0x0C gives channel 2 and holder 65. The run test
  // further down then wants adjacent channels, so 0x0C (shifted to 3) passes and 0x05 is refused.
  const uint32_t first = channelMask ? uint32_t(__builtin_ctz(channelMask)) : 0;
  tagMFSTREAMHOLDER* h = first < 8 ? m_streams[64 + first / 2] : nullptr;
  if (!h) {
    if (!rec) return 0;
    ErrMsgOut(kWriteFailure, "MXF Audio Write Failure", 0, 0);
    return first >= 8 ? fail("MXF Audio Write Failure", "the files hold channels 1 to 8", kFail) : kFail;
  }
  if (!rec) return soundBufferBytes();
  if (m_writeFailed) return kWriteFailure;
  const uint32_t n = uint32_t(__builtin_popcount(channelMask));
  if ((channelMask >> first) != (1u << n) - 1 || first + n > 8)
    return fail("MXF Audio Write Failure", "the channels of one write are adjacent and within 1 to 8", kWriteFailure);
  if (!rec->data || size_t(rec->length) < size_t(count) * n * 2)
    return fail("MXF Audio Write Failure", "fewer bytes than the samples named", kWriteFailure);
  // Sound of a skipped picture moves the position on but is not stored, so it cannot shift the
  // sound of later pictures.
  if (m_skipAudio) {
    h->audioPosition += count;
    return 0;
  }
  const uint32_t taken = takeSound(first, n, count, rec->data);
  if (taken) return taken;
  if (m_headerWritten && !flushPackages(false)) {
    m_writeFailed = true;
    return fail("MXF Audio Write Failure",
                "writing content package " + std::to_string(packagesWritten()) + " failed: " + writeError(),
                kWriteFailure);
  }
  h->audioPosition += count;
  rec->frameNumber = int32_t(h->audioPosition);
  return 0;
}

bool WriterBase::flushPackages(bool closing)
{
  while (!m_waiting.empty()) {
    // Closing skips both tests, since no further data will arrive to satisfy them.
    if (!closing && (!soundReady() || !picturesReady())) return true;
    if (!writePackage()) return false;
    // The picture leaves the queue only after it is written, because writePackage takes it from
    // the front.
    m_waiting.pop();
  }
  return true;
}

uint32_t WriterBase::finishClose(uint32_t result)
{
  if (m_mxfFile && m_mxfFile->IsOpen()) {
    m_mxfFile->Close();
    // An error already in result is kept, and a file whose header was not written is closed
    // without a report from here.
    if (!result && m_mxfFile->WriteError() && m_headerWritten) result = fail("Close", writeError(), kWriteFailure);
  }
  if (m_writeFailed && !result) result = kWriteFailure;
  for (uint32_t i : {0u, 64u, 65u, 66u, 67u, 68u, 69u, 70u, 71u})
    if (m_streams[i]) {
      m_FreeAStream(m_streams[i]);
      m_streams[i] = nullptr;
    }
  m_waiting.clear();
  dropSound();
  const uint32_t closed = m_setClose();
  return result ? result : closed;
}

void WriterBase::dropSound()
{
  m_soundInUse = 0;
  for (auto& b : m_sound) b.clear();
}

bool WriterBase::soundReady() const
{
  const uint32_t need = SamplesForFrame(packagesWritten(), m_timecodeFps);
  // Buffers not in use hold nothing back, so a file without sound does not wait here. At 29.97,
  // package 0 needs 1602 samples in each buffer in use and package 1 needs 1601.
  for (uint32_t k = 0; k < 4; ++k)
    if ((m_soundInUse & (1u << k)) && m_sound[k].held() < need) return false;
  return true;
}

} // namespace xdcam
