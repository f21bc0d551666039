/* MXF write library: the file, KLV with BER lengths, partition packs, the
 * primer and header metadata over a small data model of SMPTE 377-1 sets,
 * index table segments, fill items and the random index pack.
 *
 * Functions answer 1 on success and 0 on failure (a failed system call
 * keeps its errno in mxf_file_get_errno). Every value is written
 * big-endian, as MXF stores it. A header rewrite keeps the size of the
 * first write or fails; items that are set again keep their slot. */
#ifndef LUMRIX_LIBMXF_MXF_H
#define LUMRIX_LIBMXF_MXF_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct { uint8_t octet[16]; } mxfKey;
typedef mxfKey mxfUL;
typedef mxfKey mxfUUID;
typedef struct { uint8_t octet[32]; } mxfUMID;
typedef struct { int32_t numerator; int32_t denominator; } mxfRational;
typedef struct { int16_t year; uint8_t month, day, hour, min, sec, qmsec; } mxfTimestamp;
typedef int64_t mxfLength;
typedef int64_t mxfPosition;
typedef uint16_t mxfLocalTag;

/* ------------------------------------------------------------------------
 * Logging: one callback; null discards. Failures are logged as
 * "'%s' failed, in %s:%d". */
typedef void (*mxf_log_func)(int level, const char* text);
void mxf_set_log(mxf_log_func func);
void mxf_log_error(const char* fmt, ...);

/* ------------------------------------------------------------------------
 * File */
typedef struct MXFFile MXFFile;

int mxf_disk_file_open_new(const char* path, MXFFile** file);
/* Creates the file only when it does not exist (an existing one is left
 * untouched and the call fails). */
int mxf_disk_file_create_new(const char* path, MXFFile** file);
/* A file in memory, for encoding KLV into a buffer; mxf_file_read_back
 * copies out what was written. */
int mxf_mem_file_open_new(MXFFile** file);
uint32_t mxf_file_read_back(MXFFile* file, int64_t pos, uint8_t* dst, uint32_t n);
int mxf_file_close(MXFFile** file); /* 0 when the last writes failed */
int64_t mxf_file_tell(MXFFile* file);
int mxf_file_flush(MXFFile* file); /* what is gathered to the file; 0 when that fails */
int mxf_file_seek(MXFFile* file, int64_t pos, int whence);
/* Bytes written; fewer than n after a failure. */
uint32_t mxf_file_write(MXFFile* file, const uint8_t* data, uint32_t n);
int mxf_file_is_seekable(MXFFile* file);
void mxf_file_set_not_seekable(MXFFile* file);
/* Long fills past the end of everything written are skipped instead of
 * written (a seekable file only): the file reads the same, its fill takes
 * no disk, and a full disk is met at the next bytes that are not fill.
 * Off unless set. */
void mxf_file_set_skip_fills(MXFFile* file, int skip);
int64_t mxf_file_size(MXFFile* file);
int mxf_file_truncate(MXFFile* file, int64_t size);
int mxf_file_get_errno(MXFFile* file);
void mxf_file_set_min_llen(MXFFile* file, uint8_t llen);
uint8_t mxf_get_min_llen(MXFFile* file);

/* ------------------------------------------------------------------------
 * KLV */
int mxf_write_uint8(MXFFile* f, uint8_t v);
int mxf_write_uint16(MXFFile* f, uint16_t v);
int mxf_write_uint32(MXFFile* f, uint32_t v);
int mxf_write_uint64(MXFFile* f, uint64_t v);
int mxf_write_int64(MXFFile* f, int64_t v);
int mxf_write_k(MXFFile* f, const mxfKey* key);
/* BER length in the file's minimum length size or more. */
int mxf_write_l(MXFFile* f, uint64_t len);
int mxf_write_fixed_l(MXFFile* f, uint8_t llen, uint64_t len);
int mxf_write_kl(MXFFile* f, const mxfKey* key, uint64_t len);
int mxf_write_local_tag(MXFFile* f, mxfLocalTag tag, uint16_t len);
/* Bytes a BER length of len takes with at least min_llen bytes. */
uint8_t mxf_get_llen(MXFFile* f, uint64_t len);
uint8_t mxf_ber_size(uint8_t min_llen, uint64_t len);
/* A BER length of llen bytes (1 short form; 2-9 long form) into buf. */
int mxf_write_buffer_fixed_l(uint8_t* buf, uint8_t llen, uint64_t len);

int mxf_equals_key(const mxfKey* a, const mxfKey* b);
void mxf_generate_uuid(mxfUUID* uuid);
void mxf_generate_umid(mxfUMID* umid);
void mxf_get_timestamp_now(mxfTimestamp* ts);
extern const mxfUMID g_Null_UMID;

/* ------------------------------------------------------------------------
 * Essence elements: one write of key, length and the caller's bytes. */
int mxf_write_essence_element(MXFFile* f, const mxfKey* key, uint8_t llen, const uint8_t* data, uint32_t n);

/* ------------------------------------------------------------------------
 * Partitions */
#define MXF_MAX_ESSENCE_CONTAINERS 16

typedef enum {
  MXF_HEADER_PARTITION = 0x02,
  MXF_BODY_PARTITION = 0x03,
  MXF_FOOTER_PARTITION = 0x04
} MXFPartitionKind;

typedef enum {
  MXF_OPEN_INCOMPLETE = 0x01,
  MXF_CLOSED_INCOMPLETE = 0x02,
  MXF_OPEN_COMPLETE = 0x03,
  MXF_CLOSED_COMPLETE = 0x04
} MXFPartitionStatus;

