/*
 * Runs a described media job from XML text to finished MXF files. The parser turns the description
 * into tracks, and the job definition builds one queue per track from it, under the same index.
 * The host's thread fills these queues while the thread that called run empties them, the two
 * meeting through the sinks' mutexes and one activity counter shared by all sinks of the job.
 * Input must be set up and a media folder named before run is called. The first picture has to
 * arrive before any file is opened, because its coded data decides how the picture track is laid
 * out.
 */
#include "mediaprocessor.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>

#include "aaf_file_writer.h"
#include "avid_identification.h"
#include "diskreserve.h"
#include "mxfop1a.h"
#include "opatom_track.h"

namespace MediaProcessor {

namespace {

// Balanced calls to initialize and uninitialize bring the count back to 0; an uninitialize with
// nothing to undo leaves it at 0.
std::atomic<int> g_initialised{0};
// In decimal 327680 bytes (320 KiB); the runs multiply it to size the reserve they hold while
// writing.
constexpr uint64_t kFooterReserve = 0x50000;  // a file's footer, index and RIP at most

// The line comes from the caller as __LINE__, since taken here it would be the same for every
// refusal. It never returns, so the parser can go on after a call as if the test had passed.
[[noreturn]] void refuse(const std::string& what, int line)
{
  throw InvalidFormat(toWide("media asset description: " + what), __FILE__, line);
}

// A missing element reads as 0, as does one without a number, because pugixml answers lookups on a
// null node with another null node. Callers therefore treat 0 as "not given" and need no test for
// presence.
int64_t number(const pugi::xml_node& n) { return n.text().as_llong(0); }

// A missing element gives 0/0 here, not the 0/1 of a default Rational, so callers must test both
// parts before they divide.
Rational rationalOf(const pugi::xml_node& n)
{
  return Rational(number(n.child("mpct:Numerator")), number(n.child("mpct:Denominator")));
}

// The UMID text the job was given (64 hex digits, separators ignored),
// else a new one.
mxfUMID umidOf(const std::wstring& text)
{
  // Starts zeroed because the digits are OR-ed in below.
  mxfUMID u{};
  int digits = 0;
  for (wchar_t c : text) {
    if (digits >= 64) break;
    // Anything that is not a hex digit gives -1 and is skipped, so dashes, dots and braces between
    // digits do no harm; digits after the 64th are not looked at.
    int v = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (v < 0) continue;
    // Even digits fill the high half of an octet and odd ones the low half: "a" then "b" gives
    // 0xa0, then 0xab.
    u.octet[digits / 2] |= digits % 2 ? uint8_t(v) : uint8_t(v << 4);
    ++digits;
  }
  // Too few digits, an empty text included, discard what was gathered: the new UMID replaces all
  // of it, so two jobs with the same short text do not share one.
  if (digits != 64) mxf_generate_umid(&u);
  return u;
}

// A text shorter than the prefix simply does not match: "VC-3 1242" starts with "VC-3", "VC" does
// not.
bool startsWith(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// Pictures between the flushes of a clip read while it is written; 0
// when it is written for the finished clip only.
uint64_t flushEvery(const FileBasedAsset& asset, const Rational& editRate)
{
  // No policy at all counts the same as a policy that is not for reading while writing.
  const FileWritingPolicy* p = asset.writingPolicy.get();
  if (!p || !p->optimizeForReadWhileWrite()) return 0;
  if (p->flushPeriod()) return p->flushPeriod();
  // The rate is rounded to whole pictures a second and kept at 1 or more, since callers take a
  // remainder by it: 30000/1001 gives (30000 + 500) / 1001 = 30, and 25/1 gives 25.
  return editRate.denominator > 0 && editRate.numerator > 0
             ? uint64_t(std::max<int64_t>(1, (editRate.numerator + editRate.denominator / 2) / editRate.denominator))
             : 25;
}

}  // namespace

// Counts its callers; the argument is not used.
void initialize(void*) { ++g_initialised; }
void uninitialize()
{
  if (g_initialised > 0) --g_initialised;
}

void FeatureRegistry::enable(const std::string& name)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  // Enabling a switch twice keeps one entry. There is no way to switch one off again, so a feature
  // stays on for the life of the process.
  if (std::find(m_on.begin(), m_on.end(), name) == m_on.end()) m_on.push_back(name);
}

bool FeatureRegistry::enabled(const std::string& name) const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(m_on.begin(), m_on.end(), name) != m_on.end();
}

FeatureRegistry& featureRegistry()
{
  // Built on first use, which C++ makes safe when several threads arrive together; later access is
  // guarded by the registry's own mutex.
  static FeatureRegistry registry;
  return registry;
}

Rational parseRational(const std::wstring& text)
{
  // Both sides may be empty or hold no number, as only the slashes are checked: "/" passes and
  // gives 0/-1.
  const size_t slash = text.find(L'/');
  if (slash == std::wstring::npos || text.find(L'/', slash + 1) != std::wstring::npos)
    throw InvalidValue(L"strTokens.size () == 2: String rational representation is invalid", __FILE__, __LINE__);
  // The leading decimal number of each side, 0 when there is none.
  auto leading = [](const std::wstring& t) {
    // Skips white space, takes one optional sign, then reads digits up to the first other
    // character. " 25x" gives 25, "-3" gives -3 and "abc" gives 0.
    size_t at = 0;
    while (at < t.size() && iswspace(t[at])) ++at;
    const bool minus = at < t.size() && t[at] == L'-';
    if (at < t.size() && (t[at] == L'-' || t[at] == L'+')) ++at;
    int64_t v = 0;
    // Clamped after every digit, so a very long number ends at INT32_MAX and the 64-bit product
    // cannot overflow, nor the narrowing to 32 bits.
    for (; at < t.size() && t[at] >= L'0' && t[at] <= L'9'; ++at) v = std::min<int64_t>(v * 10 + (t[at] - L'0'), INT32_MAX);
    return int32_t(minus ? -v : v);
  };
  // A denominator of -1 keeps division possible and still marks the value: runOpAtom uses a
  // maximum duration only when both parts are positive, so "10/0" turns the expected length off.
  const int32_t d = leading(text.substr(slash + 1));
  return Rational(leading(text.substr(0, slash)), d ? d : -1);
}

