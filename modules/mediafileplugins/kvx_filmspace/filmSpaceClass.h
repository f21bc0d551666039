// CMFFilmSpace: a 24-hour timeline of single-frame picture files, one
// folder a half hour of timecode ("00h00m", "00h30m", ... "23h30m") beside
// a ".film" descriptor that gives the frames' format. Frame n of the
// timeline lies in folder n / 43200 as its frame n mod 43200; a frame not
// cached reads black.
#pragma once

#include <string>
#include <vector>

#include "kvos.h"
#include "mediafile.h"

class CMFFilmSpace : public CAMediaFile {
public:
  explicit CMFFilmSpace(uint32_t openArg);
  ~CMFFilmSpace() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Length() override;
  // Writing: one file a frame in its half-hour folder, the ".film"
  // descriptor from the format SetFileInfo gives.
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  // The frame codes a film space keeps, PCM for sound; the size options
  // and items as the raw YUV plug-in answers them; sizes set snap to the
  // film formats' standard sizes.
  uint32_t GetCodecs(uint32_t a, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* valueType,
                           uint32_t* minimum, uint32_t* maximum, char* name, char* unit,
                           uint32_t* adjustable) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t SetItem(uint32_t item, uint32_t value) override;
  uint32_t SetGraphicItem(uint32_t item, uint32_t a, uint32_t b) override;
  uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b) override;

  // Set item 8 (the timecode type) lays the timeline out anew: half an
  // hour of frames of that timecode a folder.
  uint32_t SetMode(MEDIACMD* cmd) override;

  static constexpr uint32_t kFramesPerFolder = 43200;  // 24 frames/s, the default layout
  static constexpr uint32_t kFolders = 48;

private:
  // The folder (0 to 47) and the frame in it of timeline frame `frame` by
  // the layout: half-hour folders, hourly ones (even indices, an hour of
  // frames each) or folder 0 alone; false past the last folder.
  bool locate(uint32_t frame, uint32_t* folder, uint32_t* index) const;
  // The folder's name ("01h30m") and its frame files' prefix.
  static std::string folderName(uint32_t folder);
  std::string framePrefix(uint32_t folder) const;
  // The file of frame `index` of folder `folder` (both in range).
  std::string framePath(uint32_t folder, uint32_t index) const;
  // The extension of the frames already cached when it is not the
  // setting's: the first of the format's candidates any folder holds.
  void findFrameExtension();
  void fillBlack(uint8_t* data) const;
  // Frame files of 10-bit RGB written as DPX pictures (with the ".dpx"
  // extension; other extensions hold the words alone).
  bool dpxFiles() const;
  // Frames cached as Cineon files (".cin"): read by their header, as DPX.
  bool cineonFiles() const;
  bool writeFrameFile(KVHANDLE f, uint32_t frame, const uint8_t* data, uint32_t bytes) const;
  // A DPX (or Cineon) frame file's picture into `data` in the record's byte order; 0 or
  // kFail (logged).
  uint32_t readDpxFrame(KVHANDLE f, const std::string& path, uint8_t* data) const;
  // The frames' format from a video record: 8-bit 4:2:2, v210 or 10-bit
  // DPX RGB; the holder made. 0 or kFail (logged).
  void nameType();
  uint32_t takeFormat(XJQVIDEO vid);

  // Sound: one WAV a folder ("<folder>/<prefix>.wav"), its samples at
  // their place in the folder's span; what no write reached reads silent.
  uint32_t takeSound(const XJQAUDIO& aud);
  uint32_t readSound(uint32_t position, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t writeSound(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  // The sound file of `folder` open (created for a writer); -1 when it does
  // not exist (or, logged, is not the film's sound).
  int soundFile(uint32_t folder, bool create);
  bool updateSoundHeader(uint32_t folder);
  void closeSound();
  uint64_t samplesPerFolder() const;
  // The folder of sound sample `at` by the layout, where in its span the
  // sample lies and how many follow it there; false past the last folder.
  bool locateSound(uint64_t at, uint32_t* folder, uint64_t* inFolder, uint64_t* left) const;
  // The film's channels a request names: every channel for a mask of none.
  std::vector<uint32_t> channelsOf(uint32_t channelMask) const;

  struct SoundFile {
    int fd = -1;
    int64_t dataOffset = 0;
    uint64_t samples = 0;  // sample frames held
    bool writable = false;
  };
  SoundFile m_sound[48];
  bool m_hasSound = false;
  uint32_t m_sampleBytes = 0;    // bytes of one sample of one channel
  uint32_t m_disableAudio = 0;   // sound reads fail
  uint32_t m_allowAllAudio = 0;  // all 32 channels, else the first two pairs
  bool m_soundDoubled = false;   // an hour of sound a folder (doubled layouts)
  uint64_t m_soundNext = 0;      // the write cursor: where a continuing write goes on
  int64_t m_soundLastFrame = -2; // the number the last sound write was given
  uint64_t m_soundLastStart = 0; // and where its samples went

  std::string m_dir;        // the film's folder
  std::string m_stem;       // the film's file name without ".film"
  std::string m_frameExt;   // extension of the frame files, with its dot
  uint32_t m_frameNaming = 0;
  uint32_t m_oneHourSegments = 0;  // only the full hours' folders, an hour of frames each
  uint32_t m_oneSequence = 0;      // only "00h00m", the whole day in it
  uint32_t m_length = 0;
  bool m_writer = false;
  bool m_rgb10 = false;     // frames of 10-bit RGB words
  bool m_planar420 = false; // frames of planar 4:2:0 (I420, IYUV, YV12)
  uint32_t m_framesPerFolder = kFramesPerFolder;
  uint32_t m_folderTcType = 1;  // timecode type of the layout (the DPX headers' time codes)
  bool m_newFilm = false;   // created and no frame written yet
};
