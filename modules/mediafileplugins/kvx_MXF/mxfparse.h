// MXF structure and metadata parsing of the MXF reader: the partition walk
// at open, essence identification by universal label, the header metadata
// walks (tracks, packages, timecode) and the index readers. Everything found
// is left in an MxfParseState, the part of the reader's plug-in object that
// the parse fills.
#pragma once

#include "mxfindex.h"
#include "mxflib.h"
#include "xjqrecords.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Result of identification for an unknown label.
#define MXF_E_UNKNOWN_ESSENCE 0xE8023004u

// One partition of the file (the parse's partition table).
struct MxfPartitionRecord {
  int64_t previousPartition;
  uint32_t indexSID;
  uint32_t bodySID;
  int64_t thisPartition;
  int64_t openField1;        // filled by the open path
  int64_t bodyOffset;
  int64_t essenceStartRel;   // essence start - ThisPartition; 0 without a body
  int64_t essenceStart;      // absolute position of the partition's essence
  int64_t essenceEnd;        // filled by the open path
  uint32_t kagSize;
  uint64_t headerByteCount;
  int64_t indexByteCount;
};

// A range of edit units and where its essence stream begins in the file.
struct MxfIndexRange {
  int32_t first;
  int32_t end;  // exclusive
  int64_t offset;
};
static_assert(sizeof(MxfIndexRange) == 16, "index range records are 16 bytes");

// The main and second index range tables: zeroed records in pages mapped
// for the table, which cost nothing until a record is written (a table has
// room for 65,535 records and a file uses a few). Not calloc: once a freed
// table has raised the allocator's mapping threshold, calloc takes the
// next one from the heap and clears every byte of it.
class MxfRangeTable {
public:
  MxfRangeTable() = default;
  explicit MxfRangeTable(size_t n) : m_rows(Map(n)), m_size(m_rows ? n : 0) {}
  MxfRangeTable(const MxfRangeTable& o) : MxfRangeTable(o.m_size)
  {
    if (m_size) std::memcpy(m_rows, o.m_rows, m_size * sizeof(MxfIndexRange));
  }
  MxfRangeTable(MxfRangeTable&& o) noexcept : m_rows(o.m_rows), m_size(o.m_size)
  {
    o.m_rows = nullptr;
    o.m_size = 0;
  }
  MxfRangeTable& operator=(MxfRangeTable o) noexcept
  {
    std::swap(m_rows, o.m_rows);
    std::swap(m_size, o.m_size);
    return *this;
  }
  ~MxfRangeTable()
  {
    if (m_rows) munmap(m_rows, m_size * sizeof(MxfIndexRange));
  }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  MxfIndexRange* data() { return m_rows; }
  const MxfIndexRange* data() const { return m_rows; }
  MxfIndexRange& operator[](size_t i) { return m_rows[i]; }
  const MxfIndexRange& operator[](size_t i) const { return m_rows[i]; }

private:
  static MxfIndexRange* Map(size_t n)
  {
    if (n == 0) return nullptr;
    void* p = mmap(nullptr, n * sizeof(MxfIndexRange), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<MxfIndexRange*>(p);
  }
  MxfIndexRange* m_rows = nullptr;
  size_t m_size = 0;
};

struct MxfTimecodeSlot {
  uint64_t start = 0;
  uint64_t duration = 0;
  uint16_t base = 0;
  uint8_t drop = 0;
};

class MxfParseState {
public:
  MxfParseState();
  virtual ~MxfParseState();
  MxfParseState(const MxfParseState&) = delete;
  MxfParseState& operator=(const MxfParseState&) = delete;

  // Host records.
  XJQSYSTEM m_sys{};
  XJQVIDEO m_video{};
  XJQAUDIO m_audio{};
  XJQINFO m_info{};
  uint32_t m_startTimecode[2] = {0, 0};  // packed start timecode
  uint32_t m_tcType[3] = {0, 0, 0};
  uint32_t m_videoChannelMask = 0, m_audioChannelMask = 0, m_dataChannelMask = 0;
  // Host flags: the host's abort flag (may be set by another thread) and
  // the query-only open.
  const std::atomic<uint32_t>* m_abort = nullptr;
  const volatile uint32_t* m_hostAbort = nullptr;  // the media-file host's load-abort word
  bool m_queryFile = false;

