// Tests of the video layer: frame-pair analysis against ffmpeg's psnr and
// ssim filters on clips ffmpeg makes at test time, MS-SSIM and the Gaussian
// SSIM against a plain double-precision reference, the result flags the
// comparison tool reads, refusal of bad descriptors without reading past
// the pictures, and vidBlack.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvvideo.h"

namespace {

constexpr uint32_t kFccYuv2 = 0x32767579u;
constexpr uint32_t kFccV210 = 0x76323130u;

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

// A buffer whose last byte sits just before an inaccessible page, so that a
// read past the picture faults instead of passing unnoticed.
class GuardedBuffer {
public:
  explicit GuardedBuffer(size_t n) : size_(n)
  {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    len_ = (n + page - 1) / page * page + page;
    void* p = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_ + len_ - page, page, PROT_NONE);
    data_ = base_ + (len_ - page) - n;
  }
  ~GuardedBuffer() { munmap(base_, len_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t len_ = 0;
  size_t size_ = 0;
};

VIDEOANALYZEFRAME frameOf(uint8_t* data, int w, int h, uint32_t bpl, uint32_t format)
{
  return VIDEOANALYZEFRAME{data, data, uint32_t(w), uint32_t(h), bpl, 0, format};
}

uint32_t uyvyLine(int w) { return uint32_t((w + 1) / 2 * 4); }
uint32_t v210Line(int w) { return uint32_t((w + 47) / 48 * 128); }

// Planar 4:2:2 picture, samples of up to 16 bits.
struct Planar {
  int w = 0, h = 0;
  std::vector<uint16_t> p[3];
  int cw() const { return (w + 1) / 2; }
  int width(int k) const { return k ? cw() : w; }
};

Planar planarOfUyvy(const uint8_t* d, int w, int h, uint32_t bpl)
{
  Planar o;
  o.w = w;
  o.h = h;
  o.p[0].resize(size_t(w) * h);
  o.p[1].resize(size_t(o.cw()) * h);
  o.p[2].resize(size_t(o.cw()) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = d + size_t(y) * bpl;
    for (int x = 0; x < w; ++x) o.p[0][size_t(y) * w + x] = r[2 * x + 1];
    for (int x = 0; x < o.cw(); ++x) {
      o.p[1][size_t(y) * o.cw() + x] = r[4 * x];
      o.p[2][size_t(y) * o.cw() + x] = r[4 * x + 2];
    }
  }
  return o;
}

// v210 from 10-bit planes; the row padding gets `pad`.
std::vector<uint8_t> packV210(const Planar& s, uint8_t pad)
{
  const uint32_t bpl = v210Line(s.w);
  std::vector<uint8_t> out(size_t(bpl) * s.h, pad);
  for (int y = 0; y < s.h; ++y) {
    auto Y = [&](int x) -> uint32_t { return x < s.w ? s.p[0][size_t(y) * s.w + x] : 0; };
    auto U = [&](int x) -> uint32_t { return x < s.cw() ? s.p[1][size_t(y) * s.cw() + x] : 0; };
    auto V = [&](int x) -> uint32_t { return x < s.cw() ? s.p[2][size_t(y) * s.cw() + x] : 0; };
    uint8_t* row = out.data() + size_t(y) * bpl;
    for (int g = 0; g < (s.w + 5) / 6; ++g) {
      const int x = 6 * g, c = 3 * g;
      const uint32_t w[4] = {U(c) | Y(x) << 10 | V(c) << 20, Y(x + 1) | U(c + 1) << 10 | Y(x + 2) << 20,
                             V(c + 1) | Y(x + 3) << 10 | U(c + 2) << 20, Y(x + 4) | V(c + 2) << 10 | Y(x + 5) << 20};
      memcpy(row + 16 * g, w, 16);
    }
  }
  return out;
}

std::vector<uint8_t> readFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// "key:value" words of each line of an ffmpeg stats file.
std::vector<std::map<std::string, double>> readStats(const std::string& path)
{
  std::vector<std::map<std::string, double>> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::map<std::string, double> m;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      const size_t colon = word.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream num(word.substr(colon + 1));
      num.imbue(std::locale::classic());
      double v = 0;
      if (word.substr(colon + 1) == "inf")
        v = INFINITY;
      else if (!(num >> v))
        continue;
      m[word.substr(0, colon)] = v;
    }
    if (!m.empty()) out.push_back(m);
  }
  return out;
}

// Values of one key of ffmpeg's metadata print ("lavfi.psnr.psnr.y=39.057014"),
// one a frame.
std::vector<double> readMeta(const std::string& path, const std::string& key)
{
  std::vector<double> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::istringstream num(line.substr(key.size() + 1));
    num.imbue(std::locale::classic());
    double v = NAN;
    num >> v;
    out.push_back(v);
  }
  return out;
}

// The figure after `key` in the first line of a log that holds `tag`.
double logFigure(const std::string& path, const std::string& tag, const std::string& key)
{
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.find(tag) == std::string::npos) continue;
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::istringstream num(line.substr(at + key.size()));
    num.imbue(std::locale::classic());
    double v = NAN;
    num >> v;
    return v;
  }
  return NAN;
}

// ---- Plain double-precision SSIM with Gaussian windows, and MS-SSIM -------

struct DPlane {
  int w = 0, h = 0;
  std::vector<double> v;
  double at(int x, int y) const { return v[size_t(y) * w + x]; }
};

DPlane dplane(const Planar& p, int k)
{
  DPlane d;
  d.w = p.width(k);
  d.h = p.h;
  d.v.assign(p.p[k].begin(), p.p[k].end());
  return d;
}

