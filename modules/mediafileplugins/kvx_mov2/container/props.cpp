// Track properties and settings.
#include "kvqt_private.h"

#include <algorithm>
#include <math.h>

namespace {
struct Name {
  int value;
  const char* text;
};
constexpr Name kFileTypes[] = {{0, "Unknown/Undefined"}, {1, "Quicktime"}, {2, "Quicktime"}, {4, "AVI"},
                               {8, "AVI ODML"},          {16, "MP4"},      {32, "M4A"},       {64, "3GP"}};
constexpr Name kChroma[] = {{0, "MPEG-1/JPEG"}, {1, "MPEG-2"}, {2, "PAL DV"}};
constexpr Name kInterlace[] = {{0, "None (Progressive)"}, {1, "Top field first"}, {2, "Bottom field first"}};
constexpr Name kFormats[] = {{0, "Undefined"},      {1, "8 bit signed"},   {2, "8 bit unsigned"},
                             {3, "16 bit signed"},  {4, "32 bit signed"},  {5, "Floating point"},
                             {6, "Double precision"}};
constexpr Name kChannels[] = {{0, "Unknown"},       {1, "Front Left"},        {2, "Front Right"},
                              {3, "Front Center"},  {4, "Front Center Left"}, {5, "Front Center Right"},
                              {7, "Back Left"},     {8, "Back Right"},        {6, "Back Center"},
                              {9, "Side Left"},     {10, "Side Right"},       {39, "Right Total"},
                              {38, "Left Total"},   {11, "LFE"}};

template <size_t N>
const char* lookup(const Name (&table)[N], int value)
{
  for (const Name& n : table)
    if (n.value == value) return n.text;
  return table[0].text;
}
}  // namespace

extern "C" const char* kvquicktime_filetype_to_string(int type) { return lookup(kFileTypes, type); }
extern "C" const char* kvquicktime_sample_format_to_string(int format) { return lookup(kFormats, format); }
extern "C" const char* kvquicktime_interlace_mode_to_string(int mode) { return lookup(kInterlace, mode); }
extern "C" const char* kvquicktime_chroma_placement_to_string(int placement) { return lookup(kChroma, placement); }
extern "C" const char* kvquicktime_channel_to_string(int channel) { return lookup(kChannels, channel); }

extern "C" int kvquicktime_get_filetype(const kvquicktime_t* file) { return file->file_type; }
extern "C" int kvquicktime_is_avi(const kvquicktime_t* file) { return file->file_type & 0xc; }

static int count_tracks(const kvquicktime_t* file, int kind)
{
  int n = 0;
  for (int i = 0; i < file->moov.total_tracks; i++) {
    const kvquicktime_minf_t* minf = &file->moov.trak[i]->mdia.minf;
    n += kind == 0 ? minf->is_audio : kind == 1 ? minf->is_video : kind == 2 ? minf->is_ctmd : minf->has_nmhd;
  }
  return n;
}

extern "C" int kvquicktime_count_audio_tracks(const kvquicktime_t* file) { return count_tracks(file, 0); }
extern "C" int kvquicktime_count_video_tracks(const kvquicktime_t* file) { return count_tracks(file, 1); }
extern "C" int kvquicktime_count_ctmd_tracks(const kvquicktime_t* file) { return count_tracks(file, 2); }
extern "C" int kvquicktime_count_nmhd_tracks(const kvquicktime_t* file) { return count_tracks(file, 3); }
extern "C" int kvquicktime_has_audio(const kvquicktime_t* file) { return kvquicktime_count_audio_tracks(file) > 0; }
extern "C" int kvquicktime_has_video(const kvquicktime_t* file) { return kvquicktime_count_video_tracks(file) > 0; }

static bool audio_ok(kvquicktime_t* file, int track) { return file && track >= 0 && track < file->total_atracks; }
static bool video_ok(kvquicktime_t* file, int track) { return file && track >= 0 && track < file->total_vtracks; }

extern "C" kvquicktime_trak_t* kvquicktime_audio_trak(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].track : nullptr;
}
extern "C" kvquicktime_trak_t* kvquicktime_video_trak(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? file->vtracks[track].track : nullptr;
}
extern "C" kvquicktime_audio_map_t* kvquicktime_audio_map(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? &file->atracks[track] : nullptr;
}
extern "C" kvquicktime_video_map_t* kvquicktime_video_map(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? &file->vtracks[track] : nullptr;
}

