/*
 * Writes XDCAM HD 4:2:0 files as a header, body partitions of a fixed number of frames, and a
 * footer. SetFileInfo builds the metadata, descriptors and fixed offsets; the first picture
 * completes them and brings out the header. Each package then holds a system item, one picture and
 * four sound elements, and leaves an entry in m_segment. At later borders and in the footer,
 * segmentIndex turns those entries into an index table, using display positions that noteWaiting
 * reads ahead into m_noted. Close writes what is left, then rewrites the header with the durations
 * and the footer's position.
 */
#include "mxf3Class.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "kvcfg.h"
#include "kvlog.h"
#include "xjqutil.h"

namespace {

const xdcam::WriterText kText = {"kvx_MXF3", "MXF XDCam 4:2:0", 127, "\nkvx_mxf3(%s)  "};

// The last four bytes must match the track numbers given to AddPictureTrack and AddSoundTrack: 15
// 01 05 00 here, and 16 04 03 00 to 03 for sound, whose last byte writeContent sets to the
// channel.
const uint8_t kPictureKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
const uint8_t kSoundKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                               0x0D, 0x01, 0x03, 0x01, 0x16, 0x04, 0x03, 0x00};
const uint8_t kSystemPackKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};

mxflib::UL Label(std::initializer_list<uint8_t> b)
{
  uint8_t v[16] = {};
  std::copy(b.begin(), b.end(), v);
  return mxflib::UL(v);
}

// One row a frame rate. elementSize is the largest sound element value of one channel in bytes: at
// 29.97, 1602 samples of 2 bytes make 3204. interval is the number of packages in a body
// partition, and a maxGop of 0 leaves MaxGOP out of the descriptor.
struct RateRow {
  uint32_t fps;
  mxflib::RationalValue editRate;
  uint32_t elementSize, interval;
  const char* sampleRate;
  uint8_t rateByte;
  uint16_t maxGop;
};

// The system item's rate byte of 50 and 59.94 is SMPTE 326's (5 and 6,
// the 1.001 bit), not 0.
const RateRow kRates[] = {
    {24, {24000, 1001}, 4004, 240, "24000/1001", 0x02, 12}, {25, {25, 1}, 3840, 240, "25/1", 0x04, 12},
    {30, {30000, 1001}, 3204, 300, "30000/1001", 0x07, 15}, {50, {50, 1}, 1920, 240, "50/1", 0x0A, 0},
    {60, {60000, 1001}, 1602, 300, "60000/1001", 0x0D, 0},
};

const RateRow* rateOf(uint32_t rate, uint32_t scale)
{
  // Compares by cross-multiplying in 64 bits, so equal fractions match exactly: 60000/2002 gives
  // 60060000 on both sides and finds the 30 row, while 2997/100 finds none. A scale of 0 matches
  // no row.
  for (const RateRow& r : kRates)
    if (scale && uint64_t(rate) * uint32_t(r.editRate.Denominator) == uint64_t(scale) * uint32_t(r.editRate.Numerator))
      return &r;
  return nullptr;
}

// Scan of the XDCAM 4:2:0 codes: 1 interlaced, 2 progressive, 0 not told.
int scanOf(uint32_t code)
{
  switch (code) {
  case 0x3163676Du: case 0x3176676Du: case 0x3532636Du: case 0x3533636Du: case 0x3731636Du: return 1;
  case 0x3263676Du: case 0x3276676Du: case 0x3532766Du: case 0x3533766Du: case 0x3731766Du: return 2;
  default: return 0;
  }
}

// The bit rate an XDCAM 4:2:0 code names (mc17, mv35 ...); 25 Mb/s for
// the others.
uint32_t codeBitRate(uint32_t code)
{
  switch (code) {
  case 0x3731636Du: case 0x3731766Du: return 17500000;
  case 0x3533636Du: case 0x3533766Du: return 35000000;
  default: return 25000000;
  }
}

// Interlaced heights are those of one field, half the frame's 1088 and 1080. describeVideo calls
// this when the compression code tells the scan, writeHeader when it does not; either way it comes
// before the header is written.
void setGeometry(const mxflib::MDObjectPtr& d, bool interlaced)
{
  d->SetUInt("FrameLayout", interlaced ? 1 : 0);
  d->SetUInt("StoredHeight", interlaced ? 544 : 1088);
  // The 8 lines MPEG-2 codes below the picture are stored, not sampled
  // (sampled 544 made the pictures 1088 lines to readers and checkers).
  d->SetUInt("SampledHeight", interlaced ? 540 : 1080);
  d->SetUInt("DisplayHeight", interlaced ? 540 : 1080);
  d->SetUInt("CodedContentType", interlaced ? 2 : 1);
}

} // namespace

