/*
 * Turns a media file, or a live source known to a registered lookup, into one flat list of named
 * parameters for the profile rules. checkFile asks the lookup first and otherwise opens the file,
 * passes the handle to paramsFromHandle and closes it. There an XML description, if the file
 * carries a usable one, supplies the list through paramsFromXml; otherwise the system, video,
 * audio and info records are written out key by key. The lookup is one pointer shared by all
 * instances. Stored profiles hold the key spellings, so changing one here detaches it from them.
 */
#include "qmetaconform.h"

#include <string.h>

#include <algorithm>

#include <QXmlStreamReader>

#include "codecinfo.h"
#include "codeorder.h"
#include "tcconv.h"
#include "kvmem.h"
#include "xjqimageinfo.h"
#include "xjqrecords.h"
#include "xjqutil.h"

namespace {

// A code and its display text. The tables are searched by code and not indexed, as a code need not
// equal its position.
struct CodeName {
  int code;
  const char* name;
};

// A code missing here, such as 2, makes nameOf return null, and videoKeys then writes the number
// without the text key.
constexpr CodeName kPrimaries[] = {{0, "Unknown color"}, {1, "BT-709"},        {4, "BT-470M"},       {5, "BT-470BG"},
                                   {6, "SMPTE-170M"},    {7, "SMPTE-240M"},    {8, "Generic film"},  {9, "BT-2020"},
                                   {10, "SMPTE-428"},    {11, "SMPTE RP-431"}, {12, "SMPTE EG-432"}, {22, "EBU-3213"}};
constexpr CodeName kTransfer[] = {
    {1, "BT-709 (2.2 Gamma)"},   {2, "Unknown"},          {3, "Reserved"},           {4, "BT.470-6M (2.2 Gamma)"},
    {5, "BT.470-6BG (2.9 Gamma)"}, {6, "SMPTE-170M/BT-601"}, {7, "SMPTE-240M Gamma 2.2"}, {8, "Linear Gamma 1.0"},
    {9, "Log 100:1"},            {10, "Log Sqrt"},        {11, "IEC-61966 Gamma 2.4"}, {12, "BT-1361"},
    {13, "IEC-61966/sRGB"},      {14, "BT.2020 10"},      {15, "BT.2020 12"},        {16, "SMPTE-2084/PQ"},
    {17, "SMPTE-428"},           {18, "HLG/BT-2100"}};
constexpr CodeName kMatrix[] = {{0, "RGB"},          {1, "BT-709"},           {2, "Unspecified"}, {3, "Reserved"},
                                {4, "FCC Title 47"}, {5, "BT-470BG"},         {6, "SMPTE-170/BT-601"},
                                {7, "SMPTE 240M"},   {8, "YCGCO/ITU-T SG16"}, {9, "BT-2020NCL"},  {10, "BT-2020CL"},
                                {11, "SMPTE-2085"},  {12, "Chroma NCL"},      {13, "Chroma CL"},  {14, "ICTCP"}};
// Looked up with the upper 16 bits of the record's combined profile and level word.
constexpr CodeName kProfiles[] = {{44, "CAVLC 4:4:4"},
                                  {66, "Baseline"},
                                  {77, "Main"},
                                  {83, "Scalable Baseline"},
                                  {86, "Scalable High"},
                                  {88, "Extended"},
                                  {100, "High"},
                                  {110, "High 10P"},
                                  {118, "Multiview High"},
                                  {122, "High 4:2:2"},
                                  {128, "Stereo High"},
                                  {134, "MFC High"},
                                  {135, "MFC Depth High"},
                                  {138, "Multiview Depth High"},
                                  {139, "Enhanced Multiview Depth High"},
                                  {244, "High 4:4:4"}};
// Serves two ends: metaKeys reports these texts, and timeCodeText takes a type's presence here as
// proof that it is known. A row added or removed changes both.
constexpr CodeName kTcTypes[] = {{2, "NDF"},   {4, "DF"},     {8, "PAL"},     {16, "50"},     {32, "59.94"},
                                 {34, "59.97"}, {64, "60"},    {68, "100"},    {128, "23.98"}, {132, "23.98T"}};

// Returns the first match, or null for an unknown code, which callers must test. Taking the array
// by reference lets the compiler supply its length, so a table can grow without a count to
// maintain.
template <size_t N>
const char* nameOf(const CodeName (&table)[N], int code)
{
  for (const CodeName& c : table)
    if (c.code == code) return c.name;
  return nullptr;
}

// metaKey builds the keys from these texts, so rewording an entry changes the key that files
// report while stored profiles still hold the old one. metaKeys walks the ids 0 to 81 and 4097 to
// 4139; the ids from 65536 on serve name lookups only.
constexpr CodeName kMetaNames[] = {
    {0, "File Name"}, {1, "Native Locator"}, {2, "Universal Name"}, {3, "IP"}, {4, "Source Locator"}, {5, "Channel"},
    {6, "Channel Name"}, {7, "Channel Description"}, {8, "Title"}, {9, "Subject"}, {10, "Category"},
    {11, "Keywords"}, {12, "Ratings"}, {13, "Comments"}, {14, "Owner"}, {15, "Editor"}, {16, "Supplier"},
    {17, "Source"}, {18, "Project"}, {19, "Status"}, {20, "Author"}, {21, "Revision Number"}, {22, "Produced"},
    {23, "Album"}, {24, "Artist"}, {25, "Composer"}, {26, "Copyright"}, {27, "Creation Data"},
    {28, "Description"}, {29, "Director"}, {30, "Disclaimer"}, {31, "Encoded By"}, {32, "Full Name"},
    {33, "Genre"}, {34, "Host Computer"}, {35, "Information"}, {36, "Make"}, {37, "Model"},
    {38, "Original Artist"}, {39, "Original Format"}, {40, "Performers"}, {41, "Producer"}, {42, "Product"},
    {43, "Software"}, {44, "Special Playback Requirements"}, {45, "Track"}, {46, "Warning"}, {47, "URL Link"},
    {48, "Edit Data 1"}, {49, "Edit Data 2"}, {50, "Edit Data 3"}, {51, "Edit Data 4"}, {52, "Edit Data 5"},
    {53, "Edit Data 6"}, {54, "Edit Data 7"}, {55, "Edit Data 8"}, {56, "Edit Data 9"}, {57, "Version String"},
    {58, "Manufacturer"}, {59, "Language"}, {60, "Format"}, {61, "Input Device"}, {62, "Device Model Num"},
    {63, "Device Serial Num"}, {64, "Reel"}, {65, "Shot"}, {66, "Take"}, {67, "Slate Info"},
    {68, "Frame Attribute"}, {69, "Episode"}, {70, "Scene"}, {71, "Daily Roll"}, {72, "Cam Roll"},
    {73, "Sound Roll"}, {74, "Lab Roll"}, {75, "Key Number Prefix"}, {76, "Ink Number Prefix"},
    {77, "Picture Icon"}, {78, "Proxy File"}, {79, "Custom Metadata Block Pointer"}, {80, "Image Info"},
    {81, "UMID"}, {4097, "Time Code"}, {4098, "User Bits"}, {4099, "VITC Time Code"}, {4100, "VITC User Bits"},
    {4101, "VITC Line 3"}, {4102, "Poster Frame"}, {4103, "A Frame"}, {4104, "Aspect Ratio"},
    {4105, "Original Rate"}, {4106, "Original Scale"}, {4107, "Conversions"}, {4108, "Version Number"},
    {4109, "File Size"}, {4110, "File Date"}, {4111, "File Time"}, {4112, "Sequence Number"},
    {4113, "Total Streams"}, {4114, "Total Length"}, {4115, "Film Manufacturer Code"}, {4116, "Film Type Code"},
    {4117, "White Point"}, {4118, "Black Point"}, {4119, "Black Gain"}, {4120, "Break Point"},
    {4121, "Gamma 1000"}, {4122, "TagNumber"}, {4123, "Flags"}, {4124, "Time Code Type"},
    {4125, "LTC Time Code Type"}, {4126, "VITC Time Code Type"}, {4127, "Prod Date"}, {4128, "Unique ID"},
    {4129, "Custom Metadata Block Type"}, {4130, "Custom Metadata Block Size"}, {4131, "North South East West"},
    {4132, "Latitude"}, {4133, "Longitude"}, {4134, "Exposure"}, {4135, "Red Gain"}, {4136, "Blue Gain"},
    {4137, "White Balance"}, {4138, "Matrix"}, {4139, "Green Gain"}, {65536, "Video Width"},
    {65537, "Video Height"}, {65538, "Video Planes"}, {65539, "Video Bit Count"}, {65540, "Video Compression"},
    {65541, "Video Size Image"}, {65542, "Video X Pixels/Meter"}, {65543, "Video Y Pixels/Meter"},
    {65544, "Video Clr Used"}, {65545, "Video Clr Important"}, {65546, "Video Reserved"},
    {65547, "Video Fcc Type"}, {65548, "Video Fcc Handler"}, {65549, "Video Flags"}, {65550, "Video Caps"},
    {65551, "Video Priority"}, {65552, "Video Language"}, {65553, "Video Scale"}, {65554, "Video Rate"},
    {65555, "Video Start"}, {65556, "Video Length"}, {65557, "Video Initial Frames"},
    {65558, "Video Suggested Buffer Size"}, {65559, "Video Quality"}, {65560, "Video Sample Size"},
    {65561, "Video Edit Count"}, {65562, "Video Format Change Count"}, {65563, "Video Pitch"},
    {65564, "Video Dr Flags"}, {65565, "Video File Type"}, {65566, "Video Res Corvane"}, {65567, "Audio Type"},
    {65568, "Audio Channels"}, {65569, "Audio Frequency"}, {65570, "Audio Bits"}};

// The record keeps one slot more before the text of identifier 14.
int textSlot(int id) { return id < 14 ? id : id + 1; }
// Slots that index info.text directly; they must not go through textSlot, which takes metadata
// identifiers.
constexpr int kXmlSlot = XJQID_XML;
constexpr int kMediaInfoXmlSlot = XJQID_XML_MEDIAINFO;

// Colour codes of the video record, after its file-type code.
struct ColourCodes {
  // The order of the members is the layout: videoKeys copies the first 16 bytes of the record's
  // reserved field straight into them.
  uint32_t range, primaries, transfer, matrix;
};
// Keeps that copy from reading past the reserved field.
static_assert(sizeof(ColourCodes) <= sizeof(XJQVIDEO::reserved), "colour codes fit the record");

QString fourCc(uint32_t code)
{
  char text[4096] = {};
  tcconvCodeToText(codeInMemoryOrder(code), TCCONV_FMT_TEXT, text);
  return QString::fromLatin1(text);
}

// The text fields have a fixed size, so the length is bounded by the field and does not depend on
// a terminator being there.
QString recordText(const char* text, size_t size) { return QString::fromUtf8(text, (int)strnlen(text, size)); }

void add(QParamList& list, const char* key, const QVariant& value) { list.append(QParam(QLatin1String(key), value)); }
// The cast to int makes a word of 0x80000000 or more a negative number: 0xFFFFFFFF is reported as
// -1. Rules on such keys have to expect that.
void addU(QParamList& list, const char* key, uint32_t v) { add(list, key, (int)v); }

// In 64 bits: rates above 2^31 are no negative numbers. A whole rate is
// an integer; 30000/1001 and its kin are the rate to three decimals
// (29.97, 23.976, 59.94), a number the profile rules compare with a
// reference such as "29.97" (cut to whole frames, 29.97 would pass as 29).
void frameRateKey(QParamList& list, uint32_t rate, uint32_t scale)
{
  // Without a scale there is no rate and no key; this also keeps the modulo below from dividing by
  // zero.
  if (scale == 0) return;
  const int64_t r = (int64_t)rate, s = (int64_t)scale;
  // 25000/1000 leaves no remainder and gives the integer 25. 30000/1001 leaves 971 and gives
  // "29.970", stored as the number 29.97.
  if (r % s == 0)
    add(list, "video-framerate", (qlonglong)(r / s));
  else
    add(list, "video-framerate", QString::number((double)r / (double)s, 'f', 3).toDouble());
}

// Writes the video record as numbers, with a text key beside some of the codes. A codec, colour or
// profile code without a known text leaves its text key out, so a rule on that key finds no
// parameter; the file type's text key is written even when empty.
void videoKeys(QParamList& list, uint32_t channels, const XJQVIDEO& v)
{
  const XJQBITMAPHEADER& b = v.bmi;
  addU(list, "video-channels", channels);
  addU(list, "video-size", b.size);
  add(list, "video-width", b.width);
  add(list, "video-height", b.height);
  add(list, "video-planes", (int)b.planes);
  add(list, "video-bit-count", (int)b.bitCount);
  add(list, "video-compression", fourCc(b.compression));
  const char* codec = kvc_CodecTypeString(b.compression);
  if (codec && codec[0]) add(list, "video-compression-string", QString::fromUtf8(codec));
  addU(list, "video-size-image", b.sizeImage);
  add(list, "video-x-pels-per-meter", b.xPelsPerMeter);
  add(list, "video-y-pels-per-meter", b.yPelsPerMeter);
  addU(list, "video-clr-used", b.clrUsed);
  addU(list, "video-clr-important", b.clrImportant);
  add(list, "video-fcc-type", fourCc(v.fccType));
  add(list, "video-fcc-handler", fourCc(v.fccHandler));
  addU(list, "video-flags", v.streamFlags);
  addU(list, "video-caps", v.caps);
  add(list, "video-priority", (int)v.priority);
  add(list, "video-language", (int)v.language);
  addU(list, "video-scale", v.scale);
  frameRateKey(list, v.rate, v.scale);
  addU(list, "video-rate", v.rate);
  addU(list, "video-start", v.start);
  addU(list, "video-length", v.length);
  ColourCodes c;
  // The record has no named fields for these four codes; they sit at the start of its reserved
  // area in the order of ColourCodes.
  memcpy(&c, v.reserved, sizeof c);
  addU(list, "video-color-range", c.range);
  add(list, "video-color-range-string", c.range != 0 ? QStringLiteral("FULL") : QStringLiteral("SMPTE"));
  addU(list, "video-color-primaries", c.primaries);
  if (const char* t = nameOf(kPrimaries, (int)c.primaries)) add(list, "video-color-primaries-string", QLatin1String(t));
  addU(list, "video-transfer-function", c.transfer);
  if (const char* t = nameOf(kTransfer, (int)c.transfer)) add(list, "video-transfer-function-string", QLatin1String(t));
  addU(list, "video-conversion-matrix", c.matrix);
  if (const char* t = nameOf(kMatrix, (int)c.matrix)) add(list, "video-conversion-matrix-string", QLatin1String(t));
  // The stream part's words in record order: I/P distance, buffer size,
  // quality, data rate, (frame), GOP length, profile and level.
  addU(list, "video-ip-distance", v.initialFrames);
  addU(list, "video-suggested-buffer-size", v.suggestedBufferSize);
  add(list, "video-quality", v.quality);
  addU(list, "video-data-Rate", v.sampleSize);
  addU(list, "video-gop-length", v.editCount);
  // Two numbers share this word: 6553641 is 100 * 65536 + 41, so the profile is 100 ("High") and
  // the level 41.
  const uint32_t profileLevel = v.formatChangeCount;
  addU(list, "video-profile", profileLevel >> 16);
  if (const char* t = nameOf(kProfiles, (int)(profileLevel >> 16))) add(list, "video-profile-string", QLatin1String(t));
  addU(list, "video-level", profileLevel & 0xFFFFu);
  add(list, "video-name", recordText(v.name, sizeof v.name));
  addU(list, "video-pitch", v.bytesPerLine);
  addU(list, "video-dr-flags", v.pictureFlags);
  addU(list, "video-file-type", v.fileType);
  const char* type = kvc_FileTypeString(v.fileType);
  add(list, "video-file-type-string", QString::fromUtf8(type ? type : ""));
  // The two scan bits in place, so the value is 0, 256, 512 or 768; scanKeys turns the same bits
  // into text.
  addU(list, "video-scan", v.pictureFlags & 0x300u);
}

// Puts the scan bits of the picture flags into words. The field keys are written for interlaced
// pictures alone, and with both scan bits set no key is written at all.
void scanKeys(QParamList& list, const XJQVIDEO& v)
{
  const uint32_t f = v.pictureFlags;
  switch (f & 0x300u) {
  case 0: add(list, "video-scan-string", QStringLiteral("Progressive")); break;
  case 0x200: add(list, "video-scan-string", QStringLiteral("Segmented Frame")); break;
  case 0x100: {
    add(list, "video-scan-string", QStringLiteral("Interlaced"));
    add(list, "video-field-dominant", (f & 0x1u) ? QStringLiteral("Field 2") : QStringLiteral("Field 1"));
    // The masked bit itself, so a rule has to compare with 4 or 0, not with 1 or 0.
    addU(list, "video-scan-temporal", f & 0x4u);
    add(list, "video-field-temporal",
        (f & 0x4u) ? QStringLiteral("Upper Field First") : QStringLiteral("Lower Field First"));
    // The expected field order depends on the height: below 525 lines both bits must be clear,
    // from 525 up bit 0x4 must be set and bit 0x1 clear. Flags 0x100 give 1 at height 486 but 0 at
    // height 1080, where 0x104 gives 1.
    const bool correct = v.bmi.height < 525 ? !(f & 0x4u) && !(f & 0x1u) : (f & 0x4u) && !(f & 0x1u);
    add(list, "video-fielding-correct", correct ? 1 : 0);
    break;
  }
  default: break;
  }
}

// The type and handler codes stay numbers here, while videoKeys writes them as text. `channels` is
// the count paramsFromHandle made over the file's audio channels, not a field of the audio record.
void audioKeys(QParamList& list, uint32_t channels, const XJQAUDIO& a)
{
  addU(list, "audio-channels", channels);
  add(list, "audio-format-tag", (int)a.wfx.formatTag);
  addU(list, "audio-samples-per-sec", a.wfx.samplesPerSec);
  addU(list, "audio-avg-bytes-per-sec", a.wfx.avgBytesPerSec);
  add(list, "audio-block-align", (int)a.wfx.blockAlign);
  add(list, "audio-bits-per-sample", (int)a.wfx.bitsPerSample);
  add(list, "audio-size", (int)a.wfx.extraSize);
  addU(list, "audio-fcc-type", a.fccType);
  addU(list, "audio-fcc-handler", a.fccHandler);
  addU(list, "audio-flags", a.streamFlags);
  addU(list, "audio-caps", a.caps);
  add(list, "audio-priority", (int)a.priority);
  add(list, "audio-language", (int)a.language);
  addU(list, "audio-scale", a.scale);
  addU(list, "audio-rate", a.rate);
  addU(list, "audio-start", a.start);
  addU(list, "audio-length", a.length);
  addU(list, "audio-initial-frames", a.initialFrames);
  addU(list, "audio-suggested-buffer-size", a.suggestedBufferSize);
  add(list, "audio-quality", a.quality);
  addU(list, "audio-sample-size", a.sampleSize);
  addU(list, "audio-edit-count", a.editCount);
  addU(list, "audio-format-change-count", a.formatChangeCount);
  add(list, "audio-name", recordText(a.name, sizeof a.name));
  addU(list, "audio-dr-flags", a.audioTypeFlags);
  addU(list, "audio-file-type", a.fileType);
}

// The video record is here for its scan bits, which tell vidGetSignalFormat whether the picture is
// progressive. For a file without video it is all zeros and so counts as progressive.
void systemKeys(QParamList& list, const XJQSYSTEM& s, const XJQVIDEO& v)
{
  addU(list, "system-micro-sec-per-frame", s.framePeriodUs);
  addU(list, "system-max-bytes-per-sec", s.dataRate);
  addU(list, "system-padding-granularity", s.ioAlignment);
  addU(list, "system-flags", s.flags);
  addU(list, "system-total-frames", s.totalFrames);
  addU(list, "system-initial-frames", s.initialFrames);
  addU(list, "system-streams", s.streams);
  addU(list, "system-suggested-buffer-size", s.largestFrame);
  add(list, "system-width", s.width);
  add(list, "system-height", s.height);
  add(list, "system-caps", s.reserved1[0]);
  addU(list, "system-scale", s.scale);
  addU(list, "system-rate", s.rate);
  addU(list, "system-length", s.length);
  addU(list, "system-edit-count", s.reserved3);
  add(list, "system-file-type-string", recordText(s.typeName, sizeof s.typeName));
  // The record keeps no type, host capabilities or host flags words.
  add(list, "system-type", 0);
  add(list, "system-mf-caps", 0);
  addU(list, "system-vid-standard", vidGetSignalFormat(s.rate, s.scale, s.width, s.height, (v.pictureFlags & 0x300u) == 0));
  add(list, "system-dr-flags", 0);
  addU(list, "system-file-type-integer", s.fileType);
}

// The numeric array starts at identifier XJQINFO_NUM_FIRST, so a smaller id, such as that of a
// text field, would index before its beginning.
int32_t number(const XJQINFO& info, int id) { return info.number[id - XJQINFO_NUM_FIRST]; }

QString timeCodeText(int32_t frames, int32_t type)
{
  char text[4096] = {};
  // Unset or unknown types read as 30 frames non-drop.
  uint32_t t = type == -1 ? TCCONV_TYPE_30 : ((uint32_t)type & TCCONV_TYPE_MASK);
  // The mask above has stripped all but the type bits, so the table is asked for a bare type.
  // TCCONV_TYPE_24 is let through by a test of its own.
  if (!nameOf(kTcTypes, (int)t) && t != TCCONV_TYPE_24) t = TCCONV_TYPE_30;
  tcconvFramesToText((uint32_t)frames, t | TCCONV_FMT_TEXT, text);
  return QString::fromLatin1(text);
}

QString userBitsText(int32_t bits)
{
  char text[4096] = {};
  tcconvCodeToText((uint32_t)bits, TCCONV_FMT_USERBITS | TCCONV_FMT_TEXT, text);
  return QString::fromLatin1(text);
}

// Writes just the metadata that is set: a null text and a number of -1 give no key. A text that is
// present but empty still gets one, and a stored number that happens to be -1 cannot be told from
// an unset one.
void metaKeys(QParamList& list, const XJQINFO& info)
{
  for (int id = 0; id <= 81; ++id) {
    // By the name table these are a block pointer and the image information, not text, so they
    // must not go through fromUtf8. cameraKeys reads the image block.
    if (id == 79 || id == 80) continue;
    const char* t = info.text[textSlot(id)];
    if (t) list.append(QParam(metaKey(id), QString::fromUtf8(t)));
  }
  for (int id = 4097; id <= 4139; ++id) {
    // Type and size of the custom metadata block, left out like its pointer above.
    if (id == 4129 || id == 4130) continue;
    const int32_t v = number(info, id);
    const QString key = metaKey(id);
    switch (id) {
    case 4097:
      // Each time code is read with its own type field: 4124 goes with 4097, and 4126 with 4099.
      if (v != -1) list.append(QParam(key, timeCodeText(v, number(info, 4124))));
      break;
    case 4099:
      if (v != -1) list.append(QParam(key, timeCodeText(v, number(info, 4126))));
      break;
    case 4098:
    case 4100:
      // User bits go with their time code.
      if (number(info, id - 1) != -1 && v != -1) list.append(QParam(key, userBitsText(v)));
      break;
    case 4101:
      if (v != -1) list.append(QParam(key, userBitsText(v)));
      break;
    case 4104:
      // The ratio is packed into two halves, its first number in the upper 16 bits: 1048585 is 16
      // * 65536 + 9 and gives "16:9". Zero is left out like an unset value.
      if (v != -1 && v != 0)
        list.append(QParam(key, QStringLiteral("%1:%2").arg((uint32_t)v >> 16).arg((uint32_t)v & 0xFFFFu)));
      break;
    case 4121:
    case 4135:
    case 4136:
    case 4139:
      // These are stored in thousandths, so 2200 becomes 2.2. The unsigned cast keeps large values
      // from turning negative.
      if (v != -1) list.append(QParam(key, (double)(uint32_t)v / 1000.0));
      break;
    case 4124:
    case 4125:
    case 4126:
      // A type the table cannot name gives no key here, while the time code itself is still
      // written.
      if (v != -1)
        if (const char* t = nameOf(kTcTypes, v)) list.append(QParam(key, QLatin1String(t)));
      break;
    default:
      if (v != -1) list.append(QParam(key, v));
      break;
    }
  }
}


// Takes the upper left three by three part, row after row, so an identity matrix reads 1 0 0 0 1 0
// 0 0 1, each number with six decimals. Rules compare this text, so the format has to stay.
QString matrixText(const XJQMATRIX4& m)
{
  return QString::asprintf("%f %f %f %f %f %f %f %f %f", double(m.m[0][0]), double(m.m[0][1]), double(m.m[0][2]),
                           double(m.m[1][0]), double(m.m[1][1]), double(m.m[1][2]), double(m.m[2][0]),
                           double(m.m[2][1]), double(m.m[2][2]));
}

// The camera keys of the image-information block a plug-in attached; a
// block shorter than the layout (or none) gives none.
void cameraKeys(QParamList& list, const XJQINFO& info)
{
  const char* p = info.text[XJQID_IMAGE_INFO];
  // The real size of the allocation is tested before the copy, which keeps memcpy inside the
  // block. The size the block declares for itself can be tested only after it and refuses a block
  // made for a shorter layout.
  if (!p || KVAllocSize(p) < sizeof(XJQIMAGEINFO)) return;
  XJQIMAGEINFO b;
  memcpy(&b, p, sizeof b);
  if (b.size < sizeof b) return;
  auto f = [&](const char* key, float v) { list.append(QParam(QLatin1String(key), double(v))); };
  auto i = [&](const char* key, int32_t v) { list.append(QParam(QLatin1String(key), v)); };
  i("meta-curve-type", b.curveType);
  f("meta-gamma", b.gamma);
  f("meta-red-offset", b.redOffset);
  f("meta-green-offset", b.greenOffset);
  // The second green offset is reported just when it is set and differs from the first one.
  if (b.green2Offset != 0 && b.green2Offset != b.greenOffset) f("meta-green2-offset", b.green2Offset);
  f("meta-blue-offset", b.blueOffset);
  // An x of 0 counts as no white point. Chromaticities add up to 1, so z follows from the other
  // two: x 0.3127 and y 0.3290 give 0.3583.
  if (b.asShotWhiteX != 0) {
    f("meta-as-shot-white-x", b.asShotWhiteX);
    f("meta-as-shot-white-y", b.asShotWhiteY);
    f("meta-as-shot-white-z", 1.0f - b.asShotWhiteX - b.asShotWhiteY);
  }
  // For white balance and exposure both 0 and -1 count as unset. For the two levels below only -1
  // does, so a black level of 0 is reported.
  if (b.whiteBalance != 0 && b.whiteBalance != -1) i("meta-white-balance", b.whiteBalance);
  if (b.exposure != 0 && b.exposure != -1) i("meta-exposure", b.exposure);
  if (b.blackLevel != -1) i("meta-black-level", b.blackLevel);
  if (b.whiteLevel != -1) i("meta-white-level", b.whiteLevel);
  const struct {
    const char* key;
    int32_t v;
  } flips[] = {{"meta-horizontal-flip", b.horizontalFlip},
               {"meta-vertical-flip", b.verticalFlip},
               {"meta-stereo-horizontal-flip", b.stereoHorizontalFlip},
               {"meta-stereo-vertical-flip", b.stereoVerticalFlip}};
  for (const auto& e : flips)
    if (e.v != 0) i(e.key, e.v);
  const struct {
    const char* key;
    uint32_t v;
  } camera[] = {{"meta-exposure-time", b.exposureTime}, {"meta-shuttle-angle", b.shuttleAngle},
                {"meta-camera-x", b.cameraX},           {"meta-camera-y", b.cameraY},
                {"meta-camera-z", b.cameraZ},           {"meta-camera-pan", b.cameraPan},
                {"meta-camera-tilt", b.cameraTilt},     {"meta-camera-roll", b.cameraRoll}};
  // The fields are unsigned, so the test for -1 is written as 0xFFFFFFFF. Zero counts as unset
  // too: a camera position of exactly 0 gives no key.
  for (const auto& e : camera)
    if (e.v != 0 && e.v != 0xFFFFFFFFu) i(e.key, int32_t(e.v));
  const struct {
    const char* key;
    const XJQMATRIX4* m;
  } matrices[] = {{"meta-custom-matrix", &b.customMatrix},
                  {"meta-custom-matrix2", &b.customMatrix2},
                  {"meta-user-matrix", &b.userMatrix},
                  {"meta-user-matrix2", &b.userMatrix2}};
  for (const auto& e : matrices)
    if (e.m->valid) list.append(QParam(QLatin1String(e.key), matrixText(*e.m)));
  const QString look = QString::fromUtf8(b.lookFile, int(strnlen(b.lookFile, sizeof b.lookFile)));
  if (!look.isEmpty()) list.append(QParam(QStringLiteral("meta-look-file"), look));
  const struct {
    const char* key;
    const XJQVALUE1* v;
  } values[] = {{"meta-hue", &b.hue},           {"meta-brightness", &b.brightness}, {"meta-contrast", &b.contrast},
                {"meta-chroma", &b.chroma},     {"meta-gamma-red", &b.redGamma},    {"meta-gamma-blue", &b.blueGamma}};
  for (const auto& e : values)
    if (e.v->valid) f(e.key, e.v->value);
  const struct {
    const char* name;
    const XJQVALUE3* v;
  } triples[] = {{"pedestal", &b.pedestal}, {"gain", &b.gain}, {"max", &b.maximum}};
  // One valid flag covers all three colours, so a triple gives three keys or none; the gain
  // becomes meta-gain-red, meta-gain-green and meta-gain-blue.
  for (const auto& e : triples) {
    if (!e.v->valid) continue;
    static const char* colour[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c)
      list.append(QParam(QStringLiteral("meta-%1-%2").arg(QLatin1String(e.name), QLatin1String(colour[c])),
                         double(e.v->rgb[c])));
  }
  if (b.toneValid) {
    QString points;
    // The count comes from the block itself and is therefore capped at 32 points. The pairs are
    // joined into one text: (0, 0) and (1, 1) give "0.000000, 0.000000, 1.000000, 1.000000".
    for (uint32_t k = 0; k < std::min<uint32_t>(b.tonePoints, 32); ++k)
      points += QString::asprintf(k ? ", %f, %f" : "%f, %f", double(b.tone[k][0]), double(b.tone[k][1]));
    list.append(QParam(QStringLiteral("meta-tone-points"), points));
  }
}

} // namespace

