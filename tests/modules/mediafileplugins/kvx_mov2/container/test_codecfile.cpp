// The codec file: the registry written as text and read back into codec
// descriptions equal to the registry's; hand-made files with every key, and
// damaged ones, read without overruns.
#include "kvqt_test_util.h"

using namespace kvqttest;

namespace {

// Owns what one lkvqt_codec_file_read call hands back: the linked list of descriptions and the two
// order strings. The destructor does the freeing because a failed ASSERT returns from the test at
// once and would skip any cleanup written at its end. Keep one Chain per read and don't copy it,
// since two would free the same nodes.
struct Chain {
  lkvqt_codec_info_t* head = nullptr;
  char* audio_order = nullptr;
  char* video_order = nullptr;
  ~Chain()
  {
    while (head) {
      // The link has to be saved first, as the node holding it is gone after the free.
      lkvqt_codec_info_t* next = head->next;
      lkvqt_codec_info_free(head);
      head = next;
    }
    free(audio_order);
    free(video_order);
  }
  // Puts the list into a vector so tests can check its length and index it. The pointers are
  // borrowed: they are valid only while the Chain lives.
  std::vector<lkvqt_codec_info_t*> Nodes() const
  {
    std::vector<lkvqt_codec_info_t*> nodes;
    for (lkvqt_codec_info_t* i = head; i; i = i->next) nodes.push_back(i);
    return nodes;
  }
};

// Lets a null C string be compared and printed like any other. Two nulls count as equal, while
// null and an empty string stay different.
std::string Text(const char* s) { return s ? s : "(null)"; }

// Compares two parameter arrays field by field. The fatal count check leaves only this helper, so
// the loop never indexes past the shorter array, but the calling test carries on.
void ExpectSameParameters(int n, const lkvqt_parameter_info_t* a, int m, const lkvqt_parameter_info_t* b)
{
  ASSERT_EQ(n, m);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(Text(a[i].name), Text(b[i].name));
    EXPECT_EQ(Text(a[i].real_name), Text(b[i].real_name));
    EXPECT_EQ(a[i].type, b[i].type);
    EXPECT_EQ(a[i].val_default.val_int, b[i].val_default.val_int);
    EXPECT_EQ(a[i].val_min.val_int, b[i].val_min.val_int);
    EXPECT_EQ(a[i].val_max.val_int, b[i].val_max.val_int);
    EXPECT_EQ(Text(a[i].help_string), Text(b[i].help_string));
  }
}

