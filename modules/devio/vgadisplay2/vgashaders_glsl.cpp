// GLSL 1.20 sources of the display and scope programs. The display programs
// read the converted picture (full-range RGB) and share a prelude with the
// level and transfer switches every renderer program declares.
#include "vgashaders.h"

#include <stddef.h>

#include <string>

namespace {

// A fragment stage: shared pieces in order, then the program's own text.
struct Parts {
  const char* pieces[4];
  const char* body;
};

const char* const kVersion = "#version 120\n";

// Pass-through vertex stage: texture coordinate 0 and the fixed transform.
const char* const kVertex = R"(#version 120
void main() {
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_FrontColor = gl_Color;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// Shared by every display program but aces. lumaWeights are the picture's
// matrix's (the RGB was converted by it), so that luma() gives back the
// picture's own Y. expandLevels 1 shows the
// picture's levels expanded to full range, as converted; 0 packs them back
// into legal range (16-235) for a monitor that expects video levels. PQ and
// HLG pictures are tone-mapped onto an SDR display by a variant of each
// program built with VGA_TONE_MAP_PQ or VGA_TONE_MAP_HLG defined: the
// software renderer evaluates both sides of a branch on a uniform, so
// leaving the curves in the SDR program would cost every picture their pows.
const char* const kPrelude = R"(#version 120
uniform int expandLevels = 1;
uniform vec3 lumaWeights = vec3(0.2126, 0.7152, 0.0722);
float luma(vec3 c) { return dot(c, lumaWeights); }
vec3 pqToSdr(vec3 e) {
  vec3 p = pow(max(e, 0.0), vec3(1.0 / 78.84375));
  vec3 l = pow(max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p), vec3(1.0 / 0.1593017578125));
  vec3 n = l * 100.0;                 // 1.0 = 100 cd/m2 reference white
  return pow(n / (1.0 + n * 0.1), vec3(1.0 / 2.4));
}
vec3 hlgToSdr(vec3 e) {
  vec3 lo = e * e / 3.0;
  vec3 hi = (exp((e - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
  vec3 l = mix(lo, hi, step(0.5, e));
  return pow(clamp(l * 2.0, 0.0, 1.0), vec3(1.0 / 2.4));
}
vec3 shown(vec3 c) {
#if defined(VGA_TONE_MAP_PQ)
  c = pqToSdr(c);
#elif defined(VGA_TONE_MAP_HLG)
  c = hlgToSdr(c);
#endif
  if (expandLevels == 0) c = c * (219.0 / 255.0) + 16.0 / 255.0;
  return c;
}
vec4 finish(vec3 c) { return vec4(shown(clamp(c, 0.0, 1.0)), 1.0); }
)";

const char* const kPicture = "uniform sampler2D texture;\nvec4 pic(vec2 t) { return texture2D(texture, t); }\n";
const char* const kKeyed = "uniform sampler2D foreground;\nuniform sampler2D background;\n";
const char* const kStripes = "bool stripe() { return mod(gl_FragCoord.x + gl_FragCoord.y, 8.0) < 4.0; }\n";

const Parts kColor = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() { gl_FragColor = finish(pic(gl_TexCoord[0].st).rgb); }
)"};

const Parts kLumaOnly = {{kPrelude, nullptr, nullptr, nullptr}, R"(
uniform sampler2D lumaTexture;
void main() { float y = luma(texture2D(lumaTexture, gl_TexCoord[0].st).rgb); gl_FragColor = finish(vec3(y)); }
)"};

const Parts kRed = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() { gl_FragColor = finish(vec3(pic(gl_TexCoord[0].st).r)); }
)"};
const Parts kGreen = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() { gl_FragColor = finish(vec3(pic(gl_TexCoord[0].st).g)); }
)"};
const Parts kBlue = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() { gl_FragColor = finish(vec3(pic(gl_TexCoord[0].st).b)); }
)"};

const Parts kLumaZebra = {{kPrelude, kPicture, kStripes, nullptr}, R"(
uniform float zebraLevel = 0.83;
void main() {
  vec3 c = pic(gl_TexCoord[0].st).rgb;
  if (luma(c) >= zebraLevel && stripe()) c = vec3(0.0);
  gl_FragColor = finish(c);
}
)"};

const Parts kChromaZebra = {{kPrelude, kPicture, kStripes, nullptr}, R"(
uniform float zebraLevel = 0.75;
void main() {
  vec3 c = pic(gl_TexCoord[0].st).rgb;
  float y = luma(c);
  // Cb and Cr on the picture's own matrix's scale (1.8556 and 1.5748 for HD).
  float cb = (c.b - y) / (2.0 * (1.0 - lumaWeights.b)), cr = (c.r - y) / (2.0 * (1.0 - lumaWeights.r));
  if (2.0 * sqrt(cb * cb + cr * cr) >= zebraLevel && stripe()) c = vec3(0.0);
  gl_FragColor = finish(c);
}
)"};

