// AVI writing: the RIFF structure around the chunks of the chunk writer.
// Plain AVI is one RIFF chunk with an idx1; the OpenDML form splits the file
// into RIFF chunks of bounded size ("AVI " then "AVIX"), each with one
// standard index per stream, named from a super index in the stream's
// header list. Limits the format cannot state fail the write with an error.
#include "kvqt_avi.h"
#include "kvqt_private.h"

#include <algorithm>
#include <math.h>

#include <vector>

namespace {

// Super-index entries that fit the 2048-byte reserve of a stream.
constexpr int kMaxSuperEntries = 126;
// A full super index takes 8 + 24 + 126 * 16 = 2048 bytes. The reserve is written as the payload
// of a JUNK chunk, whose own header adds 8 more.
constexpr int kReserve = 2048;

kvquicktime_avi_segment_t* current(kvquicktime_t* file)
{
  return file->total_riffs ? file->riff[file->total_riffs - 1] : nullptr;
}

void write_le32(kvquicktime_t* file, uint32_t v) { kvquicktime_write_int32_le(file, v); }
void write_le16(kvquicktime_t* file, int v) { kvquicktime_write_int16_le(file, v); }

// Just the first failure is logged. write_failed then stays set, and kvquicktime_avi_start_riff
// reports it to its caller.
void fail(kvquicktime_t* file, const char* message)
{
  if (!file->write_failed) kvquicktime_log_message(file, LKVQT_LOG_ERROR, "avi_riff", "%s", message);
  file->write_failed = 1;
}

// Room for one more entry in a table doubled as it fills, the new room
// zeroed; false, the file failed with message, when memory runs out.
template <typename T>
bool room_for_one(kvquicktime_t* file, T*& table, int32_t& allocated, int32_t used, const char* message)
{
  if (used < allocated) return true;
  // The capacity runs 1, 2, 4, 8 and so on, which keeps the number of reallocations low for files
  // with many chunks.
  const int32_t cap = std::max(1, allocated * 2);
  // A failed realloc leaves the old table valid and owned as before, so the pointer is replaced on
  // success alone. Entries move as raw bytes, so T must be a plain struct.
  void* grown = realloc(table, sizeof(T) * (size_t)cap);
  if (!grown) {
    fail(file, message);
    return false;
  }
  table = static_cast<T*>(grown);
  // Callers fill in some fields of a new entry and count on zeros in the rest, as add_chunk_index
  // does with index_offset.
  memset(table + allocated, 0, sizeof(T) * (size_t)(cap - allocated));
  allocated = cap;
  return true;
}

// bytes is the payload, and the chunk takes 8 more in the file. With 0 bytes just the header is
// written, which fills a gap of exactly 8.
void write_junk(kvquicktime_t* file, int64_t bytes)
{
  kvquicktime_atom_t junk;
  kvquicktime_atom_write_header(file, &junk, "JUNK");
  static const uint8_t zeros[4096] = {0};
  while (bytes > 0) {
    int n = (int)std::min<int64_t>(bytes, sizeof zeros);
    kvquicktime_write_data(file, zeros, n, 0);
    bytes -= n;
  }
  kvquicktime_atom_write_footer(file, &junk);
}

// The payload has a fixed size, 4 + 4 + 40 + 8 = 56 bytes, so rewrite_headers can write the chunk
// again in the same place. The field order must match read_strh.
void write_strh(kvquicktime_t* file, const kvquicktime_avi_strh_t* h)
{
  kvquicktime_atom_t chunk;
  kvquicktime_atom_write_header(file, &chunk, "strh");
  kvquicktime_write_data(file, h->fccType, 4, 0);
  kvquicktime_write_data(file, h->fccHandler, 4, 0);
  const uint32_t v[10] = {h->dwFlags, h->dwReserved1, h->dwInitialFrames, h->dwScale, h->dwRate, h->dwStart,
                          h->dwLength, h->dwSuggestedBufferSize, h->dwQuality, h->dwSampleSize};
  for (uint32_t x : v) write_le32(file, x);
  for (int16_t r : h->rcFrame) write_le16(file, r);
  kvquicktime_atom_write_footer(file, &chunk);
}

// The payload is 40 bytes plus extra for video and 18 plus extra for sound. When extra bytes are
// added after the first writing, the chunk grows on rewriting, into the reserve behind it.
void write_strf(kvquicktime_t* file, const kvquicktime_avi_stream_t* s)
{
  kvquicktime_atom_t chunk;
  kvquicktime_atom_write_header(file, &chunk, "strf");
  if (s->is_video) {
    const kvquicktime_avi_video_format_t* v = &s->video;
    write_le32(file, v->biSize);
    write_le32(file, (uint32_t)v->biWidth);
    write_le32(file, (uint32_t)v->biHeight);
    write_le16(file, v->biPlanes);
    write_le16(file, v->biBitCount);
    kvquicktime_write_data(file, v->biCompression, 4, 0);
    const uint32_t rest[5] = {v->biSizeImage, v->biXPelsPerMeter, v->biYPelsPerMeter, v->biClrUsed, v->biClrImportant};
    for (uint32_t x : rest) write_le32(file, x);
    if (v->extra_size > 0) kvquicktime_write_data(file, v->extra, v->extra_size, 0);
  } else {
    const kvquicktime_avi_audio_format_t* a = &s->audio;
    write_le16(file, a->wFormatTag);
    write_le16(file, a->nChannels);
    write_le32(file, a->nSamplesPerSec);
    write_le32(file, a->nAvgBytesPerSec);
    write_le16(file, a->nBlockAlign);
    write_le16(file, a->wBitsPerSample);
    write_le16(file, a->cbSize);
    if (a->extra_size > 0) kvquicktime_write_data(file, a->extra, a->extra_size, 0);
  }
  kvquicktime_atom_write_footer(file, &chunk);
}

void write_avih(kvquicktime_t* file, const kvquicktime_avi_avih_t* h)
{
  kvquicktime_atom_t chunk;
  kvquicktime_atom_write_header(file, &chunk, "avih");
  const uint32_t* v = &h->dwMicroSecPerFrame;
  for (int i = 0; i < 14; i++) write_le32(file, v[i]);
  kvquicktime_atom_write_footer(file, &chunk);
}

// The stream's audio values from its map (the codec may set its sample
// format only when it first encodes).
void fill_audio(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, kvquicktime_avi_stream_t* s)
{
  // Runs when the stream list is first written and again from rewrite_headers, so a run has to be
  // able to replace the values of the one before.
  kvquicktime_avi_audio_format_t* a = &s->audio;
  a->form = 2;
  // Tag 1 is plain PCM, used when the map names no other.
  a->wFormatTag = (uint16_t)(atrack->wav_id ? atrack->wav_id : 1);
  kvquicktime_stsd_table_t* t = atrack->track->mdia.minf.stbl.stsd.total_entries ? &atrack->track->mdia.minf.stbl.stsd.table[0] : nullptr;
  a->nChannels = (uint16_t)(t ? t->channels : atrack->channels);
  a->nSamplesPerSec = (uint32_t)atrack->samplerate;
  a->cbSize = (uint16_t)std::max(a->extra_size, 0);  // extra bytes a caller added
  if (s->byte_counted) return;  // the caller's byte counting stays
  if (atrack->track->mdia.minf.is_audio_vbr) {
    // Compressed packets: the stream counts packets of dwScale samples;
    // dwScale and nBlockAlign follow the packets written.
    kvqt_avi_set_audio_vbr(file, atrack->track);
    return;
  }
  int format = atrack->sample_format;
  // The depth follows the map's sample format: 1 and 2 give 8 bits, 4 to 6 give 32, the others 16.
  // Format 0 means none is set, and then the sample size in the track's description takes over if
  // there is one.
  int bits = (format == 1 || format == 2) ? 8 : (format >= 4 && format <= 6) ? 32 : 16;
  if (!format && t && t->sample_size) bits = t->sample_size;
  // 24-bit tracks are decoded to 32-bit samples but store three bytes each.
  if (t && (!memcmp(t->format, "in24", 4) || !memcmp(t->format, "42ni", 4))) bits = 24;
  a->wBitsPerSample = (uint16_t)bits;
  // 24-bit stereo gives blocks of 2 * 3 = 6 bytes, and at 48000 samples a second that makes 288000
  // bytes a second.
  a->nBlockAlign = (uint16_t)(atrack->channels * (bits / 8));
  // A sample of a PCM stream is one block (all channels): readers check
  // that the two agree.
  s->strh.dwSampleSize = a->nBlockAlign;
  a->nAvgBytesPerSec = (uint32_t)a->nBlockAlign * (uint32_t)atrack->samplerate;
  // dwRate / dwScale is the number of dwSampleSize units in a second, which for PCM is the sample
  // rate itself.
  s->strh.dwRate = (uint32_t)atrack->samplerate;
  s->strh.dwScale = 1;
}

// n counts from 1 while the id counts from 0: as video, stream 1 is "00dc"; as sound, stream 12 is
// "11wb". The id has room for two digits, which kvquicktime_avi_build_tracks reads back as a track
// number.
void set_chunk_id(kvquicktime_avi_stream_t* s, int n, const char* kind)
{
  s->chunk_id[0] = (char)('0' + (n - 1) / 10);
  s->chunk_id[1] = (char)('0' + (n - 1) % 10);
  memcpy(s->chunk_id + 2, kind, 2);
  s->chunk_id[4] = 0;
}

void write_stream(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, kvquicktime_video_map_t* vtrack,
                  kvquicktime_trak_t* trak, kvquicktime_avi_stream_t* s, int n)
{
  // The link lets the functions called for each chunk find the stream; for a track without one
  // they return and index nothing. The caller passes either atrack or vtrack, and the other is
  // null.
  trak->strl = s;
  s->trak = trak;
  kvquicktime_atom_t list;
  kvquicktime_atom_write_header(file, &list, "LIST");
  kvquicktime_write_char32(file, "strl");
  kvquicktime_stsd_table_t* t = trak->mdia.minf.stbl.stsd.total_entries ? &trak->mdia.minf.stbl.stsd.table[0] : nullptr;
  if (vtrack) {
    set_chunk_id(s, n, "dc");
    s->is_video = 1;
    memcpy(s->strh.fccType, "vids", 4);
    if (t) memcpy(s->strh.fccHandler, t->format, 4);
    const kvquicktime_stts_t* stts = &trak->mdia.minf.stbl.stts;
    // With dwRate below this makes the frame rate: a duration of 1001 at time scale 30000 is 29.97
    // frames a second. The default duration stands in while the track has no frames.
    s->strh.dwScale = (uint32_t)(stts->total_entries ? stts->table[0].sample_duration : stts->default_duration);
    s->strh.dwRate = (uint32_t)trak->mdia.mdhd.time_scale;
    s->strh.dwQuality = 10000;
    s->strh.rcFrame[2] = (int16_t)trak->tkhd.track_width;
    s->strh.rcFrame[3] = (int16_t)trak->tkhd.track_height;
    kvquicktime_avi_video_format_t* v = &s->video;
    v->biSize = 40;
    v->biWidth = (int32_t)trak->tkhd.track_width;
    v->biHeight = (int32_t)trak->tkhd.track_height;
    v->biPlanes = 1;
    v->biBitCount = 24;
    if (t) memcpy(v->biCompression, t->format, 4);
    v->biSizeImage = (uint32_t)(trak->tkhd.track_width * trak->tkhd.track_height * 3.0f);
  } else {
    set_chunk_id(s, n, "wb");
    s->is_audio = 1;
    memcpy(s->strh.fccType, "auds", 4);
    s->strh.dwQuality = 0xFFFFFFFFu;
    fill_audio(file, atrack, s);
  }
  // rewrite_headers returns to this place and writes strh, strf and the reserve again in one go,
  // so nothing else may be written between them.
  s->strh_offset = file->file_position;
  write_strh(file, &s->strh);
  write_strf(file, s);
  s->junk_offset = file->file_position;
  // Holds the place of the super index, whose contents are known at close. Plain AVI gets the
  // reserve too, and there it stays JUNK.
  write_junk(file, kReserve);
  if (file->file_type == KVQT_FILETYPE_AVI_ODML) {
    // Four 32-bit words an entry: a 64-bit offset, a size and a duration, as write_super_index
    // writes them.
    s->indx.longs_per_entry = 4;
    memcpy(s->indx.chunk_id, s->chunk_id, 5);
    s->has_indx = 1;
  }
  kvquicktime_atom_write_footer(file, &list);
}

void write_headers(kvquicktime_t* file, kvquicktime_avi_headers_t* headers)
{
  kvquicktime_atom_write_header(file, &headers->hdrl, "LIST");
  kvquicktime_write_char32(file, "hdrl");
  // The position of the chunk's header, so that rewrite_headers can write the whole avih again
  // with the frame count.
  headers->avih_offset = file->file_position;
  kvquicktime_avi_avih_t* h = &headers->avih;
  memset(h, 0, sizeof *h);
  h->dwFlags = 0x110;
  h->dwStreams = (uint32_t)(file->total_atracks + file->total_vtracks);
  if (file->total_vtracks) {
    double rate = kvquicktime_frame_rate(file, 0);
    // 25 frames a second give 40000. A rate of 0 is not divided by and is stored as 0.
    h->dwMicroSecPerFrame = rate > 0 ? (uint32_t)(1000000.0 / rate) : 0;
    h->dwWidth = (uint32_t)file->vtracks[0].track->tkhd.track_width;
    h->dwHeight = (uint32_t)file->vtracks[0].track->tkhd.track_height;
  }
  write_avih(file, h);
  int n = 0;
  // Video streams come first and sound after them. Entry i becomes stream i + 1, the number used
  // for both the chunk ids and the track ids.
  for (int i = 0; i < file->total_vtracks + file->total_atracks; i++) {
    auto* s = static_cast<kvquicktime_avi_stream_t*>(calloc(1, sizeof(kvquicktime_avi_stream_t)));
    if (!s) {
      fail(file, "Out of memory for an AVI stream");
      return;
    }
    // Entered in the headers before it is written, so the segment frees it whatever happens next.
    headers->streams[headers->num_streams++] = s;
    n++;
    bool video = i < file->total_vtracks;
    kvquicktime_trak_t* trak = video ? file->vtracks[i].track : file->atracks[i - file->total_vtracks].track;
    trak->tkhd.track_id = n;
    write_stream(file, video ? nullptr : &file->atracks[i - file->total_vtracks], video ? &file->vtracks[i] : nullptr,
                 trak, s, n);
  }
  kvquicktime_atom_t odml, dmlh;
  kvquicktime_atom_write_header(file, &odml, "LIST");
  kvquicktime_write_char32(file, "odml");
  kvquicktime_atom_write_header(file, &dmlh, "dmlh");
  // The position of the value itself, not of the chunk: kvqt_avi_close writes the frame count over
  // the 0.
  headers->dmlh_offset = file->file_position;
  write_le32(file, 0);
  kvquicktime_atom_write_footer(file, &dmlh);
  kvquicktime_atom_write_footer(file, &odml);
  kvquicktime_atom_write_footer(file, &headers->hdrl);
}

void write_info(kvquicktime_t* file, kvquicktime_avi_info_t* info)
{
  lkvqt_text_converter_t* c = lkvqt_open_text_converter(file, "UTF-8", "ISO-8859-1");
  kvquicktime_atom_t list, item;
  kvquicktime_atom_write_header(file, &list, "LIST");
  kvquicktime_write_char32(file, "INFO");
  for (int k = 0; k < KVQT_AVI_INFO_TAGS; k++) {
    if (!info->text[k]) continue;
    // A text Latin-1 cannot hold stays UTF-8 (as ffmpeg reads INFO texts).
    char* text = strdup(info->text[k]);
    if (!text) continue;
    // The converter is given the address of the pointer, so it works on a copy and info keeps its
    // own text.
    if (c) lkvqt_convert_text(c, &text, -1, nullptr);
    kvquicktime_atom_write_header(file, &item, kvquicktime_avi_info_tags[k]);
    // The closing zero is written too and counts in the item's size.
    kvquicktime_write_data(file, text, (int32_t)strlen(text) + 1, 0);
    kvquicktime_atom_write_footer(file, &item);
    free(text);
  }
  kvquicktime_atom_write_footer(file, &list);
  lkvqt_close_text_converter(c);
}

kvquicktime_avi_stream_t* stream_of(kvquicktime_trak_t* trak) { return trak->strl; }

void add_chunk_index(kvquicktime_t* file, kvquicktime_avi_stream_t* s)
{
  kvquicktime_avi_super_index_t* sx = &s->indx;
  // The reserve in the header list cannot grow once media data follows it, so the number of
  // standard indexes is limited as they are created.
  if (sx->table_size >= kMaxSuperEntries) {
    fail(file, "More than 126 RIFF chunks for one stream's super index");
    return;
  }
  if (!room_for_one(file, sx->table, sx->table_allocated, sx->table_size, "Out of memory for an AVI index")) return;
  auto* index = static_cast<kvquicktime_avi_chunk_index_t*>(calloc(1, sizeof(kvquicktime_avi_chunk_index_t)));
  if (!index) {
    fail(file, "Out of memory for an AVI index");
    return;
  }
  // The 32-bit offsets of the index count from here, just inside the movi list, so they need not
  // reach back to the start of a large file. The index must exist before the list's first chunk,
  // or that chunk would lie before the base.
  index->base_offset = file->file_position;
  index->tag[0] = 'i';
  index->tag[1] = 'x';
  index->tag[2] = s->chunk_id[0];
  index->tag[3] = s->chunk_id[1];
  index->longs_per_entry = 2;
  index->index_type = 1;
  memcpy(index->chunk_id, s->chunk_id, 5);
  // The entry's offset, size and duration stay 0 until finish_chunk_index has written the index.
  sx->table[sx->table_size++].index = index;
}

void finish_chunk_index(kvquicktime_t* file, kvquicktime_avi_stream_t* s)
{
  kvquicktime_avi_super_index_t* sx = &s->indx;
  if (!sx->table_size) return;
  // The last entry belongs to the RIFF chunk that is ending; earlier entries were written with
  // theirs.
  kvquicktime_avi_super_index_entry_t* entry = &sx->table[sx->table_size - 1];
  kvquicktime_avi_chunk_index_t* index = entry->index;
  if (!index) return;
  int64_t at = file->file_position;
  kvquicktime_atom_t chunk;
  kvquicktime_atom_write_header(file, &chunk, index->tag);
  // The head is 24 bytes: words per entry, subtype, type, count, chunk id, base offset and a zero
  // word. read_chunk_index takes it apart by these positions.
  write_le16(file, 2);
  kvquicktime_write_char(file, 0);
  kvquicktime_write_char(file, 1);
  write_le32(file, (uint32_t)index->num_entries);
  kvquicktime_write_data(file, index->chunk_id, 4, 0);
  kvquicktime_write_int64_le(file, index->base_offset);
  write_le32(file, 0);
  // The entries in one block.
  std::vector<uint8_t> block((size_t)index->num_entries * 8);
  for (int32_t k = 0; k < index->num_entries; k++) {
    // The words are stored low byte first by shifting, whatever the host's order; entry k takes
    // the bytes from 8k to 8k + 7.
    uint32_t v[2] = {index->entries[k].offset, index->entries[k].size};
    for (int w = 0; w < 2; w++)
      for (int b = 0; b < 4; b++) block[(size_t)k * 8 + (size_t)w * 4 + (size_t)b] = (uint8_t)(v[w] >> (8 * b));
  }
  if (!block.empty()) kvquicktime_write_data(file, block.data(), (int32_t)block.size(), 0);
  kvquicktime_atom_write_footer(file, &chunk);
  // The position of the chunk's header, as read_chunk_index expects. index_size counts that header
  // too: 100 entries make 8 + 24 + 800 = 832 bytes.
  entry->index_offset = at;
  entry->index_size = (uint32_t)(file->file_position - at);
  entry->duration = (uint32_t)index->num_entries;
}

void rewrite_headers(kvquicktime_t* file, kvquicktime_avi_segment_t* segment)
{
  // The position is put back at the end, because kvquicktime_avi_finish_segment goes on to write
  // idx1 behind the movi list.
  int64_t here = file->file_position;
  kvquicktime_avi_headers_t* headers = &segment->headers;
  for (int i = 0; i < headers->num_streams; i++) {
    kvquicktime_avi_stream_t* s = headers->streams[i];
    kvquicktime_trak_t* trak = s->trak;
    if (!trak) continue;
    // Filled again so that a sample format set since the first writing reaches the file.
    if (s->is_audio)
      for (int a = 0; a < file->total_atracks; a++)
        if (file->atracks[a].track == trak) fill_audio(file, &file->atracks[a], s);
    // A length already above 0 is the packet count kept by kvqt_avi_add_audio_packet, which a
    // sample count must not replace.
    if (s->strh.dwLength == 0) s->strh.dwLength = (uint32_t)kvquicktime_track_samples(file, trak);
    kvquicktime_set_position(file, s->strh_offset);
    write_strh(file, &s->strh);
    write_strf(file, s);
    int64_t q = file->file_position;
    s->indx.reserve_offset = (uint32_t)q;
    // The junk shrinks by what strf grew, so it ends at the same byte as before and what follows
    // stays intact: 20 more bytes of format data move q up by 20 and leave a payload of 2028.
    write_junk(file, s->junk_offset - q + kReserve);
    // Includes the junk chunk's own header, which makes 2056 bytes when strf kept its size.
    s->indx.reserve_size = (int32_t)(file->file_position - q);
  }
  if (file->total_vtracks) {
    // Taken when the first RIFF chunk ends; the count in dmlh is written later, at close.
    headers->avih.dwTotalFrames = (uint32_t)kvquicktime_video_length(file, 0);
    kvquicktime_set_position(file, headers->avih_offset);
    write_avih(file, &headers->avih);
  }
  kvquicktime_set_position(file, here);
}

// Turns the front of the reserve into the indx chunk. rewrite_headers must have set the reserve's
// place and finish_chunk_index must have filled in the entries, so this runs at close.
void write_super_index(kvquicktime_t* file, kvquicktime_avi_stream_t* s)
{
  kvquicktime_avi_super_index_t* sx = &s->indx;
  kvquicktime_set_position(file, sx->reserve_offset);
  kvquicktime_atom_t chunk;
  kvquicktime_atom_write_header(file, &chunk, "indx");
  write_le16(file, sx->longs_per_entry);
  kvquicktime_write_char(file, sx->index_subtype);
  kvquicktime_write_char(file, sx->index_type);
  write_le32(file, (uint32_t)sx->table_size);
  kvquicktime_write_data(file, sx->chunk_id, 4, 0);
  for (int k = 0; k < 3; k++) write_le32(file, 0);
  for (int k = 0; k < sx->table_size; k++) {
    kvquicktime_write_int64_le(file, sx->table[k].index_offset);
    write_le32(file, sx->table[k].index_size);
    write_le32(file, sx->table[k].duration);
  }
  kvquicktime_atom_write_footer(file, &chunk);
  int64_t end = (int64_t)sx->reserve_offset + sx->reserve_size;
  // The rest of the reserve becomes a JUNK chunk again, so that a reader can still walk the list.
  // Three entries take 8 + 24 + 48 = 80 of 2056 bytes and leave a junk payload of 1968.
  if (file->file_position + 8 <= end) write_junk(file, end - file->file_position - 8);
}

}  // namespace

