// Monitor modes of the OpenGL renderer: the settings of item 64018, the
// program of each mode with its uniforms, and the background picture of the
// keyed modes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

// SetMode stores what a command carries, under settingsLock, and flags the change; it makes no GL
// calls. The paint side later calls SetShader from LoadBuffers, with a GL context current: it
// takes the same lock, picks a program by mode and transfer curve, and fills its uniforms from the
// stored settings. For modes that mix two pictures, SetBackgroundFile prepares the second one in
// memory and BackgroundToTexture puts it in a texture. The video itself is read through
// m_dwLastProgramTexture. SetShader records its selector in lastSelector, which SetMode resets so
// that LoadBuffers sees a difference.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "clipcore.h"
#include "kvlog.h"
#include "vdrawconv.h"
#include "vdrawgl_internal.h"
#include "vdrawopengl.h"
#include "vgashaders.h"

namespace {

constexpr int32_t kItemDisplayMode = 64018;
constexpr int32_t kCommandSet = 15;

struct ModeProgram {
  int32_t mode;
  int32_t slot;
};
// SlotOf takes the first row that matches. The half-float selector is no mode of SetMode's switch,
// but LoadBuffers passes it to SetShader in the same parameter, so it needs a row too.
constexpr ModeProgram kModePrograms[] = {
    {GS_MONITORMODIFIER_NONE, VGA_SH_COLOR},
    {GS_MONITORMODIFIER_LUMA_ONLY, VGA_SH_LUMAONLY},
    {GS_MONITORMODIFIER_RED_ONLY, VGA_SH_RED},
    {GS_MONITORMODIFIER_GREEN_ONLY, VGA_SH_GREEN},
    {GS_MONITORMODIFIER_BLUE_ONLY, VGA_SH_BLUE},
    {GS_MONITORMODIFIER_ZEBRA_LUMA, VGA_SH_LUMAZBRA},
    {GS_MONITORMODIFIER_ZEBRA_CHROMA, VGA_SH_CHRZEBRA},
    {GS_MONITORMODIFIER_CLIPPING, VGA_SH_CLIPPING},
    {GS_MONITORMODIFIER_EDGES, VGA_SH_EDGE},
    {GS_MONITORMODIFIER_EXPT, VGA_SH_EXPT},
    {GS_MONITORMODIFIER_FOCUS_ASSIST, VGA_SH_FOCUSAST},
    {GS_MONITORMODIFIER_LUT_1D, VGA_SH_LUT1DRGB},
    {GS_MONITORMODIFIER_LUT_3D, VGA_SH_LUT3DRGB},
    {GS_MONITORMODIFIER_CALIBRATE, VGA_SH_MONCALIB},
    {GS_MONITORMODIFIER_HDR_HLG_FALSE_COLOUR, VGA_SH_HDRPREV},
    {GS_MONITORMODIFIER_WEIGHTED, VGA_SH_WEIGHTED},
    {GS_MONITORMODIFIER_FLIP_FLOP, VGA_SH_FLIPFLOP},
    {GS_MONITORMODIFIER_SHOW_ALPHA, VGA_SH_SHOWALPH},
    {GS_MONITORMODIFIER_OPACITY, VGA_SH_OPACITY},
    {GS_MONITORMODIFIER_LUMA_KEY, VGA_SH_LUMAKEY},
    {GS_MONITORMODIFIER_GREENSCREEN_KEY, VGA_SH_GRNSCN_B},
    {GS_MONITORMODIFIER_CHROMA_KEY_BASIC, VGA_SH_CKEYBASE},
    {GS_MONITORMODIFIER_CHROMA_KEY_SIMPLE, VGA_SH_GRNSCN_S},
    {GS_MONITORMODIFIER_CHROMA_KEY_DESPILL, VGA_SH_CKEYDSPL},
    {GS_MONITORMODIFIER_FALSE_COLOUR, VGA_SH_FALSECLR},
    {GS_MONITORMODIFIER_WEIGHTED_RGB, VGA_SH_WEIGHTED_RGB},
    {GS_MONITORMODIFIER_NEUTRAL, VGA_SH_NEUTRAL},
    {(int32_t)VDRAW_SELECTOR_HALF_FLOAT, VGA_SH_ACES},
};

// A selector without a row falls back to the colour program, so SetMode may store a number it does
// not know and the picture still has a slot to be drawn with.
int32_t SlotOf(int32_t selector)
{
  for (const ModeProgram& m : kModePrograms)
    if (m.mode == selector) return m.slot;
  return VGA_SH_COLOR;
}

// Splits a 0xAARRGGBB word into red, green, blue, alpha from 0 to 1, the order the colour uniforms
// take: 0x80FF0000 gives 1, 0, 0 and about 0.502.
void ColourToFloats(uint32_t w, float out[4])
{
  out[0] = ((w >> 16) & 0xFF) / 255.0f;
  out[1] = ((w >> 8) & 0xFF) / 255.0f;
  out[2] = (w & 0xFF) / 255.0f;
  out[3] = (w >> 24) / 255.0f;
}

// Reads 32 bits at a byte offset of the command; the copy avoids any demand on alignment or on the
// type declared there.
int32_t Field(const MEDIACMD* c, size_t offset)
{
  int32_t v;
  memcpy(&v, (const uint8_t*)c + offset, sizeof(v));
  return v;
}

// The length is bounded by the field, so text that fills it without a closing zero is taken whole
// and nothing past it is read.
std::string DataText(const MEDIACMD* c)
{
  return std::string((const char*)c->data, strnlen((const char*)c->data, sizeof(c->data)));
}

// A name the program lacks gives -1, and glUniform calls ignore that location without an error; a
// setting can therefore be sent to programs that do not use it.
GLint Loc(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

} // namespace

// Answers 0 whether the command was taken or ignored. Each setting changes only when its flag bit
// is set, so a command may switch the mode and leave earlier values in force.
int32_t CVDrawOpenGL::SetMode(MEDIACMD* cmd)
{
  if (!cmd || cmd->command != kCommandSet || cmd->item != kItemDisplayMode) return 0;
  std::lock_guard<std::mutex> lock(settingsLock);
  // No mode of the table is expected here: -1 makes LoadBuffers' comparison of monitorMode with
  // lastSelector fail until SetShader runs again.
  lastSelector = -1;
  const uint32_t f = cmd->flags;
  // These two are taken from every accepted command, not only when a bit is set: a command without
  // the bits switches them off.
  swapLayers = (f & 0x10000000u) != 0;
  expandLevels = (f & 0x08000000u) ? 1 : 0;
  const uint32_t startValue = (uint32_t)cmd->start, endValue = (uint32_t)cmd->end;
  const int32_t value44 = Field(cmd, 44);
  const uint32_t value48 = (uint32_t)Field(cmd, 48), value52 = (uint32_t)Field(cmd, 52), value56 = (uint32_t)Field(cmd, 56);
  const uint32_t colourWord = (uint32_t)cmd->speed;
  const uint32_t mode = (uint32_t)cmd->value;
  switch (mode) {
  case 5:
  case 6:
    // Levels arrive as whole thousandths, here and in the cases below: 700 becomes 0.7.
    if (f & 0x100) zebraLevel = startValue * 0.001f;
    break;
  case 7:
    if (f & 0x100) {
      // One word carries both limits, high in the upper 16 bits and low in the lower: 0x03B60028
      // is 950 and 40, so 0.95 and 0.04.
      clipHigh = (startValue >> 16) * 0.001f;
      clipLow = (startValue & 0xFFFF) * 0.001f;
    }
    if (f & 0x10) ColourToFloats(colourWord, clipColour);
    break;
  case 10:
    if (f & 0x100) focusColour = startValue;
    break;
  case 11:
    if (f & 0x2000) lut1DFile = DataText(cmd);
    break;
  case 12:
    if (f & 0x2000) lut3DFile = DataText(cmd);
    break;
  case 13:
    if (f & 0x100) calibration[0] = startValue * 0.001f;
    if (f & 0x400) calibration[1] = endValue * 0.001f;
    if (f & 0x10) calibration[2] = value44 * 0.001f;
    if (f & 0x20) {
      calibration[3] = value48 * 0.001f;
      calibration[4] = value52 * 0.001f;
      calibration[5] = value56 * 0.001f;
    }
    break;
  case 15:
    if (f & 0x100) weight = startValue * 0.001f;
    break;
  case 16:
    if (f & 0x100) {
      // Bit 0 feeds the horizontal uniform and bit 1 the vertical one: a start value of 2 gives
      // flipA 0 and flipB 1.
      flipA = startValue & 1;
      flipB = (startValue >> 1) & 1;
    }
    break;
  case 18:
    if (f & 0x100) opacity = startValue * 0.001f;
    if (f & 0x2000) opacityFile = DataText(cmd);
    break;
  case 19:
    if (f & 0x100) lumaHigh = startValue * 0.001f;
    if (f & 0x400) lumaLow = endValue * 0.001f;
    if (f & 0x10) lumaSoftness = value44 * 0.001f;
    if (f & 0x2000) lumaKeyFile = DataText(cmd);
    break;
  case 20:
    if (f & 0x2000) greenscreenFile = DataText(cmd);
    break;
  case 21:
    if (f & 0x100) basicKeyColour = startValue;
    if (f & 0x400) basicKeyWeights[0] = endValue * 0.001f;
    if (f & 0x10) basicKeyWeights[1] = value44 * 0.001f;
    if (f & 0x20) basicKeyWeights[2] = value48 * 0.001f;
    if (f & 0x2000) basicKeyFile = DataText(cmd);
    break;
  case 22:
    // keyColour and keyFile are shared by modes 22 and 23, and mode 40 writes keyColour as well,
    // so a value set for one is what the others find.
    if (f & 0x100) keyColour = startValue;
    if (f & 0x2000) keyFile = DataText(cmd);
    break;
  case 23:
    if (f & 0x100) keyColour = startValue;
    if (f & 0x400) despillMode = (int32_t)endValue;
    if (f & 0x2000) keyFile = DataText(cmd);
    break;
  case 25:
    if (f & 0x100) weightRGB = startValue * 0.001f;
    break;
  case 40:
    // The same weight as mode 15 uses; mode 25 keeps its own in weightRGB.
    if (f & 0x100) weight = startValue * 0.001f;
    if (f & 0x10) keyColour = colourWord;
    break;
  default:
    break;
  }
  monitorMode = mode;
  // From here IsNewFrameReady answers 1 even with no new frame, so a paused picture is painted
  // again; LoadBuffers clears the flag when it takes it.
  modeChanged = true;
  return 0;
}

// Draws a checkerboard of 20-pixel squares, opaque white on zeroed pixels. The buffer must hold
// width * height * 4 bytes.
void CVDrawOpenGL::FillDefaultBackground(uint8_t* pixels, int32_t width, int32_t height)
{
  if (!pixels || width <= 0 || height <= 0) return;
  memset(pixels, 0, (size_t)width * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    // Bands of 20 rows alternate: rows 0 to 19 start their squares at x = 0, rows 20 to 39 at x =
    // 20.
    const int32_t offset = ((y / 20) % 2 == 0) ? 0 : 20;
    // Keeps the numerator below from going negative; a picture 20 pixels wide or less gets no
    // squares.
    if (offset >= width - 20) continue;
    // Counts the squares that end before the last column, so the inner loop stays inside the row.
    // Width 100 at offset 0 gives 79 / 40 + 1 = 2 squares, at 0 and 40; width 101 gives 3, the
    // last covering 80 to 99.
    const int32_t n = (width - offset - 21) / 40 + 1;
    uint32_t* row = (uint32_t*)(pixels + (size_t)y * width * 4);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t x = 0; x < 20; ++x) row[offset + i * 40 + x] = 0xFFFFFFFFu;
  }
}

