// A writer plug-in for the capture sinks' tests: it takes the MXF file
// types whose writers this installation lacks (AS-02 201, the MPEG-2
// writer 73) and records what a sink hands the host. The file named is a
// text of the calls ("open", "video", "audio", one "picture" or "sound"
// line a write); "<name>.es" holds the pictures' bytes one after another
// and "<name>.pcm" the sound's.
#include <stdio.h>
#include <string.h>

#include <string>

#include "clipcore.h"
#include "mediafile.h"

namespace {

const FILETYPEINFO g_types[] = {
    {201, 0, "*.mxf", "mxf - recording AS-02", "records an AS-02 writer's calls", 0x10500062u, FTI_PREFERENCE_WORD(10), {}},
    {73, 0, "*.mxf", "mxf - recording MPEG-2", "records an MPEG-2 writer's calls", 0x10500062u, FTI_PREFERENCE_WORD(10), {}},
};

uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

std::string Fcc(uint32_t c)
{
  const char t[5] = {char(c), char(c >> 8), char(c >> 16), char(c >> 24), 0};
  return t;
}

class CMFWexlRecord : public CAMediaFile {
public:
  explicit CMFWexlRecord(uint32_t arg) : CAMediaFile(arg) {}
  ~CMFWexlRecord() override { Close(); }

  uint32_t Open(const char* name, uint32_t access, uint32_t share, void* security, uint32_t creation, uint32_t flags,
                uint32_t fileType) override
  {
    if (!name || m_setOpen(name, access, share, security, creation, flags, fileType) != 0 || !m_fCreateFile())
      return 0xE802300Cu;
    const std::string n = name;
    m_calls = fopen(n.c_str(), "w");
    m_es = fopen((n + ".es").c_str(), "wb");
    m_pcm = fopen((n + ".pcm").c_str(), "wb");
    if (!m_calls || !m_es || !m_pcm) {
      Close();
      return 0xE802300Cu;
    }
    fprintf(m_calls, "open %u\n", unsigned(fileType & 0xFFFFu));
    return 0;
  }

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override
  {
    if (!m_calls) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
    if (vid)
      fprintf(m_calls, "video %s %dx%d %u/%u\n", Fcc(vid->fccHandler ? vid->fccHandler : vid->bmi.compression).c_str(),
              int(vid->bmi.width), int(vid->bmi.height), unsigned(vid->rate), unsigned(vid->scale));
    if (aud && (channel & 2))
      fprintf(m_calls, "audio %u %u %u\n", unsigned(aud->wfx.samplesPerSec), unsigned(aud->wfx.channels),
              unsigned(aud->wfx.bitsPerSample));
    return 0;
  }

  uint32_t Write(uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec, KV_OVERLAPPED*) override
  {
    if (!m_calls || !rec || !rec->data) return 0xE802300Cu;
    if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) {
      fprintf(m_calls, "sound %u %u\n", unsigned(count), unsigned(mask));
      fwrite(rec->data, 1, rec->length, m_pcm);
    } else {
      fprintf(m_calls, "picture %u %08X %u\n", unsigned(frame), unsigned(rec->flags), unsigned(rec->length));
      fwrite(rec->data, 1, rec->length, m_es);
    }
    return 0;
  }

  uint32_t Close() override
  {
    for (FILE** f : {&m_calls, &m_es, &m_pcm}) {
      if (*f) fclose(*f);
      *f = nullptr;
    }
    return m_setClose();
  }

private:
  FILE *m_calls = nullptr, *m_es = nullptr, *m_pcm = nullptr;
};

}  // namespace

KVX_PLUGIN_ENTRIES(g_types, CheckFile, CMFWexlRecord)