const Parts kClipping = {{kPrelude, kPicture, nullptr, nullptr}, R"(
uniform vec4 clipColor;
uniform vec4 clipColorInv;
uniform float clipHigh = 0.82;
uniform float clipLow = 0.05;
void main() {
  vec3 c = pic(gl_TexCoord[0].st).rgb;
  float y = luma(c);
  if (y > clipHigh) c = mix(c, clipColor.rgb, clipColor.a);
  else if (y < clipLow) c = mix(c, clipColorInv.rgb, clipColorInv.a);
  gl_FragColor = finish(c);
}
)"};

const char* const kSobel = R"(
float sobel(vec2 t) {
  vec2 d = vec2(abs(dFdx(t.s)), abs(dFdy(t.t)));
  float tl = luma(pic(t + vec2(-d.x, -d.y)).rgb), tc = luma(pic(t + vec2(0.0, -d.y)).rgb), tr = luma(pic(t + vec2(d.x, -d.y)).rgb);
  float ml = luma(pic(t + vec2(-d.x, 0.0)).rgb), mr = luma(pic(t + vec2(d.x, 0.0)).rgb);
  float bl = luma(pic(t + vec2(-d.x, d.y)).rgb), bc = luma(pic(t + vec2(0.0, d.y)).rgb), br = luma(pic(t + vec2(d.x, d.y)).rgb);
  float gx = tr + 2.0 * mr + br - tl - 2.0 * ml - bl;
  float gy = bl + 2.0 * bc + br - tl - 2.0 * tc - tr;
  return sqrt(gx * gx + gy * gy);
}
)";

const Parts kEdge = {{kPrelude, kPicture, kSobel, nullptr}, R"(
void main() { gl_FragColor = finish(vec3(sobel(gl_TexCoord[0].st))); }
)"};

// Exposure steps: luma in ten grey bands.
const Parts kExposure = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() { float y = luma(pic(gl_TexCoord[0].st).rgb); gl_FragColor = finish(vec3(floor(y * 10.0) / 9.0)); }
)"};

const Parts kFocus = {{kPrelude, kPicture, kSobel, nullptr}, R"(
uniform vec4 keyColor = vec4(1.0, 0.0, 0.0, 1.0);
void main() {
  vec2 t = gl_TexCoord[0].st;
  vec3 c = pic(t).rgb;
  if (sobel(t) > 0.35) c = keyColor.rgb;
  gl_FragColor = finish(c);
}
)"};

const Parts kLut1D = {{kPrelude, nullptr, nullptr, nullptr}, R"(
uniform sampler2D picture;
uniform sampler1D lut1d;
void main() {
  vec3 c = texture2D(picture, gl_TexCoord[0].st).rgb;
  gl_FragColor = finish(vec3(texture1D(lut1d, c.r).r, texture1D(lut1d, c.g).g, texture1D(lut1d, c.b).b));
}
)"};

const Parts kLut3D = {{kPrelude, nullptr, nullptr, nullptr}, R"(
uniform sampler2D picture;
uniform sampler3D lut3d;
void main() { gl_FragColor = finish(texture3D(lut3d, texture2D(picture, gl_TexCoord[0].st).rgb).rgb); }
)"};

// Calibration: gains (calib0..2), lift (calib3), gamma (calib5, 2.2 = none).
const Parts kCalibrate = {{kPrelude, kPicture, nullptr, nullptr}, R"(
uniform float calib0 = 1.0;
uniform float calib1 = 1.0;
uniform float calib2 = 1.0;
uniform float calib3 = 0.0;
uniform float calib4 = 0.0;
uniform float calib5 = 2.2;
void main() {
  vec3 c = pic(gl_TexCoord[0].st).rgb * vec3(calib0, calib1, calib2) + vec3(calib3);
  float g = calib5 > 0.0 ? 2.2 / calib5 : 1.0;
  gl_FragColor = finish(pow(max(c, 0.0), vec3(g)));
}
)"};

// HLG false colour: bands of the HLG signal level.
const Parts kHdrPreview = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() {
  float y = luma(pic(gl_TexCoord[0].st).rgb);
  vec3 c = vec3(y * 0.6);
  if (y > 0.9) c = vec3(1.0, 0.0, 0.0);
  else if (y > 0.75) c = vec3(1.0, 1.0, 0.0);
  else if (y > 0.5) c = vec3(0.0, 1.0, 0.0);
  else if (y < 0.05) c = vec3(0.0, 0.0, 1.0);
  gl_FragColor = finish(c);
}
)"};

const Parts kFlipFlop = {{kPrelude, kPicture, nullptr, nullptr}, R"(
uniform bool flipH;
uniform bool flipV;
void main() {
  vec2 t = gl_TexCoord[0].st;
  if (flipH) t.s = 1.0 - t.s;
  if (flipV) t.t = 1.0 - t.t;
  gl_FragColor = finish(pic(t).rgb);
}
)"};

const Parts kShowAlpha = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() { gl_FragColor = finish(vec3(pic(gl_TexCoord[0].st).a)); }
)"};

const Parts kOpacity = {{kPrelude, kKeyed, nullptr, nullptr}, R"(
uniform float opacity = 0.5;
void main() {
  vec2 t = gl_TexCoord[0].st;
  gl_FragColor = finish(mix(texture2D(background, t).rgb, texture2D(foreground, t).rgb, opacity));
}
)"};

