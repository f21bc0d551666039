// Own layer shaped after the DirectShow capture calls the camera board
// makes (device search, capture graph with source, sample grabber and null
// renderer, stream configuration with capabilities and media types), over
// V4L2 devices (v4l2dev). The graph runs one streaming thread per source
// that hands every frame to the grabber's callback. Not provided: COM, any
// other filter, property pages, audio capture, crossbars, tuners.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "v4l2dev.h"

// Result codes (HRESULT values).
#define DS_OK 0
#define DS_FALSE 1
#define DS_E_FAIL int32_t(0x80004005u)
#define DS_E_NOTIMPL int32_t(0x80004001u)
#define DS_E_POINTER int32_t(0x80004003u)
#define DS_E_INVALIDARG int32_t(0x80070057u)
#define DS_E_NODEVICE int32_t(0x80070015u) // the device is not ready (gone)

// Subtypes by their four-character codes.
#define DS_SUBTYPE_YUY2 0x32595559u
#define DS_SUBTYPE_UYVY 0x59565955u
#define DS_SUBTYPE_IYUV 0x56555949u
#define DS_SUBTYPE_YV12 0x32315659u
#define DS_SUBTYPE_MJPG 0x47504A4Du
#define DS_FOURCC_I420 0x30323449u
#define DS_FORMAT_VIDEOINFO 1u

// AM_MEDIA_TYPE with its VIDEOINFOHEADER.
struct DsMediaType {
  uint32_t subtype = 0;
  bool fixedSizeSamples = true;
  bool temporalCompression = false;
  uint32_t formatType = DS_FORMAT_VIDEOINFO;
  int64_t avgTimePerFrame = 0; // 100 ns units
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
};

// V4L2 pixel format of a subtype (I420 and IYUV are both 'YU12'); 0 for
// subtypes that have none.
uint32_t dsSubtypeToV4l2(uint32_t subtype);
uint32_t dsV4l2ToSubtype(uint32_t pixelformat);

// ISampleGrabberCB: one call per frame on the graph's streaming thread.
class DsSampleGrabberCB {
public:
  virtual ~DsSampleGrabberCB() = default;
  virtual int32_t SampleCB(double sampleTime, const uint8_t* data, uint32_t size) = 0;
  // The streaming thread ends because the device failed (ENODEV: it is gone).
  virtual void DeviceLost(int /*error*/) {}
};

// A capture source with its IAMStreamConfig on the capture pin.
class DsCaptureSource {
public:
  ~DsCaptureSource();
  const std::string& FriendlyName() const { return m_name; }
  const std::string& Path() const { return m_path; }
  int32_t GetNumberOfCapabilities(int32_t* count, int32_t* size);
  int32_t GetStreamCaps(int32_t index, DsMediaType* mt);
  int32_t GetFormat(DsMediaType* mt);
  int32_t SetFormat(const DsMediaType& mt);
  V4l2Device& Device() { return m_dev; }

private:
  friend int32_t dsFindCaptureDevice(uint32_t, uint32_t, std::unique_ptr<DsCaptureSource>*);
  V4l2Device m_dev;
  std::string m_name, m_path;
  std::vector<V4l2Mode> m_modes;
};

// The device at `index` after `skip` devices: DS_OK with *out bound, else
// DS_E_FAIL.
int32_t dsFindCaptureDevice(uint32_t index, uint32_t skip, std::unique_ptr<DsCaptureSource>* out);

// The filter graph: one source, a grabber with its callback, a null renderer.
class DsCaptureGraph {
public:
  ~DsCaptureGraph() { Stop(); }
  int32_t AddSource(DsCaptureSource* source);
  int32_t SetCallback(DsSampleGrabberCB* cb);
  // RenderStream: source to grabber to renderer on the capture pin.
  int32_t RenderStream();
  // IMediaControl: Run starts streaming (DS_OK also when running), Stop ends
  // it and joins the streaming thread.
  int32_t Run();
  int32_t Stop();
  bool Running() const { return m_thread.joinable(); }

private:
  void Stream();
  DsCaptureSource* m_source = nullptr;
  DsSampleGrabberCB* m_cb = nullptr;
  bool m_rendered = false;
  std::atomic<int> m_run{0};
  std::thread m_thread;
};