QString metaFieldName(int id)
{
  const char* n = nameOf(kMetaNames, id);
  return n ? QString::fromLatin1(n) : QString();
}

// Lowers the words of the name and joins them with dashes: 4097 ("Time Code") gives
// "meta-time-code". Other characters stay, so 65542 gives "meta-video-x-pixels/meter", whose slash
// storeKeyOf escapes when a profile is stored. An unknown id gives plain "meta".
QString metaKey(int id)
{
  QString key = QStringLiteral("meta");
  for (const QString& w : metaFieldName(id).split(QLatin1Char(' '), Qt::SkipEmptyParts))
    key += QLatin1Char('-') + w.toLower();
  return key;
}

// Finds its place by depth: the root is at 1, File at 2, track at 3 and the parameters at 4. In a
// track of type "Video" the element Width becomes "video-width". Several tracks of one type repeat
// their keys in document order. A text that is refused or malformed gives an empty list, on which
// paramsFromHandle turns to the records.
QParamList QMetaConform::paramsFromXml(const QString& text)
{
  QParamList list;
  QXmlStreamReader r(text);
  int depth = 0;
  QString section;
  bool inFile = false, inTrack = false;
  while (!r.atEnd()) {
    const QXmlStreamReader::TokenType t = r.readNext();
    if (t == QXmlStreamReader::DTD || t == QXmlStreamReader::EntityReference) return QParamList();
    if (t == QXmlStreamReader::StartElement) {
      ++depth;
      const QString name = r.name().toString();
      if (depth == 2) inFile = name == QLatin1String("File");
      else if (depth == 3 && inFile) {
        // The element names File and track must match in case, while the track type and the
        // parameter names are lowered for the key.
        inTrack = name == QLatin1String("track");
        if (inTrack) section = r.attributes().value(QLatin1String("type")).toString().toLower();
      } else if (depth == 4 && inTrack) {
        list.append(QParam(QStringLiteral("%1-%2").arg(section, name.toLower()), r.readElementText(QXmlStreamReader::IncludeChildElements)));
        // readElementText has consumed the end tag, so the branch for end elements does not see it
        // and the depth is stepped back here. Otherwise the next sibling would count as depth 5
        // and be passed over.
        --depth;
      }
    } else if (t == QXmlStreamReader::EndElement) {
      if (depth == 3) inTrack = false;
      if (depth == 2) inFile = false;
      --depth;
    } else if (depth == 3 && inTrack && t == QXmlStreamReader::Characters && !r.isWhitespace()) {
      // Text standing directly in a track gives a key with nothing after the dash and an empty
      // value, "video-" in a video track.
      list.append(QParam(section + QLatin1Char('-'), QString()));
    }
  }
  // A text that breaks off near its end is dropped whole, so half a description does not reach the
  // rules.
  if (r.hasError()) return QParamList();
  return list;
}