extern "C" int kvquicktime_audio_track_of_channel(kvquicktime_t* file, int channel, int* track_channel)
{
  int first = 0, track = 0;
  for (int i = 0; i < file->total_atracks; i++) {
    if (first <= channel) {
      track = i;
      *track_channel = channel - first;
    }
    first += file->atracks[i].channels;
  }
  return track;
}

extern "C" int kvquicktime_is_ctmd_track(kvquicktime_t* file, int track)
{
  return track >= 0 && track < file->moov.total_tracks && file->moov.trak[track]->mdia.minf.is_ctmd;
}

static kvquicktime_stsd_table_t* first_table(kvquicktime_trak_t* trak)
{
  kvquicktime_stsd_t* stsd = &trak->mdia.minf.stbl.stsd;
  return stsd->total_entries ? &stsd->table[0] : nullptr;
}

extern "C" int kvquicktime_track_channels(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].channels : 0;
}
extern "C" int kvquicktime_sample_rate(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].samplerate : 0;
}

extern "C" int kvquicktime_audio_bits(kvquicktime_t* file, int track)
{
  if (!audio_ok(file, track)) return 0;
  kvquicktime_stsd_table_t* t = first_table(file->atracks[track].track);
  if (!t) return 0;
  if (t->version >= 2) return t->sample_size;
  if ((t->depth <= 64 && t->sample_size < t->depth) || t->version == 1) return t->depth;
  return t->sample_size;
}

extern "C" kvquicktime_stsd_table_t* kvquicktime_audio_stsd_table(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? first_table(file->atracks[track].track) : nullptr;
}
extern "C" uint32_t kvquicktime_audio_sample_counter(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? (uint32_t)file->atracks[track].sample_counter : 0;
}
extern "C" int64_t kvquicktime_audio_position(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].current_position : 0;
}
extern "C" int kvquicktime_is_audio_vbr(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].track->mdia.minf.is_audio_vbr : 0;
}
extern "C" int kvquicktime_audio_compression_id(kvquicktime_t* file, int track)
{
  kvquicktime_stsd_table_t* t = kvquicktime_audio_stsd_table(file, track);
  return t ? t->compression_id : 0;
}

extern "C" int64_t kvquicktime_audio_length(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? kvquicktime_track_samples(file, file->atracks[track].track) : 0;
}

extern "C" int kvquicktime_audio_frame_samples(kvquicktime_t* file, int track)
{
  if (!audio_ok(file, track)) return 0;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (!atrack->samples_per_frame && atrack->codec) {
    if (file->wr && atrack->codec->encode_audio)
      atrack->codec->encode_audio(file, nullptr, 0, track);
    else if (atrack->codec->decode_audio)
      atrack->codec->decode_audio(file, nullptr, 0, track);
  }
  return atrack->samples_per_frame;
}

extern "C" int kvquicktime_audio_sample_format(kvquicktime_t* file, int track)
{
  if (!audio_ok(file, track)) return 0;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (atrack->codec && atrack->codec->decode_audio && !file->wr) atrack->codec->decode_audio(file, nullptr, 0, track);
  return atrack->sample_format;
}

extern "C" const int32_t* kvquicktime_get_channel_setup(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].channel_setup : nullptr;
}

extern "C" void kvquicktime_set_channel_setup(kvquicktime_t* file, int track, const int32_t* codes)
{
  if (!audio_ok(file, track)) return;
  kvquicktime_audio_map_t* atrack = &file->atracks[track];
  if (!atrack->channel_setup) {
    atrack->channel_setup = static_cast<int32_t*>(calloc((size_t)std::max(atrack->channels, 1), sizeof(int32_t)));
    if (!atrack->channel_setup) return;
  }
  memcpy(atrack->channel_setup, codes, sizeof(int32_t) * (size_t)atrack->channels);
  kvquicktime_update_chan(atrack);
}