typedef struct MXFPartition {
  mxfKey key;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint32_t kagSize;
  uint64_t thisPartition;
  uint64_t previousPartition;
  uint64_t footerPartition;
  uint64_t headerByteCount;
  uint64_t indexByteCount;
  uint32_t indexSID;
  uint64_t bodyOffset;
  uint32_t bodySID;
  mxfUL operationalPattern;
  uint32_t essenceContainerCount;
  mxfUL essenceContainers[MXF_MAX_ESSENCE_CONTAINERS];
  /* Marks set while writing the header metadata and index. */
  int64_t headerMarkInPos;
  int64_t indexMarkInPos;
} MXFPartition;

typedef struct MXFFilePartitions {
  MXFPartition** items;
  size_t count;
  size_t capacity;
} MXFFilePartitions;

void mxf_set_partition_key(MXFPartition* p, MXFPartitionKind kind, MXFPartitionStatus status);
int mxf_create_file_partitions(MXFFilePartitions** list);
void mxf_free_file_partitions(MXFFilePartitions** list);
int mxf_append_new_partition(MXFFilePartitions* list, MXFPartition** p);
/* Copies key, versions, KAG, OP and labels; SIDs and BodyOffset start at 0. */
int mxf_append_new_from_partition(MXFFilePartitions* list, const MXFPartition* src, MXFPartition** p);
int mxf_append_partition_esscont_label(MXFPartition* p, const mxfUL* label);
/* Bytes of a pack with this partition's labels, key and length included. */
uint64_t mxf_partition_pack_size(MXFFile* f, const MXFPartition* p);
/* Sets ThisPartition (the file position) and PreviousPartition (the
 * partition before in the list), then writes. */
int mxf_write_partition(MXFFile* f, MXFFilePartitions* list, MXFPartition* p);
/* Writes the pack as it stands at the current position (no fields set). */
int mxf_write_partition_pack(MXFFile* f, const MXFPartition* p);
int mxf_mark_header_start(MXFFile* f, MXFPartition* p);
int mxf_mark_header_end(MXFFile* f, MXFPartition* p);
int mxf_mark_index_start(MXFFile* f, MXFPartition* p);
int mxf_mark_index_end(MXFFile* f, MXFPartition* p);
/* Rewrites every pack in place with FooterPartition set from the list's
 * footer (its last partition when that is a footer). */
int mxf_update_partitions(MXFFile* f, MXFFilePartitions* list);
int mxf_write_rip(MXFFile* f, MXFFilePartitions* list);

extern const mxfKey g_PartitionPack_prefix;
extern const mxfKey g_PrimerPack_key;
extern const mxfKey g_RandomIndexPack_key;
extern const mxfKey g_KLVFill_key;
extern const mxfKey g_KLVFillV1_key;
extern const mxfKey g_IndexTableSegment_key;

/* ------------------------------------------------------------------------
 * Fill */
/* Fills from the current position to pos (a gap below 17 + min llen bytes
 * fails). */
int mxf_fill_to_position(MXFFile* f, uint64_t pos);
/* Fills to the next multiple of the partition's KAG, counted from the
 * partition's start (nothing when already there). */
int mxf_fill_to_kag(MXFFile* f, const MXFPartition* p);
/* Smallest fill item this file can write. */
uint32_t mxf_min_fill_size(MXFFile* f);

/* ------------------------------------------------------------------------
 * Data model: the sets and items of the baseline, by key. */
typedef enum {
  MXF_T_UINT8, MXF_T_UINT16, MXF_T_UINT32, MXF_T_UINT64, MXF_T_INT32, MXF_T_INT64, MXF_T_BOOLEAN,
  MXF_T_RATIONAL, MXF_T_TIMESTAMP, MXF_T_UL, MXF_T_UUID, MXF_T_UMID, MXF_T_UTF16,
  MXF_T_STRONGREF, MXF_T_WEAKREF, MXF_T_ARRAY, MXF_T_BYTES
} MXFItemType;

typedef struct MXFItemDef {
  const char* set;
  const char* name;
  mxfLocalTag tag;
  MXFItemType type;
  mxfKey key;
} MXFItemDef;

typedef struct MXFSetDef {
  const char* name;
  mxfKey key;
} MXFSetDef;

#define MXF_SET_LIST(X) \
  X(Preface, 0x2f) X(Identification, 0x30) X(ContentStorage, 0x18) X(EssenceContainerData, 0x23) \
  X(MaterialPackage, 0x36) X(SourcePackage, 0x37) X(Track, 0x3b) X(Sequence, 0x0f) X(SourceClip, 0x11) \
  X(TimecodeComponent, 0x14) X(MultipleDescriptor, 0x44) X(CDCIEssenceDescriptor, 0x28) \
  X(RGBAEssenceDescriptor, 0x29) X(GenericSoundEssenceDescriptor, 0x42) X(WaveAudioDescriptor, 0x48) \
  X(AES3AudioDescriptor, 0x47) X(MPEGVideoDescriptor, 0x51) X(GenericPictureEssenceDescriptor, 0x27) \
  X(StaticTrack, 0x3a) X(EventTrack, 0x39) X(Filler, 0x09) X(GenericDataEssenceDescriptor, 0x43) \
  X(ANCDataDescriptor, 0x5c) X(VBIDataDescriptor, 0x5b) X(DMSegment, 0x41) X(NetworkLocator, 0x32) \
  X(TextLocator, 0x33)

#define MXF_SET_DECL(n, b) extern const mxfKey g_##n##_set_key;
MXF_SET_LIST(MXF_SET_DECL)
#undef MXF_SET_DECL
#define MXF_SET_K(n) g_##n##_set_key

/* Items, by the set that introduces them (derived sets use their parents'
 * items: a CDCI descriptor takes FileDescriptor and GenericPicture items). */
