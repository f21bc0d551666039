/*
 * Writes D-10 pictures and eight-channel sound as MXF content packages of one fixed size, so a
 * single small index covers the whole file. SetFileInfo must come first: its video record picks
 * the sizes and builds partitions, metadata, descriptors and the system item. writeHeader then
 * puts the index and a provisional header at the start of the file. takeSound queues samples per
 * channel pair, and writePackage joins the oldest waiting picture with the sound due for it. Close
 * writes what is still held, rewrites the header in place with the real duration and adds the
 * footer.
 */
#include "mxf2Class.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "kvaudio.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "tcconv.h"
#include "xdcamframe.h"
#include "xjqutil.h"

namespace {

const xdcam::WriterText kText = {"kvx_Mxf2", "MXF XDCam IMX", 110, "\nkvx_mxf2(%s)  "};

const uint8_t kPictureKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00};
const uint8_t kSoundKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                               0x0D, 0x01, 0x03, 0x01, 0x06, 0x01, 0x10, 0x00};
const uint8_t kSystemPackKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};
const uint8_t kPackageSetKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x02};
const uint8_t kProductUID[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x06,
                                 0x0E, 0x06, 0x01, 0x20, 0x02, 0x01, 0x01, 0x00};
const uint8_t kOP1a[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                           0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};

// Builds a 16-byte label, with zeros after a shorter list. The copy is not bounded, so a list must
// not exceed 16 bytes; the ones below have exactly 16.
mxflib::UL Label(std::initializer_list<uint8_t> b)
{
  uint8_t v[16] = {};
  std::copy(b.begin(), b.end(), v);
  return mxflib::UL(v);
}

} // namespace

CMFMXF2::CMFMXF2(uint32_t openArg) : WriterBase(openArg, kText)
{
  m_companyName = "Corvane Technologies";
  m_productName = "Rur";
  m_versionString = "1.10";
  // The shared 16:9 setting keeps its absence (other components read their
  // own default); ours is stored under its own name.
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "SDAspectRatio16by9", &m_sdAspect16by9, 0) != 0) {
    m_sdAspect16by9 = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "AspectRatio16by9", &m_sdAspect16by9, 1);
  }
  // A missing setting becomes 0 and is stored back, so the next start finds it. The value chooses
  // whether the file package's drop-frame flag follows the LTC or the VITC type.
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVMXFOP1a", "VITCIsSDTI", &m_vitcIsSdti, 0) != 0) {
    m_vitcIsSdti = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVMXFOP1a", "VITCIsSDTI", &m_vitcIsSdti, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
}

// Finishes a file the caller left open. After an explicit Close, m_closed keeps the header and
// footer from being written again.
CMFMXF2::~CMFMXF2() { Close(); }

// Chooses the bit rate from the compression code, with 50 Mbit/s for a code not listed, and
// returns the sizes for that rate and line standard. The codes of one rate are reduced to a single
// stored code.
CMFMXF2::Variant CMFMXF2::VariantOf(uint32_t compression, bool is625, uint32_t* storedCode)
{
  uint32_t megabits = 50;
  switch (compression) {
  case 0x6D78336Eu: case 0x6D783370u: case 0x3033446Du: megabits = 30; break;
  case 0x6D78346Eu: case 0x6D783470u: case 0x3034446Du: megabits = 40; break;
  default: break;
  }
  if (storedCode) *storedCode = megabits == 30 ? 0x3033446Du : megabits == 40 ? 0x3034446Du : 0x3031446Du;
  // The sizes depend on each other. At 50 Mbit/s, 512 system bytes, 250368 for the picture, 20 for
  // the sound's key and length and 61444 of sound leave 488 of the 312832 bytes for fill.
  static const Variant k625[3] = {{212992, 150528, 61444, 150000, 0x05},
                                  {262656, 200192, 61444, 200000, 0x03},
                                  {312832, 250368, 61444, 250000, 0x01}};
  // The sound element is smaller here because a frame holds at most 1602 samples: 4 + 32 * 1602 =
  // 51268, against 4 + 32 * 1920 = 61444 at 25 frames.
  static const Variant k525[3] = {{177664, 125440, 51268, 125125, 0x06},
                                  {219136, 166912, 51268, 166833, 0x04},
                                  {261120, 208896, 51268, 208541, 0x02}};
  const int row = megabits == 30 ? 0 : megabits == 40 ? 1 : 2;
  return is625 ? k625[row] : k525[row];
}