extern "C" int64_t kvquicktime_get_audio_edit_offset(kvquicktime_t* file, int track)
{
  return audio_ok(file, track) ? file->atracks[track].track->edit_start_offset : 0;
}
extern "C" void kvquicktime_set_audio_edit_offset(kvquicktime_t* file, int track, int64_t offset)
{
  if (audio_ok(file, track)) file->atracks[track].track->edit_start_offset = offset;
}

extern "C" void kvquicktime_set_audio_edit_duration(kvquicktime_t* file, int track, int64_t samples)
{
  if (audio_ok(file, track)) file->atracks[track].track->edit_duration = samples > 0 ? samples : 0;
}

extern "C" int kvquicktime_video_width(kvquicktime_t* file, int track)
{
  kvquicktime_stsd_table_t* t = video_ok(file, track) ? first_table(file->vtracks[track].track) : nullptr;
  return t ? t->width : 0;
}
extern "C" int kvquicktime_video_height(kvquicktime_t* file, int track)
{
  kvquicktime_stsd_table_t* t = video_ok(file, track) ? first_table(file->vtracks[track].track) : nullptr;
  return t ? t->height : 0;
}
extern "C" int kvquicktime_video_depth(kvquicktime_t* file, int track)
{
  kvquicktime_stsd_table_t* t = video_ok(file, track) ? first_table(file->vtracks[track].track) : nullptr;
  return t ? t->depth : 0;
}
extern "C" int64_t kvquicktime_video_length(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? kvquicktime_track_samples(file, file->vtracks[track].track) : 0;
}
extern "C" int64_t kvquicktime_video_position(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? file->vtracks[track].current_position : 0;
}
extern "C" int kvquicktime_video_time_scale(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? file->vtracks[track].track->mdia.mdhd.time_scale : 0;
}

extern "C" double kvquicktime_frame_rate(kvquicktime_t* file, int track)
{
  if (!video_ok(file, track)) return 0.0;
  kvquicktime_trak_t* trak = file->vtracks[track].track;
  kvquicktime_stts_t* stts = &trak->mdia.minf.stbl.stts;
  if (!stts->total_entries) return 0.0;
  int32_t d = stts->table[0].sample_duration;
  if (stts->total_entries > 1 && stts->table[1].sample_count >= stts->table[0].sample_count)
    d = stts->table[1].sample_duration;
  return d ? (double)((float)trak->mdia.mdhd.time_scale / (float)d) : 0.0;
}

extern "C" int kvquicktime_frame_duration(kvquicktime_t* file, int track, int* constant)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_video_map_t* vtrack = &file->vtracks[track];
  kvquicktime_stts_t* stts = &vtrack->track->mdia.minf.stbl.stts;
  int32_t n = stts->total_entries;
  bool flag = n == 1 || (n == 2 && stts->table[1].sample_count == 1);
  if (constant) *constant = flag ? 1 : 0;
  if (n <= 1) {
    if (n == 0) return stts->default_duration;
    return stts->table[std::min<int64_t>(vtrack->stts_index, n - 1)].sample_duration;
  }
  int32_t d0 = stts->table[0].sample_duration, d1 = stts->table[1].sample_duration;
  if ((constant && flag) || !constant || n == 2 || d0 == d1) return d1;
  int c0 = 0, c1 = 0;
  for (int32_t i = 0; i < n; i++) {
    c0 += stts->table[i].sample_duration == d0;
    c1 += stts->table[i].sample_duration == d1;
  }
  return c0 > c1 ? d0 : d1;
}

extern "C" int kvquicktime_time_scale_for_rate(double rate)
{
  if (rate <= 0) return 600;
  if (rate != floor(rate)) return (int)lround(rate * 1001);
  if (600.0 / rate != floor(600.0 / rate)) return (int)lround(rate * 100);
  return 600;
}

