// Sound of MXF files: set-up at open and reading by essence kind.
#include "kvMXFClass.h"

#include "kvresult.h"
#include "mxfinternal.h"

using namespace mxfplug;

uint32_t CMFMXF::SetUpSound(uint32_t fileType)
{
  (void)fileType;
  if (m_hasVideo) {
    // Sound is not served by this reader yet: the file is offered as video
    // only, so that the host does not ask for samples it cannot have.
    m_audioChannelMask = 0;
    return 0;
  }
  if (m_audioChannelMask) {
    Close();
    return Fail(KVERR_MF_NO_CHANNELS, "No audio or video channels in file");
  }
  return 0;
}

uint32_t CMFMXF::ReadSound(uint32_t frame, uint32_t count, uint32_t channel, uint32_t type, DFRAME* rec)
{
  (void)frame;
  (void)count;
  (void)channel;
  (void)type;
  return rec ? KVERR_MF_NO_CHANNELS : 0;
}