// Takes the records in a fixed order: info before video, because describeVideo reads the timecode
// types, and sound last, skipped when the video is refused. Once the header is on disk the sizes
// cannot change, so later calls are refused.
uint32_t CMFMXF2::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (m_headerWritten) return fail("SetFileInfo", "the file is being written; its format stands", kUnsupported);
  if (sys) {
    m_sysInfo = *sys;
    strcpy(m_sysInfo.typeName, "MXF XDCam IMX");
    m_sysInfo.fileType = 110;
  }
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    // Types not given (-1) borrow from the others, LTC before VITC. If only a VITC type of 4 is
    // known, all three become 4.
    if (m_tcType == -1) m_tcType = m_ltcTcType != -1 ? m_ltcTcType : m_vitcTcType;
    if (m_ltcTcType == -1) m_ltcTcType = m_tcType;
    if (m_vitcTcType == -1) m_vitcTcType = m_tcType;
  }
  uint32_t result = 0;
  if (vid && (result = describeVideo(vid)) != 0) return result;
  if (aud) result = describeAudio(channel, aud);
  return result;
}

// Checks the format, then makes every partition, metadata and package object anew, so describing
// the video again before the header is written replaces the earlier set-up.
uint32_t CMFMXF2::describeVideo(XJQVIDEO* vid)
{
  // D-10 has two rates and two rasters: anything else is refused, not
  // written as 525 lines.
  const bool is625 = vid->scale && uint64_t(vid->rate) == 25ull * vid->scale;
  // Cross-multiplied in 64 bits, so the test is exact and cannot overflow. 30000/1001 passes;
  // 2997/100 does not, as 2997 * 1001 = 2999997 differs from 3000000.
  const bool is525 = vid->scale && uint64_t(vid->rate) * 1001 == 30000ull * vid->scale;
  if (!is625 && !is525)
    return fail("SetFileInfo",
                "D-10 takes 25 or 29.97 frames a second, not " + std::to_string(vid->rate) + "/" +
                    std::to_string(vid->scale),
                kUnsupported);
  // Bitmap heights may be negative for top-down rows; only the size matters here.
  const int32_t h = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
  const bool rasterOk = vid->bmi.width == 720 && (is625 ? (h == 608 || h == 576) : (h == 512 || h == 486 || h == 480));
  if (!rasterOk)
    return fail("SetFileInfo",
                "D-10 pictures are 720x" + std::string(is625 ? "608 (576)" : "512 (480)") + ", not " +
                    std::to_string(vid->bmi.width) + "x" + std::to_string(h),
                kUnsupported);
  if (const uint32_t e = videoHolder()) return e;
  m_vidInfo = *vid;
  uint32_t code = 0;
  const Variant v = VariantOf(vid->bmi.compression, is625, &code);
  m_vidInfo.fccHandler = m_vidInfo.bmi.compression = code;
  m_fixXJQStruct(&m_vidInfo);
  strcpy(m_vidInfo.name, "MXF XDCam IMX");
  m_vidInfo.fileType = 110;
  m_contentPackageSize = v.contentPackageSize;
  m_pictureElementSpan = v.pictureElementSpan;
  m_audioElementSize = v.audioElementSize;
  // The bit rate's frame rounded down (208541 at 29.97) is less than the
  // encoders' CBR frames (208542); a picture is taken when it fits its
  // slot with key, length and the smallest fill.
  m_maxVideoFrameSize = std::max(v.maxVideoFrameSize, v.pictureElementSpan - 40);
  // Set after the variant: the first call reports its own package size.
  m_vidInfo.suggestedBufferSize = m_contentPackageSize;
  m_vidInfo.length = 0;
  m_streams[0]->format.video = m_vidInfo;
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_bodySID = 2;
  m_indexSID = 1;
  // Starts as a closed but incomplete header, since the duration is unknown until Close changes
  // the type.
  m_headerPartition = std::make_shared<mxflib::Partition>("ClosedHeader");
  m_headerPartition->SetKAG(m_kagSize);
  m_headerPartition->SetUInt("BodySID", m_bodySID);
  m_headerPartition->SetUInt("IndexSID", m_indexSID);
  m_footerPartition = std::make_shared<mxflib::Partition>("Footer");
  m_footerPartition->SetKAG(m_kagSize);

  m_is625 = is625;
  m_timecodeFps = is625 ? 25 : 30;
  // For now this says only that the rate allows drop-frame; buildSystemItem narrows it by the VITC
  // type.
  m_dropFrame = is625 ? 0 : 1;
  m_editRate = is625 ? mxflib::RationalValue{25, 1} : mxflib::RationalValue{30000, 1001};
  m_essenceContainerUL = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x01,
                                v.labelByte, 0x01});
  m_operationalPatternUL = mxflib::UL(kOP1a);

  m_headerMetadata = std::make_shared<mxflib::Metadata>();
  m_headerMetadata->SetOP(m_operationalPatternUL);
  m_headerMetadata->AddEssenceType(m_essenceContainerUL);
  m_headerPartition->AddMetadata(m_headerMetadata);
  mxflib::MDObjectPtr ident = mxflib::MDObject::New("Identification");
  if (!ident) return fail("SetFileInfo", "the MXF dictionary has no Identification set", kUnsupported);
  ident->SetString("CompanyName", m_companyName);
  ident->SetString("ProductName", m_productName);
  ident->SetString("VersionString", m_versionString);
  ident->SetValue("ProductUID", kProductUID, 16);
  m_headerMetadata->UpdateGenerations(ident, "");
  m_footerMetadata = std::make_shared<mxflib::Metadata>();
  m_footerMetadata->SetOP(m_operationalPatternUL);
  m_footerMetadata->AddEssenceType(m_essenceContainerUL);
  m_footerPartition->AddMetadata(m_footerMetadata);

  // Timecode: drop-frame at 29.97 when the file's types say so.
  const bool materialDrop = m_dropFrame && m_ltcTcType == 4;
  // The file package follows VITC unless the VITCIsSDTI setting is on, while the material package
  // follows LTC. The two flags can therefore differ.
  const bool fileDrop = m_dropFrame && (m_vitcIsSdti ? m_ltcTcType : m_vitcTcType) == 4;
  m_materialPackageUMID = mxflib::MakeUMID(0x0D);
  m_filePackageUMID = mxflib::MakeUMID(0x0D);
  Tracks& mp = m_materialPackage;
  Tracks& fp = m_filePackage;
  mp = Tracks();
  fp = Tracks();
  mp.package = m_headerMetadata->AddPackage("MaterialPackage", "", m_materialPackageUMID, 0);
  // Giving the file package m_bodySID ties it to the essence in the body; the material package
  // passes 0 because it only refers to the file package.
  fp.package = m_headerMetadata->AddPackage("SourcePackage", "", m_filePackageUMID, m_bodySID);
  if (!mp.package || !fp.package) return fail("SetFileInfo", "the MXF dictionary lacks the package sets", kUnsupported);
  mp.timecodeTrack = mp.package->AddTimecodeTrack(m_editRate);
  // A duration of -1 stands for unknown until Close sets the real one.
  mp.timecode = mp.timecodeTrack->AddTimecodeComponent(m_timecodeFps, materialDrop, 0, -1);
  fp.timecodeTrack = fp.package->AddTimecodeTrack(m_editRate);
  // Default start of one hour, in frames: 90000 at 25, 108000 at 30 non-drop, 107892 with
  // drop-frame, which skips 108 numbers an hour. writeHeader replaces it when the first frame has
  // a timecode.
  const int64_t hour = int64_t(m_timecodeFps) * 3600 - (fileDrop && m_timecodeFps == 30 ? 108 : 0);
  fp.timecode = fp.timecodeTrack->AddTimecodeComponent(m_timecodeFps, fileDrop, hour, -1);
  // Timecode, picture, sound is the order the descriptors rely on, as they link to tracks 2 and 3.
  fp.pictureTrack = fp.package->AddPictureTrack(0x05010100u, m_editRate);
  fp.pictureClip = fp.pictureTrack->AddSourceClip(-1);
  mp.pictureTrack = mp.package->AddPictureTrack(0x05010100u, m_editRate);
  mp.pictureClip = mp.pictureTrack->AddSourceClip(-1);
  // The link makes the material package play the file package's picture from its start; the sound
  // clip is linked likewise below.
  mp.pictureClip->MakeLink(fp.pictureTrack, 0);
  fp.soundTrack = fp.package->AddSoundTrack(0x06011000u, m_editRate);
  fp.soundClip = fp.soundTrack->AddSourceClip(-1);
  mp.soundTrack = mp.package->AddSoundTrack(0x06011000u, m_editRate);
  mp.soundClip = mp.soundTrack->AddSourceClip(-1);
  mp.soundClip->MakeLink(fp.soundTrack, 0);

  m_pictureDescriptor = BuildPictureDescriptor(is625);
  m_soundDescriptor = BuildSoundDescriptor(is625);
  // Needs the two descriptors above it, and yields null if either is missing, which ends the
  // set-up with an error.
  m_multipleDescriptor = BuildMultipleDescriptor(is625);
  if (!m_multipleDescriptor || !fp.package->Object->MakeLink("Descriptor", m_multipleDescriptor))
    return fail("SetFileInfo", "the descriptors cannot be made (see the MXF dictionary warnings)", kUnsupported);
  // Comes after the UMID and the container label are set, because it copies both into the bytes
  // repeated in each package.
  buildSystemItem();
  m_described = true;
  return 0;
}