extern "C" kvquicktime_stsd_table_t* kvquicktime_video_stsd_table(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? first_table(file->vtracks[track].track) : nullptr;
}
extern "C" int kvquicktime_get_interlace_mode(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? file->vtracks[track].interlace_mode : 0;
}
extern "C" int kvquicktime_set_interlace_mode(kvquicktime_t* file, int track, int mode)
{
  if (!video_ok(file, track)) return 0;
  file->vtracks[track].interlace_mode = mode;
  return 1;
}
extern "C" uint64_t kvquicktime_video_size_stats(kvquicktime_t* file, int track, uint64_t* smallest, uint64_t* largest)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_trak_t* trak = file->vtracks[track].track;
  if (smallest) *smallest = trak->smallest_sample;
  if (largest) *largest = trak->largest_sample;
  return trak->bytes_written;
}
extern "C" int64_t kvquicktime_get_video_edit_offset(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? file->vtracks[track].track->edit_start_offset : 0;
}
extern "C" void kvquicktime_set_video_edit_offset(kvquicktime_t* file, int track, int64_t offset)
{
  if (video_ok(file, track)) file->vtracks[track].track->edit_start_offset = offset;
}
extern "C" int64_t kvquicktime_video_time(kvquicktime_t* file, int track)
{
  return video_ok(file, track) ? file->vtracks[track].timestamp : 0;
}

extern "C" int64_t kvquicktime_frame_time(kvquicktime_t* file, int track, int64_t frame)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_trak_t* trak = file->vtracks[track].track;
  kvqt_trak_index_s* index = trak->index;
  kvquicktime_stts_t* stts = &trak->mdia.minf.stbl.stts;
  if (index && index->stts_first && stts->total_entries && frame >= 0) {
    int32_t lo = 0, hi = stts->total_entries - 1;
    while (lo < hi) {
      kvqt_lookup_steps++;
      int32_t mid = (lo + hi + 1) / 2;
      if (index->stts_first[mid] <= frame)
        lo = mid;
      else
        hi = mid - 1;
    }
    return kvqt_sat_add(index->stts_time[lo], kvqt_sat_mul(frame - index->stts_first[lo], stts->table[lo].sample_duration));
  }
  return kvquicktime_stts_sample_to_time(stts, frame, nullptr, nullptr);
}

extern "C" int64_t kvquicktime_video_duration(kvquicktime_t* file, int track)
{
  if (!video_ok(file, track)) return 0;
  return kvquicktime_stts_sample_to_time(&file->vtracks[track].track->mdia.minf.stbl.stts, -1, nullptr, nullptr);
}

extern "C" int64_t kvquicktime_frame_at_time(kvquicktime_t* file, int track, double seconds)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_trak_t* trak = file->vtracks[track].track;
  kvquicktime_stts_t* stts = &trak->mdia.minf.stbl.stts;
  double units = trak->mdia.mdhd.time_scale * seconds;
  if (stts->total_entries < 2) {
    int32_t d = stts->total_entries ? stts->table[0].sample_duration : stts->default_duration;
    return d ? (int64_t)(units / d) : (int64_t)units;
  }
  double left = units;
  int64_t n = 0;
  for (int32_t i = 0; i < stts->total_entries; i++)
    for (uint32_t k = 0; k < stts->table[i].sample_count; k++) {
      left -= stts->table[i].sample_duration;
      if (left <= 0) return n;
      n++;
    }
  return (int64_t)units;
}

static int64_t sample_size(kvquicktime_trak_t* trak, int64_t sample)
{
  kvquicktime_stsz_t* stsz = &trak->mdia.minf.stbl.stsz;
  if (stsz->sample_size) return stsz->sample_size;
  if (!stsz->table || !stsz->total_entries) return 0;
  return stsz->table[std::max<int64_t>(std::min<int64_t>(sample, stsz->total_entries - 1), 0)];
}

extern "C" int64_t kvquicktime_frame_size(kvquicktime_t* file, int64_t frame, int track)
{
  return video_ok(file, track) ? sample_size(file->vtracks[track].track, frame) : 0;
}

extern "C" int64_t kvquicktime_trak_sample_size(kvquicktime_t* file, int64_t sample, int trak)
{
  return trak >= 0 && trak < file->moov.total_tracks ? sample_size(file->moov.trak[trak], sample) : 0;
}

extern "C" void kvquicktime_set_depth(kvquicktime_t* file, int depth, int)
{
  for (int i = 0; i < file->total_vtracks; i++)
    if (kvquicktime_stsd_table_t* t = first_table(file->vtracks[i].track)) t->depth = depth;
}