extern "C" void kvquicktime_set_max_riff_size(kvquicktime_t* file, int mib)
{
  // 4095 MiB is the largest value that fits: 4096 << 20 would wrap to 0 in 32 bits, which
  // kvqt_avi_before_chunk takes as no limit set. Values out of range leave the old limit in place.
  if (mib > 0 && mib <= 4095) file->max_riff_size = (uint32_t)mib << 20;
}

extern "C" int kvquicktime_avi_start_riff(kvquicktime_t* file)
{
  kvquicktime_avi_segment_t* segment = kvquicktime_avi_new_segment(file);
  if (!segment) {
    fail(file, "An AVI file holds at most 256 RIFF chunks");
    return 1;
  }
  kvquicktime_atom_write_header(file, &segment->riff, "RIFF");
  // Headers and texts go into the first RIFF chunk; later ones begin with their movi list at once.
  if (file->total_riffs == 1) {
    kvquicktime_write_char32(file, "AVI ");
    write_headers(file, &segment->headers);
    segment->has_headers = 1;
    // Slot 18 is ISFT in kvquicktime_avi_info_tags. The segment owns this copy and the ones below,
    // and frees them.
    segment->info.text[18] = strdup("kvqt-1.0.3");
    static const struct {
      int slot, which;
    } kPairs[] = {{1, KVQT_UDTA_ARTIST}, {14, KVQT_UDTA_NAME}, {3, KVQT_UDTA_COMMENT}, {4, KVQT_UDTA_COPYRIGHT},
                  {10, KVQT_UDTA_GENRE}};
    for (const auto& p : kPairs)
      if (file->moov.udta.length[p.which]) segment->info.text[p.slot] = strdup(file->moov.udta.text[p.which]);
    write_info(file, &segment->info);
    segment->has_info = 1;
  } else {
    kvquicktime_write_char32(file, "AVIX");
  }
  kvquicktime_atom_write_header(file, &segment->movi, "LIST");
  kvquicktime_write_char32(file, "movi");
  // The movi header has to be written first, since a new index takes the current file position as
  // its base.
  if (file->file_type == KVQT_FILETYPE_AVI_ODML)
    for (int t = 0; t < file->moov.total_tracks; t++)
      if (kvquicktime_avi_stream_t* s = stream_of(file->moov.trak[t])) add_chunk_index(file, s);
  return file->write_failed ? 1 : 0;
}

