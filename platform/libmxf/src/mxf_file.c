/* The file, KLV, partitions, fill, the random index pack and index table
 * segments. */
#define _GNU_SOURCE
#include "mxf.h"
#include "mxf_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* Small writes (partition packs, header sets, index entries: a few bytes
 * each) gather in `buf`; they go out with the next large write (essence)
 * in one call, or alone when the next write does not follow them, at a
 * seek, a skipped fill, truncation or close. A file that can seek is
 * written at explicit offsets (pwrite), so a long fill's zeros past the
 * end of everything written can be skipped instead of written
 * (mxf_file_set_skip_fills): they read back as zeros, as a file's
 * unwritten bytes do, and take no disk. */
#define MXF_WRITE_BUFFER 65536u
/* Counts just the part of a fill that lies past the file's end. A fill of 20000 zeros with 5000 of
   them over existing bytes has 15000 beyond the end, so it is written in full. */
#define MXF_SKIP_FILL 16384u

/* The bytes in buf belong at bufStart and are not yet counted in written or end, so code that
   relies on end flushes first. written stays at or below end; the two differ just while a skipped
   tail is pending. */
struct MXFFile {
  int fd;
  int seekable;   /* the caller may seek */
  int positioned; /* the descriptor takes offsets (a disk or memory file) */
  int skipFills;  /* long fills past the end are skipped, not written */
  /* Holds the errno of the latest failure. Nothing here clears it, so one failed write or seek
     makes every later flush and the close report failure. */
  int err;
  uint8_t minLlen;
  int64_t pos;
  int64_t end;     /* past every byte written or skipped: the file's size */
  int64_t written; /* past every byte on disk: end less a skipped tail */
  /* File offset of buf[0]; it has a meaning just while bufLen is not zero. */
  int64_t bufStart;
  uint32_t bufLen;
  uint8_t buf[MXF_WRITE_BUFFER];
};

/* Both marks can only rise here, so rewriting a partition pack in the middle of the file leaves
   the size alone. */
static void noteWritten(MXFFile* f, int64_t upTo)
{
  if (upTo > f->written) f->written = upTo;
  if (upTo > f->end) f->end = upTo;
}

/* Writes the vector at `at` (a descriptor without offsets: where it
 * stands), moving past what each call took; the bytes that went out in
 * *done. 0 with the error kept when a call fails or takes nothing. */
static int raw_writev(MXFFile* f, struct iovec* v, int count, int64_t at, size_t* done)
{
  *done = 0;
  /* A call may take fewer bytes than it was given, so the loop goes on until the whole vector is
     out. The caller's iovec entries are used up on the way. */
  for (;;) {
    while (count > 0 && !v->iov_len) ++v, --count;
    if (!count) break;
    /* The explicit offset makes the descriptor's own position irrelevant. A pipe has no offsets,
       so its bytes go out in the order of the calls. */
    ssize_t w = f->positioned ? pwritev(f->fd, v, count, (off_t)(at + (int64_t)*done)) : writev(f->fd, v, count);
    if (w < 0 && errno == EINTR) continue;
    /* A call that takes nothing sets no errno, and retrying it could loop forever, so it is
       recorded as a full disk. */
    if (w <= 0) {
      f->err = w < 0 ? errno : ENOSPC;
      /* What went out before the failure is in the file and must count towards its size. */
      noteWritten(f, at + (int64_t)*done);
      return 0;
    }
    *done += (size_t)w;
    /* With parts of 100 and 50 bytes and 120 taken, the first part is used up and the second moves
       on by 20, leaving 30 for the next call. */
    for (size_t left = (size_t)w; left;) {
      const size_t take = left < v->iov_len ? left : v->iov_len;
      v->iov_base = (uint8_t*)v->iov_base + take;
      v->iov_len -= take;
      left -= take;
      if (!v->iov_len) ++v, --count;
    }
  }
  noteWritten(f, at + (int64_t)*done);
  return 1;
}

/* The cast drops const because iovec has no const form; writing just reads the data. */
static int raw_write(MXFFile* f, const uint8_t* data, size_t n, int64_t at)
{
  struct iovec v = {(void*)data, n};
  size_t done;
  return raw_writev(f, &v, 1, at, &done);
}

/* Writes what is gathered; 0 (with the error kept) when that fails. */
static int flush_buffer(MXFFile* f)
{
  if (!f->bufLen) return 1;
  const uint32_t n = f->bufLen;
  /* Emptied before the write, so a failure does not leave the same bytes to be sent again; err
     keeps the failure for later calls. */
  f->bufLen = 0;
  return raw_write(f, f->buf, n, f->bufStart);
}

static mxf_log_func g_log = NULL;

void mxf_set_log(mxf_log_func func) { g_log = func; }

/* Does nothing until a log function is set. Text beyond 1023 characters is cut off. */
void mxf_log_error(const char* fmt, ...)
{
  if (!g_log) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  g_log(3, text);
}


/* ------------------------------------------------------------------------ */