// Round trip: the registry is written, the raw text is spot-checked, then the file is read back
// and each node is compared with the registry entry at the same position. The codecs must be
// registered first, since the write takes its content from the registry.
TEST(CodecFile, RegistryReadsBackEqual)
{
  lkvqt_register_builtin_codecs();
  TempDir dir;
  std::string path = dir.File("codecs");
  ASSERT_EQ(lkvqt_codec_file_write(path.c_str()), 0);
  std::vector<std::string> lines = Lines(Shell("cat '" + path + "'"));
  // Fatal, because lines up to index 4 are read below.
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0], "# This is the codec database file for kvqt");
  EXPECT_EQ(lines[3], "# anymore, delete it, and you will get a new one");
  EXPECT_EQ(lines[4], "AudioOrder: ima4,rawaudio,twos,ulaw,sowt,alaw,in24,in32,fl32,fl64,lpcm,42ni");

  Chain read;
  read.head = lkvqt_codec_file_read(path.c_str(), &read.audio_order, &read.video_order);
  EXPECT_EQ(Text(read.audio_order), "ima4,rawaudio,twos,ulaw,sowt,alaw,in24,in32,fl32,fl64,lpcm,42ni");
  // The hand-made file further down has a VideoOrder line and gets a string here; this one leaves
  // the pointer null.
  EXPECT_EQ(read.video_order, nullptr);
  std::vector<lkvqt_codec_info_t*> nodes = read.Nodes();
  // One node for each of the twelve names in the order line. The loop below indexes by this count,
  // so a mismatch has to stop the test.
  ASSERT_EQ(nodes.size(), 12u);
  for (int k = 0; k < 12; k++) {
    const lkvqt_codec_info_t* want = lkvqt_audio_codec_at(k);
    const lkvqt_codec_info_t* got = nodes[(size_t)k];
    SCOPED_TRACE(want->name);
    EXPECT_EQ(Text(got->name), Text(want->name));
    EXPECT_EQ(Text(got->long_name), Text(want->long_name));
    EXPECT_EQ(Text(got->description), Text(want->description));
    EXPECT_EQ(got->type, want->type);
    EXPECT_EQ(got->direction, want->direction);
    EXPECT_EQ(got->compatibility_flags, want->compatibility_flags);
    ASSERT_EQ(got->num_fourccs, want->num_fourccs);
    // Wrapped in std::string so that the characters are compared and not the addresses.
    for (int i = 0; i < want->num_fourccs; i++) EXPECT_EQ(std::string(got->fourccs[i]), std::string(want->fourccs[i]));
    ASSERT_EQ(got->num_wav_ids, want->num_wav_ids);
    for (int i = 0; i < want->num_wav_ids; i++) EXPECT_EQ(got->wav_ids[i], want->wav_ids[i]);
    ExpectSameParameters(got->num_encoding_parameters, got->encoding_parameters, want->num_encoding_parameters,
                         want->encoding_parameters);
    ExpectSameParameters(got->num_decoding_parameters, got->decoding_parameters, want->num_decoding_parameters,
                         want->decoding_parameters);
    // These two are checked against fixed expectations, not the registry entry: a built-in codec
    // has no module file, and its index is its position in the list.
    EXPECT_EQ(got->module_filename, nullptr);
    EXPECT_EQ(got->module_index, k);
  }
  // The copy of a read description works like the registry's own.
  lkvqt_codec_info_t* copy = lkvqt_codec_info_copy_full(nodes[6]);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->num_encoding_parameters, 1);
  EXPECT_STREQ(copy->encoding_parameters[0].name, "pcm_little_endian");
  EXPECT_EQ(copy->encoding_parameters[0].val_max.val_int, 1);
  // The copy is freed here and its source later by the Chain, which works only if the two share no
  // memory.
  lkvqt_codec_info_free(copy);
}

// Several counts disagree with the items after them: two fourccs announced and three given, one
// WAV id and two given, three encoding parameters and four blocks, three options and two given.
// NumDigits, GettextDomain and GettextDirectory take their value with no colon or space. The
// doubled backslash puts a literal backslash and n into the file, which the reader turns into a
// line break.
constexpr const char* kVideoFile =
    "# hand-made\n"
    "VideoOrder: vtest\n"
    "BeginCodec: vtest\n"
    "LongName: Test video\n"
    "Description: Made by hand\n"
    "Type: Video\n"
    "CompressionID: h264\n"
    "Direction: Encode\n"
    "Compatibility: 0000000f\n"
    "NumFourccs: 2\n"
    "Fourccs: 0x61766331 0x48323634 0x58585858 \n"
    "NumWavIds: 1\n"
    "WavIds: 0x55 0x66 \n"
    "NumEncodingParameters: 3\n"
    "BeginParameterE: crf\n"
    "RealName: Quality\n"
    "Type: Float\n"
    "Value: 23.500000\n"
    "ValueMin: 0.000000\n"
    "ValueMax: 51.000000\n"
    "NumDigits2\n"
    "HelpString: Lower is better\\nHigher is smaller\n"
    "EndParameter\n"
    "BeginParameterE: preset\n"
    "RealName: Preset\n"
    "Type: Stringlist\n"
    "Value: fast\n"
    "NumOptions: 3\n"
    "Options: fast\n"
    "Options: slow\n"
    "OptionLabels: Fast\n"
    "EndParameter\n"
    "BeginParameterE: section\n"
    "Type: Section\n"
    "EndParameter\n"
    "BeginParameterE: beyond\n"
    "Type: Integer\n"
    "Value: 9\n"
    "EndParameter\n"
    "NumDecodingParameters: 0\n"
    "NumEncodingColormodels: 2\n"
    "EncodingColormodel: YUV 4:2:0 planar\n"
    "EncodingColormodel: 24 bpp RGB\n"
    "NumImageSizes: 1\n"
    "ImageSize: 1920 1080\n"
    "ImageSize: 1280 720\n"
    "ModuleFilename: /usr/lib/kvqt/vtest.so\n"
    "ModuleIndex: 3\n"
    "FileTime: 4000000000\n"
    "GettextDomainvtest\n"
    "GettextDirectory/usr/share/locale\n"
    "EndCodec\n"
    "BeginCodec: open\n"
    "Type: Audio\n"
    "NumFourccs: 1\n"
    "Fourccs: 0x6F70656E\n";