extern "C" void kvquicktime_avi_finish_segment(kvquicktime_t* file, kvquicktime_avi_segment_t* segment)
{
  // The standard indexes are part of the movi list, so they are written before its footer closes
  // it.
  if (file->file_type == KVQT_FILETYPE_AVI_ODML)
    for (int t = 0; t < file->moov.total_tracks; t++)
      if (kvquicktime_avi_stream_t* s = stream_of(file->moov.trak[t])) finish_chunk_index(file, s);
  kvquicktime_atom_write_footer(file, &segment->movi);
  // The first segment alone has headers, so later ones end without an idx1. In an OpenDML file
  // idx1 covers just the first RIFF chunk, because kvqt_avi_after_chunk stops adding to it when a
  // second one begins.
  if (segment->has_headers) {
    rewrite_headers(file, segment);
    kvquicktime_atom_t idx1;
    kvquicktime_atom_write_header(file, &idx1, "idx1");
    std::vector<uint8_t> block((size_t)segment->idx1.num_entries * 16);
    for (int32_t k = 0; k < segment->idx1.num_entries; k++) {
      const kvquicktime_avi_legacy_entry_t* e = &segment->idx1.entries[k];
      uint8_t* b = &block[(size_t)k * 16];
      memcpy(b, e->chunk_id, 4);
      const uint32_t v[3] = {e->flags, e->offset, e->size};
      for (int w = 0; w < 3; w++)
        for (int i = 0; i < 4; i++) b[4 + 4 * w + i] = (uint8_t)(v[w] >> (8 * i));
    }
    if (!block.empty()) kvquicktime_write_data(file, block.data(), (int32_t)block.size(), 0);
    kvquicktime_atom_write_footer(file, &idx1);
  }
  // A plain AVI cannot state a size past 4 GiB.
  if (file->file_position - segment->riff.start > 0xFFFFFFFFll)
    fail(file, "AVI RIFF chunk larger than 4 GiB: write the file as OpenDML");
  kvquicktime_atom_write_footer(file, &segment->riff);
}

