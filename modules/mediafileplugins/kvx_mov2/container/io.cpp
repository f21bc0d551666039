// Byte input and output of a movie: the file handles, the read cache, the
// write buffer with its frame gathering, and the typed readers and writers.
#include "kvqt_private.h"

#include <kvmem.h>
#include <kvos.h>

#include <algorithm>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// Moves a movie's bytes between memory and disk, with one logical position, file_position, for
// reading and writing. Reads are served from the preload window, from a smaller read-ahead window
// or straight from the file. Writes collect in the presave buffer as one contiguous run, which
// kvquicktime_presave_flush puts on disk through the ordinary handle or, in whole sectors, through
// the direct one. The typed readers and writers sit on top of these two paths. Failures are kept
// in io_error, io_eof and write_failed, so the state has to be checked as well as the return
// values.
constexpr int64_t kDefaultPresave = 16588800;

// Closed handles are stored as null, while a failed open may give the invalid value; both count as
// not open.
bool valid(void* handle) { return handle && handle != KV_INVALID_HANDLE_VALUE; }

// Closes without flushing: a movie that was only read is never written
// out to the disk (that made every probe and close of a fresh source wait
// for its pages); written handles are flushed before, where they close.
void close_handle(void** handle)
{
  if (valid(*handle)) kvOSCloseFile(*handle);
  *handle = nullptr;
}

// Reads `size` bytes at `offset` through the read handle; answers the
// bytes obtained. Positioned reads: the handle's own position is not moved.
int64_t read_at(kvquicktime_t* file, int64_t offset, uint8_t* data, int64_t size)
{
  if (!valid(file->fd) || size <= 0 || offset < 0) return 0;
  // Counts calls that reach the file, not the pieces a large read is split into.
  kvqt_file_reads++;
  int64_t got = 0;
  while (got < size) {
    // The read call takes a 32-bit count, so large reads go in pieces of at most 1 GiB.
    uint32_t piece = (uint32_t)std::min<int64_t>(size - got, 1 << 30);
    uint32_t done = 0;
    KV_OVERLAPPED at{};
    at.Offset = (uint32_t)(uint64_t)(offset + got);
    at.OffsetHigh = (uint32_t)((uint64_t)(offset + got) >> 32);
    if (!kvOSReadFile(file->fd, data + got, piece, &done, &at)) break;
    got += done;
    // A short piece is taken as the end of the data; what was read so far still counts.
    if (done < piece) break;
  }
  // Follows the physical read, so after a window fill it lies beyond file_position.
  file->ftell_position = offset + got;
  return got;
}

// Reads up to this size of a movie that is only read (sound units, small
// pictures, the boxes of an index walk) come from one window read ahead of
// them: a run of them costs one read, not one each.
constexpr int64_t kAheadSmall = 32 << 10;
// One fill covers at least eight reads of the largest size served from the window.
constexpr int64_t kAheadBytes = 256 << 10;

// `size` bytes at `pos` (both inside the file) through the window; answers
// the bytes obtained, or -1 when the window cannot serve the read.
int64_t read_ahead(kvquicktime_t* file, int64_t pos, uint8_t* out, int64_t size)
{
  // A movie open for writing gets no window, since its bytes could change underneath it. Larger
  // reads gain little from it and go straight to the file.
  if (file->wr || size > kAheadSmall) return -1;
  if (!(pos >= file->ahead_start && pos + size <= file->ahead_end)) {
    if (!file->ahead_data) file->ahead_data = static_cast<uint8_t*>(malloc((size_t)kAheadBytes));
    if (!file->ahead_data) return -1;
    // The window is made empty at the new position before it grows by what was really read. If the
    // read fails it stays empty and the result is 0, not -1, so the caller does not try the same
    // read a second time.
    file->ahead_start = file->ahead_end = pos;
    file->ahead_end += read_at(file, pos, file->ahead_data, std::min<int64_t>(kAheadBytes, file->total_length - pos));
  }
  const int64_t got = std::min<int64_t>(size, std::max<int64_t>(file->ahead_end - pos, 0));
  if (got > 0) memcpy(out, file->ahead_data + (pos - file->ahead_start), (size_t)got);
  return got;
}