TEST(CodecFile, EveryKeyOfAHandMadeFile)
{
  TempDir dir;
  std::string path = dir.File("codecs");
  // The length comes from strlen, so the terminating zero is not written to the file.
  WriteAll(path, std::vector<uint8_t>(kVideoFile, kVideoFile + strlen(kVideoFile)));
  Chain read;
  read.head = lkvqt_codec_file_read(path.c_str(), &read.audio_order, &read.video_order);
  EXPECT_EQ(read.audio_order, nullptr);
  EXPECT_EQ(Text(read.video_order), "vtest");
  std::vector<lkvqt_codec_info_t*> nodes = read.Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  const lkvqt_codec_info_t* v = nodes[0];
  EXPECT_STREQ(v->name, "vtest");
  EXPECT_STREQ(v->long_name, "Test video");
  EXPECT_STREQ(v->description, "Made by hand");
  EXPECT_EQ(v->type, LKVQT_CODEC_VIDEO);
  EXPECT_EQ(v->direction, LKVQT_DIRECTION_ENCODE);
  EXPECT_EQ(v->compression_id, LKVQT_CODEC_ID_H264);
  // The field is hexadecimal without a prefix: 0000000f reads as 15.
  EXPECT_EQ(v->compatibility_flags, 0x0Fu);
  ASSERT_EQ(v->num_fourccs, 2);  // items beyond the count are passed over
  // The number is unpacked from its high byte down: 0x61, 0x76, 0x63, 0x31 give a, v, c, 1.
  EXPECT_STREQ(v->fourccs[0], "avc1");
  EXPECT_STREQ(v->fourccs[1], "H264");
  ASSERT_EQ(v->num_wav_ids, 1);
  EXPECT_EQ(v->wav_ids[0], 0x55u);
  // The fourth block, named beyond, is dropped whole. Its Type line must not reach the codec
  // either, whose type is still video above.
  ASSERT_EQ(v->num_encoding_parameters, 3);
  const lkvqt_parameter_info_t* crf = &v->encoding_parameters[0];
  EXPECT_STREQ(crf->name, "crf");
  EXPECT_STREQ(crf->real_name, "Quality");
  EXPECT_EQ(crf->type, LKVQT_PARAMETER_FLOAT);
  EXPECT_FLOAT_EQ(crf->val_default.val_float, 23.5f);
  EXPECT_FLOAT_EQ(crf->val_max.val_float, 51.0f);
  EXPECT_EQ(crf->num_digits, 2);
  EXPECT_STREQ(crf->help_string, "Lower is better\nHigher is smaller");
  const lkvqt_parameter_info_t* preset = &v->encoding_parameters[1];
  EXPECT_EQ(preset->type, LKVQT_PARAMETER_STRINGLIST);
  EXPECT_STREQ(preset->val_default.val_string, "fast");
  ASSERT_EQ(preset->num_stringlist_options, 2);  // the two options given
  EXPECT_STREQ(preset->stringlist_options[1], "slow");
  EXPECT_STREQ(preset->stringlist_labels[0], "Fast");
  EXPECT_STREQ(preset->stringlist_labels[1], "slow");  // a missing label is its option
  EXPECT_EQ(v->encoding_parameters[2].type, LKVQT_PARAMETER_SECTION);
  ASSERT_EQ(v->num_encoding_colormodels, 2);
  EXPECT_EQ(v->encoding_colormodels[0], lkvqt_cmodel_from_name("YUV 4:2:0 planar"));
  EXPECT_EQ(v->encoding_colormodels[1], 6);
  // The list ends with -1 one place past the count, so the array holds one element more than
  // num_encoding_colormodels.
  EXPECT_EQ(v->encoding_colormodels[2], -1);
  ASSERT_EQ(v->num_image_sizes, 1);
  // Sizes lie flat as width and height pairs, so one size fills two elements. The second ImageSize
  // line exceeds the count and is passed over.
  EXPECT_EQ(v->image_sizes[0], 1920);
  EXPECT_EQ(v->image_sizes[1], 1080);
  EXPECT_STREQ(v->module_filename, "/usr/lib/kvqt/vtest.so");
  EXPECT_EQ(v->module_index, 3);
  // Larger than 2147483647, so the value would not survive parsing as a signed 32-bit number.
  EXPECT_EQ(v->file_time, 4000000000u);
  EXPECT_STREQ(v->gettext_domain, "vtest");
  EXPECT_STREQ(v->gettext_directory, "/usr/share/locale");
  // The end of the file closes the block left open.
  EXPECT_STREQ(nodes[1]->name, "open");
  ASSERT_EQ(nodes[1]->num_fourccs, 1);
  EXPECT_STREQ(nodes[1]->fourccs[0], "open");
}