CMFMXF3::CMFMXF3(uint32_t openArg) : WriterBase(openArg, kText)
{
  m_companyName = "CORVANE";
  m_productName = "DOVE VEV";
  m_versionString = "1.00";
}

// Close has to run here, while this class's overrides can still be called; m_closed keeps a file
// already finished from being finished twice.
CMFMXF3::~CMFMXF3() { Close(); }

uint32_t CMFMXF3::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (m_headerWritten) return fail("SetFileInfo", "the file is being written; its format stands", kUnsupported);
  if (sys) {
    m_sysInfo = *sys;
    strcpy(m_sysInfo.typeName, "MXF XDCam 4:2:0");
    m_sysInfo.fileType = 127;
  }
  uint32_t result = 0;
  if (vid && (result = describeVideo(vid)) != 0) return result;
  if (aud && (result = describeAudio(channel, aud)) != 0) return result;
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType != -1 ? m_ltcTcType : m_vitcTcType;
  }
  return result;
}

uint32_t CMFMXF3::describeVideo(XJQVIDEO* vid)
{
  // Rates without a row would leave the partition interval and sound sizes
  // unset (and divide by zero): refused.
  const RateRow* r = rateOf(vid->rate, vid->scale);
  if (!r)
    return fail("SetFileInfo",
                "XDCAM HD 4:2:0 takes 23.976, 25, 29.97, 50 or 59.94 frames a second, not " + std::to_string(vid->rate) +
                    "/" + std::to_string(vid->scale),
                kUnsupported);
  const int32_t h = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
  if (vid->bmi.width != 1440 || (h != 1080 && h != 1088))
    return fail("SetFileInfo",
                "XDCAM HD 4:2:0 pictures are 1440x1080, not " + std::to_string(vid->bmi.width) + "x" + std::to_string(h),
                kUnsupported);
  if (const uint32_t e = videoHolder()) return e;
  m_vidInfo = *vid;
  m_fixXJQStruct(&m_vidInfo);
  strcpy(m_vidInfo.name, "MXF XDCam 4:2:0");
  m_vidInfo.fileType = 127;
  m_vidInfo.suggestedBufferSize = 0xFFFFF;
  m_vidInfo.length = 0;
  m_streams[0]->format.video = m_vidInfo;
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_bodySID = 2;
  m_indexSID = 1;
  m_headerPartition = std::make_shared<mxflib::Partition>("ClosedHeader");
  m_headerPartition->SetKAG(m_kagSize);
  m_footerPartition = std::make_shared<mxflib::Partition>("Footer");
  m_footerPartition->SetKAG(m_kagSize);
  // The footer holds index, no essence: BodySID 0 (with the essence's
  // BodySID, readers map the last stream offsets into the footer).
  m_footerPartition->SetUInt("IndexSID", m_indexSID);

  m_timecodeFps = r->fps;
  m_editRate = r->editRate;
  m_audioElementSize = r->elementSize;
  // Each sound element with its key, length and fill to the KAG.
  m_audioElementSpan = uint32_t((r->elementSize + 20 + 20 + 511) / 512 * 512);
  m_bodyPartitionInterval = r->interval;
  m_dropFrame = 0;
  // Entries 0 to 5 are the system item, the picture and the four sound elements. The picture
  // starts 512 bytes in, so that offset is fixed; its size varies, so the sound forms slice 1,
  // whose start each index entry records. At 25 frames the sounds lie 0, 4096, 8192 and 12288
  // bytes into that slice. PosTableIndex -1 marks the picture as the element reordered for
  // display.
  m_deltaEntries.assign(6, mxflib::DeltaEntry());
  m_deltaEntries[1].PosTableIndex = -1;
  m_deltaEntries[1].ElementDelta = 512;
  for (int k = 0; k < 4; ++k) {
    m_deltaEntries[2 + k].Slice = 1;
    m_deltaEntries[2 + k].ElementDelta = uint32_t(k) * m_audioElementSpan;
  }

  m_operationalPatternUL = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00});
  m_genericContainerUL = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00});
  m_mpegEssenceUL = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01});
  m_aes3EssenceUL = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x03, 0x00});
  m_headerMetadata = std::make_shared<mxflib::Metadata>();
  m_headerMetadata->SetOP(m_operationalPatternUL);
  m_headerMetadata->AddEssenceType(m_mpegEssenceUL);
  m_headerMetadata->AddEssenceType(m_aes3EssenceUL);
  m_headerPartition->AddMetadata(m_headerMetadata);
  mxflib::MDObjectPtr ident = mxflib::MDObject::New("Identification");
  if (!ident) return fail("SetFileInfo", "the MXF dictionary has no Identification set", kUnsupported);
  ident->SetString("CompanyName", m_companyName);
  ident->SetString("ProductName", m_productName);
  ident->SetString("VersionString", m_versionString);
  const mxflib::UL product = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x06, 0x01, 0x20, 0x02, 0x03, 0x02, 0x00});
  ident->SetValue("ProductUID", product.b, 16);
  m_headerMetadata->UpdateGenerations(ident, "");
  m_footerMetadata = std::make_shared<mxflib::Metadata>();
  m_footerMetadata->SetOP(m_operationalPatternUL);
  m_footerMetadata->AddEssenceType(m_mpegEssenceUL);
  m_footerMetadata->AddEssenceType(m_aes3EssenceUL);
  m_footerPartition->AddMetadata(m_footerMetadata);

  m_filePackageUMID = mxflib::MakeUMID(0x0D);
  m_materialPackageUMID = mxflib::MakeUMID(0x0D);
  m_filePackage = Tracks();
  m_materialPackage = Tracks();
  Tracks& fp = m_filePackage;
  Tracks& mp = m_materialPackage;
  fp.package = m_headerMetadata->AddPackage("SourcePackage", "", m_filePackageUMID, m_bodySID);
  mp.package = m_headerMetadata->AddPackage("MaterialPackage", "", m_materialPackageUMID, 0);
  if (!fp.package || !mp.package) return fail("SetFileInfo", "the MXF dictionary lacks the package sets", kUnsupported);
  fp.package->IndexSID = m_indexSID;
  fp.timecodeTrack = fp.package->AddTimecodeTrack(m_editRate);
  // A duration of -1 means not known yet; Close fills it in. The file package starts at one hour,
  // 90000 frames at 25, and the material package at 0, unless writeHeader finds a first timecode
  // and sets both.
  fp.timecode = fp.timecodeTrack->AddTimecodeComponent(m_timecodeFps, false, int64_t(m_timecodeFps) * 3600, -1);
  mp.timecodeTrack = mp.package->AddTimecodeTrack(m_editRate);
  mp.timecode = mp.timecodeTrack->AddTimecodeComponent(m_timecodeFps, false, 0, -1);
  // The descriptors name track 2 for the picture and 3 to 6 for sound, which relies on this order
  // of adding: timecode, picture, then four sounds. The file package comes first in each round
  // because the material clip links to its track.
  for (int k = 0; k < 5; ++k) {
    for (Tracks* t : {&fp, &mp}) {
      t->tracks[k] = k == 0 ? t->package->AddPictureTrack(0x15010500u, m_editRate)
                            : t->package->AddSoundTrack(0x16040300u + uint32_t(k - 1), m_editRate);
      t->clips[k] = t->tracks[k]->AddSourceClip(-1);
      t->clips[k]->MakeLink(fp.tracks[k], 0);
    }
  }
  m_pictureDescriptor = BuildPictureDescriptor(int32_t(r->fps));
  for (uint32_t k = 0; k < 4; ++k) m_soundDescriptors[k] = BuildSoundDescriptor(int32_t(r->fps), 3 + k);
  m_multipleDescriptor = BuildMultipleDescriptor(int32_t(r->fps));
  if (!m_multipleDescriptor || !fp.package->Object->MakeLink("Descriptor", m_multipleDescriptor))
    return fail("SetFileInfo", "the descriptors cannot be made (see the MXF dictionary warnings)", kUnsupported);
  const int scan = scanOf(vid->bmi.compression);
  // When the code does not tell the scan, the heights stay unset until writeHeader looks at the
  // first picture.
  m_geometryKnown = scan != 0;
  if (scan) setGeometry(m_pictureDescriptor, scan == 1);

  // Builds the part of the system item that stays the same from package to package: a 16-byte key,
  // a 4-byte length and 57 bytes of value, 77 in all. w points at the value; writeContent later
  // changes only the counter and timecode bytes, keeping the high bits set here.
  uint8_t* p = m_systemMetadataPack;
  memset(p, 0, sizeof m_systemMetadataPack);
  memcpy(p, kSystemPackKey, 16);
  mxflib::MakeBER(p + 16, 57);
  uint8_t* w = p + 20;
  w[0] = 0x5C;
  w[1] = r->rateByte;
  const mxflib::UL packLabel = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00});
  memcpy(w + 7, packLabel.b, 16);
  w[40] = 0x81;
  w[41] |= 0x80;
  // Set last, so a first description that fails part way leaves writeVideo refusing pictures.
  m_described = true;
  return 0;
}