// Means of the SSIM and contrast-structure maps over the valid windows.
void refGauss(const DPlane& a, const DPlane& b, double L, double* ssim, double* cs)
{
  double g[11], gs = 0;
  for (int k = 0; k < 11; ++k) gs += g[k] = std::exp(-double((k - 5) * (k - 5)) / (2 * 1.5 * 1.5));
  for (double& x : g) x /= gs;
  const double c1 = (0.01 * L) * (0.01 * L), c2 = (0.03 * L) * (0.03 * L);
  double ss = 0, sc = 0;
  for (int y = 0; y + 11 <= a.h; ++y)
    for (int x = 0; x + 11 <= a.w; ++x) {
      double ma = 0, mb = 0, aa = 0, bb = 0, ab = 0;
      for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i) {
          const double wt = g[i] * g[j], A = a.at(x + i, y + j), B = b.at(x + i, y + j);
          ma += wt * A;
          mb += wt * B;
          aa += wt * A * A;
          bb += wt * B * B;
          ab += wt * A * B;
        }
      const double va = aa - ma * ma, vb = bb - mb * mb, cov = ab - ma * mb;
      const double c = (2 * cov + c2) / (va + vb + c2);
      ss += (2 * ma * mb + c1) / (ma * ma + mb * mb + c1) * c;
      sc += c;
    }
  const double n = double(a.w - 10) * double(a.h - 10);
  *ssim = ss / n;
  *cs = sc / n;
}

DPlane halve(const DPlane& p)
{
  DPlane o;
  o.w = p.w / 2;
  o.h = p.h / 2;
  o.v.resize(size_t(o.w) * o.h);
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x)
      o.v[size_t(y) * o.w + x] =
          (p.at(2 * x, 2 * y) + p.at(2 * x + 1, 2 * y) + p.at(2 * x, 2 * y + 1) + p.at(2 * x + 1, 2 * y + 1)) / 4;
  return o;
}

// Five scales, or as many as keep 11 samples each way, with the exponents
// of the scales used scaled to sum 1.
double refMsSsim(DPlane a, DPlane b, double L)
{
  const double wts[5] = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};
  int m = 0;
  while (m < 5 && (a.w >> m) >= 11 && (a.h >> m) >= 11) ++m;
  double wsum = 0;
  for (int s = 0; s < m; ++s) wsum += wts[s];
  double v = 1;
  for (int s = 0; s < m; ++s) {
    double ssim = 0, cs = 0;
    refGauss(a, b, L, &ssim, &cs);
    v *= std::pow(std::max(s + 1 < m ? cs : ssim, 0.0), wts[s] / wsum);
    a = halve(a);
    b = halve(b);
  }
  return v;
}

// ---- Clips made by ffmpeg --------------------------------------------------

constexpr int kW = 352, kH = 288, kFrames = 5;
constexpr int kOddW = 173, kOddH = 97;
// Even widths measured straight from the packed rows: one between the
// 16-pixel steps of the vector form, one on them; heights leave lines
// below the last 4-line block. ffmpeg's figures come from its C code: its
// x86 SSIM code measures rows of 4n + 1 windows otherwise (200 pixels wide:
// luma 0.7680 where the windows give 0.7615).
struct PackedSize {
  const char* name;
  int w, h;
};
constexpr PackedSize kPackedSizes[] = {{"mid", 200, 98}, {"mid16", 208, 102}};
const int kQualities[] = {2, 10, 31};

