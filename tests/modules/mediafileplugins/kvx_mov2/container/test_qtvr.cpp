// QTVR movies: a single-node object movie written through the library is
// read by ffprobe and ffmpeg without complaint (its views decode to the
// pictures written, its node samples are the sizes and durations of the
// form) and reads back with its parameters; an older-form movie gives its
// parameters from the navigation atom.
#include "kvqt_movie_util.h"
#include "videomd5.h"

using namespace kvqttest;

namespace {

// Object and panorama movies are built by setting the type and parameters on an open raw movie,
// writing the frames and closing it, after which the file is opened again and the same parameters
// are asked for. ffprobe and ffmpeg look at the file in between, so a layout that only the library
// understands would fail. The older form has no setter here: its navigation bytes are placed
// straight into the movie's user data before the close. Triple receives the three angles that a
// pan, tilt or field-of-view getter returns through pointers.
struct Triple {
  float minimum, maximum, value;
};

// Error text is merged into the output, so a complaint from ffprobe becomes an extra line and
// breaks the exact comparisons made on the result.
std::vector<std::string> ProbeLines(const std::string& path, const std::string& what)
{
  return Lines(Shell("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1"));
}

// An object movie holds one picture per view, so the frames written must number columns x rows,
// here 6 x 2 = 12. The parameters are set before the first frame and checked again from the closed
// file.
TEST(Qtvr, ObjectMovieWrittenAndReadBack)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("object.mov");
  const int w = 64, h = 48, columns = 6, rows = 2, duration = 20, scale = 600;
  kvquicktime_t* file = OpenRawMovie(path, 1, w, h, duration, scale, false);
  ASSERT_NE(file, nullptr);
  // The refused calls come first, so the accepted one after them also shows that a refusal leaves
  // the movie usable.
  EXPECT_EQ(lkvqt_qtvr_set_type(file, 5, w, h, duration, scale, 0), -1);
  EXPECT_EQ(lkvqt_qtvr_set_type(file, 3, w, h, duration, scale, 1), -1);  // no second video track
  ASSERT_EQ(lkvqt_qtvr_set_type(file, 3, w, h, duration, scale, 0), 0);
  EXPECT_EQ(lkvqt_qtvr_get_type(file), 3);
  EXPECT_EQ(lkvqt_qtvr_set_columns(file, columns), 0);
  EXPECT_EQ(lkvqt_qtvr_set_rows(file, rows), 0);
  // A row count of 0 and, below, a movie type of 6 are refused without disturbing the values set
  // just before: the reopened movie still gives 2 for both.
  EXPECT_EQ(lkvqt_qtvr_set_rows(file, 0), -1);
  EXPECT_EQ(lkvqt_qtvr_set_movie_type(file, 2), 0);
  EXPECT_EQ(lkvqt_qtvr_set_movie_type(file, 6), -1);
  lkvqt_qtvr_set_pan(file, 0.0f, 360.0f, 90.0f);
  // The minimum is deliberately above the maximum. The pair must come back in this order, so the
  // setter may not sort or clamp it.
  lkvqt_qtvr_set_tilt(file, 60.0f, -60.0f, 10.0f);
  lkvqt_qtvr_set_fov(file, 5.0f, 60.0f, 45.0f);
  std::vector<std::string> written;
  for (int n = 0; n < columns * rows; n++) {
    std::vector<uint8_t> f = GreyFrame(w, h, n * 3);
    // The hash is taken before writing and later compared with ffmpeg's stream copy, which covers
    // the stored bytes and the order of the views.
    written.push_back(vmd5::Hex(f.data(), f.size()));
    ASSERT_EQ(kvquicktime_write_frame(file, f.data(), (int64_t)f.size(), 0, 32), 0);
  }
  ASSERT_EQ(kvquicktime_close(file), 0);

  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0:v -f null - 2>&1"), "");
  std::vector<std::string> views;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
    if (line[0] != '#') views.push_back(Trim(Split(line, ',')[5]));
  EXPECT_EQ(views, written);
  // The object track and the node track, one sample each lasting a view
  // of every column and row: 12 + 20 + 20 + 88 and 12 + 20 + 20 + 28 bytes.
  std::vector<std::string> handlers = ProbeLines(path, "-show_entries stream_tags=handler_name");
  // The first handler belongs to the picture track, which leaves the object track at index 1 and
  // the node track at 2. The stream selections below depend on this order.
  ASSERT_EQ(handlers.size(), 3u);
  EXPECT_EQ(handlers[1], "QTVR Object Handler");
  EXPECT_EQ(handlers[2], "QTVR Handler");
  // ffprobe prints the duration before the size whatever order is asked for, so the expected text
  // is 12,140: 6 x 2 views, then 140 bytes.
  EXPECT_EQ(ProbeLines(path, "-select_streams 1 -show_entries packet=size,duration"),
            std::vector<std::string>{std::to_string(columns * rows) + ",140"});
  EXPECT_EQ(ProbeLines(path, "-select_streams 2 -show_entries packet=size,duration"),
            std::vector<std::string>{std::to_string(columns * rows) + ",80"});

