// CMFmov2: QuickTime movies and MP4 files read and written through the
// container library. Video frames are handed out as stored (the host
// decodes them), with their picture type and composition offset; sound is
// handed out one stereo pair at a time, 16-bit and AAC tracks as 16-bit
// samples, deeper tracks as 32-bit samples (the value in the top bits).
// Written movies take stored frames, PCM per pair or mono (AAC in MP4 with
// long-GOP video) and a timecode track.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codecinfo.h"
#include "kvdecahead.h"
#include "kv_audio_decode.h"
#include "kv_audio_encode.h"
#include "mov2cadence.h"

#include "kvqt.h"
#include "kvqt_codec.h"
#include "mediafile.h"

// The probe behind xCheckVersionAndFile.
uint32_t mov2CheckFile(const char* path, uint32_t flags);

// The XDCAM sidecar of a movie, "" when there is none, and the camera-clip
// reader that copies its texts into an information record (mov2camera.cpp).
std::string mov2SidecarPath(const std::string& moviePath);
int32_t mov2ReadCameraClipMetadata(const char* moviePath, XJQINFO* info);

// Whether a sound track is AAC that this plug-in decodes.
bool mov2IsAacTrack(kvquicktime_stsd_table_t* t);
// The decoder code (KVAD_FCC_*) of a compressed sound track this plug-in
// decodes (AAC, AC-3, E-AC-3, ALAC), 0 for any other.
uint32_t mov2CompressedCode(kvquicktime_stsd_table_t* t);

// Avid atoms and the index's sound-format record (mov2atoms.cpp).
struct RuZuvorFile;
bool mov2IsAvidCode(uint32_t code);
// The ARES atom of video track 0 takes the compression ID the first VC-3
// frame names (mov2atoms.cpp); other frames leave it.
void mov2AresFromStream(kvquicktime_t* movie, const uint8_t* frame, uint32_t length);
uint32_t FillAvidAtomTemplate(XJQVIDEO* video);
uint32_t FillCodecAtomTemplate(XJQVIDEO* video, const void* a, const void* b, uint32_t c);
uint32_t WriteRuZuvorAudioFormat(RuZuvorFile* index, const XJQAUDIO* audio, int32_t track);

// One compressed sound track decoded on demand (mov2aac.cpp). Sample
// positions count from the track's edit start.
struct Mov2CompressedTrack {
  KV_Audio_Decode decoder;
  uint32_t code = 0;                // KVAD_FCC_*
  int track = 0;
  int channels = 0;                 // channels the decoder delivers
  int bits = 16;                    // 16, or 32 (the value in the top bits)
  int64_t rate = 0;
  int64_t total = 0;                // samples of every packet
  int64_t editOffset = 0;           // samples before the edit start
  int64_t length = 0;               // samples from the edit start
  std::vector<std::pair<int64_t, int32_t>> where; // chunk and index of each packet
  std::vector<int64_t> start;       // first sample of each packet
  std::vector<int32_t> pcm;         // decoded samples from pcmStart on (16-bit ones as such)
  std::vector<uint8_t> scratch;     // one packet's decoded samples
  int64_t pcmStart = 0;
  int64_t nextPacket = -1;          // next packet to decode; -1 nothing decoded
  uint8_t* packet = nullptr;
  int32_t capacity = 0;
  int fd = -1;                      // the referenced file holding the packets, -1 the movie
  XJQAUDIO record{};                // what the decoder was opened with

  Mov2CompressedTrack() = default;
  Mov2CompressedTrack(const Mov2CompressedTrack&) = delete;
  Mov2CompressedTrack& operator=(const Mov2CompressedTrack&) = delete;
  ~Mov2CompressedTrack();
  bool open(kvquicktime_t* movie, int trackIndex);
  // Decodes so that samples first .. first + count are held.
  bool decode(kvquicktime_t* movie, int64_t first, int64_t count);
  // The held samples from first on (interleaved), their count in *available.
  const int32_t* samples(int64_t first, int64_t* available) const;

private:
  bool decodePacket(kvquicktime_t* movie, int64_t p);
  int32_t readReferencedPacket(kvquicktime_t* movie, int64_t p);

public:
  // Where packet p lies in its file and its size; false when the tables do
  // not place it.
  bool packetPlace(kvquicktime_t* movie, int64_t p, int64_t* offset, int64_t* size);
  // The packet holding sample `first` (counted from the edit start), -1 none.
  int64_t packetOf(int64_t first) const;
  // Packet p's bytes into `packet`: its size, 0 when it cannot be read.
  int32_t readPacket(kvquicktime_t* movie, int64_t p);
};