// Writes everything or returns false, though part of the data may be on disk by then. Unlike
// read_at it moves the handle's own position.
bool write_at(kvquicktime_t* file, void* handle, int64_t offset, const uint8_t* data, int64_t size)
{
  if (!valid(handle)) return false;
  if (kvOSSeek(handle, offset) != offset) return false;
  int64_t put = 0;
  while (put < size) {
    uint32_t piece = (uint32_t)std::min<int64_t>(size - put, 1 << 30);
    uint32_t done = 0;
    if (!kvOSWriteFile(handle, data + put, piece, &done, nullptr) || done != piece) return false;
    put += done;
  }
  (void)file;
  return true;
}

}  // namespace

// Opens a movie for reading, writing or both; returns 0 on success and 1 on failure. Plain reading
// or writing uses fd. Direct writing, and reading combined with writing, ends up with direct_fd
// alone, and the path is kept so that a read handle can be opened later.
extern "C" int kvquicktime_file_open(kvquicktime_t* file, const char* path, int rd, int wr, int direct)
{
  snprintf(file->path, sizeof file->path, "%s", path);
  uint32_t access = KV_GENERIC_READ, share = KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, disposition = KV_OPEN_EXISTING;
  if (wr) {
    access = KV_GENERIC_READ | KV_GENERIC_WRITE;
    share = KV_FILE_SHARE_READ;
    // An existing file is kept only when it is also opened for reading; a plain write starts from
    // an empty file.
    disposition = (rd && kvOSFileExists(path)) ? KV_OPEN_EXISTING : KV_CREATE_ALWAYS;
  }
  file->fd = kvOSCreateFile(path, access, share, nullptr, disposition, 0, nullptr);
  if (!valid(file->fd)) {
    file->fd = nullptr;
    return 1;
  }
  if (rd && !wr) {
    int64_t size = 0;
    kvOSGetFileSizeEx(file->fd, &size);
    file->total_length = size;
    file->reopen_path[0] = 0;
  }
  if (wr) {
    // A capacity set before the open is respected; only zero selects the default.
    if (file->presave_capacity == 0) file->presave_capacity = kDefaultPresave;
    file->presave_buffer = static_cast<uint8_t*>(calloc(1, (size_t)file->presave_capacity));
    if (!file->presave_buffer) {
      close_handle(&file->fd);
      return 1;
    }
    if (direct || rd) {
      snprintf(file->reopen_path, sizeof file->reopen_path, "%s", path);
      // The first handle has made sure the file exists. It does not share writing, so it is closed
      // before the second writing handle is opened. That one bypasses the system's cache, which is
      // why the flush works in whole sectors.
      close_handle(&file->fd);
      file->direct_fd = kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                                       KV_OPEN_EXISTING, KV_FILE_FLAG_NO_BUFFERING | KV_FILE_ATTRIBUTE_NORMAL, nullptr);
      if (!valid(file->direct_fd)) {
        file->direct_fd = nullptr;
        return 1;
      }
    }
  }
  file->aligned_buffer = nullptr;
  return 0;
}

// Held bytes go out first, while the handles are still open, then the handles are flushed and
// closed. The result is 0 even when something failed: callers learn of lost data from
// write_failed.
extern "C" int kvquicktime_file_close(kvquicktime_t* file)
{
  if (file->presave_buffer && file->presave_size) {
    if (kvquicktime_presave_flush(file) <= 0) file->write_failed = 1;
    file->presave_size = 0;
  }
  if (valid(file->fd) && file->wr && !kvOSFlushFileBuffers(file->fd)) file->write_failed = 1;
  if (valid(file->direct_fd) && !kvOSFlushFileBuffers(file->direct_fd)) file->write_failed = 1;
  close_handle(&file->direct_fd);
  close_handle(&file->fd);
  // The read-ahead belongs to the read handle.
  free(file->ahead_data);
  file->ahead_data = nullptr;
  file->ahead_start = file->ahead_end = 0;
  return 0;
}

