// AVI reading: the first RIFF chunk's headers, streams and INFO texts, and
// the legacy (idx1) or OpenDML (indx/ix##) indexes turned into the sample
// tables of ordinary tracks. Every size and count from the file is bounded
// by the chunk that holds it; indexes are read in blocks.
#include "kvqt_avi.h"
#include "kvqt_private.h"

#include <algorithm>
#include <vector>

// The position of a tag is the slot of its text in info->text, and other code names slots by
// number: 1 is IART, 14 INAM, 18 ISFT. Inserting or reordering tags would shift the meaning of
// both kPairs tables and of the slot set in kvquicktime_avi_start_riff.
extern "C" const char* const kvquicktime_avi_info_tags[KVQT_AVI_INFO_TAGS] = {
    "IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI", "IENG", "IGNR", "IKEY",
    "ILGT", "IMED", "INAM", "IPLT", "IPRD", "ISBJ", "ISFT", "ISHP", "ISRC", "ISRF", "ITCH"};

namespace {

// Builds the value byte by byte, so the host's byte order and alignment don't matter: 44 AC 00 00
// gives 44100. The casts come before the shifts because a byte of 0x80 or more, shifted by 24,
// would not fit a signed int.
uint32_t le32(const uint8_t* b) { return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24); }
uint16_t le16(const uint8_t* b) { return (uint16_t)(b[0] | (b[1] << 8)); }
uint64_t le64(const uint8_t* b) { return (uint64_t)le32(b) | ((uint64_t)le32(b + 4) << 32); }

// Reads [position, position + n) of the file into a block; false when the
// bytes are not all there.
bool read_block(kvquicktime_t* file, int64_t position, int64_t n, std::vector<uint8_t>* out)
{
  // The range is tested against the file length before anything is allocated, so a false size
  // costs no more memory than the file has bytes. Blocks over 2 GiB are refused as well.
  if (position < 0 || n < 0 || position + n > file->total_length || n > (int64_t)1 << 31) return false;
  out->resize((size_t)n);
  // The file position ends up behind the block, which is why the chunk walks call skip afterwards
  // and don't rely on where a reader stopped.
  kvquicktime_set_position(file, position);
  bool ok = n == 0 || kvquicktime_read_data(file, out->data(), n) == n;
  // A short read is reported by the return value alone. Left set, io_eof would make the next
  // read_chunk give up on the rest of the list.
  file->io_eof = 0;
  return ok;
}

// A chunk header inside `parent`; false at its end or when the chunk runs
// past it (the walk stops there).
bool read_chunk(kvquicktime_t* file, const kvquicktime_atom_t* parent, kvquicktime_atom_t* chunk)
{
  // Fewer than 8 bytes cannot hold a type and a size, so such a remainder counts as the end of the
  // list.
  if (file->file_position + 8 > parent->end) return false;
  kvquicktime_atom_read_header(file, chunk);
  if (file->io_eof || file->io_error) return false;
  // From here on size is the payload without the 8 header bytes, the meaning the chunk readers
  // rely on: start 100 and end 156 give 48.
  chunk->size = chunk->end - chunk->start - 8;
  // A negative size means that the end lies inside the chunk's own header. An end past the parent
  // would carry the walk out of the list.
  if (chunk->size < 0 || chunk->end > parent->end) {
    kvquicktime_log_message(file, LKVQT_LOG_WARNING, "avi_riff", "Chunk \"%.4s\" at %lld runs past its list",
                            chunk->type, (long long)chunk->start);
    return false;
  }
  return true;
}

void skip(kvquicktime_t* file, kvquicktime_atom_t* chunk) { kvquicktime_atom_skip(file, chunk); }

void read_strh(kvquicktime_t* file, kvquicktime_avi_strh_t* h, const kvquicktime_atom_t* chunk)
{
  std::vector<uint8_t> b;
  // The smallest accepted header is 48 bytes: two four-byte codes and ten 32-bit fields. Anything
  // shorter leaves strh untouched; if it is still all zeros, stream_to_track makes no track of the
  // stream.
  if (!read_block(file, chunk->start + 8, std::min<int64_t>(chunk->size, 56), &b) || b.size() < 48) return;
  // A header that ends before the four frame values is completed with zeros, so the reads at bytes
  // 48 to 55 stay inside the block.
  b.resize(56, 0);
  memcpy(h->fccType, &b[0], 4);
  memcpy(h->fccHandler, &b[4], 4);
  uint32_t* v[] = {&h->dwFlags, &h->dwReserved1, &h->dwInitialFrames, &h->dwScale, &h->dwRate, &h->dwStart,
                   &h->dwLength, &h->dwSuggestedBufferSize, &h->dwQuality, &h->dwSampleSize};
  // The pointers stand in file order: i = 3 reads dwScale at byte 20, i = 4 reads dwRate at byte
  // 24.
  for (int i = 0; i < 10; i++) *v[i] = le32(&b[8 + 4 * i]);
  for (int i = 0; i < 4; i++) h->rcFrame[i] = (int16_t)le16(&b[48 + 2 * i]);
}

