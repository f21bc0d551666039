// The plug-in base class on its own: every slot's default on a bare object,
// and the helpers plug-ins rely on.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framemem.h"
#include "kvutil.h"
#include "kvresult.h"
#include "mediafile.h"
#include "pixconv.h"

namespace {

// The text slots of the packed records are read by value.
inline const void* slot(const void* p) { return p; }

constexpr uint32_t kNo = 0xFFFFFFFFu;

// A plug-in class that replaces nothing, with the helpers made reachable.
class Bare : public CAMediaFile {
public:
  explicit Bare(uint32_t t = 0) : CAMediaFile(t) {}
  using CAMediaFile::m_addSecondaryFile;
  using CAMediaFile::m_AllocAStream;
  using CAMediaFile::m_streamHolder;
  using CAMediaFile::m_audInfo;
  using CAMediaFile::m_audioBytesPerFrame;
  using CAMediaFile::m_audioMask;
  using CAMediaFile::m_extMetadata;
  using CAMediaFile::m_fCreateFile;
  using CAMediaFile::m_fileName;
  using CAMediaFile::m_fixXJQStruct;
  using CAMediaFile::m_FreeAStream;
  using CAMediaFile::m_fQueryFile;
  using CAMediaFile::m_GetCodecPrivateData;
  using CAMediaFile::m_getSecondaryFile;
  using CAMediaFile::m_hFile;
  using CAMediaFile::m_info;
  using CAMediaFile::m_isOpen;
  using CAMediaFile::m_openDefaultVideo;
  using CAMediaFile::m_recalcAudio;
  using CAMediaFile::m_samplesPerFrame;
  using CAMediaFile::m_setClose;
  using CAMediaFile::m_SetCodecPrivateData;
  using CAMediaFile::m_setOpen;
  using CAMediaFile::m_startTC;
  using CAMediaFile::m_streams;
  using CAMediaFile::m_sysInfo;
  using CAMediaFile::m_tcType;
  using CAMediaFile::m_totalSecondaryFiles;
  using CAMediaFile::m_uncFormat;
  using CAMediaFile::m_vidInfo;
  using CAMediaFile::m_videoMask;
};

// An object whose Open throws, to see MFXCmd keep the exception inside.
class Throwing : public CAMediaFile {
public:
  Throwing() : CAMediaFile(0) {}
  uint32_t Open(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, uint32_t) override
  {
    throw std::runtime_error("open threw");
  }
};

char* kvText(const char* s)
{
  char* p = static_cast<char*>(KVAlloc(strlen(s) + 1));
  memcpy(p, s, strlen(s) + 1);
  return p;
}

void freeInfo(XJQINFO* info)
{
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) {  // packed record: by index, not by reference
    KVFree(info->text[i]);
    info->text[i] = nullptr;
  }
}

TEST(MediaFileBase, ConstructorDefaults)
{
  Bare o(73);
  EXPECT_EQ(o.m_hFile, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(o.m_GetFileType(), 73u);
  EXPECT_EQ(o.m_getFileType(), 73u);
  EXPECT_EQ(o.m_sysInfo.fileType, 73u);
  EXPECT_EQ(o.m_tcType, -1);
  EXPECT_EQ(o.m_startTC, -1);
  EXPECT_EQ(o.m_fileName[0], 0);
  EXPECT_EQ(o.m_uncFormat, nullptr);
  for (void* s : o.m_streams) EXPECT_EQ(s, nullptr);
  for (int32_t v : o.m_extMetadata) EXPECT_EQ(v, -1);
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) EXPECT_EQ(slot(o.m_info.text[i]), slot(nullptr));
  for (int32_t v : o.m_info.number) EXPECT_EQ(v, -1);
}

