// CVDrawOpenGL: the OpenGL renderer. It has no context of its own: every GL
// call acts on the context current on the calling thread (the application's
// video surface, or the display window's surface context, which the
// renderer takes itself for command calls when the caller has none current).
// The display thread converts frames into one of two pixel-unpack buffers
// (DrawFrame); the surface's paint uploads the newest into its texture and
// makes the monitor program current (LoadBuffers, through item 64010).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string>

#include "vdraw.h"

// The frame information a buffer carries: the part of a DFRAME from its
// frame number on (its auxiliary-data pointer and size excluded on copy).
#define VDRAW_FRAMEINFO_OFFSET 36u
#define VDRAW_FRAMEINFO_BYTES 8376u

// Monitor modes of item 64018.
enum VDrawMonitorMode : uint32_t {
  GS_MONITORMODIFIER_NONE = 0,
  GS_MONITORMODIFIER_LUMA_ONLY = 1,
  GS_MONITORMODIFIER_RED_ONLY = 2,
  GS_MONITORMODIFIER_GREEN_ONLY = 3,
  GS_MONITORMODIFIER_BLUE_ONLY = 4,
  GS_MONITORMODIFIER_ZEBRA_LUMA = 5,
  GS_MONITORMODIFIER_ZEBRA_CHROMA = 6,
  GS_MONITORMODIFIER_CLIPPING = 7,
  GS_MONITORMODIFIER_EDGES = 8,
  GS_MONITORMODIFIER_EXPT = 9,
  GS_MONITORMODIFIER_FOCUS_ASSIST = 10,
  GS_MONITORMODIFIER_LUT_1D = 11,
  GS_MONITORMODIFIER_LUT_3D = 12,
  GS_MONITORMODIFIER_CALIBRATE = 13,
  GS_MONITORMODIFIER_HDR_HLG_FALSE_COLOUR = 14,
  GS_MONITORMODIFIER_WEIGHTED = 15,
  GS_MONITORMODIFIER_FLIP_FLOP = 16,
  GS_MONITORMODIFIER_SHOW_ALPHA = 17,
  GS_MONITORMODIFIER_OPACITY = 18,
  GS_MONITORMODIFIER_LUMA_KEY = 19,
  GS_MONITORMODIFIER_GREENSCREEN_KEY = 20,
  GS_MONITORMODIFIER_CHROMA_KEY_BASIC = 21,
  GS_MONITORMODIFIER_CHROMA_KEY_SIMPLE = 22,
  GS_MONITORMODIFIER_CHROMA_KEY_DESPILL = 23,
  GS_MONITORMODIFIER_FALSE_COLOUR = 24,
  GS_MONITORMODIFIER_WEIGHTED_RGB = 25,
  GS_MONITORMODIFIER_NEUTRAL = 40,
};
#define VDRAW_SELECTOR_HALF_FLOAT 0x41435332u

// Process-wide switches of the OpenGL renderers.
struct VDrawGLSwitches {
  std::atomic<uint32_t> useVGAShaders{0};
  std::atomic<uint32_t> useShaders{1};
  std::atomic<uint32_t> lastLoadTime{0};
};
VDrawGLSwitches& VDrawGL();

// FourCC families.
bool VDrawIsHalfFloat(uint32_t code);  // the seven 16-bit float RGB(A) codes
bool VDrawIsHalfFloatShader(uint32_t code); // the six that use the ACES program
bool VDrawIsStereo(uint32_t code);
bool VDrawIsDvcProHD(uint32_t code);

// The context's version from the two integer queries, or from the version
// text ("2.1 Mesa ...") when both queries answered 0.
void VDrawParseGLVersion(int32_t major, int32_t minor, const char* text, int32_t* outMajor, int32_t* outMinor);

// Wait budget of DrawFrame for a rate: 0.8 x the frame's milliseconds.
int32_t VDrawWaitBudget(uint32_t rate, uint32_t scale);

class CVDrawOpenGL : public CVDraw {
 public:
  explicit CVDrawOpenGL(IVDrawHost* owner);
  ~CVDrawOpenGL() override;

  int32_t Open(uint32_t flags, XJQVIDEO* video) override;
  int32_t Close() override;
  int32_t SetVideo(const XJQVIDEO* video) override;
  int32_t GetVideo(XJQVIDEO* out) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  bool GetDrawDC(VDrawDC* out) override;
  bool ReleaseDrawDC(VDrawDC* dc) override;
  void SetWindowRect(const XJQRECT* r) override;
  uint32_t GetMaxRate() override;
  int32_t ResumeDrawing() override;
  int32_t SuspendDrawing() override;
  bool IsReadyForFrame() override;
  int32_t DrawFrame(DFRAME** frame, uint32_t flags) override;
  int32_t Present(int32_t field, uint32_t* targetMs, int32_t* blitMs) override;
  int32_t LoadBuffers(uint32_t texture, uint32_t mode, int32_t* width, int32_t* height) override;
  int32_t IsNewFrameReady() override;
  int32_t GetDrawInfo(int32_t* width, int32_t* height, char* name) override;

  // Monitor programs.
  uint32_t SetShader(int32_t selector);
  void SetBackgroundFile(const char* path);
  void BackgroundToTexture();
  static void FillDefaultBackground(uint8_t* pixels, int32_t width, int32_t height);

  static uint32_t CheckGLError(const char* file, int line, const char* label, const char* call);
  void ForbidGLEnter();
  void ForbidGLLeave();