// Fills the format in stages, as the chunk may end after 14, 16 or 18 bytes. form records the
// stage reached (0, 1, 2, or 3 for the extensible layout), and stream_to_track and pcm_format look
// at it before they use the bit depth or the GUID.
void read_audio_format(kvquicktime_t* file, kvquicktime_avi_audio_format_t* a, const kvquicktime_atom_t* chunk)
{
  std::vector<uint8_t> b;
  const int64_t s = chunk->size;
  if (s < 14 || !read_block(file, chunk->start + 8, std::min<int64_t>(s, 1 << 20), &b)) return;
  // A second format chunk of the stream replaces the first.
  free(a->extra);
  // Cleared at once, because the early returns and a failed malloc below would otherwise leave a
  // freed pointer for kvquicktime_avi_free_segment to free again.
  a->extra = nullptr;
  a->extra_size = 0;
  a->form = 0;
  a->wFormatTag = le16(&b[0]);
  a->nChannels = le16(&b[2]);
  a->nSamplesPerSec = le32(&b[4]);
  a->nAvgBytesPerSec = le32(&b[8]);
  a->nBlockAlign = le16(&b[12]);
  if (s < 16) return;
  a->form = 1;
  a->wBitsPerSample = le16(&b[14]);
  if (s < 18) return;
  a->form = 2;
  a->cbSize = le16(&b[16]);
  if (!a->cbSize) return;
  int64_t extra_at = 18, extra = a->cbSize;
  // The extensible layout adds 22 bytes: 2 of valid bits, 4 of channel mask and 16 of GUID. They
  // start at byte 18, so 40 bytes must be there, and just what cbSize counts beyond 22 is codec
  // data.
  if (a->wFormatTag == 0xFFFE && a->cbSize >= 22 && s >= 40) {
    a->form = 3;
    a->wValidBitsPerSample = le16(&b[18]);
    a->dwChannelMask = le32(&b[20]);
    a->guid1 = le32(&b[24]);
    a->guid2 = le16(&b[28]);
    a->guid3 = le16(&b[30]);
    memcpy(a->guid4, &b[32], 8);
    extra_at = 40;
    extra = a->cbSize - 22;
  }
  // cbSize is the file's own claim and is cut to the bytes read: 100 claimed in a 50-byte chunk
  // leaves 50 - 18 = 32.
  extra = std::min<int64_t>(extra, (int64_t)b.size() - extra_at);
  if (extra > 0) {
    a->extra = static_cast<uint8_t*>(malloc((size_t)extra));
    if (a->extra) {
      memcpy(a->extra, &b[(size_t)extra_at], (size_t)extra);
      // Set after the copy, so extra_size stays 0 when extra is null.
      a->extra_size = (int32_t)extra;
    }
  }
}

void read_video_format(kvquicktime_t* file, kvquicktime_avi_video_format_t* v, const kvquicktime_atom_t* chunk)
{
  std::vector<uint8_t> b;
  // The fixed part is 40 bytes; a shorter chunk changes nothing in the format. The block is held
  // to 1 MiB, however large the chunk is.
  if (chunk->size < 40 || !read_block(file, chunk->start + 8, std::min<int64_t>(chunk->size, 1 << 20), &b)) return;
  v->biSize = le32(&b[0]);
  v->biWidth = (int32_t)le32(&b[4]);
  v->biHeight = (int32_t)le32(&b[8]);
  v->biPlanes = le16(&b[12]);
  v->biBitCount = le16(&b[14]);
  memcpy(v->biCompression, &b[16], 4);
  // The code is handed on as a plain char pointer without a length, so it needs a closing zero.
  v->biCompression[4] = 0;
  v->biSizeImage = le32(&b[20]);
  v->biXPelsPerMeter = le32(&b[24]);
  v->biYPelsPerMeter = le32(&b[28]);
  v->biClrUsed = le32(&b[32]);
  v->biClrImportant = le32(&b[36]);
  // What follows the fixed part, such as a palette or codec setup, is taken by the size of the
  // chunk; biSize is not consulted.
  if (b.size() > 40) {
    v->extra = static_cast<uint8_t*>(malloc(b.size() - 40));
    if (v->extra) {
      memcpy(v->extra, &b[40], b.size() - 40);
      v->extra_size = (int32_t)(b.size() - 40);
    }
  }
}

// One standard index (ix##) at `offset`; its entries bounded by its chunk.
kvquicktime_avi_chunk_index_t* read_chunk_index(kvquicktime_t* file, int64_t offset)
{
  std::vector<uint8_t> head;
  // These are 8 bytes of chunk header and 24 of index header: words per entry at 8, type at 11,
  // entry count at 12, chunk id at 16 and base offset at 20. The entries begin at byte 32.
  if (!read_block(file, offset, 32, &head)) return nullptr;
  int64_t size = le32(&head[4]);
  int longs = le16(&head[8]);
  int64_t count = le32(&head[12]);
  // An entry needs at least two 32-bit words, an offset and a size. The test also keeps
  // entry_bytes from being 0 in the division below.
  if (longs < 2 || offset + 8 + size > file->total_length) return nullptr;
  int64_t entry_bytes = 4LL * longs;
  // Cuts the count to what the chunk can hold: size 424 with 8-byte entries allows (424 - 24) / 8
  // = 50. A size under 24 makes the quotient zero or negative, and max turns that into 0.
  if (count > (size - 24) / entry_bytes) count = std::max<int64_t>((size - 24) / entry_bytes, 0);
  auto* index = static_cast<kvquicktime_avi_chunk_index_t*>(calloc(1, sizeof(kvquicktime_avi_chunk_index_t)));
  if (!index) return nullptr;
  memcpy(index->tag, &head[0], 4);
  index->longs_per_entry = longs;
  index->index_type = head[11];
  memcpy(index->chunk_id, &head[16], 4);
  index->base_offset = (int64_t)le64(&head[20]);
  index->atom.start = offset;
  index->atom.end = offset + 8 + size;
  std::vector<uint8_t> body;
  // When the entries cannot be read or allocated, the index is still returned with num_entries 0,
  // and kvquicktime_avi_build_tracks finds nothing to loop over.
  if (count > 0 && read_block(file, offset + 32, count * entry_bytes, &body)) {
    index->entries = static_cast<kvquicktime_avi_chunk_index_entry_t*>(
        calloc((size_t)count, sizeof(kvquicktime_avi_chunk_index_entry_t)));
    if (index->entries) {
      for (int64_t k = 0; k < count; k++) {
        const uint8_t* e = &body[(size_t)(k * entry_bytes)];
        index->entries[k].offset = le32(e);
        // Entries of six words hold the size in their third word, others in the second.
        uint32_t s = le32(e + (longs == 6 ? 8 : 4));
        // A flag in the top byte of a six-word entry is folded into bit 31, the mark that
        // kvquicktime_avi_build_tracks reads as "not a key frame": 0x10000400 becomes 0x80000400,
        // a size of 1024.
        if (longs == 6 && (s & 0xFF000000u)) s = (s & 0x00FFFFFFu) | 0x80000000u;
        index->entries[k].size = s;
      }
      index->num_entries = index->entries_allocated = (int32_t)count;
    }
  }
  return index;
}