QParamList QMetaConform::paramsFromHandle(MFHANDLE handle)
{
  QParamList list;
  XJQSYSTEM sys;
  XJQVIDEO vid;
  XJQAUDIO aud;
  XJQINFO info;
  // videoKeys and systemKeys run even for a file without video, so the records must start as zeros
  // and not as whatever the stack held.
  memset(&sys, 0, sizeof sys);
  memset(&vid, 0, sizeof vid);
  memset(&aud, 0, sizeof aud);
  // Every numeric field unset: time-code keys only when the file has one.
  xjqInfoInit(&info);
  uint32_t video = 0, audioMask = 0, infoChannels = 0;
  mfChannels(&handle, &video, &audioMask, &infoChannels);
  // Without video, an info channel can still fill the system and info records; the video record
  // then stays zero.
  if (video) mfGetFileInfo(&handle, 1, &sys, &vid, nullptr, &info);
  else if (infoChannels) mfGetFileInfo(&handle, 1, &sys, nullptr, nullptr, &info);
  uint32_t audioChannels = 0;
  if (audioMask) {
    mfGetFileInfo(&handle, 1, nullptr, nullptr, &aud, nullptr);
    // findChannel is handed `rest` both to read and to update, and the loop counts the calls that
    // found a channel. The limit of 32, the number of bits in the mask, ends the loop in any case.
    uint32_t rest = audioMask;
    while (audioChannels < 32 && findChannel(rest, &rest, 0) != XJQ_NO_CHANNEL) ++audioChannels;
  }
  // The second slot is used just when the media-info slot is null, not when its text turns out to
  // be unusable.
  const char* xml = info.text[kMediaInfoXmlSlot] ? info.text[kMediaInfoXmlSlot] : info.text[kXmlSlot];
  if (xml) list = paramsFromXml(QString::fromUtf8(xml));
  // One parameter or none is not taken as a description of the file. The records are then appended
  // to what is there, and as systemKeys writes its keys unconditionally, an opened file does not
  // give an empty list.
  if (list.size() <= 1) {
    videoKeys(list, video, vid);
    scanKeys(list, vid);
    if (audioChannels) audioKeys(list, audioChannels, aud);
    systemKeys(list, sys, vid);
    metaKeys(list, info);
    cameraKeys(list, info);
  }
  // Has to come after the last use of `info`, whose texts the key functions read. The parameters
  // hold QString conversions of them and outlive the record.
  xjqInfoDelete(&info);
  return list;
}