const Parts kLumaKey = {{kPrelude, kKeyed, nullptr, nullptr}, R"(
uniform float lumaLow = 0.0;
uniform float lumaHigh = 0.1;
uniform float lumaSoftness = 0.05;
void main() {
  vec2 t = gl_TexCoord[0].st;
  vec3 f = texture2D(foreground, t).rgb;
  float y = luma(f);
  float k = smoothstep(lumaLow - lumaSoftness, lumaLow, y) * (1.0 - smoothstep(lumaHigh, lumaHigh + lumaSoftness, y));
  gl_FragColor = finish(mix(f, texture2D(background, t).rgb, k));
}
)"};

const Parts kGreenBasic = {{kPrelude, kKeyed, nullptr, nullptr}, R"(
void main() {
  vec2 t = gl_TexCoord[0].st;
  vec3 f = texture2D(foreground, t).rgb;
  float k = clamp((f.g - max(f.r, f.b)) * 4.0, 0.0, 1.0);
  gl_FragColor = finish(mix(f, texture2D(background, t).rgb, k));
}
)"};

const char* const kChroma = "vec2 chroma(vec3 c) { float y = luma(c); return vec2((c.b - y) / 1.8556, (c.r - y) / 1.5748); }\n";

const Parts kKeyBasic = {{kPrelude, kKeyed, kChroma, nullptr}, R"(
uniform vec3 keyColor = vec3(0.0, 1.0, 0.0);
uniform float keyWeight0 = 6.0;
uniform float keyWeight1 = 2.0;
uniform float keyWeight2 = 7.0;
void main() {
  vec2 t = gl_TexCoord[0].st;
  vec3 f = texture2D(foreground, t).rgb;
  vec2 d = chroma(f) - chroma(keyColor);
  float dist = sqrt(keyWeight0 * d.x * d.x + keyWeight1 * d.y * d.y) * keyWeight2 * 0.1;
  gl_FragColor = finish(mix(texture2D(background, t).rgb, f, clamp(dist * 4.0 - 0.5, 0.0, 1.0)));
}
)"};

const Parts kKeySimple = {{kPrelude, kKeyed, kChroma, nullptr}, R"(
uniform vec4 keyColor = vec4(0.0, 1.0, 0.0, 1.0);
void main() {
  vec2 t = gl_TexCoord[0].st;
  vec3 f = texture2D(foreground, t).rgb;
  float dist = length(chroma(f) - chroma(keyColor.rgb));
  gl_FragColor = finish(mix(texture2D(background, t).rgb, f, smoothstep(0.08, 0.2, dist)));
}
)"};

const Parts kKeyDespill = {{kPrelude, kKeyed, kChroma, nullptr}, R"(
uniform vec4 keyColor = vec4(0.0, 1.0, 0.0, 1.0);
uniform int despillMode = 1;
void main() {
  vec2 t = gl_TexCoord[0].st;
  vec3 f = texture2D(foreground, t).rgb;
  float dist = length(chroma(f) - chroma(keyColor.rgb));
  if (despillMode == 1) f.g = min(f.g, max(f.r, f.b));      // green spill
  else if (despillMode == 2) f.b = min(f.b, max(f.r, f.g)); // blue spill
  gl_FragColor = finish(mix(texture2D(background, t).rgb, f, smoothstep(0.08, 0.2, dist)));
}
)"};

// False colour by luma level (IRE bands).
const Parts kFalseColour = {{kPrelude, kPicture, nullptr, nullptr}, R"(
void main() {
  float y = luma(pic(gl_TexCoord[0].st).rgb);
  vec3 c = vec3(y);
  if (y < 0.02) c = vec3(0.5, 0.0, 0.5);
  else if (y < 0.1) c = vec3(0.0, 0.0, 1.0);
  else if (y < 0.2) c = vec3(0.0, 0.5, 1.0);
  else if (y > 0.99) c = vec3(1.0, 0.0, 0.0);
  else if (y > 0.93) c = vec3(1.0, 0.5, 0.0);
  else if (y > 0.8) c = vec3(1.0, 1.0, 0.0);
  else if (y > 0.42 && y < 0.52) c = vec3(0.0, 1.0, 0.0);
  else if (y > 0.6 && y < 0.7) c = vec3(1.0, 0.6, 0.7);
  gl_FragColor = finish(c);
}
)"};

// Neutral: takes the cast of the key colour out of the picture.
const Parts kNeutral = {{kPrelude, kPicture, nullptr, nullptr}, R"(
uniform float weight = 0.1;
uniform vec4 keyColor = vec4(0.5, 0.5, 0.5, 1.0);
void main() {
  vec3 c = pic(gl_TexCoord[0].st).rgb;
  vec3 tint = keyColor.rgb - vec3(luma(keyColor.rgb));
  gl_FragColor = finish(c - tint * weight * 10.0);
}
)"};

// Half-float ACES pictures: linear light tone-mapped for display.
const Parts kAces = {{kVersion, nullptr, nullptr, nullptr}, R"(
uniform sampler2D texture;
void main() {
  vec3 l = max(texture2D(texture, gl_TexCoord[0].st).rgb, 0.0);
  vec3 m = (l * (2.51 * l + 0.03)) / (l * (2.43 * l + 0.59) + 0.14);
  gl_FragColor = vec4(pow(clamp(m, 0.0, 1.0), vec3(1.0 / 2.2)), 1.0);
}
)"};