void read_super_index(kvquicktime_t* file, kvquicktime_avi_super_index_t* sx, const kvquicktime_atom_t* chunk)
{
  // Set before the chunk is checked: one indx chunk is enough to make kvquicktime_avi_build_tracks
  // go by the OpenDML indexes and leave idx1 aside, even if the table turns out empty.
  file->file_type = KVQT_FILETYPE_AVI_ODML;
  std::vector<uint8_t> b;
  if (chunk->size < 24 || !read_block(file, chunk->start + 8, chunk->size, &b)) return;
  sx->atom = *chunk;
  sx->longs_per_entry = le16(&b[0]);
  sx->index_subtype = b[2];
  sx->index_type = b[3];
  int64_t count = le32(&b[4]);
  memcpy(sx->chunk_id, &b[8], 4);
  // 24 bytes of header come before entries of 16 bytes each, so a payload of 2040 bytes has room
  // for (2040 - 24) / 16 = 126.
  if (count > ((int64_t)b.size() - 24) / 16) {
    kvquicktime_log_message(file, LKVQT_LOG_WARNING, "avi_riff", "Super index of %lld entries cut to its chunk",
                            (long long)count);
    count = ((int64_t)b.size() - 24) / 16;
  }
  if (count <= 0) return;
  sx->table = static_cast<kvquicktime_avi_super_index_entry_t*>(
      calloc((size_t)count, sizeof(kvquicktime_avi_super_index_entry_t)));
  if (!sx->table) return;
  // The table counts in full before its standard indexes are read. calloc left the index pointers
  // null, and an entry whose index is outside the file or unreadable stays that way; users of the
  // table test for it.
  sx->table_size = sx->table_allocated = (int32_t)count;
  for (int64_t k = 0; k < count; k++) {
    const uint8_t* e = &b[(size_t)(24 + 16 * k)];
    kvquicktime_avi_super_index_entry_t* entry = &sx->table[k];
    entry->index_offset = (int64_t)le64(e);
    entry->index_size = le32(e + 8);
    entry->duration = le32(e + 12);
    // The offset counts from the start of the file, so standard indexes in later RIFF chunks are
    // reached from here without walking those chunks.
    if (entry->index_offset > 0 && entry->index_offset < file->total_length)
      entry->index = read_chunk_index(file, entry->index_offset);
    else
      kvquicktime_log_message(file, LKVQT_LOG_WARNING, "avi_riff", "Standard index offset %lld outside the file",
                              (long long)entry->index_offset);
  }
}

void read_stream(kvquicktime_t* file, kvquicktime_avi_stream_t* stream, kvquicktime_atom_t* strl)
{
  kvquicktime_atom_t chunk;
  bool have_strh = false;
  while (read_chunk(file, strl, &chunk)) {
    if (kvquicktime_match_char32(chunk.type, "strh")) {
      read_strh(file, &stream->strh, &chunk);
      // The layout of strf depends on the stream type in strh, so a strf that comes first is
      // passed over.
      have_strh = true;
    } else if (kvquicktime_match_char32(chunk.type, "strf") && have_strh) {
      if (kvquicktime_match_char32(stream->strh.fccType, "vids")) read_video_format(file, &stream->video, &chunk);
      if (kvquicktime_match_char32(stream->strh.fccType, "auds")) read_audio_format(file, &stream->audio, &chunk);
    } else if (kvquicktime_match_char32(chunk.type, "indx")) {
      read_super_index(file, &stream->indx, &chunk);
      stream->has_indx = 1;
    }
    // The readers leave the position behind their block, or at a standard index far away; skip
    // goes back to the chunk after this one.
    skip(file, &chunk);
  }
}

// The built-in codec of a WAVE format tag, as the description's format.
const char* pcm_format(const kvquicktime_avi_audio_format_t* a, bool* little)
{
  *little = false;
  int tag = a->wFormatTag;
  // In the extensible layout the real tag is in the first 32 bits of the GUID, so extensible
  // 16-bit PCM has guid1 = 1 and ends as "sowt".
  if (tag == 0xFFFE && a->form == 3) tag = (int)a->guid1;
  switch (tag) {
    case 1:
      *little = true;
      if (a->wBitsPerSample == 8) return "raw ";
      if (a->wBitsPerSample == 16) return "sowt";
      if (a->wBitsPerSample == 24) return "in24";
      if (a->wBitsPerSample == 32) return "in32";
      // PCM of another depth has no built-in format; its track keeps an empty one, with the tag in
      // compression_id.
      return nullptr;
    case 3:
      *little = true;
      return a->wBitsPerSample == 64 ? "fl64" : a->wBitsPerSample == 32 ? "fl32" : nullptr;
    case 6: return "alaw";
    case 7: return "ulaw";
    default: return nullptr;
  }
}