// Accepts 48 kHz sound for up to eight channels and marks the stereo pairs that the mask touches.
// Pairs left unmarked are written as silence.
uint32_t CMFMXF2::describeAudio(uint32_t channel, XJQAUDIO* aud)
{
  if (aud->wfx.samplesPerSec != 48000)
    return fail("SetFileInfo", "D-10 sound is 48 kHz, not " + std::to_string(aud->wfx.samplesPerSec) + " Hz",
                kUnsupported);
  // Ends as the highest channel in the mask, counted from one: a mask of 0x30 gives 6.
  uint32_t top = 0;
  for (uint32_t b = 0; b < 32; ++b)
    if (channel & (1u << b)) top = b + 1;
  if (aud->wfx.channels > 8 || top > 8)
    return fail("SetFileInfo",
                "the AES3 element holds 8 channels, not " + std::to_string(std::max<uint32_t>(aud->wfx.channels, top)),
                kUnsupported);
  // Changes the caller's record too, so the caller sees that 16-bit samples are expected.
  if (aud->wfx.bitsPerSample != 16) {
    aud->wfx.bitsPerSample = 16;
    m_fixXJQStruct(aud);
  }
  m_audInfo = *aud;
  strcpy(m_audInfo.name, "MXF XDCam IMX");
  m_audInfo.fileType = 110;
  uint32_t result = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // Two mask bits belong to each pair, so 0x0C selects only pair 1. A pair for which audioHolder
    // returns false is not marked in use.
    if (!(channel & (3u << (2 * k))) || !audioHolder(k, *aud, &result)) continue;
    // Stays 8 however many channels are used, because the element has eight slots in every
    // package.
    if (m_soundDescriptor) m_soundDescriptor->SetUInt("ChannelCount", 8);
    m_soundInUse |= 1u << k;
  }
  if (channel > m_audioMask) m_audioMask |= channel;
  return result;
}

