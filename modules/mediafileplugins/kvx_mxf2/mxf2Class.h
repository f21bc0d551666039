// CMFMXF2: writes XDCAM IMX (D-10) files through mxflib: MPEG-2 4:2:2P@ML
// intra pictures at 30, 40 or 50 Mb/s, 625/50 or 525/59.94, eight AES3
// channels of 16-bit sound, one content package of fixed size a frame
// (system item, picture, sound) behind a header partition with the
// constant-size index, and a footer. Reading is the MXF reader's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mediafile.h"
#include "mxflib.h"
#include "xdcamwriter.h"

class CMFMXF2 : public xdcam::WriterBase {
public:
  explicit CMFMXF2(uint32_t openArg);
  ~CMFMXF2() override;

  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

  // Sizes of one variant (bytes).
  struct Variant {
    uint32_t contentPackageSize, pictureElementSpan, audioElementSize, maxVideoFrameSize;
    uint8_t labelByte;
  };
  // The variant of a compression code (30, 40 or 50 Mb/s by code) and line
  // standard.
  static Variant VariantOf(uint32_t compression, bool is625, uint32_t* storedCode);

private:
  uint32_t maxPictureBytes() const override { return m_maxVideoFrameSize; }
  bool writeHeader(const DFRAME& rec) override;
  bool writePackage() override;
  uint64_t packagesWritten() const override { return m_packages; }
  uint32_t takeSound(uint32_t first, uint32_t n, uint32_t count, const uint8_t* data) override;
  uint32_t soundBufferBytes() const override { return m_audioElementSize; }
  uint32_t describeVideo(XJQVIDEO* vid);
  uint32_t describeAudio(uint32_t channel, XJQAUDIO* aud);
  mxflib::MDObjectPtr BuildPictureDescriptor(bool is625);
  mxflib::MDObjectPtr BuildSoundDescriptor(bool is625);
  mxflib::MDObjectPtr BuildMultipleDescriptor(bool is625);
  void buildSystemItem();
  void packTimecode(uint32_t frames);

  // Settings.
  uint32_t m_sdAspect16by9 = 1;
  uint32_t m_vitcIsSdti = 0;

  mxflib::RationalValue m_editRate;
  uint8_t m_dropFrame = 0;
  mxflib::UL m_essenceContainerUL, m_operationalPatternUL;
  uint64_t m_kagSize = 512;
  uint32_t m_contentPackageSize = 261120;
  uint32_t m_bodySID = 0, m_indexSID = 0;
  uint8_t m_is625 = 0;
  uint32_t m_maxVideoFrameSize = 208896;
  uint32_t m_audioElementSize = 51712;
  uint32_t m_pictureElementSpan = 0;
  mxflib::DataChunk m_indexData;
  mxflib::IndexTablePtr m_indexTable;
  int64_t m_contentPackageStart = 0;
  mxflib::UMID m_filePackageUMID, m_materialPackageUMID;
  std::string m_companyName, m_productName, m_versionString;
  mxflib::PartitionPtr m_headerPartition, m_footerPartition;
  mxflib::MetadataPtr m_headerMetadata, m_footerMetadata;
  mxflib::MDObjectPtr m_multipleDescriptor, m_pictureDescriptor, m_soundDescriptor;
  struct Tracks {
    mxflib::PackagePtr package;
    mxflib::TrackPtr timecodeTrack, pictureTrack, soundTrack;
    mxflib::TimecodeComponentPtr timecode;
    mxflib::SourceClipPtr pictureClip, soundClip;
  } m_materialPackage, m_filePackage;
  uint8_t m_systemMetadataPack[77] = {};
  uint8_t m_packageMetadataSet[116] = {};

  uint64_t m_packages = 0;    // content packages on disk
  // Per channel pair: 16-bit stereo samples not yet in a package.
  std::vector<uint8_t> m_package;  // one content package, assembled
  std::vector<uint8_t> m_element;  // one AES3 element value
  uint32_t m_firstTimecode = 0;
  bool m_tcFromVitc = false;
};