  // Library objects.
  std::string m_openPath;
  mxflib::MXFFilePtr m_mxfFile;
  mxflib::IndexTablePtr m_indexTable;
  mxflib::PartitionPtr m_partition;  // current body partition
  mxflib::PartitionPtr m_metadataPartition;  // header metadata the descriptor readers use
  bool m_mxfOpen = false;

  // Partition table and the last pack's values.
  std::vector<MxfPartitionRecord> m_partitions;
  size_t m_partitionFill = 0;
  uint32_t m_headerByteCount = 0;
  int64_t m_previousPartition = 0, m_thisPartition = 0, m_bodyOffset = 0, m_indexByteCount = 0;
  uint32_t m_kagSize = 0;
  uint32_t m_bodySID = 0;
  int64_t m_firstEssencePos = 0;
  int64_t m_clipEssenceLength = 0;
  int64_t m_clipValueStart = 0;  // first byte of the clip-wrapped essence value
  uint8_t m_opAtom = 0, m_op1b = 0;

  // Index range tables (main and second; capacity 0xFFFF, 0xFFFFF for OP1b).
  MxfRangeTable m_indexRanges;
  int32_t m_indexRangeCount = 0, m_indexRangeCur = 0;
  MxfRangeTable m_indexRanges2;
  int32_t m_indexRange2Count = 0, m_indexRange2Cur = 0;
  // Per-stream tables for body SIDs 3 to 36 (index SIDs 103 to 136),
  // allocated on first use.
  static constexpr int kStreamTables = 34;
  std::vector<MxfIndexRange> m_streamRanges[kStreamTables];
  int32_t m_streamRangeCount[kStreamTables] = {};
  int32_t m_streamRangeCur[kStreamTables] = {};
  int32_t m_interleaveElement = 0;
  uint8_t m_footerContinuity = 0;  // footer segments continue the body's
  uint8_t m_footerSum = 0;         // footer segments add their durations
  int32_t m_framesBeyondTrack = 0;
  uint8_t m_useNewIndex = 1;
  uint8_t m_badOpencubeFile = 0;
  int64_t m_startTimecodeFrames = 0;  // start timecode as a frame count
  // Timecode component scan.
  uint8_t m_timecodeFound = 0, m_dropFrame = 0, m_unitBytesFromSize = 0;
  int64_t m_timecodeDuration = 0;
  uint16_t m_timecodeBase = 0;
  int64_t m_packageTimecode = 0, m_packageTimecodeOffset = 0;

  // Identification.
  uint32_t m_essenceKind = 0;
  int32_t m_layoutKind = -1;
  uint32_t m_editUnitBytes = 0;
  double m_samplesPerFrame = 1601.6;
  uint8_t m_hasVideo = 0, m_hasAudio = 0, m_dataOnly = 0, m_hasVbi = 0, m_hasAnc = 0;
  uint32_t m_privateCodec = 0;
  uint8_t m_fieldPerEditUnit = 0, m_mergeFooterIndex = 0, m_multichannelTrack = 0;
  uint32_t m_elementOffset = 0, m_elementHeaderSize = 0, m_gopLength = 0, m_audioBlockAlign = 0;
  uint8_t m_descriptorError = 0;
  uint8_t m_fieldHeightDoubled = 0, m_avcCoding = 0, m_xavcContainer = 0;
  uint32_t m_componentDepth = 0, m_chromaCode = 0;
  uint8_t m_monoTrack = 0, m_stereoTrack = 0, m_channelsPerElementKnown = 0, m_littleEndianAudio = 0;
  uint32_t m_channelsPerElement = 0;
  uint8_t m_secondDescriptor = 0, m_uncompressedAudio = 0, m_sdFlag = 0;
  uint32_t m_secondDescriptorChannels = 0, m_imageStartOffset = 0, m_signalStandard = 0, m_frameLayout = 0;
  uint8_t m_videoTrackFile = 0, m_separateVideo = 0;
  uint32_t m_aspectCode = 0;  // numerator << 16 | denominator