// Before each chunk: start the first RIFF chunk, or (OpenDML) a new one
// when the current one is full.
int kvqt_avi_before_chunk(kvquicktime_t* file)
{
  if (!file->total_riffs) {
    kvquicktime_set_position(file, 0);
    return kvquicktime_avi_start_riff(file);
  }
  kvquicktime_avi_segment_t* segment = current(file);
  // Without a limit set by the caller, a RIFF chunk is ended once it is past 1 GiB.
  uint32_t limit = file->max_riff_size ? file->max_riff_size : 0x40000000u;
  // riff.start lies behind the 8 header bytes, hence the - 8. The size is tested before a chunk is
  // written, so a RIFF chunk can pass the limit by its last media chunk and its indexes. Plain AVI
  // is not split.
  if (file->file_type == KVQT_FILETYPE_AVI_ODML && file->file_position - (segment->riff.start - 8) > (int64_t)limit) {
    // Finishing comes first, because it works on the newest entry of each super index, and
    // kvquicktime_avi_start_riff appends new ones.
    kvquicktime_avi_finish_segment(file, segment);
    return kvquicktime_avi_start_riff(file);
  }
  return 0;
}

static bool has_sync(kvquicktime_trak_t* trak) { return trak->mdia.minf.stbl.stss.total_entries > 0; }