class KvVideoFfmpeg : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!haveFfmpeg()) return;
    char tmpl[] = "/tmp/kvvideo_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  // Makes a group of clips and ffmpeg's figures for them once per program
  // (CTest runs every test in a program of its own, so only what a test
  // uses is made).
  static bool make(const std::string& group)
  {
    static std::map<std::string, bool> made;
    auto it = made.find(group);
    if (it != made.end()) return it->second;
    bool ok = !dir_.empty();
    const std::string src = "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 5 ";
    if (group == "mjpeg") {
      ok = ok && ff(src + "-pix_fmt uyvy422 -f rawvideo " + path("src.uyvy"));
      for (int q : kQualities) {
        const std::string n = "q" + std::to_string(q);
        ok = ok && ff(src + "-c:v mjpeg -q:v " + std::to_string(q) + " -pix_fmt yuvj422p " + path(n + ".avi")) &&
             ff("-i " + path(n + ".avi") + " -pix_fmt uyvy422 -f rawvideo " + path(n + ".uyvy")) &&
             compare("uyvy422", kW, kH, "src.uyvy", n + ".uyvy", n);
      }
    } else if (group == "odd") {
      // Odd sizes: half pixel pairs at the end of every row (testsrc2 makes
      // even sizes only).
      const std::string odd = "-f lavfi -i testsrc=size=173x97:rate=25 -frames:v 3 ";
      ok = ok && ff(odd + "-pix_fmt uyvy422 -f rawvideo " + path("odd.uyvy")) &&
           ff("-f rawvideo -pix_fmt uyvy422 -s 173x97 -i " + path("odd.uyvy") +
              " -vf noise=alls=12:allf=t -pix_fmt uyvy422 -f rawvideo " + path("oddn.uyvy")) &&
           compare("uyvy422", kOddW, kOddH, "odd.uyvy", "oddn.uyvy", "odd");
    } else if (group == "packed") {
      for (const PackedSize& z : kPackedSizes) {
        const std::string n = z.name, size = std::to_string(z.w) + "x" + std::to_string(z.h);
        ok = ok && ff("-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 3 -pix_fmt uyvy422 -f rawvideo " +
                      path(n + ".uyvy")) &&
             ff("-f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + path(n + ".uyvy") +
                " -vf noise=alls=12:allf=t -pix_fmt uyvy422 -f rawvideo " + path(n + "n.uyvy")) &&
             compare("uyvy422", z.w, z.h, n + ".uyvy", n + "n.uyvy", n, "-cpuflags 0 ");
      }
    } else if (group == "v210") {
      // 10 bits: planar for ffmpeg's filters, v210 from ffmpeg's encoder for
      // us. The encoder clips samples to 4..1019, so both planar clips are
      // kept inside that range first.
      const std::string src10 = "-f rawvideo -pix_fmt yuv422p10le -s 352x288 -i ";
      ok = ok &&
           ff(src + "-vf format=yuv422p10le,limiter=min=4:max=1019 -pix_fmt yuv422p10le -f rawvideo " +
              path("src10.yuv")) &&
           ff(src10 + path("src10.yuv") + " -vf gblur=sigma=0.8,limiter=min=4:max=1019 -pix_fmt yuv422p10le" +
              " -f rawvideo " + path("n10.yuv")) &&
           ff(src10 + path("src10.yuv") + " -c:v v210 -f rawvideo " + path("src10.v210")) &&
           ff(src10 + path("n10.yuv") + " -c:v v210 -f rawvideo " + path("n10.v210")) &&
           compare("yuv422p10le", kW, kH, "src10.yuv", "n10.yuv", "v210");
    } else {
      ok = false;
    }
    made[group] = ok;
    return ok;
  }

  static void TearDownTestSuite()
  {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
  }

  void SetUp() override
  {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  }

  static std::string path(const std::string& name) { return dir_ + "/" + name; }

  static bool ff(const std::string& args)
  {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
  }

  // ffmpeg's psnr and ssim of two raw clips: <tag>.psnr, <tag>.ssim (stats
  // files), <tag>.meta (the psnr filter's frame figures with six decimals)
  // and <tag>.log (the summary lines).
  static bool compare(const std::string& pixfmt, int w, int h, const std::string& a, const std::string& b,
                      const std::string& tag, const std::string& flags = "")
  {
    const std::string in = "-f rawvideo -pix_fmt " + pixfmt + " -s " + std::to_string(w) + "x" + std::to_string(h);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel info -y " + flags + in + " -i " + path(a) + " " + in +
                            " -i " + path(b) + " -lavfi \"[0][1]psnr=stats_file=" + path(tag + ".psnr") +
                            ",metadata=mode=print:file=" + path(tag + ".meta") + ";[0][1]ssim=stats_file=" + path(tag + ".ssim") + "\" -f null - 2> " + path(tag + ".log");
    return std::system(cmd.c_str()) == 0;
  }

  struct Run {
    std::vector<VIDEOANALYZERESULT> res;
    std::vector<VIDEOANALYZESTATS> stats;
  };

  // Our analysis of every frame pair of two raw clips.
  static Run analyseClips(const std::string& a, const std::string& b, int w, int h, uint32_t format,
                          uint32_t options)
  {
    const uint32_t bpl = format == KVVA_FORMAT_YUV2 ? uyvyLine(w) : v210Line(w);
    const size_t fs = size_t(bpl) * h;
    const std::vector<uint8_t> A = readFile(path(a)), B = readFile(path(b));
    Run run;
    EXPECT_EQ(A.size(), B.size());
    EXPECT_EQ(A.size() % fs, 0u);
    GuardedBuffer ga(fs), gb(fs);
    for (size_t at = 0; at + fs <= std::min(A.size(), B.size()); at += fs) {
      memcpy(ga.data(), A.data() + at, fs);
      memcpy(gb.data(), B.data() + at, fs);
      const VIDEOANALYZEFRAME fa = frameOf(ga.data(), w, h, bpl, format);
      const VIDEOANALYZEFRAME fb = frameOf(gb.data(), w, h, bpl, format);
      VIDEOANALYZERESULT r;
      VIDEOANALYZESTATS s;
      EXPECT_EQ(kvVideoAnalyzeEx(&fa, &fb, options, &r, &s), 0);
      run.res.push_back(r);
      run.stats.push_back(s);
    }
    return run;
  }

  // Per-frame and average PSNR against ffmpeg's psnr filter: the stats
  // file within perFrameTol, the six-decimal frame figures within 1e-5 dB.
  static void expectPsnrLikeFfmpeg(const Run& run, const std::string& tag, double perFrameTol)
  {
    const auto ff = readStats(path(tag + ".psnr"));
    ASSERT_EQ(ff.size(), run.res.size());
    const char* keys[3] = {"psnr_y", "psnr_u", "psnr_v"};
    const char* metaKeys[3] = {"lavfi.psnr.psnr.y", "lavfi.psnr.psnr.u", "lavfi.psnr.psnr.v"};
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> fine = readMeta(path(tag + ".meta"), metaKeys[k]);
      ASSERT_EQ(fine.size(), run.res.size()) << metaKeys[k];
      for (size_t n = 0; n < fine.size(); ++n) {
        const double ours = k == 0 ? run.res[n].psnrY : k == 1 ? run.res[n].psnrCb : run.res[n].psnrCr;
        EXPECT_NEAR(ours, fine[n], 1e-5) << tag << " frame " << n + 1 << " " << metaKeys[k];
      }
    }
    double sumOurs[3] = {}, sumFf[3] = {}, sumMse[3] = {};
    for (size_t n = 0; n < ff.size(); ++n) {
      const VIDEOANALYZERESULT& r = run.res[n];
      const double ours[3] = {r.psnrY, r.psnrCb, r.psnrCr};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(ours[k], ff[n].at(keys[k]), perFrameTol) << tag << " frame " << n + 1 << " " << keys[k];
        sumOurs[k] += ours[k];
        sumFf[k] += ff[n].at(keys[k]);
        sumMse[k] += run.stats[n].mse[k];
      }
    }
    const char* logKeys[3] = {"PSNR y:", " u:", " v:"};
    for (int k = 0; k < 3; ++k) {
      // Mean of the per-frame figures, as a report averages them.
      EXPECT_NEAR(sumOurs[k] / double(ff.size()), sumFf[k] / double(ff.size()), 0.01) << tag << " " << keys[k];
      // ffmpeg's own average: the PSNR of the mean MSE.
      const double ffAvg = logFigure(path(tag + ".log"), "PSNR y:", logKeys[k]);
      ASSERT_FALSE(std::isnan(ffAvg));
      EXPECT_NEAR(kvVideoPsnrFromMse(sumMse[k] / double(ff.size()), run.stats[0].peak), ffAvg, 0.01)
          << tag << " " << keys[k];
    }
  }

  static double maxSsimDifference(const Run& run, const std::string& tag)
  {
    const auto ff = readStats(path(tag + ".ssim"));
    EXPECT_EQ(ff.size(), run.res.size());
    double worst = 0;
    for (size_t n = 0; n < std::min(ff.size(), run.res.size()); ++n) {
      const VIDEOANALYZERESULT& r = run.res[n];
      worst = std::max({worst, std::fabs(r.ssimY - ff[n].at("Y")), std::fabs(r.ssimCb - ff[n].at("U")),
                        std::fabs(r.ssimCr - ff[n].at("V"))});
    }
    return worst;
  }

  static std::string dir_;
};