mxflib::MDObjectPtr CMFMXF2::BuildPictureDescriptor(bool is625)
{
  mxflib::MDObjectPtr d = mxflib::MDObject::New("CDCIEssenceDescriptor");
  if (!d) return d;
  const char* rate = is625 ? "25/1" : "30000/1001";
  d->SetUInt("LinkedTrackID", 2);
  d->SetString("SampleRate", rate);
  d->SetValue("EssenceContainer", m_essenceContainerUL.b, 16);
  d->SetUInt("SignalStandard", 1);
  d->SetUInt("FrameLayout", 1);
  d->SetUInt("StoredWidth", 720);
  // Heights are per field: 304 is half of 608 and 256 half of 512. The display heights are
  // likewise half of 576 and 486.
  d->SetUInt("StoredHeight", is625 ? 304 : 256);
  d->SetInt64("StoredF2Offset", 0);
  d->SetUInt("SampledWidth", 720);
  d->SetUInt("SampledHeight", is625 ? 304 : 256);
  d->SetInt64("SampledXOffset", 0);
  d->SetInt64("SampledYOffset", 0);
  d->SetUInt("DisplayWidth", 720);
  d->SetUInt("DisplayHeight", is625 ? 288 : 243);
  d->SetInt64("DisplayXOffset", 0);
  d->SetInt64("DisplayYOffset", 13);
  d->SetInt64("DisplayF2Offset", 0);
  d->SetString("AspectRatio", m_sdAspect16by9 ? "16/9" : "4/3");
  // One entry per field, giving the line where its picture starts.
  d->AddUInt32("VideoLineMap", 7);
  d->AddUInt32("VideoLineMap", is625 ? 320 : 270);
  const mxflib::UL gamma = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01,
                                  uint8_t(is625 ? 0x01 : 0x02), 0x00, 0x00});
  d->SetValue("Gamma", gamma.b, 16);
  d->SetUInt("ImageAlignmentOffset", 0);
  d->SetUInt("ImageStartOffset", 0);
  d->SetUInt("ImageEndOffset", 0);
  d->SetUInt("FieldDominance", 1);
  // The last byte is taken from the container label, so coding and container name the same bit
  // rate and line standard.
  mxflib::UL coding = Label({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01,
                             m_essenceContainerUL.b[14]});
  d->SetValue("PictureEssenceCoding", coding.b, 16);
  d->SetUInt("ComponentDepth", 8);
  d->SetUInt("HorizontalSubsampling", 2);
  d->SetUInt("VerticalSubsampling", 1);
  d->SetUInt("ColorSiting", 4);
  d->SetUInt("ReversedByteOrder", 0);
  d->SetUInt("PaddingBits", 0);
  d->SetUInt("BlackRefLevel", 16);
  d->SetUInt("WhiteReflevel", 235);
  d->SetUInt("ColorRange", 225);
  return d;
}