uint32_t CMFMXF3::describeAudio(uint32_t channel, XJQAUDIO* aud)
{
  if (aud->wfx.samplesPerSec != 48000)
    return fail("SetFileInfo", "XDCAM sound is 48 kHz, not " + std::to_string(aud->wfx.samplesPerSec) + " Hz",
                kUnsupported);
  m_audInfo = *aud;
  if (m_audInfo.wfx.bitsPerSample != 16) {
    m_audInfo.wfx.bitsPerSample = 16;
    m_fixXJQStruct(&m_audInfo);
  }
  strcpy(m_audInfo.name, "MXF XDCam 4:2:0");
  m_audInfo.fileType = 127;
  uint32_t result = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // Bits 2k and 2k+1 belong to pair k, and either one puts both channels in use, so soundReady
    // then waits for both: mask 0x01 sets m_soundInUse to 0x03. Pairs 2 and 3 get a holder, but no
    // package waits for them, since the file has four sound elements.
    if (!(channel & (3u << (2 * k))) || !audioHolder(k, *aud, &result)) continue;
    if (k < 2) m_soundInUse |= 3u << (2 * k);
  }
  if (channel > m_audioMask) m_audioMask |= channel;
  for (const auto& d : m_soundDescriptors)
    if (d) d->SetUInt("ChannelCount", 1);
  return result;
}

