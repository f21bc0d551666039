// CPacketFileReader: what the readers of packetised server files (GXF, LXF)
// and of OMF files have in common over CAMediaFile: the names and file type
// in their three information records, the log line of a successful open,
// positioned reads on the main handle, the sound holder of a channel mask,
// the answer to a secondary file name read, and the caption area they fill
// from an ancillary caption packet. Header only; its users link kvcc.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "clipcore.h"
#include "dframe.h"
#include "kvcc.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "mediafile.h"
#include "xjqutil.h"

class CPacketFileReader : public CAMediaFile {
public:
  using CAMediaFile::CAMediaFile;

protected:
  // The type name in the system, video and audio records, and the file
  // type in all three.
  void nameRecords(const char* name, uint32_t fileType)
  {
    snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", name);
    snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "%s", name);
    snprintf(m_audInfo.name, sizeof m_audInfo.name, "%s", name);
    m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = fileType;
    m_sysInfo.ioAlignment = 2048;
    m_tcType = m_ltcTcType = m_vitcTcType = -1;
  }

  // After a successful open: the media info is handed to the host and,
  // unless "ShowFilePlugin" is 0, the log says which plug-in took the file.
  void announceOpened(const char* tag)
  {
    mfSetMediaInfo(m_fileName, this);
    if (kvCFGShowFilePlugin()) ErrOut("\n%s(%s)  ", tag, m_fileName);
  }

  // Reads at a file offset without moving a shared position. With `got`
  // a short read succeeds and says how much came; without, only a whole
  // read does.
  bool readAt(int64_t offset, void* buf, uint32_t bytes, uint32_t* got = nullptr)
  {
    KV_OVERLAPPED ov{};
    ov.Offset = uint32_t(uint64_t(offset));
    ov.OffsetHigh = uint32_t(uint64_t(offset) >> 32);
    uint32_t done = 0;
    const int ok = kvOSReadFile(m_hFile, buf, bytes, &done, &ov);
    if (got) *got = done;
    return ok && (got || done == bytes);
  }

  // The sound holder of the pair (of the first `pairs`) a channel mask
  // selects, with the pair's number and the channel; null when it names
  // none of them.
  tagMFSTREAMHOLDER* pairHolder(uint32_t channelMask, uint32_t pairs, uint32_t* pair, uint32_t* channel = nullptr)
  {
    const uint32_t ch = findChannel(channelMask, nullptr, 0);
    *pair = ch == XJQ_NO_CHANNEL ? 0xFFFFu : ch / 2;
    if (channel) *channel = ch;
    return *pair < pairs ? m_streams[MF_AUDIO_STREAM_BASE + *pair] : nullptr;
  }

  // A secondary file name read (type 4): with the reference bit, channel c
  // (from 1) names secondary file c - 1, at offset 0, size 24, with the
  // frames left of a clip of `length`; anything else is refused.
  uint32_t secondaryName(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec, uint32_t length)
  {
    if (!rec || !(type & MF_READ_REFERENCE) || channelMask == 0 || channelMask - 1 >= m_totalSecondaryFiles())
      return 0xFFFFFFFFu;
    if (!dframeSetRefName(rec, m_getSecondaryFile(channelMask - 1))) return 0xFFFFFFFFu;
    rec->refSize = 24;
    rec->position = 0;
    rec->framesLeft = int32_t(length - frame);
    return 0;
  }

  // The caption area of a frame from one ancillary packet: the 0x80808080
  // word, then the packet from its data identifier. A caption distribution
  // packet (kind 0x1000: DID, SDID, data count, then the CDP) must check
  // as a CDP; other kinds (subtitle packets) go as they are. The caption
  // length is `bytes` + 4. False, and no caption in the record, when it
  // does not fit or check.
  static bool putCaption(DFRAME* rec, uint32_t kind, const uint8_t* packet, uint32_t bytes)
  {
    rec->captionLength = 0;
    if (bytes + 4 > DFRAME_CAPTION_BYTES) return false;
    uint8_t* area = rec->caption;
    memset(area, 0x80, 4);
    memcpy(area + 4, packet, bytes);
    const uint32_t length = bytes + 4;
    if (kind == DFRAME_CC_DIGITAL && kvccCheck608708(area, length) != 0) return false;
    rec->captionFlags = kind;
    rec->captionLength = length;
    return true;
  }
};
