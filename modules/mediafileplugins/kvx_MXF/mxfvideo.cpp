// Video frames by edit unit: where a frame lies in the file and its bytes.
// The layout of each essence kind is planned by MxfPlanVideoFrame; the
// object reads the planned runs into the caller's buffer, never past it.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "kvfcc.h"
#include "kvlog.h"
#include "mxfinternal.h"
#include "mxfvideokinds.h"

using namespace mxflib;
using namespace mxfplug;

namespace {

// What the tail after a picture may grow by from one package to the next:
// the fill to the next 512-byte grid boundary with its key and length, and
// a few sound samples more (1602 against 1601 a frame).
constexpr size_t kTailSlack = 512 + 32 + 64;

// The record's auxiliary word, the one after its data length: the first
// field's length of a field pair, the temporal offset of kind 26.
void SetAuxWord(DFRAME* rec, uint32_t value)
{
  static_assert(sizeof(rec->reserved8444) >= sizeof(uint32_t), "room for the auxiliary word");
  std::memcpy(rec->reserved8444, &value, sizeof value);
}

}  // namespace

void CMFMXF::SideVideoFile::Close()
{
  if (fd >= 0) close(fd);
  fd = -1;
  path.clear();
}

void CMFMXF::ResetVideoReaders()
{
  MxfResetVideoReaders(*this);
  m_sideVideo.Close();
  m_answerInSideFile = false;
  m_pictureKnown = false;  // another file's packages say nothing of this one's
}

bool CMFMXF::OpenSideVideo()
{
  if (m_sideVideo.fd >= 0 && m_sideVideo.path == m_videoPath) return true;
  m_sideVideo.Close();
  m_sideVideo.fd = MxfOpenSideVideo(*this);
  if (m_sideVideo.fd < 0) return false;
  m_sideVideo.path = m_videoPath;
  return true;
}

bool CMFMXF::ConstantPackageElement(int64_t at, int64_t* value, uint32_t* size)
{
  MXFFile& f = *m_mxfFile;
  UL key;
  if (f.Seek(at) != 0 || !f.ReadKey(key)) return false;
  mxflib::Length len = f.ReadBER();
  if (len < 1 || len > 0x7FFFFFFE) return false;
  *value = f.Tell();
  *size = static_cast<uint32_t>(len);
  return f.Tell() + len <= m_mxfFileSize;
}

int32_t CMFMXF::PlanVideo(uint32_t frame, MxfVideoPlan* plan)
{
  if (!m_mxfFile) return -1;
  MxfVideoOptions o;
  o.standardDefinition = m_standardDefinition;
  o.avcIntraHeader = AvcIntraHeader();
  return MxfPlanVideoFrame(*this, frame, o, plan);
}

bool CMFMXF::PictureSpan(uint32_t frame, int64_t* value, uint32_t* size)
{
  MxfVideoPlan p;
  if (PlanVideo(frame, &p) != 0 || p.parts < 1) return false;
  *value = p.part[0].at;
  *size = p.part[0].size;
  return true;
}

int32_t CMFMXF::ReadVideoFrame(uint8_t* dst, uint32_t capacity, uint32_t frame, uint32_t* flags)
{
  return ReadVideoFrame(dst, capacity, frame, flags, nullptr);
}