static int wrapFd(int fd, MXFFile** file)
{
  MXFFile* f = (MXFFile*)calloc(1, sizeof *f);
  /* The descriptor belongs to this function from the call on: it ends up in the MXFFile or is
     closed here, so callers must not close it after a failure. */
  if (!f) {
    close(fd);
    return 0;
  }
  f->fd = fd;
  /* lseek fails on a pipe or socket. The two flags start equal, but mxf_file_set_not_seekable
     clears just seekable. */
  f->positioned = f->seekable = lseek(fd, 0, SEEK_CUR) >= 0;
  /* Lengths take at least four bytes unless mxf_file_set_min_llen changes it, so a length field
     keeps its size for values up to 0xFFFFFF. */
  f->minLlen = 4;
  *file = f;
  return 1;
}

int mxf_disk_file_open_new(const char* path, MXFFile** file)
{
  *file = NULL;
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    mxf_log_error("Cannot create '%s': %s\n", path, strerror(errno));
    return 0;
  }
  return wrapFd(fd, file);
}

/* A skipped tail becomes part of the file (as zeros). */
static int extend_to_end(MXFFile* f)
{
  /* Nothing to do unless a fill was skipped at the end and no later write has gone past it. */
  if (f->written >= f->end) return 1;
  /* Growing a file with ftruncate makes the new range read as zeros, which is what the skipped
     fill stands for. */
  if (ftruncate(f->fd, (off_t)f->end) != 0) {
    f->err = errno;
    return 0;
  }
  f->written = f->end;
  return 1;
}

/* Frees the object and clears the caller's pointer even when it returns 0, so a failed close
   cannot be tried again. A null file counts as closed. */
int mxf_file_close(MXFFile** file)
{
  if (!file || !*file) return 1;
  /* The flush comes first because it can move written up to or past end. After an earlier error
     the tail is not extended. */
  int ok = flush_buffer(*file) && (*file)->err == 0 && extend_to_end(*file);
  if (close((*file)->fd) != 0) ok = 0;
  free(*file);
  *file = NULL;
  return ok;
}

/* Includes bytes still gathered in buf, so positions can be noted without a flush. */
int64_t mxf_file_tell(MXFFile* f) { return f->pos; }

/* A reader of the growing file finds every byte given so far. */
int mxf_file_flush(MXFFile* f) { return flush_buffer(f) && f->err == 0 && extend_to_end(f); }

int mxf_file_seek(MXFFile* f, int64_t pos, int whence)
{
  if (!f->seekable) return 0;
  /* Gathered bytes are not in end yet, so SEEK_END would land too early without this flush. */
  if (!flush_buffer(f)) return 0;
  /* An unknown whence gives -1 and fails like a negative target. A target past the end is
     accepted; the file does not grow until something is written there. */
  const int64_t to = whence == SEEK_SET ? pos : whence == SEEK_CUR ? f->pos + pos : whence == SEEK_END ? f->end + pos : -1;
  if (to < 0) {
    f->err = EINVAL;
    return 0;
  }
  f->pos = to;
  return 1;
}

/* Returns n, or 0 on failure with pos unmoved. Up to 16384 bytes are copied into buf, so success
   then means gathered, not written, and a disk error may show up at a later call. */
uint32_t mxf_file_write(MXFFile* f, const uint8_t* data, uint32_t n)
{
  if (n <= MXF_WRITE_BUFFER / 4) {
    /* buf holds a single unbroken run. It is flushed when the new bytes do not start where the run
       ends, or when they would not fit. */
    if (f->bufLen && (f->bufStart + f->bufLen != f->pos || f->bufLen + n > MXF_WRITE_BUFFER) && !flush_buffer(f))
      return 0;
    if (!f->bufLen) f->bufStart = f->pos;
    memcpy(f->buf + f->bufLen, data, n);
    f->bufLen += n;
    f->pos += n;
    return n;
  }
  if (f->bufLen && f->bufStart + f->bufLen != f->pos && !flush_buffer(f)) return 0;
  /* What is gathered goes out in the same call, just before these bytes. */
  struct iovec v[2] = {{f->buf, f->bufLen}, {(void*)data, n}};
  /* The call starts where its first byte belongs: at the gathered run if there is one, otherwise
     at pos. */
  const int64_t at = f->bufLen ? f->bufStart : f->pos;
  const uint32_t gathered = f->bufLen;
  /* This just marks buf as empty. The vector still points at its bytes, so nothing may be gathered
     before raw_writev returns. */
  f->bufLen = 0;
  size_t done;
  if (!raw_writev(f, gathered ? v : v + 1, gathered ? 2 : 1, at, &done)) return 0;
  f->pos += n;
  return n;
}

int mxf_file_is_seekable(MXFFile* f) { return f->seekable; }
/* Seeks are refused from here on and long fills are written out in full, but a positioned
   descriptor still gets its writes at explicit offsets. */
void mxf_file_set_not_seekable(MXFFile* f) { f->seekable = 0; }
void mxf_file_set_skip_fills(MXFFile* f, int skip) { f->skipFills = skip != 0; }