void stream_to_track(kvquicktime_t* file, kvquicktime_avi_stream_t* stream)
{
  const kvquicktime_avi_strh_t* h = &stream->strh;
  bool video = kvquicktime_match_char32(h->fccType, "vids"), audio = kvquicktime_match_char32(h->fccType, "auds");
  // Streams of other types stay in the headers without a track, so their trak remains null and
  // rewrite_headers has to test for it.
  if (!video && !audio) return;
  kvquicktime_trak_t* trak = kvquicktime_add_trak(file);
  if (!trak) return;
  // Track and stream point at each other, but the stream belongs to its segment and is freed with
  // it.
  trak->strl = stream;
  stream->trak = trak;
  kvquicktime_minf_t* minf = &trak->mdia.minf;
  if (video) {
    stream->is_video = 1;
    const kvquicktime_avi_video_format_t* v = &stream->video;
    // rate / scale is the frame rate, so rate becomes the track's time scale and scale is passed
    // on with the video setup: 30000 and 1001 stand for 29.97 frames a second. Zeros in the file
    // become 25 and 1.
    int scale = h->dwScale ? (int)std::min<uint32_t>(h->dwScale, INT32_MAX) : 1;
    int rate = h->dwRate ? (int)std::min<uint32_t>(h->dwRate, INT32_MAX) : 25;
    int width = std::max(v->biWidth, 0), height = v->biHeight < 0 ? -v->biHeight : v->biHeight;
    kvquicktime_set_tkhd_video_size(&trak->tkhd, width, height);
    kvquicktime_set_mdhd_time_scale(file, &trak->mdia.mdhd, rate);
    kvquicktime_init_minf_video(file, minf, scale, width, height, v->biCompression[0] ? v->biCompression : nullptr);
    kvquicktime_set_hdlr_video(&trak->mdia.hdlr);
    kvquicktime_fit_movie_time_scale(&file->moov.mvhd, rate);
    trak->mdia.mdhd.duration = h->dwLength;
    if (minf->stbl.stsd.total_entries) minf->stbl.stsd.table[0].depth = v->biBitCount;
    // The sample table starts empty: frames come from the index.
    minf->stbl.stts.total_entries = 0;
  } else {
    stream->is_audio = 1;
    const kvquicktime_avi_audio_format_t* a = &stream->audio;
    // Hostile formats stay within what a sound track can hold.
    int bits = std::min<int>(a->form == 0 ? 8 : a->wBitsPerSample, 64);
    int channels = std::min<int>(a->nChannels, 256);
    bool little = false;
    const char* format = pcm_format(a, &little);
    int rate = (int)std::min<uint32_t>(a->nSamplesPerSec, INT32_MAX);
    // A sample rate of 0 still gives a time scale of 1, because times cannot be expressed in units
    // of 0 to the second.
    kvquicktime_set_mdhd_time_scale(file, &trak->mdia.mdhd, std::max(rate, 1));
    kvquicktime_init_minf_audio(file, minf, channels, rate, bits, nullptr);
    kvquicktime_set_hdlr_sound(&trak->mdia.hdlr);
    kvquicktime_stsd_table_t* t = minf->stbl.stsd.total_entries ? &minf->stbl.stsd.table[0] : nullptr;
    if (t) {
      // Clears whatever the sound setup put there, so a tag that pcm_format does not know leaves
      // four zero bytes and not a wrong PCM type.
      memset(t->format, 0, 4);
      if (format) {
        kvquicktime_stsd_set_audio_fourcc(&minf->stbl.stsd, format);
        if (little) kvquicktime_set_enda(t, 1);
      }
      // The 16 bits of the tag are kept but read as signed: 0x0055 is 85, 0xFFFE is -2.
      t->compression_id = (int16_t)a->wFormatTag;
      t->sample_size = bits;
      t->depth = bits;
    }
    // No fixed sample size and a scale above 1 mean that a block stands for dwScale samples, 1152
    // for example. kvquicktime_avi_audio_chunk_samples makes the same test, and the two must
    // agree.
    if (h->dwSampleSize == 0 && h->dwScale > 1) minf->is_audio_vbr = 1;
    // PCM frames are whole blocks; other formats are read chunk by chunk.
    minf->stbl.stsz.sample_size = format && a->nBlockAlign ? a->nBlockAlign : (channels * bits / 8);
    if (h->dwSampleSize == 0 && minf->stbl.stsc.total_entries)
      minf->stbl.stsc.table[0].samples = (int32_t)std::min<uint32_t>(h->dwScale, INT32_MAX);
  }
}

