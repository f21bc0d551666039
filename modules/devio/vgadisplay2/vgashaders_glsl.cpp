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

// Shared by every display program but aces. expandLevels 1 shows the
// picture's levels expanded to full range, as converted; 0 packs them back
// into legal range (16-235) for a monitor that expects video levels. The
// transfer switches tone-map PQ and HLG pictures onto an SDR display.
const char* const kPrelude = R"(#version 120
uniform int expandLevels = 1;
uniform int transferPQ = 0;
uniform int transferHLG = 0;
float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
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
  if (transferPQ != 0) c = pqToSdr(c);
  else if (transferHLG != 0) c = hlgToSdr(c);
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
  float cb = (c.b - y) / 1.8556, cr = (c.r - y) / 1.5748;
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

// Scope views: the scope engine draws points and lines in their colours;
// the views differ in how the engine places them, the programs in how
// strongly a point glows.
#define VGA_SCOPE(GAIN) "#version 120\n" "uniform float intensity = 1.0;\n" \
  "void main() { gl_FragColor = vec4(gl_Color.rgb * intensity * " GAIN ", gl_Color.a); }\n"

const char* const kScopeParade = VGA_SCOPE("1.0");
const char* const kScopeVector = VGA_SCOPE("1.0");
const char* const kScopeLighting = VGA_SCOPE("1.2");
const char* const kScopeDiamond = VGA_SCOPE("1.0");
const char* const kScopeSpear = VGA_SCOPE("1.0");
const char* const kScopeArrow = VGA_SCOPE("1.0");
const char* const kScopeLqVector = VGA_SCOPE("0.8");
const char* const kScopeCube = VGA_SCOPE("1.0");

struct Entry {
  const char* name;
  const Parts* parts; // display programs
  const char* text;   // scope programs
};

const Entry kEntries[VGA_SH_COUNT] = {
    {"blue", &kBlue, nullptr},
    {"ckeybase", &kKeyBasic, nullptr},
    {"ckeydspl", &kKeyDespill, nullptr},
    {"chrzebra", &kChromaZebra, nullptr},
    {"clipping", &kClipping, nullptr},
    {"color", &kColor, nullptr},
    {"drgbpard", nullptr, kScopeParade},
    {"dvectscp", nullptr, kScopeVector},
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
    {"lighting", nullptr, kScopeLighting},
    {"diamond", nullptr, kScopeDiamond},
    {"rgbspear", nullptr, kScopeSpear},
    {"arowhead", nullptr, kScopeArrow},
    {"lqvector", nullptr, kScopeLqVector},
    {"colorcub", nullptr, kScopeCube},
    {nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const VgaShaderSource& VgaShaderSourceOf(int32_t slot)
{
  struct Built {
    std::string fragment[VGA_SH_COUNT];
    VgaShaderSource sources[VGA_SH_COUNT];
    Built()
    {
      for (int i = 0; i < VGA_SH_COUNT; ++i) {
        const Entry& e = kEntries[i];
        sources[i] = VgaShaderSource{nullptr, nullptr, nullptr};
        if (!e.name) continue;
        if (e.parts) {
          for (const char* piece : e.parts->pieces)
            if (piece) fragment[i] += piece;
          fragment[i] += e.parts->body;
        } else {
          fragment[i] = e.text;
        }
        sources[i] = VgaShaderSource{e.name, fragment[i].c_str(), kVertex};
      }
    }
  };
  static const Built built;
  static const VgaShaderSource none{nullptr, nullptr, nullptr};
  return (slot >= 0 && slot < VGA_SH_COUNT) ? built.sources[slot] : none;
}