extern "C" void kvquicktime_set_framerate(kvquicktime_t* file, double rate)
{
  if (!file->wr) {
    kvquicktime_log_message(file, LKVQT_LOG_WARNING, "core", "kvquicktime_set_framerate shouldn't be called in read mode.");
    return;
  }
  int scale = kvquicktime_time_scale_for_rate(rate);
  for (int i = 0; i < file->total_vtracks; i++) {
    kvquicktime_trak_t* trak = file->vtracks[i].track;
    trak->mdia.mdhd.time_scale = scale;
    kvquicktime_stts_t* stts = &trak->mdia.minf.stbl.stts;
    if (stts->total_entries) stts->table[0].sample_duration = (int32_t)(scale / rate + 0.5);
  }
}

static kvquicktime_stss_t* list_of(kvquicktime_t* file, int track, bool partial)
{
  if (!video_ok(file, track)) return nullptr;
  kvquicktime_stbl_t* stbl = &file->vtracks[track].track->mdia.minf.stbl;
  return partial ? &stbl->stps : &stbl->stss;
}

extern "C" int kvquicktime_has_stss(kvquicktime_t* file, int track)
{
  kvquicktime_stss_t* l = list_of(file, track, false);
  return l && l->total_entries > 0;
}
extern "C" int kvquicktime_has_stps(kvquicktime_t* file, int track)
{
  kvquicktime_stss_t* l = list_of(file, track, true);
  return l && l->total_entries > 0;
}
extern "C" int kvquicktime_has_sdtp(kvquicktime_t* file, int track)
{
  return video_ok(file, track) && file->vtracks[track].track->mdia.minf.stbl.sdtp.total_entries > 0;
}

// The lists are sorted: binary searches answer in logarithmic time.
static int64_t next_in(kvquicktime_stss_t* l, int64_t frame, int32_t count)
{
  if (!l || count <= 0) return 0;
  const int32_t* it = std::lower_bound(l->table, l->table + count, (int32_t)std::min<int64_t>(frame + 1, INT32_MAX));
  return it == l->table + count ? 0 : *it - 1;
}

static int64_t prev_in(kvquicktime_stss_t* l, int64_t frame)
{
  if (!l || l->total_entries <= 0) return 0;
  const int32_t* it = std::upper_bound(l->table, l->table + l->total_entries, (int32_t)std::min<int64_t>(frame + 1, INT32_MAX));
  return it == l->table ? 0 : *(it - 1) - 1;
}

extern "C" int64_t kvquicktime_next_keyframe(kvquicktime_t* file, int64_t frame, int track)
{
  kvquicktime_stss_t* l = list_of(file, track, false);
  return l ? next_in(l, frame, l->total_entries) : 0;
}
extern "C" int64_t kvquicktime_prev_keyframe(kvquicktime_t* file, int64_t frame, int track)
{
  return prev_in(list_of(file, track, false), frame);
}
extern "C" int64_t kvquicktime_next_partial_sync(kvquicktime_t* file, int64_t frame, int track)
{
  kvquicktime_stss_t* l = list_of(file, track, true);
  return l ? next_in(l, frame, l->total_entries - 1) : 0;
}
extern "C" int64_t kvquicktime_prev_partial_sync(kvquicktime_t* file, int64_t frame, int track)
{
  return prev_in(list_of(file, track, true), frame);
}

static int is_in(kvquicktime_stss_t* l, int64_t frame)
{
  if (!l) return 0;
  if (l->total_entries <= 0) return 1;
  return std::binary_search(l->table, l->table + l->total_entries, (int32_t)std::min<int64_t>(frame + 1, INT32_MAX)) ? 1 : 0;
}

extern "C" int kvquicktime_is_keyframe(kvquicktime_t* file, int64_t frame, int track)
{
  return is_in(list_of(file, track, false), frame);
}
extern "C" int kvquicktime_is_partial_sync(kvquicktime_t* file, int64_t frame, int track)
{
  return is_in(list_of(file, track, true), frame);
}
extern "C" int kvquicktime_get_sdtp(kvquicktime_t* file, int64_t frame, int track)
{
  if (!video_ok(file, track)) return 0;
  kvquicktime_sdtp_t* sdtp = &file->vtracks[track].track->mdia.minf.stbl.sdtp;
  return frame >= 0 && frame < sdtp->total_entries ? sdtp->table[frame] : 0;
}
