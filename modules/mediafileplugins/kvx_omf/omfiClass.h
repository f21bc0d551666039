// CAOmfi: OMF Interchange files. Reading goes through the toolkit's calls
// (omfcalls.h) and walks the first master mob: its
// picture track and sound tracks lead through file mobs to the samples
// (in the file, or in AIFF/WAV files beside it named by locators), and
// through the file mobs to the tape mob whose timecode and name the clip
// carries. Writing makes a master mob, a file mob per picture stream and
// per sound channel and, at close, the tape mob with the start timecode.
// Sound goes, by "OMFExternalAudioFileType", into AIFF (20) or WAV (1)
// files beside the OMF file, linked by locators, or into the OMF file
// itself (4, 107). With file type 6 or "UseInternalCodec" the toolkit's
// codec (kvomf's avr.*) encodes AVR, JFIF and RGB pictures from 32-bit
// pictures and decodes them back; other pictures stay as stored. Stored
// AVR fields are read with their AVR1 headers put back. Sound mobs without
// locators find their files beside the OMF file by its name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kvpacketfile.h"
#include "omfcalls.h"
#include "omfmodel.h"

class CAOmfi : public CPacketFileReader {
public:
  explicit CAOmfi(uint32_t fileType);
  ~CAOmfi() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t WriteUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                    KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* units, uint32_t* supported) override;
  uint32_t SetCodecOption(uint32_t first, uint32_t codec, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t GetItem(uint32_t) override { return 0xFFFFFFFFu; }
  uint32_t GetAudItem(uint32_t, uint32_t) override { return 0xFFFFFFFFu; }
  uint32_t SetItem(uint32_t, uint32_t) override { return 0xFFFFFFFFu; }
  uint32_t SetGraphicItem(uint32_t, uint32_t, uint32_t) override { return 0xFFFFFFFFu; }
  uint32_t SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0xFFFFFFFFu; }

private:
  // One sound channel being read: samples of its media in this file, or
  // of a side file.
  struct SoundSource {
    omfMediaHdl_t media = nullptr;           // samples as stored (big-endian but for WAVE)
    omfHdl_t side = nullptr;                 // the side file opened raw, which `media` reads
    bool sideLittle = false;                 // little-endian samples: WAVE media, in the file or beside it
    uint64_t samples = 0;
    uint32_t bits = 16;
    std::string codec;                       // the media's codec identifier
  };
  uint32_t openRead();
  uint32_t describePicture(omfMediaHdl_t media);
  uint32_t setReadMemFormat();
  void clipToMasterTrack(omfMSlotObj_t track);
  uint32_t addSound(omfMediaHdl_t media);
  uint32_t addSideSound(omfMobObj_t fileMob);
  static omfErr_t locatorFailed(omfHdl_t file, omfMobObj_t fileMob);
  bool openSideFile(const omf::Descriptor& d, SoundSource* s);
  bool findSideFile(const std::string& dir, SoundSource* s);
  bool openSoundAt(const std::string& full, SoundSource* s, bool loud);
  uint32_t wholeFileReference(DFRAME* rec);
  uint32_t readVideo(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t readAudio(uint32_t position, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  bool channelSamples(const SoundSource& s, uint64_t position, uint32_t n, uint8_t* out, uint32_t step, uint32_t width);
  void closeRead();
  void readSettings();

  // Writing (omfiWrite.cpp).
  uint32_t createFile();
  uint32_t setPicture(const XJQVIDEO& vid);
  uint32_t storeGeometry(const XJQVIDEO& in, uint32_t code, bool avrMedia, int avrVariant);
  uint32_t setSound(uint32_t mask, const XJQAUDIO& aud);
  uint32_t writeVideo(uint32_t frame, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t finishWrite();
  std::string sidePath(uint32_t channel) const;

  // Reading state, through the toolkit's calls.
  omfSessionHdl_t m_session = nullptr;
  omfHdl_t m_file = nullptr;
  omfMobObj_t m_masterMob = nullptr;
  omfMediaHdl_t m_videoMedia = nullptr;
  omfMobObj_t m_missingMob = nullptr;       // file mob whose media the toolkit did not find
  uint32_t m_pictureFrames = 0;
  std::vector<SoundSource> m_sound;
  std::vector<std::string> m_sidePaths;     // side files opened, in channel order
  int32_t m_fileRev = 0;
  int32_t m_startTc = 0;

  // Pictures through the toolkit's codec (toolkit codec flag 0): decoded
  // to 32-bit B, G, R, X when read, encoded from them when written.
  bool m_codecPictures = false;
  omf::Descriptor m_pictureDesc;
  // AVR pictures read as stored: every frame gets its fields' headers.
  bool m_avrMode = false;
  uint32_t m_tableId = 0;
  int32_t m_fields = 2;
  std::string m_avrFormat = "AVR75";
  uint8_t m_avrInfo[624] = {};
  bool avrFormatFor(uint32_t codec, int variant, int32_t* width, int32_t* height, int32_t* fields,
                    int32_t* top, std::string* name) const;
  uint32_t readAvr(uint32_t frame, DFRAME* rec, uint64_t n);
  bool readPicture(uint32_t frame, uint8_t* out, uint32_t n);

  // Settings.
  uint32_t m_useInternalCodec = 0;
  uint32_t m_extAudioType = 20;
  int32_t m_codecOff = 1;

  // Writing state.
  omfHdl_t m_writer = nullptr;        // the toolkit's file being created
  omfMobObj_t m_writeMaster = nullptr;
  omfMobObj_t m_pictureMob = nullptr;
  omfMediaHdl_t m_pictureMedia = nullptr;
  omfDDefObj_t m_writePictureKind = nullptr, m_writeSoundKind = nullptr;
  std::string m_pictureCodec;
  omf::Rational m_editRate{2997, 100};
  omf::Rational m_pictureRate{30000, 1001};
  uint32_t m_framesWritten = 0;
  struct SoundOut {
    omfMobObj_t mob = nullptr;        // its file mob
    omfMediaHdl_t media = nullptr;    // in-file sound
    FILE* side = nullptr;             // side file being written
    std::string path;
    uint64_t samples = 0;
    // One OMF file a channel (types 4 and 107): its own file, media and path.
    omfHdl_t chanFile = nullptr;
    omfMediaHdl_t chanMedia = nullptr;
    std::string chanPath;
  };
  std::vector<SoundOut> m_soundOut;
  uint32_t m_soundBits = 16;
  uint32_t m_soundRate = 48000;
  bool m_tcFromFrame = false;
  std::vector<uint8_t> m_scratch;
  // Component-video frames of more than 296 lines are stored as two fields
  // with 5 blank lines above each (10 above the frame): the bytes of those
  // lines, put in front when written and dropped when read.
  uint32_t m_blankBytes = 0;
  std::vector<uint8_t> m_frameOut;
};