// Every slot of a bare object gives its neutral answer and nothing crashes.
TEST(MediaFileBase, SlotDefaults)
{
  Bare o(5);
  o.m_vidInfo.bmi.width = 720;
  o.m_vidInfo.bmi.height = -486;
  o.m_vidInfo.bmi.bitCount = 16;
  o.m_vidInfo.suggestedBufferSize = 700000;
  o.m_videoMask = 1;
  o.m_audioMask = 0xF;
  o.m_sysInfo.length = 300;
  char name[64], desc[64];
  uint32_t a = 7, b = 7, c = 7;
  KV_OVERLAPPED ov{};
  ov.InternalHigh = 1234;
  DFRAME rec{};
  XJQVIDEO* priv = reinterpret_cast<XJQVIDEO*>(&o);
  char path[] = "/nonexistent-lumrix-folder/none.cc";

  struct Row {
    const char* slot;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  const std::vector<Row> rows = {
    {"Open", [&] { return o.Open("/tmp/x", MF_ACCESS_READ, 1, nullptr, 3, 0x80, 5); }, KVERR_MF_UNSUPPORTED_FORMAT},
    {"Close", [&] { return o.Close(); }, 0},
    {"Channels", [&] { return o.Channels(&a, &b, &c); }, 0},
    {"AudChan", [&] { return o.AudChan(); }, 0xF},
    {"VidChan", [&] { return o.VidChan(); }, 1},
    {"InfChan", [&] { return o.InfChan(); }, 0},
    {"GetFileInfo", [&] { return o.GetFileInfo(1, nullptr, nullptr, nullptr, nullptr); }, 0},
    {"SetFileInfo", [&] { return o.SetFileInfo(1, nullptr, nullptr, nullptr, nullptr); }, 0},
    {"GetSysInfo", [&] { return o.GetSysInfo(1, nullptr, nullptr, nullptr, nullptr); }, 0},
    {"SetSysInfo", [&] { return o.SetSysInfo(1, nullptr, nullptr, nullptr, nullptr); }, 0},
    {"SetMode(null)", [&] { return o.SetMode(nullptr); }, kNo},
    {"SetActive", [&] { return o.SetActive(1, 65520); }, 0},
    {"GetActive", [&] { return o.GetActive(); }, 1},
    {"WriteUnc", [&] { return o.WriteUnc(0, 1, 1, 1, &rec, nullptr, 0); }, kNo},
    {"ReadUnc", [&] { return o.ReadUnc(0, 1, 1, 1, &rec, nullptr, 0); }, kNo},
    {"Write size", [&] { return o.Write(0, 1, 1, 1, nullptr, nullptr); }, 700000},
    {"Read size", [&] { return o.Read(0, 1, 1, 1, nullptr, nullptr); }, 700000},
    {"Read video", [&] { return o.Read(0, 1, 1, 1, &rec, nullptr); }, kNo},
    {"Read type 4 without names", [&] { return o.Read(0, 1, 0, 4 | MF_READ_REFERENCE, &rec, nullptr); }, kNo},
    {"GetOverlappedResult/4", [&] { return o.GetOverlappedResult(nullptr, &ov, &a, 1); }, 1},
    {"GetOverlappedResult/3", [&] { return o.GetOverlappedResult(&ov, &a, 1); }, 1},
    {"Status", [&] { return o.Status(0, 0); }, 0},
    {"Length", [&] { return o.Length(); }, 300},
    {"GetCurFrame", [&] { return o.GetCurFrame(); }, 0},
    {"FindKeyFrame", [&] { return o.FindKeyFrame(1, 1, 42, 1); }, 42},
    // The file operations act on real files: test_fileops.cpp.
    {"GetCodecs", [&] { return o.GetCodecs(0, 0, name, desc, &a, &b); }, kNo},
    {"GetCodecOptions", [&] { return o.GetCodecOptions(0, 1, 0, &a, &b, &c, name, desc, &a); }, kNo},
    {"SetCodecOption", [&] { return o.SetCodecOption(0, 1, 0, 25, nullptr); }, kNo},
    {"GetItem height", [&] { return o.GetItem(2); }, 486},
    {"GetItem width", [&] { return o.GetItem(3); }, 720},
    {"GetItem bit count", [&] { return o.GetItem(4); }, 16},
    {"GetItem other", [&] { return o.GetItem(1); }, kNo},
    {"GetAudItem", [&] { return o.GetAudItem(9, 0); }, kNo},
    {"SetItem", [&] { return o.SetItem(9, 1); }, kNo},
    {"SetGraphicItem", [&] { return o.SetGraphicItem(9, 1, 2); }, kNo},
    {"SetAudioItem", [&] { return o.SetAudioItem(9, 0, 1, 2); }, kNo},
    {"MFXCmd other", [&] { return o.MFXCmd(77, nullptr); }, kNo},
    {"MFXCmd open without block", [&] { return o.MFXCmd(MFXFCN_OPEN, nullptr); }, KVERR_MF_CANNOT_OPEN},
    {"GetPreferredAudType", [&] { return o.GetPreferredAudType(); }, 0},
    {"SepAudOpen", [&] { return o.SepAudOpen("/tmp/a.wav", MF_ACCESS_READ, 1, nullptr, 3, 0, 0); }, kNo},
    {"SepAudClose", [&] { return o.SepAudClose(); }, 0},
    {"SepAudChannels", [&] { return o.SepAudChannels(&a, &b, &c); }, 0},
    {"SepAudGetFileInfo", [&] { return o.SepAudGetFileInfo(1, nullptr, nullptr, nullptr, nullptr); }, kNo},
    {"SepAudSetFileInfo", [&] { return o.SepAudSetFileInfo(1, nullptr, nullptr, nullptr, nullptr); }, kNo},
    {"SepAudGetSysInfo", [&] { return o.SepAudGetSysInfo(1, nullptr, nullptr, nullptr, nullptr); }, kNo},
    {"SepAudSetSysInfo", [&] { return o.SepAudSetSysInfo(1, nullptr, nullptr, nullptr, nullptr); }, kNo},
    {"SepAudSetMode", [&] { return o.SepAudSetMode(nullptr); }, kNo},
    {"SepAudSetActive", [&] { return o.SepAudSetActive(1, 0); }, kNo},
    {"SepAudWriteUnc", [&] { return o.SepAudWriteUnc(0, 1, 3, 0, &rec, nullptr, 0); }, kNo},
    {"SepAudReadUnc", [&] { return o.SepAudReadUnc(0, 1, 3, 0, &rec, nullptr, 0); }, kNo},
    {"SepAudWrite", [&] { return o.SepAudWrite(0, 1, 3, 0, &rec, nullptr); }, kNo},
    {"SepAudRead", [&] { return o.SepAudRead(0, 1, 3, 0, &rec, nullptr); }, kNo},
    {"SepAudGetOverlappedResult", [&] { return o.SepAudGetOverlappedResult(&ov, &a, 1); }, kNo},
    {"SepAudStatus", [&] { return o.SepAudStatus(0, 0); }, kNo},
    {"SepAudRename", [&] { return o.SepAudRename("/tmp/y", 0); }, kNo},
    {"SepAudMove", [&] { return o.SepAudMove("/tmp/y", 0); }, kNo},
    {"SepAudCopy", [&] { return o.SepAudCopy("/tmp/y", 0); }, kNo},
    {"SepAudAlias", [&] { return o.SepAudAlias("/tmp/y", 0); }, kNo},
    {"SepAudDelete", [&] { return o.SepAudDelete(0); }, kNo},
    {"ccOpenFile", [&] { return o.ccOpenFile(path, 3); }, KVERR_MF_CANNOT_OPEN},
    {"ccCreateFile", [&] { return o.ccCreateFile(path, 1); }, KVERR_MF_CANNOT_OPEN},
    {"ccCloseFile", [&] { return o.ccCloseFile(); }, 0},
    {"ccReadFile", [&] { return o.ccReadFile(&rec, 0); }, kNo},
    {"ccWriteFile", [&] { return o.ccWriteFile(&rec); }, kNo},
    {"ccPluginCanWriteCC", [&] { return o.ccPluginCanWriteCC(); }, 0},
    {"tcOpenFile", [&] { return o.tcOpenFile(path, 3); }, KVERR_MF_CANNOT_OPEN},
    {"tcCreateFile", [&] { return o.tcCreateFile(path, 1); }, KVERR_MF_CANNOT_OPEN},
    {"tcCloseFile", [&] { return o.tcCloseFile(); }, 0},
    {"tcReadFile", [&] { return o.tcReadFile(&rec); }, kNo},
    {"tcWriteFile", [&] { return o.tcWriteFile(&rec); }, kNo},
    {"m_GetFileType", [&] { return o.m_GetFileType(); }, 5},
    {"m_GetfccCodec", [&] { return o.m_GetfccCodec(); }, 0},
    {"m_SetOpenFlags", [&] { return o.m_SetOpenFlags(0x1234); }, 0},
    {"m_GetOpenFlags", [&] { return o.m_GetOpenFlags(); }, 0x1234},
    {"m_GetCodecPrivateData", [&] { return o.m_GetCodecPrivateData(&priv, &a); }, kNo},
    {"m_SetCodecPrivateData", [&] { return o.m_SetCodecPrivateData(nullptr, &a); }, kNo},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.expected) << r.slot;

  // The slots without an answer, and the out-values of the rows above.
  o.OpenCopyFileInfo();
  EXPECT_EQ(o.InstanceData(&o), nullptr);
  o.forbid();
  o.forbid();  // re-entrant
  o.permit();
  o.permit();
  o.m_SetFileType(99);
  EXPECT_EQ(o.m_GetFileType(), 99u);
  EXPECT_EQ(o.m_GetHandle(), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(priv, nullptr);
  EXPECT_EQ(name[0], 0);
  o.__Dump();
  EXPECT_FALSE(o.m_isOpen);
}

TEST(MediaFileBase, OpenRecordsArgumentsAndRefusesOverlongNames)
{
  Bare o;
  ASSERT_EQ(o.m_setOpen("/media/clip.mxf", MF_ACCESS_READ, 1, nullptr, KV_OPEN_EXISTING, 0x80, 0x10049), 0u);
  EXPECT_STREQ(o.fileName(), "/media/clip.mxf");
  EXPECT_EQ(o.m_getFileType(), 0x10049u);
  EXPECT_FALSE(o.m_fCreateFile());
  EXPECT_FALSE(o.m_fQueryFile());
  ASSERT_EQ(o.m_setOpen("/media/out.mxf", MF_ACCESS_WRITE, 1, nullptr, KV_CREATE_NEW, 0x80, 172), 0u);
  EXPECT_TRUE(o.m_fCreateFile());
  ASSERT_EQ(o.m_setOpen("/media/q.mxf", 0, 1, nullptr, KV_OPEN_EXISTING, 0, 0), 0u);
  EXPECT_TRUE(o.m_fQueryFile());
  EXPECT_EQ(o.m_setClose(), 0u);
  EXPECT_FALSE(o.m_isOpen);

  std::string tooLong(sizeof o.m_fileName, 'a');
  EXPECT_NE(o.m_setOpen(tooLong.c_str(), MF_ACCESS_READ, 1, nullptr, 3, 0, 0), 0u);
  EXPECT_EQ(o.m_fileName[0], 0);
  std::string fits(sizeof o.m_fileName - 1, 'b');
  EXPECT_EQ(o.m_setOpen(fits.c_str(), MF_ACCESS_READ, 1, nullptr, 3, 0, 0), 0u);
  EXPECT_EQ(strlen(o.m_fileName), fits.size());
}

TEST(MediaFileBase, MFXCmdOpensWithTheBlockFieldsAndKeepsExceptionsInside)
{
  struct Recording : CAMediaFile {
    Recording() : CAMediaFile(0) {}
    std::string name;
    uint32_t args[6] = {};
    void* security = nullptr;
    int closes = 0;
    uint32_t Open(const char* n, uint32_t access, uint32_t share, void* sec, uint32_t creation, uint32_t flags,
                  uint32_t type) override
    {
      name = n;
      uint32_t a[6] = {access, share, creation, flags, type, 0};
      memcpy(args, a, sizeof a);
      security = sec;
      return 0;
    }
    uint32_t Close() override
    {
      ++closes;
      return 0;
    }
  } r;
  int token;
  MFXCmdV1 cmd{};
  cmd.fileType = 73;
  cmd.access = MF_ACCESS_READ;
  cmd.shareMode = 3;
  cmd.creation = 3;
  cmd.flagsAndAttributes = 0x80;
  cmd.security = &token;
  cmd.name = "/media/a.mxf";
  EXPECT_EQ(r.MFXCmd(MFXFCN_OPEN, &cmd), 0u);
  EXPECT_EQ(r.name, "/media/a.mxf");
  EXPECT_EQ(r.args[0], MF_ACCESS_READ);
  EXPECT_EQ(r.args[1], 3u);
  EXPECT_EQ(r.args[2], 3u);
  EXPECT_EQ(r.args[3], 0x80u);
  EXPECT_EQ(r.args[4], 73u);
  EXPECT_EQ(r.security, &token);
  uint64_t zero = 0;
  EXPECT_EQ(r.MFXCmd(MFXFCN_CLOSE, reinterpret_cast<MFXCmdV1*>(&zero)), 0u);
  EXPECT_EQ(r.closes, 1);

  Throwing t;
  EXPECT_EQ(t.MFXCmd(MFXFCN_OPEN, &cmd), KVERR_MF_CANNOT_OPEN);
}

TEST(MediaFileBase, InfoRecordsAreCopiedDeep)
{
  Bare o;
  XJQINFO in;
  xjqInfoInit(&in);
  in.text[8] = kvText("Title text");
  // A binary block (first word its size, zeros inside) in the raw slot.
  uint8_t raw[24] = {24, 0, 0, 0, 1, 0, 2, 0, 0, 3};
  in.text[81] = static_cast<char*>(KVAlloc(sizeof raw));
  memcpy(in.text[81], raw, sizeof raw);
  xjqInfoSetNumber(&in, XJQID_TIMECODE, 1800);
  xjqInfoSetNumber(&in, XJQID_TIMECODE_TYPE, 8);
  ASSERT_EQ(o.SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, &in), 0u);
  // The object keeps its own texts: the caller may free its record.
  EXPECT_NE(slot(o.m_info.text[8]), slot(in.text[8]));
  freeInfo(&in);
  EXPECT_STREQ(o.m_info.text[8], "Title text");
  ASSERT_GE(KVAllocSize(o.m_info.text[81]), sizeof raw);
  EXPECT_EQ(memcmp(o.m_info.text[81], raw, sizeof raw), 0);
  // The timecode block follows the record.
  EXPECT_EQ(o.m_startTC, 1800);
  EXPECT_EQ(o.m_tcType, 8);

  XJQINFO out1, out2;
  ASSERT_EQ(o.GetFileInfo(1, nullptr, nullptr, nullptr, &out1), 0u);
  ASSERT_EQ(o.GetFileInfo(1, nullptr, nullptr, nullptr, &out2), 0u);
  EXPECT_STREQ(out1.text[8], "Title text");
  EXPECT_NE(slot(out1.text[8]), slot(o.m_info.text[8]));
  EXPECT_NE(slot(out1.text[8]), slot(out2.text[8]));
  EXPECT_EQ(memcmp(out1.text[81], raw, sizeof raw), 0);
  EXPECT_EQ(xjqInfoNumber(&out1, XJQID_TIMECODE), 1800);
  freeInfo(&out1);
  freeInfo(&out2);

  // Passing the object's own texts back in must not free them under the copy.
  XJQINFO shallow = o.m_info;
  ASSERT_EQ(o.SetFileInfo(1, nullptr, nullptr, nullptr, &shallow), 0u);
  EXPECT_STREQ(o.m_info.text[8], "Title text");
}

TEST(MediaFileBase, SysAndVideoRecordsRoundTrip)
{
  Bare o;
  XJQSYSTEM sys{};
  sys.length = 250;
  sys.rate = 25;
  sys.scale = 1;
  XJQVIDEO vid{};
  vid.bmi.width = 1920;
  vid.bmi.height = 1080;
  vid.bmi.compression = PC_FMT_2VUY;
  XJQAUDIO aud{};
  aud.wfx.formatTag = 1;
  aud.wfx.channels = 2;
  aud.wfx.samplesPerSec = 48000;
  aud.wfx.bitsPerSample = 24;
  ASSERT_EQ(o.SetFileInfo(1, &sys, &vid, &aud, nullptr), 0u);
  XJQSYSTEM s2;
  XJQVIDEO v2;
  XJQAUDIO a2;
  ASSERT_EQ(o.GetFileInfo(1, &s2, &v2, &a2, nullptr), 0u);
  EXPECT_EQ(s2.length, 250u);
  EXPECT_EQ(v2.bmi.width, 1920);
  EXPECT_EQ(a2.wfx.blockAlign, 6u);  // completed by the audio recalculation
  EXPECT_EQ(o.Length(), 250u);

  // SetSysInfo keeps the requested form for WriteUnc; what the base
  // delivers (GetSysInfo) stays the file's own.
  XJQVIDEO want{};
  want.bmi.compression = 0;
  want.bmi.bitCount = 32;
  ASSERT_EQ(o.SetSysInfo(1, nullptr, &want, nullptr, nullptr), 0u);
  ASSERT_NE(o.m_uncFormat, nullptr);
  EXPECT_EQ(o.m_uncFormat->bmi.bitCount, 32u);
  ASSERT_EQ(o.GetSysInfo(1, nullptr, &v2, nullptr, nullptr), 0u);
  EXPECT_EQ(v2.bmi.compression, PC_FMT_2VUY);
}

TEST(MediaFileBase, SetModeAnswersMetadataAndFileName)
{
  Bare o;
  o.m_setOpen("/media/clip.tfk", MF_ACCESS_READ, 1, nullptr, 3, 0, 0);
  o.m_info.text[21] = kvText("An Author");
  o.m_startTC = 3600;
  o.m_sysInfo.length = 77;

  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = 21;
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  EXPECT_EQ(cmd.start, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data + MEDIACMD_TAG_SIZE), "An Author");

  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = XJQID_TIMECODE;
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  EXPECT_EQ(cmd.start, 3600);
  cmd.value = XJQID_TOTAL_LENGTH;
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  EXPECT_EQ(cmd.start, 77);

  // Unknown or unset identifiers leave the block as it was.
  for (int32_t id : {4200, 13, 5000, -3}) {
    mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
    cmd.value = id;
    MEDIACMD before = cmd;
    EXPECT_EQ(o.SetMode(&cmd), kNo) << id;
    EXPECT_EQ(memcmp(&before, &cmd, sizeof cmd), 0) << id;
  }

  // Sets: a number in start, a text at data+9.
  mcmdBuildSetItem(&cmd, MCMD_ITEM_METADATA, XJQID_ASPECT_RATIO);
  cmd.start = (16 << 16) | 9;
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  mcmdBuildSetItem(&cmd, MCMD_ITEM_METADATA, 13);
  ASSERT_TRUE(mcmdSetName(&cmd, "test", "a comment"));
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  EXPECT_STREQ(o.m_info.text[13], "a comment");
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = XJQID_ASPECT_RATIO;
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  EXPECT_EQ(cmd.start, (16 << 16) | 9);

  mcmdBuildGetItem(&cmd, MCMD_ITEM_FILE_NAME);
  EXPECT_EQ(o.SetMode(&cmd), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data + MEDIACMD_TAG_SIZE), "/media/clip.tfk");

  mcmdBuildGetItem(&cmd, 12345);
  EXPECT_EQ(o.SetMode(&cmd), kNo);
  cmd.marker = 0;
  EXPECT_EQ(o.SetMode(&cmd), kNo);
}

