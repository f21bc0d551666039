// Single operations of the library with their faults mended: tables,
// edit lists, version-1 atoms, conversions, the codec registry, the log.
#include "kvqt_test_util.h"
#include "kvqt_avi.h"
#include "kvqt_private.h"

#include <thread>
#include <vector>

using namespace kvqttest;

namespace {

TEST(Tables, TimeToSampleCompositionAndChunkCleanUp)
{
  kvquicktime_stts_t stts = {};
  int32_t durations[] = {1001, 1001, 1001, 1002, 1002};
  // Entries are added one per sample, giving five of them; compressing then merges equal
  // neighbours into the runs 3 x 1001 and 2 x 1002.
  for (int i = 0; i < 5; i++) kvquicktime_update_stts(&stts, i, durations[i]);
  kvquicktime_compress_stts(&stts);
  ASSERT_EQ(stts.total_entries, 2);
  EXPECT_EQ(stts.table[0].sample_count, 3u);
  EXPECT_EQ(stts.table[1].sample_duration, 1002);
  // Sample -1 asks for the end of the whole table: 3003 + 2004 = 5007.
  EXPECT_EQ(kvquicktime_stts_sample_to_time(&stts, -1, nullptr, nullptr), 3 * 1001 + 2 * 1002);
  // `t` goes in as a time and comes back as the start of the sample found. Samples 0 to 2 end at
  // 3003, so 3004 lies one unit inside sample 3 and is moved back to 3003.
  int64_t t = 3004, entry = 0, offset = 0;
  EXPECT_EQ(kvquicktime_stts_time_to_sample(&stts, &t, &entry, &offset), 3);
  EXPECT_EQ(t, 3003);
  free(stts.table);

  // Normalizing adds the size of the lowest negative offset to all entries: with -1001 the row
  // -1001, 0, 2002 becomes 0, 1001, 3003. The row with -20000 must stay as it is, and so must a
  // row without negative offsets.
  struct Case {
    std::vector<int32_t> in, out;
  } cases[] = {{{-1001, 0, 2002}, {0, 1001, 3003}}, {{-20000, 0}, {-20000, 0}}, {{0, 5}, {0, 5}}};
  for (const Case& c : cases) {
    kvquicktime_ctts_t ctts = {};
    for (size_t i = 0; i < c.in.size(); i++) kvquicktime_update_ctts(&ctts, (int64_t)i, c.in[i]);
    kvquicktime_normalize_ctts(&ctts);
    for (size_t i = 0; i < c.out.size(); i++) EXPECT_EQ(ctts.table[i].sample_offset, c.out[i]);
    free(ctts.table);
  }

  kvquicktime_stsc_t stsc = {};
  // Three equal chunks and a short last one become two entries. Updates count chunks from 0, but
  // the table stores them from 1, so the run for the fourth chunk starts at 4.
  int32_t per_chunk[] = {4800, 4800, 4800, 1200};
  for (int i = 0; i < 4; i++) kvquicktime_update_stsc(&stsc, i, per_chunk[i]);
  kvquicktime_compress_stsc(&stsc);
  ASSERT_EQ(stsc.total_entries, 2);
  EXPECT_EQ(stsc.table[1].chunk, 4);
  EXPECT_EQ(stsc.table[1].samples, 1200);
  free(stsc.table);

  kvquicktime_stco_t stco = {};
  // 5000000000 is above 4294967295, the largest 32-bit offset, so adding it must switch the table
  // to 64-bit entries.
  kvquicktime_update_stco(&stco, 0, 5000000000ll);
  EXPECT_EQ(stco.total_entries, 1);
  EXPECT_EQ(stco.use_64, 1);
  free(stco.table);
}

// Chunk look-ups over sample-to-chunk tables that claim runs no file holds
// (2^60 samples a chunk over 29280 chunks, first chunks past 2^31 or below
// 1) give chunks and sample counts in range, and the two look-ups agree.
TEST(Tables, ChunkLookUpsOfClaimedRunsStayInRange)
{
  // `stsc` holds first chunk (from 1), samples per chunk and description id. The expected `chunk`
  // counts from 0, and `chunkSample` is the position at which that chunk begins.
  struct Row {
    const char* name;
    std::vector<kvquicktime_stsc_table_t> stsc;
    int32_t duration;  // of each sound packet
    int64_t sample;
    int64_t chunk, chunkSample;
  };
  const int64_t big = int64_t(1) << 60;
  // In the ordinary row chunks 1 to 3 hold 2 samples each, so sample 7 lies in the fourth chunk,
  // number 3, which begins at 6. In the second row a chunk spans 2^30 packets of 2^30 units, or
  // 2^60. In the last row the first run ends before it starts and counts as empty, so 7 samples a
  // chunk apply from the start: 71 / 7 gives chunk 10, beginning at 70.
  const Row rows[] = {
      {"ordinary", {{1, 2, 1}, {4, 3, 1}}, 1, 7, 3, 6},
      {"runs of 2^60", {{1, 1 << 30, 1}, {29281, 1, 1}}, 1 << 30, 3 * big + 5, 3, 3 * big},
      {"last sample past the first chunk", {{5, 1, 1}}, 1, INT64_MAX, INT64_MAX, INT64_MAX},
      {"first chunk below 1", {{1, 5, 1}, {INT32_MIN, 7, 1}}, 1, 71, 10, 70},
  };
  for (const Row& r : rows) {
    kvquicktime_trak_t trak = {};
    trak.mdia.minf.is_audio = 1;
    kvquicktime_stts_table_t stts = {1, r.duration};
    // The track borrows tables that live on the stack or in the vector, so it must not be handed
    // to a function that frees them.
    trak.mdia.minf.stbl.stts.table = &stts;
    trak.mdia.minf.stbl.stts.total_entries = 1;
    // The row is const but the track wants a writable pointer, so it gets a copy that lives as
    // long as the loop body.
    std::vector<kvquicktime_stsc_table_t> stsc = r.stsc;
    trak.mdia.minf.stbl.stsc.table = stsc.data();
    trak.mdia.minf.stbl.stsc.total_entries = int32_t(stsc.size());
    int64_t chunk = -1, chunkSample = -1;
    kvquicktime_chunk_of_sample(&chunkSample, &chunk, &trak, r.sample);
    EXPECT_EQ(chunk, r.chunk) << r.name;
    EXPECT_EQ(chunkSample, r.chunkSample) << r.name;
    // Packets before the chunk, where the chunk number did not saturate.
    if (r.duration == 1 && chunk < INT64_MAX) {
      // This function counts packets while the look-up above gives a position in time units; the
      // two are comparable only when a packet lasts one unit. In the 2^60 row they would be 3 x
      // 2^30 against 3 x 2^60.
      EXPECT_EQ(kvquicktime_samples_before_chunk(&trak, chunk), chunkSample) << r.name;
    }
  }
  // Past a run of 2^31 samples a chunk the count saturates.
  kvquicktime_trak_t trak = {};
  kvquicktime_stsc_table_t wide = {1, INT32_MAX, 1};
  trak.mdia.minf.stbl.stsc.table = &wide;
  trak.mdia.minf.stbl.stsc.total_entries = 1;
  EXPECT_EQ(kvquicktime_samples_before_chunk(&trak, INT64_MAX), INT64_MAX);
}

TEST(EditLists, StartOffsetOfReadLists)
{
  // Media time -1 marks an empty edit, whose length is in movie units. It delays the start by 1001
  // * 48000 / 600 = 80080 media units.
  kvquicktime_elst_table_t two[2] = {{1001, -1, 1.0f}, {5000, 0, 1.0f}};
  kvquicktime_elst_t elst = {0, 0, 2, two};
  EXPECT_EQ(kvquicktime_elst_start_offset(&elst, 600, 48000), 80080);
  // With a single edit the offset is its media time, already in media units and so not scaled. A
  // negative time such as -5 gives its size, 5.
  kvquicktime_elst_table_t one[1] = {{5000, 1024, 1.0f}};
  elst = {0, 0, 1, one};
  EXPECT_EQ(kvquicktime_elst_start_offset(&elst, 600, 48000), 1024);
  one[0].time = -5;
  EXPECT_EQ(kvquicktime_elst_start_offset(&elst, 600, 48000), 5);
  kvquicktime_elst_table_t three[3] = {};
  elst = {0, 0, 3, three};
  EXPECT_EQ(kvquicktime_elst_start_offset(&elst, 600, 48000), 0);
}

TEST(Rates, TimeScaleFrameRateAndDuration)
{
  struct {
    double rate;
    int scale;
  } scales[] = {{25, 600}, {30, 600}, {29.97, 30000}, {24, 600}, {48, 4800}, {50, 600}};
  // 24, 25, 30 and 50 divide 600 evenly. 48 does not (12.5 units a frame) and gets 4800, which
  // makes 100 units a frame; 29.97 gets 30000, about 1001 units a frame.
  for (auto& s : scales) EXPECT_EQ(kvquicktime_time_scale_for_rate(s.rate), s.scale) << s.rate;
}

// Version-1 media headers and edit lists carry 64-bit values, and each
// track keeps its own duration in its header.
TEST(Versions, LongDurationsRoundTripThroughVersionOne)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string out = dir.File("long.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t* info = BareVideoDescription("2vuy");
  // Three frames of 2^31 - 1 units at 10^6 units per second: 6.4e9 units.
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 16, 16, 2147483647, 1000000, info), 0);
  lkvqt_codec_info_free(info);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("twos");
  ASSERT_EQ(lkvqt_add_audio_track(file, 1, 8000, 16, sound[0]), 0);
  lkvqt_codec_info_list_free(sound);
  // 2vuy takes two bytes a pixel, hence 512 bytes for a 16 x 16 frame.
  std::vector<uint8_t> frame(16 * 16 * 2, 0x80);
  for (int i = 0; i < 3; i++) ASSERT_EQ(kvquicktime_write_frame(file, frame.data(), (int64_t)frame.size(), 0, 32), 0);
  // 8000 samples at 8000 Hz make exactly one second, far shorter than the video, so a duration
  // copied from the wrong track would show.
  std::vector<int16_t> samples(8000, 0);
  int16_t* channels[1] = {samples.data()};
  ASSERT_EQ(kvquicktime_encode_audio_track(file, channels, nullptr, nullptr, 8000, 0), 0);
  ASSERT_EQ(kvquicktime_close(file), 0);

  kvquicktime_t* back = kvquicktime_open(out.c_str(), 0);
  ASSERT_NE(back, nullptr);
  kvquicktime_trak_t* video = kvquicktime_video_trak(back, 0);
  EXPECT_EQ(video->mdia.mdhd.version, 1);
  EXPECT_EQ(video->mdia.mdhd.duration, 3ll * 2147483647);
  EXPECT_EQ(video->edts.elst.version, 1);
  // Edit durations are in movie units. The value equals the media duration here, so the movie runs
  // at the video's 10^6 units per second as well.
  EXPECT_EQ(video->edts.elst.table[0].duration, 3ull * 2147483647);
  kvquicktime_trak_t* audio = kvquicktime_audio_trak(back, 0);
  // One second of sound in a track header of its own.
  EXPECT_EQ(audio->tkhd.duration, back->moov.mvhd.time_scale);
  EXPECT_GT(video->tkhd.duration, audio->tkhd.duration);
  kvquicktime_close(back);
  std::string duration = Trim(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + out + "'"));
  // The exact length is 6442.450941 seconds; only the first eight characters are compared, so the
  // last digits that ffprobe prints do not matter.
  EXPECT_EQ(duration.substr(0, 8), "6442.450");
  std::string sound_duration = Trim(Shell("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 '" + out + "'"));
  EXPECT_EQ(sound_duration, "1.000000");
}

