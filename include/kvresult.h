// Result codes shared across the suite. 0 is success everywhere; the hardware
// layer fails with 0xE801xxxx, the media-file layer (plug-ins, preview engine,
// transport library) with 0xE802xxxx; simple interfaces return -1.
#pragma once

#include <stdint.h>

typedef uint32_t KVRESULT;

#define KV_OK 0u

#define KV_FAMILY_MASK 0xFFFF0000u
#define KV_FAMILY_DEVIO 0xE8010000u
#define KV_FAMILY_MEDIAFILE 0xE8020000u

#define KV_IS_DEVIO_ERROR(r) ((((uint32_t)(r)) & KV_FAMILY_MASK) == KV_FAMILY_DEVIO)
#define KV_IS_MEDIAFILE_ERROR(r) ((((uint32_t)(r)) & KV_FAMILY_MASK) == KV_FAMILY_MEDIAFILE)

// Hardware layer.
#define KVERR_DEVIO_NO_HANDLE 0xE8010001u  // null handle, or a handle that holds no boards
#define KVERR_DEVIO_NO_BOARD 0xE8011001u   // no board matches the mask
#define KVERR_DEVIO_EMPTY_MASK 0xE8011002u // channel mask 0

// Media-file layer.
#define KVERR_MF_NO_CHANNELS 0xE8021001u       // the file has neither video nor audio
#define KVERR_MF_PRESCAN_FAILED 0xE8021029u    // container pre-scan found nothing usable
#define KVERR_MF_NO_STREAM_HOLDER 0xE8022007u  // a stream holder could not be allocated
#define KVERR_MF_ALLOC_HOLDER 0xE8022020u      // stream holder allocation while opening
#define KVERR_MF_BAD_LABEL 0xE8023004u         // unknown essence label or descriptor error
#define KVERR_MF_CANNOT_OPEN 0xE802300Cu       // the source cannot be opened
#define KVERR_MF_READ_FAILED 0xE802300Eu       // reading from the file failed
#define KVERR_MF_FORMAT 0xE802300Fu            // malformed or unsupported container data
#define KVERR_MF_NOT_OURS 0xE8023025u          // the file is left to another reader
#define KVERR_MF_OPEN_REFUSED 0xE802302Cu      // the reader of the file refuses it: no other reader opens it
#define KVERR_MF_INDEX_RANGE 0xE8023026u       // an index out of range; nothing copied
#define KVERR_MF_UNSUPPORTED_FORMAT 0xE8023028u // the format cannot be handled
#define KVERR_MF_NO_FRAME 0xE8024023u          // no frame available
#define KVERR_MF_NO_DATA 0xE8024024u           // nothing read, size 0
#define KVERR_MF_NO_RECORDS 0xE8024025u        // no information record was passed
#define KVERR_MF_FRAME_VERSION 0xE8024018u     // frame record of another version
#define KVERR_MF_NOT_GROWING 0xE802400Du       // the index is no longer growing

// Preview engine.
#define KVERR_PE_NO_FRAME_MEMORY 0x8000FFFEu