  kvquicktime_t* in = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(lkvqt_qtvr_get_type(in), 3);
  // The track getters answer with a zero-based index into the movie's tracks, and -1 when there is
  // no such track. The scene track further down is different: it is compared with the picture
  // track's header id, not an index.
  EXPECT_EQ(lkvqt_qtvr_object_track(in), 1);
  EXPECT_EQ(lkvqt_qtvr_node_track(in), 2);
  EXPECT_EQ(lkvqt_qtvr_panorama_track(in), -1);
  EXPECT_EQ(lkvqt_qtvr_get_panorama_type(in), -1);
  EXPECT_EQ(lkvqt_qtvr_get_columns(in), columns);
  EXPECT_EQ(lkvqt_qtvr_get_rows(in), rows);
  EXPECT_EQ(lkvqt_qtvr_get_movie_type(in), 2);
  EXPECT_EQ(lkvqt_qtvr_get_width(in), w);
  EXPECT_EQ(lkvqt_qtvr_get_height(in), h);
  EXPECT_EQ(lkvqt_qtvr_get_scene_track(in), kvquicktime_video_map(in, 0)->track->tkhd.track_id);
  EXPECT_EQ(lkvqt_qtvr_get_view_frames(in), 1);
  Triple pan{}, tilt{}, fov{};
  lkvqt_qtvr_get_pan(in, &pan.minimum, &pan.maximum, &pan.value);
  lkvqt_qtvr_get_tilt(in, &tilt.minimum, &tilt.maximum, &tilt.value);
  lkvqt_qtvr_get_fov(in, &fov.minimum, &fov.maximum, &fov.value);
  EXPECT_FLOAT_EQ(pan.minimum, 0.0f);
  EXPECT_FLOAT_EQ(pan.maximum, 360.0f);
  EXPECT_FLOAT_EQ(pan.value, 90.0f);
  EXPECT_FLOAT_EQ(tilt.minimum, 60.0f);
  EXPECT_FLOAT_EQ(tilt.maximum, -60.0f);
  EXPECT_FLOAT_EQ(tilt.value, 10.0f);
  EXPECT_FLOAT_EQ(fov.minimum, 5.0f);
  EXPECT_FLOAT_EQ(fov.maximum, 60.0f);
  EXPECT_FLOAT_EQ(fov.value, 45.0f);
  EXPECT_EQ(in->qtvr_node.node_id, 1);
  EXPECT_EQ(std::string(in->qtvr_node.node_type, 4), "obje");
  // The world record of the node track's description names the node.
  kvquicktime_stsd_table_t* world = &in->moov.trak[2]->mdia.minf.stbl.stsd.table[0];
  EXPECT_EQ(std::string(world->format, 4), "qtvr");
  EXPECT_EQ(world->qtvr.num_nodes, 1);
  EXPECT_EQ(std::string(world->qtvr.nloc.node_type, 4), "obje");
  EXPECT_EQ(world->qtvr.impn.quality, 256);
  kvquicktime_close(in);
}

