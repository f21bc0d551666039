// IMA4 ADPCM: blocks of 64 samples in 34 bytes per channel.
#include "kvqt_private.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

// Converts between interleaved 16-bit samples and IMA4 blocks, and plugs that into a codec through
// the function pointers set at the end. Decoding pulls blocks on demand: ima4_decode asks
// next_block, which loads the following chunk once the current one is used up. Encoding gathers
// frames until a block of 64 is full, writes the full blocks of one call as one chunk, and leaves
// the rest for the next call or for ima4_flush. One Ima4 per codec carries the state between
// calls, and several of its fields mean different things in the two directions.
int64_t kvqt_read_chunk(kvquicktime_t* file, kvquicktime_audio_map_t* atrack, int64_t chunk, uint8_t** buffer,
                        int32_t* capacity, int32_t offset, int64_t limit);

namespace {

constexpr int kSamples = 64;
constexpr int kBlock = 34;

// The low three bits of a code choose how the step index moves: 0 to 3 shrink it by one, 4 to 7
// grow it by 2 to 8. Bit 3 is the sign, so the second half repeats the first.
constexpr int kIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// With 89 entries the valid indexes are 0 to 88, which is why each index is clamped to that range
// before it is used here.
constexpr int kStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                           25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                           88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                           307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                           1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                           3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                           12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct Ima4 {
  // The decoder keeps its running state here too. There an index of -1 means no history: a
  // header's index is never negative, so the next block must take its predictor from the header.
  std::vector<int> predictor, index;   // encoder state per channel
  std::vector<int16_t> block;          // 64 frames, interleaved
  int held = 0;                        // frames held (encoder) or still unread (decoder)
  int next = 0;                        // next unread frame of the decoded block
  // Encoded bytes and frames of the loaded chunk that are not decoded yet. Both are needed,
  // because the last block may hold fewer real frames than its 64.
  int64_t chunk_bytes_left = 0;
  int64_t chunk_samples_left = 0;
  // Encoded data in both directions: the loaded chunk when decoding, the blocks about to be
  // written when encoding. It is released with free, so it must come from the malloc family.
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  int64_t cursor = 0;
  int initialised = 0;
  int first_encode = 1;
};

Ima4* state(kvquicktime_t* file, int track) { return static_cast<Ima4*>(file->atracks[track].codec->priv); }

// The header carries the predictor's top 9 bits. While it agrees with the
// decoder's own predictor (same step index, within 127) the decoder keeps
// its full-precision state across blocks, as ffmpeg's decoder does.
void decode_block(const uint8_t* in, int16_t* out, int channel, int channels, int* state_predictor, int* state_index)
{
  // Big-endian header: the bytes 12 A5 (hex) give predictor 0x1280, which is 4736, and step index
  // 0x25, which is 37.
  int header = (in[0] << 8) | in[1];
  int predictor = (int16_t)(header & 0xFF80);
  // Seven bits can hold up to 127, but the step table ends at 88.
  int index = std::min(header & 0x7F, 88);
  if (*state_index == index && std::abs(predictor - *state_predictor) <= 0x7F) predictor = *state_predictor;
  for (int i = 0; i < kSamples; i++) {
    // The low nibble comes first: even samples sit in bits 0 to 3, odd ones in bits 4 to 7.
    int code = (in[2 + i / 2] >> ((i & 1) * 4)) & 0x0F;
    int step = kStep[index];
    // The eighth of a step is added for any code, even 0. With step 16 (index 8), code 5 gives 2 +
    // 16 + 4 = 22, code 13 gives -22, and both move the index to 12.
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    predictor += (code & 8) ? -diff : diff;
    predictor = std::max(-32768, std::min(32767, predictor));
    index = std::max(0, std::min(88, index + kIndex[code]));
    out[i * channels + channel] = (int16_t)predictor;
  }
  *state_predictor = predictor;
  *state_index = index;
}

// Encodes 64 samples of one channel and follows the decoder's arithmetic as it goes, so each
// difference is taken against the value the decoder will rebuild and rounding errors do not add
// up. Predictor and index carry over to the channel's next block.
void encode_block(const int16_t* in, uint8_t* out, int channel, int channels, int* predictor, int* index)
{
  int p = *predictor;
  // Rounds to the nearest multiple of 128, so 100 becomes 128. From 0x7FC0 upwards the sum would
  // reach 0x8000 and read back as negative, so there the low bits are just cut.
  int header = (p < 0x7FC0 ? p + 64 : p) & 0xFF80;
  out[0] = (uint8_t)(header >> 8);
  out[1] = (uint8_t)((header & 0x80) + *index);
  // The nibbles are merged in with OR below, so the 32 data bytes must start at zero.
  memset(out + 2, 0, 32);
  for (int i = 0; i < kSamples; i++) {
    int diff = in[i * channels + channel] - p;
    int code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    int step = kStep[*index];
    // Builds the same sum the decoder will. For a difference of 21 at step 16: bit 4 is set and 5
    // remains, 8 does not fit, 4 does, so the code is 5 and vpdiff is 22.
    int vpdiff = step >> 3;
    for (int bit = 4; bit; bit >>= 1) {
      if (diff >= step) {
        code |= bit;
        diff -= step;
        vpdiff += step;
      }
      step >>= 1;
    }
    p += (code & 8) ? -vpdiff : vpdiff;
    p = std::max(-32767, std::min(32767, p));
    *index = std::max(0, std::min(88, *index + kIndex[code]));
    out[2 + i / 2] |= (uint8_t)(code << ((i & 1) * 4));
  }
  *predictor = p;
}

// Loads a chunk and restarts the block state; decoded frames not yet delivered are dropped. The
// size is rounded up to whole blocks: 100 samples in stereo need 2 * 34 * 2 = 136 bytes. After a
// short read chunk_bytes_left holds what arrived, so complete blocks can still be decoded.
int64_t read_chunk(kvquicktime_t* file, int track, Ima4* ima, int64_t chunk)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  int64_t samples = kvquicktime_chunk_sample_count(atrack->track, chunk);
  int64_t need = (samples + kSamples - 1) / kSamples * kBlock * atrack->channels;
  int64_t got = kvqt_read_chunk(file, atrack, chunk, &ima->buffer, &ima->capacity, 0, need);
  ima->chunk_bytes_left = std::min(got, need);
  ima->chunk_samples_left = samples;
  ima->cursor = 0;
  ima->held = 0;
  return ima->chunk_bytes_left;
}