TEST(MediaFileBase, StreamHoldersAndSecondaryFiles)
{
  Bare o;
  tagMFSTREAMHOLDER* v = o.m_AllocAStream();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->lastFrame, -1);
  EXPECT_EQ(v->nextFrame, -1);
  EXPECT_EQ(v->kind, 0u);
  o.m_streams[0] = v;
  o.m_streams[MF_AUDIO_STREAM_BASE] = o.m_AllocAStream();
  o.m_streams[MF_AUDIO_STREAM_BASE + 1] = o.m_streams[MF_AUDIO_STREAM_BASE];  // shared: freed once
  o.m_FreeAStream(v);
  EXPECT_EQ(o.m_streams[0], nullptr);  // the table forgets a freed holder
  // A slot's holder made on demand and given its kind; asked again, the same
  // one, of the new kind; no holder outside the table.
  tagMFSTREAMHOLDER* made = o.m_streamHolder(0, MFSTREAM_VIDEO);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(o.m_streams[0], made);
  EXPECT_EQ(made->kind, uint32_t(MFSTREAM_VIDEO));
  EXPECT_EQ(made->nextFrame, -1);
  EXPECT_EQ(o.m_streamHolder(0, MFSTREAM_AUDIO), made);
  EXPECT_EQ(made->kind, uint32_t(MFSTREAM_AUDIO));
  EXPECT_EQ(o.m_streamHolder(-1, MFSTREAM_VIDEO), nullptr);
  EXPECT_EQ(o.m_streamHolder(MF_STREAM_SLOTS, MFSTREAM_VIDEO), nullptr);

  EXPECT_EQ(o.m_totalSecondaryFiles(), 0u);
  EXPECT_EQ(o.m_getSecondaryFile(0), nullptr);
  EXPECT_EQ(o.m_addSecondaryFile("/media/a.xml"), 0u);
  EXPECT_EQ(o.m_addSecondaryFile("/media/b.xml"), 0u);
  EXPECT_NE(o.m_addSecondaryFile(nullptr), 0u);
  EXPECT_EQ(o.m_totalSecondaryFiles(), 2u);
  EXPECT_STREQ(o.m_getSecondaryFile(1), "/media/b.xml");
  EXPECT_EQ(o.m_getSecondaryFile(2), nullptr);

  // A reference read of type 4 answers a name by its index.
  std::vector<uint8_t> buf(64);
  DFRAME rec{};
  rec.data = buf.data();
  rec.capacity = (uint32_t)buf.size();
  EXPECT_EQ(o.Read(0, 1, 1, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &rec, nullptr), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf.data()), "/media/b.xml");
  EXPECT_EQ(o.Read(0, 1, 2, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &rec, nullptr), kNo);
  EXPECT_EQ(o.Read(0, 1, 0, MF_READ_SECONDARY_NAME, &rec, nullptr), kNo);
}