void read_headers(kvquicktime_t* file, kvquicktime_avi_headers_t* headers, kvquicktime_atom_t* hdrl)
{
  headers->hdrl = *hdrl;
  kvquicktime_atom_t chunk;
  while (read_chunk(file, hdrl, &chunk)) {
    if (kvquicktime_match_char32(chunk.type, "avih")) {
      headers->avih_offset = chunk.start;
      std::vector<uint8_t> b;
      if (read_block(file, chunk.start + 8, std::min<int64_t>(chunk.size, 56), &b)) {
        b.resize(56, 0);
        // Treats the header struct as an array of 14 numbers, so its fields must stay uint32_t, in
        // file order and without gaps from dwMicroSecPerFrame on. write_avih relies on the same.
        uint32_t* v = &headers->avih.dwMicroSecPerFrame;
        for (int i = 0; i < 14; i++) v[i] = le32(&b[4 * i]);
      }
    } else if (kvquicktime_match_char32(chunk.type, "LIST") && chunk.size >= 4) {
      char type[4];
      // Goes to the start of the payload for the list type. Reading the type also places
      // read_stream at the first chunk behind it.
      kvquicktime_set_position(file, chunk.start + 8);
      kvquicktime_read_char32(file, type);
      if (kvquicktime_match_char32(type, "strl")) {
        if (headers->num_streams >= KVQT_AVI_MAX_STREAMS) {
          kvquicktime_log_message(file, LKVQT_LOG_ERROR, "avi_riff", "More than %d streams", KVQT_AVI_MAX_STREAMS);
          // damaged ends the walk in kvquicktime_avi_read_segment and makes kvqt_read_avi report
          // failure. The streams read so far stay in the headers and are freed with the segment.
          file->damaged = 1;
          return;
        }
        auto* stream = static_cast<kvquicktime_avi_stream_t*>(calloc(1, sizeof(kvquicktime_avi_stream_t)));
        if (!stream) return;
        // Listed before it is read, so the segment owns the stream, and frees it, even if its
        // chunks are broken.
        headers->streams[headers->num_streams++] = stream;
        read_stream(file, stream, &chunk);
        // Comes after the whole list is read, because the track needs the values of strh and strf
        // together.
        stream_to_track(file, stream);
      }
    }
    skip(file, &chunk);
  }
}

bool valid_utf8(const char* text, size_t n)
{
  const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < n;) {
    // The lead byte tells how many bytes follow: 0xC3 one, 0xE2 two, 0xF0 three. A stray
    // continuation byte gives -1.
    int follow = b[i] < 0x80 ? 0 : (b[i] >> 5) == 6 ? 1 : (b[i] >> 4) == 14 ? 2 : (b[i] >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the text fails. Latin-1 "café" ends in 0xE9, which looks
    // like the start of three bytes, and 3 + 2 >= 4 rejects it. Plain ASCII and an empty text are
    // accepted.
    if (follow < 0 || i + follow >= n + (follow ? 0 : 1)) return false;
    for (int k = 1; k <= follow; k++)
      if ((b[i + k] >> 6) != 2) return false;
    i += (size_t)follow + 1;
  }
  return true;
}

void read_info(kvquicktime_t* file, kvquicktime_avi_info_t* info, kvquicktime_atom_t* list)
{
  std::vector<uint8_t> b;
  // The 12 bytes are "LIST", the size and "INFO". The list is read whole and then walked in
  // memory.
  if (!read_block(file, list->start + 12, list->end - list->start - 12, &b)) return;
  lkvqt_text_converter_t* c = lkvqt_open_text_converter(file, "ISO-8859-1", "UTF-8");
  size_t at = 0;
  while (at + 8 <= b.size()) {
    uint32_t size = le32(&b[at + 4]);
    // An item whose size runs past the list is cut to what is left; the loop condition keeps the
    // subtraction from going below zero.
    size_t payload = std::min<size_t>(size, b.size() - at - 8);
    for (int k = 0; k < KVQT_AVI_INFO_TAGS; k++) {
      if (memcmp(&b[at], kvquicktime_avi_info_tags[k], 4) != 0) continue;
      const char* start = reinterpret_cast<const char*>(&b[at + 8]);
      // Stops at the first zero byte or at the end of the payload, since a text may lack its
      // closing zero.
      size_t n = strnlen(start, payload);
      char* text = static_cast<char*>(malloc(n + 1));
      if (!text) break;
      memcpy(text, start, n);
      text[n] = 0;
      // INFO texts are Latin-1 by the format, UTF-8 as ffmpeg writes them:
      // a text that is valid UTF-8 is kept as it is.
      if (c && !valid_utf8(text, n)) lkvqt_convert_text(c, &text, (int)n, nullptr);
      // When a tag comes twice, the later text replaces the earlier one.
      free(info->text[k]);
      info->text[k] = text;
      break;
    }
    // Items are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14.
    at += 8 + (size_t)size + (size & 1);
    // Ends the walk on a size larger than the whole list, which also covers a sum that wrapped
    // where size_t has 32 bits.
    if (size > b.size()) break;
  }
  lkvqt_close_text_converter(c);
}

void read_legacy_index(kvquicktime_t* file, kvquicktime_avi_legacy_index_t* idx1, kvquicktime_atom_t* chunk)
{
  // A segment with a second index keeps the last one read.
  free(idx1->entries);
  // Emptied before reading, so that the early returns below leave a valid empty index.
  idx1->entries = nullptr;
  idx1->num_entries = idx1->entries_allocated = 0;
  idx1->atom = *chunk;
  std::vector<uint8_t> b;
  if (!read_block(file, chunk->start + 8, chunk->size, &b)) return;
  // A remainder of fewer than 16 bytes at the end is dropped.
  int64_t count = (int64_t)b.size() / 16;
  if (count <= 0) return;
  idx1->entries = static_cast<kvquicktime_avi_legacy_entry_t*>(calloc((size_t)count, sizeof(kvquicktime_avi_legacy_entry_t)));
  if (!idx1->entries) return;
  for (int64_t k = 0; k < count; k++) {
    const uint8_t* e = &b[(size_t)(16 * k)];
    kvquicktime_avi_legacy_entry_t* entry = &idx1->entries[k];
    memcpy(entry->chunk_id, e, 4);
    entry->flags = le32(e + 4);
    // Stored as found; kvquicktime_avi_build_tracks works out what the offset counts from.
    entry->offset = le32(e + 8);
    entry->size = le32(e + 12);
  }
  idx1->num_entries = idx1->entries_allocated = (int32_t)count;
}

}  // namespace