// Decodes the next block of every channel; answers the frames it makes
// available.
int next_block(kvquicktime_t* file, int track, Ima4* ima)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  int64_t bytes = (int64_t)kBlock * atrack->channels;
  // A remainder smaller than one block for each channel cannot be decoded, so it is left behind
  // and the next chunk is loaded.
  if (ima->chunk_bytes_left < bytes || ima->chunk_samples_left <= 0) {
    atrack->current_chunk++;
    if (read_chunk(file, track, ima, atrack->current_chunk) < bytes) return 0;
  }
  for (int c = 0; c < atrack->channels; c++)
    decode_block(ima->buffer + ima->cursor + c * kBlock, ima->block.data(), c, atrack->channels, &ima->predictor[c],
                 &ima->index[c]);
  ima->cursor += bytes;
  ima->chunk_bytes_left -= bytes;
  // A chunk of 100 samples yields 64 frames, then 36; the last 28 of the second block are padding
  // and are not delivered.
  int available = (int)std::min<int64_t>(kSamples, ima->chunk_samples_left);
  ima->chunk_samples_left -= available;
  ima->held = available;
  ima->next = 0;
  return available;
}

// Delivers frames from current_position and returns how many it got, fewer than asked when the
// data ends. It does not move current_position: the caller has to advance it by the returned
// count, or the next call is taken for a seek.
int ima4_decode(kvquicktime_t* file, void* output, long samples, int track)
{
  if (!output) return 0;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  Ima4* ima = state(file, track);
  int ch = atrack->channels;
  if (ch <= 0) return 0;
  if (!ima->initialised) {
    ima->block.assign((size_t)kSamples * ch, 0);
    ima->predictor.assign((size_t)ch, 0);
    ima->index.assign((size_t)ch, -1);
    if (read_chunk(file, track, ima, atrack->current_chunk) <= 0) return 0;
    // Set only after the first chunk has loaded, so a failed load is tried again on the next call.
    ima->initialised = 1;
    atrack->last_decode_end = 0;
  }
  if (atrack->current_position != atrack->last_decode_end) {
    int64_t first = 0, chunk = 0;
    kvquicktime_chunk_of_sample(&first, &chunk, atrack->track, atrack->current_position);
    atrack->current_chunk = chunk;
    if (read_chunk(file, track, ima, chunk) <= 0) return 0;
    // Predictors from before the jump say nothing about the new place, so the next block must
    // start from its header.
    std::fill(ima->index.begin(), ima->index.end(), -1);
    int64_t skip = atrack->current_position - first;
    if (skip < 0) {
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "ima4", "Cannot skip backwards");
      skip = 0;
    }
    int64_t bytes = (int64_t)kBlock * ch;
    // Whole blocks are passed over without decoding. A skip of 150 drops two blocks and leaves 22:
    // the third block is decoded, next becomes 22 and 42 frames stay readable.
    while (skip > kSamples && ima->chunk_bytes_left >= bytes) {
      ima->cursor += bytes;
      ima->chunk_bytes_left -= bytes;
      ima->chunk_samples_left -= kSamples;
      skip -= kSamples;
    }
    if (skip > 0) {
      int available = next_block(file, track, ima);
      ima->next = (int)std::min<int64_t>(skip, available);
      ima->held = available - ima->next;
    }
  }
  int16_t* out = static_cast<int16_t*>(output);
  int64_t delivered = 0;
  while (delivered < samples) {
    if (ima->held == 0 && next_block(file, track, ima) == 0) break;
    int64_t n = std::min<int64_t>(ima->held, samples - delivered);
    memcpy(out + delivered * ch, ima->block.data() + (size_t)ima->next * ch, sizeof(int16_t) * (size_t)(n * ch));
    ima->next += (int)n;
    ima->held -= (int)n;
    delivered += n;
  }
  atrack->last_decode_end = atrack->current_position + delivered;
  return (int)delivered;
}