// Scope programs. Each is drawn as one point per sample of the plane
// texture bound for it (kvDevioDrawScopePoints): the vertex shader reads
// the sample and places the point where the scope shows that value, and
// additive blending sums the hits into the trace. Positions are pixels of
// the viewport (viewSize), laid out as the graticule records of the same
// picture size lay theirs out. codeScale turns a texture value into a code
// fraction of the full range (1 for 8-bit samples; 16-bit samples hold
// 10-bit codes shifted left by 6); codeMax is 255 or 1023.
const char* const kScopeFragment = R"(#version 120
varying vec4 traceColour;
void main() { gl_FragColor = traceColour; }
)";

const char* const kScopeCommon = R"(#version 120
uniform float intensity;
uniform int texWidth;
uniform int picHeight;
uniform vec2 viewSize;
uniform float codeScale;
uniform float codeMax;
varying vec4 traceColour;
vec4 place(float x, float yTop) {
  return vec4((x + 0.5) / viewSize.x * 2.0 - 1.0, 1.0 - (yTop + 0.5) / viewSize.y * 2.0, 0.0, 1.0);
}
vec4 offscreen() { return vec4(2.0, 2.0, 2.0, 1.0); }
float glow() { return clamp(intensity, 0.02, 1.0) * 0.25; }
float code(sampler2D t, vec2 at) { return clamp(texture2DLod(t, at, 0.0).r * codeScale, 0.0, 1.0); }
)";

// Vectorscope: Cb along x, Cr up, on the circle of the vector graticule
// (diameter, margins and radius as its builders work them out).
const char* const kScopeVectorVertex = R"(
uniform sampler2D vectorTexture;
uniform int vectorOption;
uniform float vectorGain;
uniform int activeLeft;
uniform int activeRight;
uniform int displayMode;
uniform int vectorMatrix;
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  float tw = float(texWidth), h = float(picHeight);
  if (i < float(activeLeft) || i >= float(activeRight)) { gl_Position = offscreen(); return; }
  float k = codeMax / 255.0;
  float cb = (code(vectorTexture, vec2((i + 0.5) / tw, (j + 0.5) / (2.0 * h))) * codeMax - 128.0 * k) / (224.0 * k);
  float cr = (code(vectorTexture, vec2((i + 0.5) / tw, (j + h + 0.5) / (2.0 * h))) * codeMax - 128.0 * k) / (224.0 * k);
  float factor = vectorMatrix == 1 ? 0.98 : 0.9;
  float m = min(floor(viewSize.x / 2.0) * 2.0, floor(viewSize.y / 2.0) * 2.0);
  float D = floor(m * factor);
  float lm = floor((viewSize.x - D) / 2.0), tm = floor((viewSize.y - D) / 2.0);
  float hd = floor(D / 2.0);
  float cx = lm + hd, cy = tm + hd;
  float r = vectorMatrix == 1 ? hd - floor(D / 20.0) : hd;
  float full = vectorMatrix == 1 ? 0.559 : 0.570; // chroma magnitude at the circle
  float g = vectorGain * r / full;
  gl_Position = place(floor(cx + cb * g), floor(cy - cr * g));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * vec3(0.6, 1.0, 0.6), 1.0);
}
)";