// Needs m_mpegEssenceUL and m_vidInfo already set. Gives null when the dictionary lacks the set,
// and BuildMultipleDescriptor then gives null too. The heights come from setGeometry.
mxflib::MDObjectPtr CMFMXF3::BuildPictureDescriptor(int32_t rate)
{
  mxflib::MDObjectPtr d = mxflib::MDObject::New("MPEG2VideoDescriptor");
  if (!d) return d;
  const RateRow* r = nullptr;
  for (const RateRow& x : kRates)
    if (int32_t(x.fps) == rate) r = &x;
  d->SetUInt("LinkedTrackID", 2);
  if (r) d->SetString("SampleRate", r->sampleRate);
  d->SetValue("EssenceContainer", m_mpegEssenceUL.b, 16);
  d->SetUInt("SignalStandard", 4);
  d->SetUInt("StoredWidth", 1440);
  d->SetInt64("StoredF2Offset", 0);
  d->SetUInt("SampledWidth", 1440);
  d->SetInt64("SampledXOffset", 0);
  d->SetInt64("SampledYOffset", 0);
  d->SetUInt("DisplayWidth", 1440);
  d->SetInt64("DisplayXOffset", 0);
  d->SetInt64("DisplayYOffset", 0);
  d->SetInt64("DisplayF2Offset", 0);
  d->SetString("AspectRatio", "16/9");
  const mxflib::UL gamma = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x04, 0x00, 0x00});
  d->SetValue("Gamma", gamma.b, 16);
  d->SetUInt("ImageAlignmentOffset", 0);
  d->SetUInt("ImageStartOffset", 0);
  d->SetUInt("ImageEndOffset", 0);
  d->SetUInt("FieldDominance", 1);
  const mxflib::UL coding = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x08, 0x04, 0x01, 0x02, 0x02, 0x01, 0x05, 0x03, 0x00});
  d->SetValue("PictureEssenceCoding", coding.b, 16);
  d->SetUInt("ComponentDepth", 8);
  d->SetUInt("HorizontalSubsampling", 2);
  d->SetUInt("VerticalSubsampling", 2);
  d->SetUInt("ColorSiting", 255);
  d->SetUInt("ReversedByteOrder", 0);
  d->SetUInt("PaddingBits", 0);
  d->SetUInt("BlackRefLevel", 16);
  d->SetUInt("WhiteReflevel", 235);
  d->SetUInt("ColorRange", 225);
  d->SetUInt("SingleSequence", 0);
  d->SetUInt("ConstantBFrames", 0);
  d->SetUInt("LowDelay", 0);
  d->SetUInt("ClosedGOP", 0);
  d->SetUInt("IdenticalGOP", 0);
  if (r && r->maxGop) d->SetUInt("MaxGOP", r->maxGop);
  d->SetUInt("BPictureCount", 2);
  d->SetUInt("BitRate", codeBitRate(m_vidInfo.bmi.compression)); // the stream's, once its first picture is read
  d->SetUInt("ProfileAndLevel", 0x46);
  return d;
}