std::shared_ptr<FileWritingPolicy> createFileWritingPolicy(bool optimizeForReadWhileWrite, bool encodeExpectedDuration,
                                                           const std::wstring& maximumDuration, uint64_t flushPeriod)
{
  auto policy = std::make_shared<FileWritingPolicy>();
  policy->setOptimizeForReadWhileWrite(optimizeForReadWhileWrite);
  policy->setEncodeExpectedDuration(encodeExpectedDuration);
  // An empty text leaves the policy's 0/1, which means no known length; a malformed one throws
  // InvalidValue to the caller.
  if (!maximumDuration.empty()) policy->setMaximumDuration(parseRational(maximumDuration));
  if (flushPeriod) policy->setFlushPeriod(flushPeriod);
  return policy;
}

// The narrow text is made from the member, not from the parameter, which has been moved from by
// then. This relies on m_message being declared before m_narrow, as members are initialised in
// declaration order.
BaseException::BaseException(std::wstring message, const char* file, int line)
    : m_message(std::move(message)), m_narrow(toNarrow(m_message)), m_file(file), m_line(line)
{
}

std::string toNarrow(const std::wstring& w)
{
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    // A pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // written below as the four bytes F0 9F 98 80. The second unit is consumed in the expression
    // itself, by ++i.
    uint32_t c = uint32_t(w[i]);
    // UTF-16 surrogate pairs where wchar_t is 16 bits wide.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && uint32_t(w[i + 1]) >= 0xDC00 && uint32_t(w[i + 1]) < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(w[++i]) - 0xDC00);
    // A surrogate left without its partner, or a value past the Unicode range, becomes U+FFFD, so
    // the output holds no encoded surrogates.
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    else
      out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

std::wstring toWide(const std::string& s)
{
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // The top bits of the first byte tell the length of the sequence; 0 stands for a byte that
    // cannot begin one, such as a stray continuation byte.
    const uint8_t b = uint8_t(s[i]);
    uint32_t c = 0xFFFD;
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 1) c = b;
    else if (n && i + n <= s.size()) {
      // The mask keeps the payload bits of the lead byte: for C3 A9, n is 2, 0xC3 & 0x1F is 3, and
      // (3 << 6) | 0x29 gives 0xE9.
      c = b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        const uint8_t t = uint8_t(s[i + k]);
        if ((t & 0xC0) != 0x80) {
          // Only the bytes before the offending one are consumed, so that byte is read again as
          // the possible start of the next character and a broken sequence does not swallow good
          // text.
          c = 0xFFFD;
          n = k;
          break;
        }
        c = (c << 6) | (t & 0x3F);
      }
    } else n = 1;
    i += n;
    // Where wchar_t is 16 bits wide, a code point above U+FFFF takes two units, the reverse of the
    // joining in toNarrow.
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      out += wchar_t(0xD800 + ((c - 0x10000) >> 10));
      out += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else out += wchar_t(c);
  }
  return out;
}

// Checks while it reads, so a description that is returned has at least one track, a picture track
// first, and positive edit rates throughout. A refusal throws at the first problem found and
// returns nothing partial.
AssetDescription parseDescription(const char* text, size_t size)
{
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(text, size);
  if (!r) refuse(std::string("not XML (") + r.description() + ")", __LINE__);
  const pugi::xml_node root = doc.child("mpmad:MediaAssetDescription");
  if (!root) refuse("no mpmad:MediaAssetDescription", __LINE__);
  AssetDescription d;
  d.durationSeconds = number(root.child("mpmad:Duration").child("mpct:Numerator"));
  if (d.durationSeconds <= 0) refuse("no positive mpmad:Duration", __LINE__);
  const pugi::xml_node tracks = root.child("mpmad:Tracks");
  if (!tracks) refuse("no mpmad:Tracks", __LINE__);
  for (pugi::xml_node t = tracks.first_child(); t; t = t.next_sibling()) {
    // Comments and white space between the tracks are nodes too; only elements count, so they do
    // not shift the track indexes.
    if (t.type() != pugi::node_element) continue;
    TrackDescription td;
    const std::string name = t.name();
    // Tested ahead of the edit rate, so that an unknown element is reported by its name and not
    // for lacking a rate.
    if (name != "mpmad:PictureTrack" && name != "mpmad:SoundTrack" && name != "mpmad:DataTrack") refuse("unknown track " + name, __LINE__);
    const Rational rate = rationalOf(t.child("mpmad:EditRate"));
    if (rate.numerator <= 0 || rate.denominator <= 0) refuse(name + " without an edit rate", __LINE__);
    if (name == "mpmad:PictureTrack") {
      td.kind = TrackDescription::Kind::Picture;
      td.encoding = t.child_value("mpmad:PictureEssenceEncoding");
      td.width = uint32_t(number(t.child("mpmad:DisplayWidth")));
      // A negative height, as some image headers use for row order, is taken by its size.
      td.height = uint32_t(std::abs(number(t.child("mpmad:DisplayHeight"))));
      td.interlaced = number(t.child("mpmad:FrameLayout")) == 1 || number(t.child("mpmad:FrameLayout")) == 3;
      const Rational aspect = rationalOf(t.child("mpmad:DisplayAspectRatio"));
      // An incomplete aspect leaves the 16:9 default in place.
      if (aspect.numerator > 0 && aspect.denominator > 0) td.displayAspect = aspect;
      if (td.encoding.empty() || !td.width || !td.height) refuse("a picture track without its encoding or size", __LINE__);
      const pugi::xml_node cdci = t.child("mpmad:CDCIData");
      // Negative levels become 0, the mark for "not given"; cast straight to unsigned they would
      // turn into huge levels.
      td.blackRefLevel = uint32_t(std::max<int64_t>(number(cdci.child("mpmad:BlackRefLevel")), 0));
      td.whiteRefLevel = uint32_t(std::max<int64_t>(number(cdci.child("mpmad:WhiteRefLevel")), 0));
      td.colorRange = uint32_t(std::max<int64_t>(number(cdci.child("mpmad:ColorRange")), 0));
      td.componentDepth = uint32_t(std::max<int64_t>(number(t.child("mpmad:CompressedData").child("mpmad:ComponentDepth")), 0));
      td.transferCharacteristic = t.child_value("mpmad:TransferCharacteristic");
      // The first track alone sets the edit rate of the whole asset. It must turn out to be a
      // picture track, or the check after the loop refuses the description.
      if (d.tracks.empty()) d.editRate = rate;
    } else if (name == "mpmad:SoundTrack") {
      td.kind = TrackDescription::Kind::Sound;
      td.bitsPerSample = uint32_t(number(t.child("mpmad:QuantizationBits")));
      td.sampleRate = uint32_t(number(t.child("mpmad:AudioSamplingRate").child("mpct:Numerator")));
      if (td.bitsPerSample != 24 || td.sampleRate != 48000 || number(t.child("mpmad:ChannelCount")) != 1)
        refuse("sound tracks are mono 24-bit PCM at 48 kHz", __LINE__);
    } else if (name == "mpmad:DataTrack") {
      td.kind = TrackDescription::Kind::Data;
      if (std::string(t.child_value("mpmad:DataEssenceEncodingFamily")) != "ANC") refuse("a data track not of ANC", __LINE__);
    } else {
      refuse("unknown track " + name, __LINE__);
    }
    d.tracks.push_back(td);
  }
  if (d.tracks.empty() || d.tracks.front().kind != TrackDescription::Kind::Picture)
    refuse("the first track is not a picture track", __LINE__);
  const pugi::xml_node tc = root.child("mpmad:StartTimecode");
  // Without a start timecode the lookups fall through to frame 0 and non-drop; only the exact text
  // "true" sets drop frame.
  d.startTimecode = number(tc.child("mpct:FrameCounter"));
  d.dropFrame = std::string(tc.child_value("mpct:DropFrame")) == "true";
  d.materialName = root.child_value("mpmad:MaterialName");
  // Entries with an empty or missing name are left out, while an empty value is kept. The
  // dereference is sound because child_value gives an empty string, never null.
  for (pugi::xml_node v = root.child("mpmad:TaggedValues").child("mpmad:TaggedValue"); v; v = v.next_sibling("mpmad:TaggedValue"))
    if (*v.child_value("mpmad:Name")) d.taggedValues.push_back({v.child_value("mpmad:Name"), v.child_value("mpmad:Value")});
  return d;
}