// Waveform and RGB waveform: each sample at its column of the scale area
// and at the height of its code on the scale the waveform graticule of the
// same picture size draws (stacked rows, one graticule for luma only or
// overlay, or the parade's columns). Y'CbCr codes sit on the 10-bit video
// scale (8-bit codes are a quarter of it), RGB codes on their full range.
const char* const kScopeParadeVertex = R"(
uniform sampler2D texture;
uniform int drawOption;
uniform int traceMode;
uniform int zoomCode;
uniform int planeSelect;
uniform int planeKind;
uniform float traceScale;
uniform float traceOffset;
uniform float traceGain;
uniform int tintTrace;
uniform int separateTraces;
uniform float levelLow;
uniform float levelHigh;
uniform int lumaOnly;
uniform float pqFactor;
// 1 PQ, 2 HLG: the luma trace follows the luminance scale of the graticule.
uniform int transferScale;
// An overlay built as a parade (the three traces on the parade's luma
// scale across the whole width) rather than as one stacked graticule.
uniform int overlayParade;
// Where the PQ or HLG scale of the graticule puts 10-bit code v, for the
// single (layout 0), parade (1) or top stacked row (2) layout.
float hdrRow(float v, float H, int layout) {
  float h0 = layout == 0 ? floor(0.9 * H) - mod(floor(0.9 * H), 2.0) : layout == 1 ? H : floor(floor(H / 3.0) * 0.9);
  bool pq = transferScale == 1;
  float g = floor(h0 * ((pq && layout == 1) ? 0.9090909090909091 : 0.8888888888888888));
  float m = layout == 2 ? (H - 3.0 * g) * 0.25 : (H - g) * 0.5;
  float e = g * 84.0 / 1023.0;
  if (!pq) {
    float b = g * 875.0 / 1023.0;
    return floor(floor(e + floor(m)) + b) - (v - 64.0) * b / 876.0;
  }
  float k = 64.0 * pqFactor, r = 940.0 / pqFactor - k, b = (939.0 - floor(k)) * g / 1023.0;
  return floor(floor(e + floor(m)) + b) - (v - k) * b / r;
}
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  float tw = float(texWidth), h = float(picHeight);
  float u = code(texture, vec2((i + 0.5) / tw, (j + 0.5) / h));
  float v = codeMax < 256.0 ? u * 1020.0 : u * 1023.0;
  int plane = planeSelect - (planeSelect / 1000) * 1000;
  float W = viewSize.x, H = viewSize.y;
  float w = floor(0.8 * W), L = floor((W - w) / 2.0), third = floor(w / 3.0);
  float along = (i + 0.5) / tw;
  bool hdr = planeKind == 1 && transferScale != 0;
  float x, y;
  if (planeKind == 1 && ((traceMode == 1 && lumaOnly == 0) || (traceMode == 3 && overlayParade != 0))) {
    // The parade's luma column (or, overlaid, the whole width) carries the
    // luma scale, its code-64 row the chroma columns' too.
    bool overlay = traceMode == 3;
    float g = floor(0.9 * H);
    float y0 = hdr ? hdrRow(transferScale == 1 ? 64.0 * pqFactor : 64.0, H, 1) : floor(floor(H / 2.0) + g * 438.0 / 1023.0) - 1.0;
    y = y0 - (v - 64.0) * g / 1023.0;
    if (hdr && (plane == 0 || overlay)) y = hdrRow(v, H, 1);
    x = overlay ? L + along * w : L + float(plane) * third + along * third;
  } else if (traceMode == 1 && lumaOnly == 0) {
    float g2 = floor(floor(0.9 * H) * 0.8888888888888888);
    y = floor(H / 2.0) - floor(g2 / 2.0) + g2 * (1.0 - u);
    x = L + float(plane) * third + along * third;
  } else {
    bool single = traceMode != 0;
    bool overlay = traceMode == 3;
    float c = single ? floor(0.9 * H) : floor(floor(H / 3.0) * 0.9);
    float g = floor(c * 0.8888888888888888);
    float top = single ? floor(H / 2.0) - floor(g * 0.5) : floor((H - 3.0 * g) * 0.25);
    if (!single) top += float(plane) * floor((H - 3.0 * g) * 0.25 + g);
    if (planeKind == 0) {
      y = top + g * (1.0 - u);
    } else if (plane == 0 || overlay) {
      // Overlaid traces share the luma scale.
      float z = zoomCode == 1026 ? 2.0 : zoomCode == 2050 ? 3.0 : zoomCode == 4194 ? 4.0 : 1.0;
      float k = z == 2.0 ? 0.8333333333 : z == 3.0 ? 0.6666666666 : z == 4.0 ? 0.5 : 1.0;
      y = floor(top + g * 84.0 / 1023.0 * z) + (940.0 - v) / 876.0 * (g * 875.0 / 1023.0) * k;
      if (hdr) y = hdrRow(v, H, single ? 0 : 2);
    } else {
      y = floor(g * 64.0 / 1023.0 + top) + (960.0 - v) / 896.0 * (g * 895.0 / 1023.0);
    }
    x = L + along * w;
  }
  gl_Position = place(floor(x), floor(y));
  gl_PointSize = 1.0;
  vec3 c = vec3(0.7, 1.0, 0.7);
  if (tintTrace == 1) {
    if (planeKind == 0) c = plane == 0 ? vec3(1.0, 0.2, 0.2) : plane == 1 ? vec3(0.2, 1.0, 0.2) : vec3(0.3, 0.3, 1.0);
    else c = plane == 0 ? vec3(0.8, 1.0, 0.8) : plane == 1 ? vec3(0.4, 0.4, 1.0) : vec3(1.0, 0.4, 0.4);
  }
  traceColour = vec4(glow() * (0.3 + 0.7 * c), 1.0); // a black sample still shows
}
)";

// Y/Cb/Cr vector (lightning): black in the middle of the graticule's
// scale area, luma up with Cb across and luma down with Cr across. The
// texture holds the whole buffer (Y, then Cb, then Cr, rows of its own
// width); the even pixel of each pair draws its Cb point, the odd one its
// Cr point. A texture without the chroma planes draws the luma alone on
// the centre line.
const char* const kScopeLightingVertex = R"(
uniform sampler2D texture;
uniform int planeSelect;
uniform int drawOption;
uniform float traceGain;
uniform int displayMode;
uniform int texHeight;
uniform int picWidth;
uniform float lightningScale;
vec2 texel(float n, float tw, float th) { return vec2((mod(n, tw) + 0.5) / tw, (floor(n / tw) + 0.5) / th); }
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  float tw = float(texWidth), th = float(texHeight), h = float(picHeight), pw = float(picWidth);
  float q = codeMax < 256.0 ? 1.0 : 4.0;
  float W = viewSize.x, H = viewSize.y;
  float Bh = floor(0.8 * H), Tq = floor((H - Bh) / 2.0), Bw = floor(0.8 * W), Lq = floor((W - Bw) / 2.0);
  float cx = Lq + 0.5 * Bw, cy = Tq + 0.5 * Bh;
  float s = lightningScale > 0.0 ? lightningScale : 0.75;
  float n = j * pw + i;
  float l = (code(texture, texel(n, tw, th)) * codeMax / q - 16.0) / 219.0;
  float x = cx, y = cy - 0.5 * l * s * Bh;
  if (i < pw && tw * th >= 2.0 * pw * h) {
    bool cr = mod(i, 2.0) >= 1.0;
    float m = pw * h + j * floor(pw / 2.0) + floor(i / 2.0) + (cr ? floor(pw / 2.0) * h : 0.0);
    float c = (code(texture, texel(m, tw, th)) * codeMax / q - 128.0) / 224.0;
    x = cx + 0.88 * c * s * Bw;
    y = cr ? cy + 0.5 * l * s * Bh : cy - 0.5 * l * s * Bh;
  } else if (i >= pw) {
    gl_Position = offscreen();
    return;
  }
  gl_Position = place(floor(x), floor(y));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * vec3(0.7, 1.0, 0.7), 1.0);
}
)";

