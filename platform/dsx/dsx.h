// Our own small layer in the shape of the Matrox DSX kit: reference-counted
// interfaces held in smart pointers, the system and card configuration,
// topologies of card and host nodes joined by input, output and transfer
// streams, the genlock configuration, and host-node callbacks that the kit
// calls on a thread of its own for every buffer. Where no card and no kit
// exist it is answered by the simulated device farm (platform/boardsim,
// kit=matrox): a topology's input stream captures from SDI input 1, its
// output stream sends on SDI output 1, each frame (or field, for the
// interlaced scan modes) handed to the host node's callback.
//
// Topologies live on the card, by name, beyond the object that made them
// (the farm keeps them per device until destroyed or the farm is reset).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace dsx {

using HRESULT = int32_t;
constexpr HRESULT MV_NOERROR = 0;
constexpr HRESULT MV_E_FAIL = int32_t(0x89998001u);
constexpr HRESULT MV_E_NOT_SUPPORTED = int32_t(0x89998002u);
constexpr HRESULT MV_E_INVALID_PARAMETER = int32_t(0x89998003u);
constexpr HRESULT MV_E_OUT_OF_MEMORY = int32_t(0x89998004u);
constexpr HRESULT MV_E_NOT_FOUND = int32_t(0x89998005u);
constexpr HRESULT MV_E_ALREADY_EXISTS = int32_t(0x89998006u);
constexpr HRESULT MV_E_WRONG_STATE = int32_t(0x89998007u);
constexpr HRESULT MV_E_NOT_OWNER = int32_t(0x89998008u);
constexpr HRESULT MV_E_NO_MORE_ITEMS = int32_t(0x89998009u);
constexpr HRESULT MV_E_DEVICE_GONE = int32_t(0x8999800Au);
inline bool MvFailed(HRESULT hr) { return hr < 0; }
// The kit's text of a result: "MV_E_NOT_FOUND: The item was not found." form.
const wchar_t* MvErrorText(HRESULT hr);

struct MvGuid {
  uint32_t a;
  uint16_t b, c;
  uint8_t d[8];
};
inline bool operator==(const MvGuid& x, const MvGuid& y)
{
  for (int i = 0; i < 8; ++i)
    if (x.d[i] != y.d[i]) return false;
  return x.a == y.a && x.b == y.b && x.c == y.c;
}
constexpr MvGuid CLSID_MvSystemConfiguration = {0x61113A25, 0x4EF7, 0x45CA, {0x94, 0x93, 0xC2, 0x0D, 0x25, 0x5E, 0x4A, 0xCA}};
constexpr MvGuid IID_IMvSystemConfiguration = {0x20B81B34, 0x7788, 0x4021, {0xBF, 0xEA, 0x15, 0x15, 0x0B, 0x64, 0x28, 0x03}};
constexpr MvGuid IID_IMvFlexEngine = {0x4F184338, 0x0B7B, 0x4363, {0xA4, 0xF4, 0x39, 0x61, 0x59, 0xC2, 0x76, 0xDC}};