// After each chunk (payload at p, l bytes, already padded): the indexes.
void kvqt_avi_after_chunk(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t p, int64_t l)
{
  kvquicktime_avi_stream_t* s = stream_of(trak);
  if (!s) return;
  bool audio = trak->mdia.minf.is_audio != 0;
  if (file->total_riffs == 1) {
    kvquicktime_avi_legacy_index_t* idx1 = &file->riff[0]->idx1;
    if (!room_for_one(file, idx1->entries, idx1->entries_allocated, idx1->num_entries,
                      "Out of memory for the AVI index"))
      return;
    kvquicktime_avi_legacy_entry_t* e = &idx1->entries[idx1->num_entries++];
    memcpy(e->chunk_id, s->chunk_id, 5);
    // In a track with a sync table, a frame starts out unmarked and kvqt_avi_mark_key_frame sets
    // 0x10 afterwards. Sound, and video without the table, is marked at once.
    e->flags = (audio || !has_sync(trak)) ? 0x10 : 0;
    // Counts from the "movi" type to the chunk's header, which lies 8 bytes before the payload:
    // the first payload, at movi.start + 12, gives 4.
    e->offset = (uint32_t)(p - file->riff[0]->movi.start - 8);
    e->size = (uint32_t)l;
  }
  if (file->file_type == KVQT_FILETYPE_AVI_ODML && s->indx.table_size) {
    kvquicktime_avi_chunk_index_t* index = s->indx.table[s->indx.table_size - 1].index;
    if (index) {
      if (!room_for_one(file, index->entries, index->entries_allocated, index->num_entries,
                        "Out of memory for the AVI index"))
        return;
      kvquicktime_avi_chunk_index_entry_t* e = &index->entries[index->num_entries++];
      // Unlike in idx1, the offset leads to the payload: a chunk whose header stands right at
      // base_offset gives 8.
      e->offset = (uint32_t)(p - index->base_offset);
      // The mark is the other way round here: bit 31 set means that the frame is not a key frame.
      e->size = (uint32_t)l | ((!audio && has_sync(trak)) ? 0x80000000u : 0);
    }
  }
  // Follows the largest chunk, rounded up to a multiple of 16: 1000 becomes 1008. The value gets
  // into the file through rewrite_headers.
  if (s->strh.dwSuggestedBufferSize < l) s->strh.dwSuggestedBufferSize = (uint32_t)((l + 15) & ~15ll);
}