// Diamond and RGB spearhead: one interleaved RGB texture.
// Diamond: the upper diamond of the graticule for plane 0 (red against
// green: R + G up from the black point between the diamonds, R - G across),
// the lower one for plane 1 (blue against green, downwards), on the solid
// diamonds of the diamond graticule of the same picture size.
const char* const kScopeDiamondVertex = R"(
uniform sampler2D texture;
uniform int planeSelect;
uniform int drawOption;
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  if (planeSelect > 1) { gl_Position = offscreen(); return; }
  vec3 c = clamp(texture2DLod(texture, vec2((i + 0.5) / float(texWidth), (j + 0.5) / float(picHeight)), 0.0).rgb, 0.0, 1.0);
  float W = viewSize.x, H = viewSize.y;
  float cw = floor(0.8 * W);
  float d = W - cw < 14.0 ? 7.0 : floor((W - cw) / 2.0);
  float xl = 2.0 * d, xc = 2.0 * d + floor((cw - 2.0 * d) / 2.0), xr = cw - mod(cw, 2.0);
  float h = floor(0.9 * H), m = floor((H - h) / 2.0), q = max(floor(h / 4.0), 7.0);
  // The solid (inner) diamonds hold the legal colours: black at yc, the
  // side corners half way, full white at their far points.
  float yc = m + 2.0 * q;
  float inset = 0.4 * m, ix = inset * max(W / H, 1.0);
  float xa = 2.0 * d + ix, xb = xr - ix;
  float span = 2.0 * q - inset;
  float other = planeSelect == 0 ? c.r : c.b;
  float diff = other - c.g;
  float x = xc + diff * (diff >= 0.0 ? xb - xc : xc - xa);
  float y = planeSelect == 0 ? yc - 0.5 * (other + c.g) * span : yc + 0.5 * (other + c.g) * span;
  gl_Position = place(floor(x), floor(y));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * (0.3 + 0.7 * c), 1.0); // a black sample still shows
}
)";

// RGB spearhead: lightness (max + min) / 2 along the base of its
// graticule's triangle from black at the left corner to white at the
// right, chroma max - min up to the apex (the pure colours); the value and
// saturation lines of the graticule follow from the same placement.
const char* const kScopeSpearVertex = R"(
uniform sampler2D texture;
uniform int planeSelect;
uniform int drawOption;
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  if (planeSelect != 0) { gl_Position = offscreen(); return; }
  vec3 c = clamp(texture2DLod(texture, vec2((i + 0.5) / float(texWidth), (j + 0.5) / float(picHeight)), 0.0).rgb, 0.0, 1.0);
  float W = viewSize.x, H = viewSize.y;
  float cw = floor(0.7 * W), d = floor((W - cw) / 2.0);
  float h = floor(0.75 * H), o = floor((H - h) / 2.0), l = h + o;
  float lo = min(c.r, min(c.g, c.b)), hi = max(c.r, max(c.g, c.b));
  float x = d + cw * 0.5 * (hi + lo);
  float y = l - h * (hi - lo);
  gl_Position = place(floor(x), floor(y));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * (0.3 + 0.7 * c), 1.0); // a black sample still shows
}
)";

// Arrowhead and luma-qualified vector read Y, Cb and Cr of one picture
// pixel from a texture of the whole buffer (Y, then Cb, then Cr, rows of
// the texture's own width), as the lightning display does. A texture
// without the chroma planes gives the luma with no chroma.
const char* const kScopeYccRead = R"(
uniform sampler2D texture;
uniform int planeSelect;
uniform int drawOption;
uniform float traceGain;
uniform int texHeight;
uniform int picWidth;
vec2 texel(float n, float tw, float th) { return vec2((mod(n, tw) + 0.5) / tw, (floor(n / tw) + 0.5) / th); }
// Y in 0..1 of the video range, Cb and Cr in -0.5..0.5; w = 1 when the
// texture held the chroma.
vec4 pixelYcc(float i, float j) {
  float tw = float(texWidth), th = float(texHeight), h = float(picHeight), pw = float(picWidth);
  float q = codeMax < 256.0 ? 1.0 : 4.0;
  float y = (code(texture, texel(j * pw + i, tw, th)) * codeMax / q - 16.0) / 219.0;
  if (tw * th < 2.0 * pw * h) return vec4(y, 0.0, 0.0, 0.0);
  float hw = floor(pw / 2.0);
  float m = pw * h + j * hw + floor(i / 2.0);
  float cb = (code(texture, texel(m, tw, th)) * codeMax / q - 128.0) / 224.0;
  float cr = (code(texture, texel(m + hw * h, tw, th)) * codeMax / q - 128.0) / 224.0;
  return vec4(y, cb, cr, 1.0);
}
)";