TEST(Descriptions, SoundDepthFromSampleSizeAndColourRange)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string mov = dir.File("twos.mov"), mp4 = dir.File("range.mp4"), error;
  ASSERT_TRUE(Make("-f lavfi -i sine=r=8000 -t 0.2 -c:a pcm_s16be", mov, &error)) << error;
  kvquicktime_t* file = kvquicktime_open(mov.c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvquicktime_audio_bits(file, 0), 16);
  kvquicktime_close(file);

  ASSERT_TRUE(Make("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -c:v mpeg4 -color_range pc -color_primaries "
                   "bt709 -color_trc bt709 -colorspace bt709",
                   mp4, &error))
      << error;
  file = kvquicktime_open(mp4.c_str(), 0);
  ASSERT_NE(file, nullptr);
  kvquicktime_colr_t colr;
  ASSERT_EQ(kvquicktime_get_colr(file, 0, &colr), 1);
  EXPECT_EQ(colr.has_range, 1);
  // The pc range asked of ffmpeg comes back as the raw byte with its top bit set, so callers must
  // test for 0x80 and not for 1.
  EXPECT_EQ(colr.range, 0x80);
  kvquicktime_close(file);
}

TEST(Descriptions, PascalStringsClampAt255)
{
  TempDir dir;
  std::string out = dir.File("pascal.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  int64_t at = kvquicktime_position(file);
  std::string text(300, 'x');
  // Index 254 is the last character that may survive the cut. Finding 'y' as the last byte written
  // shows that exactly 255 characters were kept, not one fewer.
  text[254] = 'y';
  EXPECT_EQ(kvquicktime_write_pascal(file, text.c_str()), 1);
  // One length byte and 255 characters make 256 bytes, although 300 characters were passed.
  EXPECT_EQ(kvquicktime_position(file), at + 256);
  kvquicktime_close(file);
  std::vector<uint8_t> b = ReadAll(out);
  ASSERT_GT(b.size(), (size_t)at + 256);
  EXPECT_EQ(b[(size_t)at], 255);
  EXPECT_EQ(b[(size_t)at + 255], 'y');
}

TEST(Descriptions, DataReferenceCopiesOnlyWhatFits)
{
  kvquicktime_trak_t trak;
  memset(&trak, 0, sizeof trak);
  kvquicktime_dref_table_t entry = {};
  entry.size = 100;
  // The entry has 100 bytes: 88 times 'a' and then zeros. Index 87 further down is thus the last
  // 'a' and shows that the copy reached that far.
  entry.data = static_cast<uint8_t*>(calloc(1, 101));
  memset(entry.data, 'a', 88);
  trak.mdia.minf.dinf.dref.total_entries = 1;
  trak.mdia.minf.dinf.dref.table = &entry;
  uint8_t small[50], large[200];
  uint32_t length = 0;
  // A buffer of 50 bytes is too small for 100, and the call fails instead of copying a part.
  EXPECT_EQ(kvquicktime_get_dref_entry(&trak, 0, small, sizeof small, &length), -1);
  // A null buffer of size 0 asks for the length only. That succeeds, so a caller can allocate
  // first and then fetch the entry.
  EXPECT_EQ(kvquicktime_get_dref_entry(&trak, 0, nullptr, 0, &length), 0);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(kvquicktime_get_dref_entry(&trak, 0, large, sizeof large, &length), 0);
  EXPECT_EQ(large[87], 'a');
  // The table has one entry, so index 1 is the first one past its end.
  EXPECT_EQ(kvquicktime_get_dref_entry(&trak, 1, large, sizeof large, &length), -1);
  free(entry.data);
}

TEST(Descriptions, HevcDolbyVisionSplitChecksBothSizes)
{
  TempDir dir;
  std::string out = dir.File("hvc.mp4");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 16, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t* info = BareVideoDescription("hvc1");
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 64, 64, 1, 25, info), 0);
  lkvqt_codec_info_free(info);
  // Two boxes back to back, each with its size first: 12 bytes of hvcC and 10 of dvcC, 22 in all.
  // The low bytes of the two sizes are at index 3 and 15, which the bad copies change to 240 and
  // 200.
  std::vector<uint8_t> pair = {0, 0, 0, 12, 'h', 'v', 'c', 'C', 1, 2, 3, 4, 0, 0, 0, 10, 'd', 'v', 'c', 'C', 5, 6};
  EXPECT_EQ(kvquicktime_set_hvcc_dvcc(file, 0, pair.data(), (uint32_t)pair.size()), 0);
  std::vector<uint8_t> bad = pair;
  bad[15] = 200;   // second box past the buffer
  EXPECT_EQ(kvquicktime_set_hvcc_dvcc(file, 0, bad.data(), (uint32_t)bad.size()), 1);
  bad = pair;
  bad[3] = 0xF0;   // first box past the buffer
  EXPECT_EQ(kvquicktime_set_hvcc_dvvc(file, 0, bad.data(), (uint32_t)bad.size()), 1);
  kvquicktime_trak_t* trak = kvquicktime_video_trak(file, 0);
  uint32_t size = 0;
  // Both refused calls, which return 1, must have left the track alone: the dvcC box is still the
  // good one of 10 bytes, header included, and there are two user atoms and not more.
  ASSERT_NE(kvquicktime_get_stsd_user_atom(trak, "dvcC", &size, 0), nullptr);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(trak->mdia.minf.stbl.stsd.table[0].user_atoms.count, 2);
  kvquicktime_close(file);
}