bool TrackSink::write(MPBufferHolder buffer)
{
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Stopping is part of the condition because a host blocked on a full queue would otherwise
    // sleep on after a cancel, when nobody takes buffers any more.
    m_room.wait(lock, [&] { return m_stopped || m_queue.size() < kMaxQueued; });
    // A buffer offered after endOfData is refused as well, so a track that was reported as ended
    // cannot come back to life.
    if (m_stopped || m_ended) return false;
    m_queue.push_back(std::move(buffer));
  }
  // Called with the sink's mutex already released, so the two locks are never nested and the woken
  // writer does not run into this one.
  m_activity->note();
  return true;
}

void TrackSink::endOfData()
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Buffers already queued stay and are still handed out; the track counts as ended once they
    // are gone.
    m_ended = true;
  }
  m_activity->note();
}

void TrackSink::stop()
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    // Wakes every waiting host thread, as each must see the stop; a pop wakes just one, since it
    // frees one place.
    m_room.notify_all();
  }
  m_activity->note();
}

bool TrackSink::tryPop(MPBufferHolder* out, bool* ended)
{
  // `ended` is worked out before the pop, so the last buffer comes with false and only the call
  // after it reports the end. A caller must therefore keep asking until it gets no buffer and
  // `ended` is true.
  std::lock_guard<std::mutex> lock(m_mutex);
  *ended = m_queue.empty() && (m_ended || m_stopped);
  if (m_queue.empty()) return false;
  *out = std::move(m_queue.front());
  m_queue.pop_front();
  m_room.notify_one();
  return true;
}

size_t TrackSink::queued() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

PushInput::PushInput(const AssetDescription& d)
{
  // The sinks keep a pointer to this object's activity counter, so the input must stay at its
  // address; JobDefinition holds it by unique_ptr.
  for (size_t i = 0; i < d.tracks.size(); ++i) m_sinks.push_back(std::make_unique<TrackSink>(&m_activity));
}

PushInput& JobDefinition::setupSampleBasedPushInput(const char* text, size_t size)
{
  // A second setup would destroy sinks the host may still hold pointers to.
  if (m_input) throw InvalidState(L"the job has its input already", __FILE__, __LINE__);
  // When parsing throws, m_input is still null, so the call can be tried again with another
  // description.
  m_description = parseDescription(text, size);
  m_input = std::make_unique<PushInput>(m_description);
  return *m_input;
}

// Keeps only a reference, so the job must outlive the manager.
ChainManager::ChainManager(JobDefinition& job) : m_job(job) {}
ChainManager::~ChainManager() = default;

// The notifier is not owned and must live until run has returned; null is allowed, as every use
// tests for it.
void ChainManager::setup(IEventNotifier* notifier, uint32_t) { m_notifier = notifier; }

// The flag is set before the sinks are stopped: a writer woken by a stop then already sees it, and
// can tell a cancelled track from one that ended by itself.
void ChainManager::cancel()
{
  m_cancelled = true;
  if (PushInput* in = m_job.pushInput())
    for (size_t i = 0; i < in->trackCount(); ++i) in->sink(i)->stop();
}

// Without a name of its own the AAF takes the base name of the media files.
std::string ChainManager::aafPath() const
{
  const FileBasedAsset& a = m_job.asset();
  return toNarrow(a.metaFilePath) + "/" + toNarrow(a.metaFileStem.empty() ? a.fileStem : a.metaFileStem) + ".aaf";
}