mxflib::MDObjectPtr CMFMXF3::BuildSoundDescriptor(int32_t rate, uint32_t linkedTrack)
{
  mxflib::MDObjectPtr d = mxflib::MDObject::New("AES3SoundEssenceDescriptor");
  if (!d) return d;
  for (const RateRow& x : kRates)
    if (int32_t(x.fps) == rate) d->SetString("SampleRate", x.sampleRate);
  d->SetUInt("LinkedTrackID", linkedTrack);
  d->SetValue("EssenceContainer", m_aes3EssenceUL.b, 16);
  d->SetString("AudioSamplingRate", "48000/1");
  d->SetUInt("Locked", 1);
  d->SetUInt("AudioRefLevel", 0);
  d->SetUInt("ChannelCount", 1);
  d->SetUInt("QuantizationBits", 16);
  d->SetUInt("BlockAlign", 2);
  d->SetUInt("AvgBps", 96000);
  static const uint8_t kMode[9] = {0, 0, 0, 1, 0, 0, 0, 1, 1};
  d->SetValue("ChannelStatus-Mode", kMode, sizeof kMode);
  uint8_t fixed[32] = {0, 0, 0, 1, 0, 0, 0, 0x18, 0x85};
  d->SetValue("FixedChannel-StatusData", fixed, sizeof fixed);
  return d;
}

mxflib::MDObjectPtr CMFMXF3::BuildMultipleDescriptor(int32_t rate)
{
  mxflib::MDObjectPtr d = mxflib::MDObject::New("MultipleDescriptor");
  if (!d || !m_pictureDescriptor) return nullptr;
  for (const RateRow& x : kRates)
    if (int32_t(x.fps) == rate) d->SetString("SampleRate", x.sampleRate);
  d->SetValue("EssenceContainer", m_genericContainerUL.b, 16);
  d->AddLink("SubDescriptorUIDs", m_pictureDescriptor);
  for (const auto& s : m_soundDescriptors) {
    if (!s) return nullptr;
    d->AddLink("SubDescriptorUIDs", s);
  }
  return d;
}

bool CMFMXF3::writeHeader(const DFRAME& rec)
{
  // The first picture's timecode replaces the start of both packages; it is also the base from
  // which writeContent counts the system items' timecode.
  const int64_t start = firstTimecode(rec);
  if (start >= 0) {
    for (Tracks* t : {&m_filePackage, &m_materialPackage})
      if (t->timecode) t->timecode->Object->SetInt64("StartTimecode", start);
    m_firstTimecode = uint32_t(start);
  }
  mxfw::Mpeg2Picture pic;
  const bool parsed = mxfw::parseMpeg2Picture(rec.data, rec.length, &pic);
  if (!m_geometryKnown) {
    // The stream tells its scan when the code does not.
    if (parsed && pic.sequenceExtension)
      setGeometry(m_pictureDescriptor, !pic.progressiveSequence);
    else
      setGeometry(m_pictureDescriptor, (m_vidInfo.pictureFlags & 0x100) != 0);
  }
  // The stream's own rate (its sequence header's), else its code's: a
  // 35 Mb/s stream is not described as 25.
  const uint32_t rate = parsed && pic.sequenceHeader && pic.bitRate ? pic.bitRate : codeBitRate(m_vidInfo.bmi.compression);
  m_pictureDescriptor->SetUInt("BitRate", rate);
  // Written at the start of the file before durations and footer position are known. Close writes
  // the same partition here again, so it must then still fit in the space before the essence.
  if (m_mxfFile->Seek(0) != 0 || !m_mxfFile->WritePartition(m_headerPartition, true, 0, 0)) return false;
  m_headerWritten = true;
  for (auto& c : m_sound) c.reserve(kHeldFrames * 2002, 2);
  return true;
}