  // Header metadata walk.
  uint8_t m_sony = 0, m_timecodeSeen = 0;
  // Written by our own MXF writers: every frame's first field is there.
  uint8_t m_ownWriter = 0;
  MxfTimecodeSlot m_tcPrimary, m_tc12M;
  uint8_t m_linkedPackage[16] = {}, m_materialNumber[16] = {}, m_sourceMaterial[16] = {};
  int64_t m_trackDuration = 0;
  // Material package track walk.
  int32_t m_pictureTracks = 0, m_sourceRefCount = 0, m_timecodeTracks = 0, m_otherTracks = 0;
  int64_t m_soundTrackDuration = 0;
  char m_sourceRefName[16][16] = {};
  // Picture track of the file package (first value found wins).
  uint32_t m_picRateDen = 0, m_picRateNum = 0;
  uint64_t m_picClipDuration = 0, m_picStartPosition = 0, m_oldStartPosition = 0;
  uint8_t m_sourceUmid[32] = {};
  char m_sourceUrn[48] = {};
  char m_soundId[2][9] = {};

  // Header packet of camera settings and clip frame layout.
  int64_t m_headerScanLimit = 0;
  int64_t m_headerPacketLength = 0;
  int32_t m_tcOffset = 0, m_tcBaseValue = 0;
  uint32_t m_readAheadSize = 0;
  uint8_t m_twoField = 0;
  uint32_t m_firstMarkerOffset = 0, m_frameHeaderSize = 0, m_framePayloadSize = 0, m_frameStride = 0;

  // Audio file names of separate essence, in track order after sorting.
  static constexpr int kAudioNameSlots = 34;
  static constexpr size_t kAudioNameSize = 4096;
  std::vector<std::string> m_audioFileNames;
  // Separate essence of a media.dir bundle (the folder ends with a separator).
  std::string m_folder, m_videoPath, m_dataPath;
  std::vector<std::string> m_soundPaths;
  // Essence files an AAF file or AS-02 bundle lists: audio in the audio file
  // name slots, the data file here; identifiers of single-track packages.
  std::string m_sideDataPath;
  std::vector<std::array<uint8_t, 16>> m_sourcePackageIds;

  // Own index table.
  MxfOwnIndex m_ownIndex;
  // Body partitions by stream and body offset (built on the first look-up).
  std::vector<size_t> m_bodyOrder;
  // A file without any index (its footer cut away): the content packages
  // found by walking the body partitions' essence, one per edit unit: where
  // the package begins and ends, the key position and value length of its
  // picture element, and the index flags its picture earns (-1 until
  // learned from the picture's own header).
  struct WalkedUnit {
    int64_t start = 0, end = 0;
    int64_t picture = 0;
    uint32_t pictureLength = 0;
    mutable int16_t flags = -1;
  };
  std::vector<WalkedUnit> m_walkedUnits;
  // The file ends without its footer partition (cut or still being written).
  uint8_t m_cutFile = 0;

  // Video readers: what the first read of a frame reader learned (value
  // position of the first element plus the fixed element offset, end of its
  // value, its length), the edit-unit shift with its one-shot skip, and the
  // first-field-missing settings of field-per-edit-unit files.
  uint8_t m_videoFirstRead = 0;
  int64_t m_videoDelta = 0;
  int64_t m_videoFirstEnd = 0;
  uint32_t m_videoFirstLength = 0;
  int64_t m_editUnitShift = 0;
  uint8_t m_skipShiftOnce = 0;
  uint8_t m_allowFirstFieldMissingSD = 1, m_allowFirstFieldMissingHD = 0;
  // The content package of the own-index reader: where its picture, sound
  // and data elements lie, found by one walk over its keys and lengths.
  struct VideoPackage {
    static constexpr int kSounds = 34;
    int64_t unit = -1;  // edit unit held; -1: none
    int64_t start = 0, end = 0;
    int64_t picture = -1;
    uint32_t pictureLength = 0;
    int64_t anc = -1;
    uint32_t ancLength = 0;
    int32_t sounds = 0;
    int64_t sound[kSounds] = {};
    uint32_t soundLength[kSounds] = {};
  };
  VideoPackage m_videoPackage;
  uint8_t m_unitPadding = 0;  // 512 bytes the index does not count follow every edit unit
  int64_t m_videoRunStart = 0;  // edit unit at which the current run of sequential reads began