  // GL state and start-up.
  int32_t glMajor = 0, glMinor = 0;
  uint32_t m_glYCbCrShader = 0;
  uint32_t vertexShader = 0;
  uint32_t yCbCrProgram = 0;
  uint32_t m_dwLastProgramTexture = 0;
  uint64_t recompiledGroup = 0; // share group whose programs a failed selection rebuilt
  // Share group the renderer's own GL objects (pixel buffers, the YCbCr
  // program, the background texture) were made in; 0 while none exist.
  // The display may draw in the window's context or in the caller's:
  // names of one group are invalid (or name other objects) in another.
  std::atomic<uint64_t> glGroup{0};
  uint32_t showProResAlpha = 0;
  int64_t blitEvent = 0; // a name only: nothing signals it on this system

  // Buffer pair.
  uint32_t uploadFormat = 0, uploadType = 0;
  bool textureDirty = true;
  uint32_t pixelBuffers[2] = {0, 0};
  bool pixelBuffersMade = false;
  uint32_t pixelBufferSize = 0;
  std::atomic<uint32_t> currentIndex{0};
  uint8_t* mappedBuffer = nullptr;
  // The context the pair was mapped in: its end takes the mapping with it,
  // so the display thread must stop writing there first.
  void* bufferContext = nullptr;
  std::shared_ptr<void> bufferContextWatch;
  uint8_t* fallbackBuffer = nullptr;
  size_t fallbackBytes = 0;
  std::atomic<bool> ready[2];
  // Whether the ready picture of a slot was written into the fallback (the
  // display thread had no mapped buffer then) rather than into the slot's
  // pixel buffer. Under ForbidGL.
  bool inFallback[2] = {false, false};
  // The pair is made after the first picture: that one is uploaded from the
  // fallback the display thread filled, and the pair's storage (which the
  // driver zero-fills) is not on the road to it. Once per renderer.
  bool pairDeferred = false;
  uint32_t fillTime[2] = {0, 0};
  uint32_t loadTime[2] = {0, 0};
  uint8_t frameInfo[2][VDRAW_FRAMEINFO_BYTES];

  // Lock.
  std::mutex forbidGL;
  std::mutex producerLock; // DrawFrame from the display thread and the window's size hook
  // The paint side, one thread at a time: LoadBuffers and the command calls
  // that make, map or free the pair and the programs. Several threads may
  // paint (a surface's GUI thread, the command thread's SetVideo); two at
  // once made and mapped the pair twice, or freed it under the other's
  // upload. Taken before producerLock and ForbidGL, after the window's
  // surface (VDrawScopedGL).
  std::mutex paintLock;
  uint64_t lockedAt = 0;

  // Monitor mode settings (item 64018).
  uint32_t monitorMode = 0;
  int32_t lastSelector = -1;
  // Set by a mode change, taken by the next load: the picture already in the
  // texture is handed out again under the new program (a paused engine
  // sends no new picture).
  std::atomic<bool> modeChanged{false};
  // Set by a new source's format, taken by its first picture: the caller's
  // surface is told at once (devioAnnouncePictureReady) rather than at its
  // clock's next tick.
  std::atomic<bool> announceFirst{false};
  bool swapLayers = false;
  uint32_t expandLevels = 1;
  float zebraLevel = 0.83f;
  float clipHigh = 0.83f, clipLow = 0.1f;
  float clipColour[4] = {0, 0, 0, 0};
  uint32_t focusColour = 1;
  std::string lut1DFile, lut3DFile;
  float calibration[6] = {1, 1, 1, 0, 1, 0};
  float weight = 0.5f;
  float weightRGB = 0.5f;
  int32_t flipA = 0, flipB = 0;
  float opacity = 0.4f;
  std::string opacityFile;
  float lumaHigh = 0.1f, lumaLow = 0.0f, lumaSoftness = 0.05f;
  std::string lumaKeyFile, greenscreenFile;
  uint32_t basicKeyColour = 0x00FF00FFu;
  float basicKeyWeights[3] = {6.0f, 2.0f, 7.0f};
  std::string basicKeyFile;
  uint32_t keyColour = 0x00FF00FFu;
  std::string keyFile;
  int32_t despillMode = 1;
  uint32_t backgroundTexture = 0xFFFFFFFFu;
  bool backgroundLoaded = false;
  uint8_t* backgroundPixels = nullptr;
  int32_t backgroundWidth = 0, backgroundHeight = 0;
  char backgroundPath[260] = {0};
  std::mutex settingsLock; // file texts: set on the command thread, read on the GL thread

  // Matrix code DrawFrame converts with (by size, the board's colour space
  // overriding it at 2160 lines and more).
  uint32_t MatrixCode() const;

 private:
  void openglinit();
  void openglpurge();
  void MakePixelBuffers();
  // Frees the fallback when the display thread no longer needs it; takes
  // the producer lock when it can (kept held when taken).
  void DropFallback(std::unique_lock<std::mutex>& producer);
  void WatchBufferContext();
  void ReleasePixelBuffers();
  // Drops the pixel buffers without GL calls: they belong to a context that
  // is not current, or no context is.
  void ForgetPixelBuffers();
  // true when a context is current and the renderer's objects (if any) are
  // of its group.
  bool OwnsCurrentGL();
  // Before drawing in the current context: objects of another group are
  // forgotten (not deleted: their names mean nothing here) and made anew.
  void AdoptCurrentGL();
  // Hands the YCbCr program and the background texture to their group's
  // orphans (deleted when that group is next current).
  void ForgetPrograms();
  void ApplyMonitorProgram(int32_t selector);
  uint32_t SourceFourCC() const;
  bool m_opened = false;
};