// A body partition before every interval's first package, carrying the
// index segment of the packages since the last one.
bool CMFMXF3::startBodyPartition()
{
  // The index segment travels in the partition after the packages it covers: at 25 frames the
  // partition opened at package 240 indexes 0 to 239, and the first partition has none. BodyOffset
  // counts content package bytes only, as do the entries' stream offsets.
  auto part = std::make_shared<mxflib::Partition>("ClosedCompleteBodyPartition");
  part->SetKAG(m_kagSize);
  part->SetUInt("BodySID", m_bodySID);
  part->SetInt64("BodyOffset", int64_t(m_essenceBytes));
  auto scratch = std::make_shared<mxflib::Metadata>();
  scratch->SetOP(m_operationalPatternUL);
  scratch->AddEssenceType(m_mpegEssenceUL);
  scratch->AddEssenceType(m_aes3EssenceUL);
  part->AddMetadata(scratch);
  bool ok;
  if (!m_segment.empty()) {
    part->SetUInt("IndexSID", m_indexSID);
    mxflib::DataChunk chunk;
    ok = segmentIndex(chunk) && m_mxfFile->WritePartitionWithIndex(part, chunk, false, 0, 0);
  } else {
    ok = m_mxfFile->WritePartition(part, false, 0, 0);
  }
  m_segment.clear();
  m_segment.reserve(m_bodyPartitionInterval);
  return ok;
}

bool CMFMXF3::segmentIndex(mxflib::DataChunk& chunk)
{
  mxflib::IndexManager im(false, 0);
  im.SetBodySID(m_bodySID);
  im.SetIndexSID(m_indexSID);
  im.SetEditRate(m_editRate);
  m_indexTable = im.MakeIndex();
  m_indexTable->DefineDeltaArray(m_deltaEntries);
  const uint64_t first = m_framesWritten - m_segment.size();
  m_indexTable->SetStartPosition(int64_t(first));
  // Temporal offsets belong to display positions: where each is stored.
  // Pictures shown in this segment may be stored in the one before (an
  // anchor) or in the next (the B pictures after the border, read ahead).
  const int64_t end = int64_t(first + m_segment.size());
  // Each slot is a display position and holds stored minus display. Pictures stored at 0, 1, 2, 3
  // and shown at 0, 3, 1, 2 give the offsets 0, +1, +1, -2 for displays 0 to 3. Positions outside
  // the segment, and offsets that do not fit a signed byte, are left out, so the slot keeps 0.
  m_temporal.assign(m_segment.size(), 0);
  const auto place = [&](int64_t display, int64_t stored) {
    if (display >= int64_t(first) && display < end && stored - display >= -128 && stored - display <= 127)
      m_temporal[size_t(display - int64_t(first))] = int8_t(stored - display);
  };
  // Pictures the last segment stored but this one shows. They are placed before the list is
  // cleared and refilled for the next segment.
  for (const auto& c : m_carried) place(c.first, c.second);
  m_carried.clear();
  for (size_t i = 0; i < m_segment.size(); ++i) {
    place(m_segment[i].display, int64_t(first + i));
    if (m_segment[i].display >= end) m_carried.emplace_back(m_segment[i].display, int64_t(first + i));
  }
  // At a border the front of m_noted is the picture about to be stored at position end. This holds
  // because writeContent opens the partition before it takes that entry.
  for (size_t k = 0; k < m_noted.size(); ++k) place(m_noted[k].display, end + int64_t(k));
  for (size_t i = 0; i < m_segment.size(); ++i) {
    const Entry& e = m_segment[i];
    m_indexTable->AddIndexEntry(m_temporal[i], e.keyOffset, e.flags, e.streamOffset, {e.sliceOffset});
  }
  return m_indexTable->WriteIndex(chunk) != 0;
}

uint32_t CMFMXF3::takeSound(uint32_t first, uint32_t n, uint32_t count, const uint8_t* data)
{
  // Four sound elements: channels 5 to 8 have no place.
  if (first + n > 4 && !m_warnedHighChannels) {
    m_warnedHighChannels = true;
    ErrFmtOut(KV_SEV_WARNING, 0, 0, m_warn.c_str(), "channels 5 to 8 are not written (the file has four)");
  }
  // The channels are checked before a sample is stored, so a refused write leaves none of them
  // ahead of the others.
  for (uint32_t c = first; c < first + n && c < 4; ++c) {
    m_sound[c].reserve(kHeldFrames * 2002, 2);
    if (!m_sound[c].fits(count))
      return fail("MXF Audio Write Failure", "sound runs more than 20 frames ahead of the pictures", kWriteFailure);
  }
  for (uint32_t c = first; c < first + n && c < 4; ++c) {
    uint8_t* out = m_sound[c].append(count);
    // Picks one channel out of the interleaved data: in a write of two channels from 2, channel 3
    // starts at byte 2 and steps 4 bytes a sample.
    const uint8_t* in = data + size_t(c - first) * 2;
    for (uint32_t i = 0; i < count; ++i, in += size_t(n) * 2, out += 2) memcpy(out, in, 2);
  }
  return 0;
}

