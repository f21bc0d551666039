// Colour models: names, prices and the best model; black frames cleared in
// a model equal ffmpeg's black of the same pixel format byte for byte, and
// rows copied between spans keep every pixel.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// Three tests check the colour-model helpers by numeric id: the first pins table values and the
// choice of the cheapest conversion, the second compares cleared buffers with black frames from
// ffmpeg, and the third copies a pattern between two buffers. The last two get their buffers and
// spans from lkvqt_rows_alloc and give the buffers back to lkvqt_rows_free.
TEST(Cmodel, NamesAndPrices)
{
  EXPECT_EQ(lkvqt_num_cmodels(), 22);
  EXPECT_STREQ(lkvqt_cmodel_name(11), "Undefined");
  EXPECT_STREQ(lkvqt_cmodel_name(-5), "Undefined");
  EXPECT_STREQ(lkvqt_cmodel_name(17), "YUV 4:1:1 planar");
  EXPECT_EQ(lkvqt_cmodel_from_name("Undefined"), -1);
  EXPECT_EQ(lkvqt_cmodel_from_name("YUV 4:2:0 planar (jpeg)"), 18);
  // Index and id are different numberings: the last of the 22 entries, index 21, has id 17, and
  // the ids have gaps such as 11.
  EXPECT_EQ(lkvqt_cmodel_by_index(21), 17);
  EXPECT_EQ(lkvqt_cmodel_bits(23), 30);
  EXPECT_EQ(lkvqt_cmodel_bits(12), 0);
  EXPECT_EQ(lkvqt_cmodel_bytes_per_pixel(9), 8);
  EXPECT_EQ(lkvqt_cmodel_bytes_per_pixel(14), 1);
  const struct {
    int32_t from, to;
    int price;
  } prices[] = {{6, 7, 6}, {14, 6, 4}, {6, 8, 2}, {4, 6, 1}, {6, 6, 0}, {14, 8, 5}, {1, 6, 7}, {6, 1, 7}};
  for (const auto& p : prices) EXPECT_EQ(lkvqt_cmodel_price(p.from, p.to), p.price) << p.from << " to " << p.to;
  EXPECT_EQ(lkvqt_cmodel_can_convert(13, 9), 0);
  EXPECT_EQ(lkvqt_cmodel_can_convert(6, 24), 1);
  // The lists end with -1. A list holding the stream's own model gives that model back; a list
  // without a usable entry, or a null one, gives -1.
  const int32_t with_stream[] = {6, 7, 14, -1}, equal_price[] = {4, 5, -1}, none[] = {1, -1};
  EXPECT_EQ(lkvqt_cmodel_best_target(14, with_stream), 14);
  EXPECT_EQ(lkvqt_cmodel_best_source(equal_price, 6), 4);   // both 1: the earlier wins
  EXPECT_EQ(lkvqt_cmodel_best_target(14, none), -1);
  EXPECT_EQ(lkvqt_cmodel_best_target(14, nullptr), -1);
}

struct Black {
  int32_t id;
  const char* pix_fmt;
};
constexpr Black kBlack[] = {{14, "yuv420p"}, {15, "yuv422p"}, {16, "yuv444p"}, {18, "yuvj420p"}, {19, "yuvj422p"},
                            {17, "yuv411p"}, {13, "yuyv422"}, {21, "yuv422p16le"}, {22, "yuv444p16le"},
                            {23, "yuv422p10le"}, {6, "rgb24"},    {7, "rgba"} /* alpha 0 here */};

TEST(Cmodel, ClearedFramesAreFfmpegBlack)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  // 16 by 4 divides evenly by the chroma steps of the listed formats, so h / vs drops no row:
  // 4:2:0 gives 64 luma bytes and two planes of 8 * 2.
  const int w = 16, h = 4;
  for (const Black& b : kBlack) {
    int span = 0, chroma = 0;
    uint8_t** rows = lkvqt_rows_alloc(w, h, b.id, &span, &chroma);
    ASSERT_NE(rows, nullptr);
    ASSERT_NE(rows[0], nullptr);
    lkvqt_rows_clear(rows, w, h, span, chroma, b.id);
    std::vector<uint8_t> ours;
    // Planar models have one pointer per plane; packed rows are read as a single block starting at
    // rows[0].
    if (lkvqt_cmodel_planar(b.id)) {
      int hs, vs;
      lkvqt_cmodel_subsampling(b.id, &hs, &vs);
      ours.assign(rows[0], rows[0] + (size_t)span * h);
      for (int plane = 1; plane <= 2; plane++) ours.insert(ours.end(), rows[plane], rows[plane] + (size_t)chroma * (h / vs));
    } else {
      ours.assign(rows[0], rows[0] + (size_t)span * h);
    }
    lkvqt_rows_free(rows);
    std::string raw = dir.File("black.raw");
    Shell(std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=black:s=16x4 -frames:v 1 -vf format=") + b.pix_fmt +
          " -f rawvideo '" + raw + "'");
    std::vector<uint8_t> reference = ReadAll(raw);
    // ffmpeg's opaque black has alpha 255 where clearing leaves 0, so the reference's alpha bytes
    // are zeroed before comparing.
    if (b.id == 7)
      for (size_t i = 3; i < reference.size(); i += 4) reference[i] = 0;
    EXPECT_EQ(ours, reference) << b.pix_fmt;
  }
}

TEST(Cmodel, RowsCopyBetweenSpans)
{
  for (int32_t id : {14, 23, 6, 13}) {
    int s1 = 0, c1 = 0, s2 = 0, c2 = 0;
    uint8_t** a = lkvqt_rows_alloc(20, 6, id, &s1, &c1);
    uint8_t** b = lkvqt_rows_alloc(20, 6, id, &s2, &c2);
    ASSERT_TRUE(a && b && a[0] && b[0]);
    int planes = lkvqt_cmodel_planar(id) ? 3 : 1;
    int hs, vs;
    lkvqt_cmodel_subsampling(id, &hs, &vs);
    size_t sizes[3] = {(size_t)s1 * 6, (size_t)c1 * (6 / vs), (size_t)c1 * (6 / vs)};
    // The p * 31 offset gives the planes different bytes, so a plane copied to the wrong place
    // would show.
    for (int p = 0; p < planes; p++)
      for (size_t i = 0; i < sizes[p]; i++) a[p][i] = (uint8_t)(i * 7 + p * 31);
    lkvqt_rows_copy(b, a, 20, 6, s1, c1, s2, c2, id);
    for (int p = 0; p < planes; p++) EXPECT_EQ(memcmp(a[p], b[p], sizes[p]), 0) << id << " plane " << p;
    lkvqt_rows_free(a);
    lkvqt_rows_free(b);
  }
}

}  // namespace