void ChainManager::run()
{
  if (!m_job.pushInput()) throw InvalidState(L"the job has no input", __FILE__, __LINE__);
  if (m_job.asset().mediaFilePaths.empty()) throw InvalidState(L"the job has no media folder", __FILE__, __LINE__);
  m_result = ChainResult::Running;
  try {
    if (m_job.asset().assetKind == 2) runOp1a();
    else runOpAtom();
  } catch (const BaseException& e) {
    // Settled before the cancel below, which sets m_cancelled and would make every failure look
    // like a cancellation.
    m_result = m_cancelled ? ChainResult::Cancelled : ChainResult::Failed;
    if (m_notifier) m_notifier->finalState(false, e.wwhat());
    // Nobody takes the sinks' buffers any more: their writers are let go.
    cancel();
    throw;
  }
  // A cancelled run can also return normally, with its files closed, so a caller has to look at
  // result() and not only for an exception.
  m_result = m_cancelled ? ChainResult::Cancelled : ChainResult::Done;
  if (m_notifier) m_notifier->finalState(m_result == ChainResult::Done, m_cancelled ? L"cancelled" : L"done");
}

namespace {

// The writer's view of one track. The sink belongs to the job's input; `ended` is set once its
// queue is drained and closed, after which the track is no longer polled.
struct ChainTracks {
  std::unique_ptr<OPAtomTrack> track;
  TrackSink* sink = nullptr;
  bool ended = false;
};

// The OP-Atom track of the first picture's coding.
std::unique_ptr<OPAtomTrack> pictureTrack(const std::string& encoding, OPAtomTrackParams& p, const MPBufferHolder& first,
                                          std::u16string* format)
{
  // The coding is chosen by the start of the described text, so what follows it, such as the
  // number in "VC-3 1242", is not compared. Frame size and format name are written into p, so each
  // track needs its own copy of the parameters.
  const uint8_t* data = first.ptr();
  const uint32_t size = uint32_t(first.size());
  if (startsWith(encoding, "VC-3")) {
    // The ID comes from the frame itself and must fit the described width and height; it also
    // gives the fixed frame size.
    const uint32_t id = mxfw::dnxhdFrameId(data, size);
    mxfw::DnxhdFrame f{};
    if (!id || !mxfw::dnxhdFrame(id, &f, p.width, p.height))
      throw InvalidFormat(L"the first picture is not a DNxHD frame of the described size", __FILE__, __LINE__);
    p.maxFrameSize = f.bytes;
    const std::string name = "DNxHD " + std::to_string(id);
    format->assign(name.begin(), name.end());
    p.formatName = *format;
    return createDNXTrack(p, id);
  }
  if ((startsWith(encoding, "MPEG") || startsWith(encoding, "XDCAM"))) {
    // The track is set up from the sequence header, so the first buffer has to carry one; a clip
    // cannot begin in the middle of a group of pictures that lacks it.
    mxfw::Mpeg2Picture mpeg;
    if (!mxfw::parseMpeg2Picture(data, size, &mpeg) || !mpeg.sequenceHeader)
      throw InvalidFormat(L"the first picture opens no MPEG-2 sequence", __FILE__, __LINE__);
    *format = u"MPEG-2 long GOP";
    p.formatName = *format;
    return createXDCAMTrack(p, mpeg);
  }
  if (startsWith(encoding, "AVC-Intra 100")) {
    // Class 100: 1080 lines (two fields or a frame) or 720.
    const uint32_t type = p.height == 720 ? 19 : p.height == 1080 ? (p.interlaced ? 16 : 15) : 0;
    if (!type) throw InvalidFormat(L"AVC-Intra 100 pictures are 1920x1080 or 1280x720", __FILE__, __LINE__);
    *format = u"AVC-Intra 100";
    p.formatName = *format;
    return createAVCiTrack(p, type);
  }
  if (startsWith(encoding, "H.264") || startsWith(encoding, "AVC-Intra 4:2:2 Unconstrained")) {
    *format = startsWith(encoding, "H.264") ? u"H.264" : u"XAVC 4K";
    p.formatName = *format;
    return createH264Track(p);
  }
  if (startsWith(encoding, "DNxUncompressed")) {
    // 8-bit UYVY, every picture the described size.
    if (size != p.width * p.height * 2)
      throw InvalidFormat(L"the first picture is not an 8-bit 4:2:2 picture of the described size", __FILE__, __LINE__);
    p.maxFrameSize = size;
    *format = u"DNxUncompressed 8-bit 4:2:2";
    p.formatName = *format;
    return createUncompressedTrack(p);
  }
  throw InvalidFormat(toWide("an OP-Atom clip of " + encoding + " is not written"), __FILE__, __LINE__);
}

// "06.0e.2b.34..." as a label; false unless sixteen dotted hex bytes.
bool labelOf(const std::string& text, mxfUL* ul)
{
  // Sixteen pairs and fifteen dots make 47 characters. Checking the length first keeps every index
  // below in range, and an empty text fails here.
  if (text.size() != 16 * 3 - 1) return false;
  for (size_t i = 0; i < 16; ++i) {
    if (i && text[i * 3 - 1] != '.') return false;
    const std::string byte = text.substr(i * 3, 2);
    // Checked beforehand because stoul would accept a sign or a blank and throws when it finds no
    // digit.
    if (!isxdigit(uint8_t(byte[0])) || !isxdigit(uint8_t(byte[1]))) return false;
    ul->octet[i] = uint8_t(std::stoul(byte, nullptr, 16));
  }
  return true;
}

// The levels and transfer characteristic the description gives go into
// the picture descriptor (the writers' own defaults are not always those
// of the coding's depth), the levels scaled to its depth. Levels up to 255
// are 8-bit code values (S-Log's are, whatever the depth); larger ones are
// code values at the described component depth (the 10-bit rows' 64/940/897).
void describeColour(const TrackDescription& td, mxfpp::MetadataSet* d)
{
  // The depth is read from the descriptor the track already made, so this has to follow
  // createHeaderMetadata; a descriptor without the item counts as 8 bits.
  if (!d) return;
  const uint32_t depth = d->haveItem(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth))
                             ? d->getUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth))
                             : 8;
  // No white level means none was described, and the writer's own levels stay.
  if (td.whiteRefLevel && depth >= 8 && depth <= 16) {
    // Picks the depth the levels are counted in: white 235 is 8-bit even with a described depth of
    // 10, while 940 with that depth is 10-bit. In an 8-bit descriptor the latter becomes 940 >> 2
    // = 235.
    const uint32_t from = td.whiteRefLevel > 255 && td.componentDepth > 8 && td.componentDepth <= 16 ? td.componentDepth : 8;
    auto scaled = [&](uint32_t v) { return depth >= from ? v << (depth - from) : v >> (from - depth); };
    // Full range keeps its ends (0 and 2^depth - 1); a video range's
    // ColorRange counts its codes (225 at 8 bits is 897 at 10).
    const bool full = td.blackRefLevel == 0 && td.whiteRefLevel == (1u << from) - 1;
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), full ? 0 : scaled(td.blackRefLevel));
    // Plain shifting would miss the top of a full range: 255 << 2 is 1020, where 10 bits end at
    // 1023. For video range it is right, 235 << 2 being 940.
    d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), full ? (1u << depth) - 1 : scaled(td.whiteRefLevel));
    // For video range the shift works on the span, one less than the count: (225 - 1) << 2 is 896,
    // plus 1 is 897. For full range the described convention is kept: 256 becomes 1024 at 10 bits,
    // and anything else 1023.
    if (td.colorRange)
      d->setUInt32Item(MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange),
                       full ? (td.colorRange == 1u << from ? 1u << depth : (1u << depth) - 1) : scaled(td.colorRange - 1) + 1);
  }
  // A text that is no label, the empty one included, leaves the descriptor's transfer
  // characteristic as it was.
  mxfUL ul;
  if (labelOf(td.transferCharacteristic, &ul))
    d->setULItem(MXF_ITEM_K(GenericPictureEssenceDescriptor, CaptureGamma), ul);
}