mxflib::MDObjectPtr CMFMXF2::BuildSoundDescriptor(bool is625)
{
  mxflib::MDObjectPtr d = mxflib::MDObject::New("GenericSoundEssenceDescriptor");
  if (!d) return d;
  d->SetUInt("LinkedTrackID", 3);
  // The container's frame rate; the rate of the samples themselves is AudioSamplingRate below.
  d->SetString("SampleRate", is625 ? "25/1" : "30000/1001");
  d->SetValue("EssenceContainer", m_essenceContainerUL.b, 16);
  d->SetString("AudioSamplingRate", "48000/1");
  d->SetUInt("Locked", 1);
  d->SetUInt("AudioRefLevel", 0);
  d->SetUInt("ChannelCount", 8);
  d->SetUInt("QuantizationBits", 16);
  return d;
}

mxflib::MDObjectPtr CMFMXF2::BuildMultipleDescriptor(bool is625)
{
  mxflib::MDObjectPtr d = mxflib::MDObject::New("MultipleDescriptor");
  // Null tells describeVideo that a descriptor could not be made.
  if (!d || !m_pictureDescriptor || !m_soundDescriptor) return nullptr;
  d->SetString("SampleRate", is625 ? "25/1" : "30000/1001");
  d->SetValue("EssenceContainer", m_essenceContainerUL.b, 16);
  d->AddLink("SubDescriptorUIDs", m_pictureDescriptor);
  d->AddLink("SubDescriptorUIDs", m_soundDescriptor);
  return d;
}

