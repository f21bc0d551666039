// CMFMXF3: writes XDCAM MPEG-2 4:2:0 HD files (1440x1080 long GOP at
// 23.976, 25, 29.97, 50 or 59.94 frames a second, four mono 16-bit sound
// channels) through mxflib: a header partition with the metadata, a body
// partition every 240 (300) frames carrying the index segment of the one
// before, content packages (system item, picture, four sound elements),
// a footer with the last segment and the random index pack.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mediafile.h"
#include "mxflib.h"
#include "mxfop1a.h"
#include "xdcamwriter.h"

class CMFMXF3 : public xdcam::WriterBase {
public:
  explicit CMFMXF3(uint32_t openArg);
  ~CMFMXF3() override;

  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

private:
  // Long-GOP pictures have no fixed room.
  uint32_t maxPictureBytes() const override { return 0xFFFFFFFFu; }
  bool writeHeader(const DFRAME& rec) override;
  bool writePackage() override;
  bool picturesReady() override;
  // The package of `picture`, or an empty pad package when null.
  bool writeContent(const std::vector<uint8_t>* picture);
  // The index entries of the waiting pictures up to k, read in stored order.
  bool noteWaiting(size_t k);
  uint64_t packagesWritten() const override { return m_framesWritten; }
  uint32_t takeSound(uint32_t first, uint32_t n, uint32_t count, const uint8_t* data) override;
  uint32_t soundBufferBytes() const override { return m_audioElementSize; }
  bool skipsFlaggedFrames() const override { return true; }
  uint32_t describeVideo(XJQVIDEO* vid);
  uint32_t describeAudio(uint32_t channel, XJQAUDIO* aud);
  mxflib::MDObjectPtr BuildPictureDescriptor(int32_t rate);
  mxflib::MDObjectPtr BuildSoundDescriptor(int32_t rate, uint32_t linkedTrack);
  mxflib::MDObjectPtr BuildMultipleDescriptor(int32_t rate);
  bool startBodyPartition();
  // The index segment of the packages since the last body partition.
  bool segmentIndex(mxflib::DataChunk& chunk);
  struct Entry {
    int64_t display;
    int8_t keyOffset;
    uint8_t flags;
    uint64_t streamOffset;
    uint32_t sliceOffset;
  };
  std::vector<Entry> m_segment;
  // Entries of waiting pictures already read (the first is the next package's).
  std::deque<mxfw::Mpeg2GopIndex::Entry> m_noted;
  // Pictures stored before the last border and shown after it: display, stored.
  std::vector<std::pair<int64_t, int64_t>> m_carried;
  std::vector<int8_t> m_temporal;

  mxflib::RationalValue m_editRate;
  uint8_t m_dropFrame = 0;
  mxflib::UL m_genericContainerUL, m_mpegEssenceUL, m_aes3EssenceUL, m_operationalPatternUL;
  uint64_t m_kagSize = 512;
  uint32_t m_bodySID = 0, m_indexSID = 0;
  uint32_t m_audioElementSize = 0, m_audioElementSpan = 0, m_bodyPartitionInterval = 0;
  std::vector<mxflib::DeltaEntry> m_deltaEntries;
  mxflib::UMID m_filePackageUMID, m_materialPackageUMID;
  std::string m_companyName, m_productName, m_versionString;
  mxflib::PartitionPtr m_headerPartition, m_footerPartition;
  mxflib::MetadataPtr m_headerMetadata, m_footerMetadata;
  mxflib::MDObjectPtr m_multipleDescriptor, m_pictureDescriptor, m_soundDescriptors[4];
  struct Tracks {
    mxflib::PackagePtr package;
    mxflib::TrackPtr timecodeTrack;
    mxflib::TimecodeComponentPtr timecode;
    mxflib::TrackPtr tracks[5];       // picture, sound 1 to 4
    mxflib::SourceClipPtr clips[5];
  } m_materialPackage, m_filePackage;
  mxflib::IndexTablePtr m_indexTable;
  bool m_geometryKnown = false;     // the compression code told the scan
  uint8_t m_systemMetadataPack[77] = {};

  uint64_t m_framesWritten = 0;
  uint64_t m_essenceBytes = 0;      // the essence stream's bytes so far
  mxfw::Mpeg2GopIndex m_gops;
  std::vector<uint8_t> m_package;
  uint32_t m_firstTimecode = 0;
  bool m_warnedHighChannels = false;
};