TEST(Conversions, DecodeTableWithItsMends)
{
  uint8_t u8[4] = {128, 127, 255, 0};
  int16_t o16[4];
  int32_t o32[4];
  float of[4];
  int16_t* p16[1] = {o16};
  int32_t* p32[1] = {o32};
  float* pf[1] = {of};
  // 8-bit samples are centred on 128 and scaled by 257 for 16 bits: 127 gives -257 and 255 gives
  // 127 * 257 = 32639. 0 would give -32896 and is clamped to -32768.
  lkvqt_samples_to_outputs(nullptr, u8, p16, p32, pf, 1, 4, LKVQT_SAMPLE_UINT8);
  EXPECT_EQ(o16[0], 0);
  EXPECT_EQ(o32[0], 0);
  EXPECT_EQ(of[0], 0.0f);   // 128 is silence
  EXPECT_EQ(o16[1], -257);
  EXPECT_EQ(o16[2], 32639);
  EXPECT_EQ(o16[3], -32768);

  int16_t s16[2] = {32767, -5};
  // Outputs passed as null are skipped, so only the 32-bit buffer is filled. The factor is 65537:
  // 32767 * 65537 = 2147450879, a little short of the 32-bit maximum.
  lkvqt_samples_to_outputs(nullptr, s16, nullptr, p32, nullptr, 1, 2, LKVQT_SAMPLE_INT16);
  EXPECT_EQ(o32[0], 2147450879);
  EXPECT_EQ(o32[1], -5 * 65537);

  float f[3] = {1.5f, -1.0f, -2.0f};
  // Floats are scaled by 32767 for 16 bits, so -1.0 gives -32767 and not -32768. Values beyond 1.0
  // on either side are clipped and do not wrap round.
  lkvqt_samples_to_outputs(nullptr, f, p16, p32, nullptr, 1, 3, LKVQT_SAMPLE_FLOAT);
  EXPECT_EQ(o16[0], 32767);
  EXPECT_EQ(o16[1], -32767);
  EXPECT_EQ(o32[0], 2147483647);   // clipped
  EXPECT_EQ(o32[2], INT32_MIN);

  float in[2] = {1.5f, -1.0f};
  float* inf[1] = {in};
  int16_t packed[2];
  // Encoding clips and scales like decoding, so 1.5 and -1.0 give the same 16-bit values in both
  // directions.
  lkvqt_inputs_to_samples(nullptr, nullptr, inf, packed, 1, 2, LKVQT_SAMPLE_INT16);
  EXPECT_EQ(packed[0], 32767);
  EXPECT_EQ(packed[1], -32767);
}

