// CMFmxf8: writes OP1a MXF files. The pictures of the video record go into
// frame-wrapped content packages with the sound of every channel as 24-bit
// PCM; the start timecode of the information record becomes the packages'
// timecode track. Reading is the MXF reader plug-in's: an open for reading
// is refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mediafile.h"
#include "ancpackets.h"
#include "mxfop1a.h"
#include "mxfrtin.h"

class CMFmxf8 : public CAMediaFile {
public:
  explicit CMFmxf8(uint32_t openArg);
  ~CMFmxf8() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  // The codec catalogue: row `row` (0 to 68) of selector 0 or more; its
  // code, or all ones past the end. Buffers take 49 bytes.
  uint32_t GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;
  // Picture size, depth, rate and data rate of a codec before the file
  // information arrives; the value stored, as a codec allows it.
  uint32_t SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;

  // The writer's settings in the shared store, read when the object is
  // made (a missing value is written back with its default).
  struct Settings {
    uint32_t sdAspect16by9 = 0;
    uint32_t ntscLimitActive480 = 1;
    uint32_t maxVerticalBlankLines = 100;
    uint32_t frameWrapInterlaced = 1;
    uint32_t overrideBitRate = 0;
    uint32_t vitcIsSdti = 0;
    bool overrideAudio = false;   // the sound layout below wins over the host's output type
    bool stereoPairs = false;
    bool monoTracks = true;
    bool bwfWrapping = false;
    uint32_t timecodeInvert = 0;
    bool audioLittleEndian = true;
    bool writeRuZuvor = false;    // a real-time index (.rtin) beside the file
  };
  const Settings& settings() const { return m_settings; }

private:
  void readSettings();
  uint32_t failWrite(const char* what, const std::string& why);
  bool openWriter();
  void openIndex(const XJQVIDEO& vid);
  void indexPicture(uint32_t frame, const DFRAME& rec, bool withAnc = true);
  void addSoundTracks();
  void indexSound();

  std::unique_ptr<mxfw::Op1aWriter> m_writer;
  std::string m_path;
  bool m_creating = false;
  bool m_writeFailed = false;   // a failed write takes no more frames
  uint32_t m_nextFrame = 0;
  mxfw::Op1aSetup m_setup;
  bool m_waitingForPicture = false; // the layout waits for the first picture's coding
  // Sound given while the layout waits, written after the first picture.
  struct HeldSound {
    uint32_t position, count, mask, bytesPerSample;
    std::vector<uint8_t> data;
  };
  std::vector<HeldSound> m_heldSound;
  uint64_t m_heldBytes = 0;
  // Next sample of each channel, for sound appended pair by pair.
  uint64_t m_soundNext[32] = {};
  bool m_pictureSeen = false;       // sound is held until the first picture
  // Captions: the first picture that carries some gives the file an
  // ancillary track; each frame's element value.
  mxfw::AncPackets m_anc;
  std::vector<uint8_t> m_ancValue;
  bool startAnc(const DFRAME& rec);
  uint32_t writeSound(uint32_t position, uint32_t count, uint32_t mask, const uint8_t* data, uint32_t bytes);
  Settings m_settings;
  mxfw::RtinIndex m_rtin;
  uint32_t m_indexTcStart = 0; // the start timecode of frames that carry none
  // The index entries' timecode types: the pictures' (the file's type, the
  // high-rate form above 30 frames a second), and the two the ancillary
  // entries' timecodes are packed with.
  void indexTimecodeTypes(const XJQVIDEO& vid);
};