std::string KvVideoFfmpeg::dir_;

// ffmpeg writes PSNR with two decimals in its stats file, so a per-frame
// agreement of 0.01 dB leaves room for its rounding only.
TEST_F(KvVideoFfmpeg, PsnrOfMjpegQualitiesMatchesFfmpeg)
{
  ASSERT_TRUE(make("mjpeg")) << "ffmpeg could not make the clips";
  for (int q : kQualities) {
    const std::string n = "q" + std::to_string(q);
    const Run run = analyseClips("src.uyvy", n + ".uyvy", kW, kH, KVVA_FORMAT_YUV2, KVVA_OPT_PSNR);
    ASSERT_EQ(run.res.size(), size_t(kFrames));
    expectPsnrLikeFfmpeg(run, n, 0.01);
    for (const auto& s : run.stats) {
      EXPECT_EQ(s.peak, 255u);
      EXPECT_EQ(s.samples[0], uint64_t(kW) * kH);
      EXPECT_EQ(s.samples[1], uint64_t(kW / 2) * kH);
    }
  }
}

TEST_F(KvVideoFfmpeg, SquareSsimMatchesFfmpeg)
{
  ASSERT_TRUE(make("mjpeg")) << "ffmpeg could not make the clips";
  double worst = 0;
  for (int q : kQualities) {
    const std::string n = "q" + std::to_string(q);
    worst = std::max(worst, maxSsimDifference(analyseClips("src.uyvy", n + ".uyvy", kW, kH, KVVA_FORMAT_YUV2,
                                                           KVVA_OPT_SSIM_SQUARE),
                                              n));
  }
  // ffmpeg prints six decimals and adds its window figures in single
  // precision.
  EXPECT_LE(worst, 1e-5);
  RecordProperty("max_square_ssim_difference", std::to_string(worst));
  std::printf("largest square-window SSIM difference from ffmpeg: %.2g\n", worst);
}

TEST_F(KvVideoFfmpeg, GaussianSsimStaysCloseToFfmpeg)
{
  ASSERT_TRUE(make("mjpeg")) << "ffmpeg could not make the clips";
  double worst = 0;
  for (int q : kQualities) {
    const std::string n = "q" + std::to_string(q);
    worst = std::max(worst, maxSsimDifference(analyseClips("src.uyvy", n + ".uyvy", kW, kH, KVVA_FORMAT_YUV2,
                                                           KVVA_OPT_SSIM_GAUSS),
                                              n));
  }
  // Another window, another figure: close, not equal.
  EXPECT_LE(worst, 0.02);
  RecordProperty("max_gaussian_ssim_difference", std::to_string(worst));
  std::printf("largest Gaussian-window SSIM difference from ffmpeg: %.6f\n", worst);
}

TEST_F(KvVideoFfmpeg, OddSizesMatchFfmpeg)
{
  ASSERT_TRUE(make("odd")) << "ffmpeg could not make the clips";
  const Run run = analyseClips("odd.uyvy", "oddn.uyvy", kOddW, kOddH, KVVA_FORMAT_YUV2,
                               KVVA_OPT_PSNR | KVVA_OPT_SSIM_SQUARE);
  ASSERT_EQ(run.res.size(), 3u);
  expectPsnrLikeFfmpeg(run, "odd", 0.01);
  EXPECT_LE(maxSsimDifference(run, "odd"), 1e-5);
  EXPECT_EQ(run.stats[0].samples[1], uint64_t((kOddW + 1) / 2) * kOddH);

  // Gaussian SSIM and MS-SSIM (4 scales of luma, 3 of chroma here) against
  // the plain reference.
  const Run g = analyseClips("odd.uyvy", "oddn.uyvy", kOddW, kOddH, KVVA_FORMAT_YUV2,
                             KVVA_OPT_SSIM_GAUSS | KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA);
  const std::vector<uint8_t> A = readFile(path("odd.uyvy")), B = readFile(path("oddn.uyvy"));
  const Planar pa = planarOfUyvy(A.data(), kOddW, kOddH, uyvyLine(kOddW));
  const Planar pb = planarOfUyvy(B.data(), kOddW, kOddH, uyvyLine(kOddW));
  const VIDEOANALYZERESULT& r = g.res.at(0);
  const double ssim[3] = {r.ssimY, r.ssimCb, r.ssimCr}, ms[3] = {r.msssimY, r.msssimCb, r.msssimCr};
  for (int k = 0; k < 3; ++k) {
    double refSsim = 0, refCs = 0;
    refGauss(dplane(pa, k), dplane(pb, k), 255, &refSsim, &refCs);
    EXPECT_NEAR(ssim[k], refSsim, 1e-5) << "component " << k;
    EXPECT_NEAR(ms[k], refMsSsim(dplane(pa, k), dplane(pb, k), 255), 1e-5) << "component " << k;
  }
}