// The navigation atom of an older object movie ("stna"), 48 bytes.
std::vector<uint8_t> Navg(int columns, int rows, float fov, float h0, float h1, float v1, float v0)
{
  // Fields that are not set below stay zero.
  std::vector<uint8_t> b(48, 0);
  auto p16 = [&](int at, int v) { b[at] = (uint8_t)(v >> 8), b[at + 1] = (uint8_t)v; };
  // Angles are 16.16 fixed point, so 120 becomes 0x00780000. The cast goes through a signed
  // integer because converting a negative float straight to unsigned is undefined; -80 becomes
  // 0xFFB00000.
  auto fx = [&](int at, float v) { PutBE32(b, (size_t)at, (uint32_t)(int32_t)(v * 65536.0f)); };
  // Columns and rows stand at bytes 2 and 4. The 3 at byte 8 is the number of frames in a view,
  // which the test reads back with the view frame getter.
  p16(0, 1), p16(2, columns), p16(4, rows), p16(8, 3), p16(10, 75), p16(12, 1);
  fx(16, fov), fx(20, h0), fx(24, h1), fx(28, v1), fx(32, v0), fx(36, 180.0f), fx(40, 30.0f);
  return b;
}

// The pictures are an ordinary raw movie with no object or node track, so the type, grid and
// angles can come only from the user data. A second movie without that data shows the answers for
// a plain file.
TEST(Qtvr, OlderObjectMovieFromItsNavigationAtom)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("stna.mov");
  kvquicktime_t* file = OpenRawMovie(path, 1, 64, 48, 1, 25, false);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 8));
  std::vector<uint8_t> navg = Navg(4, 2, 120.0f, 10.0f, 350.0f, -80.0f, 80.0f);
  kvquicktime_user_data_t* u = &file->moov.udta;
  memcpy(u->ctyp, "stna", 4);
  u->is_qtvr = 1;
  // The record keeps a pointer and a separate size, so both have to be set before the close that
  // writes them.
  u->navg = static_cast<uint8_t*>(malloc(navg.size()));
  memcpy(u->navg, navg.data(), navg.size());
  u->navg_size = (int32_t)navg.size();
  ASSERT_EQ(kvquicktime_close(file), 0);
  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");

  kvquicktime_t* in = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(lkvqt_qtvr_get_type(in), 3);
  // The type is still 3 although no object track exists, so callers must not take a missing track
  // to mean that the movie is not an object movie.
  EXPECT_EQ(lkvqt_qtvr_object_track(in), -1);
  EXPECT_EQ(lkvqt_qtvr_get_columns(in), 4);
  EXPECT_EQ(lkvqt_qtvr_get_rows(in), 2);
  EXPECT_EQ(lkvqt_qtvr_get_view_frames(in), 3);
  EXPECT_EQ(lkvqt_qtvr_get_movie_type(in), 1);
  Triple pan{}, tilt{}, fov{};
  lkvqt_qtvr_get_pan(in, &pan.minimum, &pan.maximum, &pan.value);
  EXPECT_FLOAT_EQ(pan.minimum, 10.0f);
  EXPECT_FLOAT_EQ(pan.maximum, 350.0f);
  EXPECT_FLOAT_EQ(pan.value, 180.0f);
  lkvqt_qtvr_get_fov(in, &fov.minimum, &fov.maximum, &fov.value);
  // The atom has a single field of view, so the minimum and the current value both come from the
  // 120 stored at byte 16.
  EXPECT_FLOAT_EQ(fov.minimum, 120.0f);
  EXPECT_FLOAT_EQ(fov.value, 120.0f);
  // The setter works on a movie opened for reading and changes the record in memory. It has to run
  // before the initial frame is asked for, because the current tilt of 5 enters that sum.
  lkvqt_qtvr_set_tilt(in, 45.0f, -45.0f, 5.0f);
  lkvqt_qtvr_get_tilt(in, &tilt.minimum, &tilt.maximum, &tilt.value);
  EXPECT_FLOAT_EQ(tilt.minimum, 45.0f);
  EXPECT_FLOAT_EQ(tilt.maximum, -45.0f);
  EXPECT_FLOAT_EQ(tilt.value, 5.0f);
  // 3 loop frames x 2 rows x 4 columns x |5 - 90| x 180 / 64800.
  EXPECT_EQ(lkvqt_qtvr_get_initial_frame(in), (int)(3.0f * 2 * 4 * 85.0f * 180.0f / 64800.0f));
  kvquicktime_close(in);

  // Without a controller type the movie is no QTVR movie.
  std::string plain = dir.File("plain.mov");
  file = OpenRawMovie(plain, 1, 64, 48, 1, 25, false);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 2));
  ASSERT_EQ(kvquicktime_close(file), 0);
  in = kvquicktime_open(plain.c_str(), 0);
  ASSERT_NE(in, nullptr);
  // A plain movie answers type 0, but -1 for the columns, so the two getters signal absence
  // differently.
  EXPECT_EQ(lkvqt_qtvr_get_type(in), 0);
  EXPECT_EQ(lkvqt_qtvr_get_columns(in), -1);
  kvquicktime_close(in);
}