namespace {
// Null until a lookup is set; checkFile then goes straight to opening the file.
LiveSourceLookup g_liveLookup = nullptr;
} // namespace

void QMetaConform::setLiveSourceLookup(LiveSourceLookup lookup) { g_liveLookup = lookup; }

QParamList QMetaConform::paramsFromFacts(const LiveSourceFacts& f)
{
  // What a player knows of a live source: it has no length, no file
  // records and no metadata of its own.
  QParamList list;
  if (f.videoChannels > 0) {
    // scanKeys reads just the height and the picture flags, so a zeroed record carrying these two
    // gives a live source the same scan keys as a file.
    XJQVIDEO v;
    memset(&v, 0, sizeof v);
    v.bmi.height = f.height;
    v.pictureFlags = f.frameType;
    addU(list, "video-channels", (uint32_t)f.videoChannels);
    add(list, "video-width", f.width);
    add(list, "video-height", f.height);
    add(list, "video-bit-count", f.bitDepth);
    add(list, "video-compression", fourCc(f.fourcc));
    const char* codec = kvc_CodecTypeString(f.fourcc);
    if (codec && codec[0]) add(list, "video-compression-string", QString::fromUtf8(codec));
    addU(list, "video-scale", f.scale);
    frameRateKey(list, f.rate, f.scale);
    addU(list, "video-rate", f.rate);
    scanKeys(list, v);
  }
  if (f.audioChannels > 0) {
    add(list, "audio-channels", f.audioChannels);
    add(list, "audio-samples-per-sec", f.audioRate);
    add(list, "audio-bits-per-sample", f.audioBits);
  }
  // Written even with neither video nor audio, so the list of a live source is not empty and
  // checkFileAgainstRules does not take it for a failed open.
  add(list, "system-width", f.width);
  add(list, "system-height", f.height);
  addU(list, "system-scale", f.scale);
  addU(list, "system-rate", f.rate);
  addU(list, "system-vid-standard", vidGetSignalFormat(f.rate, f.scale, f.width, f.height, (f.frameType & 0x300u) == 0));
  return list;
}

QParamList QMetaConform::checkFile(const QString& p)
{
  path = p;
  // Held in a variable because the pointer from constData must stay valid through both the lookup
  // and the open.
  const QByteArray name = p.toUtf8();
  LiveSourceFacts facts;
  // Asked before the open: a name the lookup answers for is not opened as a file at all.
  if (g_liveLookup && g_liveLookup(name.constData(), &facts)) return paramsFromFacts(facts);
  MFHANDLE h = mfOpen(name.constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
  // An empty list is the only sign of a failed open; the verdict code turns it into its "cannot
  // open" reason.
  if (!h) return QParamList();
  QParamList list = paramsFromHandle(h);
  mfClose(&h);
  return list;
}