TEST_F(KvVideoFfmpeg, EvenSizesOffTheVectorStepsMatchFfmpeg)
{
  ASSERT_TRUE(make("packed")) << "ffmpeg could not make the clips";
  for (const PackedSize& z : kPackedSizes) {
    const std::string n = z.name;
    const Run run = analyseClips(n + ".uyvy", n + "n.uyvy", z.w, z.h, KVVA_FORMAT_YUV2,
                                 KVVA_OPT_PSNR | KVVA_OPT_SSIM_SQUARE);
    ASSERT_EQ(run.res.size(), 3u) << n;
    expectPsnrLikeFfmpeg(run, n, 0.01);
    EXPECT_LE(maxSsimDifference(run, n), 1e-5) << n;
    EXPECT_EQ(run.stats[0].samples[0], uint64_t(z.w) * z.h) << n;
    EXPECT_EQ(run.stats[0].samples[1], uint64_t(z.w / 2) * z.h) << n;
    // PSNR alone takes the pass without the windows: the same squares.
    const Run psnr = analyseClips(n + ".uyvy", n + "n.uyvy", z.w, z.h, KVVA_FORMAT_YUV2, KVVA_OPT_PSNR);
    ASSERT_EQ(psnr.res.size(), 3u) << n;
    for (size_t f = 0; f < 3; ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(psnr.stats[f].mse[k], run.stats[f].mse[k]) << n << " frame " << f;
  }
}

TEST_F(KvVideoFfmpeg, V210MatchesFfmpegAtTenBits)
{
  ASSERT_TRUE(make("v210")) << "ffmpeg could not make the clips";
  const Run run = analyseClips("src10.v210", "n10.v210", kW, kH, KVVA_FORMAT_V210,
                               KVVA_OPT_PSNR | KVVA_OPT_SSIM_SQUARE);
  ASSERT_EQ(run.res.size(), size_t(kFrames));
  expectPsnrLikeFfmpeg(run, "v210", 0.01);
  EXPECT_EQ(run.stats[0].peak, 1023u);
  EXPECT_LE(maxSsimDifference(run, "v210"), 1e-5);
}

TEST_F(KvVideoFfmpeg, MsSsimFollowsTheReferenceAndTheQuality)
{
  ASSERT_TRUE(make("mjpeg")) << "ffmpeg could not make the clips";
  const uint32_t opts = KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA | KVVA_OPT_SSIM_GAUSS;
  double last[3] = {1.0, 1.0, 1.0};
  for (int q : kQualities) {
    const std::string n = "q" + std::to_string(q);
    const Run run = analyseClips("src.uyvy", n + ".uyvy", kW, kH, KVVA_FORMAT_YUV2, opts);
    ASSERT_EQ(run.res.size(), size_t(kFrames));
    const VIDEOANALYZERESULT& r = run.res[0];
    const double ms[3] = {r.msssimY, r.msssimCb, r.msssimCr};
    for (int k = 0; k < 3; ++k) {
      EXPECT_LT(ms[k], last[k]) << n << " component " << k; // worse quality, lower figure
      EXPECT_GT(ms[k], 0.0);
      last[k] = ms[k];
    }
    if (q != 31) continue;
    // The lowest quality against the plain reference, first frame.
    const std::vector<uint8_t> A = readFile(path("src.uyvy")), B = readFile(path(n + ".uyvy"));
    const Planar pa = planarOfUyvy(A.data(), kW, kH, uyvyLine(kW)), pb = planarOfUyvy(B.data(), kW, kH, uyvyLine(kW));
    const double ssim[3] = {r.ssimY, r.ssimCb, r.ssimCr};
    for (int k = 0; k < 3; ++k) {
      double refSsim = 0, refCs = 0;
      refGauss(dplane(pa, k), dplane(pb, k), 255, &refSsim, &refCs);
      EXPECT_NEAR(ssim[k], refSsim, 1e-5) << "component " << k;
      EXPECT_NEAR(ms[k], refMsSsim(dplane(pa, k), dplane(pb, k), 255), 1e-5) << "component " << k;
    }
  }
}

// ---- Synthetic pictures ----------------------------------------------------

std::vector<uint8_t> noiseUyvy(int w, int h, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size_t(uyvyLine(w)) * h);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(64 + (i * 7 % 97) + rng() % 40);
  return d;
}

std::vector<uint8_t> degrade(std::vector<uint8_t> d, uint32_t seed, int amount)
{
  std::mt19937 rng(seed);
  for (uint8_t& b : d) b = uint8_t(std::clamp(int(b) + int(rng() % (2 * amount + 1)) - amount, 0, 255));
  return d;
}