// Prepares the two blocks that open every package: a metadata set of 20 + 96 = 116 bytes and a
// system pack of 20 + 57 = 77. writePackage copies exactly these sizes, so a longer value must be
// changed there as well.
void CMFMXF2::buildSystemItem()
{
  uint8_t* s = m_packageMetadataSet;
  memset(s, 0, sizeof m_packageMetadataSet);
  memcpy(s, kPackageSetKey, 16);
  mxflib::MakeBER(s + 16, 96);
  // Values start at 20, after a 16-byte key and a 4-byte length.
  uint8_t* v = s + 20;
  // The package's UMID: the file package's, extended by an empty source pack.
  v[0] = 0x83;
  v[1] = 0x00;
  v[2] = 0x40;
  memcpy(v + 3, m_filePackageUMID.b, 32);
  // The first item takes 3 + 64 bytes, so the second starts at 67. Its 26 bytes are a 16-byte
  // label, a length byte and nine characters, which end exactly at 96.
  v[67] = 0x88;
  v[68] = 0x00;
  v[69] = 0x1A;
  static const uint8_t kRecStartLabel[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                             0x03, 0x01, 0x02, 0x0A, 0x02, 0x00, 0x00, 0x00};
  memcpy(v + 70, kRecStartLabel, 16);
  v[86] = 0x09;
  memcpy(v + 87, "_RecStart", 9);

  uint8_t* p = m_systemMetadataPack;
  memset(p, 0, sizeof m_systemMetadataPack);
  memcpy(p, kSystemPackKey, 16);
  mxflib::MakeBER(p + 16, 57);
  uint8_t* w = p + 20;
  w[0] = 0x5C;
  memcpy(w + 7, m_essenceContainerUL.b, 16);
  // From here the flag means that drop-frame is really in use; packTimecode counts by it, so this
  // must run before the first package.
  m_dropFrame = !m_is625 && m_dropFrame && m_vitcTcType == 4;
  w[1] = m_is625 ? 0x04 : uint8_t(0x06 | m_dropFrame);
  w[40] = 0x81;
  w[41] |= 0x80;
}

// SMPTE 12M bytes of the user timecode: frames, seconds, minutes, hours.
void CMFMXF2::packTimecode(uint32_t frames)
{
  // At 25 frames a second, count 90061 is 01:00:02:11. The bytes become 0x91 (0x11 with the kept
  // top bit), 0x02, 0x00 and 0x01.
  const uint32_t type = m_timecodeFps == 25 ? 8 : m_dropFrame ? 4 : 2;
  const uint32_t bcd = tcconvFramesToBcd(frames, type);
  uint8_t* w = m_systemMetadataPack + 20;
  w[41] = uint8_t((w[41] & 0x80) | (bcd & 0x3F) | (m_dropFrame ? 0x40 : 0));
  w[42] = uint8_t((w[42] & 0x80) | (bcd >> 8 & 0x7F));
  w[43] = uint8_t((w[43] & 0x80) | (bcd >> 16 & 0x7F));
  w[44] = uint8_t((w[44] & 0xC0) | (bcd >> 24 & 0x3F));
}