// The first movies opened on several threads at once fill the registry
// once: every built-in codec listed once, none lost or leaked.
TEST(Registry, FilledOnceByThreadsAtOnce)
{
  // Earlier tests may have filled the registry already. Emptying it first makes the eight threads
  // really race to fill it.
  lkvqt_codec_registry_free();
  std::vector<std::thread> openers;
  for (int i = 0; i < 8; ++i) openers.emplace_back([] { lkvqt_register_builtin_codecs(); });
  for (std::thread& t : openers) t.join();
  // A codec registered by two threads would raise this count above 12, and one lost in the race
  // would lower it.
  EXPECT_EQ(lkvqt_num_audio_codecs(), 12);
  for (const char* name : {"sowt", "twos", "lpcm"}) {
    lkvqt_codec_info_t** c = lkvqt_find_audio_codec(name);
    EXPECT_NE(c, nullptr) << name;
    if (c) lkvqt_codec_info_list_free(c);
  }
}

TEST(Registry, BuiltinCodecsAndLookUps)
{
  // Registering is harmless when the codecs are already there: the count stays 12, so this test
  // passes alone or after others.
  lkvqt_register_builtin_codecs();
  EXPECT_EQ(lkvqt_num_audio_codecs(), 12);
  EXPECT_EQ(lkvqt_num_video_codecs(), 0);
  lkvqt_codec_info_t** sowt = lkvqt_find_audio_codec("sowt");
  ASSERT_NE(sowt, nullptr);
  EXPECT_STREQ(sowt[0]->gettext_domain, "kvqt");
  EXPECT_STREQ(sowt[0]->gettext_directory, "./");
  lkvqt_codec_info_list_free(sowt);
  struct {
    const char* fourcc;
    // Codes are four characters long, so "raw " needs its trailing space to match.
    const char* name;
  } codes[] = {{"raw ", "rawaudio"}, {"ima4", "ima4"}, {"in24", "in24"}, {"fl64", "fl64"}};
  for (auto& c : codes) {
    lkvqt_codec_info_t** found = lkvqt_find_audio_codec_by_fourcc(c.fourcc, 0);
    ASSERT_NE(found, nullptr) << c.fourcc;
    EXPECT_STREQ(found[0]->name, c.name);
    lkvqt_codec_info_list_free(found);
  }
  lkvqt_codec_info_t** wav = lkvqt_find_audio_codec_by_wav_id(1, 1);
  ASSERT_NE(wav, nullptr);
  EXPECT_STREQ(wav[0]->name, "sowt");
  lkvqt_codec_info_list_free(wav);
  lkvqt_codec_info_t** all = lkvqt_query_codecs(1, 0, 1, 0);
  // The list ends with a null pointer, which is the only way to learn its length.
  int n = 0;
  while (all[n]) n++;
  EXPECT_EQ(n, 12);
  // The last place in the list is checked too, so a codec added or moved in the registration order
  // shows up here.
  EXPECT_STREQ(all[11]->name, "42ni");
  lkvqt_codec_info_list_free(all);
}