// Replaces the preload window; a size of zero or less turns it off. The size is set only once the
// memory is there, so after a failed allocation reads simply take the other paths.
extern "C" void kvquicktime_set_preload(kvquicktime_t* file, int64_t size)
{
  free(file->preload_data);
  file->preload_data = nullptr;
  file->preload_size = 0;
  file->preload_start = file->preload_end = 0;
  if (size > 0) {
    file->preload_data = static_cast<uint8_t*>(malloc((size_t)size));
    if (file->preload_data) file->preload_size = size;
  }
}

// Seeks within the known length; the end itself is allowed. A negative or larger offset returns 1
// and leaves file_position as it was. Success clears io_eof, so reading can go on after an earlier
// end of file.
extern "C" int kvquicktime_fseek(kvquicktime_t* file, int64_t offset)
{
  file->ftell_position = offset;
  if (offset > file->total_length || offset < 0) return 1;
  if (!valid(file->fd)) return 0;
  if (kvOSSeek(file->fd, offset) != offset) return 1;
  file->io_eof = 0;
  file->file_position = offset;
  return 0;
}

// Reopens the read handle after the direct handle was used for writing.
static void leave_direct(kvquicktime_t* file)
{
  // Nothing to do without a direct handle, so each read can call this first.
  if (!valid(file->direct_fd)) return;
  // Flushed and closed before the read handle is opened, so that the new handle sees what was
  // written.
  if (!kvOSFlushFileBuffers(file->direct_fd)) file->write_failed = 1;
  close_handle(&file->direct_fd);
  if (!valid(file->fd) && file->reopen_path[0])
    file->fd = kvOSCreateFile(file->reopen_path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  if (!valid(file->fd)) file->fd = nullptr;
}

// Reads at file_position, advances it by the bytes obtained and returns their count. Once io_error
// or io_eof is set, further reads return 0; a seek or kvquicktime_set_position clears io_eof, but
// neither clears io_error.
extern "C" int kvquicktime_read_data(kvquicktime_t* file, void* data, int64_t size)
{
  leave_direct(file);
  if (file->io_error || file->io_eof) return 0;
  if (size <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(data);
  // Keeps the full request, because size may be cut at the end of the file. At position 990 of
  // 1000, a request for 32 reads 10, returns 10 and sets io_eof, since 10 is less than 32.
  const int64_t asked = size;
  bool size_asked_more = false;
  int64_t pos = file->file_position;
  int64_t got = 0;
  // A position before the file's start (a corrupt chunk offset) reads nothing.
  if (pos < 0) {
    file->io_error = (int32_t)KV_ERROR_IO_DEVICE;
    return 0;
  }
  // Nothing is read past the end of the file: the rest is end of file.
  if (pos < file->total_length && size > file->total_length - pos) size = file->total_length - pos, size_asked_more = true;
  if (pos >= file->total_length) {
    got = 0;
  } else if (file->preload_data && file->preload_size > 0 && size <= file->preload_size) {
    // The window serves a read only if it covers the whole range; a partial overlap refills it
    // from the current position.
    if (!(pos >= file->preload_start && pos + size <= file->preload_end)) {
      // Refill the window from the position.
      int64_t want = std::min<int64_t>(file->preload_size, file->total_length - pos);
      want = std::max<int64_t>(want, std::min<int64_t>(size, file->total_length - pos));
      int64_t filled = read_at(file, pos, file->preload_data, want);
      file->preload_start = pos;
      file->preload_end = pos + filled;
    }
    // After a short fill the window may end before the requested range does, so the copy is
    // limited to what is there.
    int64_t avail = file->preload_end - pos;
    if (pos < file->preload_start) avail = 0;
    got = std::min<int64_t>(size, std::max<int64_t>(avail, 0));
    if (got > 0) memcpy(out, file->preload_data + (pos - file->preload_start), (size_t)got);
  } else {
    // Here -1 means the window does not apply, while 0 is a real result and is not retried.
    got = read_ahead(file, pos, out, size);
    if (got < 0) got = read_at(file, pos, out, size);
  }
  if (got < asked) {
    int64_t length = 0;
    // Fetched before the size query below, which could replace the error code.
    uint32_t error = kvOSGetLastError();
    // A short read counts as end of file if the request was cut, the known or current end was
    // reached, or no handle is open. Anything else is an I/O error.
    if (size_asked_more || pos + got >= file->total_length || !valid(file->fd) ||
        (kvOSGetFileSizeEx(file->fd, &length) >= 0 && pos + got >= length))
      file->io_eof = 1;
    else
      file->io_error = error ? (int32_t)error : (int32_t)KV_ERROR_IO_DEVICE;
  } else {
    file->io_error = 0;
    file->io_eof = 0;
  }
  file->file_position = pos + got;
  return (int)got;
}

extern "C" int64_t kvquicktime_position(const kvquicktime_t* file) { return file->file_position; }
extern "C" int64_t kvquicktime_tell(const kvquicktime_t* file) { return file->file_position; }
// The place of the last physical transfer or seek, which can differ from the logical position.
// Without a preload window, reading 4 bytes at the start of a long read-only movie leaves
// file_position at 4 and this at 262144.
extern "C" int64_t kvquicktime_ftell(const kvquicktime_t* file) { return file->ftell_position; }

// Moves the logical position without a range check. Held bytes are not written here: the next
// kvquicktime_write_data sees that the positions differ and flushes them to their old place first.
// The read handle needs no seek, because reads pass their own offset.
extern "C" void kvquicktime_set_position(kvquicktime_t* file, int64_t position)
{
  file->file_position = position;
  if (valid(file->direct_fd)) kvOSSeek(file->direct_fd, position);
  file->io_eof = 0;
}

// Returns 0 for an empty file as well as for one that cannot be examined.
extern "C" int64_t kvquicktime_get_file_length(const char* path)
{
  struct stat st;
  if (stat(path, &st) != 0) {
    fprintf(stderr, "kvquicktime_get_file_length stat: %s\n", strerror(errno));
    return 0;
  }
  return st.st_size;
}

// Writes the held bytes of the write buffer; answers the bytes written.
extern "C" int64_t kvquicktime_presave_flush(kvquicktime_t* file)
{
  // presave_size is left as it is; whoever calls this must clear it afterwards, or the same bytes
  // would be written again.
  int64_t held = file->presave_size;
  if (held <= 0) return 0;
  // presave_position marks the end of the held run, so the run begins that many bytes earlier.
  int64_t start = file->presave_position - held;
  if (!valid(file->direct_fd)) {
    if (!write_at(file, file->fd, start, file->presave_buffer, held)) {
      file->write_failed = 1;
      return 0;
    }
    return held;
  }
  // Direct handle: whole sectors only, completed from the file's content.
  const int64_t unit = file->alignment > 0 ? file->alignment : 4096;
  // Allocated on the first direct flush. The two extra sectors leave room for the partly used ones
  // at either end of the run.
  if (!file->aligned_buffer) {
    file->aligned_buffer = static_cast<uint8_t*>(calloc(1, (size_t)(file->presave_capacity + 2 * unit)));
    if (!file->aligned_buffer) {
      file->write_failed = 1;
      return 0;
    }
  }
  // With sectors of 4096, 100 bytes at 5000 give a lead of 904, a sector start of 4096 and a
  // length of 1004, rounded up to one sector of 4096.
  int64_t lead = start % unit;
  int64_t sector_start = start - lead;
  int64_t length = lead + held;
  int64_t rounded = (length + unit - 1) / unit * unit;
  int64_t file_size = 0;
  kvOSGetFileSizeEx(file->direct_fd, &file_size);
  // Sector bytes that neither the file nor the held run supplies are written as zero.
  memset(file->aligned_buffer, 0, (size_t)rounded);
  if (lead || rounded != length) {
    // Existing bytes of the first and last sectors stay as they are.
    int64_t existing = std::min<int64_t>(rounded, std::max<int64_t>(file_size - sector_start, 0));
    if (existing > 0 && kvOSSeek(file->direct_fd, sector_start) == sector_start) {
      uint32_t done = 0;
      kvOSReadFile(file->direct_fd, file->aligned_buffer, (uint32_t)existing, &done, nullptr);
    }
  }
  memcpy(file->aligned_buffer + lead, file->presave_buffer, (size_t)held);
  if (!write_at(file, file->direct_fd, sector_start, file->aligned_buffer, rounded)) {
    file->write_failed = 1;
    return 0;
  }
  kvOSFlushFileBuffers(file->direct_fd);
  return held;
}

// Appends to the held run at file_position; returns 1 on success and 0 on failure. An ordinary
// handle without frame gathering gets each write at once. A direct handle waits until the buffer
// is full, and with frames_per_chunk above 1 the run also goes out when the chunk's frames are
// complete.
extern "C" int kvquicktime_write_data(kvquicktime_t* file, const void* data, int32_t size, int frame_mode)
{
  if (file->io_error || !file->presave_buffer) return 0;
  if (size < 0) return 0;
  // Empties the read-ahead window, whose bytes may be about to change on disk.
  file->ahead_end = file->ahead_start;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const int64_t unit = file->alignment > 0 ? file->alignment : 4096;
  bool flushed_any = false, wrote_any = false;
  // Empties the buffer and restarts the frame count whatever the outcome, and notes whether at
  // least one flush reached the disk.
  auto flush = [&]() {
    flushed_any = true;
    if (kvquicktime_presave_flush(file) > 0) wrote_any = true;
    file->presave_size = 0;
    file->frames_gathered = 0;
  };
  // The buffer can hold only one contiguous run, so a jump writes out the old run before the new
  // one starts.
  if (file->file_position != file->presave_position) {
    if (file->presave_size) flush();
    file->presave_position = file->file_position;
  }
  if (frame_mode && file->frames_per_chunk > 1) {
    // Bytes held from writes that were not frames go out first, so that the gathered run starts
    // exactly at the chunk's first frame.
    if (file->presave_size && file->frames_gathered == 0) {
      flush();
      file->presave_chunk_start = file->presave_position;
    }
    if (file->frames_gathered == 0) {
      file->presave_position = file->file_position;
      file->presave_chunk_start = file->file_position;
    }
    // Empty frames do not count towards the chunk.
    if (size) file->frames_gathered++;
    if (file->presave_size + size > file->presave_capacity) {
      // Makes room for the whole chunk so that it can go out in one write. With 10 frames of
      // 2000000 bytes, a capacity of 16588800 and units of 4096, the ninth frame no longer fits:
      // the larger choice is 10 * 2000000 + 8192 = 20008192.
      int64_t cap = std::max<int64_t>(file->presave_capacity + size + 2 * unit,
                                      (int64_t)file->frames_per_chunk * size + 2 * unit);
      void* grown = realloc(file->presave_buffer, (size_t)cap);
      if (grown) {
        file->presave_buffer = static_cast<uint8_t*>(grown);
        file->presave_capacity = cap;
        if (file->aligned_buffer) {
          // The sector buffer has to stay two sectors larger than the write buffer, as
          // kvquicktime_presave_flush relies on that room.
          void* aligned = realloc(file->aligned_buffer, (size_t)(cap + 2 * unit));
          if (aligned) file->aligned_buffer = static_cast<uint8_t*>(aligned);
        }
      }
    }
  } else if (frame_mode && file->presave_capacity == kDefaultPresave) {
    file->frames_gathered++;
    // If the default capacity is still not full at the sixteenth frame since the last flush, the
    // limit drops to the bytes already held. The loop below then flushes at once, and later
    // flushes come at that size. Only the limit changes; the memory stays as allocated.
    if (file->frames_gathered >= 16 && file->presave_size >= 1 && file->presave_size < kDefaultPresave)
      file->presave_capacity = file->presave_size;
  }
  int64_t left = size;
  while (left > 0) {
    // Checked before the piece is measured: with a full buffer the piece would be empty and the
    // loop would not advance.
    if (file->presave_size >= file->presave_capacity) flush();
    int64_t piece = std::min<int64_t>(left, file->presave_capacity - file->presave_size);
    memcpy(file->presave_buffer + file->presave_size, in, (size_t)piece);
    file->presave_size += piece;
    file->presave_position += piece;
    in += piece;
    left -= piece;
    bool direct = valid(file->direct_fd);
    // Three reasons to write now: a direct buffer is full, the chunk has all its frames, or an
    // ordinary handle is used without gathering.
    if ((direct && file->presave_size >= file->presave_capacity) ||
        (file->frames_per_chunk > 1 && file->frames_gathered >= file->frames_per_chunk) ||
        (!direct && file->frames_per_chunk <= 1))
      flush();
  }
  // An empty write never enters the loop, so it serves here to push out bytes held for an ordinary
  // handle.
  if (size == 0 && !valid(file->direct_fd) && file->frames_per_chunk <= 1 && file->presave_size) flush();
  // The positions and the length include bytes that are still only in the buffer, so callers can
  // compute offsets without waiting for a flush.
  file->file_position = file->presave_position;
  file->ftell_position = file->presave_position;
  if (file->presave_position > file->total_length) file->total_length = file->presave_position;
  // Reached when flushes were tried and not one wrote anything. Setting io_error makes later
  // writes return 0 at once.
  if (flushed_any && !wrote_any) {
    uint32_t error = kvOSGetLastError();
    file->io_error = error ? (int32_t)error : (int32_t)KV_ERROR_IO_DEVICE;
    file->write_failed = 1;
    return 0;
  }
  return 1;
}

// Typed readers and writers (big-endian unless named _le).

extern "C" int kvquicktime_read_char(kvquicktime_t* file)
{
  uint8_t b = 0;
  kvqt_read_bytes(file, &b, 1);
  return b;
}

extern "C" void kvquicktime_read_char32(kvquicktime_t* file, char* string) { kvqt_read_bytes(file, string, 4); }

// The result is unsigned, 0 to 65535: the bytes FF FE give 65534. A caller that expects a signed
// field has to convert it.
extern "C" int kvquicktime_read_int16(kvquicktime_t* file)
{
  uint8_t b[2];
  kvqt_read_bytes(file, b, 2);
  return (b[0] << 8) | b[1];
}

extern "C" int kvquicktime_read_int16_le(kvquicktime_t* file)
{
  uint8_t b[2];
  kvqt_read_bytes(file, b, 2);
  return (b[1] << 8) | b[0];
}

// Unsigned like the 16-bit reader, so the range is 0 to 16777215.
extern "C" int32_t kvquicktime_read_int24(kvquicktime_t* file)
{
  uint8_t b[3];
  kvqt_read_bytes(file, b, 3);
  return (b[0] << 16) | (b[1] << 8) | b[2];
}

extern "C" int32_t kvquicktime_read_int32(kvquicktime_t* file) { return (int32_t)kvquicktime_read_uint32(file); }

extern "C" uint32_t kvquicktime_read_uint32(kvquicktime_t* file)
{
  uint8_t b[4];
  kvqt_read_bytes(file, b, 4);
  return kvqt_be32(b);
}

extern "C" int32_t kvquicktime_read_int32_le(kvquicktime_t* file)
{
  uint8_t b[4];
  kvqt_read_bytes(file, b, 4);
  // The bytes are widened to unsigned first, because shifting one of 128 or more by 24 would
  // overflow an int.
  return (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
}

extern "C" int64_t kvquicktime_read_int64(kvquicktime_t* file)
{
  uint8_t b[8];
  kvqt_read_bytes(file, b, 8);
  return (int64_t)(((uint64_t)kvqt_be32(b) << 32) | kvqt_be32(b + 4));
}

extern "C" int64_t kvquicktime_read_int64_le(kvquicktime_t* file)
{
  uint8_t b[8];
  kvqt_read_bytes(file, b, 8);
  uint64_t v = 0;
  // Starts from the last byte, which is the most significant one in little-endian order.
  for (int i = 7; i >= 0; i--) v = (v << 8) | b[i];
  return (int64_t)v;
}

// Unsigned 8.8 fixed point: the bytes 01 80 give 1.5, and FF 00 gives 255 rather than -1.
extern "C" float kvquicktime_read_fixed16(kvquicktime_t* file)
{
  uint8_t b[2];
  kvqt_read_bytes(file, b, 2);
  return (float)b[0] + (float)b[1] / 256.0f;
}

// 16.16 fixed point. A float has 24 significant bits, so an integer part of 48000, which takes 16
// of them, leaves 8 for the fraction.
extern "C" float kvquicktime_read_fixed32(kvquicktime_t* file)
{
  uint8_t b[4];
  kvqt_read_bytes(file, b, 4);
  return (float)kvqt_be16(b) + (float)kvqt_be16(b + 2) / 65536.0f;
}

extern "C" float kvquicktime_bytes_to_float(const uint8_t* b)
{
  uint32_t bits = kvqt_be32(b);
  float value;
  // Copies the bit pattern instead of casting the pointer, which the language's aliasing rules
  // would not allow.
  memcpy(&value, &bits, 4);
  return value;
}

extern "C" void kvquicktime_float_to_bytes(uint8_t* b, float value)
{
  uint32_t bits;
  if (value == 0.0f) value = 0.0f;
  memcpy(&bits, &value, 4);
  // Negative zero also compares equal to zero, so both zeros are stored as four zero bytes. NaN
  // does not, and keeps its bits.
  kvqt_put32(b, value == 0.0f ? 0 : bits);
}

extern "C" double kvquicktime_bytes_to_double(const uint8_t* b)
{
  uint64_t bits = ((uint64_t)kvqt_be32(b) << 32) | kvqt_be32(b + 4);
  double value;
  memcpy(&value, &bits, 8);
  return value;
}

extern "C" void kvquicktime_double_to_bytes(uint8_t* b, double value)
{
  // Both zeros leave the bits at 0, as in the float version.
  uint64_t bits = 0;
  if (value != 0.0) memcpy(&bits, &value, 8);
  kvqt_put32(b, (uint32_t)(bits >> 32));
  kvqt_put32(b + 4, (uint32_t)bits);
}

extern "C" float kvquicktime_read_float32(kvquicktime_t* file)
{
  uint8_t b[4];
  kvqt_read_bytes(file, b, 4);
  return kvquicktime_bytes_to_float(b);
}

extern "C" double kvquicktime_read_double64(kvquicktime_t* file)
{
  uint8_t b[8];
  kvqt_read_bytes(file, b, 8);
  return kvquicktime_bytes_to_double(b);
}

// The length byte can be 255 and a terminator follows, so the caller's array needs room for 256
// bytes.
extern "C" int kvquicktime_read_pascal(kvquicktime_t* file, char* data)
{
  int length = kvquicktime_read_char(file);
  kvqt_read_bytes(file, data, length);
  data[length] = 0;
  return length;
}

extern "C" int kvquicktime_write_char(kvquicktime_t* file, int value)
{
  uint8_t b = (uint8_t)value;
  return kvquicktime_write_data(file, &b, 1, 0);
}

extern "C" int kvquicktime_write_char32(kvquicktime_t* file, const char* string)
{
  return kvquicktime_write_data(file, string, 4, 0);
}

// Stores the low 16 bits, so signed and unsigned values both fit; higher bits are dropped.
extern "C" int kvquicktime_write_int16(kvquicktime_t* file, int value)
{
  uint8_t b[2] = {(uint8_t)(value >> 8), (uint8_t)value};
  return kvquicktime_write_data(file, b, 2, 0);
}

extern "C" int kvquicktime_write_int16_le(kvquicktime_t* file, int value)
{
  uint8_t b[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
  return kvquicktime_write_data(file, b, 2, 0);
}

extern "C" int kvquicktime_write_int24(kvquicktime_t* file, int32_t value)
{
  uint8_t b[3] = {(uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
  return kvquicktime_write_data(file, b, 3, 0);
}

// The 64-bit parameter takes signed and unsigned 32-bit values alike; only the low 32 bits are
// stored.
extern "C" int kvquicktime_write_int32(kvquicktime_t* file, int64_t value)
{
  uint8_t b[4];
  kvqt_put32(b, (uint32_t)value);
  return kvquicktime_write_data(file, b, 4, 0);
}

extern "C" int kvquicktime_write_int32_le(kvquicktime_t* file, int64_t value)
{
  uint8_t b[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
  return kvquicktime_write_data(file, b, 4, 0);
}

extern "C" int kvquicktime_write_int64(kvquicktime_t* file, int64_t value)
{
  uint8_t b[8];
  kvqt_put32(b, (uint32_t)((uint64_t)value >> 32));
  kvqt_put32(b + 4, (uint32_t)value);
  return kvquicktime_write_data(file, b, 8, 0);
}

extern "C" int kvquicktime_write_int64_le(kvquicktime_t* file, int64_t value)
{
  uint8_t b[8];
  // Shifted as unsigned, lowest byte first, so negative values keep their two's complement
  // pattern.
  for (int i = 0; i < 8; i++) b[i] = (uint8_t)((uint64_t)value >> (8 * i));
  return kvquicktime_write_data(file, b, 8, 0);
}

// Fixed-point fields hold what they can (signed or, like sample rates,
// unsigned integer parts): values read from a damaged file
// (NaN, infinities, huge numbers) are written as the nearest such value.
static float fixed_range(float value, float lo, float hi)
{
  // NaN is the one value that differs from itself. It has to be caught here, because both
  // comparisons below are false for it and would let it through.
  if (!(value == value)) return 0.0f;
  return value < lo ? lo : value > hi ? hi : value;
}

// The upper limit of 255.99 keeps the integer part within its byte. A value of 1.5 is written as
// 01 80.
extern "C" int kvquicktime_write_fixed16(kvquicktime_t* file, float value)
{
  value = fixed_range(value, -128.0f, 255.99f);
  int integer = (int)value;
  int fraction = (int)((value - (float)integer) * 256.0f);
  uint8_t b[2] = {(uint8_t)integer, (uint8_t)fraction};
  return kvquicktime_write_data(file, b, 2, 0);
}

// Writes 16.16 fixed point: 44100.25 has the integer part AC44 and the fraction 0.25 * 65536 =
// 4000 in hex, so the bytes are AC 44 40 00.
extern "C" int kvquicktime_write_fixed32(kvquicktime_t* file, float value)
{
  value = fixed_range(value, -32768.0f, 65535.99f);
  int64_t integer = (int64_t)value;
  uint32_t fraction = (uint32_t)((value - (float)integer) * 65536.0f);
  uint8_t b[4];
  kvqt_put32(b, ((uint32_t)(integer & 0xffff) << 16) | (fraction & 0xffff));
  return kvquicktime_write_data(file, b, 4, 0);
}

extern "C" int kvquicktime_write_float32(kvquicktime_t* file, float value)
{
  uint8_t b[4];
  kvquicktime_float_to_bytes(b, value);
  return kvquicktime_write_data(file, b, 4, 0);
}

extern "C" int kvquicktime_write_double64(kvquicktime_t* file, double value)
{
  uint8_t b[8];
  kvquicktime_double_to_bytes(b, value);
  return kvquicktime_write_data(file, b, 8, 0);
}

// The length byte holds at most 255: a longer text is cut there rather than
// written with a length that wraps.
extern "C" int kvquicktime_write_pascal(kvquicktime_t* file, const char* data)
{
  size_t length = strlen(data);
  if (length > 255) length = 255;
  uint8_t n = (uint8_t)length;
  if (!kvquicktime_write_data(file, &n, 1, 0)) return 0;
  // An empty text is complete after its length byte. No empty write is made for it, since
  // kvquicktime_write_data can take that as a request to flush.
  return length ? kvquicktime_write_data(file, data, (int32_t)length, 0) : 1;
}

// Moves Unix time to QuickTime's epoch of 1904, which is 24107 days of 86400 seconds earlier. The
// sum is made in 64 bits and then cut to the 32 bits of the result.
extern "C" uint32_t kvquicktime_current_time(void) { return (uint32_t)((uint64_t)time(nullptr) + 2082844800ull); }

// Asks the file itself through whichever handle is open, the ordinary one first. Bytes still held
// in the write buffer are not included, unlike in total_length. With no open handle the answer is
// 0.
extern "C" int64_t kvquicktime_file_size(kvquicktime_t* file)
{
  int64_t size = 0;
  if (valid(file->fd)) return kvOSGetFileSizeEx(file->fd, &size);
  if (valid(file->direct_fd)) return (int64_t)kvOSGetFileSize(file->direct_fd, nullptr);
  return 0;
}