// Waits for a sink's next buffer; false once it ended.
bool waitPop(PushInput& in, TrackSink* sink, MPBufferHolder* out)
{
  for (;;) {
    // The count is read before the queue is looked at. If a buffer arrives between the two, the
    // count has moved on and waitPast returns at once; read afterwards, that wake-up would be lost
    // and the writer could sleep with a buffer waiting.
    const uint64_t seen = in.activity().now();
    bool ended = false;
    if (sink->tryPop(out, &ended)) return true;
    if (ended) return false;
    in.activity().waitPast(seen);
  }
}

}  // namespace

// Works in stages: first pictures, one file per track, the buffers, the closing of every file, and
// the AAF last, since it describes finished tracks. While it waits for a first picture the other
// queues are not emptied, so a host that feeds all tracks from one thread must deliver that
// picture before the 65th buffer of another track, where write would block.
void ChainManager::runOpAtom()
{
  const AssetDescription& d = m_job.description();
  const FileBasedAsset& asset = m_job.asset();
  const MediaParameters& mp = m_job.mediaParameters();
  PushInput& in = *m_job.pushInput();
  const std::string media = toNarrow(asset.mediaFilePaths.front()), stem = toNarrow(asset.fileStem);
  // The first picture lays out the clip.
  MPBufferHolder first;
  if (!waitPop(in, in.sink(0), &first)) {
    if (m_cancelled) throw IOError(L"cancelled before the first picture", __FILE__, __LINE__);
    // Pictures that end before they begin are no failure: run reports the job as done, with no
    // files.
    return;  // nothing written: no clip
  }
  OPAtomClip clip;
  clip.material = umidOf(mp.masterMobID);
  // Kept in the manager so that materialPackage() can still give it after this method has
  // returned.
  memcpy(m_material, clip.material.octet, 32);
  clip.tape = umidOf(mp.physicalSourceMobID);
  clip.tapeName = toNarrow(mp.tapeName);
  // The job's own start position wins; 0 there means it is not set, and the described one is used.
  clip.startTimecode = mp.physicalSourceMobTimecodeTrackStartPosition ? mp.physicalSourceMobTimecodeTrackStartPosition
                                                                      : d.startTimecode;
  clip.dropFrame = d.dropFrame;
  uint32_t pictures = 0, sounds = 0, datas = 0;
  for (size_t i = 0; i < d.tracks.size(); ++i) {
    const auto k = d.tracks[i].kind;
    // Track IDs count through the whole clip, track numbers within each kind: picture, sound,
    // sound, data get IDs 1, 2, 3, 4 and numbers 1, 1, 2, 1.
    const uint32_t n = k == TrackDescription::Kind::Picture ? ++pictures : k == TrackDescription::Kind::Sound ? ++sounds : ++datas;
    clip.tracks.push_back({uint32_t(i + 1), n, k == TrackDescription::Kind::Picture, {}, k == TrackDescription::Kind::Data});
    mxf_generate_umid(&clip.tracks.back().filePackage);
  }
  // The proxy must be the second track because its sink and its first picture are addressed by
  // index 1 below.
  if (pictures > 2 || (pictures == 2 && d.tracks[1].kind != TrackDescription::Kind::Picture))
    throw InvalidFormat(L"an OP-Atom clip of one picture track, or of one and its proxy after it", __FILE__, __LINE__);
  // The proxy's first picture lays out its track.
  MPBufferHolder firstProxy;
  if (pictures == 2 && !waitPop(in, in.sink(1), &firstProxy)) {
    if (m_cancelled) throw IOError(L"cancelled before the first proxy picture", __FILE__, __LINE__);
    throw InvalidFormat(L"the proxy picture track has no pictures", __FILE__, __LINE__);
  }
  static const mxfUL kOpAtom = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};
  static const mxfUL kOpAtomMulti = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10, 0x02, 0x00, 0x00}};
  mxfTimestamp now;
  mxf_get_timestamp_now(&now);
  OPAtomTrackParams p;
  p.editRate = {int32_t(d.editRate.numerator), int32_t(d.editRate.denominator)};
  p.width = d.tracks[0].width;
  p.height = d.tracks[0].height;
  p.aspect = {int32_t(d.tracks[0].displayAspect.numerator), int32_t(d.tracks[0].displayAspect.denominator)};
  // Only AVC-Intra and uncompressed pictures take their field layout from
  // the description (DNxHD's is its ID's, MPEG-2's its sequence's).
  p.interlaced = d.tracks[0].interlaced &&
                 (startsWith(d.tracks[0].encoding, "AVC-Intra") || startsWith(d.tracks[0].encoding, "DNxUncompressed"));
  p.fileBasePath = media + "/" + stem;
  p.sourceName = stem;
  // A clip read while it is written may give the length it will have.
  int64_t expectedFrames = 0;
  // The length is rounded up to whole pictures: 10/1 seconds at 30000/1001 give (300000 + 1001 -
  // 1) / 1001 = 300. It stays 0, meaning unknown, unless the policy and the process-wide switch
  // both ask for it.
  if (const FileWritingPolicy* policy = asset.writingPolicy.get())
    if (policy->optimizeForReadWhileWrite() && policy->encodeExpectedDuration() && policy->maximumDuration().numerator > 0 &&
        policy->maximumDuration().denominator > 0 && d.editRate.numerator > 0 && d.editRate.denominator > 0 &&
        featureRegistry().enabled("OPATOM_SERIALIZE_EWC_KNOWN_DURATION"))
      expectedFrames = (policy->maximumDuration().numerator * d.editRate.numerator +
                        policy->maximumDuration().denominator * d.editRate.denominator - 1) /
                       (policy->maximumDuration().denominator * d.editRate.denominator);
  std::vector<ChainTracks> tracks(d.tracks.size());
  std::u16string format;
  try {
    for (size_t i = 0; i < d.tracks.size(); ++i) {
      // A copy for each track, so that the frame size and format name of one do not leak into the
      // next.
      OPAtomTrackParams t = p;
      t.trackIndex = clip.tracks[i].trackId;
      t.trackNumber = clip.tracks[i].trackNumber;
      switch (d.tracks[i].kind) {
      case TrackDescription::Kind::Picture:
        if (i == 0) {
          tracks[i].track = pictureTrack(d.tracks[i].encoding, t, first, &format);
        } else {
          std::u16string proxyFormat;
          t.width = d.tracks[i].width;
          t.height = d.tracks[i].height;
          // The proxy is set up as progressive, whatever its description says.
          t.interlaced = false;
          tracks[i].track = pictureTrack(d.tracks[i].encoding, t, firstProxy, &proxyFormat);
        }
        break;
      case TrackDescription::Kind::Sound: tracks[i].track = createPCMTrack(t, 3); break;
      case TrackDescription::Kind::Data: tracks[i].track = createDataTrack(t); break;
      }
      if (!tracks[i].track) throw InvalidFormat(L"a track that cannot be written", __FILE__, __LINE__);
      // Makes the metadata that the next steps fill in: levels, user comments and expected lengths
      // all go in before createFile.
      tracks[i].track->createHeaderMetadata(now, clip, clip.tracks[i].filePackage, sounds || datas ? kOpAtomMulti : kOpAtom);
      if (i == 0) describeColour(d.tracks[i], tracks[i].track->descriptor());
      AddClipUserComments(tracks[i].track->materialPackage(), d.taggedValues);
      tracks[i].sink = in.sink(i);
      // Pictures turned into 48 kHz samples: 300 pictures at 30000/1001 are 300 * 48000 * 1001 /
      // 30000 = 480480 samples.
      if (expectedFrames > 0) tracks[i].track->expectDurations(expectedFrames, expectedFrames * 48000 * d.editRate.denominator / d.editRate.numerator);
      if (!tracks[i].track->createFile()) throw IOError(L"a track file cannot be created", __FILE__, __LINE__);
      m_files.push_back(tracks[i].track->fileName());
      if (m_notifier) m_notifier->location(toWide(tracks[i].track->fileName()));
    }
  } catch (const mxfpp::MXFException& e) {
    // Turned into the toolkit's own exception because run catches only that kind; otherwise the
    // notifier would hear of no final state and the sinks would not be stopped.
    throw InvalidFormat(toWide(std::string("header metadata: ") + e.what()), __FILE__, __LINE__);
  }
  // Room for every file's footer and the AAF kept aside: given back when a
  // write fails, so the files still end complete on a full disk.
  mxfw::DiskReserve reserve;
  // Failing to hold the room is only a warning, and the clip is written all the same. Three tracks
  // ask for five shares, 1600 KiB.
  std::string why;
  if (!reserve.hold(media + "/" + stem + "_footers.reserve", kFooterReserve * (tracks.size() + 2), &why) && m_notifier)
    m_notifier->warning(toWide("no room kept for the footers: " + why));
  // A buffer of each track in turn, so the files grow in step (a disk
  // that fills leaves every track its share); the writer waits only when
  // every queue is empty.
  // AVC-Intra pictures are stored as the H.264 byte stream (a movie's
  // frames carry length-prefixed units).
  const bool avci = startsWith(d.tracks[0].encoding, "AVC-Intra");
  // Reused from picture to picture to save allocations. Only the first track is converted; a proxy
  // is written as it came, even beside an AVC-Intra picture.
  std::vector<uint8_t> stream;
  auto writePicture = [&](OPAtomTrack& t, const MPBufferHolder& b) {
    if (!avci || &t != tracks[0].track.get()) return t.write(b.ptr(), uint32_t(b.size()));
    return mxfw::avcIntraByteStream(b.ptr(), uint32_t(b.size()), &stream) && t.write(stream.data(), uint32_t(stream.size()));
  };
  const uint64_t flushPeriod = flushEvery(asset, d.editRate);
  // The first pictures were taken from their queues to lay out the tracks, so they are written
  // here, ahead of the loop; otherwise each picture track would lack its first frame.
  bool ok = writePicture(*tracks[0].track, first);
  if (ok && firstProxy.size()) ok = writePicture(*tracks[1].track, firstProxy);
  // Lets go of the two pictures, which would otherwise stay in memory for the whole recording.
  first = MPBufferHolder();
  firstProxy = MPBufferHolder();
  size_t open = tracks.size();
  while (ok && open && !m_cancelled) {
    // Read before the queues are polled, for the same reason as in waitPop.
    const uint64_t seen = in.activity().now();
    bool took = false;
    for (auto& t : tracks) {
      if (t.ended) continue;
      MPBufferHolder b;
      bool ended = false;
      if (ok && t.sink->tryPop(&b, &ended)) {
        took = true;
        ok = t.track->isPicture() ? writePicture(*t.track, b) : t.track->write(b.ptr(), uint32_t(b.size()));
        const bool main = &t == &tracks[0];
        // The first picture track sets the pace: when its count reaches a multiple of the period,
        // all tracks are flushed together, so a reader finds sound to go with the pictures.
        if (ok && flushPeriod && main && uint64_t(t.track->frameCount()) % flushPeriod == 0) {
          // Every track's files as far as written, before the progress that says so.
          for (auto& f : tracks) ok = f.track->flush() && ok;
          if (m_notifier) m_notifier->progress(uint64_t(t.track->frameCount()));
        } else if (main && m_notifier && t.track->frameCount() % 25 == 0) {
          m_notifier->progress(t.track->frameCount());
        }
      }
      if (ended) {
        t.ended = true;
        --open;
      }
    }
    // Sleeps only after a full round without a buffer. When the last track has just ended, `open`
    // is 0 and waiting would never finish, as no more activity is due.
    if (!took && open && ok) in.activity().waitPast(seen);
  }
  // Released on success too, and before finishFile, which needs that room for the footers.
  reserve.release();
  if (!ok && m_notifier) m_notifier->warning(L"a track file could not be written (disk full?)");
  // The first picture track gives the length in frames, the longest sound track the length in
  // samples. Each track is told both before it is finished, so all the files agree.
  const int64_t frames = tracks[0].track->frameCount();
  int64_t samples = 0;
  for (auto& t : tracks)
    if (t.track->isSound()) samples = std::max<int64_t>(samples, t.track->frameCount());
  for (auto& t : tracks) t.track->setClipDurations(frames, samples);
  bool finished = true;
  // finishFile stands to the left of && so that it runs for every track, even after one has
  // failed; the other way round, the files after the first failure would be left open.
  for (auto& t : tracks) finished = t.track->finishFile() && finished;
  // Thrown only after all files had their chance to be finished, so a full disk still leaves
  // closed files for what was recorded.
  if (!ok || !finished) throw IOError(L"the clip's files could not be completed", __FILE__, __LINE__);
  // A cancelled clip keeps its finished media files but gets no AAF.
  if (m_cancelled) return;
  std::vector<OPAtomTrack*> all;
  for (auto& t : tracks) all.push_back(t.track.get());
  AAFClipValues values;
  values.tapeName = clip.tapeName;
  values.duration = frames;
  values.startTimecode = clip.startTimecode;
  values.dropFrame = clip.dropFrame ? 1 : 0;
  values.rate = p.editRate;
  values.width = int32_t(p.width);
  values.height = int32_t(p.height);
  values.texts[7] = std::string(format.begin(), format.end());
  values.comments = d.taggedValues;
  const std::string aaf = aafPath();
  if (!createAAFFile(aaf, all, values)) throw IOError(toWide("the AAF " + aaf + " could not be written"), __FILE__, __LINE__);
  // The AAF is the last entry, after one file per track.
  m_files.push_back(aaf);
  if (m_notifier) m_notifier->location(toWide(aaf));
}