TEST(MediaFileBase, RecordFixesAndAudioFigures)
{
  Bare o;
  struct Row {
    uint32_t compression;
    uint16_t bits;
    int32_t width, height;
    uint32_t sizeImage, bytesPerLine;
  };
  const Row rows[] = {
    {PC_FMT_2VUY, 16, 64, 16, 64 * 16 * 2, 128},
    {PC_FMT_V210, 20, 1920, 1080, 5120 * 1080, 5120},
    {0, 32, 10, -4, 10 * 4 * 4, 40},
    {0, 24, 10, 4, 32 * 4, 32},  // bitmap rows padded to 4 bytes
    {PC_FMT_I420, 12, 8, 8, 96, 8},
  };
  for (const Row& r : rows) {
    XJQVIDEO v{};
    v.bmi.compression = r.compression;
    v.bmi.bitCount = r.bits;
    v.bmi.width = r.width;
    v.bmi.height = r.height;
    EXPECT_EQ(o.m_fixXJQStruct(&v), 0u);
    EXPECT_EQ(v.bmi.sizeImage, r.sizeImage) << r.compression;
    EXPECT_EQ(v.bytesPerLine, r.bytesPerLine) << r.compression;
    EXPECT_GE(v.suggestedBufferSize, r.sizeImage);
    EXPECT_EQ(v.bmi.size, 40u);
  }

  // 48 kHz at 29.97: frames carry 1601 or 1602 samples; the size is the larger.
  o.m_vidInfo.rate = 30000;
  o.m_vidInfo.scale = 1001;
  o.m_audInfo.wfx.formatTag = 1;
  o.m_audInfo.wfx.channels = 8;
  o.m_audInfo.wfx.samplesPerSec = 48000;
  o.m_audInfo.wfx.bitsPerSample = 16;
  EXPECT_EQ(o.m_recalcAudio(), 0u);
  EXPECT_EQ(o.m_samplesPerFrame, 1602u);
  EXPECT_EQ(o.m_audioBytesPerFrame, 1602u * 2 * 2);  // one stereo pair a read
  EXPECT_EQ(o.m_audInfo.wfx.blockAlign, 16u);
  EXPECT_EQ(o.Read(0, 1, 3, MF_READ_AUDIO, nullptr, nullptr), 1602u * 4);
}

TEST(MediaFileBase, DefaultVideoIsBlackAndOwnedByTheObject)
{
  Bare o;
  o.m_vidInfo.bmi.compression = PC_FMT_2VUY;
  o.m_vidInfo.bmi.bitCount = 16;
  o.m_vidInfo.bmi.width = 4;
  o.m_vidInfo.bmi.height = 2;
  EXPECT_EQ(o.m_openDefaultVideo(nullptr), 16u);
  DFRAME* f = nullptr;
  ASSERT_EQ(o.m_openDefaultVideo(&f), 16u);
  ASSERT_NE(f, nullptr);
  const uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f->data[i], black[i % 4]) << i;
  DFRAME* g = nullptr;
  o.m_openDefaultVideo(&g);
  EXPECT_EQ(f, g);  // one frame, freed with the object

  Bare empty;
  DFRAME* none = reinterpret_cast<DFRAME*>(&empty);
  EXPECT_EQ(empty.m_openDefaultVideo(&none), 0u);
  EXPECT_EQ(none, nullptr);
}

} // namespace