// Fixes the format on disk, with the first frame supplying the start timecode. It needs the sizes
// and metadata from describeVideo.
bool CMFMXF2::writeHeader(const DFRAME& rec)
{
  mxflib::IndexManager im(false, m_contentPackageSize);
  im.SetBodySID(m_bodySID);
  im.SetIndexSID(m_indexSID);
  im.SetEditRate(m_editRate);
  m_indexTable = im.MakeIndex();
  // Offsets of system item, picture and sound inside a package, the same in each one. With 625
  // lines at 50 Mbit/s the sound is at 512 + 250368 = 250880, where writePackage must place it.
  mxflib::DeltaEntry d[3];
  d[1].ElementDelta = 512;
  d[2].ElementDelta = 512 + m_pictureElementSpan;
  m_indexTable->DefineDeltaArray({d[0], d[1], d[2]});
  if (!m_indexTable->WriteIndex(m_indexData)) return false;
  // The first frame's timecode (its LTC, else its VITC, else the file's
  // start timecode) starts both timecode tracks.
  const int64_t start = firstTimecode(rec);
  m_tcFromVitc = m_vitcIsSdti && rec.tc2 != 0xFFFFFFFFu;
  // A negative start means no timecode was found: the tracks keep their preset starts and
  // m_startTC falls back to the frame number.
  if (start >= 0) {
    for (Tracks* t : {&m_filePackage, &m_materialPackage})
      if (t->timecode) t->timecode->Object->SetInt64("StartTimecode", start);
    m_firstTimecode = uint32_t(start);
  }
  m_startTC = int32_t(start >= 0 ? start : rec.frameNumber);
  if (m_mxfFile->Seek(0) != 0) return false;
  // Close rewrites this partition with the same 8704, so the header keeps its room and the
  // packages behind it stay in place.
  if (!m_mxfFile->WritePartitionWithIndex(m_headerPartition, m_indexData, true, 0, 8704)) return false;
  m_headerWritten = true;
  m_package.assign(m_contentPackageSize, 0);
  m_element.assign(m_audioElementSize, 0);
  return true;
}

// Splits n interleaved channels, beginning at channel first, into the pair queues. With first 1
// and n 2, channel 1 becomes the right side of pair 0 and channel 2 the left side of pair 1; the
// other sides are zero. first + n must stay within eight.
uint32_t CMFMXF2::takeSound(uint32_t first, uint32_t n, uint32_t count, const uint8_t* data)
{
  // All pairs are checked before any is filled, so a refused write leaves the queues level with
  // each other.
  for (uint32_t p = first / 2; p * 2 < first + n; ++p) {
    m_sound[p].reserve(kHeldFrames * 1920, 4);
    if (!m_sound[p].fits(count))
      return fail("MXF Audio Write Failure", "sound runs more than 20 frames ahead of the pictures", kWriteFailure);
  }
  // Each pair's 16-bit stereo samples; a channel outside the write keeps
  // its slot silent.
  for (uint32_t p = first / 2; p * 2 < first + n; ++p) {
    uint8_t* out = m_sound[p].append(count);
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t side = 0; side < 2; ++side) {
        const uint32_t c = p * 2 + side;
        if (c >= first && c < first + n) memcpy(out + i * 4 + side * 2, data + (size_t(i) * n + (c - first)) * 2, 2);
        else memset(out + i * 4 + side * 2, 0, 2);
      }
  }
  return 0;
}

