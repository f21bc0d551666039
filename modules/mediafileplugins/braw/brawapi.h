// The part of the camera vendor's RAW decoding kit this plug-in calls: COM
// style interfaces (the three IUnknown slots first), results as HRESULT
// (0 success), strings as UTF-8 texts owned by the kit. The kit itself is
// a shared library loaded at run time (libBlackmagicRawAPI.so), whose entry
// CreateBlackmagicRawFactoryInstance gives the factory.
#pragma once

#include <stdint.h>

namespace braw {

// Signed, so a code with the top bit set is negative: 0x80004005 becomes -2147467259, while S_OK
// stays 0.
typedef int32_t HRESULT;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);

// The bytes stand in the order the id is written as text: D260C7D0 is stored as D2 60 C7 D0. The
// Windows GUID layout would swap the first three groups, so ids must not be copied from it byte
// for byte.
struct REFIID {
  uint8_t bytes[16];
};
inline bool sameIid(const REFIID& a, const REFIID& b)
{
  for (int i = 0; i < 16; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}
// D260C7D0-93BD-4D68-B600-93B4CAB7F870
constexpr REFIID IID_ClipEx = {{0xD2, 0x60, 0xC7, 0xD0, 0x93, 0xBD, 0x4D, 0x68, 0xB6, 0x00, 0x93, 0xB4, 0xCA, 0xB7,
                                0xF8, 0x70}};
// 76D4ACED-E0D6-45BB-B547-56B7435B2A1D
constexpr REFIID IID_ClipAudio = {{0x76, 0xD4, 0xAC, 0xED, 0xE0, 0xD6, 0x45, 0xBB, 0xB5, 0x47, 0x56, 0xB7, 0x43, 0x5B,
                                   0x2A, 0x1D}};

constexpr uint32_t kResourceFormatRGB16Interleaved = 0x3136696Cu;  // '16il'

enum VariantType : uint32_t { VariantEmpty = 0, VariantString = 8 };
// The kit fills this in through GetData, so field order and sizes are a binary contract. Check vt
// first: text has a meaning just for VariantString.
struct Variant {
  uint32_t vt;
  const char* text;  // VariantString
};

// Calls go by slot number in the virtual table, so the order of methods here and in the derived
// interfaces must not change. A virtual destructor would add slots and shift the later ones.
// References are given back with Release, never with delete.
struct IUnknown {
  virtual HRESULT QueryInterface(const REFIID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

// Creating a job does not start it; Submit does. User data set between the two can be fetched
// again with GetUserData in the callback, which ties a result to its request.
struct IBlackmagicRawJob : IUnknown {
  virtual HRESULT Submit() = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT SetUserData(void* data) = 0;
  virtual HRESULT GetUserData(void** data) = 0;
};

struct IBlackmagicRawMetadataIterator : IUnknown {
  virtual HRESULT Next() = 0;  // S_OK while an entry follows
  virtual HRESULT GetKey(const char** key) = 0;
  virtual HRESULT GetData(Variant* data) = 0;
};

// The resource format is set on the frame before the decode job is created from it, so that the
// job delivers pixels in that format.
struct IBlackmagicRawFrame : IUnknown {
  virtual HRESULT SetResourceFormat(uint32_t format) = 0;
  virtual HRESULT CreateJobDecodeAndProcessFrame(void* clipAttributes, void* frameAttributes,
                                                 IBlackmagicRawJob** job) = 0;
};

struct IBlackmagicRawProcessedImage : IUnknown {
  virtual HRESULT GetWidth(uint32_t* width) = 0;
  virtual HRESULT GetHeight(uint32_t* height) = 0;
  virtual HRESULT GetResource(void** resource) = 0;
  virtual HRESULT GetResourceSizeBytes(uint32_t* bytes) = 0;
};

struct IBlackmagicRawClip : IUnknown {
  virtual HRESULT GetWidth(uint32_t* width) = 0;
  virtual HRESULT GetHeight(uint32_t* height) = 0;
  virtual HRESULT GetFrameRate(float* rate) = 0;
  virtual HRESULT GetFrameCount(uint64_t* count) = 0;
  virtual HRESULT GetTimecodeForFrame(uint64_t frame, const char** timecode) = 0;
  virtual HRESULT GetMetadataIterator(IBlackmagicRawMetadataIterator** it) = 0;
  virtual HRESULT CreateJobReadFrame(uint64_t frame, IBlackmagicRawJob** job) = 0;
};

// This derives from IUnknown and not from IBlackmagicRawClip, so a clip pointer cannot be cast to
// it. It is asked for through QueryInterface with IID_ClipEx, and the reference gained needs its
// own Release.
struct IBlackmagicRawClipEx : IUnknown {
  virtual HRESULT QueryTimecodeInfo(uint32_t* baseFrameIndex, bool* isDropFrame) = 0;
};

struct IBlackmagicRawClipAudio : IUnknown {
  virtual HRESULT GetAudioChannelCount(uint32_t* channels) = 0;
  virtual HRESULT GetAudioSampleCount(uint64_t* samples) = 0;
  virtual HRESULT GetAudioBitDepth(uint32_t* bits) = 0;
  virtual HRESULT GetAudioSampleRate(uint32_t* rate) = 0;
  // The request is bounded twice, by bytes and by samples; the two out values tell how much
  // arrived.
  virtual HRESULT GetAudioSamples(int64_t first, void* buffer, uint32_t bufferBytes, uint32_t maxSamples,
                                  uint32_t* samplesRead, uint32_t* bytesRead) = 0;
};

// The kit calls these on its own threads when a job has finished.
struct IBlackmagicRawCallback : IUnknown {
  // First half of a frame's path: a submitted read job ends here with the frame, from which the
  // decode job is made. That job's image arrives in ProcessComplete.
  virtual void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) = 0;
  virtual void DecodeComplete(IBlackmagicRawJob* job, HRESULT result) = 0;
  virtual void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) = 0;
  virtual void TrimProgress(IBlackmagicRawJob* job, float progress) = 0;
  virtual void TrimComplete(IBlackmagicRawJob* job, HRESULT result) = 0;
  virtual void SidecarMetadataParseWarning(IBlackmagicRawClip* clip, const char* file, uint32_t line,
                                           const char* info) = 0;
  virtual void SidecarMetadataParseError(IBlackmagicRawClip* clip, const char* file, uint32_t line,
                                         const char* info) = 0;
  // Unlike the job callbacks, this one gets the user data directly, as there is no job to ask.
  virtual void PreparePipelineComplete(void* userData, HRESULT result) = 0;
};

// SetCallback comes before the first Submit, since results arrive through the callback alone.
// FlushJobs waits for the submitted jobs, so call it before tearing down what the callbacks use.
struct IBlackmagicRaw : IUnknown {
  virtual HRESULT OpenClip(const char* path, IBlackmagicRawClip** clip) = 0;
  virtual HRESULT SetCallback(IBlackmagicRawCallback* callback) = 0;
  virtual HRESULT FlushJobs() = 0;
};

struct IBlackmagicRawFactory : IUnknown {
  virtual HRESULT CreateCodec(IBlackmagicRaw** codec) = 0;
};

// The type to which the address looked up under kFactoryEntry is cast; the signature must match
// the library's entry exactly.
typedef IBlackmagicRawFactory* (*CreateFactoryFn)();
constexpr const char* kFactoryEntry = "CreateBlackmagicRawFactoryInstance";
constexpr const char* kLibraryName = "libBlackmagicRawAPI.so";
constexpr const char* kLibraryFolder = "BlackmagicRawAPI";

} // namespace braw