class CMFmov2 : public CAMediaFile {
public:
  explicit CMFmov2(uint32_t openArg);
  ~CMFmov2() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetActive(int active, long value) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(void* handle, KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;
  uint32_t SetMode(MEDIACMD* cmd) override;  // mov2mode.cpp
  uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t option, uint32_t index, uint32_t* type, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* units, uint32_t* supported) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  // Decoded reads (mov2decode.cpp): compressed video as 'yuv2' pictures
  // (v210 when the caller asked for it) in display order.
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  // The codec catalogue and the options kept for the writer (mov2codecs.cpp).
  uint32_t GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* fourth) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;

private:
  bool decodesPictures() const;
  bool decodesV210() const;
  bool decodesRgb() const;
  uint32_t decodedBytes() const;
  void closeDecoder();
  void buildDisplayOrder();
  uint32_t keyBefore(uint32_t stored) const;
  uint32_t decodePicture(uint32_t frame, DFRAME* rec);
  // 608 captions (mov2caption.cpp).
  void openCaptions();
  void readCaptions(DFRAME* rec, uint32_t frame);
  bool readCdp(DFRAME* rec, uint32_t frame, const uint8_t* sample, int64_t size);
  uint32_t writeCaptions(int64_t frame, const DFRAME* rec);
  uint32_t writeCaptionSample(int64_t endFrame);
  uint32_t write708(int64_t frame, const DFRAME* rec);  // mov2caption708.cpp
  uint32_t write708Sample(int64_t frame, const DFRAME* rec, int64_t frames);
  // The real-time index of a movie being written (mov2rtin.cpp).
  void openIndex(const char* moviePath);
  void closeIndex();
  void indexFailed(int32_t result);
  void indexVideoTrack(const XJQVIDEO& v);
  // priming: the samples the encoder put before the first one (the
  // edit's offset), kept as the 'uard' record's start.
  void indexAudioTrack(size_t track, const XJQAUDIO& a, int channels, bool aac, uint32_t priming);
  void indexVideoFrame(int64_t cursor, const DFRAME* rec);
  void indexAudioChunk(size_t track, int64_t samples);
  void indexAacPacket(size_t track, int64_t packet, uint32_t samples = 1024);
  void indexCaptionSample(int64_t frame, uint64_t offset, uint32_t size, const DFRAME* rec);
  void flushIndex(uint32_t frames);
  bool indexDataTrack(uint32_t captionFlags);
  void writeMetadataTexts();
  void writeHdrBoxes();

  uint32_t openVideo();
  void normaliseRate(kvquicktime_stsd_table_t* t, int64_t duration, int64_t timeScale);
  uint32_t openAudio();
  void readChannelOrder();
  // Settings and track languages (mov2settings.cpp).
  void readConstructorSettings();
  void readOpenSettings();
  void takeLanguage(size_t stream, int track);
  void setWrittenLanguage(int track, uint16_t given);
  // The channel layout of written track `track` from the record's
  // channel-assignment bytes (deep PCM: left and right without them).
  void setWrittenChannels(int track, const XJQAUDIO& given, int channels, bool deepPcm);
  void readMetadataTexts();
  void readXdcamSidecar();
  void readUserDataTimecode();  // mov2timecode.cpp
  // Reference movies (mov2ref.cpp).
  int openReference(kvquicktime_trak_t* trak, const char* what, std::string* path, bool* failed,
                    std::string* takenName = nullptr, const std::string& firstName = std::string(), int step = 0);
  uint32_t openReferences();
  void takeDualMono();
  // The sound record recounted, in the words the samples are handed out in.
  void recountAudio();
  void closeReferences();
  bool readStoredFrame(int64_t frame, uint8_t* to, int64_t size);
  bool readReferencedPcm(size_t stream, int channel, int64_t first, uint32_t count, uint8_t* out, size_t stride,
                         int outBytes);
  bool setReferenceName(DFRAME* rec, const char* name);
  uint32_t referenceAudio(size_t stream, uint32_t frame, uint32_t count, uint32_t type, DFRAME* rec);
  void setTimecodes(DFRAME* rec, uint32_t frame);
  void setPictureType(DFRAME* rec, uint32_t frame);
  uint32_t readVideo(uint32_t frame, uint32_t type, DFRAME* rec);
  uint32_t readSecondaryName(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t displayAspectCode(const XJQVIDEO& v);
  // AVC-Intra parameter header of repositioned reads (mov2video.cpp).
  void openAvcIntra();
  bool avcIntraStream();
  uint32_t avcIntraRoom(bool repositioned);
  uint32_t putAvcIntraHeader(uint8_t* data, uint32_t size);
  void openDolbyVision();
  void openRawCamera();
  uint32_t rawCameraParts(uint32_t frame, uint32_t* box, uint32_t* ctmd) const;
  bool putRawCameraParts(uint32_t frame, uint8_t* data, uint32_t box, uint32_t ctmd);
  void readDolbyVision(DFRAME* rec, uint32_t frame);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  // Unit `unit` of the AAC track that is the pair the mask names, as stored.
  uint32_t readStoredUnit(uint32_t unit, uint32_t channelMask, DFRAME* rec);
  uint32_t readChannels(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t videoFrameOfSample(uint32_t sample) const;

  // Writing (mov2write.cpp).
  uint32_t openWrite(const char* name, uint32_t fileType);
  uint32_t addVideoTrack(const XJQVIDEO& given);
  // A video codec configuration box ('avcC', 'hvcC') of a record into the
  // plug-in's video record, and from there onto the written track.
  uint32_t m_SetCodecPrivateData(XJQVIDEO* record, uint32_t* length) override;
  void applyCodecBox();
  uint32_t addAudioTracks(uint32_t mask, const XJQAUDIO& given);
  void startTimecode(const DFRAME* rec);
  uint32_t writeVideo(uint32_t frame, DFRAME* rec);
  uint32_t writeTwoPictures(uint32_t frame, DFRAME* rec);
  // The last picture written, kept to be written again: for a picture
  // given for several frames, an empty frame, and frames owed at close.
  bool repeatable(uint32_t flags) const;
  void keepLastFrame(const DFRAME* rec);
  uint32_t repeatLastFrame(uint32_t frame, uint32_t count, DFRAME* given);
  uint32_t writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t writeAc3(uint32_t frame, DFRAME* rec);  // mov2ac3.cpp
  uint32_t flushAudioChunks(bool all);
  uint32_t encodeAac(size_t track, const uint8_t* pcm16, uint32_t bytes, bool finish);
  // Opus tracks: 20 ms packets of the samples given (encodeAac hands them over).
  uint32_t encodeOpus(size_t track, const uint8_t* pcm16, uint32_t bytes, bool finish);
  uint32_t resampleAac(size_t track, const uint8_t* pcm16, uint32_t bytes);
  uint32_t finishWrite();
  void renameXavc();

  kvquicktime_t* m_movie = nullptr;
  bool m_writing = false;            // m_movie was created here
  bool m_writeFailed = false;        // a write of the container failed
  bool m_firstVideoPending = true;
  std::unique_ptr<DFRAME> m_lastRecord;  // the last picture's record and bytes
  std::vector<uint8_t> m_lastFrame;
  bool m_tcFollowRecords = false;    // timecode samples follow the records' VITC
  uint8_t m_isAvi = 0;
  uint8_t m_isMp4 = 0;
  int32_t m_disableTimecode = 0;
  int32_t m_monoAudioTracks = 0;
  int32_t m_blockAudioTracks = 0;    // 256: one track holds every channel
  int32_t m_sdAspectRatio = 0;
  bool m_disableCC = false;          // settings read when a movie is created
  bool m_blockSetting = false;
  bool m_allowMultiTrackAudio = true;
  int32_t m_modeFlag = 1;            // 0 after a mode item of the SD modes
  int32_t m_failOnNoLanguage = 0;    // settings read by the constructor
  uint32_t m_firstAudioLanguage = 0;
  uint32_t m_allAudioLanguage = 0;
  int32_t m_enableAudioReadCache = 1; // settings read by Open
  uint32_t m_indieCamCode = 0x30313276u; // 'v210' as a record code
  int32_t m_useCachedTimecode = 0;
  int32_t m_showFilePlugin = 1;
  bool m_languageFailed = false;     // an audio track failed DiscoveryFailOnNoLanguage
  int m_videoRefFd = -1;             // the file a reference movie's video lies in
  std::string m_videoRefName;
  std::vector<int> m_audioRefFd;     // and each audio stream's, -1 the movie itself
  std::vector<std::string> m_audioRefName;
  bool m_refAudioDualMono = false;   // the first stream: referenced mono given as a pair
  std::vector<uint8_t> m_refScratch;
  uint32_t m_writeRuZuvor = 0;       // the index setting as last set here
  uint32_t m_dolbyVisionCode = 0;    // codec box given through item 745
  uint32_t m_dolbyVisionLength = 0;
  uint8_t m_dolbyVisionPayload[77] = {};
  int32_t m_tcLastWritten = -1;
  int32_t m_audioChunkSamples = 8008;
  uint32_t m_writeCode = 0;          // sample-description code of the written video
  bool m_xavc = false;               // an XAVC MP4: frames gathered m_chunkFrames a chunk
  int32_t m_chunkFrames = 1;
  // One written sound track: its samples in the file's form, gathered
  // until a chunk is due.
  struct WriteTrack {
    int channels = 2;                // channels of the track
    int used = 2;                    // of those, fed by the source
    int bytes = 2;                   // bytes a sample
    bool bigEndian = false;
    std::shared_ptr<KV_Audio_Encode> aac; // AAC and Opus tracks: the encoder of their samples
    std::shared_ptr<struct SwrContext> resampler; // input above the track's rate: to it
    std::vector<uint8_t> resampled;  // one call's samples at the track's rate
    bool aacConfigured = false;      // the decoder configuration is set
    bool ac3 = false;                // AC-3 frames written as they come
    bool ac3Configured = false;      // the 'dac3' box is set
    std::vector<uint8_t> unit;       // one encoded unit
    int64_t packets = 0;             // units written
    int64_t priming = 0;             // AAC: samples ahead of the first given (the encoder's delay and the lead)
    double rateRatio = 1.0;          // the track's rate over the rate given
    int64_t pending = 0;             // samples received on every fed channel
    std::vector<int64_t> filled;     // samples received, channel by channel
    int64_t flushed = 0;             // samples written as chunks
    std::vector<uint8_t> block;      // samples received, not yet written
    SampleCadence cadence;           // samples of each video frame in the index
    bool cadenceSet = false;
  };
  SampleCadence m_sampleCadence;     // sound samples per video frame of the movie written
  std::vector<WriteTrack> m_wtracks;
  std::mutex m_readLock;             // Read against SetActive
  int32_t m_audioChannelTotal = 0;
  uint32_t m_audioCode = 0;
  int32_t m_audioFrameBytes = 4;
  uint32_t m_rateTcType = 0;         // timecode counting of the movie's nominal rate, 0 none
  uint32_t m_videoDataRate = 0;      // kilobits a second of the video track
  uint32_t m_pairBytes = 2;          // bytes of each sample of a delivered pair: 2, or 4 when any track is deeper
  int32_t m_editLeadFrames = 0;     // frames up to the last one before the edit start
  std::vector<uint8_t> m_editLead;
  std::vector<int64_t> m_cttsEnd;    // composition-offset runs: frames up to each run's end
  std::vector<int64_t> m_cttsFrames; // and each run's offset in frames
  int64_t m_shownEnd = 0;            // one past the latest frame slot shown so far
  int64_t m_heldFrames = 0;          // frames the pictures before a time break were held
  bool m_mpegCts = false;            // MPEG-2 pictures given with their composition offsets
  int64_t m_ctsShift = 1;            // frames added to the written composition offsets   // 1 for each frame (from 0) before the edit start
  bool m_avcIntraHeader = false;     // repositioned reads get the parameter header
  bool m_rawCamera = false;          // 'CRAW' pictures: frames behind their camera parts
  uint32_t m_rawUuidSize = 0;        // the movie's uuid box
  int32_t m_ctmdTrack = -1;          // the camera's timed metadata track
  bool m_avcIntraOwed = false;       // a repositioning's header not yet delivered
  bool m_avcIntraWarned = false;
  int32_t m_leadingFlagged = 0;
  int32_t m_leadingSeen = 0;
  int32_t m_timecodeTrack = 0;       // 1 when video track 0 has a timecode track
  uint32_t m_tcTypeA = 8;            // timecode counting of the movie's rate
  // Audio: the container track and first channel of every audio stream.
  struct AudioStream {
    int track;
    int channels;
    int bits;
    int64_t length;
    std::shared_ptr<Mov2CompressedTrack> aac; // compressed tracks only
    bool dual = false;               // mono given as both channels of a pair
    int shown() const { return channels + (dual ? 1 : 0); } // channels the host sees
  };
  std::vector<AudioStream> m_audio;
  // 608 captions: the text track read and the frame each of its samples
  // starts on; the track written and its sample waiting for its length.
  int32_t m_cc608Track = -1;         // or 708 ('c708', m_cc708)
  bool m_cc708 = false;
  std::vector<std::pair<uint32_t, int64_t>> m_ccSamples;
  int32_t m_ccWriteTrack = -1;
  std::vector<uint8_t> m_ccPending;
  int64_t m_ccPendingFrame = -1;
  bool m_ccRefused = false;
  int32_t m_cc708WriteTrack = -1;    // the 708 track written, its sequence, its next frame
  uint32_t m_cc708State = 0;
  int64_t m_cc708Next = 0;
  // Real-time index: its tracks for the video, each sound track (PCM in
  // the movie's index, AAC in a second one, named with an "A"), captions;
  // entries wait in m_rtInfo until every row has its frame.
  struct RuZuvorFile* m_ruZuvor = nullptr;
  struct RuZuvorFile* m_ruZuvorAudio = nullptr;
  class RTInfoBuffer* m_rtInfo = nullptr;
  std::string m_ruZuvorPath;
  std::string m_auxPath;
  std::string m_moviePath;
  int32_t m_rtVideoTrack = -1;
  int32_t m_rtAudioTrack = -1;      // last PCM track of the movie's index
  int32_t m_rtDataTrack = -1;
  uint8_t m_indexId[16] = {};
  bool m_rtWritten = false;          // entries have reached the movie's index
  bool m_rtCaptionsLate = false;
  std::vector<int32_t> m_rtAudioTracks;   // index track of each written sound track, -1 none
  std::vector<int64_t> m_rtAudioFrames;   // frames each PCM track's entries cover
  // Decoded reads.
  KVDECODER* m_decoder = nullptr;
  bool m_decoderFailed = false;
  bool m_decodesToVideoRange = false; // a full-range stream decodes into video range
  uint32_t m_decoderSpace = 0;
  int64_t m_nextFeed = -1;           // next stored frame for the decoder, -1 none
  KvdecAhead m_ahead{64};            // pictures out before they were asked for
  std::vector<uint32_t> m_displayOf; // display frame of each stored frame
  std::vector<uint32_t> m_storedOf;  // stored frame of each display frame
  std::vector<uint8_t> m_packet;
  std::vector<int16_t> m_pcm16;      // one track's channels, planar
  std::vector<int32_t> m_pcm32;
  std::vector<uint8_t> m_pcmRaw;     // 8-bit and 64-bit float samples as stored, interleaved
  std::vector<uint8_t> m_pairScratch; // one pair of a read over several pairs
};