// Here the column count is the number of pictures that together form the panorama, so three frames
// are written for three columns. The row count is never set and must read back as 1.
TEST(Qtvr, PanoramaMovieWrittenAndReadBack)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("pano.mov");
  kvquicktime_t* file = OpenRawMovie(path, 1, 64, 48, 20, 600, false);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(lkvqt_qtvr_set_type(file, 4, 64, 48, 20, 600, 0), 0);
  EXPECT_EQ(lkvqt_qtvr_get_type(file), 4);
  EXPECT_EQ(lkvqt_qtvr_set_columns(file, 3), 0);  // frames across the panorama
  ASSERT_TRUE(WriteFrames(file, 64, 48, 3));
  ASSERT_EQ(kvquicktime_close(file), 0);
  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  std::vector<std::string> handlers = ProbeLines(path, "-show_entries stream_tags=handler_name");
  ASSERT_EQ(handlers.size(), 3u);
  EXPECT_EQ(handlers[1], "QTVR Panorama Handler");
  // The panorama track has one sample, lasting one unit for each of the three frames.
  EXPECT_EQ(ProbeLines(path, "-select_streams 1 -show_entries packet=duration"), std::vector<std::string>{"3"});

  kvquicktime_t* in = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(lkvqt_qtvr_get_type(in), 4);
  EXPECT_EQ(lkvqt_qtvr_get_panorama_type(in), 2);  // not a horizontal cylinder
  EXPECT_EQ(lkvqt_qtvr_get_columns(in), 3);
  EXPECT_EQ(lkvqt_qtvr_get_rows(in), 1);
  // Width and height change places because the pictures are stacked along their height: 48 x 3 =
  // 144 is the image width, and the frame width of 64 is the image height.
  EXPECT_EQ(lkvqt_qtvr_get_image_width(in), 48 * 3);  // image size y: height x frames
  EXPECT_EQ(lkvqt_qtvr_get_image_height(in), 64);
  EXPECT_EQ(lkvqt_qtvr_get_scene_track(in), 1);
  EXPECT_EQ(std::string(in->qtvr_node.node_type, 4), "pano");
  kvquicktime_close(in);
}

// A QuickTime output with the profile atom (which otherwise carries no
// movie user data) keeps the controller type of a QTVR movie.
TEST(Qtvr, ProfileMovieKeepsItsControllerType)
{
  // The type is set before the frames, as in the other tests, and the column count is read back
  // too, since the type alone could survive while the node data was lost.
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("profile.mov");
  kvquicktime_t* file = OpenRawMovie(path, 2, 64, 48, 20, 600, false);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(lkvqt_qtvr_set_type(file, 3, 64, 48, 20, 600, 0), 0);
  lkvqt_qtvr_set_columns(file, 2);
  lkvqt_qtvr_set_rows(file, 1);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 2));
  ASSERT_EQ(kvquicktime_close(file), 0);
  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  kvquicktime_t* in = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(lkvqt_qtvr_get_type(in), 3);
  EXPECT_EQ(lkvqt_qtvr_get_columns(in), 2);
  kvquicktime_close(in);
}

}  // namespace