int64_t mxf_file_size(MXFFile* f)
{
  if (!flush_buffer(f)) return -1;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  /* fstat does not see a skipped tail, so the larger of the two is the size. */
  return st.st_size > f->end ? (int64_t)st.st_size : f->end;
}

int mxf_file_truncate(MXFFile* f, int64_t size)
{
  /* Gathered bytes must go out before the cut; flushed later, they could make the file longer
     again. */
  if (!flush_buffer(f)) return 0;
  if (ftruncate(f->fd, (off_t)size) != 0) {
    f->err = errno;
    return 0;
  }
  /* pos is left alone, so a caller that wants to write at the new end must seek there. */
  f->end = f->written = size;
  return 1;
}

int mxf_file_get_errno(MXFFile* f) { return f->err; }
/* Nine is the largest BER length field handled here: one byte for the count and eight for the
   value. */
void mxf_file_set_min_llen(MXFFile* f, uint8_t llen) { f->minLlen = llen < 1 ? 1 : (llen > 9 ? 9 : llen); }
uint8_t mxf_get_min_llen(MXFFile* f) { return f->minLlen; }

/* ------------------------------------------------------------------------
 * KLV */

static int writeAll(MXFFile* f, const uint8_t* p, uint32_t n) { return mxf_file_write(f, p, n) == n; }

int mxf_write_uint8(MXFFile* f, uint8_t v) { return writeAll(f, &v, 1); }

/* MXF stores numbers with the high byte first, whatever the machine's own order: 0x1234 goes out
   as 0x12, 0x34. */
int mxf_write_uint16(MXFFile* f, uint16_t v)
{
  uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
  return writeAll(f, b, 2);
}

int mxf_write_uint32(MXFFile* f, uint32_t v)
{
  uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  return writeAll(f, b, 4);
}

int mxf_write_uint64(MXFFile* f, uint64_t v)
{
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = (uint8_t)(v >> (56 - 8 * i));
  return writeAll(f, b, 8);
}

int mxf_write_int64(MXFFile* f, int64_t v) { return mxf_write_uint64(f, (uint64_t)v); }

int mxf_write_k(MXFFile* f, const mxfKey* key) { return writeAll(f, key->octet, 16); }

/* Gives the size of the whole length field, including its first byte. A length of 300 needs two
   value bytes, so three in all, and a minLlen of 4 raises that to 4. */
uint8_t mxf_ber_size(uint8_t minLlen, uint64_t len)
{
  uint8_t need = 1;
  if (len >= 0x80) {
    /* Stopping at 8 keeps the shift below 64 bits, where it would be undefined. */
    uint8_t bytes = 1;
    while (bytes < 8 && (len >> (8 * bytes))) ++bytes;
    need = (uint8_t)(bytes + 1);
  }
  return need < minLlen ? minLlen : need;
}

uint8_t mxf_get_llen(MXFFile* f, uint64_t len) { return mxf_ber_size(f->minLlen, len); }

/* Writes len into exactly llen bytes, padding with leading zeros: 300 in 4 bytes becomes 0x83,
   0x00, 0x01, 0x2c. Returns 0 and leaves buf untouched when the length does not fit. */
int mxf_write_buffer_fixed_l(uint8_t* buf, uint8_t llen, uint64_t len)
{
  if (llen == 1) {
    if (len >= 0x80) return 0;
    buf[0] = (uint8_t)len;
    return 1;
  }
  if (llen < 2 || llen > 9) return 0;
  /* Nine bytes hold any 64-bit length, and testing that case would need a shift by 64, so it is
     left out. */
  if (llen < 9 && (len >> (8 * (llen - 1)))) return 0;
  buf[0] = (uint8_t)(0x80 | (llen - 1));
  for (int i = 1; i < llen; ++i) buf[i] = (uint8_t)(len >> (8 * (llen - 1 - i)));
  return 1;
}

int mxf_write_fixed_l(MXFFile* f, uint8_t llen, uint64_t len)
{
  uint8_t b[9];
  CHK(mxf_write_buffer_fixed_l(b, llen, len));
  return writeAll(f, b, llen);
}

int mxf_write_l(MXFFile* f, uint64_t len) { return mxf_write_fixed_l(f, mxf_get_llen(f, len), len); }

int mxf_write_kl(MXFFile* f, const mxfKey* key, uint64_t len) { return mxf_write_k(f, key) && mxf_write_l(f, len); }

int mxf_write_local_tag(MXFFile* f, mxfLocalTag tag, uint16_t len)
{
  return mxf_write_uint16(f, tag) && mxf_write_uint16(f, len);
}

int mxf_equals_key(const mxfKey* a, const mxfKey* b) { return memcmp(a->octet, b->octet, 16) == 0; }