// Keep ignores its data pointer, so the messages go to a global list. The log test expects exactly
// one entry in it, and another test that installs Keep would upset that count.
std::vector<std::string> g_messages;
void Keep(int32_t, const char*, const char* message, void*) { g_messages.push_back(message); }

// Channel 3 of a movie with two stereo tracks is the second channel of the
// second track; kvquicktime_decode_audio fills each track's channels.
TEST(Channels, DecodeOneChannelAndEveryTrack)
{
  TempDir dir;
  std::string out = dir.File("channels.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("sowt");
  ASSERT_EQ(lkvqt_add_audio_track(file, 2, 8000, 16, sound[0]), 0);
  ASSERT_EQ(lkvqt_add_audio_track(file, 2, 8000, 16, sound[0]), 0);
  lkvqt_codec_info_list_free(sound);
  std::vector<int16_t> ch[4];
  for (int c = 0; c < 4; c++) {
    ch[c].resize(1000);
    // The value tells both channel and position: 3010 can only be sample 10 of channel 3. The
    // largest, 3999, fits 16 bits easily.
    for (int i = 0; i < 1000; i++) ch[c][(size_t)i] = (int16_t)(c * 1000 + i);
  }
  int16_t* first[2] = {ch[0].data(), ch[1].data()};
  int16_t* second[2] = {ch[2].data(), ch[3].data()};
  ASSERT_EQ(kvquicktime_encode_audio_track(file, first, nullptr, nullptr, 1000, 0), 0);
  ASSERT_EQ(kvquicktime_encode_audio_track(file, second, nullptr, nullptr, 1000, 1), 0);
  ASSERT_EQ(kvquicktime_close(file), 0);

  file = kvquicktime_open(out.c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvquicktime_total_audio_channels(file), 4);
  std::vector<int16_t> one(100);
  // Channels are counted from 0 across the tracks: 0 and 1 are in the first, 2 and 3 in the
  // second.
  ASSERT_EQ(kvquicktime_decode_audio_channel(file, one.data(), nullptr, nullptr, 100, 3), 0);
  for (int i = 0; i < 100; i++) ASSERT_EQ(one[(size_t)i], 3000 + i);
  // Reading one channel moves the position of its whole track by 100 and leaves the other track at
  // 0.
  EXPECT_EQ(kvquicktime_audio_position(file, 1), 100);
  EXPECT_EQ(kvquicktime_audio_position(file, 0), 0);
  // The second track stands at 100 now. Without going back to the start its channels would begin
  // 100 samples late, and the comparison at sample 10 would fail.
  kvquicktime_seek_start(file);
  std::vector<float> all[4];
  float* outs[4];
  for (int c = 0; c < 4; c++) all[c].resize(50), outs[c] = all[c].data();
  kvquicktime_decode_audio(file, nullptr, nullptr, outs, 50);
  for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(all[c][10], (float)(c * 1000 + 10) / 32767.0f) << "channel " << c;
  kvquicktime_close(file);
}

TEST(Handlers, KindSetters)
{
  struct {
    void (*set)(kvquicktime_hdlr_t*);
    const char* subtype;
    const char* name;
  } kinds[] = {{kvquicktime_set_hdlr_video, "vide", "Video Media Handler"},
               {kvquicktime_set_hdlr_sound, "soun", "Sound Media Handler"},
               {kvquicktime_set_hdlr_caption608, "clcp", "608 Closed Captions Media Handler"},
               {kvquicktime_set_hdlr_text, "text", "Text Media Handler"},
               {kvquicktime_set_hdlr_timecode, "tmcd", "Time Code Media Handler"},
               {kvquicktime_set_hdlr_alias, "alis", "Alias Data Handler"}};
  for (auto& k : kinds) {
    kvquicktime_hdlr_t hdlr;
    kvquicktime_init_hdlr(&hdlr);
    k.set(&hdlr);
    // The subtype is four bare characters without a terminator, so the length has to be given.
    EXPECT_EQ(std::string(hdlr.component_subtype, 4), k.subtype);
    EXPECT_STREQ(hdlr.component_name, k.name);
  }
  kvquicktime_hdlr_t hdlr;
  kvquicktime_init_hdlr(&hdlr);
  // A kind that is not supported gives -1; the same handler can still be set with a valid one
  // afterwards.
  EXPECT_EQ(kvquicktime_set_hdlr_qtvr(&hdlr, 5), -1);
  EXPECT_EQ(kvquicktime_set_hdlr_qtvr(&hdlr, 3), 0);
  EXPECT_EQ(std::string(hdlr.component_subtype, 4), "obje");
}

TEST(Texts, MovieTextsAreKeptPerMovie)
{
  TempDir dir;
  std::string out = dir.File("texts.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(kvquicktime_get_comment(file), nullptr);
  // The second call replaces the first text instead of adding to it. A text that was never set
  // reads as null, not as an empty string.
  kvquicktime_set_comment(file, "first");
  kvquicktime_set_comment(file, "second");
  kvquicktime_set_userbits_text(file, "00:11:22:33");
  EXPECT_STREQ(kvquicktime_get_comment(file), "second");
  EXPECT_STREQ(kvquicktime_get_userbits_text(file), "00:11:22:33");
  EXPECT_EQ(kvquicktime_get_album(file), nullptr);
  kvquicktime_close(file);
}

TEST(Log, LongMessagesAreCutAndBlocksRounded)
{
  kvquicktime_t file;
  // Only the callback is set in an otherwise zeroed movie, so this covers logging without any open
  // file behind it.
  memset(&file, 0, sizeof file);
  file.log_callback = Keep;
  std::string text(2000, 'm');
  // The text goes through a "%s" format, so the cut from 2000 to 1024 characters applies to the
  // finished message.
  kvquicktime_log_message(&file, LKVQT_LOG_ERROR, "core", "%s", text.c_str());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].size(), 1024u);
  void* block = kvquicktime_bufalloc(1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(block)[0], 0);
  free(block);
}