// Frame f (0-based) of a video track is a key frame.
void kvqt_avi_mark_key_frame(kvquicktime_t* file, kvquicktime_trak_t* trak, int64_t f)
{
  kvquicktime_avi_stream_t* s = stream_of(trak);
  if (!s) return;
  // Once a second RIFF chunk has begun, idx1 is already in the file, and a change in memory would
  // not reach it.
  if (file->total_riffs == 1) {
    kvquicktime_avi_legacy_index_t* idx1 = &file->riff[0]->idx1;
    int64_t seen = 0;
    for (int32_t k = 0; k < idx1->num_entries; k++) {
      if (memcmp(idx1->entries[k].chunk_id, s->chunk_id, 4)) continue;
      // seen counts this stream's entries alone, so the match is its own frame f, however many
      // chunks of other streams lie between.
      if (seen++ == f) {
        idx1->entries[k].flags |= 0x10;
        break;
      }
    }
  }
  if (file->file_type == KVQT_FILETYPE_AVI_ODML) {
    int64_t before = 0;
    for (int k = 0; k < s->indx.table_size; k++) {
      kvquicktime_avi_chunk_index_t* index = s->indx.table[k].index;
      if (!index) continue;
      // Frame numbers run on through the track's indexes: when the first two hold 100 and 200
      // entries, frame 250 is entry 150 of the second.
      if (f < before + index->num_entries) {
        index->entries[f - before].size &= 0x7FFFFFFFu;
        break;
      }
      before += index->num_entries;
    }
  }
}