  // The channels of frame-wrapped MPEG-2 came from the WAVE descriptor
  // after the AES3 reader found none (the sound readers take its elements
  // frame-wrapped by key either way).
  uint8_t m_waveAudioFallback = 0;
  // Long-GOP MPEG-2 HD: the code follows the picture rate, which the index
  // settles after identification.
  uint8_t m_longGopHdCode = 0;

  bool Aborted() const
  {
    return (m_abort && m_abort->load(std::memory_order_relaxed) == 1) || (m_hostAbort && __atomic_load_n(m_hostAbort, __ATOMIC_RELAXED) == 1);
  }
  // Replaces information text `id`; the old text is freed first.
  void SetInfoText(int id, const std::string& text);
};

// The colour words of the video record (range, primaries, transfer,
// matrix) from the first picture descriptor of the header metadata that
// gives them.
void MxfTakeColour(MxfParseState& s);
// Label comparison that ignores the version byte (characters 17 and 18).
bool MxfLabelEquals(const std::string& a, const std::string& b);
bool MxfKeyTextMatches(const std::string& a, const std::string& b);
// Text of a label value, or `def` when the value is missing or short.
std::string MxfUlText(const mxflib::MDObjectPtr& value, const std::string& def);
// Named property as an unsigned integer; the default when absent.
uint32_t MxfGetUIntByName(const mxflib::MDObjectPtr& obj, const std::string& name, uint32_t def);
// Looks for the next SMPTE key after a damaged one (see the parse).
bool MxfFindNextKey(MxfParseState& s, const std::string& text, int64_t start, int64_t limit, int64_t* distance);
// Distance to the next 0xFFFEFDFC marker from the current position, 256 when none.
uint32_t MxfMarkerDistance(MxfParseState& s);

// Identification of one essence container label.
uint32_t MxfIdentifyEssence(MxfParseState& s, const std::string& label);
// Timecode type of a frame rate (types of the timecode library).
uint32_t MxfTcTypeForRate(double rate);

// Largest content package read whole in one call (an uncompressed 1080
// 10-bit picture with its sound fits). The file keeps two such ranges, on
// every handle; larger packages are read element by element, where the
// reads of the walk cost little beside the picture's bytes.
constexpr int64_t kHeldPackageMax = int64_t(8) << 20;
// Bytes held for a package whose end the index does not give (the last):
// its walk stops at the next partition or the end of the file.
constexpr int64_t kHeldTailMax = int64_t(4) << 20;

// A count from a floating product, held to what 32 bits can say: a file's
// claims can make the product any size (or not a number).
inline uint32_t MxfCountOf(double v)
{
  return !(v > 0) ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
// Sound samples of `frames` pictures at rate / scale: rounded, so that the
// 1602/1601 cadence of 29.97 (801/800 at 59.94) is counted whole.
inline uint32_t MxfCadenceSamples(uint64_t frames, uint32_t samplesPerSec, uint32_t rate, uint32_t scale)
{
  if (rate == 0 || frames > 0xFFFFFFFFull) return 0;
  const unsigned __int128 n = static_cast<unsigned __int128>(frames) * samplesPerSec * scale + rate / 2;
  const unsigned __int128 q = n / rate;
  return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
}

// Header metadata passes.
int GetTrackInfo(MxfParseState& s, mxflib::PartitionPtr partition);
// Material package tracks: counts by data definition, picture and sound
// durations, the timecode component, identifiers of sound sources.
int GetMaterialTrackInfo(MxfParseState& s, const mxflib::MDObjectPtr& package);
// Clip XML document ("P2Main") held in a header metadata item.
int ReadClipXmlMetadata(MxfParseState& s, const mxflib::MDObjectPtr& item);
int GetPackageTimecode(MxfParseState& s, const mxflib::MDObjectPtr& package);
int ProcessTimecode(MxfParseState& s, const mxflib::MDObjectPtr& component, uint64_t* start, uint64_t* duration,
                    uint16_t* base, uint8_t* drop);
int MxfReadPrefaceIds(MxfParseState& s, mxflib::PartitionPtr partition);
// Source package scans: the picture track's timing, and the first source
// package's UMID with its URN.
int GetSourcePictureInfo(MxfParseState& s, mxflib::PartitionPtr partition);
int GetSourceUUIDInfo(MxfParseState& s, mxflib::PartitionPtr partition);
// The media.dir pre-scan of AS-02 bundles: for an OP1b file with a
// header-only partition, the separate essence paths from the locators.
// Opens the file of s.m_openPath and reads its partition map (random index
// pack or its fall-backs); null, with the file closed, when either fails.
std::shared_ptr<mxflib::MXFFile> MxfOpenWithPartitions(MxfParseState& s);
int32_t MxfScanAs02MediaDir(MxfParseState& s);
int32_t MxfScanMediaDirLocators(MxfParseState& s, mxflib::PartitionPtr partition);
// Pre-scans of KLV-coded AAF files and AS-02 bundles that list their essence
// files: the number of tracks listed, 0 for a file that is no such list, -1
// when it cannot be opened.
int32_t MxfScanAafFile(MxfParseState& s);
int32_t MxfScanAs02Bundle(MxfParseState& s);
int32_t MxfScanAafTracks(MxfParseState& s, mxflib::PartitionPtr partition);
int32_t MxfScanAs02Tracks(MxfParseState& s, mxflib::PartitionPtr partition);
// Descriptor readers (picture and sound, from the header metadata).
// The descriptor scan: KLV by KLV from the file start, the first set whose
// key text equals one of `keys` (its index into *which), compared before
// the bound is tested; the scan ends at a KLV that begins `endOffset` bytes
// or more after the header partition pack, at a length of 0 or a bad one,
// at the end of the file or on abort. With `recoverKeys` a damaged key is
// stepped over to the next SMPTE key. The set's position, or -1.
int64_t MxfScanForSet(MxfParseState& s, const char* const* keys, size_t keyCount, uint32_t endOffset, bool recoverKeys,
                      size_t* which);
// The set at `at` as a metadata object (the header metadata's own object
// when the parse read it, else read there through its primer); null when
// there is none.
mxflib::MDObjectPtr MxfReadSetAt(MxfParseState& s, int64_t at);
// The scan for one key and the set it finds; null when none.
mxflib::MDObjectPtr MxfFindDescriptorSet(MxfParseState& s, const char* key, uint32_t endOffset);
// Aspect code from "AspectRatio", else from the picture size. With
// `rejectPictureDimensions`, a ratio written as picture dimensions (a part
// not below the height) is not taken.
void MxfAspectCode(MxfParseState& s, const mxflib::MDObjectPtr& descriptor, bool rejectPictureDimensions);
// MPEG video descriptor readers: AVC-Intra and D-10 by coding label, the
// full MPEG-2 reader, and the reduced reader of server-made MPEG-2 files;
// the camera-maker's raw picture descriptor. 0 when read, -1 otherwise.
int32_t GetMXFAVCiEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFMPEG2EssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFOmneonMPEG2EssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFArriEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
// The CDCI picture descriptor: coding label to four-character code, depth,
// chroma sampling and buffer size; 0 when found and read, -1 otherwise.
int32_t GetMXFCDCIEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
// Sound descriptors: every AES3 descriptor (channels added up), the first
// AES3 descriptor, and every descriptor of the full sound set.
int32_t GetMXFAES3MonoSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFAES3SoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
// Further variants: the short form of the generic sound reader, the WAVE
// reader, the RGBA picture reader and the camera-raw picture reader.
int32_t GetMXFShortSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFWaveSoundEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFRGBAEssenceDescriptors(MxfParseState& s, uint32_t endOffset);
int32_t GetMXFSonyGenericEssenceDesciptors(MxfParseState& s, uint32_t endOffset);

// Header packet of camera and clip settings in clip-wrapped files.
// Code of long-GOP MPEG-2 HD pictures by lines, rate and field layout.
uint32_t MxfLongGopHdCode(const XJQVIDEO& v);
int32_t GetHeaderPacketInfo(MxfParseState& s);
int32_t StoreHeaderPacketItem(MxfParseState& s, const uint8_t* item, size_t length);
// Frame format probes of marker-framed clip essence; 0 or -1.
int32_t ProbeShortHeaderClipFormat(MxfParseState& s, int64_t essenceStart);
int32_t ProbeLongHeaderClipFormat(MxfParseState& s, int64_t essenceStart);
int32_t ProbeBavdClipFormat(MxfParseState& s, int64_t essenceStart);
// Essence set-up of clip-wrapped files with marker-framed essence: the
// header packet, then the probe that the first bytes of the essence name;
// 0, or -1 when no probe fits.
int32_t PrepareClipEssence(MxfParseState& s);
// The clip-wrapped essence value begins with the frame marker or "BAVD":
// its frames sit behind headers of their own (PrepareClipEssence).
bool MxfStartsMarkerFramed(MxfParseState& s);
// Frames of marker-framed clip essence that lie wholly in its value.
uint32_t MxfMarkerFramedFrames(const MxfParseState& s);

// Message functions given to the MXF library.
void MxfErrorSink(const char* fmt, ...);
void MxfDebugSink(const char* fmt, ...);
void MxfWarningSink(const char* fmt, ...);
// Puts the first `count` audio file names into ascending track order.
void SortAudioFileNames(MxfParseState& s, const int32_t* trackNumbers, int count);

// Index readers. The library-model readers take the essence position the
// walk recorded last; all take over the partition reference.
int AddMPEGMXFIndex(MxfParseState& s, mxflib::PartitionPtr partition, int64_t essencePos);
int AddOmneonMPEGMXFIndex(MxfParseState& s, mxflib::PartitionPtr partition, int64_t essencePos);
int AddMPEGMXFIndex2(MxfParseState& s, mxflib::PartitionPtr partition, int64_t essencePos);
int AddRawMXFIndex(MxfParseState& s, mxflib::PartitionPtr partition);
int GetMXF4KIndexInfo(MxfParseState& s, mxflib::PartitionPtr partition);
// Index readers of the other layouts: segments into the library index
// table, with the edit rate and the length they give.
int GetMXFIndex(MxfParseState& s, mxflib::PartitionPtr partition);
// An index duration held to the essence the file has room for: a
// negative one (all ones in a damaged or unfinished file) is unknown (0,
// which the readers take as "count the essence"), and with constant-size
// edit units no more than the bytes after `base` can carry.
int64_t MxfDurationHeld(MxfParseState& s, int64_t duration, uint32_t unitBytes, int64_t base);
int GetMXFAvidIndex(MxfParseState& s, mxflib::PartitionPtr partition);
// First timecode component of the header metadata (KLV scan up to
// endOffset): start timecode, types and, where they disagree, the rate.
int32_t GetMXFTimecode(MxfParseState& s, int64_t endOffset);
// The length rules of the readers (exposed for tests).
void MxfLengthRuleA(MxfParseState& s, int64_t total);
void MxfSamplesPerFrame(MxfParseState& s);
// A range record of a table, or null beyond its capacity.
template <class Table>
MxfIndexRange* MxfRange(Table& table, int32_t i)
{
  return i >= 0 && static_cast<size_t>(i) < table.size() ? &table[static_cast<size_t>(i)] : nullptr;
}

// The partition walk at open: 0 on success (also when aborted), -1 on failure.
int32_t GetMXFProperties(MxfParseState& s);
// File position of the picture element of edit unit `editUnit` (the key
// of its KLV; for clip-wrapped essence the first byte of the frame) and
// its size, through the index in use; -1 when the index has no entry for
// it or the element does not lie wholly inside the file. The cost does not
// grow with the edit unit or the length of the file.
int64_t MxfLocateEditUnit(MxfParseState& s, int64_t editUnit, uint32_t* size);
// The index flags a stored picture earns by its own header (random access
// 0x80 with sequence header 0x40; predicted 0x22, bidirectional 0x33), for
// MPEG-2 and H.264 elementary streams and intra-only DV, DNxHD, JPEG 2000
// and ProRes; -1 when the bytes tell nothing.
int16_t MxfPictureIndexFlags(const uint8_t* bytes, size_t length);
// Walks the body partitions' essence of a file with pictures and no index
// into m_walkedUnits; the number of whole content packages found.
size_t MxfWalkEssenceUnits(MxfParseState& s);