// Builds one package in memory and writes it whole. m_waiting must not be empty, and its front
// picture is not removed here.
bool CMFMXF2::writePackage()
{
  const std::vector<uint8_t>& picture = m_waiting.front();
  const uint64_t n = m_packages;
  uint8_t* w = m_systemMetadataPack + 20;
  // A 16-bit counter, high byte first, that wraps to 0 at package 65536; the timecode below uses
  // the full count.
  w[5] = uint8_t(n >> 8);
  w[6] = uint8_t(n);
  packTimecode(m_firstTimecode + uint32_t(n));
  uint8_t* out = m_package.data();
  memcpy(out, m_systemMetadataPack, 77);
  memcpy(out + 77, m_packageMetadataSet, 116);
  // Fills the remaining 319 bytes of the 512 after 77 + 116.
  mxflib::MakeFill(out + 193, 512 - 193);
  // The picture, filled to its span; the sound at its fixed place (the
  // index's delta), filled to the package's size.
  size_t at = 512;
  memcpy(out + at, kPictureKey, 16);
  mxflib::MakeBER(out + at + 16, picture.size());
  memcpy(out + at + 20, picture.data(), picture.size());
  at += 20 + picture.size();
  const size_t sound = 512 + m_pictureElementSpan;
  // A fill needs 20 bytes for its own key and length. A picture of 208542 bytes in a span of
  // 208896 leaves 334; one of m_maxVideoFrameSize leaves exactly 20.
  if (sound - at < 20 || !mxflib::MakeFill(out + at, sound - at)) return false;
  const uint32_t samples = xdcam::SamplesForFrame(n, m_timecodeFps);
  // Four header bytes, then eight channels of four bytes for each sample.
  const uint32_t bytes = 4 + 32 * samples;
  uint8_t* el = m_element.data();
  // Starts from silence on all eight channels, so unused pairs and samples that have not arrived
  // need no further handling.
  KVAudioZero16toAES316(el, samples, uint32_t(n), m_is625);
  for (uint32_t p = 0; p < 4; ++p) {
    if (!(m_soundInUse & (1u << p))) continue;
    // A short queue gives what it has, and the rest of the frame stays silent.
    const uint32_t have = uint32_t(std::min<size_t>(samples, m_sound[p].held()));
    if (have) KVAudioInterleave16toAES316(el, m_sound[p].front(), p * 2, 0, have, uint32_t(n), m_is625);
    m_sound[p].drop(have);
  }
  memcpy(out + sound, kSoundKey, 16);
  mxflib::MakeBER(out + sound + 16, bytes);
  memcpy(out + sound + 20, el, bytes);
  const size_t end = sound + 20 + bytes;
  // The fill takes up the changing sample count at 29.97, so every package keeps the size the
  // index assumes.
  if (m_contentPackageSize - end < 20 || !mxflib::MakeFill(out + end, m_contentPackageSize - end)) return false;
  if (!m_mxfFile->Write(m_package)) return false;
  // Counted only after a successful write, since the package number, the timecode and the final
  // duration all come from it.
  ++m_packages;
  return true;
}

// Finishes only a file whose header was written and whose writes have not failed; finishClose runs
// in every case.
uint32_t CMFMXF2::Close()
{
  uint32_t result = 0;
  if (m_mxfFile && m_headerWritten && !m_closed && !m_writeFailed) {
    // Sound still owed is silence: the last packages stay whole.
    bool ok = flushPackages(true);
    // Read after the flush, which may still add packages.
    const int64_t duration = int64_t(m_packages);
    for (Tracks* t : {&m_filePackage, &m_materialPackage}) {
      if (t->timecode) t->timecode->SetDuration(duration);
      if (t->pictureClip) t->pictureClip->SetDuration(duration);
      if (t->soundClip) t->soundClip->SetDuration(duration);
    }
    m_indexTable->SetDuration(duration);
    ok = ok && m_indexTable->WriteIndex(m_indexData);
    // The end of the packages, taken before the seek to the start; the header needs it and the
    // footer is written there.
    const int64_t footer = m_mxfFile->Tell();
    m_headerPartition->SetInt64("FooterPartition", footer);
    m_headerPartition->ChangeType("ClosedCompleteHeader");
    // The index was regenerated with the final duration just before, because this partition
    // carries it.
    ok = ok && m_mxfFile->Seek(0) == 0 &&
         m_mxfFile->WritePartitionWithIndex(m_headerPartition, m_indexData, true, 0, 8704) &&
         m_mxfFile->Seek(footer) == 0;
    m_footerPartition->ChangeType("CompleteFooter");
    ok = ok && m_mxfFile->WritePartition(m_footerPartition, false) && m_mxfFile->Align(m_kagSize, 0);
    // Set even when finishing failed, so a second Close, such as the destructor's, does not try
    // again.
    m_closed = true;
    if (!ok) result = fail("Close", "finishing the file failed: " + writeError(), kWriteFailure);
  }
  return finishClose(result);
}