// At close: the last segment, the frame count and the super indexes.
void kvqt_avi_close(kvquicktime_t* file)
{
  // No chunk was written, so there is no structure to close.
  if (!file->total_riffs) return;
  kvquicktime_avi_finish_segment(file, current(file));
  int64_t end = file->file_position;
  kvquicktime_avi_segment_t* first = file->riff[0];
  if (file->total_vtracks && first->headers.dmlh_offset) {
    kvquicktime_set_position(file, first->headers.dmlh_offset);
    write_le32(file, (uint32_t)kvquicktime_video_length(file, 0));
  }
  // Comes after the last segment is finished, which fills in the last entry of each super index.
  if (file->file_type == KVQT_FILETYPE_AVI_ODML)
    for (int i = 0; i < first->headers.num_streams; i++) write_super_index(file, first->headers.streams[i]);
  // The steps above went back into the first header list; the position returns to the end of the
  // data.
  kvquicktime_set_position(file, end);
}

// Variable-bit-rate sound: set when the track is marked (or, marked before
// the RIFF structure began, when its stream list is written).
void kvqt_avi_set_audio_vbr(kvquicktime_t* file, kvquicktime_trak_t* trak)
{
  kvquicktime_avi_stream_t* s = trak->strl;
  if (!s || !s->is_audio) return;
  for (int i = 0; i < file->total_atracks; i++)
    if (file->atracks[i].track == trak) s->strh.dwRate = (uint32_t)file->atracks[i].samplerate;
  // A sample size of 0 together with a scale above 1 is how stream_to_track recognises
  // variable-rate sound.
  s->strh.dwSampleSize = 0;
  s->audio.nAvgBytesPerSec = 18120;
  s->audio.wBitsPerSample = 0;
  // rewrite_headers comes through here again after packets were written, and the scale and block
  // size gathered from them must survive that. Before the first packet both are cleared for
  // kvqt_avi_add_audio_packet to set.
  if (!s->vbr_packets) {
    s->strh.dwScale = 0;
    s->audio.nBlockAlign = 0;
  }
}