#define MXF_ITEM_LIST(X) \
  X(InterchangeObject, InstanceUID, 0x3c0a, UUID, 0x01, 0x01, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01) \
  X(Preface, LastModifiedDate, 0x3b02, TIMESTAMP, 0x07, 0x02, 0x01, 0x10, 0x02, 0x04, 0x00, 0x00, 0x02) \
  X(Preface, ByteOrder, 0x3b01, UINT16, 0x03, 0x01, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01) \
  X(Preface, Version, 0x3b05, UINT16, 0x03, 0x01, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00, 0x02) \
  X(Preface, ObjectModelVersion, 0x3b07, UINT32, 0x03, 0x01, 0x02, 0x01, 0x04, 0x00, 0x00, 0x00, 0x02) \
  X(Preface, PrimaryPackage, 0x3b08, WEAKREF, 0x06, 0x01, 0x01, 0x04, 0x01, 0x08, 0x00, 0x00, 0x04) \
  X(Preface, Identifications, 0x3b06, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x06, 0x04, 0x00, 0x00, 0x02) \
  X(Preface, ContentStorage, 0x3b03, STRONGREF, 0x06, 0x01, 0x01, 0x04, 0x02, 0x01, 0x00, 0x00, 0x02) \
  X(Preface, OperationalPattern, 0x3b09, UL, 0x01, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x05) \
  X(Preface, EssenceContainers, 0x3b0a, ARRAY, 0x01, 0x02, 0x02, 0x10, 0x02, 0x01, 0x00, 0x00, 0x05) \
  X(Preface, DMSchemes, 0x3b0b, ARRAY, 0x01, 0x02, 0x02, 0x10, 0x02, 0x02, 0x00, 0x00, 0x05) \
  X(Identification, ThisGenerationUID, 0x3c09, UUID, 0x05, 0x20, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02) \
  X(Identification, CompanyName, 0x3c01, UTF16, 0x05, 0x20, 0x07, 0x01, 0x02, 0x01, 0x00, 0x00, 0x02) \
  X(Identification, ProductName, 0x3c02, UTF16, 0x05, 0x20, 0x07, 0x01, 0x03, 0x01, 0x00, 0x00, 0x02) \
  X(Identification, VersionString, 0x3c04, UTF16, 0x05, 0x20, 0x07, 0x01, 0x05, 0x01, 0x00, 0x00, 0x02) \
  X(Identification, ProductUID, 0x3c05, UUID, 0x05, 0x20, 0x07, 0x01, 0x07, 0x00, 0x00, 0x00, 0x02) \
  X(Identification, ModificationDate, 0x3c06, TIMESTAMP, 0x07, 0x02, 0x01, 0x10, 0x02, 0x03, 0x00, 0x00, 0x02) \
  X(Identification, Platform, 0x3c08, UTF16, 0x05, 0x20, 0x07, 0x01, 0x06, 0x01, 0x00, 0x00, 0x02) \
  X(ContentStorage, Packages, 0x1901, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x05, 0x01, 0x00, 0x00, 0x02) \
  X(ContentStorage, EssenceContainerData, 0x1902, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x05, 0x02, 0x00, 0x00, 0x02) \
  X(EssenceContainerData, LinkedPackageUID, 0x2701, UMID, 0x06, 0x01, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x02) \
  X(EssenceContainerData, IndexSID, 0x3f06, UINT32, 0x01, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x04) \
  X(EssenceContainerData, BodySID, 0x3f07, UINT32, 0x01, 0x03, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04) \
  X(GenericPackage, PackageUID, 0x4401, UMID, 0x01, 0x01, 0x15, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPackage, Name, 0x4402, UTF16, 0x01, 0x03, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPackage, PackageCreationDate, 0x4405, TIMESTAMP, 0x07, 0x02, 0x01, 0x10, 0x01, 0x03, 0x00, 0x00, 0x02) \
  X(GenericPackage, PackageModifiedDate, 0x4404, TIMESTAMP, 0x07, 0x02, 0x01, 0x10, 0x02, 0x05, 0x00, 0x00, 0x02) \
  X(GenericPackage, Tracks, 0x4403, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x06, 0x05, 0x00, 0x00, 0x02) \
  X(SourcePackage, Descriptor, 0x4701, STRONGREF, 0x06, 0x01, 0x01, 0x04, 0x02, 0x03, 0x00, 0x00, 0x02) \
  X(GenericTrack, TrackID, 0x4801, UINT32, 0x01, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(GenericTrack, TrackNumber, 0x4804, UINT32, 0x01, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(GenericTrack, TrackName, 0x4802, UTF16, 0x01, 0x07, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02) \
  X(GenericTrack, Sequence, 0x4803, STRONGREF, 0x06, 0x01, 0x01, 0x04, 0x02, 0x04, 0x00, 0x00, 0x02) \
  X(Track, EditRate, 0x4b01, RATIONAL, 0x05, 0x30, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(Track, Origin, 0x4b02, INT64, 0x07, 0x02, 0x01, 0x03, 0x01, 0x03, 0x00, 0x00, 0x02) \
  X(StructuralComponent, DataDefinition, 0x0201, UL, 0x04, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(StructuralComponent, Duration, 0x0202, INT64, 0x07, 0x02, 0x02, 0x01, 0x01, 0x03, 0x00, 0x00, 0x02) \
  X(Sequence, StructuralComponents, 0x1001, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x06, 0x09, 0x00, 0x00, 0x02) \
  X(SourceClip, StartPosition, 0x1201, INT64, 0x07, 0x02, 0x01, 0x03, 0x01, 0x04, 0x00, 0x00, 0x02) \
  X(SourceClip, SourcePackageID, 0x1101, UMID, 0x06, 0x01, 0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x02) \
  X(SourceClip, SourceTrackID, 0x1102, UINT32, 0x06, 0x01, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x02) \
  X(TimecodeComponent, RoundedTimecodeBase, 0x1502, UINT16, 0x04, 0x04, 0x01, 0x01, 0x02, 0x06, 0x00, 0x00, 0x02) \
  X(TimecodeComponent, StartTimecode, 0x1501, INT64, 0x07, 0x02, 0x01, 0x03, 0x01, 0x05, 0x00, 0x00, 0x02) \
  X(TimecodeComponent, DropFrame, 0x1503, BOOLEAN, 0x04, 0x04, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01) \
  X(GenericDescriptor, Locators, 0x2f01, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x06, 0x03, 0x00, 0x00, 0x02) \
  X(NetworkLocator, URLString, 0x4001, UTF16, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01) \
  X(FileDescriptor, LinkedTrackID, 0x3006, UINT32, 0x06, 0x01, 0x01, 0x03, 0x05, 0x00, 0x00, 0x00, 0x05) \
  X(FileDescriptor, SampleRate, 0x3001, RATIONAL, 0x04, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01) \
  X(FileDescriptor, ContainerDuration, 0x3002, INT64, 0x04, 0x06, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01) \
  X(FileDescriptor, EssenceContainer, 0x3004, UL, 0x06, 0x01, 0x01, 0x04, 0x01, 0x02, 0x00, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, SignalStandard, 0x3215, UINT8, 0x04, 0x05, 0x01, 0x13, 0x00, 0x00, 0x00, 0x00, 0x05) \
  X(GenericPictureEssenceDescriptor, FrameLayout, 0x320c, UINT8, 0x04, 0x01, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, StoredWidth, 0x3203, UINT32, 0x04, 0x01, 0x05, 0x02, 0x02, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, StoredHeight, 0x3202, UINT32, 0x04, 0x01, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, DisplayWidth, 0x3209, UINT32, 0x04, 0x01, 0x05, 0x01, 0x0c, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, DisplayHeight, 0x3208, UINT32, 0x04, 0x01, 0x05, 0x01, 0x0b, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, AspectRatio, 0x320e, RATIONAL, 0x04, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, VideoLineMap, 0x320d, ARRAY, 0x04, 0x01, 0x03, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, FieldDominance, 0x3212, UINT8, 0x04, 0x01, 0x03, 0x01, 0x06, 0x00, 0x00, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, PictureEssenceCoding, 0x3201, UL, 0x04, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, SampledHeight, 0x3204, UINT32, 0x04, 0x01, 0x05, 0x01, 0x07, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, SampledWidth, 0x3205, UINT32, 0x04, 0x01, 0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, SampledXOffset, 0x3206, INT32, 0x04, 0x01, 0x05, 0x01, 0x09, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, SampledYOffset, 0x3207, INT32, 0x04, 0x01, 0x05, 0x01, 0x0a, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, DisplayXOffset, 0x320a, INT32, 0x04, 0x01, 0x05, 0x01, 0x0d, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, DisplayYOffset, 0x320b, INT32, 0x04, 0x01, 0x05, 0x01, 0x0e, 0x00, 0x00, 0x00, 0x01) \
  X(GenericPictureEssenceDescriptor, StoredF2Offset, 0x3216, INT32, 0x04, 0x01, 0x03, 0x02, 0x08, 0x00, 0x00, 0x00, 0x05) \
  X(GenericPictureEssenceDescriptor, DisplayF2Offset, 0x3217, INT32, 0x04, 0x01, 0x03, 0x02, 0x07, 0x00, 0x00, 0x00, 0x05) \
  X(GenericPictureEssenceDescriptor, CaptureGamma, 0x3210, UL, 0x04, 0x01, 0x02, 0x01, 0x01, 0x01, 0x02, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, ImageAlignmentOffset, 0x3211, UINT32, 0x04, 0x18, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, ImageStartOffset, 0x3213, UINT32, 0x04, 0x18, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(GenericPictureEssenceDescriptor, ImageEndOffset, 0x3214, UINT32, 0x04, 0x18, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(RGBAEssenceDescriptor, PixelLayout, 0x3401, BYTES, 0x04, 0x01, 0x05, 0x03, 0x06, 0x00, 0x00, 0x00, 0x02) \
  X(CDCIEssenceDescriptor, ComponentDepth, 0x3301, UINT32, 0x04, 0x01, 0x05, 0x03, 0x0a, 0x00, 0x00, 0x00, 0x02) \
  X(CDCIEssenceDescriptor, HorizontalSubsampling, 0x3302, UINT32, 0x04, 0x01, 0x05, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01) \
  X(CDCIEssenceDescriptor, VerticalSubsampling, 0x3308, UINT32, 0x04, 0x01, 0x05, 0x01, 0x10, 0x00, 0x00, 0x00, 0x02) \
  X(CDCIEssenceDescriptor, ColorSiting, 0x3303, UINT8, 0x04, 0x01, 0x05, 0x01, 0x06, 0x00, 0x00, 0x00, 0x01) \
  X(CDCIEssenceDescriptor, BlackRefLevel, 0x3304, UINT32, 0x04, 0x01, 0x05, 0x03, 0x03, 0x00, 0x00, 0x00, 0x01) \
  X(CDCIEssenceDescriptor, WhiteRefLevel, 0x3305, UINT32, 0x04, 0x01, 0x05, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01) \
  X(CDCIEssenceDescriptor, ColorRange, 0x3306, UINT32, 0x04, 0x01, 0x05, 0x03, 0x05, 0x00, 0x00, 0x00, 0x02) \
  X(GenericSoundEssenceDescriptor, AudioSamplingRate, 0x3d03, RATIONAL, 0x04, 0x02, 0x03, 0x01, 0x01, 0x01, 0x00, 0x00, 0x05) \
  X(GenericSoundEssenceDescriptor, Locked, 0x3d02, BOOLEAN, 0x04, 0x02, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00, 0x04) \
  X(GenericSoundEssenceDescriptor, AudioRefLevel, 0x3d04, UINT8, 0x04, 0x02, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01) \
  X(GenericSoundEssenceDescriptor, ChannelCount, 0x3d07, UINT32, 0x04, 0x02, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00, 0x05) \
  X(GenericSoundEssenceDescriptor, QuantizationBits, 0x3d01, UINT32, 0x04, 0x02, 0x03, 0x03, 0x04, 0x00, 0x00, 0x00, 0x04) \
  X(GenericSoundEssenceDescriptor, SoundEssenceCoding, 0x3d06, UL, 0x04, 0x02, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02) \
  X(WaveAudioDescriptor, BlockAlign, 0x3d0a, UINT16, 0x04, 0x02, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x05) \
  X(WaveAudioDescriptor, AvgBps, 0x3d09, UINT32, 0x04, 0x02, 0x03, 0x03, 0x05, 0x00, 0x00, 0x00, 0x05) \
  X(AES3AudioDescriptor, ChannelStatusMode, 0x3d10, BYTES, 0x04, 0x02, 0x05, 0x01, 0x02, 0x00, 0x00, 0x00, 0x05) \
  X(AES3AudioDescriptor, FixedChannelStatusData, 0x3d11, BYTES, 0x04, 0x02, 0x05, 0x01, 0x03, 0x00, 0x00, 0x00, 0x05) \
  X(MultipleDescriptor, SubDescriptorUIDs, 0x3f01, ARRAY, 0x06, 0x01, 0x01, 0x04, 0x06, 0x0b, 0x00, 0x00, 0x04) \
  X(MPEGVideoDescriptor, SingleSequence, 0x8101, BOOLEAN, 0x04, 0x01, 0x06, 0x02, 0x01, 0x02, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, ConstantBFrames, 0x8102, BOOLEAN, 0x04, 0x01, 0x06, 0x02, 0x01, 0x03, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, CodedContentType, 0x8103, UINT8, 0x04, 0x01, 0x06, 0x02, 0x01, 0x04, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, LowDelay, 0x8104, BOOLEAN, 0x04, 0x01, 0x06, 0x02, 0x01, 0x05, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, ClosedGOP, 0x8105, BOOLEAN, 0x04, 0x01, 0x06, 0x02, 0x01, 0x06, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, IdenticalGOP, 0x8106, BOOLEAN, 0x04, 0x01, 0x06, 0x02, 0x01, 0x07, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, MaxGOP, 0x8107, UINT16, 0x04, 0x01, 0x06, 0x02, 0x01, 0x08, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, BPictureCount, 0x8108, UINT16, 0x04, 0x01, 0x06, 0x02, 0x01, 0x09, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, ProfileAndLevel, 0x8109, UINT8, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0a, 0x00, 0x00, 0x05) \
  X(MPEGVideoDescriptor, BitRate, 0x810a, UINT32, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0b, 0x00, 0x00, 0x05)

#define MXF_ITEM_DECL(s, n, tag, t, b8, b9, b10, b11, b12, b13, b14, b15, v) extern const mxfKey g_##s##_##n##_item_key;
MXF_ITEM_LIST(MXF_ITEM_DECL)
#undef MXF_ITEM_DECL
#define MXF_ITEM_K(s, n) g_##s##_##n##_item_key

typedef struct MXFDataModel MXFDataModel;
int mxf_load_data_model(MXFDataModel** dm);
int mxf_finalise_data_model(MXFDataModel* dm);
void mxf_free_data_model(MXFDataModel** dm);
/* The baseline's item of this key, or one registered in dm (which may be
 * null: the baseline only). */
const MXFItemDef* mxf_find_item_def(const MXFDataModel* dm, const mxfKey* key);
/* Extensions, between loading and finalising: a set derived from
 * `parent`, an item of a set (baseline or registered). An item tag of
 * 0x0000 is dynamic: the model gives it one of its own from 0xffff down.
 * An item registered again for another set keeps its first definition.
 * Fails (logged) once finalised, for an unknown set, or a key known with
 * another type. The names are kept by pointer. */
int mxf_register_set_def(MXFDataModel* dm, const char* name, const mxfKey* parent, const mxfKey* key);
int mxf_register_item_def(MXFDataModel* dm, const char* name, const mxfKey* set, const mxfKey* key, mxfLocalTag tag,
                          MXFItemType type);
/* The HDCAM extension (its Filler component is in the set list above):
 * SMPTE ST 381-2's MPEG-4 Visual sub-descriptor, linked from CDCI and RGBA
 * descriptors. */
#define MXF_HDCAM_ITEM_LIST(X) \
  X(SingleSequence, 0x02, BOOLEAN) X(ConstantBVOPs, 0x03, BOOLEAN) X(CodedContentType, 0x04, UINT8) \
  X(LowDelay, 0x05, BOOLEAN) X(ClosedGOV, 0x06, BOOLEAN) X(IdenticalGOV, 0x07, BOOLEAN) X(MaxGOV, 0x08, UINT16) \
  X(BVOPCount, 0x09, UINT16) X(ProfileLevel, 0x0a, UINT8) X(BitRate, 0x0b, UINT32)
#define MXF_HDCAM_ITEM_DECL(n, b, t) extern const mxfKey g_MPEG4SubDescriptor_##n##_item_key;
MXF_HDCAM_ITEM_LIST(MXF_HDCAM_ITEM_DECL)
#undef MXF_HDCAM_ITEM_DECL
extern const mxfKey g_MPEG4SubDescriptor_set_key;
extern const mxfKey g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key;
int mxf_hdcam_load_extensions(MXFDataModel* dm);
/* SMPTE ST 381-3's AVC sub-descriptor, linked from CDCI and RGBA
 * descriptors by the same SubDescriptors item; its items take dynamic
 * tags. */
#define MXF_AVC_ITEM_LIST(X) \
  X(AVCConstantBPictureFlag, 0x03, BOOLEAN) X(AVCCodedContentKind, 0x04, UINT8) \
  X(AVCClosedGOPIndicator, 0x06, BOOLEAN) X(AVCIdenticalGOPIndicator, 0x07, BOOLEAN) \
  X(AVCMaximumGOPSize, 0x08, UINT16) X(AVCMaximumBPictureCount, 0x09, UINT16) X(AVCProfile, 0x0a, UINT8) \
  X(AVCMaximumBitrate, 0x0b, UINT32) X(AVCProfileConstraint, 0x0c, UINT8) X(AVCLevel, 0x0d, UINT8) \
  X(AVCDecodingDelay, 0x0e, UINT8) X(AVCMaximumRefFrames, 0x0f, UINT8) X(AVCSequenceParameterSetFlag, 0x10, UINT8) \
  X(AVCPictureParameterSetFlag, 0x11, UINT8) X(AVCAverageBitrate, 0x14, UINT32)
#define MXF_AVC_ITEM_DECL(n, b, t) extern const mxfKey g_AVCSubDescriptor_##n##_item_key;
MXF_AVC_ITEM_LIST(MXF_AVC_ITEM_DECL)
#undef MXF_AVC_ITEM_DECL
extern const mxfKey g_AVCSubDescriptor_set_key;
int mxf_avc_load_extensions(MXFDataModel* dm);

/* ------------------------------------------------------------------------
 * Header metadata */
typedef struct MXFHeaderMetadata MXFHeaderMetadata;
typedef struct MXFMetadataSet MXFMetadataSet;

int mxf_create_header_metadata(MXFHeaderMetadata** hm, MXFDataModel* dm);
void mxf_free_header_metadata(MXFHeaderMetadata** hm);
/* A new set with a new InstanceUID, kept in creation (= write) order. */
int mxf_create_set(MXFHeaderMetadata* hm, const mxfKey* key, MXFMetadataSet** set);
const mxfUUID* mxf_set_instance_uid(const MXFMetadataSet* set);
const mxfKey* mxf_set_key(const MXFMetadataSet* set);
size_t mxf_get_num_sets(const MXFHeaderMetadata* hm);
MXFMetadataSet* mxf_get_set(const MXFHeaderMetadata* hm, size_t index);
/* First set of this key, or null. */
MXFMetadataSet* mxf_find_set_by_key(const MXFHeaderMetadata* hm, const mxfKey* key);
/* A copy of a set (of any header metadata) made in hm: the same key and
 * items (references keep their targets), a new InstanceUID. Fails when
 * hm's data model lacks an item of the set. */
int mxf_clone_set(MXFHeaderMetadata* hm, const MXFMetadataSet* source, MXFMetadataSet** copy);
/* Lends a set of another header metadata to hm: written with hm's sets,
 * still owned (and freed) by its own header. Unlink it before either
 * header is freed or written again without it. */
int mxf_link_set(MXFHeaderMetadata* hm, MXFMetadataSet* set);
/* Takes a lent set out of hm's list by identity, without freeing it;
 * false when hm does not list it. */
int mxf_unlink_set(MXFHeaderMetadata* hm, const MXFMetadataSet* set);

/* Raw value bytes, as stored. */
int mxf_set_item(MXFMetadataSet* set, const mxfKey* item, const uint8_t* value, uint16_t len);
const uint8_t* mxf_get_item(const MXFMetadataSet* set, const mxfKey* item, uint16_t* len);
int mxf_set_uint8_item(MXFMetadataSet* set, const mxfKey* item, uint8_t v);
int mxf_set_uint16_item(MXFMetadataSet* set, const mxfKey* item, uint16_t v);
int mxf_set_uint32_item(MXFMetadataSet* set, const mxfKey* item, uint32_t v);
int mxf_set_uint64_item(MXFMetadataSet* set, const mxfKey* item, uint64_t v);
int mxf_set_int64_item(MXFMetadataSet* set, const mxfKey* item, int64_t v);
int mxf_set_int32_item(MXFMetadataSet* set, const mxfKey* item, int32_t v);
int mxf_set_boolean_item(MXFMetadataSet* set, const mxfKey* item, int v);
int mxf_set_length_item(MXFMetadataSet* set, const mxfKey* item, mxfLength v);
int mxf_set_position_item(MXFMetadataSet* set, const mxfKey* item, mxfPosition v);
int mxf_set_rational_item(MXFMetadataSet* set, const mxfKey* item, const mxfRational* v);
int mxf_set_timestamp_item(MXFMetadataSet* set, const mxfKey* item, const mxfTimestamp* v);
int mxf_set_ul_item(MXFMetadataSet* set, const mxfKey* item, const mxfUL* v);
int mxf_set_uuid_item(MXFMetadataSet* set, const mxfKey* item, const mxfUUID* v);
int mxf_set_umid_item(MXFMetadataSet* set, const mxfKey* item, const mxfUMID* v);
/* UTF-8 text stored as UTF-16 big-endian, with room for maxChars characters
 * (0: the text's own length) so a later, shorter text keeps the size. */
int mxf_set_utf16string_item(MXFMetadataSet* set, const mxfKey* item, const char* utf8, uint16_t maxChars);
int mxf_set_strongref_item(MXFMetadataSet* set, const mxfKey* item, const MXFMetadataSet* target);
int mxf_set_weakref_item(MXFMetadataSet* set, const mxfKey* item, const MXFMetadataSet* target);
/* Arrays and batches: a count and an element size, then the elements. */
int mxf_set_empty_array_item(MXFMetadataSet* set, const mxfKey* item, uint32_t elementSize);
int mxf_alloc_array_item_elements(MXFMetadataSet* set, const mxfKey* item, uint32_t elementSize, uint32_t count,
                                  uint8_t** elements);
int mxf_add_array_item_strongref(MXFMetadataSet* set, const mxfKey* item, const MXFMetadataSet* target);
int mxf_add_array_item_ul(MXFMetadataSet* set, const mxfKey* item, const mxfUL* ul);

/* ------------------------------------------------------------------------
 * Reading: sets parsed elsewhere (the MXF read library parses the KLV, the
 * primer and the local sets) are added with their own InstanceUID; items
 * are looked up by key with the version byte ignored, and every getter
 * answers 0 when the item is absent or of the wrong size. */

/* Set definitions the data model knows (version byte ignored); null when
 * none. */
const MXFSetDef* mxf_find_set_def(const MXFDataModel* dm, const mxfKey* key);
/* The data model's item definition for a parsed item key (version byte
 * ignored); null when the model does not know it. */
const MXFItemDef* mxf_find_item_def_any_version(const MXFDataModel* dm, const mxfKey* key);
/* The JPEG 2000 picture sub-descriptor (SMPTE ST 422), linked from CDCI
 * and RGBA descriptors through their SubDescriptors item, the wave
 * descriptor's channel assignment and the soundfield group label
 * sub-descriptor of multichannel audio labelling (SMPTE ST 377-4). */
#define MXF_JP2K_ITEM_LIST(X) \
  X(Rsiz, 0x01, UINT16) X(Xsiz, 0x02, UINT32) X(Ysiz, 0x03, UINT32) X(XOsiz, 0x04, UINT32) X(YOsiz, 0x05, UINT32) \
  X(XTsiz, 0x06, UINT32) X(YTsiz, 0x07, UINT32) X(XTOsiz, 0x08, UINT32) X(YTOsiz, 0x09, UINT32) \
  X(Csiz, 0x0a, UINT16) X(PictureComponentSizing, 0x0b, BYTES)
#define MXF_JP2K_ITEM_DECL(n, b, t) extern const mxfKey g_JPEG2000SubDescriptor_##n##_item_key;
MXF_JP2K_ITEM_LIST(MXF_JP2K_ITEM_DECL)
#undef MXF_JP2K_ITEM_DECL
extern const mxfKey g_JPEG2000SubDescriptor_set_key;
extern const mxfKey g_JPEG2000SubDescriptor_J2CLayout_item_key;
extern const mxfKey g_FileDescriptor_SubDescriptors_item_key;
extern const mxfKey g_WaveAudioDescriptor_ChannelAssignment_item_key;
extern const mxfKey g_SoundfieldGroupLabelSubDescriptor_set_key;
extern const mxfKey g_MCALabelSubDescriptor_MCALabelDictionaryID_item_key;
extern const mxfKey g_MCALabelSubDescriptor_MCALinkID_item_key;
extern const mxfKey g_MCALabelSubDescriptor_MCATagSymbol_item_key;
extern const mxfKey g_MCALabelSubDescriptor_MCATagName_item_key;
int mxf_jp2k_load_extensions(MXFDataModel* dm);
int mxf_arri_load_extensions(MXFDataModel* dm);
/* A set of the header read from a file: kept with the given InstanceUID. */
int mxf_add_read_set(MXFHeaderMetadata* hm, const mxfKey* key, const mxfUUID* instanceUID, MXFMetadataSet** set);
MXFHeaderMetadata* mxf_set_header_metadata(const MXFMetadataSet* set);
MXFMetadataSet* mxf_find_singular_set_by_key(const MXFHeaderMetadata* hm, const mxfKey* key);
/* True when the set's class is `setKey` or derives from it. */
int mxf_set_is_subclass_of(const MXFMetadataSet* set, const mxfKey* setKey);
int mxf_have_item(const MXFMetadataSet* set, const mxfKey* item);
int mxf_get_uint8_item(const MXFMetadataSet* set, const mxfKey* item, uint8_t* v);
int mxf_get_uint16_item(const MXFMetadataSet* set, const mxfKey* item, uint16_t* v);
int mxf_get_uint32_item(const MXFMetadataSet* set, const mxfKey* item, uint32_t* v);
int mxf_get_uint64_item(const MXFMetadataSet* set, const mxfKey* item, uint64_t* v);
int mxf_get_int64_item(const MXFMetadataSet* set, const mxfKey* item, int64_t* v);
int mxf_get_length_item(const MXFMetadataSet* set, const mxfKey* item, mxfLength* v);
int mxf_get_position_item(const MXFMetadataSet* set, const mxfKey* item, mxfPosition* v);
int mxf_get_boolean_item(const MXFMetadataSet* set, const mxfKey* item, int* v);
int mxf_get_rational_item(const MXFMetadataSet* set, const mxfKey* item, mxfRational* v);
int mxf_get_ul_item(const MXFMetadataSet* set, const mxfKey* item, mxfUL* v);
int mxf_get_umid_item(const MXFMetadataSet* set, const mxfKey* item, mxfUMID* v);
/* The set a strong (or weak) reference names. */
int mxf_get_strongref(const MXFHeaderMetadata* hm, const uint8_t* uid, MXFMetadataSet** set);
int mxf_get_strongref_item(const MXFMetadataSet* set, const mxfKey* item, MXFMetadataSet** target);
/* Arrays and batches: element count, and element i (its bytes). */
int mxf_get_array_item_count(const MXFMetadataSet* set, const mxfKey* item, uint32_t* count);
const uint8_t* mxf_get_array_item_element(const MXFMetadataSet* set, const mxfKey* item, uint32_t index,
                                          uint32_t* elementSize);

/* Package utilities over the read header. A track iterator walks a
 * package's Tracks array. */
typedef struct {
  const MXFMetadataSet* package;
  uint32_t next;
  uint32_t count;
} MXFArrayItemIterator;
int mxf_uu_get_package_tracks(const MXFMetadataSet* package, MXFArrayItemIterator* iter);
/* The next track set; 0 at the end (or a track that cannot be resolved). */
int mxf_uu_next_track(const MXFHeaderMetadata* hm, MXFArrayItemIterator* iter, MXFMetadataSet** track);
int mxf_uu_get_track_datadef(const MXFMetadataSet* track, mxfUL* dataDef);
int mxf_uu_get_track_duration(const MXFMetadataSet* track, mxfLength* duration);
/* Source package and track the track's (first) source clip points at. */
int mxf_uu_get_track_reference(const MXFMetadataSet* track, mxfUMID* packageUID, uint32_t* trackID);
int mxf_uu_get_referenced_package(const MXFHeaderMetadata* hm, const mxfUMID* packageUID, MXFMetadataSet** package);
int mxf_uu_get_referenced_track(const MXFHeaderMetadata* hm, const mxfUMID* packageUID, uint32_t trackID,
                                MXFMetadataSet** track);
/* The descriptor of a source package's track: the package's descriptor,
 * or the sub-descriptor of a multiple descriptor linked to the track. */
int mxf_uu_get_track_descriptor(const MXFMetadataSet* package, uint32_t trackID, MXFMetadataSet** descriptor);
int mxf_is_picture(const mxfUL* dataDef);
int mxf_is_sound(const mxfUL* dataDef);
int mxf_is_timecode(const mxfUL* dataDef);

/* A primer entry for an item no set needs to carry (a metadictionary names
 * every property it defines). An item of the data model keeps its tag;
 * otherwise `tag`, or 0 for a dynamic one below the model's own. The tag
 * given to the key goes to *assigned (may be null). */
int mxf_register_primer_entry(MXFHeaderMetadata* hm, const mxfKey* key, mxfLocalTag tag, mxfLocalTag* assigned);

/* Primer pack and every set, at the current position. The first write
 * records the size; a later write of another size fails before writing. */
int mxf_write_header_metadata(MXFFile* f, MXFHeaderMetadata* hm);
uint64_t mxf_header_metadata_size(MXFFile* f, const MXFHeaderMetadata* hm);

/* ------------------------------------------------------------------------
 * Index table segments */
typedef struct MXFDeltaEntry {
  int8_t posTableIndex;
  uint8_t slice;
  uint32_t elementData;
} MXFDeltaEntry;

#define MXF_MAX_SLICES 64

/* With slices, each entry gives where every slice after the first starts
 * in its edit unit (the segment's SliceCount of them). */
typedef struct MXFIndexEntry {
  int8_t temporalOffset;
  int8_t keyFrameOffset;
  uint8_t flags;
  uint64_t streamOffset;
  uint8_t sliceCount;
  uint32_t sliceOffset[MXF_MAX_SLICES];
} MXFIndexEntry;

#define MXF_MAX_DELTA_ENTRIES 64

typedef struct MXFIndexTableSegment {
  mxfUUID instanceUID;
  mxfRational indexEditRate;
  int64_t indexStartPosition;
  int64_t indexDuration;
  uint32_t editUnitByteCount;
  uint32_t indexSID;
  uint32_t bodySID;
  uint8_t sliceCount;
  uint8_t posTableCount;
  uint32_t deltaEntryCount;
  MXFDeltaEntry deltaEntries[MXF_MAX_DELTA_ENTRIES];
} MXFIndexTableSegment;

int mxf_create_index_table_segment(MXFIndexTableSegment** s);
void mxf_free_index_table_segment(MXFIndexTableSegment** s);
int mxf_add_delta_entry(MXFIndexTableSegment* s, int8_t posTableIndex, uint8_t slice, uint32_t elementData);
/* The segment's set; with nIndex entries to follow (written by
 * mxf_write_index_entry), its length covers them. */
int mxf_write_index_table_segment_header(MXFFile* f, const MXFIndexTableSegment* s, uint32_t nIndex);
int mxf_write_index_entry(MXFFile* f, const MXFIndexEntry* e);
/* The index entry array's tag, length (0xFFFF when it does not fit the
 * 16-bit local length), count and entry size; the segment header writes
 * it for its entries. */
int mxf_jp2k_write_index_entry_array_header(MXFFile* f, uint8_t sliceCount, uint8_t posTableCount,
                                            uint32_t numEntries);
uint64_t mxf_index_table_segment_size(MXFFile* f, const MXFIndexTableSegment* s, uint32_t nIndex);

/* ------------------------------------------------------------------------
 * Labels */
extern const mxfUL g_OP1a_qq09_label;           /* OP1a, internal, stream, multi-track */
extern const mxfUL g_GCMultipleWrappings_label; /* generic container, several essence kinds */
extern const mxfUL g_UncFrameWrapped_label;     /* uncompressed pictures, frame-wrapped */
extern const mxfUL g_BWFFrameWrapped_label;     /* broadcast wave sound, frame-wrapped */
extern const mxfUL g_AES3FrameWrapped_label;    /* AES3 sound, frame-wrapped */
extern const mxfUL g_ANCFrameWrapped_label;     /* SMPTE ST 436 ancillary data, frame-wrapped */
extern const mxfUL g_UYVY422_8bit_coding_label;
extern const mxfUL g_PictureDataDef_label;
extern const mxfUL g_SoundDataDef_label;
extern const mxfUL g_DataDataDef_label;
extern const mxfUL g_TimecodeDataDef_label;

#ifdef __cplusplus
}
#endif

#endif