void mxf_generate_uuid(mxfUUID* uuid)
{
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? read(fd, uuid->octet, 16) : -1;
  if (fd >= 0) close(fd);
  if (got != 16) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* Used when the random device cannot deliver 16 bytes. The seed mixes the clock with the
       address of the result, and each byte then takes one xorshift step. */
    uint64_t x = (uint64_t)ts.tv_nsec ^ ((uint64_t)ts.tv_sec << 20) ^ (uint64_t)(uintptr_t)uuid;
    for (int i = 0; i < 16; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      uuid->octet[i] = (uint8_t)x;
    }
  }
  /* These two lines set the version to 4 and the variant bits to binary 10, leaving the other 122
     bits as generated. */
  uuid->octet[6] = (uint8_t)((uuid->octet[6] & 0x0F) | 0x40); /* random UUID */
  uuid->octet[8] = (uint8_t)((uuid->octet[8] & 0x3F) | 0x80);
}

void mxf_generate_umid(mxfUMID* umid)
{
  /* The first half of every UMID made here is the same; uniqueness rests on the UUID in the second
     half. */
  static const uint8_t prefix[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                     0x01, 0x01, 0x0f, 0x20, 0x13, 0x00, 0x00, 0x00};
  memcpy(umid->octet, prefix, 16);
  mxfUUID u;
  mxf_generate_uuid(&u);
  memcpy(umid->octet + 16, u.octet, 16);
}

void mxf_get_timestamp_now(mxfTimestamp* t)
{
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  /* The time is UTC, not local. */
  gmtime_r(&ts.tv_sec, &tm);
  /* struct tm counts years from 1900 and months from 0. */
  t->year = (int16_t)(tm.tm_year + 1900);
  t->month = (uint8_t)(tm.tm_mon + 1);
  t->day = (uint8_t)tm.tm_mday;
  t->hour = (uint8_t)tm.tm_hour;
  t->min = (uint8_t)tm.tm_min;
  t->sec = (uint8_t)tm.tm_sec;
  /* Counts steps of 4 milliseconds, 0 to 249, so it fits a byte: half a second is 125. */
  t->qmsec = (uint8_t)(ts.tv_nsec / 4000000);
}

const mxfUMID g_Null_UMID = {{0}};

/* Sends key, length and data without copying the data into buf. llen is a minimum, not a fixed
   size: 0 takes the file's own, and a length that needs more bytes gets them. */
int mxf_write_essence_element(MXFFile* f, const mxfKey* key, uint8_t llen, const uint8_t* data, uint32_t n)
{
  /* Room for a 16-byte key and the longest length field, 9 bytes. */
  uint8_t head[25];
  memcpy(head, key->octet, 16);
  uint8_t l = mxf_ber_size(llen ? llen : f->minLlen, n);
  CHK(mxf_write_buffer_fixed_l(head + 16, l, n));
  if (f->bufLen && f->bufStart + f->bufLen != f->pos) CHK(flush_buffer(f));
  /* What is gathered goes out in the same call, just before the element. */
  const int64_t at = f->bufLen ? f->bufStart : f->pos;
  struct iovec v[3] = {{f->buf, f->bufLen}, {head, (size_t)(16 + l)}, {(void*)data, n}};
  const uint32_t gathered = f->bufLen;
  f->bufLen = 0;
  size_t done;
  const int ok = raw_writev(f, gathered ? v : v + 1, gathered ? 3 : 2, at, &done);
  /* Gathered bytes were added to pos when they were gathered, so they are taken off here. With 100
     gathered and a failure after 130, pos moves by 30; after 60 it does not move. */
  const size_t element = done > gathered ? done - gathered : 0;
  f->pos += (int64_t)(ok ? 16u + l + n : element);
  return ok;
}

/* ------------------------------------------------------------------------
 * Partitions */

const mxfKey g_PartitionPack_prefix = {
    {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00}};
const mxfKey g_PrimerPack_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00}};
const mxfKey g_RandomIndexPack_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00}};
const mxfKey g_KLVFill_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}};
const mxfKey g_KLVFillV1_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}};
const mxfKey g_IndexTableSegment_key = {
    {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}};

/* Octets 13 and 14 carry the kind and the status. mxf_write_partition and mxf_update_partitions
   recognise a footer by octet 13, so the kind must be set before they run. */
void mxf_set_partition_key(MXFPartition* p, MXFPartitionKind kind, MXFPartitionStatus status)
{
  p->key = g_PartitionPack_prefix;
  p->key.octet[13] = (uint8_t)kind;
  p->key.octet[14] = (uint8_t)status;
}

int mxf_create_file_partitions(MXFFilePartitions** list)
{
  *list = (MXFFilePartitions*)calloc(1, sizeof **list);
  return *list != NULL;
}

/* The list owns its partitions, so pointers handed out by the append functions are dead after
   this. */
void mxf_free_file_partitions(MXFFilePartitions** list)
{
  if (!list || !*list) return;
  for (size_t i = 0; i < (*list)->count; ++i) free((*list)->items[i]);
  free((*list)->items);
  free(*list);
  *list = NULL;
}

