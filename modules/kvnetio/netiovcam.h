// The virtual camera: the programme's pictures (8-bit 4:2:2 in 'YUY2'
// order) and its first channel pair in a named shared-memory section that
// camera drivers and other processes read.
#pragma once

#include <stdint.h>

#include <string>

#include "dframe.h"

constexpr uint32_t kVcamSectionBytes = 70916224;
constexpr uint32_t kVcamVideoHeader = 2048;
constexpr uint32_t kVcamAudioHeader = 8192;
constexpr uint32_t kVcamData = 9216;

class VirtualCamera {
public:
  VirtualCamera() = default;
  ~VirtualCamera() { Close(); }
  VirtualCamera(const VirtualCamera&) = delete;
  VirtualCamera& operator=(const VirtualCamera&) = delete;

  // Creates or opens the section (the user's own, 0600) and fills the video
  // header; false when it cannot be had (logged).
  bool Open(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, uint32_t frameFlags);
  void Close();
  bool IsOpen() const { return m_base != nullptr; }
  // The picture (16-bit words swapped: 'yuv2' becomes 'YUY2') and, when
  // given, the pair's sound right behind it, both bounded by the section.
  void Write(const DFRAME* video, const DFRAME* audio, uint32_t ms, uint32_t sampleRate, uint32_t bits);
  // The section's POSIX name: LUMRIX_VCAM_SECTION when set, else the
  // camera's well-known name.
  static std::string SectionName();

private:
  void put(uint32_t offset, uint32_t value);
  uint8_t* m_base = nullptr;
  uint32_t m_pictureBytes = 0;
};