// Null stays null; a copy is the caller's to free.
extern "C" char* kvquicktime_strdup(const char* text) { return text ? strdup(text) : nullptr; }

// Reader and writer both get their segments here. The segment is zeroed, which the readers count
// on for what a file lacks, and entered in file->riff, so kvqt_free_avi frees it and the caller
// must not. Null means that the table is full or memory ran out, with total_riffs unchanged.
extern "C" kvquicktime_avi_segment_t* kvquicktime_avi_new_segment(kvquicktime_t* file)
{
  if (file->total_riffs >= KVQT_AVI_MAX_RIFFS) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "avi_riff", "file->total_riffs >= MAX_RIFFS");
    return nullptr;
  }
  auto* segment = static_cast<kvquicktime_avi_segment_t*>(calloc(1, sizeof(kvquicktime_avi_segment_t)));
  if (segment) file->riff[file->total_riffs++] = segment;
  return segment;
}

static void free_chunk_index(kvquicktime_avi_chunk_index_t* index)
{
  if (!index) return;
  free(index->entries);
  free(index);
}

// Frees from the inside out: standard indexes, super index tables, format extras, then the
// streams. trak->strl is not cleared here, so a track must not be asked for its stream afterwards.
extern "C" void kvquicktime_avi_free_segment(kvquicktime_avi_segment_t* segment)
{
  if (!segment) return;
  for (int i = 0; i < segment->headers.num_streams; i++) {
    kvquicktime_avi_stream_t* s = segment->headers.streams[i];
    if (!s) continue;
    for (int k = 0; k < s->indx.table_size; k++) free_chunk_index(s->indx.table[k].index);
    free(s->indx.table);
    free(s->audio.extra);
    free(s->video.extra);
    free(s);
  }
  for (char* t : segment->info.text) free(t);
  free(segment->idx1.entries);
  free(segment);
}

void kvqt_free_avi(kvquicktime_t* file)
{
  for (int i = 0; i < file->total_riffs; i++) kvquicktime_avi_free_segment(file->riff[i]);
  // With the count at 0, a second call does nothing.
  file->total_riffs = 0;
}

extern "C" void kvquicktime_avi_read_segment(kvquicktime_t* file, kvquicktime_atom_t* riff)
{
  kvquicktime_avi_segment_t* segment = kvquicktime_avi_new_segment(file);
  if (!segment) return;
  segment->riff = *riff;
  // Starts behind "RIFF", the size and the form type, which is not checked here.
  kvquicktime_set_position(file, riff->start + 12);
  kvquicktime_atom_t chunk;
  while (!file->damaged && read_chunk(file, riff, &chunk)) {
    if (kvquicktime_match_char32(chunk.type, "LIST") && chunk.size >= 4) {
      char type[4];
      // Reads from where the chunk header left the position, so nothing may move it between
      // read_chunk and this line.
      kvquicktime_read_char32(file, type);
      if (kvquicktime_match_char32(type, "hdrl")) {
        read_headers(file, &segment->headers, &chunk);
        segment->has_headers = 1;
      } else if (kvquicktime_match_char32(type, "movi")) {
        // Points at the "movi" type itself and not at the list header; the idx1 offsets are worked
        // out from there, by the writer too.
        segment->movi.start = chunk.start + 8;
        segment->movi.size = chunk.size;
        segment->movi.end = chunk.end;
      } else if (kvquicktime_match_char32(type, "INFO")) {
        read_info(file, &segment->info, &chunk);
        segment->has_info = 1;
      }
    } else if (kvquicktime_match_char32(chunk.type, "idx1")) {
      read_legacy_index(file, &segment->idx1, &chunk);
    }
    skip(file, &chunk);
  }
}

extern "C" int32_t kvquicktime_avi_audio_chunk_samples(kvquicktime_avi_stream_t* stream, int32_t size, int32_t rate)
{
  const kvquicktime_avi_strh_t* h = &stream->strh;
  const kvquicktime_avi_audio_format_t* a = &stream->audio;
  // Works on running totals, so rounding does not add up: with 4-byte blocks and equal rates,
  // chunks of 6 bytes bring the total to 1 and then 3 samples, returned as 1 and 2. Call it once
  // per chunk and in order, because it changes the stream's counters.
  stream->bytes_seen += size;
  // A partly filled block counts as a whole one; without a block size, each call counts as one
  // block.
  if (a->nBlockAlign)
    stream->blocks_counted = (stream->bytes_seen + a->nBlockAlign - 1) / a->nBlockAlign;
  else
    stream->blocks_counted++;
  // In 128 bits: the header's fields are any 32-bit numbers; a rate of 0
  // counts nothing, and a count beyond 64 bits stops at their top.
  using Wide = __int128;
  Wide num, den;
  if (h->dwSampleSize == 0 && h->dwScale > 1) {
    // Blocks times dwScale over dwRate is a time in seconds, multiplied here by the track's rate:
    // 10 blocks of 1152, with both rates 44100, give 11520 samples.
    num = Wide(h->dwScale) * rate * stream->blocks_counted;
    den = h->dwRate;
  } else {
    // Other sound goes by bytes: 4096 bytes of 16-bit stereo, with scale 1, blocks of 4 and both
    // rates 44100, give 1024 samples.
    num = Wide(h->dwScale) * rate * stream->bytes_seen;
    den = a->nBlockAlign ? Wide(a->nBlockAlign) * h->dwRate : Wide(h->dwRate) * h->dwSampleSize;
  }
  const Wide wide = den > 0 ? num / den : 0;
  const int64_t samples = wide > INT64_MAX ? INT64_MAX : wide < 0 ? 0 : int64_t(wide);
  int64_t added = samples - stream->samples_counted;
  stream->samples_counted = samples;
  return (int32_t)std::max<int64_t>(std::min<int64_t>(added, INT32_MAX), 0);
}