int mxf_append_new_partition(MXFFilePartitions* list, MXFPartition** out)
{
  MXFPartition** items = (MXFPartition**)mxf_grow_pointers(list->items, list->count, &list->capacity, 8);
  CHK(items);
  /* Stored at once, because realloc may have moved the array and the next allocation can still
     fail. Partitions are separate blocks, so pointers to them survive the move. */
  list->items = items;
  MXFPartition* p = (MXFPartition*)calloc(1, sizeof *p);
  CHK(p);
  p->majorVersion = 1;
  p->minorVersion = 3;
  p->kagSize = 1;
  /* Position 0 is a valid mark, so -1 stands for a mark that has not been set; markEnd refuses it. */
  p->headerMarkInPos = -1;
  p->indexMarkInPos = -1;
  mxf_set_partition_key(p, MXF_HEADER_PARTITION, MXF_OPEN_INCOMPLETE);
  list->items[list->count++] = p;
  *out = p;
  return 1;
}

/* Copies what partitions of one file share. Positions, byte counts, SIDs and the body offset keep
   their fresh values. The key comes along too, so a partition of another kind needs
   mxf_set_partition_key afterwards. */
int mxf_append_new_from_partition(MXFFilePartitions* list, const MXFPartition* src, MXFPartition** out)
{
  CHK(mxf_append_new_partition(list, out));
  MXFPartition* p = *out;
  p->key = src->key;
  p->majorVersion = src->majorVersion;
  p->minorVersion = src->minorVersion;
  p->kagSize = src->kagSize;
  p->operationalPattern = src->operationalPattern;
  p->essenceContainerCount = src->essenceContainerCount;
  memcpy(p->essenceContainers, src->essenceContainers, sizeof p->essenceContainers);
  return 1;
}

/* A label already present counts as success and is not added twice; a new one fails when the array
   is full. */
int mxf_append_partition_esscont_label(MXFPartition* p, const mxfUL* label)
{
  for (uint32_t i = 0; i < p->essenceContainerCount; ++i)
    if (mxf_equals_key(&p->essenceContainers[i], label)) return 1;
  CHK(p->essenceContainerCount < MXF_MAX_ESSENCE_CONTAINERS);
  p->essenceContainers[p->essenceContainerCount++] = *label;
  return 1;
}

/* The 88 bytes are the fixed fields of mxf_write_partition_pack, including the count and item size
   ahead of the labels. Two labels make 120. A field added there must be counted here, or the KLV
   length will be wrong. */
static uint64_t packValueSize(const MXFPartition* p) { return 88 + 16ull * p->essenceContainerCount; }

uint64_t mxf_partition_pack_size(MXFFile* f, const MXFPartition* p)
{
  const uint64_t v = packValueSize(p);
  return 16 + mxf_get_llen(f, v) + v;
}

int mxf_write_partition_pack(MXFFile* f, const MXFPartition* p)
{
  CHK(mxf_write_kl(f, &p->key, packValueSize(p)));
  CHK(mxf_write_uint16(f, p->majorVersion));
  CHK(mxf_write_uint16(f, p->minorVersion));
  CHK(mxf_write_uint32(f, p->kagSize));
  CHK(mxf_write_uint64(f, p->thisPartition));
  CHK(mxf_write_uint64(f, p->previousPartition));
  CHK(mxf_write_uint64(f, p->footerPartition));
  CHK(mxf_write_uint64(f, p->headerByteCount));
  CHK(mxf_write_uint64(f, p->indexByteCount));
  CHK(mxf_write_uint32(f, p->indexSID));
  CHK(mxf_write_uint64(f, p->bodyOffset));
  CHK(mxf_write_uint32(f, p->bodySID));
  CHK(mxf_write_k(f, &p->operationalPattern));
  CHK(mxf_write_uint32(f, p->essenceContainerCount));
  CHK(mxf_write_uint32(f, 16));
  for (uint32_t i = 0; i < p->essenceContainerCount; ++i) CHK(mxf_write_k(f, &p->essenceContainers[i]));
  return 1;
}

/* Takes the current position as the partition's own, so it must be called where the pack belongs.
   Partitions must be written in list order, since previousPartition is read from the entry before. */
int mxf_write_partition(MXFFile* f, MXFFilePartitions* list, MXFPartition* p)
{
  p->thisPartition = (uint64_t)mxf_file_tell(f);
  p->previousPartition = 0;
  for (size_t i = 0; i < list->count; ++i) {
    if (list->items[i] == p) {
      if (i > 0) p->previousPartition = list->items[i - 1]->thisPartition;
      break;
    }
  }
  /* A footer knows its own position now; the other partitions get it from mxf_update_partitions. */
  if (p->key.octet[13] == MXF_FOOTER_PARTITION) p->footerPartition = p->thisPartition;
  return mxf_write_partition_pack(f, p);
}

/* Doubles the capacity when full, so with first at 8 it runs 8, 16, 32. On failure it returns null
   and the old array and capacity stay valid, so the caller must not overwrite its pointer before
   checking. */
void* mxf_grow_pointers(void* items, size_t count, size_t* capacity, size_t first)
{
  if (count < *capacity) return items;
  const size_t cap = *capacity ? *capacity * 2 : first;
  void* grown = realloc(items, cap * sizeof(void*));
  if (grown) *capacity = cap;
  return grown;
}