// Extends m_noted up to waiting picture k; false when that picture has not come yet. Entry i
// describes waiting picture i, and each picture goes through m_gops once, in stored order.
bool CMFMXF3::noteWaiting(size_t k)
{
  while (m_noted.size() <= k) {
    if (m_noted.size() >= m_waiting.size()) return false;
    const std::vector<uint8_t>& picture = m_waiting.at(m_noted.size());
    const uint64_t n = m_framesWritten + m_noted.size();
    mxfw::Mpeg2GopIndex::Entry e{int64_t(n), 0, 0x80};
    std::string why;
    if (!m_gops.note(n, picture.data(), uint32_t(picture.size()), 0, 0, &e, &why)) {
      ErrFmtOut(KV_SEV_WARNING, 0, 0, m_warn.c_str(), ("frame " + std::to_string(n) + ": " + why).c_str());
      // A picture that cannot be read is indexed as shown where it is stored, and the file goes
      // on.
      e = {int64_t(n), 0, 0x80};
    }
    m_noted.push_back(e);
  }
  return true;
}

// At a border the segment's index needs the pictures stored after it and
// shown before it: they wait until the first picture shown after it.
bool CMFMXF3::picturesReady()
{
  // Example at 25 frames: package 239 holds an anchor shown at 241, then come B pictures shown at
  // 239 and 240. At border 240 the first is shown before the border, so one more picture is
  // needed; the second is shown at 240 and ends the wait. segmentIndex can then give display 239
  // the offset +1.
  const uint64_t n = m_framesWritten;
  if (n % m_bodyPartitionInterval != 0 || m_segment.empty()) return true;
  // A run of B pictures longer than the queue goes without (offsets 0).
  for (size_t k = 0; k + 1 < kWaiting; ++k) {
    // With kWaiting at 16, at most 15 pictures are read, so a border lets go before the queue is
    // full.
    if (!noteWaiting(k)) return false;
    if (m_noted[k].display >= int64_t(n)) return true;
  }
  return true;
}

bool CMFMXF3::writePackage() { return writeContent(&m_waiting.front()); }