TEST(KvVideoResult, FlagsFollowTheOptions)
{
  struct Case {
    uint32_t options;
    uint32_t psnrFlags, ssimFlags, msssimFlags;
  };
  const Case cases[] = {
      {KVVA_OPT_PSNR, 0x7, 0, 0},
      {KVVA_OPT_SSIM_SQUARE, 0x100, 0x700, 0},
      {KVVA_OPT_SSIM_GAUSS, 0x100, 0x700, 0},
      {KVVA_OPT_SSIM_GAUSS | KVVA_OPT_SSIM_SQUARE, 0x100, 0x700, 0},
      {KVVA_OPT_MSSSIM, 0x1000, 0, 0x1000},
      {KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA, 0x1000, 0, 0x7000},
      {KVVA_OPT_MSSSIM_CHROMA, 0, 0, 0},
      {KVVA_OPT_GLOBAL, 0, 0, 0},
      {KVVA_OPT_GLOBAL | KVVA_OPT_PSNR | KVVA_OPT_SSIM_SQUARE | KVVA_OPT_MSSSIM, 0x1107, 0x700, 0x1000},
  };
  const int w = 64, h = 48;
  std::vector<uint8_t> a = noiseUyvy(w, h, 1), b = degrade(a, 2, 6);
  const VIDEOANALYZEFRAME fa = frameOf(a.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  const VIDEOANALYZEFRAME fb = frameOf(b.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  for (const Case& c : cases) {
    VIDEOANALYZERESULT r;
    memset(&r, 0xAB, sizeof r); // whatever the record held before is replaced
    ASSERT_EQ(kvVideoAnalyze(&fa, &fb, c.options, &r), 0);
    EXPECT_EQ(r.psnrFlags, c.psnrFlags) << std::hex << c.options;
    EXPECT_EQ(r.ssimFlags, c.ssimFlags) << std::hex << c.options;
    EXPECT_EQ(r.msssimFlags, c.msssimFlags) << std::hex << c.options;
    EXPECT_EQ(r.reserved4 | r.reserved68 | r.reserved100, 0u);
    const double psnr[3] = {r.psnrY, r.psnrCb, r.psnrCr};
    const double ssim[3] = {r.ssimY, r.ssimCb, r.ssimCr};
    const double ms[3] = {r.msssimY, r.msssimCb, r.msssimCr};
    for (int k = 0; k < 3; ++k) {
      if (r.psnrFlags & (1u << k))
        EXPECT_TRUE(psnr[k] > 20 && psnr[k] < 60) << psnr[k];
      else
        EXPECT_EQ(psnr[k], 0.0);
      if (r.ssimFlags & (0x100u << k))
        EXPECT_TRUE(ssim[k] > 0 && ssim[k] < 1) << ssim[k];
      else
        EXPECT_EQ(ssim[k], 0.0);
      if (r.msssimFlags & (0x1000u << k))
        EXPECT_TRUE(ms[k] > 0 && ms[k] < 1) << ms[k];
      else
        EXPECT_EQ(ms[k], 0.0);
    }
    EXPECT_EQ(r.psnrR, 0.0);
    EXPECT_EQ(r.psnrG, 0.0);
    EXPECT_EQ(r.psnrB, 0.0);
    EXPECT_EQ(r.psnrA, 0.0);
  }
}

TEST(KvVideoResult, IdenticalPicturesGiveTheCaps)
{
  const uint32_t all = KVVA_OPT_PSNR | KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA;
  struct Case {
    int w, h;
    uint32_t format;
    uint32_t ssim;
  };
  const Case cases[] = {
      {352, 288, KVVA_FORMAT_YUV2, KVVA_OPT_SSIM_SQUARE}, {352, 288, KVVA_FORMAT_YUV2, KVVA_OPT_SSIM_GAUSS},
      {7, 5, KVVA_FORMAT_YUV2, KVVA_OPT_SSIM_GAUSS},      {100, 30, KVVA_FORMAT_V210, KVVA_OPT_SSIM_SQUARE},
      {100, 30, KVVA_FORMAT_V210, KVVA_OPT_SSIM_GAUSS},
  };
  for (const Case& c : cases) {
    const uint32_t bpl = c.format == KVVA_FORMAT_YUV2 ? uyvyLine(c.w) : v210Line(c.w);
    std::vector<uint8_t> a(size_t(bpl) * c.h);
    std::mt19937 rng(7);
    for (uint8_t& x : a) x = uint8_t(rng());
    std::vector<uint8_t> b = a;
    const VIDEOANALYZEFRAME fa = frameOf(a.data(), c.w, c.h, bpl, c.format);
    const VIDEOANALYZEFRAME fb = frameOf(b.data(), c.w, c.h, bpl, c.format);
    VIDEOANALYZERESULT r;
    ASSERT_EQ(kvVideoAnalyze(&fa, &fb, all | c.ssim, &r), 0);
    EXPECT_EQ(r.psnrFlags, 0x1107u);
    for (double v : {r.psnrY, r.psnrCb, r.psnrCr}) EXPECT_EQ(v, KVVA_PSNR_MAX) << c.w << "x" << c.h;
    for (double v : {r.ssimY, r.ssimCb, r.ssimCr, r.msssimY, r.msssimCb, r.msssimCr})
      EXPECT_EQ(v, 1.0) << c.w << "x" << c.h;
  }
  EXPECT_EQ(kvVideoPsnrFromMse(0.0, 255), KVVA_PSNR_MAX);
  EXPECT_NEAR(kvVideoPsnrFromMse(1.0, 255), 48.1308, 1e-4);
}

// Only one plane differs: the others keep their caps.
TEST(KvVideoResult, PlanesAreMeasuredApart)
{
  const int w = 64, h = 32;
  std::vector<uint8_t> a = noiseUyvy(w, h, 3), b = a;
  for (size_t i = 2; i < b.size(); i += 4) b[i] = uint8_t(b[i] ^ 1); // Cr only
  const VIDEOANALYZEFRAME fa = frameOf(a.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  const VIDEOANALYZEFRAME fb = frameOf(b.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  VIDEOANALYZERESULT r;
  ASSERT_EQ(kvVideoAnalyze(&fa, &fb, KVVA_OPT_PSNR | KVVA_OPT_SSIM_SQUARE, &r), 0);
  EXPECT_EQ(r.psnrY, KVVA_PSNR_MAX);
  EXPECT_EQ(r.psnrCb, KVVA_PSNR_MAX);
  EXPECT_NEAR(r.psnrCr, 10 * std::log10(255.0 * 255.0 / 1.0), 1e-9); // every sample off by one
  EXPECT_EQ(r.ssimY, 1.0);
  EXPECT_LT(r.ssimCr, 1.0);
}

TEST(KvVideoV210, KnownTenBitDifferences)
{
  // 100 pixels: a partial last group of 6 and row padding that must not
  // be read as samples.
  Planar ref, cmp;
  ref.w = cmp.w = 100;
  ref.h = cmp.h = 20;
  for (int k = 0; k < 3; ++k) {
    const size_t n = size_t(ref.width(k)) * ref.h;
    ref.p[k].assign(n, uint16_t(k == 0 ? 500 : k == 1 ? 400 : 600));
    cmp.p[k] = ref.p[k];
  }
  for (auto& y : cmp.p[0]) y = 504; // MSE 16
  for (size_t i = 0; i < cmp.p[2].size(); ++i) cmp.p[2][i] = uint16_t(i % 2 ? 602 : 598); // MSE 4
  const std::vector<uint8_t> a = packV210(ref, 0x00), b = packV210(cmp, 0xFF);
  // The tightest rows, and ffmpeg's 48-pixel rows.
  for (uint32_t bpl : {uint32_t((100 + 5) / 6 * 16), v210Line(100)}) {
    std::vector<uint8_t> ta(size_t(bpl) * 20), tb(size_t(bpl) * 20);
    for (int y = 0; y < 20; ++y) {
      memcpy(ta.data() + size_t(y) * bpl, a.data() + size_t(y) * v210Line(100), bpl);
      memcpy(tb.data() + size_t(y) * bpl, b.data() + size_t(y) * v210Line(100), bpl);
    }
    GuardedBuffer xa(ta.size()), xb(tb.size());
    memcpy(xa.data(), ta.data(), ta.size());
    memcpy(xb.data(), tb.data(), tb.size());
    const VIDEOANALYZEFRAME fa = frameOf(xa.data(), 100, 20, bpl, KVVA_FORMAT_V210);
    const VIDEOANALYZEFRAME fb = frameOf(xb.data(), 100, 20, bpl, KVVA_FORMAT_V210);
    VIDEOANALYZERESULT r;
    VIDEOANALYZESTATS s;
    ASSERT_EQ(kvVideoAnalyzeEx(&fa, &fb, KVVA_OPT_PSNR, &r, &s), 0) << bpl;
    EXPECT_NEAR(r.psnrY, 10 * std::log10(1023.0 * 1023.0 / 16), 1e-9);
    EXPECT_EQ(r.psnrCb, KVVA_PSNR_MAX);
    EXPECT_NEAR(r.psnrCr, 10 * std::log10(1023.0 * 1023.0 / 4), 1e-9);
    EXPECT_EQ(s.mse[0], 16.0);
    EXPECT_EQ(s.samples[0], 2000u);
    EXPECT_EQ(s.samples[1], 1000u);
  }
}

TEST(KvVideoThreads, ResultsDoNotDependOnTheThreadCount)
{
  const int w = 1280, h = 720;
  std::vector<uint8_t> a = noiseUyvy(w, h, 11), b = degrade(a, 12, 9);
  const VIDEOANALYZEFRAME fa = frameOf(a.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  const VIDEOANALYZEFRAME fb = frameOf(b.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  for (uint32_t ssim : {KVVA_OPT_SSIM_SQUARE, KVVA_OPT_SSIM_GAUSS}) {
    const uint32_t opts = KVVA_OPT_PSNR | ssim | KVVA_OPT_MSSSIM | KVVA_OPT_MSSSIM_CHROMA;
    VIDEOANALYZERESULT one, many;
    const uint32_t before = kvVideoSetThreads(1);
    ASSERT_EQ(kvVideoAnalyze(&fa, &fb, opts, &one), 0);
    kvVideoSetThreads(before);
    ASSERT_EQ(kvVideoAnalyze(&fa, &fb, opts, &many), 0);
    EXPECT_EQ(memcmp(&one, &many, sizeof one), 0);
  }
}

// Callers on several threads take turns; each gets its own pair's figures.
TEST(KvVideoThreads, ConcurrentCallersGetTheirOwnResults)
{
  const int w = 320, h = 240;
  const uint32_t opts = KVVA_OPT_PSNR | KVVA_OPT_SSIM_GAUSS | KVVA_OPT_MSSSIM;
  std::vector<std::vector<uint8_t>> pics;
  for (uint32_t i = 0; i < 4; ++i) pics.push_back(noiseUyvy(w, h, 20 + i));
  std::vector<std::vector<uint8_t>> worse;
  for (uint32_t i = 0; i < 4; ++i) worse.push_back(degrade(pics[i], 30 + i, 2 + 3 * int(i)));
  auto analyse = [&](int i, VIDEOANALYZERESULT* r) {
    const VIDEOANALYZEFRAME fa = frameOf(pics[size_t(i)].data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
    const VIDEOANALYZEFRAME fb = frameOf(worse[size_t(i)].data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
    return kvVideoAnalyze(&fa, &fb, opts, r);
  };
  VIDEOANALYZERESULT alone[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(analyse(i, &alone[i]), 0);
  VIDEOANALYZERESULT together[4][8];
  int32_t codes[4][8];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 8; ++n) codes[i][n] = analyse(i, &together[i][n]);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i)
    for (int n = 0; n < 8; ++n) {
      EXPECT_EQ(codes[i][n], 0);
      EXPECT_EQ(memcmp(&together[i][n], &alone[i], sizeof alone[i]), 0) << "caller " << i << " call " << n;
    }
}

TEST(KvVideoDescriptors, BadDescriptorsAreRefused)
{
  const int w = 20, h = 10;
  GuardedBuffer ga(size_t(uyvyLine(w)) * h), gb(size_t(uyvyLine(w)) * h);
  memset(ga.data(), 0x40, ga.size());
  memset(gb.data(), 0x50, gb.size());
  const VIDEOANALYZEFRAME good = frameOf(ga.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  const VIDEOANALYZEFRAME other = frameOf(gb.data(), w, h, uyvyLine(w), KVVA_FORMAT_YUV2);
  auto with = [](VIDEOANALYZEFRAME f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    VIDEOANALYZEFRAME ref, cmp;
    int32_t expected;
  };
  const Case cases[] = {
      {"no data", with(good, [](auto& f) { f.data = nullptr; }), other, KVVA_ERR_ARG},
      {"unknown format", with(good, [](auto& f) { f.format = 0x30000; }), other, KVVA_ERR_FORMAT},
      {"formats differ", good, with(other, [](auto& f) { f.format = KVVA_FORMAT_V210, f.bytesPerLine = 64; }), KVVA_ERR_FORMAT},
      {"width 0", with(good, [](auto& f) { f.width = 0; }), other, KVVA_ERR_SIZE},
      {"height 0", good, with(other, [](auto& f) { f.height = 0; }), KVVA_ERR_SIZE},
      {"width beyond the row", with(good, [](auto& f) { f.width = 21; }), with(other, [](auto& f) { f.width = 21; }),
       KVVA_ERR_SIZE},
      {"row too short", with(good, [](auto& f) { f.bytesPerLine = 39; }), other, KVVA_ERR_SIZE},
      {"v210 row too short",
       with(good, [](auto& f) { f.format = KVVA_FORMAT_V210, f.width = 13, f.bytesPerLine = 32; }),
       with(other, [](auto& f) { f.format = KVVA_FORMAT_V210, f.width = 13, f.bytesPerLine = 48; }), KVVA_ERR_SIZE},
      {"huge width", with(good, [](auto& f) { f.width = 0x80000000u, f.bytesPerLine = 0xFFFFFFFFu; }), other,
       KVVA_ERR_SIZE},
      {"sizes differ", good, with(other, [](auto& f) { f.height = 9; }), KVVA_ERR_SIZE},
  };
  for (const Case& c : cases) {
    VIDEOANALYZERESULT r;
    memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(kvVideoAnalyze(&c.ref, &c.cmp, KVVA_OPT_PSNR | KVVA_OPT_SSIM_GAUSS, &r), c.expected) << c.name;
    const VIDEOANALYZERESULT zero{};
    EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << c.name << ": a refused pair leaves no measurement";
  }
  VIDEOANALYZERESULT r;
  EXPECT_EQ(kvVideoAnalyze(nullptr, &other, KVVA_OPT_PSNR, &r), KVVA_ERR_ARG);
  EXPECT_EQ(kvVideoAnalyze(&good, nullptr, KVVA_OPT_PSNR, &r), KVVA_ERR_ARG);
  EXPECT_EQ(kvVideoAnalyze(&good, &other, KVVA_OPT_PSNR, nullptr), KVVA_ERR_ARG);
  // The tightest valid rows are read to their last byte and no further.
  ASSERT_EQ(kvVideoAnalyze(&good, &other, KVVA_OPT_PSNR | KVVA_OPT_SSIM_GAUSS | KVVA_OPT_MSSSIM, &r), 0);
  EXPECT_NEAR(r.psnrY, 10 * std::log10(255.0 * 255.0 / 256), 1e-9);
}

// A row of an odd width may stop after the last luma sample (2 x width
// bytes): that pixel's chroma is then left out.
TEST(KvVideoDescriptors, OddWidthRowWithoutLastChroma)
{
  const int w = 9, h = 4;
  const uint32_t bpl = 2 * w;
  GuardedBuffer ga(size_t(bpl) * h), gb(size_t(bpl) * h);
  memset(ga.data(), 0x60, ga.size());
  memset(gb.data(), 0x60, gb.size());
  for (int y = 0; y < h; ++y) gb.data()[size_t(y) * bpl + 2 * w - 1] = 0x62; // the unpaired luma sample
  const VIDEOANALYZEFRAME fa = frameOf(ga.data(), w, h, bpl, KVVA_FORMAT_YUV2);
  const VIDEOANALYZEFRAME fb = frameOf(gb.data(), w, h, bpl, KVVA_FORMAT_YUV2);
  VIDEOANALYZERESULT r;
  VIDEOANALYZESTATS s;
  ASSERT_EQ(kvVideoAnalyzeEx(&fa, &fb, KVVA_OPT_PSNR | KVVA_OPT_SSIM_GAUSS, &r, &s), 0);
  EXPECT_EQ(s.samples[0], uint64_t(w) * h);
  EXPECT_EQ(s.samples[1], uint64_t(w / 2) * h);
  EXPECT_NEAR(s.mse[0], 4.0 / w, 1e-12);
  EXPECT_EQ(r.psnrCb, KVVA_PSNR_MAX);
}

// ---- vidBlack --------------------------------------------------------------

TEST(KvVideoBlack, FillsTheLayoutOfTheCode)
{
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> period;
  };
  const std::vector<uint8_t> v210 = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04,
                                     0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
  const Case cases[] = {
      {"yuv2", kFccYuv2, {0x80, 0x10}},
      {"yuv2 reversed", 0x79757632u, {0x80, 0x10}},
      {"UYVY", 0x59565955u, {0x80, 0x10}},
      {"YUY2", 0x32595559u, {0x10, 0x80}},
      {"v210", kFccV210, v210},
      {"v210 in memory order", 0x30313276u, v210},
      {"BGRA", 0, {0x00}},
      {"RGB 10-bit", 0x4C313052u, {0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(300, 0xEE);
    DFRAME f{};
    dframeSetData(&f, buf.data(), 290);
    ASSERT_EQ(vidBlack(&f, c.code, 257), 0) << c.name;
    for (size_t i = 0; i < 257; ++i) ASSERT_EQ(buf[i], c.period[i % c.period.size()]) << c.name << " byte " << i;
    for (size_t i = 257; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << c.name << " byte " << i;
  }
}

TEST(KvVideoBlack, StaysInsideTheFrame)
{
  std::vector<uint8_t> buf(64, 0xEE);
  DFRAME f{};
  dframeSetData(&f, buf.data(), 40);
  EXPECT_EQ(vidBlack(&f, kFccYuv2, 64), KVVA_ERR_SIZE);
  EXPECT_EQ(buf[39], 0x10);
  EXPECT_EQ(buf[40], 0xEE);
  EXPECT_EQ(vidBlack(nullptr, kFccYuv2, 16), KVVA_ERR_ARG);
  DFRAME empty{};
  EXPECT_EQ(vidBlack(&empty, kFccYuv2, 16), KVVA_ERR_ARG);
  EXPECT_EQ(vidBlack(&f, kFccYuv2, 0), 0);
  EXPECT_EQ(vidBlackData(nullptr, kFccV210, 16), KVVA_ERR_ARG);
  EXPECT_EQ(vidBlackData(buf.data(), kFccV210, 3), 0);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0x02);
}

// v210 black read back by the analysis is Y 64, Cb and Cr 512.
TEST(KvVideoBlack, V210BlackIsTenBitBlack)
{
  Planar p;
  p.w = 96;
  p.h = 4;
  for (int k = 0; k < 3; ++k) p.p[k].assign(size_t(p.width(k)) * p.h, uint16_t(k ? 512 : 64));
  std::vector<uint8_t> want = packV210(p, 0), black(want.size());
  ASSERT_EQ(vidBlackData(black.data(), kFccV210, uint32_t(black.size())), 0);
  EXPECT_EQ(black, want);
}

} // namespace