extern "C" void kvquicktime_avi_add_audio_chunk(kvquicktime_trak_t* trak, int64_t position, int32_t size)
{
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  int64_t chunk = stbl->stco.total_entries;
  kvquicktime_update_stco(&stbl->stco, chunk, position);
  // The chunk table did not grow. Leaving now keeps the sample counters and the other tables in
  // step with it.
  if (stbl->stco.total_entries != chunk + 1) return;
  kvquicktime_stsd_table_t* t = stbl->stsd.total_entries ? &stbl->stsd.table[0] : nullptr;
  // Converting a double outside the range of int32_t is undefined, so such rates, and a NaN,
  // become 0.
  int32_t rate = t && t->samplerate > 0 && t->samplerate < 2147483647.0 ? (int32_t)t->samplerate : 0;
  int32_t n = trak->strl ? kvquicktime_avi_audio_chunk_samples(trak->strl, size, rate) : 0;
  // One run per change of the chunk's sample count.
  int64_t k = chunk == 0 ? 0 : stbl->stsc.total_entries;
  // The first chunk takes entry 0 over from the track's setup. After that, chunks of 1024, 1024
  // and 512 samples make two entries, one from chunk 1 and one from chunk 3, as chunk numbers
  // start at 1.
  if (k == 0 || stbl->stsc.table[k - 1].samples != n) {
    kvquicktime_update_stsc(&stbl->stsc, k, n);
    if (stbl->stsc.total_entries > k) stbl->stsc.table[k].chunk = (int32_t)(chunk + 1);
  }
  if (stbl->stts.total_entries) stbl->stts.table[0].sample_count += (uint32_t)n;
  // Byte sizes are kept apart because compressed sound offers no way back from samples to bytes.
  // The table grows by 1024 zeroed entries, and if realloc fails the old table stays valid.
  if (trak->chunk_sizes_alloc <= chunk) {
    void* grown = realloc(trak->chunk_sizes, sizeof(int64_t) * (size_t)(trak->chunk_sizes_alloc + 1024));
    if (!grown) return;
    trak->chunk_sizes = static_cast<int64_t*>(grown);
    memset(trak->chunk_sizes + trak->chunk_sizes_alloc, 0, sizeof(int64_t) * 1024);
    trak->chunk_sizes_alloc += 1024;
  }
  trak->chunk_sizes[chunk] = size;
}

extern "C" void kvquicktime_avi_add_video_chunk(kvquicktime_trak_t* trak, int64_t position, int32_t size, int key)
{
  kvquicktime_stbl_t* stbl = &trak->mdia.minf.stbl;
  if (size == 0) {
    // A dropped frame lengthens the one before it.
    // (held at the 32-bit top: a file may hold any run of them)
    if (stbl->stts.total_entries) {
      auto& d = stbl->stts.table[stbl->stts.total_entries - 1].sample_duration;
      const int64_t longer = int64_t(d) + stbl->stts.default_duration;
      d = longer > INT32_MAX ? INT32_MAX : int32_t(longer);
    }
    // No sample, offset or key entry is made for a dropped frame, and one that comes before the
    // first real frame leaves no trace.
    return;
  }
  int64_t s = stbl->stsz.total_entries;
  // Keeps s + 1, the frame number put into the sync table, within 32 bits.
  if (s >= INT32_MAX - 1) return;
  kvquicktime_update_stco(&stbl->stco, s, position);
  if (key) {
    kvquicktime_stss_t* stss = &stbl->stss;
    // Frame numbers in this table start at 1. If it cannot grow, the frame is still added, but
    // without its key mark.
    if (kvqt_grow((void**)&stss->table, &stss->entries_allocated, (int64_t)stss->total_entries + 16, sizeof(int32_t)))
      stss->table[stss->total_entries++] = (int32_t)(s + 1);
  }
  kvquicktime_update_stts(&stbl->stts, s, 0);
  kvquicktime_update_stsz(&stbl->stsz, s, size);
}

extern "C" void kvquicktime_avi_info_to_user_data(const kvquicktime_avi_info_t* info, kvquicktime_user_data_t* udta)
{
  // slot is a position in kvquicktime_avi_info_tags. The same pairs stand in
  // kvquicktime_avi_start_riff and must match, or a text would change its meaning between writing
  // and reading. A missing text leaves the user data as it was.
  static const struct {
    int slot, which;
  } kPairs[] = {{1, KVQT_UDTA_ARTIST}, {14, KVQT_UDTA_NAME}, {3, KVQT_UDTA_COMMENT}, {4, KVQT_UDTA_COPYRIGHT},
                {10, KVQT_UDTA_GENRE}};
  for (const auto& p : kPairs)
    if (info->text[p.slot]) kvquicktime_set_user_data_text(&udta->text[p.which], &udta->length[p.which], info->text[p.slot]);
}