// Makes sure there is a background in memory, then replaces it if the path has changed. Touches no
// texture: BackgroundToTexture must follow for the change to be seen. Runs under SetShader's
// settingsLock, so a SetMode call waits while a file is read.
void CVDrawOpenGL::SetBackgroundFile(const char* path)
{
  const int32_t w = video.bmi.width, h = std::abs(video.bmi.height);
  if (w <= 0 || h <= 0) return;
  const size_t bytes = (size_t)w * h * 4;
  // The checkerboard comes first, whatever the path, so a file that cannot be read still leaves
  // something to show.
  if (!backgroundPixels) {
    backgroundPixels = (uint8_t*)malloc(bytes);
    if (!backgroundPixels) return;
    backgroundWidth = w;
    backgroundHeight = h;
    FillDefaultBackground(backgroundPixels, w, h);
    backgroundLoaded = true;
  }
  if (!path) return;
  if (strcmp(path, backgroundPath) == 0) return;
  // Longer paths do not fit the record: refused rather than cut, so a cut
  // name never opens another file.
  if (strlen(path) >= sizeof(backgroundPath)) {
    ErrOut("Background picture path too long (%d)", (int)strlen(path));
    return;
  }
  // Recorded before the file is opened: SetShader may come here for each picture, and a file that
  // fails is then not opened again every time. The earlier background stays until another path
  // arrives.
  strcpy(backgroundPath, path);
  // An empty path brings the checkerboard back, at the present video size.
  if (!*path) {
    free(backgroundPixels);
    backgroundPixels = (uint8_t*)malloc(bytes);
    // If the allocation fails, the null pointer and this flag keep BackgroundToTexture from
    // uploading, and the next call starts again with the checkerboard.
    backgroundLoaded = false;
    if (!backgroundPixels) return;
    FillDefaultBackground(backgroundPixels, w, h);
    backgroundWidth = w;
    backgroundHeight = h;
    backgroundLoaded = true;
    return;
  }
  MFHANDLE mf = mfOpen(path, 0x80000000u, 1, nullptr, 3, 0, 0x20000u);
  if (!mf) return;
  XJQVIDEO info;
  memset(&info, 0, sizeof(info));
  mfGetFileInfo(&mf, 1, nullptr, &info, nullptr, nullptr);
  XJQVIDEO want = video;
  want.bmi.height = -h; // top-down 32-bit picture of the shown size
  mfSetSysInfo(&mf, 1, nullptr, &want, nullptr, nullptr);
  // The file is read into a buffer of its own, so the present background is given up only after
  // the read has succeeded.
  uint8_t* buf = (uint8_t*)malloc(bytes);
  if (buf) {
    DFRAME shell;
    memset(&shell, 0, sizeof(shell));
    shell.version = DFRAME_RECORD_SIZE;
    shell.flags = 0x10021000u;
    shell.framesLeft = 1;
    shell.position = DFRAME_PLAY_STAMP;
    shell.data = buf;
    shell.capacity = (uint32_t)bytes;
    shell.length = (uint32_t)bytes;
    if (mfReadFrameUnc(&mf, 0, 1, 1, 1, &shell, nullptr, 0) == 0) {
      free(backgroundPixels);
      backgroundPixels = buf;
      // Ownership has passed to backgroundPixels; the null makes the free below harmless. After a
      // failed read that free releases the unused buffer instead.
      buf = nullptr;
      backgroundWidth = w;
      backgroundHeight = h;
      backgroundLoaded = true;
    }
    free(buf);
  }
  mfClose(&mf);
}