class IMvUnknown {
public:
  virtual HRESULT QueryInterface(const MvGuid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

protected:
  virtual ~IMvUnknown() = default;
};

// The reference count of an object. An object made with owned = false
// belongs to its creator (the count never deletes it: its creator does).
class CMvUnknown {
public:
  explicit CMvUnknown(const wchar_t* name, bool owned = true) : m_name(name), m_owned(owned) {}
  virtual ~CMvUnknown() = default;
  uint32_t NonDelegatingAddRef() { return ++m_refs; }
  uint32_t NonDelegatingRelease()
  {
    const uint32_t n = --m_refs;
    if (n == 0 && m_owned) delete this;
    return n;
  }
  uint32_t RefCount() const { return m_refs; }
  const wchar_t* ClassName() const { return m_name; }

private:
  const wchar_t* m_name;
  bool m_owned;
  std::atomic<uint32_t> m_refs{1};
};

class CMvSmartPointerException : public std::exception {
public:
  const char* what() const noexcept override { return "dereferenced an empty kit interface pointer"; }
};

// Holds one reference; released on reset and destruction.
template <class T> class TMvSmartPtr {
public:
  TMvSmartPtr() = default;
  TMvSmartPtr(T* p) : m_p(p)   // takes a new reference
  {
    if (m_p) m_p->AddRef();
  }
  TMvSmartPtr(const TMvSmartPtr& o) : TMvSmartPtr(o.m_p) {}
  TMvSmartPtr& operator=(const TMvSmartPtr& o)
  {
    if (o.m_p) o.m_p->AddRef();
    Reset();
    m_p = o.m_p;
    return *this;
  }
  ~TMvSmartPtr() { Reset(); }
  void Reset()
  {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  // Out argument of a kit call: the call stores a pointer that already
  // carries its reference.
  T** Out()
  {
    Reset();
    return &m_p;
  }
  T* operator->() const
  {
    if (!m_p) throw CMvSmartPointerException();
    return m_p;
  }
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

private:
  T* m_p = nullptr;
};

// The picture format (7 words).
struct SMvResolutionInfo {
  uint32_t size = 28;
  uint32_t width = 1920, height = 1080;
  uint32_t componentBitCount = 10;
  uint32_t aspectRatio = 2;
  uint32_t frameRate = 5;
  uint32_t scanMode = 1;
};
// Scan modes 1 and 2 carry fields (one buffer a field).
inline bool MvFieldScan(uint32_t scanMode) { return scanMode == 1 || scanMode == 2; }
// Rate/scale of a frame-rate code (0/0 for unknown codes).
void MvFrameRateOf(uint32_t code, uint32_t* rate, uint32_t* scale);

enum EMvNodeContent : uint32_t {
  keMvNodeContentVideo = 1,
  keMvNodeContentVideoAudio = 3,
  keMvNodeContentVideoVanc = 5,
  keMvNodeContentVideoAudioVanc = 7,
};
// Surface formats of video buffers: 5 8-bit 4:2:2 as big-endian 16-bit
// words, 53 10-bit 4:2:2 packed as v210, 62 the card's own 10-bit layout.
constexpr uint32_t keMvSurfaceFormatYUYV422_BE16 = 5;
constexpr uint32_t keMvSurfaceFormatV210 = 53;
constexpr uint32_t keMvSurfaceFormatCard10 = 62;

struct SMvNodeSettings {
  uint32_t size = 56;
  char name[32] = {};
  uint32_t content = keMvNodeContentVideo;
  uint64_t depth = 0;   // 100 ns
  uint32_t nodeWord = 0;
};
struct SMvNodeSettingsVideo {
  uint32_t size = 40;
  SMvResolutionInfo resolution;
  uint32_t surfaceFormat = 0;
  uint32_t colorimetry = 0;
};
struct SMvNodeSettingsAudio {
  uint32_t size = 20;
  uint32_t channels = 8, dataType = 1, bitsPerSample = 32, validBitsPerSample = 24;
};
struct SMvNodeSettingsVanc {
  uint32_t size = 12;
  uint32_t componentBitCount = 16, surfaceFormat = 52;
};
struct SMvTransferStreamSettings {
  uint32_t size = 24;
  uint64_t delay = 0;
  uint32_t content = 0;
};
struct SMvInputStreamSettings {
  uint32_t size = 96;
  double offset[2] = {0, 0};
  double scale[2] = {1, 1};
  uint64_t count = 1;
  uint32_t words[4] = {1, 2, 4, 8};
};
struct SMvOutputStreamSettings {
  uint32_t size = 376;
  double tableA[16] = {};
  double tableB[16] = {};
  double further[3] = {};
  uint32_t words[3] = {1, 2, 2};
  uint32_t words2[4] = {1, 2, 4, 8};
};
struct SMvGenlockSettings {
  uint32_t size = 88;
  SMvResolutionInfo resolution;
  uint32_t source = 1;   // 1 the default, 2 black burst
};
struct SMvBlackburstStatus {
  uint32_t size = 36;
  uint32_t present = 0;
  SMvResolutionInfo resolution;
};
struct SMvSdiInputConnectorSettings {
  uint32_t size = 8;
  uint32_t highRate = 0;
};
// The card information record: 228 bytes, the model in word 54.
struct SMvCardInfo {
  uint32_t words[57] = {};
};

// One buffer of the host node: what was captured (read callbacks) or the
// room to fill (write callbacks). Pointers stay valid during the call.
struct SMvNodeNotificationCallbackParameters {
  uint64_t timeStamp = 0;   // 100 ns ticks of the topology's clock
  uint32_t videoLines = 0, videoPitch = 0, surfaceFormat = 0;
  uint8_t* video = nullptr;
  uint32_t audioBytes = 0;  // eight 32-bit channels interleaved; a write callback that sends no sound sets 0
  uint8_t* audio = nullptr;
  uint32_t vancLines = 0, vancLineSize = 0;
  uint16_t* vanc = nullptr;
  // Timecode sources (VITC, LTC, a third): present flag, {word, user bits}.
  // The word: frames in bits 0-5, seconds 6-12, minutes 13-19, hours 20-25,
  // bit 26 set when the source counts drop-frame.
  struct Timecode {
    bool* present;
    uint32_t* words;
  } timecode[3] = {};
  // A write callback sets this when it filled the buffer; an unfilled
  // buffer is not sent (the output keeps what it shows).
  bool written = false;
};

class IMvNodeNotificationCallback : public IMvUnknown {
public:
  virtual HRESULT OnNodeNotification(SMvNodeNotificationCallbackParameters& buffer) = 0;
};

struct SMvErrorInformation {
  uint64_t time = 0, secondTime = 0;
  HRESULT code = 0;
  uint32_t reporterKind = 0;   // 0 topology, 1 node, 10 stream, others unknown
  IMvUnknown* reporter = nullptr;
};
class IMvSystemTopologyErrorCallback : public IMvUnknown {
public:
  virtual HRESULT OnError(const SMvErrorInformation& info) = 0;
};

// Objects named within a topology.
class IMvNamed : public IMvUnknown {
public:
  virtual HRESULT GetName(char* out, size_t size) = 0;
};
class IMvNode : public IMvNamed {};
class IMvInputStream : public IMvNamed {};
class IMvOutputStream : public IMvNamed {};
class IMvTransferStream : public IMvNamed {};
class IMvHostNode : public IMvNamed {
public:
  virtual HRESULT RegisterCallbackForRead(IMvNodeNotificationCallback* cb) = 0;
  virtual HRESULT RegisterCallbackForWrite(IMvNodeNotificationCallback* cb) = 0;
  virtual HRESULT UnregisterReadCallback(IMvNodeNotificationCallback* cb) = 0;
  virtual HRESULT UnregisterWriteCallback(IMvNodeNotificationCallback* cb) = 0;
};

class IMvSdiEmbeddedAudioInputPairConnector : public IMvUnknown {};
class IMvSdiVideoInputConnector : public IMvUnknown {
public:
  virtual HRESULT SetConnectorSettings(const SMvSdiInputConnectorSettings& s) = 0;
};
class IMvSdiVideoOutputConnector : public IMvUnknown {
public:
  virtual HRESULT SetSourceOutputStreamAndAudioPairs(IMvOutputStream* stream, const uint32_t* pairs, size_t count) = 0;
};
// An ST 2110 connector's network settings: the flow it receives (source
// and destination, the IGMP version of its join) or sends.
struct SMvIpConnectorSettings {
  uint32_t size = 164;
  uint32_t igmpMode = 0;   // receivers: 0 none, 2 IGMPv2, 3 IGMPv3
  uint32_t sourcePort = 0, destinationPort = 0;
  char sourceAddress[64] = {}, destinationAddress[64] = {};
  uint8_t audioFlag = 0;   // audio outputs: 1 sends the programme's channels
  uint32_t channelCount = 0;   // audio outputs: channels of the flow
};
class IMvSfpIp : public IMvNamed {};
class IMvIpConnector : public IMvUnknown {
public:
  virtual HRESULT GetConnectorSettings(SMvIpConnectorSettings* s) = 0;
  virtual HRESULT SetConnectorSettings(const SMvIpConnectorSettings& s) = 0;
};
class IMvIpAudioInputConnector : public IMvIpConnector {};
class IMvIpAncInputConnector : public IMvIpConnector {};
class IMvIpAudioOutputConnector : public IMvIpConnector {};
class IMvIpAncOutputConnector : public IMvIpConnector {};
class IMvIpVideoInputConnector : public IMvIpConnector {
public:
  virtual HRESULT GetAssociatedSfpIp(IMvSfpIp** out) = 0;
  virtual HRESULT GetAssociatedAudioConnector(uint32_t index, IMvIpAudioInputConnector** out) = 0;
  virtual HRESULT GetAssociatedAncConnector(IMvIpAncInputConnector** out) = 0;
};
class IMvIpVideoOutputConnector : public IMvIpConnector {
public:
  virtual HRESULT GetAssociatedSfpIp(IMvSfpIp** out) = 0;
  virtual HRESULT GetAssociatedAudioConnector(uint32_t index, IMvIpAudioOutputConnector** out) = 0;
  virtual HRESULT GetAssociatedAncConnector(IMvIpAncOutputConnector** out) = 0;
};

template <class T> class IMvEnumerator : public IMvUnknown {
public:
  // MV_E_NO_MORE_ITEMS past the end.
  virtual HRESULT Next(T** out) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(uint32_t n) = 0;
};

class IMvSystemClock : public IMvUnknown {
public:
  virtual HRESULT GetClockKind(uint32_t* kind) = 0;
};
class IMvGenlockConfiguration : public IMvUnknown {
public:
  virtual HRESULT GetGenlockSettings(SMvGenlockSettings* s) = 0;
  virtual HRESULT SetGenlockSettings(const SMvGenlockSettings& s) = 0;
  virtual HRESULT GetBlackburstStatus(SMvBlackburstStatus* s) = 0;
};
class IMvSmpte2059 : public IMvUnknown {};
class IMvFlexEngine : public IMvUnknown {};

class IMvSystemTopology : public IMvNamed {
public:
  // MV_NOERROR when this process made it.
  virtual HRESULT IsOwnedByThisProcess() = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT RegisterErrorCallback(IMvSystemTopologyErrorCallback* cb) = 0;
  virtual HRESULT CreateCardNode(const SMvNodeSettings& node, const SMvNodeSettingsVideo& video,
                                 const SMvNodeSettingsAudio* audio, const SMvNodeSettingsVanc* vanc, void* reserved,
                                 IMvNode** out) = 0;
  virtual HRESULT CreateHostNode(const SMvNodeSettings& node, const SMvNodeSettingsVideo& video,
                                 const SMvNodeSettingsAudio* audio, const SMvNodeSettingsVanc* vanc,
                                 IMvHostNode** out) = 0;
  // direction 1 card to host, 2 host to card.
  virtual HRESULT CreateTransferStream(const char* name, IMvUnknown* from, IMvUnknown* to, uint32_t direction,
                                       const SMvTransferStreamSettings& s, IMvTransferStream** out) = 0;
  virtual HRESULT CreateInputStream(const char* name, IMvSdiVideoInputConnector** inputs, size_t inputCount,
                                    IMvSdiEmbeddedAudioInputPairConnector** pairs, size_t pairCount, IMvNode* cardNode,
                                    const SMvResolutionInfo& res, const SMvInputStreamSettings& s,
                                    IMvInputStream** out) = 0;
  virtual HRESULT CreateOutputStream(const char* name, IMvNode* cardNode, const SMvResolutionInfo& res,
                                     const SMvOutputStreamSettings& s, IMvSdiVideoOutputConnector* connector,
                                     IMvOutputStream** out) = 0;
  // ST 2110: the video input (its audio and ancillary flows follow it), and
  // the output's video, audio and ancillary connectors (the last two may be
  // null).
  virtual HRESULT CreateInputStreamIp(const char* name, IMvIpVideoInputConnector* video, IMvNode* cardNode,
                                      const SMvResolutionInfo& res, const SMvInputStreamSettings& s,
                                      IMvInputStream** out) = 0;
  virtual HRESULT CreateOutputStreamIp(const char* name, IMvNode* cardNode, const SMvResolutionInfo& res,
                                       const SMvOutputStreamSettings& s, IMvIpVideoOutputConnector* video,
                                       IMvIpAudioOutputConnector* audio, IMvIpAncOutputConnector* anc,
                                       IMvOutputStream** out) = 0;
};

class IMvCardConfiguration : public IMvUnknown {
public:
  virtual HRESULT GetCardInformation(SMvCardInfo* info, uint32_t option) = 0;
  virtual HRESULT GetSmpte2059Interface(IMvSmpte2059** out) = 0;
  virtual HRESULT GetGenlockConfiguration(IMvGenlockConfiguration** out) = 0;
  virtual HRESULT CreateSystemClockEnumerator(IMvEnumerator<IMvSystemClock>** out) = 0;
  virtual HRESULT CreateSdiVideoInputEnumerator(IMvEnumerator<IMvSdiVideoInputConnector>** out) = 0;
  virtual HRESULT CreateSdiVideoOutputEnumerator(IMvEnumerator<IMvSdiVideoOutputConnector>** out) = 0;
  virtual HRESULT CreateIpVideoInputEnumerator(IMvEnumerator<IMvIpVideoInputConnector>** out) = 0;
  virtual HRESULT CreateIpVideoOutputEnumerator(IMvEnumerator<IMvIpVideoOutputConnector>** out) = 0;
  virtual HRESULT CreateEmbeddedAudioInputEnumerator(IMvSdiVideoInputConnector* input,
                                                     IMvEnumerator<IMvSdiEmbeddedAudioInputPairConnector>** out) = 0;
};

class IMvSystemConfiguration : public IMvUnknown {
public:
  virtual HRESULT CreateCardEnumerator(IMvEnumerator<IMvCardConfiguration>** out) = 0;
  virtual HRESULT CreateSystemTopologyEnumerator(IMvEnumerator<IMvSystemTopology>** out) = 0;
  virtual HRESULT CreateSystemTopology(const char* name, IMvSystemClock* clock, IMvSystemTopology** out) = 0;
};

// COM entry points (no library is linked: the layer is the kit).
HRESULT CoInitialize(void* reserved);
HRESULT CoCreateInstance(const MvGuid& clsid, IMvUnknown* outer, uint32_t context, const MvGuid& iid, void** out);

// What a card holds now (tests): its topologies by name, and for each the
// nodes and streams built and the direction its host node's callback
// serves (0 none, 1 read, 2 write).
struct DsxTopologyView {
  std::string name;
  bool ownedHere = true;
  std::vector<std::string> nodes, streams;
  int callback = 0;
  uint32_t buffersDelivered = 0;
  uint32_t hostContent = 0;   // the host node's content kind (keMvNodeContent*)
  // The farm tick at which the running kit thread serving the host node
  // last began a pass (everything it took or sent before is handed over);
  // -1 without one.
  int64_t pumpTick = -1;
};
std::vector<DsxTopologyView> DsxSimTopologies(int card);
// A topology made by another process (cannot be destroyed from here).
void DsxSimAddForeignTopology(int card, const std::string& name);
// Makes the next call of the named kit operation on any card fail with hr
// (once).
void DsxSimFailNext(const std::string& call, HRESULT hr);
// Destroys every topology of every card (tests, with BoardSimReset).
void DsxSimReset();
// The simulated card's ST 2110 connectors (a device feature "dsx.ip2110"
// gives the count of video inputs and of video outputs, each with one audio
// and one ancillary connector): the settings each was last given. An IP
// input stream takes the frames fed at SDI input 1 of the device, an IP
// output stream's frames go out of its output 1, and as packets to each
// output connector's destination address and port, when it has both and
// the address is on the loopback (127.x; no other is sent to): a 10-bit
// or 8-bit 4:2:2 picture as ST 2110-20 (RFC 4175, payload type 96, one
// line segment of at most 180 pixel groups a packet; a progressive
// picture's lines from 0 and the marker on its last packet, an interlaced
// frame's two fields one after the other, the second's segments with the
// F bit, lines from 0 in each field and the marker on each field's last),
// and each field (frame) the host wrote as one ST 2110-40 packet (RFC 8331,
// payload type 100, marker set, F 0 progressive, 2 and 3 the fields; VANC
// line l on picture line 9 + l, 571 + l in the second field; after them
// the frame's VITC as SMPTE 12M-2 ATC on line 9 (571), of kind 1 (2 in the
// second field), and its LTC, of kind 0, on line 10 of the first), and the
// sound as ST 2110-30 (L24, payload type 97, 48 samples of the audio
// connector's channels a packet).
enum DsxIpConnector { kDsxIpVideoIn, kDsxIpAudioIn, kDsxIpAncIn, kDsxIpVideoOut, kDsxIpAudioOut, kDsxIpAncOut };
// False when the connector was never given settings.
bool DsxSimIpSettings(int card, DsxIpConnector which, SMvIpConnectorSettings* out);
// Ancillary packets the card's SDI input 1 carries, frame by frame in the
// order the frames are fed (tests). A host node whose content holds VANC
// (bit 2) gets them with every buffer of their frame: one VANC line a
// packet, 16-bit words of 10 bits (bit 8 the even parity, bit 9 its
// inverse): the flag words 0x000 0x3FF 0x3FF, then this card's word order
// SDID, DID, the data count, the user words and the checksum; the rest of
// the line is 0x040.
struct DsxSimAncPacket {
  uint8_t did = 0, sdid = 0;
  std::vector<uint8_t> data;
};
void DsxSimFeedAnc(int card, std::vector<std::vector<DsxSimAncPacket>> perFrame);
// Ancillary packets the card sent, a list for every frame its host node's
// buffers sent (in order; empty for a frame without any): the packets found
// on the VANC lines the host wrote (the card offers four lines of the
// picture's width to a host node whose content holds VANC), read in the
// same form as those fed, a packet whose parity or checksum is wrong left out.
std::vector<std::vector<DsxSimAncPacket>> DsxSimSentAnc(int card);
// Reports an error through every error callback of the card's topologies.
void DsxSimReportError(int card, const SMvErrorInformation& info);

} // namespace dsx