// Arrowhead: the composite signal an encoder would make of the pixel.
// Y'CbCr is read back to R'G'B' with the picture's own matrix
// (vectorMatrix: 0 BT.601, 1 BT.709, 2 BT.2020); composite luma
// (0.299 R + 0.587 G + 0.114 B) runs up from the graticule's base line
// (black) to its apex (white), the subcarrier amplitude of U = 0.492 (B - Y)
// and V = 0.877 (R - Y) across, mirrored: the even pixel of a pair to the
// left of the centre line, the odd one to the right. The slanted sides are
// where luma plus subcarrier reaches 100 %, so a legal composite signal
// (75 % bars at most) stays inside the arrowhead.
const char* const kScopeArrowVertex = R"(
uniform int vectorMatrix;
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  if (planeSelect != 0 || i >= float(picWidth)) { gl_Position = offscreen(); return; }
  vec4 p = pixelYcc(i, j);
  vec2 k = vectorMatrix == 1 ? vec2(0.2126, 0.0722) : vectorMatrix == 2 ? vec2(0.2627, 0.0593) : vec2(0.299, 0.114);
  float r = p.x + 2.0 * (1.0 - k.x) * p.z, b = p.x + 2.0 * (1.0 - k.y) * p.y;
  float g = (p.x - k.x * r - k.y * b) / (1.0 - k.x - k.y);
  float ly = 0.299 * r + 0.587 * g + 0.114 * b;
  float W = viewSize.x, H = viewSize.y;
  float c = floor(0.9 * H), d = floor(0.8 * W), e = floor((W - d) / 2.0), apex = floor((H - c) / 2.0);
  float hl = floor(d / 2.0), xc = e + hl;
  // Luma at the corners where the sides turn towards the apex (0.6 c):
  // there the subcarrier of the full width is 1 - knee.
  float knee = 0.4 * c / (c - apex);
  float sub = length(vec2(0.492111 * (b - ly), 0.877283 * (r - ly))) * traceGain / (1.0 - knee);
  bool right = mod(i, 2.0) >= 1.0;
  float x = right ? xc + sub * (d - hl) : xc - sub * hl;
  float y = c - ly * (c - apex);
  gl_Position = place(floor(x), floor(y));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * vec3(0.7, 1.0, 0.7), 1.0);
}
)";

// Luma-qualified vector: the vectorscope's placement (Cb across, Cr up, on
// the vector graticule's circle), each point as bright as its pixel's
// luma, so the colours of the shadows and of the highlights part.
const char* const kScopeLqVectorVertex = R"(
uniform int vectorMatrix;
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  if (planeSelect != 0 || i >= float(picWidth)) { gl_Position = offscreen(); return; }
  vec4 p = pixelYcc(i, j);
  if (p.w == 0.0) { gl_Position = offscreen(); return; }
  float factor = vectorMatrix == 1 ? 0.98 : 0.9;
  float m = min(floor(viewSize.x / 2.0) * 2.0, floor(viewSize.y / 2.0) * 2.0);
  float D = floor(m * factor);
  float lm = floor((viewSize.x - D) / 2.0), tm = floor((viewSize.y - D) / 2.0);
  float hd = floor(D / 2.0);
  float r = vectorMatrix == 1 ? hd - floor(D / 20.0) : hd;
  float full = vectorMatrix == 1 ? 0.559 : 0.570; // chroma magnitude at the circle
  float g = traceGain * r / full;
  gl_Position = place(floor(lm + hd + p.y * g), floor(tm + hd - p.z * g));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * (0.15 + 0.85 * clamp(p.x, 0.0, 1.0)) * vec3(0.7, 1.0, 0.7), 1.0);
}
)";

// 3D colour cube: the RGB cube standing on its black corner, grey axis
// upright, seen from 30 degrees above its chroma plane. With M the smaller
// side of the view: black at (W / 2, H / 2 + 0.25 M), white 0.5 M above
// it; a colour's chroma u = R - (G + B) / 2 across (0.35 M for 1) and
// v = 0.866 (G - B) into the picture (foreshortened by half: up for green).
// Drawn with the call of plane 2, when the R, G and B planes are bound to
// the texture units 0, 1 and 2.
const char* const kScopeCubeVertex = R"(
uniform sampler2D redPlane;
uniform sampler2D greenPlane;
uniform sampler2D bluePlane;
uniform int planeSelect;
uniform int drawOption;
void main() {
  float i = gl_Vertex.x, j = gl_Vertex.y;
  if (planeSelect != 2) { gl_Position = offscreen(); return; }
  vec2 at = vec2((i + 0.5) / float(texWidth), (j + 0.5) / float(picHeight));
  vec3 c = vec3(code(redPlane, at), code(greenPlane, at), code(bluePlane, at));
  float W = viewSize.x, H = viewSize.y, M = min(W, H);
  float s = (c.r + c.g + c.b) / 3.0;
  float u = c.r - 0.5 * (c.g + c.b), v = 0.8660254 * (c.g - c.b);
  float x = 0.5 * W + 0.35 * M * u;
  float y = 0.5 * H + 0.25 * M - 0.5 * M * s - 0.175 * M * v;
  gl_Position = place(floor(x), floor(y));
  gl_PointSize = 1.0;
  traceColour = vec4(glow() * (0.3 + 0.7 * c), 1.0); // a black sample still shows
}
)";