extern "C" int kvquicktime_avi_build_tracks(kvquicktime_t* file)
{
  if (!file->total_riffs) return 1;
  kvquicktime_avi_segment_t* first = file->riff[0];
  // read_super_index changes the type at the first indx chunk, so files that have one take the
  // other branch, even when they carry an idx1 too.
  if (file->file_type == KVQT_FILETYPE_AVI) {
    kvquicktime_avi_legacy_index_t* idx1 = &first->idx1;
    if (idx1->num_entries == 0) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "avi_riff", "AVI file without an index");
      return 1;
    }
    // Offsets count from the "movi" list type (the first chunk at 4) or
    // from the start of the file.
    int64_t f = (int32_t)idx1->entries[0].offset;
    // With movi.start at 2000, the first payload lies at 2012, behind 4 bytes of type and 8 of
    // chunk header. A first offset of 4 gives base 2008, and 2008 + 4 = 2012; a first offset of
    // 2004, counted from the file's start, gives base 8, and 8 + 2004 = 2012.
    int64_t base = first->movi.start + 8 - (f - 4);
    for (int32_t k = 0; k < idx1->num_entries; k++) {
      const kvquicktime_avi_legacy_entry_t* e = &idx1->entries[k];
      // An id begins with two digits, so "01wb" gives 1. Ids without them are dropped by the test
      // that follows.
      int n = 10 * (e->chunk_id[0] - '0') + (e->chunk_id[1] - '0');
      if (e->chunk_id[0] < '0' || e->chunk_id[0] > '9' || e->chunk_id[1] < '0' || e->chunk_id[1] > '9' ||
          n >= file->moov.total_tracks)
        continue;
      kvquicktime_trak_t* trak = file->moov.trak[n];
      int64_t position = base + (int32_t)e->offset;
      // A chunk outside the file is damage: passed over.
      if (position < 0 || position + (int64_t)e->size > file->total_length) continue;
      if (trak->mdia.minf.is_audio)
        kvquicktime_avi_add_audio_chunk(trak, position, (int32_t)std::min<uint32_t>(e->size, INT32_MAX));
      else if (trak->mdia.minf.is_video)
        kvquicktime_avi_add_video_chunk(trak, position, (int32_t)std::min<uint32_t>(e->size, INT32_MAX),
                                        (e->flags & 0x10) != 0);
    }
  } else {
    // Chunks are added in the order of the super index, which matters because sample totals and
    // frame numbers are built up from one chunk to the next.
    for (int t = 0; t < file->moov.total_tracks; t++) {
      kvquicktime_trak_t* trak = file->moov.trak[t];
      kvquicktime_avi_stream_t* stream = trak->strl;
      if (!stream) continue;
      for (int k = 0; k < stream->indx.table_size; k++) {
        kvquicktime_avi_chunk_index_t* index = stream->indx.table[k].index;
        if (!index) continue;
        for (int32_t e = 0; e < index->num_entries; e++) {
          int64_t position = index->base_offset + (int64_t)index->entries[e].offset;
          // Bit 31 is the mark for "not a key frame" and no part of the size; the video call below
          // passes its inverse as key.
          int32_t size = (int32_t)(index->entries[e].size & 0x7FFFFFFF);
          if (position < 0 || position + size > file->total_length) continue;
          if (trak->mdia.minf.is_audio)
            kvquicktime_avi_add_audio_chunk(trak, position, size);
          else if (trak->mdia.minf.is_video)
            kvquicktime_avi_add_video_chunk(trak, position, size, !(index->entries[e].size & 0x80000000u));
        }
      }
    }
  }
  for (int t = 0; t < file->moov.total_tracks; t++) {
    kvquicktime_minf_t* minf = &file->moov.trak[t]->mdia.minf;
    // Done once all frames are in, because kvquicktime_avi_add_video_chunk lengthens the last stts
    // entry for a dropped frame, and until then that entry must stand for a single frame.
    if (minf->is_video) kvquicktime_compress_stts(&minf->stbl.stts);
  }
  if (first->has_info) kvquicktime_avi_info_to_user_data(&first->info, &file->moov.udta);
  return 0;
}

extern "C" void kvquicktime_avi_dump_segment(const kvquicktime_avi_segment_t* segment)
{
  const kvquicktime_avi_avih_t* h = &segment->headers.avih;
  kvquicktime_dump_print("avih dwMicroSecPerFrame %u dwTotalFrames %u dwStreams %u dwWidth %u dwHeight %u\n",
                         h->dwMicroSecPerFrame, h->dwTotalFrames, h->dwStreams, h->dwWidth, h->dwHeight);
  for (int i = 0; i < segment->headers.num_streams; i++) {
    const kvquicktime_avi_stream_t* s = segment->headers.streams[i];
    kvquicktime_dump_print(" strh fccType %.4s fccHandler %.4s dwScale %u dwRate %u dwLength %u\n", s->strh.fccType,
                           s->strh.fccHandler, s->strh.dwScale, s->strh.dwRate, s->strh.dwLength);
  }
  kvquicktime_dump_print(" idx1 %d entries\n", segment->idx1.num_entries);
}

// The open's AVI step: the first RIFF chunk, then the tracks.
int kvqt_read_avi(kvquicktime_t* file)
{
  kvquicktime_set_position(file, 0);
  kvquicktime_atom_t riff;
  kvquicktime_atom_read_header(file, &riff);
  if (file->io_eof || file->io_error) return 1;
  // A RIFF size past the end (a cut file) covers what is there.
  if (riff.end > file->total_length || riff.end < riff.start + 12) riff.end = file->total_length;
  // Must come first: it creates the tracks and settles the file type, and
  // kvquicktime_avi_build_tracks needs both.
  kvquicktime_avi_read_segment(file, &riff);
  if (file->damaged) return 1;
  return kvquicktime_avi_build_tracks(file);
}
