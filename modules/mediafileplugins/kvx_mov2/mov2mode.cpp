// The media command items this plug-in answers itself; everything goes on
// to the base afterwards (the written-bytes query excepted).
#include <algorithm>
#include <cstring>

#include "kvcfg.h"
#include "kvlog.h"
#include "mediacmd.h"
#include "mov2Class.h"

namespace {

constexpr const char* kAdvanced = "Brantor\\Advanced";

} // namespace

uint32_t CMFmov2::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return CAMediaFile::SetMode(cmd);
  const uint32_t value = uint32_t(cmd->value);
  if (cmd->command == MCMD_GET_ITEM) {
    switch (cmd->item) {
    case MCMD_ITEM_VIDEO_BYTES: {
      // Bytes written to video track 0 so far, as 64 bits over value and start.
      const uint64_t total = (m_movie && m_writing) ? kvquicktime_video_size_stats(m_movie, 0, nullptr, nullptr) : 0;
      cmd->value = int32_t(uint32_t(total));
      cmd->start = int32_t(uint32_t(total >> 32));
      cmd->flags |= MCMDF_VALUE | MCMDF_START;
      return 0;
    }
    case MCMD_ITEM_CODEC_PRIVATE:
      if (m_dolbyVisionLength > 0) {
        const uint32_t n = std::min<uint32_t>(m_dolbyVisionLength, uint32_t(sizeof m_dolbyVisionPayload));
        // The box goes only into a command with room for it.
        if (mcmdDataCapacity(cmd) < n) {
          ErrOut("WARNING(kvx_mov2): codec box of %u bytes does not fit the command (%u)\n", n, mcmdDataCapacity(cmd));
          return 0xFFFFFFFFu;
        }
        cmd->value = 1;
        cmd->end = int32_t(m_dolbyVisionCode);
        cmd->start = int32_t(n);
        memcpy(cmd->data, m_dolbyVisionPayload, n);
      } else {
        cmd->value = cmd->start = cmd->end = 0;
      }
      cmd->flags |= MCMDF_VALUE | MCMDF_START;
      // Answered either way (the base knows no such item).
      return 0;
    case MCMD_ITEM_METADATA:
      // Metadata query 78 answers the text kept under id 79.
      if (value == 78 && m_info.text[79] && mcmdDataCapacity(cmd) > MEDIACMD_TAG_SIZE) {
        mcmdAnswerText(cmd, m_info.text[79], MEDIACMD_TAG_SIZE);
        cmd->start = 1;
        return 0;
      }
      break;
    case MCMD_ITEM_WRITE_RTIN: {
      uint32_t on = 0;
      kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "WriteRUZuvorFile", &on, 0);
      cmd->value = int32_t(on);
      cmd->flags |= MCMDF_VALUE | MCMDF_START;
      break;
    }
    default:
      break;
    }
  } else if (cmd->command == MCMD_SET_ITEM) {
    switch (cmd->item) {
    case 31:
      m_modeFlag = (value == 512 || value == 4096 || value == 4097 || value == 4100 || value == 4104 || value == 4112)
                       ? 1 : 0;
      break;
    case MCMD_ITEM_METADATA:
      if (value == 4104) {
        m_sdAspectRatio = cmd->start;
        uint32_t v = uint32_t(cmd->start);
        kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "SDAspectRatio", &v, 1);
      }
      break;
    case MCMD_ITEM_CODEC_PRIVATE:
      if (cmd->end != 0) m_dolbyVisionCode = uint32_t(cmd->end);
      if (cmd->start > 0) {
        // The payload is at most 77 bytes; a longer one is refused, not cut.
        if (uint32_t(cmd->start) > sizeof m_dolbyVisionPayload) {
          ErrOut("ERROR(kvx_mov2): codec box of %d bytes refused (at most %u)\n", cmd->start,
                 unsigned(sizeof m_dolbyVisionPayload));
          break;
        }
        m_dolbyVisionLength = uint32_t(cmd->start);
        memcpy(m_dolbyVisionPayload, cmd->data, m_dolbyVisionLength);
        if (m_movie && m_writing && kvquicktime_count_video_tracks(m_movie) > 0) {
          // The code as its four characters, first one in the top byte.
          const char type[5] = {char(m_dolbyVisionCode >> 24), char(m_dolbyVisionCode >> 16),
                                char(m_dolbyVisionCode >> 8), char(m_dolbyVisionCode), 0};
          kvquicktime_add_stsd_user_atom(m_movie, 0, m_dolbyVisionPayload, m_dolbyVisionLength, type);
        }
      }
      break;
    case MCMD_ITEM_WRITE_RTIN: {
      if (m_writeRuZuvor && value == 0)
        ErrOut("RUzuvor has been disabled %s %s %d\n", fileName() ? fileName() : "",
               "modules/mediafileplugins/kvx_mov2/kvmov2class", __LINE__);
      m_writeRuZuvor = value;
      uint32_t on = value;
      kvCFGValueDword(KV_CFG_SHARED, kAdvanced, "WriteRUZuvorFile", &on, 1);
      break;
    }
    default:
      break;
    }
  }
  return CAMediaFile::SetMode(cmd);
}
