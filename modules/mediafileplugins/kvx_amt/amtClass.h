// CMFAMT: writes Avid media through our media toolkit (MediaProcessor):
// an OP-Atom clip (type 217: a media file per track in the output folder
// and the AAF that ties them, made in a temporary folder and moved beside
// them) or one OP1a MXF file (219). SetFileInfo builds the media asset
// description; the first Write starts the job and its writer thread; Close
// ends the tracks and drains the writer. It never reads media.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amtutil.h"
#include "ancpackets.h"
#include "ipws_client.h"
#include "clipcore.h"
#include "mediafile.h"
#include "mediaprocessor.h"

class CMFAMT : public CAMediaFile {
public:
  explicit CMFAMT(uint32_t openArg);
  ~CMFAMT() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  // The codecs a host may offer for this writer, and the options it keeps.
  uint32_t GetCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;
  uint32_t GetCodecOptions(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t* type, uint32_t* minimum,
                           uint32_t* maximum, char* name, char* units, uint32_t* supported) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t reserved, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;

  static constexpr uint32_t kStopped = 0xC8025001u;  // the writer stopped, or past the frame limit
  static constexpr uint32_t kFrameLimit = 691199;    // eight hours at 24 frames a second, less one
  // The highest frame index written: eight hours of the clip's timecode
  // less one (kFrameLimit until the job starts).
  uint32_t frameLimit() const { return m_frameLimit; }
  static constexpr uint32_t kNoHolder = 0xE8022007u;  // a stream holder could not be allocated
  // The description as the job was given it (logged, and for tests).
  const std::string& description() const { return m_description; }
  // PreLoadAMTDlls: the toolkit initialised once, for good, before any
  // object opens (the toolkit is linked in: nothing is loaded).
  static void preloadToolkit();
  // True while this thread opens a back-up copy: the plug-in takes no name then.
  static bool openingBackup() { return t_openingBackup; }

private:
  class Notifier;
  uint32_t fail(const std::string& why);  // the clip lost a frame: no AAF
  uint32_t refuse(const char* why);
  uint32_t pastTheFrameLimit();
  uint32_t writerStopped(bool lost);
  bool pictureLikeTheFirst(const uint8_t* data, uint32_t size);
  // NAME.aaf.jpg beside the AAF.
  std::string headFramePicture() const { return m_aafPath + ".jpg"; }
  void makeHeadFramePicture();
  void moveCaptionFile();
  std::string taggedValues() const;
  void openBackup();
  uint32_t writeProxyPicture(const DFRAME* rec);
  uint32_t writePadPicture();  // the last picture again, to fill a group
  uint32_t writeEndFrames();   // the frames owed at close
  static thread_local bool t_openingBackup;
  void writeBackup(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t writeFrame(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  bool startJob(const DFRAME* first);
  bool drain();  // end of data, the writer waited for; false when it failed
  std::string buildDescription(const DFRAME* first);
  uint32_t writeSound(uint32_t mask, const uint8_t* data, uint32_t count);
  void readSettings();
  void setInfoText(int id, const char* text);
  const char* infoText(int id) const;
  uint32_t getMetadata(MEDIACMD* cmd);
  void sendRename(const char* asset);
  std::string m_clipName;       // the host's new clip name (item 150, id 0)
  bool m_renamePending = false; // a rename was sent: it goes again after the check-in

  // Settings (Brantor\PlugIns\AMT), read once.
  uint32_t m_createDir = 0, m_clearDir = 0, m_deleteThumb = 0, m_deleteAaf = 0, m_disableAnc = 0;
  // Edit while capture: the files readable while they grow.
  uint32_t m_ewc = 0, m_ewcFlushPeriod = 0, m_ewcSendKnownDuration = 1;
  uint32_t m_backupFlags = 0;
  uint32_t m_notifyProxy = 0, m_disableCheckIn = 0, m_disableProxyCheckIn = 0;
  uint32_t m_notifyInterval = 10, m_notifyIntervalProxy = 0;  // IPWS_Notify_Interval(_Proxy)
  uint32_t m_slogLut = 0;
  uint32_t m_disableProxyAudio = 0;  // a proxy clip without sound
  uint32_t m_closeTimeoutFrames = 2000;  // the drain's bound, in rounds (at most 5000)
  uint32_t m_drainRoundMs = 100;         // a drain round (IPWS_Close_Round_Ms)
  std::string m_backupDir;
  MFHANDLE m_backup = nullptr;  // the OP1a back-up copy, while open
  uint64_t m_hangMs = 3600000;
  uint32_t m_headFrameOffset = 0;
  IpwsSettings m_ipws;

  std::string m_path;          // as opened (after the spill folder)
  std::string m_folder;        // the output folder, no trailing separator
  std::string m_name;          // the clip's name
  std::string m_aafPath;       // the object's file: folder + name + ".aaf" (217)
  std::string m_tempFolder;    // folder + "/temp_" + GUID
  std::string m_materialName;  // XML-escaped
  uint32_t m_fileType = 217;
  bool m_opened = false;

  // Description fragments (SetFileInfo).
  std::string m_pictureTrack, m_soundTracks, m_dataTrack;
  std::string m_pictureEncoding;  // the main pictures' coding, as described
  uint32_t m_rate = 0, m_scale = 1, m_pairs = 0;
  // Each picture is checked against the first: a DNxHD frame of its ID
  // and size, or an uncompressed picture of the clip's size.
  enum class Pictures { Other, Dnxhd, Uncompressed, H264 } m_pictureKind = Pictures::Other;
  bool m_proxy = false;              // H.264 pictures: the proxy writer
  std::vector<uint8_t> m_h264Sets;   // the movie's parameter sets, as start-code units
  std::vector<uint8_t> m_stream;     // a picture as the byte stream
  uint32_t m_videoTracks = 1;        // 2: the clip has a proxy picture track (_V02)
  std::string m_proxyPictureTrack;   // its description fragment
  std::vector<uint8_t> m_proxySets;  // its parameter sets, as start-code units
  uint64_t m_proxyPictures = 0;
  std::vector<uint8_t> m_proxyStream;
  uint32_t m_firstId = 0, m_firstSize = 0, m_uncompressedBytes = 0;
  bool m_cut = false;  // a damaged picture ended the clip before it
  uint32_t m_durationSeconds = 28800;
  uint64_t m_knownFrames = 0;
  uint32_t m_frameLimit = kFrameLimit;
  std::string m_hostAsset;  // the asset the host named (its UMID text before the job)
  std::string m_description;

  // The job.
  std::unique_ptr<MediaProcessor::JobDefinition> m_job;
  std::unique_ptr<MediaProcessor::ChainManager> m_chain;
  std::unique_ptr<Notifier> m_notifier;
  // What the writer thread shares with the object; it outlives the
  // object when a stuck writer is let go.
  struct WriterState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // under mutex
    std::string error;      // under mutex
    std::atomic<bool> running{false};
    std::atomic<uint32_t> toolkitError{0};
    // A writer let go keeps what it still uses, freed when it ends (the
    // chain first: it uses the job and the notifier).
    std::unique_ptr<MediaProcessor::JobDefinition> job;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<MediaProcessor::ChainManager> chain;
  };
  std::shared_ptr<WriterState> m_state;
  std::thread m_writer;
  std::atomic<bool> m_jobStarted{false};
  size_t m_soundSink = 1, m_dataSink = 0;  // sink indexes
  uint32_t m_soundChannels = 0;
  mxfw::AncPackets m_anc;
  std::vector<uint8_t> m_ancValue;
  std::vector<uint8_t> m_captionArea;  // a CDP renumbered for the clip
  uint32_t m_captionSequence = 0;      // the clip's CDP counter
  uint64_t m_pictures = 0;
  uint32_t m_keyInterval = 15;                // frames a group; the owed frames pad to it
  MediaProcessor::MPBufferHolder m_lastPicture;  // shared with the sink, not copied
  bool m_checkedIn = false, m_headFrameSent = false;
  uint8_t m_material[32] = {};  // the clip's material package, once written
  uint32_t m_result = 0;
  uint32_t m_dataRate = 0;  // codec option 7, kept for the proxy's bit rate
};