bool CMFMXF3::writeContent(const std::vector<uint8_t>* picture)
{
  static const std::vector<uint8_t> kNone;
  const uint64_t n = m_framesWritten;
  // The lookahead may be short at close: what is waiting is read now.
  if (picture) noteWaiting(0);
  // Opening the partition first lets its index see this picture still in m_noted, and puts the
  // package behind the partition it belongs to.
  if (n % m_bodyPartitionInterval == 0 && !startBodyPartition()) return false;
  // A pad package shows nothing: no random access, no reordering.
  mxfw::Mpeg2GopIndex::Entry e{int64_t(n), 0, 0};
  if (picture) {
    e = m_noted.front();
    m_noted.pop_front();
  } else {
    picture = &kNone;
  }
  const std::vector<uint8_t>& pic = *picture;
  // The system item's continuity count and timecode (no drop-frame).
  uint8_t* w = m_systemMetadataPack + 20;
  w[5] = uint8_t(n >> 8);
  w[6] = uint8_t(n);
  const uint32_t f = m_timecodeFps, t = m_firstTimecode + uint32_t(n);
  // At 25 frames, t = 90061 gives 1 hour, 0 minutes, 2 seconds and 11 frames; hours wrap after 23.
  // The masks below keep the high bits set in describeVideo.
  const uint32_t hh = t / (f * 3600), r = t % (f * 3600), mm = r / (f * 60), ss = (r % (f * 60)) / f,
                 ff = (r % (f * 60)) % f;
  const auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
  w[41] = uint8_t((w[41] & 0xC0) | (bcd(ff) & 0x3F));
  w[42] = uint8_t((w[42] & 0x80) | (bcd(ss) & 0x7F));
  w[43] = uint8_t((w[43] & 0x80) | (bcd(mm) & 0x7F));
  w[44] = uint8_t((w[44] & 0xC0) | (bcd(hh % 24) & 0x3F));

  // The sound starts on a multiple of 512 with at least 32 bytes of fill before it, enough for the
  // fill's own key and length. A picture of 1000 bytes ends at 1532; 1536 would leave 4 bytes, so
  // the sound goes to 2048.
  size_t pictureEnd = 512 + 20 + pic.size();
  size_t sound = (pictureEnd + 511) / 512 * 512;
  if (sound - pictureEnd < 32) sound += 512;
  const size_t size = sound + 4 * size_t(m_audioElementSpan);
  if (m_package.size() < size) m_package.resize(size);
  uint8_t* out = m_package.data();
  memcpy(out, m_systemMetadataPack, 77);
  mxflib::MakeFill(out + 77, 512 - 77);
  memcpy(out + 512, kPictureKey, 16);
  mxflib::MakeBER(out + 512 + 16, pic.size());
  if (!pic.empty()) memcpy(out + 532, pic.data(), pic.size());
  mxflib::MakeFill(out + pictureEnd, sound - pictureEnd);
  // The value length follows the frame's own count, and the fill takes up the difference: at 29.97
  // it is 360 bytes after 1602 samples and 362 after 1601, so the span of 3584 and the index
  // deltas hold.
  const uint32_t samples = xdcam::SamplesForFrame(n, m_timecodeFps);
  for (uint32_t c = 0; c < 4; ++c) {
    uint8_t* el = out + sound + size_t(c) * m_audioElementSpan;
    memcpy(el, kSoundKey, 16);
    el[15] = uint8_t(c);
    mxflib::MakeBER(el + 16, samples * 2);
    // A channel short of samples (or without sound) is silence there.
    m_sound[c].take(el + 20, samples);
    if (!mxflib::MakeFill(el + 20 + samples * 2, m_audioElementSpan - 20 - samples * 2)) return false;
  }
  if (!m_mxfFile->Write(out, size)) return false;
  // Recorded only after the write succeeds, and before m_essenceBytes moves on, since the entry
  // needs the offset where this package starts.
  m_segment.push_back(Entry{e.display, e.keyOffset, e.flags, m_essenceBytes, uint32_t(sound)});
  m_essenceBytes += size;
  ++m_framesWritten;
  return true;
}

uint32_t CMFMXF3::Close()
{
  uint32_t result = 0;
  if (m_mxfFile && m_headerWritten && !m_closed && !m_writeFailed) {
    bool ok = flushPackages(true);
    const int64_t duration = int64_t(m_framesWritten);
    // Frames owed end the essence as empty pictures, indexed, with the
    // sound still held (then silence); the durations leave them out.
    for (; ok && m_framesOwed; --m_framesOwed) ok = writeContent(nullptr);
    for (Tracks* t : {&m_filePackage, &m_materialPackage}) {
      if (t->timecode) t->timecode->SetDuration(duration);
      for (auto& c : t->clips)
        if (c) c->SetDuration(duration);
    }
    // The footer goes where the last package ended. The header needs that position and the
    // durations, so it is rewritten first, and the file returns to this place before the footer is
    // written.
    const int64_t footer = m_mxfFile->Tell();
    m_headerPartition->SetInt64("FooterPartition", footer);
    m_headerPartition->ChangeType("ClosedCompleteHeader");
    ok = ok && m_mxfFile->Seek(0) == 0 && m_mxfFile->WritePartition(m_headerPartition, true, 0, 0) &&
         m_mxfFile->Seek(footer) == 0;
    m_footerPartition->ChangeType("CompleteFooter");
    mxflib::DataChunk chunk;
    // The last segment has no body partition after it, so its index goes into the footer; with no
    // packages the chunk stays empty.
    if (ok && !m_segment.empty()) ok = segmentIndex(chunk);
    ok = ok && m_mxfFile->WritePartitionWithIndex(m_footerPartition, chunk, false, 0, 512) &&
         m_mxfFile->Align(m_kagSize, 0) && m_mxfFile->WriteRIP();
    // Set on failure too, so a later Close does not try to finish the file again.
    m_closed = true;
    if (!ok) result = fail("Close", "finishing the file failed: " + writeError(), kWriteFailure);
  }
  m_noted.clear();
  m_carried.clear();
  return finishClose(result);
}
