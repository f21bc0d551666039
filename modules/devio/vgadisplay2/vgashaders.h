// The display and scope shader programs. Programs are built in the GL
// context current on the calling thread and live in the contexts sharing
// with it: each share group has its own table, which every renderer object
// and the scope engine drawing in that group use.
#pragma once

#include <stdint.h>

#include <functional>

// Slots, in build order. The two weighted slots are never filled.
enum VgaShaderSlot : int32_t {
  VGA_SH_BLUE = 0,
  VGA_SH_CKEYBASE,
  VGA_SH_CKEYDSPL,
  VGA_SH_CHRZEBRA,
  VGA_SH_CLIPPING,
  VGA_SH_COLOR,
  VGA_SH_DRGBPARD,
  VGA_SH_DVECTSCP,
  VGA_SH_EDGE,
  VGA_SH_EXPT,
  VGA_SH_FALSECLR,
  VGA_SH_FLIPFLOP,
  VGA_SH_FOCUSAST,
  VGA_SH_GREEN,
  VGA_SH_GRNSCN_B,
  VGA_SH_GRNSCN_S,
  VGA_SH_HDRPREV,
  VGA_SH_LUMAKEY,
  VGA_SH_LUMAONLY,
  VGA_SH_LUMAZBRA,
  VGA_SH_LUT1DRGB,
  VGA_SH_LUT3DRGB,
  VGA_SH_MONCALIB,
  VGA_SH_OPACITY,
  VGA_SH_RED,
  VGA_SH_SHOWALPH,
  VGA_SH_ACES,
  VGA_SH_NEUTRAL,
  VGA_SH_LIGHTING,
  VGA_SH_DIAMOND,
  VGA_SH_RGBSPEAR,
  VGA_SH_AROWHEAD,
  VGA_SH_LQVECTOR,
  VGA_SH_COLORCUB,
  VGA_SH_WEIGHTED,     // never built
  VGA_SH_WEIGHTED_RGB, // never built
  VGA_SH_COUNT
};

// Uniform names the programs and their callers share.
#define VGA_U_TEXTURE "texture"          // picture sampler, unit 0
#define VGA_U_LUMA_TEXTURE "lumaTexture" // picture sampler of lumaonly
#define VGA_U_PICTURE "picture"          // picture sampler of the LUT programs
#define VGA_U_LUT1D "lut1d"
#define VGA_U_LUT3D "lut3d"
#define VGA_U_EXPAND "expandLevels"      // 1: show full levels; 0: legal-range levels
#define VGA_U_LUMA_WEIGHTS "lumaWeights" // R, G, B weights of the picture's matrix
#define VGA_U_ZEBRA "zebraLevel"
#define VGA_U_CLIP_COLOR "clipColor"
#define VGA_U_CLIP_COLOR_INV "clipColorInv"
#define VGA_U_CLIP_HIGH "clipHigh"
#define VGA_U_CLIP_LOW "clipLow"
#define VGA_U_KEY_COLOR "keyColor"
#define VGA_U_CALIB "calib"              // calib0 .. calib5
#define VGA_U_FLIP_H "flipH"
#define VGA_U_FLIP_V "flipV"
#define VGA_U_OPACITY "opacity"
#define VGA_U_FOREGROUND "foreground"
#define VGA_U_BACKGROUND "background"
#define VGA_U_LUMA_LOW "lumaLow"
#define VGA_U_LUMA_HIGH "lumaHigh"
#define VGA_U_LUMA_SOFT "lumaSoftness"
#define VGA_U_KEY_WEIGHT "keyWeight"     // keyWeight0 .. keyWeight2
#define VGA_U_DESPILL "despillMode"
#define VGA_U_WEIGHT "weight"

struct VgaShaderSource {
  const char* name;     // short name, used in log lines
  const char* fragment; // GLSL 1.20
  const char* vertex;
};
// The transfer a display program shows: SDR as it is, or PQ / HLG
// tone-mapped onto an SDR display (each its own build of the program).
enum VgaTransfer : int32_t { VGA_TRANSFER_SDR, VGA_TRANSFER_PQ, VGA_TRANSFER_HLG, VGA_TRANSFER_COUNT };

// The built-in sources of a slot; null name for the weighted slots, and for
// a tone-mapped variant of a slot that has none (scopes, aces).
const VgaShaderSource& VgaShaderSourceOf(int32_t slot, VgaTransfer transfer = VGA_TRANSFER_SDR);
// Whether the slot has tone-mapped variants.
bool VgaShaderToneMaps(int32_t slot);

// The program name in a slot (0 = none, or the table not built). Each
// program, tone-mapped variants too, is built on the current context the
// first time it is asked for once the table has been built; a slot without
// variants answers its SDR program.
uint32_t VgaShaderProgram(int32_t slot, VgaTransfer transfer = VGA_TRANSFER_SDR);

// An identity of the current context's share group, never given to another
// group (a new group at a freed one's address gets a new one); 0 without a
// current context. GL names made under one identity are valid only under it.
uint64_t VgaCurrentGroupId();

// Calls fn when the current context's share group ends: on the thread that
// ends it, after its last context is let go and before the driver frees the
// group's objects, so a buffer mapped in the group can be given up (it must
// not be written after). Nothing without a current context.
void VgaWhenGroupEnds(std::function<void()> fn);

// GL names an object made in a group that is not current when it lets them
// go: they are deleted by the next VgaDeleteOrphans in that group, or go
// with the group.
enum VgaGLKind : uint8_t { VGA_GL_BUFFER, VGA_GL_PROGRAM, VGA_GL_SHADER, VGA_GL_TEXTURE };
void VgaOrphanGLName(uint64_t group, VgaGLKind kind, uint32_t name);
// Deletes the current group's orphaned names.
void VgaDeleteOrphans();

// Empties the current group's table and builds it again: each program is
// compiled when first asked for (VgaShaderProgram). Always 0: a program
// whose stage failed still takes its slot.
extern "C" int32_t kvDevioCompileShaders(void);
// Empties the table, deleting every program (and its attached shaders).
int32_t DeleteShaderPrograms(void);
