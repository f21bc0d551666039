// CPacketFileReader: what the readers of packetised server files (GXF, LXF)
// have in common over CAMediaFile: the names and file type in their three
// information records, positioned reads on the main handle, and the
// caption area they fill from an ancillary caption packet. Header only; a
// plug-in using putCaption links kvcc.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dframe.h"
#include "kvcc.h"
#include "kvos.h"
#include "mediafile.h"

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