// Interleaves everything into one file on a single thread. Pictures lead, each with its ancillary
// data, and sound follows up to a limit ahead of them.
void ChainManager::runOp1a()
{
  const AssetDescription& d = m_job.description();
  const FileBasedAsset& asset = m_job.asset();
  const MediaParameters& mp = m_job.mediaParameters();
  PushInput& in = *m_job.pushInput();
  MPBufferHolder first;
  // Covers a cancel as well as an empty track: no file is made, and run tells the two apart by its
  // flag.
  if (!waitPop(in, in.sink(0), &first)) return;
  const TrackDescription& pic = d.tracks[0];
  mxfw::Op1aSetup s;
  s.width = pic.width;
  s.height = pic.height;
  s.interlaced = pic.interlaced;
  s.rate = uint32_t(d.editRate.numerator);
  s.scale = uint32_t(d.editRate.denominator);
  s.aspect = {int32_t(pic.displayAspect.numerator), int32_t(pic.displayAspect.denominator)};
  s.startTimecode = mp.physicalSourceMobTimecodeTrackStartPosition ? mp.physicalSourceMobTimecodeTrackStartPosition : d.startTimecode;
  s.dropFrame = d.dropFrame;
  std::vector<size_t> soundTracks;
  TrackSink* data = nullptr;
  for (size_t i = 1; i < d.tracks.size(); ++i) {
    if (d.tracks[i].kind == TrackDescription::Kind::Sound) soundTracks.push_back(i);
    else if (d.tracks[i].kind == TrackDescription::Kind::Data) data = in.sink(i);
    else throw InvalidFormat(L"an OP1a file of one picture track only", __FILE__, __LINE__);
  }
  // Each picture's ancillary element comes through the data track.
  MPBufferHolder firstAnc;
  // A data track that ends without a buffer is dropped, and the file is then set up with no
  // ancillary element at all.
  if (data && !waitPop(in, data, &firstAnc)) data = nullptr;
  std::vector<uint8_t> anc(firstAnc.ptr(), firstAnc.ptr() + firstAnc.size());
  s.channels = uint32_t(soundTracks.size());
  s.soundLayout = mxfw::Op1aSetup::SoundLayout::Mono;
  s.anc = data != nullptr;
  // The writer is told the size of the first ancillary element before the file is opened.
  s.ancFirstBytes = uint32_t(anc.size());
  if (startsWith(pic.encoding, "VC-3")) {
    s.coding = mxfw::Op1aSetup::Coding::Dnxhd;
    s.dnxhdId = mxfw::dnxhdFrameId(first.ptr(), uint32_t(first.size()));
    mxfw::DnxhdFrame f{};
    if (!s.dnxhdId || !mxfw::dnxhdFrame(s.dnxhdId, &f, s.width, s.height))
      throw InvalidFormat(L"the first picture is not a DNxHD frame of the described size", __FILE__, __LINE__);
    // The ID says whether a frame holds two fields (upper first, as 1080i).
    if (f.interlaced != s.interlaced) {
      s.interlaced = f.interlaced;
      s.upperFieldFirst = true;
    }
  } else if (startsWith(pic.encoding, "DNxUncompressed")) {
    s.coding = mxfw::Op1aSetup::Coding::Uyvy8;
  } else if ((startsWith(pic.encoding, "MPEG") || startsWith(pic.encoding, "XDCAM"))) {
    s.coding = mxfw::Op1aSetup::Coding::Mpeg2;
    if (!mxfw::parseMpeg2Picture(first.ptr(), uint32_t(first.size()), &s.mpeg2) || !s.mpeg2.sequenceHeader)
      throw InvalidFormat(L"the first picture opens no MPEG-2 sequence", __FILE__, __LINE__);
  } else if (startsWith(pic.encoding, "AVC-Intra") && !startsWith(pic.encoding, "AVC-Intra 4:2:2 Unconstrained")) {
    s.coding = mxfw::Op1aSetup::Coding::AvcIntra;
  } else if (startsWith(pic.encoding, "H.264") || startsWith(pic.encoding, "AVC-Intra 4:2:2 Unconstrained")) {
    // XAVC 4K (H.264 intra 4:2:2) is indexed as any H.264 stream.
    s.coding = mxfw::Op1aSetup::Coding::H264;  // byte stream frames, their sets in them
  } else {
    throw InvalidFormat(toWide("an OP1a file of " + pic.encoding + " is not written"), __FILE__, __LINE__);
  }
  const std::string path = toNarrow(asset.mediaFilePaths.front()) + "/" + toNarrow(asset.fileStem) + ".mxf";
  mxfw::Op1aWriter w;
  std::string error;
  if (!w.open(path, s, &error)) throw IOError(toWide(error), __FILE__, __LINE__);
  mxfw::DiskReserve reserve;
  std::string why;
  // Four shares, 1280 KiB, for the one file; as with the OP-Atom clip, not getting them is only a
  // warning.
  if (!reserve.hold(path + ".reserve", kFooterReserve * 4, &why) && m_notifier)
    m_notifier->warning(toWide("no room kept for the footer: " + why));
  m_files.push_back(path);
  if (m_notifier) m_notifier->location(toWide(path));
  uint64_t frame = 0;
  // Samples written so far on each channel; the channels advance separately, as their buffers may
  // differ in length.
  std::vector<uint64_t> position(soundTracks.size(), 0);
  std::vector<bool> ended(soundTracks.size(), false);
  std::vector<uint8_t> wide;  // one channel's samples in 32-bit containers
  const uint64_t flushPeriod = flushEvery(asset, d.editRate);
  bool ok = w.writePicture(frame++, first.ptr(), uint32_t(first.size()), &error, data ? &anc : nullptr);
  first = MPBufferHolder();
  bool picturesEnded = false;
  while (ok && !m_cancelled) {
    const uint64_t seen = in.activity().now();
    bool took = false, end = false;
    MPBufferHolder b;
    if (!picturesEnded && in.sink(0)->tryPop(&b, &end)) {
      took = true;
      MPBufferHolder a;
      anc.clear();
      // Waits for the matching buffer, so picture and ancillary data pair up by order: the host
      // must send one data buffer per picture or end that track. After its end the pictures go on
      // with an empty element.
      if (data && waitPop(in, data, &a)) anc.assign(a.ptr(), a.ptr() + a.size());
      ok = w.writePicture(frame++, b.ptr(), uint32_t(b.size()), &error, data ? &anc : nullptr);
      if (ok && flushPeriod && frame % flushPeriod == 0) {
        ok = w.flush(&error);
        if (m_notifier) m_notifier->progress(frame);
      } else if (m_notifier && frame % 25 == 0) {
        m_notifier->progress(frame);
      }
    } else if (end) picturesEnded = true;
    bool soundLeft = false;
    for (size_t k = 0; ok && k < soundTracks.size(); ++k) {
      TrackSink* sink = in.sink(soundTracks[k]);
      // Sound keeps up with the pictures without running too far ahead.
      while (ok && !ended[k] && (picturesEnded || position[k] < w.samplesBefore(frame + mxfw::Op1aWriter::kMaxSoundAhead / 2))) {
        MPBufferHolder a;
        bool e = false;
        if (!sink->tryPop(&a, &e)) {
          if (e) ended[k] = true;
          break;
        }
        took = true;
        // Whole samples only, three bytes each: a buffer of 3000 bytes is 1000 samples.
        const uint32_t count = uint32_t(a.size() / 3);
        wide.resize(size_t(count) * 4);
        for (uint32_t i = 0; i < count; ++i) {
          // The sample goes into the upper three bytes of a little-endian word, with a zero byte
          // below: 56 34 12 becomes 00 56 34 12.
          wide[4 * i] = 0;
          memcpy(&wide[4 * i + 1], a.ptr() + 3 * i, 3);
        }
        // The mask names one channel: the third sound track, k = 2, writes with 1 << 2 = 4. The
        // position has to be the count before this buffer, so it is moved on only afterwards.
        ok = w.writeSound(position[k], count, 1u << k, wide.data(), 4, &error);
        position[k] += count;
      }
      if (!ended[k]) soundLeft = true;
    }
    if (picturesEnded && !soundLeft) break;
    // Also sleeps when sound is queued but held back by the limit; the next picture, or the end of
    // the pictures, wakes it.
    if (!took && ok) in.activity().waitPast(seen);
  }
  // Given back before close, which writes the end of the file and may need the room.
  reserve.release();
  if (!ok) {
    w.close(&error);
    throw IOError(toWide("the OP1a file could not be written: " + error), __FILE__, __LINE__);
  }
  // Also reached after a cancel, so the file is completed with what was written up to then.
  if (!w.close(&error)) throw IOError(toWide("the OP1a file could not be completed: " + error), __FILE__, __LINE__);
}

}  // namespace MediaProcessor