int32_t CMFMXF::ReadVideoFrame(uint8_t* dst, uint32_t capacity, uint32_t frame, uint32_t* flags, DFRAME* rec)
{
  if (NoVideoReader(m_essenceKind) || !dst || !m_mxfFile) return 0;
  MXFFile& f = *m_mxfFile;
  // The package read the plan makes puts the picture into dst when it
  // starts where the last one did: all of it but what may lie in the tail
  // (the fill after a picture to the next grid boundary changes with its
  // size, the sound with its count), which is copied. Not where the
  // pictures are wanted again after their reads (sound inside the picture,
  // a player showing the frame again) as often as every other frame: each
  // such read reads the picture again. The lend ends on every way out.
  struct LendEnds {
    MXFFile& f;
    ~LendEnds() { f.EndLend(-1, 0); }
  } lendEnds{f};
  if (m_pictureKnown && f.HoleRefills() * 2 <= f.LendsKept()) f.Lend(dst, capacity, m_pictureOff, m_pictureTail + kTailSlack);
  MxfVideoPlan p;
  if (PlanVideo(frame, &p) != 0 || p.parts < 1) return 0;
  size_t inPlace = 0;
  if (!p.sideFile && p.parts == 1 && !p.lead && !p.repeatFirst) {
    inPlace = f.EndLend(p.part[0].at, p.part[0].size);
    Position at = 0;
    size_t n = 0;
    const MxfVideoPart& part = p.part[0];
    m_pictureKnown = f.LastHold(&at, &n) && part.at >= at && part.at + int64_t(part.size) <= at + int64_t(n);
    if (m_pictureKnown) {
      m_pictureOff = static_cast<size_t>(part.at - at);
      m_pictureTail = static_cast<size_t>(at + int64_t(n) - part.at - int64_t(part.size));
    }
  }
  f.EndLend(-1, 0);  // a lent buffer not taken whole gives its bytes back before the copy
  if (p.sideFile && !OpenSideVideo()) return 0;
  int32_t got = MxfReadPlannedFrame(*this, p, AvcIntraHeader(), dst, capacity, m_sideVideo.fd, inPlace);
  if (got < 0) {
    if (p.refusesLongQuietly) {
      ErrOut("MXF frame length %d is greater the max frame length %d ", static_cast<int>(p.Total()),
             static_cast<int>(capacity));
      return 0;
    }
    Error("Unable to read video frame, allocation too small");
    return -1;
  }
  if (got == 0) return 0;
  const uint32_t kind = m_essenceKind;
  if (flags) {
    if (p.typeUnit >= 0) *flags = FrameTypeBits(static_cast<uint32_t>(p.typeUnit), *flags);
    if (kind == 4 && m_editUnitBytes) *flags = 0;
    if ((kind == 12 || kind == 17) && !m_fieldPerEditUnit && m_twoField) *flags |= 0x60000u;
    if (kind == 25 && m_fieldPerEditUnit) *flags |= 0x60000u;
  }
  if (rec && p.fieldPair) SetAuxWord(rec, p.part[0].size);
  if (kind == 26 && flags) {
    uint8_t ef = 0;
    int8_t key = 0, temporal = 0;
    if (EntryOf(frame, &ef, &key, &temporal)) {
      if (rec) SetAuxWord(rec, static_cast<uint32_t>(static_cast<int32_t>(temporal)));
      if (ef & 0x80u) *flags |= 0x80000u;
    }
    *flags |= 0x2000000u;
  }
  return got;
}

uint32_t CMFMXF::FrameTypeBits(uint32_t frame, uint32_t word) const
{
  return MxfFrameTypeBits(*this, frame, word, m_lastRequestedFrame);
}

int32_t CMFMXF::LocateVideoFrame(DFRAME* rec, uint32_t frame)
{
  m_answerInSideFile = false;
  MxfVideoPlan p;
  if (PlanVideo(frame, &p) != 0 || p.refAt < 0) return -1;
  if (p.sideFile) {
    // The answer names the separate file, once it can be opened, and lies
    // inside it.
    if (!OpenSideVideo()) return -1;
    struct stat st {};
    if (fstat(m_sideVideo.fd, &st) != 0 || p.refAt + int64_t(p.refSize) > st.st_size) return -1;
    if (rec->data && rec->capacity > m_videoPath.size())
      std::memcpy(rec->data, m_videoPath.c_str(), m_videoPath.size() + 1);
    rec->position = p.refAt;
    rec->refSize = p.refSize;
    rec->flags = 0x10000001u;
    m_answerInSideFile = true;
    return 0;
  }
  // File offsets for the host count the run-in too.
  rec->position = p.refAt + m_mxfFile->GetRunIn();
  rec->refSize = p.refSize;
  rec->flags = 0x10000001u;
  if (p.refIndexFlags && p.typeUnit >= 0)
    rec->flags = (FrameTypeBits(static_cast<uint32_t>(p.typeUnit), 0) & 0xB0000001u) | 1u;
  AncReference(rec, frame);
  return 0;
}
