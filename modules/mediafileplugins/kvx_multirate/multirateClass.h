// CMFMultiRate: a writer that keeps nothing itself. Every picture written
// to it goes, scaled and H.264-encoded, to several outputs that it opens
// through the host: an HLS ladder of transport streams (or fragmented MP4)
// with its master playlist, a DASH ladder of fragmented MP4, or several
// MP4 copies with the timecode, the file name and a watermark burnt in.
// The sound goes to every output beside the pictures.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "clipcore.h"
#include "codecinfo.h"
#include "kvdraw.h"
#include "rawframe.h"

class CMFMultiRate : public CMFRawFrame {
public:
  static constexpr uint32_t kMaxOutputs = 32;
  // Per-output values, in the order of the store's table.
  enum Setting {
    kWidth, kHeight, kBitRateAvg, kBitRatePeak, kFpsDivisor, kAudioBitRate, kProfile, kLevel, kTimecode,
    kTimecodeX, kTimecodeY, kFileName, kFileNameX, kFileNameY, kWatermark, kWatermarkX, kWatermarkY,
    kWatermarkFlags, kWatermarkOpacity, kSettingCount
  };

  explicit CMFMultiRate(uint32_t openArg);
  ~CMFMultiRate() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Length() override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* valueType,
                           uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                           uint32_t* adjustable) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;

  // Snapping of the size options (exposed for tests).
  static uint32_t SnapHeight(uint32_t current, uint32_t requested);
  static uint32_t SnapWidth(uint32_t current, uint32_t requested);
  // Key-frame interval of an output rate: half a second of the rate
  // rounded up to the usual integer rates.
  static uint32_t KeyInterval(uint32_t rate, uint32_t scale, uint32_t divisor);

private:
  struct Output {
    MFHANDLE file = nullptr;
    KVCODEC_HANDLE encoder = nullptr;
    std::string path;
    std::string postscript;
    std::string watermarkFile;
    std::vector<uint8_t> picture;     // the output's uncompressed picture
    std::vector<uint8_t> compressed;  // one encoded picture
    std::vector<uint8_t> privateData; // the encoder's 'avcC' box
    std::vector<uint8_t> watermark;   // BGRA picture of the watermark
    uint32_t watermarkWidth = 0, watermarkHeight = 0;
    KVDrawSurface* text = nullptr;
    bool videoFormatSet = false, audioFormatSet = false;
    uint32_t width = 0, height = 0;
    uint64_t framesOut = 0;           // pictures handed to the output
    uint32_t encoderDelay = 0;        // pictures its encoder held back
  };

  bool multiOutput() const { return m_type == 220; }
  bool fmp4Outputs() const { return m_type == 211 || (m_hlsFmp4 && m_type != 220); }
  uint32_t videoCode() const;
  void readSettings();
  uint32_t& setting(uint32_t n, Setting s) { return m_settings[s][n]; }
  void openOutputs();
  void writeMasterPlaylist();
  void writeSizeReport(uint32_t n, const std::string& outputPath);
  bool setVideoFormat(uint32_t n);
  bool setAudioFormat(uint32_t n);
  void burnIn(uint32_t n, const DFRAME* source, uint32_t frame);
  void loadWatermark(uint32_t n);
  void drainEncoders();
  uint32_t writeVideo(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  void releaseOutputs();

  uint32_t m_type = 210;
  uint32_t m_outputCount = 3;
  uint32_t m_outputMask = 0xFFFFFFFFu;
  uint32_t m_settings[kSettingCount][kMaxOutputs]{};
  uint32_t m_useDirs = 1;
  std::string m_dirName;
  uint32_t m_hlsFmp4 = 0;
  uint32_t m_audioPassThrough = 1;
  Output m_out[kMaxOutputs];
  std::vector<uint8_t> m_nv12;        // the source picture as 4:2:0
  bool m_setupPending = true;
  bool m_writing = false;
  XJQAUDIO m_sourceAudio{};           // the sound as it is written here
  bool m_haveAudio = false;
  uint32_t m_srcWidth = 0, m_srcHeight = 0;
  XJQINFO m_info{};
  bool m_haveInfo = false;
};