struct Entry {
  const char* name;
  const Parts* parts;   // display programs
  const char* text;     // scope programs
  const char* vertex{}; // scope programs: their own vertex shader
  const char* head{};   // and what it shares with others
};

const Entry kEntries[VGA_SH_COUNT] = {
    {"blue", &kBlue, nullptr},
    {"ckeybase", &kKeyBasic, nullptr},
    {"ckeydspl", &kKeyDespill, nullptr},
    {"chrzebra", &kChromaZebra, nullptr},
    {"clipping", &kClipping, nullptr},
    {"color", &kColor, nullptr},
    {"drgbpard", nullptr, kScopeFragment, kScopeParadeVertex},
    {"dvectscp", nullptr, kScopeFragment, kScopeVectorVertex},
    {"edge", &kEdge, nullptr},
    {"expt", &kExposure, nullptr},
    {"falseclr", &kFalseColour, nullptr},
    {"flipflop", &kFlipFlop, nullptr},
    {"focusast", &kFocus, nullptr},
    {"green", &kGreen, nullptr},
    {"grnscn_b", &kGreenBasic, nullptr},
    {"grnscn_s", &kKeySimple, nullptr},
    {"hdrprev", &kHdrPreview, nullptr},
    {"lumakey", &kLumaKey, nullptr},
    {"lumaonly", &kLumaOnly, nullptr},
    {"lumazbra", &kLumaZebra, nullptr},
    {"lut1drgb", &kLut1D, nullptr},
    {"lut3drgb", &kLut3D, nullptr},
    {"moncalib", &kCalibrate, nullptr},
    {"opacity", &kOpacity, nullptr},
    {"red", &kRed, nullptr},
    {"showalph", &kShowAlpha, nullptr},
    {"aces", &kAces, nullptr},
    {"neutral", &kNeutral, nullptr},
    {"lighting", nullptr, kScopeFragment, kScopeLightingVertex},
    {"diamond", nullptr, kScopeFragment, kScopeDiamondVertex},
    {"rgbspear", nullptr, kScopeFragment, kScopeSpearVertex},
    {"arowhead", nullptr, kScopeFragment, kScopeArrowVertex, kScopeYccRead},
    {"lqvector", nullptr, kScopeFragment, kScopeLqVectorVertex, kScopeYccRead},
    {"colorcub", nullptr, kScopeFragment, kScopeCubeVertex},
    {nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

bool VgaShaderToneMaps(int32_t slot)
{
  return slot >= 0 && slot < VGA_SH_COUNT && kEntries[slot].parts && kEntries[slot].parts->pieces[0] == kPrelude;
}

const VgaShaderSource& VgaShaderSourceOf(int32_t slot, VgaTransfer transfer)
{
  struct Built {
    std::string fragment[VGA_TRANSFER_COUNT][VGA_SH_COUNT];
    std::string vertex[VGA_SH_COUNT];
    VgaShaderSource sources[VGA_TRANSFER_COUNT][VGA_SH_COUNT];
    Built()
    {
      static const char* const kDefines[VGA_TRANSFER_COUNT] = {"", "#define VGA_TONE_MAP_PQ\n",
                                                                "#define VGA_TONE_MAP_HLG\n"};
      for (int i = 0; i < VGA_SH_COUNT; ++i) {
        const Entry& e = kEntries[i];
        if (e.vertex) vertex[i] = std::string(kScopeCommon) + (e.head ? e.head : "") + e.vertex;
        for (int t = 0; t < VGA_TRANSFER_COUNT; ++t) {
          sources[t][i] = VgaShaderSource{nullptr, nullptr, nullptr};
          if (!e.name || (t != VGA_TRANSFER_SDR && !VgaShaderToneMaps(i))) continue;
          std::string& f = fragment[t][i];
          if (e.parts) {
            for (const char* piece : e.parts->pieces)
              if (piece) f += piece;
            f += e.parts->body;
          } else {
            f = e.text;
          }
          // The define goes after the #version line, which must come first.
          if (t != VGA_TRANSFER_SDR) f.insert(f.find('\n') + 1, kDefines[t]);
          sources[t][i] = VgaShaderSource{e.name, f.c_str(), e.vertex ? vertex[i].c_str() : kVertex};
        }
      }
    }
  };
  static const Built built;
  static const VgaShaderSource none{nullptr, nullptr, nullptr};
  return (slot >= 0 && slot < VGA_SH_COUNT && transfer >= 0 && transfer < VGA_TRANSFER_COUNT)
             ? built.sources[transfer][slot]
             : none;
}