// Each case is one codec block named a with something wrong in it. The reader must still return
// exactly one usable node, whose counts match what it really stored.
TEST(CodecFile, DamagedFilesReadWithoutOverruns)
{
  TempDir dir;
  std::string path = dir.File("codecs");
  // A file that can't be opened gives an empty list, and null is accepted for both order
  // arguments.
  EXPECT_EQ(lkvqt_codec_file_read(dir.File("missing").c_str(), nullptr, nullptr), nullptr);
  std::string long_line = "LongName: " + std::string(5000, 'x') + "\n";
  // The last member is the number of fourccs that must survive. With a repeated count the first
  // one holds: 1 followed by 5 still leaves one entry, and 0x62626262 is ignored. Items that come
  // before their count are dropped. The last text stops inside a parameter, without a final line
  // break.
  struct {
    const char* name;
    std::string text;
    int fourccs;
  } cases[] = {
      {"negative count", "BeginCodec: a\nNumFourccs: -1\nFourccs: 0x61616161\nEndCodec\n", 0},
      {"huge count", "BeginCodec: a\nNumFourccs: 99999999999\nNumWavIds: 2147483647\nEndCodec\n", 0},
      {"count twice", "BeginCodec: a\nNumFourccs: 1\nFourccs: 0x61616161\nNumFourccs: 5\nFourccs: 0x62626262\nEndCodec\n", 1},
      {"items before count", "BeginCodec: a\nFourccs: 0x61616161\nImageSize: 1 2\nEncodingColormodel: x\nEndCodec\n", 0},
      {"long line", "BeginCodec: a\n" + long_line + "NumFourccs: 1\nFourccs: 0x61616161\nEndCodec\n", 1},
      {"parameters beyond count", "BeginCodec: a\nBeginParameterE: p\nType: Stringlist\nNumOptions: 2\nOptions: x\n"
                                  "EndParameter\nNumEncodingParameters: 1\nBeginParameterE: q\nType: String\n"
                                  "Value: v\nType: Integer\nNumOptions: 3\nOptions: y\nEndCodec\n", 0},
      {"cut in a parameter", "BeginCodec: a\nNumDecodingParameters: 1\nBeginParameterD: p\nType: Stringlist\n"
                             "NumOptions: 2\nOptions: one\nOptionLabels: One\nOptionLabels: Two\nOptionLabels: Three", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    // Declared inside the loop, so each case frees its list before the next one rewrites the file.
    Chain read;
    read.head = lkvqt_codec_file_read(path.c_str(), nullptr, nullptr);
    std::vector<lkvqt_codec_info_t*> nodes = read.Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_STREQ(nodes[0]->name, "a");
    ASSERT_EQ(nodes[0]->num_fourccs, c.fourccs);
    // Even with a count of zero the array itself must exist.
    ASSERT_NE(nodes[0]->fourccs, nullptr);
    if (c.fourccs) {
      EXPECT_STREQ(nodes[0]->fourccs[0], "aaaa");
    }
    EXPECT_EQ(nodes[0]->num_encoding_colormodels, 0);
    EXPECT_EQ(nodes[0]->num_image_sizes, 0);
    // Only the last case announces decoding parameters. It promises two options but gives one, so
    // the count drops to 1 and the labels Two and Three have no option to belong to.
    for (int i = 0; i < nodes[0]->num_decoding_parameters; i++) {
      const lkvqt_parameter_info_t* p = &nodes[0]->decoding_parameters[i];
      ASSERT_EQ(p->num_stringlist_options, 1);
      EXPECT_STREQ(p->stringlist_labels[0], "One");
    }
    // A full copy goes through the nested arrays by their counts, so a count larger than its array
    // would show up here.
    lkvqt_codec_info_t* copy = lkvqt_codec_info_copy_full(nodes[0]);
    lkvqt_codec_info_free(copy);
  }
}

}  // namespace