// A whole-file read takes a bounded number of look-up steps per sample.
TEST(Speed, WholeFileReadIsLinearInSamples)
{
  TempDir dir;
  std::string out = dir.File("many.mov");
  kvquicktime_t* file = kvquicktime_open_write(out.c_str(), 2, 0);
  ASSERT_NE(file, nullptr);
  lkvqt_codec_info_t* info = BareVideoDescription("avc1");
  ASSERT_EQ(lkvqt_add_video_tracks(file, 1, 16, 16, 1, 50, info), 0);
  lkvqt_codec_info_free(info);
  lkvqt_codec_info_t** sound = lkvqt_find_audio_codec("sowt");
  ASSERT_EQ(lkvqt_add_audio_track(file, 2, 48000, 16, sound[0]), 0);
  lkvqt_codec_info_list_free(sound);
  const int frames = 20000;
  // 960 samples at 48000 Hz last as long as one frame at 50 frames per second, so both tracks
  // cover the same 400 seconds.
  std::vector<int16_t> pcm(960, 3);
  int16_t* channels[2] = {pcm.data(), pcm.data()};
  for (int n = 0; n < frames; n++) {
    uint8_t sample[8] = {(uint8_t)n, (uint8_t)(n >> 8), 1, 2, 3, 4, 5, (uint8_t)(n % 7)};
    // Sizes run from 1 to 8 bytes, so the file needs a size for each sample and cannot use one
    // common size. A one-byte sample still carries the low byte of `n`, which is what the reading
    // loop compares.
    ASSERT_EQ(kvquicktime_write_frame(file, sample, 1 + n % 8, 0, n % 50 ? 0 : 32), 0);
    ASSERT_EQ(kvquicktime_encode_audio_track(file, channels, nullptr, nullptr, 960, 0), 0);
  }
  ASSERT_EQ(kvquicktime_close(file), 0);

  // The movie atom (20,000 samples a track) is read into the cache in one
  // piece and parsed from there: the open takes a handful of file reads.
  uint64_t reads = kvqt_file_reads_now();
  file = kvquicktime_open(out.c_str(), 0);
  ASSERT_NE(file, nullptr);
  // The counter runs on over the whole process, so only the difference since just before the open
  // means anything.
  EXPECT_LE(kvqt_file_reads_now() - reads, 16u);
  ASSERT_EQ(kvquicktime_video_length(file, 0), frames);
  // Taken after the open, so the budget covers only the reading loops below.
  uint64_t before = kvqt_lookup_steps_now();
  uint8_t buffer[16];
  for (int n = 0; n < frames; n++) {
    int64_t size = kvquicktime_read_frame(file, buffer, 0);
    ASSERT_EQ(size, 1 + n % 8);
    ASSERT_EQ(buffer[0], (uint8_t)n);
    // The result is not needed; the call is here so that its look-ups count against the budget
    // too.
    kvquicktime_frame_time(file, 0, n);
  }
  std::vector<int16_t> decoded(960 * 2);
  for (int n = 0; n < frames; n++) ASSERT_EQ(kvquicktime_decode_audio_track(file, decoded.data(), 960, 0), 960);
  uint64_t steps = kvqt_lookup_steps_now() - before;
  // The limit is 800,000 steps. A look-up that started from the first sample each time would need
  // about 20000 * 20000 / 2 = 200 million for the frames alone.
  EXPECT_LT(steps, (uint64_t)frames * 40) << steps << " steps for " << frames << " frames";
  kvquicktime_close(file);
}

}  // namespace