void kvqt_avi_add_audio_packet(kvquicktime_trak_t* trak, int samples, int bytes)
{
  kvquicktime_avi_stream_t* s = trak->strl;
  if (!s || !s->is_audio) return;
  // Ends as the size of the largest packet, held to 16 bits: packets of 417, 418 and 417 bytes
  // leave 418.
  if (bytes > s->audio.nBlockAlign) s->audio.nBlockAlign = (uint16_t)std::min(bytes, 0xFFFF);
  // The first packet with samples sets the scale, 1152 for example, and later packets don't change
  // it.
  if (s->strh.dwScale == 0 && samples > 0) s->strh.dwScale = (uint32_t)samples;
  // The length counts packets, in keeping with a dwSampleSize of 0.
  s->strh.dwLength++;
  s->vbr_packets++;
}

// Extra bytes after a stream format (nothing in the suite adds any).
extern "C" void kvquicktime_avi_set_wave_extradata(kvquicktime_avi_audio_format_t* format, const uint8_t* bytes,
                                                   int32_t count)
{
  // cbSize is a 16-bit field, so a count that would carry it past 0xFFFF is refused.
  if (!format || !bytes || count <= 0 || count > 0xFFFF - format->cbSize) return;
  // Copied before the old bytes are freed, so running out of memory leaves the format as it was.
  // The caller keeps its own bytes.
  uint8_t* copy = static_cast<uint8_t*>(malloc((size_t)count));
  if (!copy) return;
  memcpy(copy, bytes, (size_t)count);
  free(format->extra);
  format->extra = copy;
  format->extra_size = count;
  format->cbSize = (uint16_t)(format->cbSize + count);
}

extern "C" void kvquicktime_avi_set_bitmap_extradata(kvquicktime_avi_video_format_t* format, const uint8_t* bytes,
                                                     int32_t count)
{
  // The 64-bit subtraction keeps a large biSize from wrapping the limit; when no room is left, any
  // count is refused.
  if (!format || !bytes || count <= 0 || count > INT32_MAX - (int64_t)format->biSize) return;
  uint8_t* copy = static_cast<uint8_t*>(malloc((size_t)count));
  if (!copy) return;
  memcpy(copy, bytes, (size_t)count);
  free(format->extra);
  format->extra = copy;
  format->extra_size = count;
  format->biSize += (uint32_t)count;
}

// Sound counted in bytes: one "sample" a byte.
extern "C" void kvquicktime_set_avi_audio_sample_size(kvquicktime_t* file, int track, int bits)
{
  if (!file || track < 0 || track >= file->total_atracks) return;
  kvquicktime_avi_stream_t* s = file->atracks[track].track->strl;
  // In a file being written, the track gets its stream with the first RIFF chunk's headers, so an
  // earlier call changes nothing.
  if (!s || !s->is_audio) return;
  s->strh.dwScale = 1;
  // With scale 1 and samples of one byte, the rate is in bytes a second: 128000 bits give 16000.
  s->strh.dwRate = (uint32_t)(bits / 8);
  s->strh.dwSampleSize = 1;
  s->audio.nBlockAlign = 1;
  s->audio.nAvgBytesPerSec = (uint32_t)(bits / 8);
  s->audio.wBitsPerSample = 0;
  // Makes fill_audio return early; without it, rewrite_headers would put the PCM values back.
  s->byte_counted = 1;
}