/* Header and index byte counts: from the mark at their start to here. */
static int markEnd(MXFFile* f, int64_t start, uint64_t* count)
{
  CHK(start >= 0);
  *count = (uint64_t)(mxf_file_tell(f) - start);
  return 1;
}

int mxf_mark_header_start(MXFFile* f, MXFPartition* p)
{
  p->headerMarkInPos = mxf_file_tell(f);
  return 1;
}

int mxf_mark_header_end(MXFFile* f, MXFPartition* p) { return markEnd(f, p->headerMarkInPos, &p->headerByteCount); }

int mxf_mark_index_start(MXFFile* f, MXFPartition* p)
{
  p->indexMarkInPos = mxf_file_tell(f);
  return 1;
}

int mxf_mark_index_end(MXFFile* f, MXFPartition* p) { return markEnd(f, p->indexMarkInPos, &p->indexByteCount); }

/* Rewrites every pack in place once the final values are known, so the file must be seekable. The
   label count and the minimum length size must be as they were at the first write, or a pack would
   change size and run into what follows. */
int mxf_update_partitions(MXFFile* f, MXFFilePartitions* list)
{
  CHK(list->count > 0);
  uint64_t footer = 0;
  MXFPartition* last = list->items[list->count - 1];
  /* Without a footer at the end of the list, every partition records 0. */
  if (last->key.octet[13] == MXF_FOOTER_PARTITION) footer = last->thisPartition;
  const int64_t back = mxf_file_tell(f);
  for (size_t i = 0; i < list->count; ++i) {
    MXFPartition* p = list->items[i];
    p->footerPartition = footer;
    CHK(mxf_file_seek(f, (int64_t)p->thisPartition, SEEK_SET));
    CHK(mxf_write_partition_pack(f, p));
  }
  CHK(mxf_file_seek(f, back, SEEK_SET));
  return 1;
}

/* Lists the partitions' recorded positions, so they must have been written first. For two
   partitions the value is 12 * 2 + 4 = 28 bytes. */
int mxf_write_rip(MXFFile* f, MXFFilePartitions* list)
{
  const uint64_t v = 12ull * list->count + 4;
  const uint8_t llen = mxf_get_llen(f, v);
  CHK(mxf_write_k(f, &g_RandomIndexPack_key));
  CHK(mxf_write_fixed_l(f, llen, v));
  for (size_t i = 0; i < list->count; ++i) {
    CHK(mxf_write_uint32(f, list->items[i]->bodySID));
    CHK(mxf_write_uint64(f, list->items[i]->thisPartition));
  }
  /* The pack ends with its total size, so a reader can find its start from the end of the file.
     With two partitions and a 4-byte length field that is 16 + 4 + 28 = 48. */
  CHK(mxf_write_uint32(f, (uint32_t)(16 + llen + v)));
  return 1;
}

/* ------------------------------------------------------------------------
 * Fill */

uint32_t mxf_min_fill_size(MXFFile* f) { return 16u + f->minLlen; }

/* Writes one fill item that ends exactly at pos. It fails if pos lies behind, or so close that a
   key and length field do not fit. */
int mxf_fill_to_position(MXFFile* f, uint64_t pos)
{
  const int64_t here = mxf_file_tell(f);
  if ((uint64_t)here == pos) return 1;
  CHK((uint64_t)here < pos);
  const uint64_t gap = pos - (uint64_t)here;
  CHK(gap >= mxf_min_fill_size(f));
  /* The length field grows with the fill; find the size that lands on pos. */
  uint8_t llen = f->minLlen;
  while (16u + llen <= gap && mxf_ber_size(f->minLlen, gap - 16u - llen) != llen) ++llen;
  /* Fails when no field size suits the gap. With minLlen 4 and a gap of 100, the field keeps 4
     bytes and v is 80. */
  CHK(16u + llen <= gap);
  const uint64_t v = gap - 16 - llen;
  CHK(mxf_write_k(f, &g_KLVFill_key));
  CHK(mxf_write_fixed_l(f, llen, v));
  /* Zeros over bytes written before (a rewrite); a long run past the
   * file's end is skipped once what comes before it is on disk (a short
   * one costs less gathered with the next write). */
  static const uint8_t zeros[65536];
  uint64_t left = v;
  if (f->skipFills && f->seekable && f->positioned) {
    /* Old bytes under the fill must really be overwritten. If v is 100000 and the file reaches
       20000 bytes past pos, those 20000 zeros are written and 80000 are skipped. */
    const uint64_t over = f->end > f->pos ? (uint64_t)(f->end - f->pos) : 0;
    if (over < v && v - over >= MXF_SKIP_FILL) left = over;
  }
  while (left) {
    uint32_t n = left > sizeof zeros ? (uint32_t)sizeof zeros : (uint32_t)left;
    CHK(writeAll(f, zeros, n));
    left -= n;
  }
  /* True just when a tail was skipped. Raising end but not written records it; a later write
     beyond it, or extend_to_end, makes it part of the file. */
  if ((uint64_t)f->pos < pos) {
    CHK(flush_buffer(f));
    f->pos = (int64_t)pos;
    if (f->pos > f->end) f->end = f->pos;
  }
  return 1;
}