namespace {

TEST(Tables, CompositionRunsMergeAndStreamExtraBytes)
{
  kvquicktime_ctts_t ctts = {};
  // Passing the current count as the index appends at the end, one entry per offset.
  for (int32_t offset : {0, 2, 2, 2, 1, 1, 0}) kvquicktime_update_ctts(&ctts, ctts.total_entries, offset);
  kvquicktime_compress_ctts(&ctts);
  ASSERT_EQ(ctts.total_entries, 4);
  // Only neighbours merge: the seven offsets become 1 x 0, 3 x 2, 2 x 1 and 1 x 0, and the last 0
  // stays apart from the first.
  const int32_t counts[] = {1, 3, 2, 1}, offsets[] = {0, 2, 1, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(ctts.table[i].sample_count, counts[i]);
    EXPECT_EQ(ctts.table[i].sample_offset, offsets[i]);
  }
  free(ctts.table);

  kvquicktime_avi_audio_format_t wave = {};
  const uint8_t config[2] = {0x12, 0x10};
  kvquicktime_avi_set_wave_extradata(&wave, config, 2);
  EXPECT_EQ(wave.cbSize, 2);
  ASSERT_EQ(wave.extra_size, 2);
  EXPECT_EQ(wave.extra[1], 0x10);
  // cbSize has 16 bits and would turn 65536 into 0. As `config` has only two bytes, the refusal
  // must also come before any copying; the earlier two bytes stay in place.
  kvquicktime_avi_set_wave_extradata(&wave, config, 0x10000);  // more than cbSize can count: refused
  EXPECT_EQ(wave.cbSize, 2);
  free(wave.extra);
  kvquicktime_avi_video_format_t bitmap = {};
  // biSize counts the 40-byte header together with the extra bytes, giving 42, while cbSize above
  // counts the extra bytes alone.
  bitmap.biSize = 40;
  kvquicktime_avi_set_bitmap_extradata(&bitmap, config, 2);
  EXPECT_EQ(bitmap.biSize, 42u);
  free(bitmap.extra);
}

}  // namespace
