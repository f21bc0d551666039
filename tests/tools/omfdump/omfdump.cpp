// omfdump FILE: the mobs of an OMF Interchange file for review: each mob's
// kind, name and id, its tracks (datakind, edit rate, length, what the
// segment refers to), its media descriptor (codec id, size, sample rate,
// locators) and the samples its media data object holds.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "omfmodel.h"

namespace {

// Turns one OMF file into a plain text listing on stdout. main opens the file, hands omf::read a
// callback that fetches byte ranges, and gets back a filled omf::File; the printing then walks
// that model mob by mob: tracks, descriptor, media. The small helpers here only format values for
// those lines. Errors go to stderr with exit code 1, wrong usage exits with 2.
const char* kindName(omf::MobKind k)
{
  switch (k) {
  case omf::MobKind::Master: return "master";
  case omf::MobKind::File: return "file";
  case omf::MobKind::Tape: return "tape";
  case omf::MobKind::Composition: return "composition";
  }
  return "?";
}

std::string id(const omf::MobId& m)
{
  char b[48];
  snprintf(b, sizeof b, "%u.%u.%u", m.prefix, m.major, m.minor);
  return b;
}

// Takes the lowest byte first, so 0x31637661 gives "avc1". Bytes outside printable ASCII become
// dots, which keeps the result at four characters and a zero byte from cutting the %s output
// short.
std::string fcc(uint32_t u)
{
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = char(u >> (8 * i));
    s += (c >= 32 && c < 127) ? c : '.';
  }
  return s;
}

} // namespace

int main(int argc, char** argv)
{
  // The argc test comes first so that argv[1] exists when strcmp reads it. Requested help goes to
  // stdout with exit 0; a wrong argument count goes to stderr with exit 2.
  if (argc != 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    fprintf(argc == 2 ? stdout : stderr, "usage: omfdump FILE.omf\n"
                                         "Lists the mobs, tracks, codec ids and media of an OMF Interchange file.\n");
    return argc == 2 ? 0 : 2;
  }
  FILE* fp = fopen(argv[1], "rb");
  struct stat st;
  if (!fp || fstat(fileno(fp), &st) != 0) {
    fprintf(stderr, "omfdump: cannot open %s\n", argv[1]);
    // fp is still open here when it was fstat that failed.
    if (fp) fclose(fp);
    return 1;
  }
  // Offsets are absolute, and a short read counts as failure, so a true result means all n bytes
  // are in buf.
  const auto read = [fp](uint64_t at, void* buf, uint32_t n) {
    return fseeko(fp, off_t(at), SEEK_SET) == 0 && fread(buf, 1, n, fp) == n;
  };
  omf::File file;
  std::string error;
  if (!omf::read(read, uint64_t(st.st_size), &file, &error)) {
    fprintf(stderr, "omfdump: %s: %s\n", argv[1], error.c_str());
    fclose(fp);
    return 1;
  }
  // The read callback holds fp and must not be called after this; the listing below uses only the
  // filled model.
  fclose(fp);
  printf("revision %d, %zu mobs, %zu media data objects\n", file.revision, file.mobs.size(), file.media.size());
  for (const omf::Mob& m : file.mobs) {
    printf("mob %s \"%s\" id %s\n", kindName(m.kind), m.name.c_str(), id(m.id).c_str());
    for (const auto& c : m.comments) printf("  comment %s: %s\n", c.first.c_str(), c.second.c_str());
    for (const omf::Track& t : m.tracks) {
      printf("  track %u %s editrate %d/%d length %lld", t.id, t.datakind.c_str(), t.editRate.num, t.editRate.den,
             (long long)t.length);
      if (t.segment == omf::Segment::Timecode)
        printf(" timecode start %d fps %u drop %d", t.timecode.start, t.timecode.fps, t.timecode.drop);
      else if (t.segment == omf::Segment::Fill)
        printf(" fill");
      else if (t.segment == omf::Segment::Sequence)
        printf(" sequence of %zu", t.components.size());
      else if (!t.source.empty())
        printf(" clip of %s track %u from %lld", id(t.source).c_str(), t.sourceTrack, (long long)t.startTime);
      printf("\n");
      for (const omf::Track& c : t.components) {
        if (c.segment == omf::Segment::Fill)
          printf("    fill length %lld\n", (long long)c.length);
        else
          printf("    clip of %s track %u from %lld length %lld\n", id(c.source).c_str(), c.sourceTrack,
                 (long long)c.startTime, (long long)c.length);
      }
    }
    const omf::Descriptor& d = m.descriptor;
    // An empty codec suppresses the whole descriptor, locators included. Most fields below are
    // printed only when set, so a missing item means zero or empty.
    if (!d.codec.empty()) {
      printf("  descriptor codec \"%s\" rate %d/%d length %lld", d.codec.c_str(), d.sampleRate.num, d.sampleRate.den,
             (long long)d.length);
      if (d.width || d.height)
        printf(" size %dx%d layout %d compression '%s'", d.width, d.height, d.layout, fcc(d.compression).c_str());
      if (d.pictureBits) printf(" pixel %d bits", d.pictureBits);
      if (d.codec == "TIFF") printf(" tiff kind %d", d.tiffKind);
      if (d.fields) printf(" fields %d", d.fields);
      if (d.topLines) printf(" top lines %d", d.topLines);
      if (d.tableId) printf(" jpeg table %d", d.tableId);
      if (!d.avrFormat.empty()) printf(" avr format %s", d.avrFormat.c_str());
      if (d.bits || d.channels) printf(" %d bits %d channels", d.bits, d.channels);
      if (d.displayWidth)
        printf(" display %d,%d %dx%d", d.displayX, d.displayY, d.displayWidth, d.displayHeight);
      if (d.lineMap.size() == 2) printf(" line map %d %d", d.lineMap[0], d.lineMap[1]);
      if (d.fieldDominance) printf(" field %d first", d.fieldDominance);
      printf("\n");
      for (const omf::Locator& l : d.locators) printf("  locator %s %s\n", l.kind.c_str(), l.path.c_str());
    }
    if (const omf::MediaData* md = file.findMedia(m.id)) {
      // The offsets hold one entry more than there are samples: 26 offsets print as 25 samples.
      // With none or one, only the byte count is shown, which also keeps the unsigned subtraction
      // from wrapping.
      if (md->offsets.size() > 1)
        printf("  media %zu samples, %llu bytes\n", md->offsets.size() - 1, (unsigned long long)md->data.size());
      else
        printf("  media %llu bytes\n", (unsigned long long)md->data.size());
    }
  }
  return 0;
}