/* Aligns relative to the partition's start, not the file's. With a kagSize of 512 and 500 bytes
   used, 512 is only 12 away, less than the 20-byte minimum fill at minLlen 4, so the target
   becomes 1024. */
int mxf_fill_to_kag(MXFFile* f, const MXFPartition* p)
{
  if (p->kagSize <= 1) return 1;
  const uint64_t rel = (uint64_t)mxf_file_tell(f) - p->thisPartition;
  uint64_t target = (rel + p->kagSize - 1) / p->kagSize * p->kagSize;
  if (target == rel) return 1;
  while (target - rel < mxf_min_fill_size(f)) target += p->kagSize;
  return mxf_fill_to_position(f, p->thisPartition + target);
}

/* ------------------------------------------------------------------------
 * Index table segments */

int mxf_create_index_table_segment(MXFIndexTableSegment** s)
{
  *s = (MXFIndexTableSegment*)calloc(1, sizeof **s);
  CHK(*s);
  mxf_generate_uuid(&(*s)->instanceUID);
  return 1;
}

void mxf_free_index_table_segment(MXFIndexTableSegment** s)
{
  if (!s) return;
  free(*s);
  *s = NULL;
}

int mxf_add_delta_entry(MXFIndexTableSegment* s, int8_t posTableIndex, uint8_t slice, uint32_t elementData)
{
  CHK(s->deltaEntryCount < MXF_MAX_DELTA_ENTRIES);
  MXFDeltaEntry* e = &s->deltaEntries[s->deltaEntryCount++];
  e->posTableIndex = posTableIndex;
  e->slice = slice;
  e->elementData = elementData;
  return 1;
}

/* Each item costs 4 bytes for tag and length plus its value, and must match what the header
   function writes. The fixed items take 90; one delta entry adds 18, and ten index entries without
   slices or pos tables add 122, which makes 230. */
static uint64_t indexValueSize(const MXFIndexTableSegment* s, uint32_t nIndex)
{
  uint64_t v = 20 /* InstanceUID */ + 12 /* rate */ + 12 + 12 /* start, duration */ + 8 /* EUBC */ + 8 + 8 /* SIDs */ +
               5 + 5 /* slice, pos table counts */;
  if (s->deltaEntryCount) v += 4 + 8 + 6ull * s->deltaEntryCount;
  if (nIndex) v += 4 + 8 + (11ull + 4ull * s->sliceCount + 8ull * s->posTableCount) * nIndex;
  return v;
}

uint64_t mxf_index_table_segment_size(MXFFile* f, const MXFIndexTableSegment* s, uint32_t nIndex)
{
  const uint64_t v = indexValueSize(s, nIndex);
  return 16 + mxf_get_llen(f, v) + v;
}

/* The length already covers nIndex index entries, but just their array header is written here. The
   caller must follow with exactly that many entries of the announced size, or the next KLV is
   misplaced. */
int mxf_write_index_table_segment_header(MXFFile* f, const MXFIndexTableSegment* s, uint32_t nIndex)
{
  CHK(mxf_write_kl(f, &g_IndexTableSegment_key, indexValueSize(s, nIndex)));
  CHK(mxf_write_local_tag(f, 0x3c0a, 16) && mxf_write_k(f, &s->instanceUID));
  CHK(mxf_write_local_tag(f, 0x3f0b, 8) && mxf_write_uint32(f, (uint32_t)s->indexEditRate.numerator) &&
      mxf_write_uint32(f, (uint32_t)s->indexEditRate.denominator));
  CHK(mxf_write_local_tag(f, 0x3f0c, 8) && mxf_write_int64(f, s->indexStartPosition));
  CHK(mxf_write_local_tag(f, 0x3f0d, 8) && mxf_write_int64(f, s->indexDuration));
  CHK(mxf_write_local_tag(f, 0x3f05, 4) && mxf_write_uint32(f, s->editUnitByteCount));
  CHK(mxf_write_local_tag(f, 0x3f06, 4) && mxf_write_uint32(f, s->indexSID));
  CHK(mxf_write_local_tag(f, 0x3f07, 4) && mxf_write_uint32(f, s->bodySID));
  CHK(mxf_write_local_tag(f, 0x3f08, 1) && mxf_write_uint8(f, s->sliceCount));
  CHK(mxf_write_local_tag(f, 0x3f0e, 1) && mxf_write_uint8(f, s->posTableCount));
  if (s->deltaEntryCount) {
    /* The 8 covers the count and the entry size; each entry is 6 bytes: index, slice and a 4-byte
       offset value. */
    CHK(mxf_write_local_tag(f, 0x3f09, (uint16_t)(8 + 6 * s->deltaEntryCount)));
    CHK(mxf_write_uint32(f, s->deltaEntryCount) && mxf_write_uint32(f, 6));
    for (uint32_t i = 0; i < s->deltaEntryCount; ++i) {
      CHK(mxf_write_uint8(f, (uint8_t)s->deltaEntries[i].posTableIndex));
      CHK(mxf_write_uint8(f, s->deltaEntries[i].slice));
      CHK(mxf_write_uint32(f, s->deltaEntries[i].elementData));
    }
  }
  if (nIndex) CHK(mxf_jp2k_write_index_entry_array_header(f, s->sliceCount, s->posTableCount, nIndex));
  return 1;
}