// Makes the texture anew from the pixels on each call and needs a current GL context. Leaves unit
// 0 active with no 2D texture bound, so callers bind their samplers afterwards.
void CVDrawOpenGL::BackgroundToTexture()
{
  if (!backgroundLoaded || !backgroundPixels) return;
  glEnable(GL_TEXTURE_2D);
  CheckGLError(__FILE__, __LINE__, "BackgroundToTexture", "glEnable");
  // 0xFFFFFFFF marks that no texture has been made yet.
  if (backgroundTexture != 0xFFFFFFFFu) glDeleteTextures(1, &backgroundTexture);
  glGenTextures(1, &backgroundTexture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, backgroundTexture);
  VDRAW_GLCHECK();
  // The default minifying filter expects mipmaps; with only level 0 defined, the texture would be
  // incomplete and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, backgroundWidth, backgroundHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               backgroundPixels);
  if (glGetError() != GL_NO_ERROR)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, backgroundWidth, backgroundHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 backgroundPixels);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  VDRAW_GLCHECK();
}

// Makes the selector's program current and returns the GL error found on the way, 0 for none;
// ApplyMonitorProgram rebuilds the programs on anything else. Must not be called with settingsLock
// held, as the mutex is not recursive.
uint32_t CVDrawOpenGL::SetShader(int32_t selector)
{
  std::lock_guard<std::mutex> lock(settingsLock);
  const int32_t slot = SlotOf(selector);
  // Without an owner the transfer is 0, which selects the SDR variant below.
  const uint32_t transfer = owner ? owner->DrawColorTransfer() : 0;
  const GLuint prog = VgaShaderProgram(slot, transfer == 1        ? VGA_TRANSFER_PQ
                                             : transfer == 0x4000 ? VGA_TRANSFER_HLG
                                                                  : VGA_TRANSFER_SDR);
  uint32_t result = 0;
  float colour[4];
  auto unit = [&](int n) {
    glActiveTexture(GL_TEXTURE0 + n);
    glEnable(GL_TEXTURE_2D);
  };
  // Set-up for programs that read only the video, on texture unit 0. The program is made current
  // first because glUniform calls write to the current program.
  auto plain = [&](const char* sampler) {
    glUseProgram(prog);
    result = CheckGLError(__FILE__, __LINE__, "SetShader", "glUseProgram");
    glEnable(GL_TEXTURE_2D);
    glUniform1i(Loc(prog, sampler), 0);
    glBindTexture(GL_TEXTURE_2D, m_dwLastProgramTexture);
  };
  // Binds the video to unit 0 and the background to unit 1, and tells the program which of them is
  // the foreground. Unit 0 comes last so that it is the active one on return.
  auto keyedSamplers = [&](int32_t mode) {
    const GLint fg = Loc(prog, VGA_U_FOREGROUND), bg = Loc(prog, VGA_U_BACKGROUND);
    // swapLayers reverses the choice: mode 20 unswapped has the video in front, mode 19 unswapped
    // has it behind, and mode 18 swapped has it in front.
    const bool videoFg = (mode >= 20) != swapLayers; // modes 20-23 read the video as foreground
    if (videoFg) {
      unit(1);
      glUniform1i(bg, 1);
      glBindTexture(GL_TEXTURE_2D, backgroundTexture);
      unit(0);
      glUniform1i(fg, 0);
      glBindTexture(GL_TEXTURE_2D, m_dwLastProgramTexture);
    } else {
      unit(1);
      glUniform1i(fg, 1);
      glBindTexture(GL_TEXTURE_2D, backgroundTexture);
      unit(0);
      glUniform1i(bg, 0);
      glBindTexture(GL_TEXTURE_2D, m_dwLastProgramTexture);
    }
    result = VDRAW_GLCHECK();
  };
  switch (selector) {
  case GS_MONITORMODIFIER_LUMA_ONLY:
    plain(VGA_U_LUMA_TEXTURE);
    break;
  case GS_MONITORMODIFIER_ZEBRA_LUMA:
  case GS_MONITORMODIFIER_ZEBRA_CHROMA:
    plain(VGA_U_TEXTURE);
    glUniform1f(Loc(prog, VGA_U_ZEBRA), zebraLevel);
    break;
  case GS_MONITORMODIFIER_CLIPPING: {
    plain(VGA_U_TEXTURE);
    glUniform1f(Loc(prog, VGA_U_CLIP_HIGH), clipHigh);
    glUniform1f(Loc(prog, VGA_U_CLIP_LOW), clipLow);
    // The inverse turns red, green and blue but keeps alpha: 1, 0, 0, 1 becomes 0, 1, 1, 1.
    glUniform4f(Loc(prog, VGA_U_CLIP_COLOR_INV), 1.0f - clipColour[0], 1.0f - clipColour[1], 1.0f - clipColour[2],
                clipColour[3]);
    glUniform4f(Loc(prog, VGA_U_CLIP_COLOR), clipColour[0], clipColour[1], clipColour[2], clipColour[3]);
    break;
  }
  case GS_MONITORMODIFIER_FOCUS_ASSIST:
    plain(VGA_U_TEXTURE);
    ColourToFloats(focusColour, colour);
    glUniform4fv(Loc(prog, VGA_U_KEY_COLOR), 1, colour);
    break;
  case GS_MONITORMODIFIER_LUT_1D:
  case GS_MONITORMODIFIER_LUT_3D:
    plain(VGA_U_PICTURE);
    break;
  case GS_MONITORMODIFIER_CALIBRATE:
    plain(VGA_U_TEXTURE);
    for (int i = 0; i < 6; ++i) {
      char name[24];
      // The uniforms are numbered 0 to 5 in the order SetMode fills calibration.
      snprintf(name, sizeof(name), VGA_U_CALIB "%d", i);
      glUniform1f(Loc(prog, name), calibration[i]);
    }
    break;
  case GS_MONITORMODIFIER_WEIGHTED:
    plain(VGA_U_TEXTURE);
    glUniform1f(Loc(prog, VGA_U_WEIGHT), weight);
    break;
  case GS_MONITORMODIFIER_WEIGHTED_RGB:
    plain(VGA_U_TEXTURE);
    glUniform1f(Loc(prog, VGA_U_WEIGHT), weightRGB);
    break;
  case GS_MONITORMODIFIER_FLIP_FLOP:
    plain(VGA_U_TEXTURE);
    glUniform1i(Loc(prog, VGA_U_FLIP_H), flipA);
    glUniform1i(Loc(prog, VGA_U_FLIP_V), flipB);
    break;
  case GS_MONITORMODIFIER_NEUTRAL:
    glUseProgram(prog);
    result = CheckGLError(__FILE__, __LINE__, "SetShader", "glUseProgram");
    ColourToFloats(keyColour, colour);
    glUniform4fv(Loc(prog, VGA_U_KEY_COLOR), 1, colour);
    glEnable(GL_TEXTURE_2D);
    glUniform1i(Loc(prog, VGA_U_TEXTURE), 0);
    glUniform1f(Loc(prog, VGA_U_WEIGHT), weight);
    // In this mode the layer swap bit serves as the program's invert switch, as there is no second
    // picture to swap.
    glUniform1i(Loc(prog, "invert"), swapLayers ? 1 : 0);
    glBindTexture(GL_TEXTURE_2D, m_dwLastProgramTexture);
    break;
  case GS_MONITORMODIFIER_OPACITY:
    glUseProgram(prog);
    result = CheckGLError(__FILE__, __LINE__, "SetShader", "glUseProgram");
    glUniform1i(Loc(prog, VGA_U_EXPAND), (GLint)expandLevels);
    glUniform1f(Loc(prog, VGA_U_OPACITY), opacity);
    // The background is made before the samplers are bound, so that the
    // units keep their textures (the rebuild unbinds unit 0).
    SetBackgroundFile(opacityFile.c_str());
    BackgroundToTexture();
    glUseProgram(prog);
    keyedSamplers(18);
    break;
  case GS_MONITORMODIFIER_LUMA_KEY:
  case GS_MONITORMODIFIER_GREENSCREEN_KEY:
  case GS_MONITORMODIFIER_CHROMA_KEY_BASIC:
  case GS_MONITORMODIFIER_CHROMA_KEY_SIMPLE:
  case GS_MONITORMODIFIER_CHROMA_KEY_DESPILL: {
    BackgroundToTexture();
    glUseProgram(prog);
    result = CheckGLError(__FILE__, __LINE__, "SetShader", "glUseProgram");
    const std::string& file = selector == 19   ? lumaKeyFile
                              : selector == 20 ? greenscreenFile
                              : selector == 21 ? basicKeyFile
                                               : keyFile;
    // With nothing loaded, the upload above returned at once, so the background made by the next
    // call is uploaded here for its first use. A picture that replaces a loaded one goes up at the
    // next SetShader.
    const bool first = !backgroundLoaded;
    SetBackgroundFile(file.c_str());
    if (first) {
      BackgroundToTexture();
      glUseProgram(prog);
    }
    if (selector == 19) {
      glUniform1f(Loc(prog, VGA_U_LUMA_LOW), lumaLow);
      glUniform1f(Loc(prog, VGA_U_LUMA_HIGH), lumaHigh);
      glUniform1f(Loc(prog, VGA_U_LUMA_SOFT), lumaSoftness);
    } else if (selector == 21) {
      // The program's colour is a vec3 and its weights floats: give them so.
      ColourToFloats(basicKeyColour, colour);
      glUniform3f(Loc(prog, VGA_U_KEY_COLOR), colour[0], colour[1], colour[2]);
      for (int i = 0; i < 3; ++i) {
        char name[24];
        snprintf(name, sizeof(name), VGA_U_KEY_WEIGHT "%d", i);
        glUniform1f(Loc(prog, name), basicKeyWeights[i]);
      }
    } else if (selector == 22 || selector == 23) {
      ColourToFloats(keyColour, colour);
      glUniform4fv(Loc(prog, VGA_U_KEY_COLOR), 1, colour);
      if (selector == 23) glUniform1i(Loc(prog, VGA_U_DESPILL), despillMode);
    }
    keyedSamplers(selector);
    break;
  }
  default: // every other mode and the half-float selector
    plain(VGA_U_TEXTURE);
    break;
  }
  // Uniforms common to the monitor programs, set after the switch because the chosen program is
  // current by then. The half-float program is left out, and a program of 0 has no uniforms to
  // set.
  if (slot != VGA_SH_ACES && prog) {
    glUniform1i(Loc(prog, VGA_U_EXPAND), (GLint)expandLevels);
    // Luma by the matrix the picture was converted with: an SD picture's
    // luma weighed as HD's is not its Y (a 75 % red bar 16 levels off).
    switch (MatrixCode()) {
    case VDRAW_MATRIX_601:
    case VDRAW_MATRIX_601_FULL: glUniform3f(Loc(prog, VGA_U_LUMA_WEIGHTS), 0.299f, 0.587f, 0.114f); break;
    case VDRAW_MATRIX_2020:
    case VDRAW_MATRIX_2020_FULL: glUniform3f(Loc(prog, VGA_U_LUMA_WEIGHTS), 0.2627f, 0.678f, 0.0593f); break;
    // Any other matrix gets the BT.709 weights. Each of the three sets adds up to 1, so white
    // keeps a luma of 1.
    default: glUniform3f(Loc(prog, VGA_U_LUMA_WEIGHTS), 0.2126f, 0.7152f, 0.0722f); break;
    }
  }
  // LoadBuffers compares this with monitorMode to see whether the program must be applied again.
  lastSelector = selector;
  return result;
}
