// Virtual-camera section.
#include "netiovcam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kvutil.h"
#include "netiosend.h"
#include "xjqrecords.h"

std::string VirtualCamera::SectionName()
{
  const char* e = getenv("LUMRIX_VCAM_SECTION");
  std::string name = e && e[0] ? e : "{F931CF52-0076-43c1-9359-DAB751AE0DD1}Ambrel";
  if (name[0] != '/') name = "/" + name;
  return name;
}

void VirtualCamera::put(uint32_t offset, uint32_t value) { memcpy(m_base + offset, &value, 4); }

bool VirtualCamera::Open(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, uint32_t frameFlags)
{
  Close();
  const std::string name = SectionName();
  // The section is the user's alone: another user's is not written into.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Virtual camera section %s: %s", name.c_str(), strerror(errno));
    return false;
  }
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077)) ok = fchmod(fd, 0600) == 0;
  if (ok && st.st_size < off_t(kVcamSectionBytes)) ok = ftruncate(fd, kVcamSectionBytes) == 0;
  void* p = ok ? mmap(nullptr, kVcamSectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  const int e = errno;
  close(fd);
  if (p == MAP_FAILED) {
    netioLog(KV_SEV_ERROR, "kvnetioSendWorker", "Virtual camera section %s: %s", name.c_str(),
             ok ? strerror(e) : "not the user's own");
    return false;
  }
  m_base = static_cast<uint8_t*>(p);
  const uint64_t bytes = uint64_t(width) * height * 2;
  m_pictureBytes = uint32_t(std::min<uint64_t>(bytes, kVcamSectionBytes - kVcamData));
  put(kVcamVideoHeader + 4, m_pictureBytes);
  put(kVcamVideoHeader + 8, width);
  put(kVcamVideoHeader + 12, height);
  put(kVcamVideoHeader + 16, 8);
  put(kVcamVideoHeader + 20, rate);
  put(kVcamVideoHeader + 24, scale);
  put(kVcamVideoHeader + 28, XJQ_FCC('Y', 'U', 'Y', '2'));
  put(kVcamVideoHeader + 32, frameFlags);
  return true;
}

void VirtualCamera::Close()
{
  if (m_base) munmap(m_base, kVcamSectionBytes);
  m_base = nullptr;
}

void VirtualCamera::Write(const DFRAME* video, const DFRAME* audio, uint32_t ms, uint32_t sampleRate, uint32_t bits)
{
  if (!m_base || !video || !video->data) return;
  uint8_t* out = m_base + kVcamData;
  const uint32_t n = std::min(video->length, m_pictureBytes) & ~1u;
  const uint8_t* in = video->data;
  // Eight bytes at a time: both bytes of every 16-bit word swapped.
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    memcpy(&v, in + i, 8);
    v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
    memcpy(out + i, &v, 8);
  }
  for (; i < n; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
  if (n < m_pictureBytes) memset(out + n, 0, m_pictureBytes - n);
  // The frame's numbers: its own, LTC, its user bits, VITC.
  put(kVcamVideoHeader + 1080, uint32_t(video->frameNumber));
  put(kVcamVideoHeader + 1084, video->tc1);
  put(kVcamVideoHeader + 1088, video->ub1);
  put(kVcamVideoHeader + 1092, video->tc2);
  put(kVcamVideoHeader, ms);
  if (!audio || !audio->data) return;
  const uint32_t room = kVcamSectionBytes - kVcamData - m_pictureBytes;
  const uint32_t block = 2 * ((bits + 7) / 8);
  const uint32_t a = std::min(audio->length, room) / block * block;
  memcpy(out + m_pictureBytes, audio->data, a);
  put(kVcamAudioHeader + 4, a);
  put(kVcamAudioHeader + 8, sampleRate);
  put(kVcamAudioHeader + 12, bits);
  put(kVcamAudioHeader + 16, 2);
  put(kVcamAudioHeader + 20, a / block);
  put(kVcamAudioHeader + 24, 0);
  put(kVcamAudioHeader + 28, 0);
  put(kVcamAudioHeader, ms);
}