int mxf_jp2k_write_index_entry_array_header(MXFFile* f, uint8_t sliceCount, uint8_t posTableCount, uint32_t numEntries)
{
  /* An entry has 11 fixed bytes, the same that mxf_write_index_entry writes before its slice
     offsets. A thousand such entries without slices give a length of 11008, which still fits 16
     bits. */
  const uint32_t entry = 11u + 4u * sliceCount + 8u * posTableCount;
  const uint64_t len = 8ull + (uint64_t)entry * numEntries;
  /* Local lengths are 16-bit; a longer array says 0xFFFF and readers
   * take the count. */
  CHK(mxf_write_local_tag(f, 0x3f0a, len > 0xFFFF ? 0xFFFF : (uint16_t)len));
  CHK(mxf_write_uint32(f, numEntries) && mxf_write_uint32(f, entry));
  return 1;
}

/* e's sliceCount must equal the one in the segment header, since readers step through the array by
   the size given there. */
int mxf_write_index_entry(MXFFile* f, const MXFIndexEntry* e)
{
  CHK(mxf_write_uint8(f, (uint8_t)e->temporalOffset));
  CHK(mxf_write_uint8(f, (uint8_t)e->keyFrameOffset));
  CHK(mxf_write_uint8(f, e->flags));
  CHK(mxf_write_uint64(f, e->streamOffset));
  /* Keeps the loop inside sliceOffset. */
  CHK(e->sliceCount <= MXF_MAX_SLICES);
  for (uint8_t i = 0; i < e->sliceCount; ++i) CHK(mxf_write_uint32(f, e->sliceOffset[i]));
  return 1;
}

/* ------------------------------------------------------------------------
 * Labels */

#define SMPTE_L(v, a, b, c, d, e, f, g, h) \
  {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, v, a, b, c, d, e, f, g, h}}
/* SMPTE_L supplies the seven leading bytes these labels share; v becomes the eighth byte and the
   other arguments the last eight. */
const mxfUL g_OP1a_qq09_label = SMPTE_L(0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00);
const mxfUL g_GCMultipleWrappings_label = SMPTE_L(0x03, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x7f, 0x01, 0x00);
const mxfUL g_UncFrameWrapped_label = SMPTE_L(0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x05, 0x7f, 0x01);
const mxfUL g_BWFFrameWrapped_label = SMPTE_L(0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00);
const mxfUL g_AES3FrameWrapped_label = SMPTE_L(0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x03, 0x00);
const mxfUL g_ANCFrameWrapped_label = SMPTE_L(0x09, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0e, 0x00, 0x00);
const mxfUL g_UYVY422_8bit_coding_label = SMPTE_L(0x0a, 0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01);
const mxfUL g_PictureDataDef_label = SMPTE_L(0x01, 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00);
const mxfUL g_SoundDataDef_label = SMPTE_L(0x01, 0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00);
const mxfUL g_DataDataDef_label = SMPTE_L(0x01, 0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00);
const mxfUL g_TimecodeDataDef_label = SMPTE_L(0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00);

/* ------------------------------------------------------------------------
 * Create-new files and files in memory (the mxflib layer's file object) */

int mxf_disk_file_create_new(const char* path, MXFFile** file)
{
  *file = NULL;
  /* O_EXCL makes this fail when the path already exists, where mxf_disk_file_open_new would empty
     the file. */
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    mxf_log_error("Cannot create '%s': %s\n", path, strerror(errno));
    return 0;
  }
  return wrapFd(fd, file);
}

int mxf_mem_file_open_new(MXFFile** file)
{
  *file = NULL;
  /* The memory file takes seeks and offsets like a disk file, so all the code above works on it
     unchanged. Its contents go when the last descriptor or mapping is closed. */
  int fd = memfd_create("mxf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  return wrapFd(fd, file);
}

/* Returns the number of bytes delivered, which is below n when the range runs past the end. pread
   leaves pos alone, so reading back does not disturb writing. With 1000 bytes on disk and end at
   5000, 600 bytes from 800 are 200 read and 400 zeros. */
uint32_t mxf_file_read_back(MXFFile* f, int64_t pos, uint8_t* dst, uint32_t n)
{
  if (!flush_buffer(f)) return 0;
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = pread(f->fd, dst + done, n - done, (off_t)(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += (uint32_t)r;
  }
  /* A skipped tail reads as the zeros it stands for. */
  while (done < n && pos + done < f->end) dst[done++] = 0;
  return done;
}