// Writes the encoded blocks as one chunk; returns 0 on success and 1 on failure. The offset is
// taken between the header call and the data, so it points at the first block. The sample count is
// passed separately because a flushed block may hold fewer than 64 real frames.
int write_blocks(kvquicktime_t* file, int track, Ima4* ima, int blocks, int samples)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  kvquicktime_trak_t* trak = atrack->track;
  int32_t bytes = blocks * kBlock * atrack->channels;
  kvquicktime_write_chunk_header(file, trak);
  trak->last_chunk_offset = (uint64_t)file->file_position;
  trak->last_chunk_length = (uint32_t)bytes;
  int ok = kvquicktime_write_data(file, ima->buffer, bytes, 0);
  trak->chunk_samples = samples;
  kvquicktime_write_chunk_footer(file, trak);
  atrack->current_chunk++;
  return ok ? 0 : 1;
}

int ima4_encode(kvquicktime_t* file, void* input, long samples, int track)
{
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  Ima4* ima = state(file, track);
  int ch = atrack->channels;
  // Runs before the input check, so a call without input still prepares the state.
  if (ima->first_encode) {
    kvquicktime_stsd_t* stsd = &atrack->track->mdia.minf.stbl.stsd;
    if (stsd->total_entries) stsd->table[0].sample_size = 16;
    ima->predictor.assign((size_t)ch, 0);
    ima->index.assign((size_t)ch, 0);
    ima->block.assign((size_t)kSamples * ch, 0);
    ima->first_encode = 0;
  }
  if (!input || samples <= 0 || ch <= 0) return 0;
  // With 10 frames held and 150 new ones, 160 / 64 gives 2 blocks and 32 frames stay held. The
  // buffer is sized for one block more than that.
  int64_t blocks_total = (ima->held + samples) / kSamples;
  int64_t need = (blocks_total + 1) * kBlock * ch;
  if (need > INT32_MAX) return 1;
  if (ima->capacity < need) {
    void* grown = realloc(ima->buffer, (size_t)need);
    if (!grown) return 1;
    ima->buffer = static_cast<uint8_t*>(grown);
    ima->capacity = (int32_t)need;
  }
  const int16_t* in = static_cast<const int16_t*>(input);
  int blocks = 0;
  for (long i = 0; i < samples; i++) {
    memcpy(ima->block.data() + (size_t)ima->held * ch, in + i * ch, sizeof(int16_t) * (size_t)ch);
    if (++ima->held == kSamples) {
      // The channels' blocks lie one after another within each group of 64 frames, the order
      // next_block reads them in.
      for (int c = 0; c < ch; c++)
        encode_block(ima->block.data(), ima->buffer + ((size_t)blocks * ch + c) * kBlock, c, ch, &ima->predictor[c],
                     &ima->index[c]);
      blocks++;
      ima->held = 0;
    }
  }
  return blocks ? write_blocks(file, track, ima, blocks, blocks * kSamples) : 0;
}

// Encodes the incomplete last block, if there is one. Clearing held makes a second flush do
// nothing; 0 means there was nothing to write or no memory.
int ima4_flush(kvquicktime_t* file, int track)
{
  Ima4* ima = state(file, track);
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  int ch = atrack->channels;
  if (ima->held == 0 || ch <= 0) return 0;
  if (ima->capacity < kBlock * ch) {
    void* grown = realloc(ima->buffer, (size_t)kBlock * ch);
    if (!grown) return 0;
    ima->buffer = static_cast<uint8_t*>(grown);
    ima->capacity = kBlock * ch;
  }
  // The rest of the block is filled with silence, while the chunk is recorded with the real frame
  // count.
  std::fill(ima->block.begin() + (ptrdiff_t)ima->held * ch, ima->block.end(), 0);
  for (int c = 0; c < ch; c++)
    encode_block(ima->block.data(), ima->buffer + (size_t)c * kBlock, c, ch, &ima->predictor[c], &ima->index[c]);
  int held = ima->held;
  ima->held = 0;
  write_blocks(file, track, ima, 1, held);
  return 1;
}

int ima4_delete(lkvqt_codec_t* codec)
{
  Ima4* ima = static_cast<Ima4*>(codec->priv);
  if (ima) free(ima->buffer);
  delete ima;
  codec->priv = nullptr;
  return 0;
}

}  // namespace

extern "C" void lkvqt_init_ima4_codec(lkvqt_codec_t* codec, kvquicktime_audio_map_t* atrack)
{
  // If memory runs out the codec is left untouched. The vectors stay empty until the first decode
  // or encode call, when the channel count is read.
  Ima4* ima = new (std::nothrow) Ima4;
  if (!ima) return;
  codec->priv = ima;
  codec->delete_codec = ima4_delete;
  codec->decode_audio = ima4_decode;
  codec->encode_audio = ima4_encode;
  codec->flush = ima4_flush;
  atrack->sample_format = LKVQT_SAMPLE_INT16;
  atrack->samples_per_frame = kSamples;
}
