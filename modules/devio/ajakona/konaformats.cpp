// The signal-format table: every code the AJA back-end carries, with the
// card's video format and frame geometry, the picture the owner's records
// describe, the rate and the frame period.
#include "konaboard.h"

namespace {

// Each row is read by applyRow in this order: code, log label, card format, the alternate format
// for m_forceHalfRate, the format for the 1080 high-rate choice, family letter, width, height,
// first picture line, scale, rate, frame period in microseconds and frame geometry. Frames per
// second are rate over scale, so 30000 over 1001 is 29.97 with a period of 33367. A 0 in an
// alternate column means there is none, and geometry -1 leaves the board's geometry as it was.
const KonaSignalRow kRows[] = {
    {0x1100401Du, "NTSC 525i", 32, 0, 0, 'A', 720, 486, 34, 100, 2997, 33367, NTV2_FG_720x486},
    {0x1120421Du, "NTSC 525i", 32, 0, 0, 'A', 720, 486, 34, 100, 2997, 33367, NTV2_FG_720x486},
    {0x11A04019u, "PAL 625i", 33, 0, 0, 'A', 720, 576, 45, 1, 25, 40000, NTV2_FG_720x576},
    {0x11A04219u, "PAL 625i", 33, 0, 0, 'A', 720, 576, 45, 1, 25, 40000, NTV2_FG_720x576},
    {0x1310B21Du, "HD 1080i 29.97z 260M", 2, 0, 0, 'B', 1920, 1036, 78, 100, 2997, 33367, -1},
    {0x1310B21Eu, "HD 1080i 30z 260M", 3, 0, 0, 'B', 1920, 1036, 78, 1, 30, 33333, -1},
    {0x1380B217u, "HD 1080i 23.98z", 6, 0, 0, 'C', 1920, 1080, 40, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x4380B217u, "HD 1080i 23.98z", 6, 0, 0, 'C', 1920, 1080, 40, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x1380B218u, "HD 1080i 24z", 7, 0, 0, 'C', 1920, 1080, 40, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x4380B218u, "HD 1080i 24z", 7, 0, 0, 'C', 1920, 1080, 40, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x1380B219u, "HD 1080i 25z", 1, 0, 0, 'C', 1920, 1080, 40, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x4380B219u, "HD 1080i 25z", 1, 0, 0, 'C', 1920, 1080, 40, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x1380B21Du, "HD 1080i 29.97z", 2, 0, 0, 'C', 1920, 1080, 40, 1001, 30000, 33367, NTV2_FG_1920x1080},
    {0x4380B21Du, "HD 1080i 29.97z", 2, 0, 0, 'C', 1920, 1080, 40, 1001, 30000, 33367, NTV2_FG_1920x1080},
    {0x1380B21Eu, "HD 1080i 30z", 3, 0, 0, 'C', 1920, 1080, 40, 1, 30, 33333, NTV2_FG_1920x1080},
    {0x4380B21Eu, "HD 1080i 30z", 3, 0, 0, 'C', 1920, 1080, 40, 1, 30, 33333, NTV2_FG_1920x1080},
    {0x1380B232u, "HD 1080 50z B", 10, 0, 18, 'D', 1920, 1080, 41, 1, 50, 20000, NTV2_FG_1920x1080},
    {0x1380B23Bu, "HD 1080 59.94z B", 29, 0, 19, 'D', 1920, 1080, 41, 1001, 60000, 16683, NTV2_FG_1920x1080},
    {0x1380B23Cu, "HD 1080 60z B", 9, 0, 20, 'D', 1920, 1080, 41, 1, 60, 16667, NTV2_FG_1920x1080},
    {0x22109017u, "HD 720 23.98 Hz (50 SDI)", 21, 0, 0, 'E', 1280, 720, 25, 1001, 24000, 41708, NTV2_FG_1280x720},
    {0x22109019u, "HD 720 25 Hz (50 SDI)", 17, 0, 0, 'E', 1280, 720, 25, 1, 25, 40000, NTV2_FG_1280x720},
    {0x2210901Du, "HD 720 29.97 Hz (59.94 SDI)", 4, 0, 0, 'E', 1280, 720, 25, 1001, 30000, 33366, NTV2_FG_1280x720},
    {0x2210901Eu, "HD 720 30 Hz (60 SDI)", 5, 0, 0, 'E', 1280, 720, 25, 1, 30, 33334, NTV2_FG_1280x720},
    {0x22109032u, "HD 720 50z", 17, 0, 0, 'E', 1280, 720, 25, 1, 50, 20000, NTV2_FG_1280x720},
    {0x2210903Bu, "HD 720 59.94z", 4, 0, 0, 'E', 1280, 720, 25, 1001, 60000, 16683, NTV2_FG_1280x720},
    {0x2210903Cu, "HD 720 60z", 5, 0, 0, 'E', 1280, 720, 25, 1, 60, 16667, NTV2_FG_1280x720},
    {0x2380B217u, "HD 1080 23.98z", 11, 0, 0, 'F', 1920, 1080, 41, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x2380B218u, "HD 1080 24z", 12, 0, 0, 'F', 1920, 1080, 41, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x2380B219u, "HD 1080 25z", 10, 23, 0, 'F', 1920, 1080, 41, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x2380B21Du, "HD 1080 29.97z", 8, 24, 0, 'F', 1920, 1080, 41, 1001, 30000, 33367, NTV2_FG_1920x1080},
    {0x2380B21Eu, "HD 1080 30z", 9, 25, 0, 'F', 1920, 1080, 41, 1, 30, 33333, NTV2_FG_1920x1080},
    {0x2380B22Fu, "HD 1080 47.95z", 11, 0, 0, 'F', 1920, 1080, 41, 1001, 48000, 20854, NTV2_FG_1920x1080},
    {0x2380B230u, "HD 1080 48z", 12, 0, 0, 'F', 1920, 1080, 41, 1, 48, 20833, NTV2_FG_1920x1080},
    {0x2380B232u, "HD 1080 50z", 10, 0, 23, 'F', 1920, 1080, 41, 1, 50, 20000, NTV2_FG_1920x1080},
    {0x2380B23Bu, "HD 1080 59.94z", 8, 0, 24, 'F', 1920, 1080, 41, 1001, 60000, 16683, NTV2_FG_1920x1080},
    {0x2380B23Cu, "HD 1080 60z", 9, 0, 25, 'F', 1920, 1080, 41, 1, 60, 16667, NTV2_FG_1920x1080},
    {0x2380C017u, "DCIN 1080x2048 23.98", 13, 0, 0, 'G', 2048, 1080, 0, 1001, 24000, 41708, NTV2_FG_2048x1080},
    {0x2380C018u, "DCIN 1080x2048 24", 14, 0, 0, 'G', 2048, 1080, 0, 1, 24, 41667, NTV2_FG_2048x1080},
    {0x2380C019u, "DCIN 1080x2048 25", 26, 0, 0, 'G', 2048, 1080, 0, 1, 25, 40000, NTV2_FG_2048x1080},
    {0x2380C01Du, "DCIN 1080x2048 29", 112, 0, 0, 'G', 2048, 1080, 0, 1001, 30000, 33367, NTV2_FG_2048x1080},
    {0x2380C01Eu, "DCIN 1080x2048 30", 113, 0, 0, 'G', 2048, 1080, 0, 1, 30, 33333, NTV2_FG_2048x1080},
    {0x2380C03Bu, "DCIN 1080x2048 59", 111, 0, 0, 'G', 2048, 1080, 0, 1001, 60000, 16683, NTV2_FG_2048x1080},
    {0x2380C03Cu, "DCIN 1080x2048 60", 110, 0, 0, 'G', 2048, 1080, 0, 1, 60, 16667, NTV2_FG_2048x1080},
    {0x4380C017u, "DCIN 1080x2048 23.98sf", 15, 0, 0, 'G', 2048, 1080, 0, 1001, 24000, 41708, NTV2_FG_2048x1080},
    {0x4380C018u, "DCIN 1080x2048 24sf", 16, 0, 0, 'G', 2048, 1080, 0, 1, 24, 41667, NTV2_FG_2048x1080},
    {0x4380C019u, "DCIN 1080x2048 25sf", 27, 0, 0, 'G', 2048, 1080, 0, 1, 25, 40000, NTV2_FG_2048x1080},
    {0x2500C00Eu, "1536x2048 14.98", 64, 0, 0, 'H', 2048, 1536, 0, 1001, 15000, 66733, NTV2_FG_2048x1556},
    {0x2500C00Fu, "1536x2048 15", 65, 0, 0, 'H', 2048, 1536, 0, 1, 15, 66667, NTV2_FG_2048x1556},
    {0x2510C00Eu, "1556x2048 14.98", 64, 0, 0, 'H', 2048, 1556, 0, 1001, 15000, 66733, NTV2_FG_2048x1556},
    {0x2510C00Fu, "1556x2048 15", 65, 0, 0, 'H', 2048, 1556, 0, 1, 15, 66667, NTV2_FG_2048x1556},
    {0x2500C017u, "1536x2048@23.98 in 1920x1080p23.98", 11, 0, 0, 'I', 2048, 1536, 0, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x2500C018u, "1536x2048@24 in 1920x1080p24", 12, 0, 0, 'I', 2048, 1536, 0, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x2500C019u, "1536x2048@25 in 1920x1080p25", 10, 0, 0, 'I', 2048, 1536, 0, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x2510C017u, "1556x2048@23.98 in 1920x1080p23.98", 11, 0, 0, 'I', 2048, 1556, 0, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x2510C018u, "1556x2048@24 in 1920x1080p24", 12, 0, 0, 'I', 2048, 1556, 0, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x2510C019u, "1556x2048@25 in 1920x1080p25", 10, 0, 0, 'I', 2048, 1556, 0, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x4500C017u, "1536x2048@23.98 in 1920x1080psf23.98", 6, 0, 0, 'I', 2048, 1536, 0, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x4500C018u, "1536x2048@24 in 1920x1080psf24", 7, 0, 0, 'I', 2048, 1536, 0, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x4500C019u, "1536x2048@25 in 1920x1080psf25", 1, 0, 0, 'I', 2048, 1536, 0, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x4510C017u, "1556x2048@23.98 in 1920x1080psf23.98", 6, 0, 0, 'I', 2048, 1556, 0, 1001, 24000, 41708, NTV2_FG_1920x1080},
    {0x4510C018u, "1556x2048@24 in 1920x1080psf24", 7, 0, 0, 'I', 2048, 1556, 0, 1, 24, 41667, NTV2_FG_1920x1080},
    {0x4510C019u, "1556x2048@25 in 1920x1080i25", 1, 0, 0, 'I', 2048, 1556, 0, 1, 25, 40000, NTV2_FG_1920x1080},
    {0x2640F017u, "3840x2160p23.98", 83, 0, 0, 'J', 3840, 2160, 0, 1001, 24000, 41708, NTV2_FG_4x1920x1080},
    {0x2640F018u, "3840x2160p24", 84, 0, 0, 'J', 3840, 2160, 0, 1, 24, 41667, NTV2_FG_4x1920x1080},
    {0x2640F019u, "3840x2160p25", 85, 100, 0, 'J', 3840, 2160, 0, 1, 25, 40000, NTV2_FG_4x1920x1080},
    {0x2640F01Du, "3840x2160p29", 92, 101, 0, 'J', 3840, 2160, 0, 1001, 30000, 33367, NTV2_FG_4x1920x1080},
    {0x2640F01Eu, "3840x2160p30", 93, 102, 0, 'J', 3840, 2160, 0, 1000, 30000, 33333, NTV2_FG_4x1920x1080},
    {0x2640F032u, "3840x2160p50", 100, 0, 0, 'J', 3840, 2160, 0, 1, 50, 20000, NTV2_FG_4x1920x1080},
    {0x2640F03Bu, "3840x2160p59.94", 101, 0, 0, 'J', 3840, 2160, 0, 1001, 60000, 16683, NTV2_FG_4x1920x1080},
    {0x2640F03Cu, "3840x2160p60", 102, 0, 0, 'J', 3840, 2160, 0, 1, 60, 16666, NTV2_FG_4x1920x1080},
    {0x4640F017u, "3840x2160psf23.98", 80, 0, 0, 'J', 3840, 2160, 0, 1001, 24000, 41708, NTV2_FG_4x1920x1080},
    {0x4640F018u, "3840x2160psf24", 81, 0, 0, 'J', 3840, 2160, 0, 1, 24, 41667, NTV2_FG_4x1920x1080},
    {0x4640F019u, "3840x2160psf25", 82, 100, 0, 'J', 3840, 2160, 0, 1, 25, 40000, NTV2_FG_4x1920x1080},
    {0x26410017u, "4096x2160p23.98", 89, 0, 0, 'K', 4096, 2160, 0, 1001, 24000, 41708, NTV2_FG_4x2048x1080},
    {0x26410018u, "4096x2160p24", 90, 0, 0, 'K', 4096, 2160, 0, 1, 24, 41667, NTV2_FG_4x2048x1080},
    {0x26410019u, "4096x2160p25", 91, 103, 0, 'K', 4096, 2160, 0, 1, 25, 40000, NTV2_FG_4x2048x1080},
    {0x2641001Du, "4096x2160p29.97", 96, 104, 0, 'K', 4096, 2160, 0, 1001, 30000, 33367, NTV2_FG_4x2048x1080},
    {0x2641001Eu, "4096x2160p30", 97, 105, 0, 'K', 4096, 2160, 0, 1000, 30000, 33333, NTV2_FG_4x2048x1080},
    {0x26410032u, "4096x2160p50", 262, 0, 0, 'K', 4096, 2160, 0, 1, 50, 20000, NTV2_FG_4x2048x1080},
    {0x2641003Bu, "4096x2160p59.94", 263, 0, 0, 'K', 4096, 2160, 0, 1001, 60000, 16683, NTV2_FG_4x2048x1080},
    {0x2641003Cu, "4096x2160p60", 264, 0, 0, 'K', 4096, 2160, 0, 1, 60, 16666, NTV2_FG_4x2048x1080},
    {0x46410017u, "4096x2160psf23.98", 86, 0, 0, 'K', 4096, 2160, 0, 1001, 24000, 41708, NTV2_FG_4x2048x1080},
    {0x46410018u, "4096x2160psf24", 87, 0, 0, 'K', 4096, 2160, 0, 1, 24, 41667, NTV2_FG_4x2048x1080},
    {0x46410019u, "4096x2160psf25", 91, 103, 0, 'K', 4096, 2160, 0, 1, 25, 40000, NTV2_FG_4x2048x1080},
    {0x4641001Du, "4096x2160psf29.97", 96, 104, 0, 'K', 4096, 2160, 0, 1001, 30000, 33367, NTV2_FG_4x2048x1080},
    {0x4641001Eu, "4096x2160psf30", 97, 105, 0, 'K', 4096, 2160, 0, 1000, 30000, 33333, NTV2_FG_4x2048x1080},
    {0x2650B617u, "7680x4320p23.98", 350, 0, 0, 'L', 7680, 4320, 0, 1001, 24000, 41708, NTV2_FG_4x3840x2160},
    {0x2650B817u, "8192x4320p23.98", 400, 0, 0, 'M', 8192, 4320, 0, 1001, 24000, 41708, NTV2_FG_4x4096x2160},
    {0x2650B618u, "7680x4320p24", 351, 0, 0, 'L', 7680, 4320, 0, 1, 24, 41666, NTV2_FG_4x3840x2160},
    {0x2650B818u, "8192x4320p24", 401, 0, 0, 'M', 8192, 4320, 0, 1, 24, 41666, NTV2_FG_4x4096x2160},
    {0x2650B619u, "7680x4320p25", 352, 0, 0, 'L', 7680, 4320, 0, 1, 25, 40000, NTV2_FG_4x3840x2160},
    {0x2650B819u, "8192x4320p25", 402, 0, 0, 'M', 8192, 4320, 0, 1, 25, 40000, NTV2_FG_4x4096x2160},
    {0x2650B61Du, "7680x4320p29.97", 353, 0, 0, 'L', 7680, 4320, 0, 1001, 30000, 33366, NTV2_FG_4x3840x2160},
    {0x2650B81Du, "8192x4320p29.97", 403, 0, 0, 'M', 8192, 4320, 0, 1001, 30000, 33366, NTV2_FG_4x4096x2160},
    {0x2650B61Eu, "7680x4320p30", 354, 0, 0, 'L', 7680, 4320, 0, 1, 30, 33333, NTV2_FG_4x3840x2160},
    {0x2650B81Eu, "8192x4320p30", 404, 0, 0, 'M', 8192, 4320, 0, 1, 30, 33333, NTV2_FG_4x4096x2160},
    {0x2650B632u, "7680x4320p50", 355, 0, 0, 'L', 7680, 4320, 0, 1, 50, 20000, NTV2_FG_4x3840x2160},
    {0x2650B832u, "8192x4320p50", 407, 0, 0, 'M', 8192, 4320, 0, 1, 50, 20000, NTV2_FG_4x4096x2160},
    {0x2650B63Bu, "7680x4320p59.94", 356, 0, 0, 'L', 7680, 4320, 0, 1001, 60000, 16683, NTV2_FG_4x3840x2160},
    {0x2650B83Bu, "8192x4320p59.94", 408, 0, 0, 'M', 8192, 4320, 0, 1001, 60000, 16683, NTV2_FG_4x4096x2160},
    {0x2650B63Cu, "7680x4320p60", 357, 0, 0, 'L', 7680, 4320, 0, 1, 60, 16666, NTV2_FG_4x3840x2160},
    {0x2650B83Cu, "8192x4320p60", 409, 0, 0, 'M', 8192, 4320, 0, 1, 60, 16666, NTV2_FG_4x4096x2160},
};

} // namespace

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "codecinfo.h"

#include "ajakona.h"
#include "deviomode.h"
#include "kvcfg.h"
#include "kvdraw.h"
#include "kvmem.h"
#include "kvvideo.h"

namespace {

// Four-character codes occur here in two byte orders. These constants and fcc() put the first
// character in the top byte, so 'v210' is 0x76323130. The literals marked "in memory order" put it
// in the lowest byte, so 'gbrg' is 0x67726267. The same letters give different numbers in the two
// orders, so a comparison must use the order in which the code was stored.
constexpr uint32_t kFccV210 = 0x76323130u;  // 'v210'
constexpr uint32_t kFcc2vuy = 0x32767579u;  // '2vuy'
constexpr uint32_t kFbf10BitYCbCr = NTV2_FBF_10BIT_YCBCR;
constexpr uint32_t kFbf8BitYCbCr = NTV2_FBF_8BIT_YCBCR;

// The families with 1080-line pictures that share one blanking-line step at the end of applyRow.
// Family 'B' has 1036 lines and stays out of it.
bool tallVancFamily(char f) { return f == 'C' || f == 'D' || f == 'F' || f == 'G'; }

} // namespace

// The pointer refers to static storage, so the caller does not free it. The count is written only
// when n is not null.
const KonaSignalRow* KonaSignalTable(size_t* n)
{
  if (n) *n = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// A linear scan in which the first match wins, so a code should stand in the table once.
// EnableVidChan takes the null result as the sign to fall back to the format the channel already
// runs.
const KonaSignalRow* KonaFindSignalRow(uint32_t code)
{
  for (const KonaSignalRow& r : kRows)
    if (r.code == code) return &r;
  return nullptr;
}

// Turns one table row into board state (format, geometry, line counts) and into the size, frame
// rectangle and rate of the owner's record. The only card setting made directly here is SMPTE 372;
// applyVideoFormat later sends m_videoFormat and m_frameGeometry, so this must run first. It may
// also change the owner's compression and depth, which applyPixelFormat reads afterwards.
void CKonaBoard::applyRow(const KonaSignalRow& row)
{
  CAjaKona& o = *m_owner;
  ErrOut("Board-%ld: VideoStandard:  %s\n", (long)m_boardNumber, row.label);
  uint32_t format = row.format;
  // Asked once and kept, so that the format and the SMPTE 372 setting below follow the same
  // answer.
  const bool highRate = Select1080pHighRate();
  // Code 0x2640F019, for example, goes from format 85 to 100 here. No row fills both alternate
  // columns, so this swap and the high-rate choice below do not compete.
  if (o.m_forceHalfRate && row.halfFormat) format = row.halfFormat;
  // For the 1080 rows at 50 to 60 frames. Code 0x2380B232 holds formats 10 and 23: with the high
  // rate it takes 23, turns SMPTE 372 on and releases the forced dual link; without it, 10 stays,
  // SMPTE 372 goes off and dual link is forced. Family 'D' forces dual link in both cases.
  if ((row.family == 'D' || row.family == 'F') && row.highFormat) {
    if (highRate) format = row.highFormat;
    SetSmpte372(highRate ? 1 : 0, 0);
    o.SetForceDualLink(row.family == 'D' ? 1 : (highRate ? 0 : 1));
  } else if (row.family == 'F' && (row.rate == 48000 || row.rate == 48)) {
    // The 47.95 and 48 rows have no high-rate format, so the branch above passes them by. They
    // keep formats 11 and 12 and are carried over a forced dual link without SMPTE 372.
    SetSmpte372(0, 0);
    o.SetForceDualLink(1);
  }
  m_videoFormat = format;
  // The two 260M rows carry -1, which must not be cast to an unsigned geometry; the board then
  // keeps the one it had.
  if (row.geometry >= 0) m_frameGeometry = uint32_t(row.geometry);
  // These local copies grow when blanking lines become part of the owner's picture. m_pictureLines
  // keeps the bare picture and m_bufferLines counts what a board buffer holds; their difference
  // becomes m_vancLines further down.
  uint32_t height = row.height, top = row.top;
  m_bufferLines = m_pictureLines = row.height;
  switch (row.family) {
    case 'A': {
      const bool pal = row.height == 576;
      m_largeFrameDevice = 0;
      m_printSizeKind = 2;
      // The owner's compression is replaced in place, so applyPixelFormat sees the SD substitute.
      // 64 and 0x10000 become 0x1000000, which applyYuvKind lays out as uncompressed 4:2:2.
      // m_fullVanc and the blanking switches were already derived from the compression as it was
      // requested.
      if (o.m_compression == 2048) o.m_compression = 512;
      else if (o.m_compression == 64 || o.m_compression == 0x10000) o.m_compression = 0x1000000u;
      // This has to precede the blanking step, which raises m_bufferLines again. With 480 picture
      // lines and a 508-line buffer, 28 blanking lines result instead of 22.
      if (!pal && g_devioSettings.ntscIs480) height = m_bufferLines = m_pictureLines = 480;
      // Each SD standard has two codes in the table, and both end as one: 0x1100401D becomes
      // 0x1120421D and 0x11A04019 becomes 0x11A04219.
      m_signalFormat = pal ? 0x11A04219u : 0x1120421Du;
      // Two levels of blanking support are kept apart here and in the other families. When
      // enabled, the board buffer and its geometry grow, here to 598 or 508 lines. When active as
      // well, the owner's picture takes in those lines too, so its top moves up and its height
      // becomes the buffer's.
      if (IsVancEnabled()) {
        m_frameGeometry = pal ? NTV2_FG_720x598 : NTV2_FG_720x508;
        m_bufferLines = pal ? 598 : 508;
        if (IsVancActive()) top = pal ? 23 : 14, height = m_bufferLines;
      }
      break;
    }
    case 'B': m_largeFrameDevice = 0; break;
    case 'C':
      // The 23.98 and 24 codes of this family are turned into their 0x4380 form, so 0x1380B217
      // becomes 0x4380B217. EnableVidChan later reads the scan kind from the top digit, and the
      // change makes these two rates segmented frames. The new code is also stored in the
      // configuration.
      if (row.code == 0x1380B217u || row.code == 0x1380B218u || row.code == 0x4380B217u || row.code == 0x4380B218u) {
        m_signalFormat = 0x43800000u | (row.code & 0xFFFFu);
        o.m_signalFormat = m_signalFormat;
        kvCFGValueDword(KV_CFG_SHARED, o.m_videoKey, "SignalFormat", &m_signalFormat, 1);
      } else {
        // The other rates go the opposite way: 0x4380B219 becomes 0x1380B219 and is flagged as
        // interlaced. Here the configuration entry is left alone.
        m_signalFormat = 0x13800000u | (row.code & 0xFFFFu);
      }
      break;
    case 'E':
      m_largeFrameDevice = 0;
      m_printSizeKind = 3;
      m_frameTimeFactor = 2;
      if (IsVancEnabled()) {
        m_frameGeometry = NTV2_FG_1280x740;
        m_bufferLines = 740;
        if (IsVancActive()) top = 5, height = 740;
      }
      break;
    case 'G': m_largeFrameDevice = 0; break;
    case 'H':
      // The buffer is 1588 lines here with or without blanking enabled, so 1556-line film leaves
      // 32 spare lines and 1536-line film 52. finishChannel derives the picture's offset in the
      // buffer from that difference.
      m_bufferLines = 1588;
      m_disableDualLinkOut = 0;
      o.m_alphaChromaSourceMode = 4;
      // Film scans are pinned to this kind, which makes applyRgbKind choose the 10-bit RGB layout
      // whatever compression the owner had asked for.
      o.m_compression = 0x40000000u;
      o.m_bits = 10;
      // A 1536-line picture needs a film mode of 1 or 2, so another value becomes 2; 1556 lines
      // use 0. finishChannel shortens the buffer offset for mode 2, and finishResolution keeps the
      // mode only for card formats 64 and 65, which the rows of this family carry.
      if (row.height == 1536) {
        if (o.m_film2KMode != 1 && o.m_film2KMode != 2) o.m_film2KMode = 2;
      } else {
        o.m_film2KMode = 0;
      }
      if (IsVancEnabled()) {
        m_frameGeometry = NTV2_FG_2048x1588;
        if (row.height == 1556 && IsVancActive()) height = 1588;
      }
      break;
    case 'I': m_largeFrameDevice = row.height == 1556 ? 1 : 0; break;
    default: m_largeFrameDevice = 1; break;  // J to M
  }
  // This runs after the switch because it settles m_largeFrameDevice for these families, using the
  // value set there or left from before.
  if (tallVancFamily(row.family)) {
    if (IsVancEnabled()) {
      const bool tall = m_tallLines1080 == 1114;
      m_frameGeometry = row.family == 'G' ? (tall ? NTV2_FG_2048x1114 : NTV2_FG_2048x1112)
                                          : (tall ? NTV2_FG_1920x1114 : NTV2_FG_1920x1112);
      // Code 0x2380B217 gets the tall buffer only through m_fullVanc, while the other codes also
      // get it when m_largeFrameDevice is already set. The large case uses m_tallLines1080, so
      // 1114 lines put the top at 10 and 1112 lines at 8. The small case holds 1092 lines, 12 more
      // than the picture.
      const bool large = row.code == 0x2380B217u ? m_fullVanc != 0 : (m_fullVanc || m_largeFrameDevice);
      if (large) {
        m_bufferLines = m_tallLines1080;
        if (IsVancActive()) top = m_tallLines1080 - 1104, height = m_tallLines1080;
      } else {
        m_largeFrameDevice = 0;
        m_bufferLines = 1092;
        if (IsVancActive()) top = 28, height = 1092;
      }
    } else {
      m_largeFrameDevice = 0;
    }
    m_pictureLines = 1080;
  }
  // The integer division counts 30000 over 1001 as 29 and 60000 over 1001 as 59, so these are the
  // quad rates up to 30. The channel count changes only if the driver version could be read and
  // lies below 8.
  if ((row.family == 'J' || row.family == 'K') && row.rate / row.scale <= 30) {
    UWord major = 0, minor = 0, point = 0, build = 0;
    if (GetDriverVersionComponents(major, minor, point, build) && major < 8) m_circChannelCount = 4;
  }
  // The values are unsigned, so the comparison keeps a buffer shorter than the picture from
  // wrapping round to a huge line count.
  m_vancLines = m_bufferLines > m_pictureLines ? m_bufferLines - m_pictureLines : 0;
  XJQVIDEO& v = o.m_vid;
  v.bmi.width = int32_t(row.width);
  v.bmi.height = int32_t(height);
  v.frame.left = 0;
  v.frame.top = int32_t(top);
  v.frame.right = int32_t(row.width);
  // For family 'H' the bottom is counted from the picture height in the table, even when the
  // record's height has grown to 1588 with blanking active.
  v.frame.bottom = int32_t(top + (row.family == 'H' ? row.height : height));
  v.scale = row.scale;
  v.rate = row.rate;
  o.m_sys.framePeriodUs = row.periodUs;
}

namespace {

constexpr uint32_t kFbfArgb = NTV2_FBF_ARGB, kFbfRgba = NTV2_FBF_RGBA, kFbfYuy2 = NTV2_FBF_8BIT_YCBCR_YUY2,
                   kFbfAbgr = NTV2_FBF_ABGR, kFbf10BitDpx = NTV2_FBF_10BIT_DPX, kFbf10BitYCbCrDpx = NTV2_FBF_10BIT_YCBCR_DPX,
                   kFbf24BitRgb = NTV2_FBF_24BIT_RGB, kFbf24BitBgr = NTV2_FBF_24BIT_BGR, kFbf48BitRgb = NTV2_FBF_48BIT_RGB,
                   kFbf16BitArgb = NTV2_FBF_16BIT_ARGB;

// Each character passes through uint8_t first, because a negative char would otherwise spread its
// sign over the higher bytes.
constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// A v210 line comes in blocks of 48 pixels and 128 bytes, rounded up to whole blocks. 1920 pixels
// are 40 blocks or 5120 bytes; 1280 pixels need 27 blocks, which makes 3456 bytes.
uint32_t v210Line(uint32_t width) { return (width + 47) / 48 * 128; }

// The colour masks lie in the first four palette entries, directly behind the header. They are
// copied with memcpy, so the palette's own type does not matter. Because applyVideoFormat refills
// the palette, masks must be set after it.
void setMasks(XJQVIDEO& v, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  const uint32_t m[4] = {r, g, b, a};
  static_assert(sizeof(XJQRGBQUAD) == 4, "a mask is one palette entry");
  memcpy(v.palette, m, sizeof m);
}
// Reads back one mask, with i from 0 to 3. The deep RGB forms use it to carry the fourth mask over
// unchanged while they replace the first three.
uint32_t mask(const XJQVIDEO& v, int i)
{
  uint32_t m[4];
  memcpy(m, v.palette, sizeof m);
  return m[i];
}

// Devices whose 10-bit RGB goes through the software codec at SD sizes, and
// those that do so only with VANC on.
bool rgbCodecAtSd(uint32_t id)
{
  return id == 0x10244800u || id == 0x10416000u || id == 0x10280300u || id == 0x10378800u;
}
bool rgbCodecAtSdWithVanc(uint32_t id)
{
  static const uint32_t ids[] = {0x10266400u, 0x10352300u, 0x10294700u, 0x10322950u, 0x10402100u, 0x10478300u,
                                 0x10478350u, 0x10518400u, 0x10518450u, 0x10538200u, 0x10565400u, 0x10646700u,
                                 0x10646701u, 0x10646706u, 0x10710800u, 0x10710850u, 0x10710851u, 0x10756600u,
                                 0x10767400u, 0x10798400u, 0x10798401u, 0x10798402u, 0x10832400u, 0x10832401u,
                                 0x11001400u};
  for (uint32_t x : ids)
    if (x == id) return true;
  return false;
}

// DNxHD/DNxHR kinds 0x8000-0x8007: code and bit count.
struct DnxKind {
  uint32_t code, bitCount;
};
// The index is the compression minus 0x8000, so the order of the entries is part of the contract:
// 0x8006 gives 'dnrq' with 10 bits. applyYuvKind puts both values into the record.
const DnxKind kDnx[8] = {{0x41563130u, 10}, {0x41566432u, 8}, {0x41566430u, 8}, {0x646e7268u, 8},
                         {0x646e7273u, 8},  {0x646e726cu, 8}, {0x646e7271u, 10}, {0x646e7241u, 10}};

// Raw frame layouts by "HDSDITransferType"; type 2 is 2880x1620 for camera
// raw and 1782x2160 for the CineForm and stereo raw kinds. True when the
// layout is the 10-bit 'gbrg' one.
bool rawLayout(XJQVIDEO& v, uint32_t tt, bool camera)
{
  // Twice the frame rate as a whole number, with a guard against a zero scale. 24 over 1 gives 48,
  // while 24000 over 1001 gives 47 because the division drops the fraction.
  const uint32_t fps2 = v.scale ? 2 * v.rate / v.scale : 2 * v.rate;
  // Types without a case leave the record's size and rate as the table row set them. Callers must
  // therefore read width and height again after this call instead of using values taken before it.
  switch (tt) {
    case 1: v.bmi.width = 2880, v.bmi.height = 2160; break;
    case 2: v.bmi.width = camera ? 2880 : 1782, v.bmi.height = camera ? 1620 : 2160; break;
    case 1024: v.bmi.width = 2048, v.bmi.height = 1536, v.rate = 25, v.scale = 1; break;
    case 0x10000400: v.bmi.width = 2048, v.bmi.height = 1536, v.rate = 50, v.scale = 1; break;
    case 0x10000100: v.rate = fps2, v.scale = 1; break;
    // Both types use the 10-bit layout, and type 32 also doubles the rate. The true result tells
    // the caller that the compression code was replaced, so the handler code has to follow it.
    case 32:
    case 16:
      if (tt == 32) v.rate = fps2, v.scale = 1;
      v.bmi.bitCount = 10;
      v.bmi.compression = 0x67726267u;  // 'gbrg' in memory order
      return true;
    default: break;
  }
  return false;
}

} // namespace

std::string KonaLutFilePath(const char* name)
{
  // One plain name, looked up in the folder of the configuration store only.
  if (!name || !*name || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") || !strcmp(name, ".."))
    return std::string();
  char buf[4096];
  // The returned length must be positive and smaller than the buffer; anything else counts as no
  // path. Each failure in this function gives the same empty string, so callers have one case to
  // test.
  const int n = kvCFGPath(KV_CFG_SHARED, buf, sizeof buf);
  if (n <= 0 || size_t(n) >= sizeof buf) return std::string();
  std::string dir(buf);
  const size_t slash = dir.rfind('/');
  // The file name is cut off to leave the folder. A path without a slash means the current folder.
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  const std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return path;
}

void CKonaBoard::loadOutputLut()
{
  // Both files load into the same table, so "Default.lut" is applied after "Default.fccp". A file
  // that is not there is passed over silently, and one that cannot be loaded is logged. In both
  // cases the loop goes on, and colour correction is switched on at the end.
  std::vector<uint8_t> table(KVLUT_BYTES);
  if (m_defaultLutLinear) kvLUT_Linear(table.data(), 16);
  else kvLUT_Default(table.data(), 16);
  m_lutLoads.push_back(std::string());  // the built-in table
  // The files are named exactly; nothing outside the configuration folder.
  for (const char* name : {"Default.fccp", "Default.lut"}) {
    const std::string path = KonaLutFilePath(name);
    if (path.empty()) continue;
    uint32_t count = 0;
    if (kvLUT_Load(path.c_str(), table.data(), &count, 0) == 0) {
      m_lutLoads.push_back(path);
    } else {
      ErrOut("Board-%ld: output look-up table %s is not usable\n", (long)m_boardNumber, path.c_str());
    }
  }
  SetColorCorrectionMode(m_channel, 1);
}

void CKonaBoard::setFormats(bool)
{
  SetFrameBufferFormat(m_channel, m_frameBufferFormat);
  if (!g_ajaShared.UseBothBoardChannels) SetFrameBufferFormat(m_channel, m_frameBufferFormat);
}

// Finishes an RGB layout from values the caller must already have set: the record's bit count and
// m_frameBufferFormat. At 1920 pixels and 24 bits a line is 5760 bytes. This works only where the
// bit count matches the real storage, so the 10-bit RGB kind, with 30 bits in four bytes, computes
// its own sizes.
void CKonaBoard::rgbTail()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const uint32_t width = uint32_t(v.bmi.width), lines = uint32_t(std::abs(v.bmi.height));
  m_bytesPerLine = width * v.bmi.bitCount / 8;
  m_pictureBytes = lines * m_bytesPerLine;
  SetFrameBufferFormat(m_channel, m_frameBufferFormat);
  // Replaces what deepRgbStep may have put there. The second channel gets the same format for
  // pictures wider than 2048, or when a partner channel exists, both channels are in use and the
  // alpha source mode is not 2. Otherwise it is 0.
  m_secondFrameBufferFormat =
      (width > 2048 || (o.m_alphaChromaSourceMode != 2 && HasPartnerChannel() && g_ajaShared.UseBothBoardChannels))
          ? m_frameBufferFormat
          : 0;
  if (!g_ajaShared.UseBothBoardChannels) SetFrameBufferFormat(m_channel, m_frameBufferFormat);
  v.bytesPerLine = m_bytesPerLine;
}

// Chooses between two layouts: depth 48 gives 6 bytes a pixel, and any other value gives 8.
// Callers must therefore check that the depth is 48 or 64 first. Line lengths are not set here;
// rgbTail has to follow.
void CKonaBoard::deepRgbStep()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const uint32_t width = uint32_t(v.bmi.width), lines = uint32_t(std::abs(v.bmi.height));
  m_dither8Bit = 0;
  setMasks(v, 0xFF, 0xFF00, 0xFF0000, mask(v, 3));
  if (o.m_bits == 48) {
    v.bmi.compression = fcc('B', 'G', '4', '8');
    m_frameBufferFormat = m_secondFrameBufferFormat = kFbf48BitRgb;
    v.bmi.bitCount = 48;
    v.bmi.sizeImage = lines * width * 6;
    m_bytesPerPixel = 6;
  } else {
    v.bmi.compression = fcc('A', 'R', '6', '4');
    m_frameBufferFormat = m_secondFrameBufferFormat = kFbf16BitArgb;
    v.bmi.bitCount = 64;
    v.bmi.sizeImage = lines * width * 8;
    m_bytesPerPixel = 8;
  }
  v.fccHandler = v.bmi.compression;
  v.bmi.size = 56;
  m_tiffViaCodec = 0;
}

// The RGB kinds; false when the compression is not one of them.
bool CKonaBoard::applyRgbKind()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const uint32_t width = uint32_t(v.bmi.width), lines = uint32_t(std::abs(v.bmi.height));
  const uint32_t c = o.m_compression;
  const bool deep = o.m_bits == 48 || o.m_bits == 64;
  // CineForm at 30 bits is taken here, ahead of applyCodecKind, because it shares the 10-bit RGB
  // frame buffer. It runs through the branch as kind 0x40000000 and gets its own compression back
  // at the end.
  if (c == 0x40000000u || (c == 4096 && o.m_bits == 30)) {
    const bool cineForm = c == 4096;
    o.m_bits = 30;
    m_dither8Bit = 0;
    o.m_compression = 0x40000000u;
    m_bytesPerPixel = 5;
    v.bmi.size = 56;
    v.bmi.compression = v.fccHandler = fcc('L', '1', '0', 'R');
    v.bmi.sizeImage = lines * width * 4;
    setMasks(v, 0x00000FF3u, 0x00CFF000u, 0xFF300000u, 0);
    v.bmi.bitCount = 30;
    // Thirty bits are stored in a four-byte word, so a 1920-pixel line is 7680 bytes. Computing it
    // from the bit count would give 7200.
    m_bytesPerLine = width * 4;
    m_pictureBytes = lines * width * 4;
    const uint32_t id = uint32_t(m_deviceId);
    // Decides whether the software codec does the 10-bit conversion, with the board then holding
    // 32-bit ARGB. It depends on the device, on a buffer of at most 625 lines, for some devices on
    // blanking being enabled, or on the owner forcing it. The SD buffers with blanking, 508 and
    // 598 lines, are within the limit, so applyRow must have set m_bufferLines before.
    m_rgbViaCodec = ((rgbCodecAtSd(id) && m_bufferLines <= 625) ||
                     (rgbCodecAtSdWithVanc(id) && m_bufferLines <= 625 && IsVancEnabled()) || o.ForceSoftwareDPX == 1)
                        ? 1
                        : 0;
    if (m_rgbViaCodec) {
      m_frameBufferFormat = kFbfArgb;
      m_secondFrameBufferFormat = 0;
      m_hooks.push_back("CodecThreadStart");
    } else {
      m_frameBufferFormat = kFbf10BitDpx;
      m_secondFrameBufferFormat =
          (width > 2048 || (o.m_alphaChromaSourceMode != 2 && HasPartnerChannel() && g_ajaShared.UseBothBoardChannels))
              ? kFbf10BitDpx
              : 0;
    }
    SetFrameBufferFormat(m_channel, m_frameBufferFormat);
    v.bytesPerLine = width * 4;
    // The look-up table is loaded for the board's own 10-bit path. With the codec path a hook asks
    // for the codec's tables instead, and with the default table disabled colour correction is
    // turned off.
    if (m_defaultLutEnable && !m_rgbViaCodec) loadOutputLut();
    else if (m_defaultLutEnable) m_hooks.push_back("ReloadCodecLuts");
    else SetColorCorrectionMode(m_channel, 0);
    if (cineForm) {
      m_useCodec = 1;
      v.bmi.compression = v.fccHandler = 0x44484643u;  // 'CFHD' in memory order
      // The order matters: m_effBits takes over the caller's depth before m_bitDepth is
      // overwritten with 30. buildNativeRecord later picks the native form of this kind by
      // m_effBits.
      if (o.m_bitDepth) o.m_effBits = o.m_bitDepth;
      o.m_bitDepth = 30;
      v.bmi.bitCount = 24;
      o.m_compression = 4096;
    }
    return true;
  }
  // Three requested kinds are merged into 0x200000, so the later steps have one value to test.
  if (c == 0x4000 || c == 0x200000 || c == 0x100000) {
    m_dither8Bit = 0;
    o.m_compression = 0x200000;
    m_bytesPerPixel = 4;
    v.bmi.size = 56;
    v.bmi.compression = v.fccHandler = 3;
    setMasks(v, 0xFF00, 0xFF0000, 0xFF000000u, 0xFF);
    if (o.m_bits == 24) {
      // The header size counts the colour masks as well: 40 bytes plus three masks are 52 for the
      // 24-bit form, and plus four masks 56 for the others.
      v.bmi.size = 52;
      v.bmi.sizeImage = lines * width * 3;
      setMasks(v, 0xFF00, 0xFF0000, 0xFF000000u, 0);
      v.bmi.bitCount = 24;
      m_bytesPerPixel = 3;
      m_frameBufferFormat = kFbf24BitRgb;
    } else if (deep) {
      deepRgbStep();
      SetFrameBufferFormat(0, m_frameBufferFormat);
      SetFrameBufferFormat(1, m_secondFrameBufferFormat);
    } else {
      setMasks(v, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
      v.bmi.bitCount = 32;
      v.bmi.sizeImage = lines * width * 4;
      m_frameBufferFormat = kFbfRgba;
    }
    rgbTail();
    return true;
  }
  if (c == 0x800000 || c == 32) {
    m_dither8Bit = 0;
    v.bmi.compression = v.fccHandler = 0;
    setMasks(v, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
    v.bmi.size = 56;
    // Each kind allows a pair of depths: 24 and 48 for kind 32, 32 and 64 for kind 0x800000. A
    // depth outside the pair falls back to the smaller one, so kind 32 requested with 10 bits
    // becomes 24. m_effBits has to be updated with it, since it was copied from m_bits earlier.
    const uint32_t first = c == 32 ? 24 : 32, second = c == 32 ? 48 : 64;
    if (o.m_bits != first && o.m_bits != second) o.m_bits = first;
    o.m_effBits = o.m_bits;
    if (o.m_bits == 24) {
      m_bytesPerPixel = 3;
      v.bmi.size = 52;
      setMasks(v, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
      v.bmi.bitCount = 24;
      v.bmi.sizeImage = lines * width * 3;
      m_frameBufferFormat = kFbf24BitBgr;
    } else if (o.m_bits == 32) {
      m_bytesPerPixel = 4;
      v.bmi.bitCount = 32;
      v.bmi.sizeImage = lines * width * 4;
      m_frameBufferFormat = kFbfArgb;
    } else {
      deepRgbStep();
      SetFrameBufferFormat(m_channel, m_frameBufferFormat);
    }
    rgbTail();
    return true;
  }
  if (c == 0x400000) {
    m_dither8Bit = 0;
    v.bmi.compression = v.fccHandler = 3;
    m_tiffViaCodec = 0;
    // The 48 and 64-bit depths leave early because deepRgbStep sets masks and header itself. Of
    // the rest, 24 bits use a BGR buffer, and any other depth is treated as 32-bit ABGR.
    if (deep) {
      deepRgbStep();
      SetFrameBufferFormat(m_channel, m_frameBufferFormat);
      rgbTail();
      return true;
    }
    if (o.m_bits == 24) {
      m_frameBufferFormat = kFbf24BitBgr;
      m_bytesPerPixel = 3;
      v.bmi.size = 52;
      v.bmi.bitCount = 24;
      v.bmi.sizeImage = lines * width * 3;
    } else {
      m_frameBufferFormat = kFbfAbgr;
      m_bytesPerPixel = 4;
      v.bmi.size = 56;
      v.bmi.bitCount = 32;
      v.bmi.sizeImage = lines * width * 4;
    }
    setMasks(v, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
    rgbTail();
    return true;
  }
  if (c == 0x40000) {
    m_dither8Bit = 0;
    m_tiffViaCodec = 0;
    XJQVIDEO& n = o.m_nativeVideo;
    n = v;
    n.bmi.bitCount = 48;
    n.bmi.sizeImage = width * lines * 6;
    n.bmi.size = 56;
    n.bytesPerLine = width * 6;
    setMasks(n, 0xFF, 0xFF00, 0xFF0000, mask(n, 3));
    n.bmi.compression = n.fccHandler = fcc('B', 'G', '4', '8');
    setMasks(v, 0xFF, 0xFF00, 0xFF0000, mask(v, 3));
    v.bmi.compression = v.fccHandler = fcc('B', 'G', '4', '8');
    v.bmi.size = 56;
    v.bmi.bitCount = 48;
    v.bytesPerLine = width * 6;
    v.bmi.sizeImage = lines * v.bytesPerLine;
    m_frameBufferFormat = m_secondFrameBufferFormat = kFbf48BitRgb;
    m_bytesPerPixel = 6;
    // Six bytes a pixel make 11520 bytes a line at 1920 pixels. This kind sets its sizes itself
    // and does not go through rgbTail.
    m_bytesPerLine = width * 6;
    m_pictureBytes = lines * width * 6;
    SetFrameBufferFormat(m_channel, m_frameBufferFormat);
    return true;
  }
  return false;
}

// The codec kinds that need a frame-buffer format of their own; false when
// the compression is not one of them.
bool CKonaBoard::applyCodecKind()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const uint32_t width = uint32_t(v.bmi.width), lines = uint32_t(std::abs(v.bmi.height));
  const uint32_t c = o.m_compression;
  // Only the 32-bit form of these kinds is handled here, as 'ap4h' in an ARGB buffer. At other
  // depths no branch below matches, the function returns false, and applyYuvKind carries the same
  // kinds in 10-bit 4:2:2.
  if (c >= 0x20000 && c <= 0x2000F && o.m_bits == 32) {
    m_useCodec = 1;
    v.bmi.compression = v.fccHandler = fcc('a', 'p', '4', 'h');
    o.m_effBits = o.m_bitDepth = 32;
    v.bmi.bitCount = 32;
    m_bytesPerPixel = 4;
    v.bytesPerLine = m_bytesPerLine = width * 4;
    v.bmi.sizeImage = m_pictureBytes = width * lines * 4;
    m_frameBufferFormat = m_secondFrameBufferFormat = kFbfArgb;
    setFormats(true);
    o.m_alphaChromaSourceMode = 2;
    return true;
  }
  if (c == 16) {  // JPEG XS
    m_useCodec = 1;
    const uint32_t r = o.m_codecFourCC;
    // The three RGB codes get four bytes a pixel in an ARGB buffer. Any other code is treated as
    // 4:2:2, where 'jxyl' is kept and the rest become 'jxym', with a depth of 8 or 10.
    if (r == fcc('j', 'x', 'r', 'h') || r == fcc('j', 'x', 'r', 'l') || r == fcc('j', 'x', 'r', 'm')) {
      v.bmi.bitCount = 32;
      m_bytesPerPixel = 4;
      v.bytesPerLine = m_bytesPerLine = 4 * width;
      v.bmi.sizeImage = m_pictureBytes = width * lines * 4;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbfArgb;
      SetFrameBufferFormat(m_channel, m_frameBufferFormat);
      v.bmi.compression = r;
    } else {
      // 4:2:2 codes keep the previous frame-buffer layout.
      v.bmi.compression = r == fcc('j', 'x', 'y', 'l') ? r : fcc('j', 'x', 'y', 'm');
      if (o.m_bits != 8 && o.m_bits != 10) o.m_bits = 10;
    }
    v.fccHandler = v.bmi.compression;
    return true;
  }
  if (c == 8) {  // JPEG 2000
    m_useCodec = 1;
    const uint32_t flags = o.m_compressionFlags;
    if (flags & 0x800000) {
      v.bmi.compression = v.fccHandler = fcc('m', 'j', 'p', '2');
      o.m_bitDepth = 12;
    } else if (flags & 0x400000) {
      v.bmi.compression = v.fccHandler = o.m_bitDepth == 10 ? 0x5f47324au : 0x5647324au;  // 'J2G_' / 'J2GV'
      if (o.m_bitDepth != 8 && o.m_bitDepth != 10 && o.m_bitDepth != 24) o.m_bitDepth = 8;
    } else {
      v.bmi.compression = v.fccHandler = fcc('m', 'j', 'p', '2');
      v.bmi.bitCount = 24;
      o.m_bitDepth = 24;
    }
    if (o.m_bitDepth) o.m_effBits = o.m_bitDepth;
    // The buffer layout follows m_effBits, which has just taken over m_bitDepth if that was not 0.
    // The default case writes 24 back to both, so the record, the buffer and the reported depth
    // agree.
    switch (o.m_effBits) {
      case 8:
        o.m_bitDepth = 8, v.bmi.bitCount = 24, m_bytesPerPixel = 2;
        v.bytesPerLine = m_bytesPerLine = 2 * width;
        v.bmi.sizeImage = m_pictureBytes = lines * width * 2;
        m_frameBufferFormat = m_secondFrameBufferFormat = kFbf8BitYCbCr;
        SetFrameBufferFormat(m_channel, m_frameBufferFormat);
        break;
      case 10:
        o.m_bitDepth = 10, v.bmi.bitCount = 24, m_bytesPerPixel = 6;
        v.bmi.sizeImage = m_pictureBytes = lines * width * 16 / 6;
        v.bytesPerLine = m_bytesPerLine = v210Line(width);
        m_frameBufferFormat = m_secondFrameBufferFormat = kFbf10BitYCbCr;
        SetFrameBufferFormat(m_channel, m_frameBufferFormat);
        // The formula above assumes 16 bytes for 6 pixels without padding, which holds at 1920
        // pixels. At 1280 by 720 it gives 2457600 bytes, but v210 lines are padded to 3456 bytes,
        // and 3456 times 720 is 2488320, the amount the board picture takes up.
        if (lines == 720 || m_bufferLines == 740) m_pictureBytes = 2488320;
        break;
      case 32:
        o.m_bitDepth = 32, v.bmi.bitCount = 32, m_bytesPerPixel = 4;
        v.bytesPerLine = m_bytesPerLine = 4 * width;
        v.bmi.sizeImage = m_pictureBytes = width * lines * 4;
        m_frameBufferFormat = m_secondFrameBufferFormat = kFbfArgb;
        setFormats(false);
        break;
      default:
        o.m_effBits = o.m_bitDepth = 24, v.bmi.bitCount = 24, m_bytesPerPixel = 3;
        v.bmi.sizeImage = m_pictureBytes = lines * width * 3;
        v.bytesPerLine = m_bytesPerLine = 3 * width;
        m_frameBufferFormat = m_secondFrameBufferFormat = kFbf24BitRgb;
        setFormats(false);
        break;
    }
    o.m_alphaChromaSourceMode = 1;
    return true;
  }
  if (c == 2) {  // camera raw, carried in 10-bit 4:2:2 frame buffers
    m_dither8Bit = 0;
    m_useCodec = 1;
    v.bmi.bitCount = 12;
    // This is a reference, so a type corrected below is written back to the owner. With the
    // 0x100000 flag set, anything other than type 2 becomes type 1.
    uint32_t& tt = o.m_transferType;
    if (o.m_compressionFlags & 0x100000) {
      v.bmi.compression = 0x32314241u;  // 'AB12' in memory order
      v.bmi.width = 2880;
      if (tt == 2) {
        v.bmi.height = 1620;
      } else {
        tt = 1;
        v.bmi.height = 2160;
      }
    } else {
      v.bmi.compression = 0x47524247u;  // 'GBRG' in memory order
      rawLayout(v, tt, true);
    }
    v.fccHandler = v.bmi.compression;
    // Read again because the layout step may have changed the record's size; the width and lines
    // taken at the top of the function are out of date here.
    const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(std::abs(v.bmi.height));
    v.bytesPerLine = w * 3 / 2;
    v.bmi.sizeImage = w * h * v.bmi.bitCount / 8;
    // From here the board fields and the record describe different things. The record holds the
    // raw picture, where 2880 pixels at 12 bits are 4320 bytes a line. The board fields hold the
    // 4:2:2 buffer that carries it, where the same width gives a v210 line of 7680 bytes.
    m_bytesPerLine = v210Line(w);
    m_pictureBytes = m_bytesPerLine * (IsVancEnabled() ? (m_tallLines1080 == 1112 ? 1112 : 1114) : 1080);
    m_frameBufferFormat = m_secondFrameBufferFormat = kFbf10BitYCbCr;
    setFormats(true);
    o.m_alphaChromaSourceMode = 1;
    return true;
  }
  if (c == 4096) {  // CineForm
    m_useCodec = 1;
    v.bmi.compression = v.fccHandler = 0x44484643u;  // 'CFHD' in memory order
    if (o.m_bitDepth) o.m_effBits = o.m_bitDepth;
    if (o.m_effBits == 12) {
      m_dither8Bit = 0;
      v.bmi.bitCount = 12;
      uint32_t& tt = o.m_transferType;
      if (o.m_compressionFlags & 0x100000) {
        // Cleared before setFormats runs, since that reads the switch.
        g_ajaShared.UseBothBoardChannels = 0;
        if (tt == 2) {
          v.bmi.width = 1782, v.bmi.height = 2160;
        } else {
          tt = 1;
          v.bmi.width = 2880, v.bmi.height = 2160;
        }
      } else if (rawLayout(v, tt, false)) {
        // rawLayout has changed the compression to its 10-bit code, and the handler code set at
        // the top of the branch must match it.
        v.fccHandler = v.bmi.compression;
      }
      o.m_bitDepth = 12;
      const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(std::abs(v.bmi.height));
      v.bytesPerLine = m_bytesPerLine = w * 3 / 2;
      v.bmi.sizeImage = h * v.bytesPerLine;
      // The size of a 1920 by 1080 v210 buffer, 5120 bytes times 1080 lines, whatever the size of
      // the raw picture it carries.
      m_pictureBytes = 5529600;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbf10BitYCbCr;
      setFormats(true);
    } else if (o.m_effBits == 30) {
      o.m_bitDepth = 30;
      v.bmi.bitCount = 30;
      v.bytesPerLine = 4 * width;
    } else if (o.m_effBits == 32) {
      o.m_bitDepth = 32, v.bmi.bitCount = 32, m_bytesPerPixel = 4;
      v.bytesPerLine = m_bytesPerLine = 4 * width;
      v.bmi.sizeImage = m_pictureBytes = width * lines * 4;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbfArgb;
      SetFrameBufferFormat(m_channel, m_frameBufferFormat);
      // When the two channels are not used together, the ARGB format goes to channels 0 to 3 and
      // not just to the channel being set up.
      if (!g_ajaShared.UseBothBoardChannels)
        for (uint32_t ch = 0; ch < 4; ++ch) SetFrameBufferFormat(ch, kFbfArgb);
    } else {
      o.m_bitDepth = 10, v.bmi.bitCount = 24, m_bytesPerPixel = 6;
      v.bytesPerLine = m_bytesPerLine = v210Line(width);
      v.bmi.sizeImage = m_pictureBytes = lines * m_bytesPerLine;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbf10BitYCbCr;
      setFormats(false);
    }
    o.m_alphaChromaSourceMode = 1;
    return true;
  }
  if (c == 0x80000000u) {  // free codec kind
    // With this flag no codec runs: the picture stays '2vuy' and only the handler names the stream
    // kind. It is chosen by m_videoFormat after applyVideoFormat has made its reductions, so it
    // fits the format really in use. Format 23 reduced to 10, for instance, gives 'xd5e'. Formats
    // without a case keep '2vuy' as the handler.
    if (o.m_compressionFlags & 0x400000) {
      m_useCodec = 0;
      v.bmi.compression = kFcc2vuy;
      uint32_t h = kFcc2vuy;
      switch (m_videoFormat) {
        case 1: h = fcc('x', 'd', 'v', 'c'); break;
        case 2: case 3: h = fcc('x', 'd', 'v', 'b'); break;
        case 4: case 5: h = fcc('x', 'd', '5', '9'); break;
        case 6: case 7: h = fcc('x', 'd', 'v', 'd'); break;
        case 8: case 9: h = fcc('x', 'd', '5', 'f'); break;
        case 10: h = fcc('x', 'd', '5', 'e'); break;
        case 11: case 12: h = fcc('x', 'd', '5', 'd'); break;
        case 17: h = fcc('x', 'd', 'v', 'a'); break;
        case 25: h = fcc('x', 'd', 'v', '9'); break;
        default: break;
      }
      v.fccHandler = h;
    } else if (o.m_allowAltCompression) {
      m_useCodec = 1;
      v.bmi.compression = v.fccHandler = o.m_codecFourCC;
    }
    if (o.m_effBits == 8) {
      o.m_bitDepth = 8, m_bytesPerPixel = 2;
      v.bytesPerLine = m_bytesPerLine = 2 * width;
      v.bmi.sizeImage = m_pictureBytes = lines * width * 2;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbf8BitYCbCr;
    } else if (o.m_effBits == 32) {
      o.m_bitDepth = 32, m_bytesPerPixel = 4;
      v.bytesPerLine = m_bytesPerLine = 4 * width;
      v.bmi.sizeImage = width * lines * 32 / 8;
      m_pictureBytes = lines * width * 4;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbfArgb;
    } else {
      o.m_bitDepth = 24, m_bytesPerPixel = 3;
      v.bmi.sizeImage = m_pictureBytes = lines * width * 3;
      v.bytesPerLine = m_bytesPerLine = 3 * width;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbf24BitBgr;
    }
    setFormats(false);
    v.bmi.bitCount = uint16_t(o.m_bitDepth);
    return true;
  }
  if (c == 0x10000000u) {  // stereo pair: both eyes in one record
    o.DisableDMAChannel2 = 0;
    g_ajaShared.UseBothBoardChannels = 0;
    m_useCodec = 0;
    uint32_t depth = o.m_effBits;
    // Depths without a stereo layout of their own are carried as 10-bit.
    if (depth != 8 && depth != 30 && depth != 32 && depth != 12) depth = 10;
    if (depth == 12) {
      m_dither8Bit = 0;
      v.bmi.bitCount = 12;
      o.m_bits = o.m_bitDepth = 12;
      m_useCodec = 1;
      uint32_t& tt = o.m_transferType;
      if (o.m_compressionFlags & 0x100000) {
        v.bmi.compression = 0x33644752u;  // 'RGd3' in memory order
        if (tt == 2) {
          v.bmi.width = 1782, v.bmi.height = 2160;
        } else {
          tt = 1;
          v.bmi.width = 2880, v.bmi.height = 2160;
        }
      } else {
        v.bmi.compression = 0x33644742u;  // 'BGd3' in memory order
        rawLayout(v, tt, false);
      }
      v.fccHandler = v.bmi.compression;
      const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(std::abs(v.bmi.height));
      v.bytesPerLine = m_bytesPerLine = w * 3 / 2;
      // The record's size counts both eyes, hence the factor 2. At 2880 by 2160 and 12 bits that
      // is 18662400 bytes.
      v.bmi.sizeImage = w * h * v.bmi.bitCount / 8 * 2;
      // These are 5120-byte v210 lines for a 1920-pixel picture: 1112 lines make 5693440 bytes,
      // 1114 make 5703680, and 1080 without blanking make 5529600.
      m_pictureBytes = IsVancEnabled() ? (m_tallLines1080 == 1112 ? 5693440 : 5703680) : 5529600;
      m_frameBufferFormat = m_secondFrameBufferFormat = kFbf10BitYCbCr;
      setFormats(true);
      o.m_alphaChromaSourceMode = 1;
      return true;
    }
    o.m_bitDepth = o.m_bits = depth;
    m_bytesPerPixel = depth == 8 ? 2 : depth == 10 ? 6 : 4;
    uint32_t line = 0;
    switch (depth) {
      case 8: v.bmi.bitCount = 16, v.bmi.compression = fcc('3', 'd', '0', '8'), line = 2 * width,
              m_frameBufferFormat = kFbf8BitYCbCr; break;
      case 30: v.bmi.bitCount = 30, v.bmi.compression = fcc('3', 'd', '3', '0'), line = 4 * width,
               m_frameBufferFormat = kFbf10BitDpx; break;
      case 32: v.bmi.bitCount = 32, v.bmi.compression = fcc('3', 'd', '3', '2'), line = 4 * width,
               m_frameBufferFormat = kFbfArgb; break;
      default: v.bmi.bitCount = 16, v.bmi.compression = fcc('3', 'd', '1', '0'), line = v210Line(width),
               m_frameBufferFormat = kFbf10BitYCbCr; break;
    }
    v.fccHandler = v.bmi.compression;
    m_secondFrameBufferFormat = m_frameBufferFormat;
    v.bytesPerLine = m_bytesPerLine = line;
    // The record covers two eyes and m_pictureBytes one. In 10-bit at 1920 by 1080 the eye is
    // 5529600 bytes and the record 11059200. finishChannel leaves the record's size alone for this
    // kind, so the doubling survives.
    v.bmi.sizeImage = lines * line * 2;
    m_pictureBytes = lines * line;
    setFormats(false);
    return true;
  }
  return false;
}

// The frame layout the software codec stores for an 8-bit codec kind: by the
// channel's buffer lines, the stored height and perhaps the code change.
void CKonaBoard::codecFrameLayout()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const uint32_t c = o.m_compression, flags = o.m_compressionFlags, L = m_bufferLines;
  // A negative height marks a top-down picture, so the stored height changes in amount and keeps
  // its sign.
  const int32_t sign = v.bmi.height < 0 ? -1 : 1;
  auto height = [&](uint32_t h) { v.bmi.height = sign * int32_t(h); };
  // Uses the height and compression as they stand at the moment of the call. Both must be set
  // first, or the image size and handler code describe the old layout.
  auto twoByteLines = [&] {
    const uint32_t w = uint32_t(v.bmi.width), h = uint32_t(std::abs(v.bmi.height));
    v.fccHandler = v.bmi.compression;
    v.bmi.bitCount = 24;
    v.bytesPerLine = m_bytesPerLine = w * 2;
    v.bmi.sizeImage = h * w * 2;
  };
  auto codecMode1 = [&] { m_hooks.push_back("CodecMode1"); };
  const uint32_t dvhd = 0x64687664u, dv50 = 0x30357664u, m701 = 0x3130374du, mD10 = 0x3031446du,
                 mmes = 0x53454d4du;
  const bool dv25 = c == 256, dv50Kind = c == 512 || c == 2048, dnx = c >= 0x8000 && c <= 0x8007, sr = c == 64;
  const bool mpegFlags = (flags & (0x20000 | 0x80000 | 0x4000000)) != 0;
  // The decisions below go by buffer lines, blanking included, and not by picture height. From
  // 1588 lines up nothing is changed, and 1536 to 1587 lines are stored as 1556.
  if (L >= 1588) return;
  if (L >= 1536) {
    height(1556);
    v.bmi.compression = m701;
    twoByteLines();
    return;
  }
  if (L < 720) {
    // A PAL buffer has 576 lines, or 598 with blanking, and an NTSC one 480, 486 or 508, so 576
    // separates them in both states. The DV and 0x8000 kinds drop the extra lines and store 576 or
    // 480.
    const bool sd576 = L >= 576;
    if (dv25 || dv50Kind) {
      height(sd576 ? 576 : 480);
      if (dv50Kind) v.bmi.compression = dv50;
      twoByteLines();
    } else if (dnx) {
      height(sd576 ? 576 : 480);
    } else {
      if (flags & 2) {
        v.bmi.compression = sd576 ? fcc('m', 'x', '5', 'p') : fcc('m', 'x', '5', 'n');
        height(sd576 ? 608 : 512);
      } else if (mpegFlags) {
        v.bmi.compression = mD10;
        height(sd576 ? 608 : 512);
      } else {
        v.bmi.compression = mmes;
        // Of the SD buffers, only the 480 and 486-line ones are cut to 480 here; a buffer with
        // blanking keeps the height of the record.
        if (L < 487) height(480);
      }
      twoByteLines();
    }
    return;
  }
  if (dnx) {
    height(L < 1080 ? 720 : 1080);
    return;
  }
  if (sr) {
    v.bmi.compression = fcc('H', 'D', 'S', 'R');
    height(1080);
    twoByteLines();
    if (o.m_transferType == 0x20100000u) {
      ResetFrameBufferFormat();
      // The doubling must come after twoByteLines, which writes the image size anew.
      v.bmi.sizeImage *= 2;
    }
    return;
  }
  if (dv25 || dv50Kind) {
    if (L < 1080) {
      if (L >= 740 && IsVancActive()) o.Use10Bit = 0;
      height(720);
      // These 720-line kinds are stored 1280 pixels wide, and m_pictureBytes is reset to match:
      // 1843200 bytes at two bytes a pixel.
      v.bmi.width = 1280;
      codecMode1();
      m_pictureBytes = 720 * 1280 * 2;
    } else {
      // Kind 2048 keeps its height when the buffer has 1093 lines or more, so the tall 1112 and
      // 1114-line buffers are stored with their blanking. The 1092-line buffer is cut to 1080 like
      // the others.
      if (!(c == 2048 && L >= 1093)) height(1080);
      codecMode1();
    }
    v.bmi.compression = dvhd;
    twoByteLines();
    return;
  }
  height(L < 1080 ? 740 : 1088);
  v.bmi.compression = m701;
  twoByteLines();
}

// Everything else travels in a 4:2:2 frame buffer.
void CKonaBoard::applyYuvKind()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const uint32_t width = uint32_t(v.bmi.width), lines = uint32_t(std::abs(v.bmi.height));
  o.m_alphaChromaSourceMode = 1;
  uint32_t c = o.m_compression;
  const uint32_t flags = o.m_compressionFlags;
  // Depth is settled in steps, and the order counts: first the kinds that want 10 bits, then the
  // flags that lower some of them to 8, then the kinds limited to certain depths. Kinds 0x80000
  // and 8192 use the 10-bit layout below even after a flag has lowered their m_bits to 8.
  if (c == 0x10000 || (c >= 0x20000 && c <= 0x2000F) || c == 0x80000 || c == 8192) o.m_bits = 10;
  if ((flags & (0x400000 | 0x80000)) && (c == 0x80000 || c == 8192 || c == 0x1000000u || c == 0x2000000u)) o.m_bits = 8;
  if ((c == 4 || c == 1) && o.m_bits != 8 && o.m_bits != 10) o.m_bits = 8;
  if (c == 2048 || c == 512 || c == 256 || c == 1024 || c == 128) o.m_bits = 8;
  if (c == 64 && o.m_bits != 10 && o.m_bits != 30) o.m_bits = 10;
  const uint32_t apch = fcc('a', 'p', 'c', 'h');
  if (o.m_bits == 10 || c == 0x10000 || c == 0x80000 || c == 8192) {
    m_dither8Bit = 0;
    v.bmi.bitCount = 16;
    uint32_t code = 0, handler = 0;
    const uint32_t line = v210Line(width);
    // Starts at 0 so that a size left from the default record cannot win. A kind that needs more
    // than the picture sets its own, and the minimum is filled in after the branches.
    v.bmi.sizeImage = 0;
    if (c == 0x2000000u) {
      // Picture and alpha: the v210 picture, then the 10-bit alpha plane at
      // half a v210 line a line (three values to a word), as the record
      // step lays it and the key output reads it. An 8-bit line would leave
      // no room for the plane.
      o.DisableDMAChannel2 = 0;
      code = fcc('v', '2', '1', 'a');
      v.bmi.sizeImage = lines * std::max(v.bytesPerLine, line) * 3 / 2;
    } else if (c == 0x80000) {
      code = fcc('Y', '1', '0', 'g');
    } else if (c == 64) {
      code = fcc('H', 'D', 'S', 'R');
      m_useCodec = 1;
    } else if (c >= 0x8000 && c <= 0x8007) {
      m_useCodec = 1;
      code = kDnx[c - 0x8000].code;
      v.bmi.bitCount = uint16_t(kDnx[c - 0x8000].bitCount);
    } else if (c == 0x10000) {
      m_useCodec = 1;
      v.bmi.bitCount = 24;
      // Whole-number division, so 30000 over 1001 gives 29 and falls in the other group. A zero
      // scale counts as 1.
      const bool r25 = v.rate / (v.scale ? v.scale : 1) == 50 || v.rate / (v.scale ? v.scale : 1) == 25;
      // The scan bits come from EnableVidChan, which sets them before the pixel format is applied.
      // Segmented frames carry 0x200 and so take the same codes as interlaced pictures.
      const bool prog = (v.pictureFlags & 0x300u) == 0;
      if (lines < 1080) code = r25 ? fcc('a', 'i', '1', 'q') : fcc('a', 'i', '1', 'p');
      else if (prog) code = r25 ? fcc('a', 'i', '1', '2') : fcc('a', 'i', '1', '3');
      else code = r25 ? fcc('a', 'i', '1', '5') : fcc('a', 'i', '1', '6');
    } else if (c >= 0x20000 && c <= 0x2000F) {
      m_useCodec = 1;
      v.bmi.bitCount = 24;
      const uint32_t r = o.m_codecFourCC;
      // Four variants are accepted as requested; any other code becomes 'apch'.
      code = (r == apch || r == fcc('a', 'p', 'c', 'n') || r == fcc('a', 'p', 'c', 'o') || r == fcc('a', 'p', 'c', 's'))
                 ? r
                 : apch;
    } else if (c == 1) {
      const bool ten = o.m_bitDepth == 10;
      code = ten ? kFccV210 : kFcc2vuy;
      handler = ten ? fcc('h', 'v', 'c', 'a') : fcc('h', 'v', 'c', '1');
    } else {
      // The catch-all of the 10-bit layouts. The compression is rewritten to 8192 in the owner and
      // in the local copy, so later tests see plain v210. Kind 0x1000000 requested with 10 bits
      // ends up here.
      o.m_compression = c = 8192;
      code = kFccV210;
    }
    v.bmi.compression = code;
    v.fccHandler = handler ? handler : code;
    v.bytesPerLine = line;
    // Raises the size to one full picture for kinds that set none, and leaves the larger
    // picture-and-alpha size alone. At 1920 by 1080 that one is 8294400 bytes against 5529600 for
    // the picture.
    if (v.bmi.sizeImage < lines * line) v.bmi.sizeImage = lines * line;
    m_bytesPerPixel = 6;
    m_bytesPerLine = line;
    m_pictureBytes = lines * line;
    m_frameBufferFormat = m_secondFrameBufferFormat = c == 0x80000 ? kFbf10BitYCbCrDpx : kFbf10BitYCbCr;
    setFormats(true);
    // With the owner in dual link mode the second format is cleared for now; finishChannel sets it
    // again from the board's own dual link state.
    if (o.IsDualLinkMode()) m_secondFrameBufferFormat = 0;
    return;
  }
  m_frameBufferFormat = kFbf8BitYCbCr;
  uint32_t code = 0, handler = 0;
  v.bmi.bitCount = 16;
  v.bmi.sizeImage = lines * width * 2;
  if (c == 0x2000000u) {
    o.DisableDMAChannel2 = 0;
    code = 0x32767561u;  // 'auv2' in memory order
    // Two bytes a pixel for the picture and one for the alpha, which makes 6220800 bytes at 1920
    // by 1080.
    v.bmi.sizeImage = width * lines * 3;
  } else if (c == 128) {  // XDCAM, IMX
    // The flags are tested in this order and the first hit decides, so a record with several flags
    // set takes the earliest branch.
    if (flags & (0x400000 | 0x2000000 | 0x4000000 | 0x10000000 | 4 | 16 | 0x20000)) {
      code = kFcc2vuy, handler = fcc('x', 'd', '5', 'b'), v.bmi.bitCount = 8;
    } else if (flags & 0x1000000) {
      code = kFcc2vuy, v.bmi.bitCount = 8;
    } else if (flags & 0x80000) {
      code = 0x3031446du, m_useCodec = 1;  // 'mD10' in memory order
    } else if (flags & 1) {
      code = 0x53454d4du;  // 'MMES' in memory order
    } else if (flags & 2) {
      code = fcc('m', 'p', 'g', '2'), m_useCodec = 1;
    } else {
      code = 0x3031446du;
    }
  } else if (c == 256) {
    m_useCodec = 1;
    code = m_dvCodecType == 1 ? 0x35327664u : 0x64737664u;  // 'dv25' / 'dvsd' in memory order
  } else if (c == 512) {
    m_useCodec = 1;
    code = 0x30357664u;  // 'dv50' in memory order
  } else if (c == 2048) {
    m_useCodec = 1;
    code = 0x64687664u;  // 'dvhd' in memory order
  } else if (c == 64) {
    m_useCodec = 1;
    code = fcc('H', 'D', 'S', 'R');
  } else if (c >= 0x8000 && c <= 0x8007) {
    m_useCodec = 1;
    code = kDnx[c - 0x8000].code;
    v.bmi.bitCount = uint16_t(kDnx[c - 0x8000].bitCount);
  } else if (c >= 17 && c <= 31) {  // JPEG XS by its low four bits
    m_useCodec = 1;
    // Kinds 17 to 31 use their low four bits as an index: 18, 19 and 20 are the RGB variants at 32
    // bits, 17 is 'jxyl', and the others fall to 'jxym'. The image size below follows the depth
    // chosen here.
    switch (c & 15) {
      case 1: code = fcc('j', 'x', 'y', 'l'); break;
      case 2: code = fcc('j', 'x', 'r', 'h'), o.m_bits = 32; break;
      case 3: code = fcc('j', 'x', 'r', 'l'), o.m_bits = 32; break;
      case 4: code = fcc('j', 'x', 'r', 'm'), o.m_bits = 32; break;
      default: code = fcc('j', 'x', 'y', 'm'); break;
    }
    v.bmi.sizeImage = lines * (o.m_bits == 32 ? width * 4 : width * 2);
  } else if (c == 0x20000000u) {
    code = m_codec420Type == 1 ? 0x32315659u : 0x30323449u;  // 'YV12' / 'I420' in memory order
  } else if (c == 4 || c == 1) {
    m_useCodec = 0;
    const bool ten = o.m_bitDepth == 10;
    code = ten ? kFccV210 : kFcc2vuy;
    handler = c == 4 ? (ten ? fcc('a', '2', '6', '4') : fcc('a', 'v', 'c', '1'))
                     : (ten ? fcc('h', 'v', 'c', 'a') : fcc('h', 'v', 'c', '1'));
  } else {
    // The catch-all of the 8-bit layouts. An unknown kind becomes 0x1000000, uncompressed 4:2:2,
    // so the function has a valid code for whatever the other two kind functions declined.
    o.m_compression = c = 0x1000000u;
    if (o.ForceYUY2) {
      code = 0x32595559u;  // 'YUY2' in memory order
      m_frameBufferFormat = kFbfYuy2;
    } else {
      code = kFcc2vuy;
    }
  }
  v.bmi.compression = code;
  v.fccHandler = handler ? handler : code;
  m_bytesPerPixel = 2;
  m_bytesPerLine = width * 2;
  m_pictureBytes = lines * width * 2;
  m_secondFrameBufferFormat = m_frameBufferFormat;
  v.bytesPerLine = width * 2;
  // Comes after the general sizes because it replaces the record's height, code, line length and
  // size with those the codec stores.
  if (m_useCodec) codecFrameLayout();
  SetFrameBufferFormat(m_channel, m_frameBufferFormat);
  // Only the record becomes 4:2:0 here; the board buffer stays 4:2:2. At 1920 by 1080 the record
  // holds 3110400 bytes, with a luma line of 1920, while m_pictureBytes remains 4147200.
  if (c == 0x20000000u) {
    v.bmi.bitCount = 12;
    v.bytesPerLine = width;
    v.bmi.sizeImage = width * lines * 3 / 2;
    m_hooks.push_back("CodecThreadStart");
  }
}

namespace {

bool isIn(uint32_t v, std::initializer_list<uint32_t> list)
{
  for (uint32_t x : list)
    if (x == v) return true;
  return false;
}

// AJA video formats whose pictures are progressive (segmented frames too).
bool progressiveFormat(uint32_t f)
{
  // Formats outside these ranges are not thereby interlaced: applyVideoFormat also looks at the
  // standard the card reports and at SMPTE 372.
  return (f >= 4 && f <= 30) || (f >= 34 && f <= 37) || (f >= 64 && f <= 68) || (f >= 80 && f <= 91) || f == 110 ||
         f == 112 || f == 113;
}

struct LinePair {
  uint32_t first, second, firstInterlaced, secondInterlaced;
};
// SMPTE line numbers of the first two stored lines, by frame geometry.
const LinePair kLines[] = {
    {42, 43, 21, 584}, {26, 27, 26, 27},   {283, 21, 283, 21}, {23, 336, 23, 336}, {8, 9, 4, 567},
    {8, 9, 8, 9},      {272, 10, 272, 10}, {12, 325, 12, 325}, {10, 11, 5, 568},   {6, 7, 6, 7},
    {42, 43, 42, 43},  {211, 212, 211, 212}, {195, 196, 195, 196}, {10, 11, 10, 11}, {269, 7, 269, 7},
    {5, 318, 5, 318},  {42, 43, 42, 43},   {42, 43, 42, 43},
};

const char* const kQuad1920Message = "\n4x1920x1080psf > 25 fps is not supported reverting to 25fps";
const char* const kQuad2048Message = "\n4x2048x1080psf > 25 fps is not supported reverting to 25fps";

} // namespace

// Blanking lines are shifted for depths other than 10. The answer depends on m_bits, which the
// pixel-format step can still change, so this is called once with the video format and again at
// the end of finishChannel.
void CKonaBoard::setVancShift()
{
  SetVANCShiftMode(m_channel, (IsVancEnabled() && m_owner->m_bits != 10) ? 1 : 0);
}

// Sends the format, geometry and standard chosen by applyRow to the card, lowering the format
// where the device or driver requires it. It also rebuilds the default 4:2:2 record, clearing the
// palette and sizes, so it has to run before applyPixelFormat and not after it.
void CKonaBoard::applyVideoFormat()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  // Tall geometries carry their blanking lines; 8-bit dither would touch them.
  if (isIn(m_frameGeometry, {4, 5, 6, 7, 8, 9, 13})) {
    m_dither8Bit = 0;
    SetDitherFor8BitInputs(m_channel, 0);
  }
  // The parts start at 0, so if the query fills in nothing, the driver counts as older than
  // version 8 and the quad formats are lowered.
  UWord major = 0, minor = 0, point = 0, build = 0;
  GetDriverVersionComponents(major, minor, point, build);

  // 1080p 50-60: level A or B by the input selection, half rate without 3G.
  struct HighRate {
    uint32_t levelB, levelA, half;
  } const highRates[] = {{18, 23, 10}, {19, 24, 8}, {20, 25, 9}};
  bool written = false;
  for (const HighRate& r : highRates) {
    // A format from either column matches its row. Format 24 becomes 8 without 3G, stays 24 when
    // the input selection is 0x1000000 and becomes 19 when it is 0x2000000. The new value belongs
    // to no later row, so the loop writes the card once at most.
    if (m_videoFormat != r.levelB && m_videoFormat != r.levelA) continue;
    if (!CanDo3G()) {
      m_videoFormat = r.half;
    } else if (o.m_videoInputCurrent == 0x1000000u) {
      m_videoFormat = r.levelA;
    } else if (o.m_videoInputCurrent == 0x2000000u) {
      m_videoFormat = r.levelB;
      o.DisableDMAChannel2 = 0;
    } else {
      o.DisableDMAChannel2 = 0;
    }
    SetVideoFormat(m_videoFormat, false, false, m_channel);
    SetDefaultVideoFormat(m_videoFormat);
    written = true;
  }
  if (!written) {
    switch (m_videoFormat) {
      case 92: case 93: case 96: case 97:
        // Newer drivers run these; the channel finishing writes them.
        if (major >= 8) break;
        ErrOut("%s", kQuad1920Message);
        // The 25 fps format of the same width: the owner's record stays as wide.
        m_videoFormat = m_videoFormat <= 93 ? 85 : 91;
        SetVideoFormat(m_videoFormat, false, false, m_channel);
        break;
      case 94: case 95:
        ErrOut("%s", kQuad1920Message);
        m_videoFormat = 85;
        SetVideoFormat(m_videoFormat, false, false, m_channel);
        break;
      case 98: case 99:
        ErrOut("%s", kQuad2048Message);
        m_videoFormat = 88;
        SetVideoFormat(m_videoFormat, false, false, m_channel);
        break;
      default: SetVideoFormat(m_videoFormat, false, false, m_channel); break;
    }
  }

  SetFrameGeometry(m_frameGeometry, false, m_channel);
  // Starts from the value known so far, and the member is updated only after a successful read.
  ULWord g = m_boardGeometry;
  if (GetFrameGeometry(g, 0)) m_boardGeometry = g;
  // Derived after the reductions above, so that the standard, the output standard and the line
  // numbers fit the format really sent.
  m_videoStandard = NTV2VideoFormatStandard(m_videoFormat);
  SetStandard(m_videoStandard, m_channel);
  SetSDIOutputStandard(m_channel, m_videoStandard);

  if (m_frameGeometry < sizeof kLines / sizeof kLines[0]) {
    const LinePair& l = kLines[m_frameGeometry];
    const bool interlaced = m_videoStandard == NTV2_STANDARD_1080;
    o.m_firstLineNumber = interlaced ? l.firstInterlaced : l.first;
    o.m_secondLineNumber = interlaced ? l.secondInterlaced : l.second;
  }
  setVancShift();

  // The default record, 8-bit 4:2:2; the pixel-format kinds change what they need.
  v.bmi.size = 40;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  v.bmi.compression = 0x32767579u;  // 'yuv2'
  v.bmi.sizeImage = uint32_t(std::abs(v.bmi.height)) * uint32_t(v.bmi.width) * 2;
  v.bmi.xPelsPerMeter = v.bmi.yPelsPerMeter = 0;
  v.bmi.clrUsed = v.bmi.clrImportant = 0;
  // Clears masks left from an earlier set-up. The RGB kinds write their own masks over these
  // entries afterwards.
  memset(v.palette, 0, sizeof v.palette);
  const uint32_t head[6] = {0, 24, 0, 2, 8, 1};
  memcpy(v.palette, head, sizeof head);
  v.fccType = 0x76696465u;  // 'vide'

  // Preset to an invalid standard and to 0, so a failed read does not make the picture progressive
  // by accident. SMPTE 372 counts as progressive by itself.
  ULWord standard = NTV2_STANDARD_INVALID, smpte372 = 0;
  GetStandard(standard, 0);
  GetSmpte372(smpte372, 0);
  m_progressive = (progressiveFormat(m_videoFormat) || standard == NTV2_STANDARD_720 ||
                   standard == NTV2_STANDARD_1080p || smpte372)
                      ? 1
                      : 0;

  // A stereo pair or camera raw takes both channels of the device itself.
  if (o.m_compression == 0x10000000u || o.m_compression == 2) {
    if (g_ajaShared.UseBothBoardChannels)
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DecIOKonaB): %s\n", "Use Both board Channels disabled");
    // Must happen before applyPixelFormat, whose format calls and choice of second channel read
    // this switch.
    g_ajaShared.UseBothBoardChannels = 0;
  }
}

namespace {

constexpr uint32_t kV210 = 0x76323130u, kYuv2 = 0x32767579u, kL10R = 0x5230314Cu, kBG48 = 0x38344742u;


void setMasksOf(XJQVIDEO& v, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  uint32_t* m = reinterpret_cast<uint32_t*>(v.palette);
  m[0] = r, m[1] = g, m[2] = b, m[3] = a;
}

// One native form: code, bit count, bytes per line; the size follows.
void nativeForm(XJQVIDEO& n, uint32_t code, uint16_t bits, uint32_t line, uint32_t sizeFactor = 1)
{
  // The size uses the height already in the record and ignores its sign. A factor of 2 makes room
  // for a second eye.
  n.bmi.compression = code;
  n.bmi.bitCount = bits;
  n.bytesPerLine = line;
  n.bmi.sizeImage = line * uint32_t(std::abs(n.bmi.height)) * sizeFactor;
}

// 12-bit raw: the transfer code names the Bayer order of the record's code.
uint32_t bayerOf(uint32_t code)
{
  switch (code) {
    case 0x33644247u: return 0x52474742u;
    case 0x33644742u: return 0x47524247u;
    case 0x33644752u: return 0x47425247u;
    case 0x33645247u: return 0x42474752u;
    default: return code;
  }
}

} // namespace

// Derives the uncompressed form of the owner's record, then the display header and the transfer
// header from it. The owner's record is only read, so it must be finished, image size included;
// finishChannel therefore calls this after its size step.
void CKonaBoard::buildNativeRecord()
{
  CAjaKona& o = *m_owner;
  const XJQVIDEO& v = o.m_vid;
  XJQVIDEO& n = o.m_nativeVideo;
  CAjaKona::Header& t = o.m_transferHeader;
  // The native record starts as a full copy, so a kind that matches no branch below, such as plain
  // RGB, keeps the owner's form unchanged.
  memcpy(&n, &v, sizeof n);
  memcpy(&t.bmi, &v.bmi, sizeof t.bmi);
  const uint32_t c = o.m_compression, code = v.bmi.compression;
  const uint32_t width = uint32_t(v.bmi.width), bits = o.m_effBits;
  const uint32_t tw = uint32_t(std::abs(t.bmi.width)), th = uint32_t(std::abs(t.bmi.height));
  // Wide RGB forms take their code and size from the transfer header too.
  auto rgbForm = [&](uint32_t fcc, uint16_t bc, uint32_t bytesPerPixel, uint32_t headerSize, uint32_t sizeFactor) {
    t.bmi.compression = n.bmi.compression = fcc;
    t.bmi.bitCount = n.bmi.bitCount = bc;
    n.bmi.size = headerSize;
    t.bmi.sizeImage = n.bmi.sizeImage = tw * th * bytesPerPixel * sizeFactor;
    n.bytesPerLine = tw * bytesPerPixel;
  };
  // By the reported depth; a stereo pair doubles the sizes and names its eyes' forms.
  auto byDepth = [&](bool stereo) {
    const uint32_t f = stereo ? 2 : 1;
    switch (bits) {
      case 12:
        n.fccHandler = code;
        t.bmi.compression = bayerOf(code);
        nativeForm(n, code, 12, width * 3 / 2, 2);
        return;
      case 24:
        rgbForm(3, 24, 3, 52, f);
        setMasksOf(n, 0xFF00, 0xFF0000, 0xFF000000u, 0);
        return;
      case 32:
        rgbForm(0, 32, 4, 56, f);
        if (stereo) n.bmi.compression = 0x32336433u;  // '3d32'
        // ARGB: each channel its own byte.
        setMasksOf(n, 0xFF00, 0xFF0000, 0xFF000000u, 0xFF);
        return;
      default: break;
    }
    struct Form {
      uint32_t eyes, single;
      uint16_t bits;
      uint32_t line;
    } const form = bits == 8    ? Form{0x38306433u, kYuv2, 8, width * 2}
                   : bits == 30 ? Form{0x30336433u, kL10R, 30, width * 4}
                                : Form{0x30316433u, kV210, 10, width * 16 / 6};
    nativeForm(n, stereo ? form.eyes : form.single, form.bits, form.line, f);
    if (stereo) t.bmi.compression = form.single;
  };
  // Kinds that arrive compressed, planar or with alpha are shown as plain 4:2:2. The test looks at
  // the picture code as well as the compression, so a record is caught by either one.
  const bool yuvCodec = isIn(code, {0x30323449u, 0x32315659u, 0x32767561u}) || isIn(c, {4, 1, 128, 256, 512, 2048});
  if (yuvCodec) {
    if ((c == 4 || c == 1) && o.m_bits == 10) nativeForm(n, kV210, 16, v210Line(width));
    else nativeForm(n, kYuv2, 16, width * 2);
    if (c == 2048) m_hooks.push_back("CodecMode1");
  } else if (code == 0x61313276u) {  // 'v21a'
    nativeForm(n, kV210, 16, v210Line(width));
  } else if (isIn(c, {4096, 8, 16, 0x80000000u})) {
    byDepth(false);
  } else if (c == 0x40000) {
    rgbForm(kBG48, 48, 6, 56, 1);
    setMasksOf(n, 0xFF, 0xFF00, 0xFF0000, 0);
    n.fccHandler = code;
  } else if (c == 0x10000000u) {
    byDepth(true);
  } else {
    const bool dnx = c >= 0x8000 && c <= 0x800F, raw = c >= 0x20000 && c <= 0x2000F, mid = c >= 16 && c <= 31;
    // The 10-bit test comes first, so the branches after it deal with the remaining depths: 32-bit
    // for the 0x20000 kinds, and 8-bit 4:2:2 for the others named there.
    if (c == 0x10000 || (o.m_bits == 10 && (c == 64 || mid || raw || dnx))) {
      nativeForm(n, kV210, 10, v210Line(width));
    } else if (raw && o.m_bits == 32) {
      rgbForm(0, 32, 4, 56, 1);
      setMasksOf(n, 0xFF00, 0xFF0000, 0xFF000000u, 0xFF);
    } else if (dnx || (o.m_bits == 8 && (mid || c == 64))) {
      nativeForm(n, kYuv2, 8, width * 2);
    }
  }
  // SD pictures shown wide.
  if (v.bmi.width == 720 && o.m_anamorphicSD) {
    // Dividing first gives the bytes per pixel, so an 8-bit line of 1440 bytes at 720 pixels
    // becomes 1920 bytes at 960. The line must be converted before the width is overwritten.
    n.bytesPerLine = n.bytesPerLine / uint32_t(n.bmi.width) * 960;
    n.bmi.width = 960;
    n.bmi.sizeImage = n.bytesPerLine * uint32_t(std::abs(n.bmi.height));
  } else if (v.bmi.width == 720 && o.m_sd16by9) {
    // The width follows from the height in whole ninths: 576 lines give 1024 pixels and 486 give
    // 864. For 480 lines the division drops a remainder, 53 times 16, and the result is 848.
    n.bmi.width = int32_t(uint32_t(std::abs(v.bmi.height)) / 9 * 16);
    n.bytesPerLine = v.bytesPerLine / width * uint32_t(n.bmi.width);
    n.bmi.sizeImage = n.bytesPerLine * uint32_t(std::abs(n.bmi.height));
  }
  // Top-down display header; the transfer header starts as its copy.
  memcpy(&o.m_displayHeader.bmi, &n.bmi, sizeof n.bmi);
  memcpy(o.m_displayHeader.palette, n.palette, sizeof n.palette);
  // A negative height means the first stored line is the top one. The transfer header is copied
  // after this and so inherits the sign, which is why its sizes are computed from absolute values.
  o.m_displayHeader.bmi.height = -o.m_displayHeader.bmi.height;
  t = o.m_displayHeader;
  // When the codec does the 10-bit RGB conversion, the board exchanges 32-bit ARGB, so the
  // transfer header must describe that and not the native 10-bit form.
  if (m_rgbViaCodec) {
    t.bmi.compression = 0;
    t.bmi.bitCount = 32;
    t.bmi.sizeImage = uint32_t(std::abs(t.bmi.width)) * uint32_t(std::abs(t.bmi.height)) * 4;
  } else if (m_useCodec && t.bmi.bitCount == 32 && v.bmi.bitCount == 24) {
    t.bmi.bitCount = 24;
    t.bmi.sizeImage = uint32_t(std::abs(t.bmi.width * t.bmi.height * 3));
  }
}

// The logo picture in board frame 7, the frame the card shows while idle.
void CKonaBoard::logoFrame()
{
  CAjaKona& o = *m_owner;
  const XJQVIDEO& v = o.m_vid;
  const uint32_t width = uint32_t(v.bmi.width), height = uint32_t(std::abs(v.bmi.height));
  // Holds at least 32 lines more than the picture. The byte count is computed in 64 bits, since a
  // large raster at 8 bytes a pixel could come close to the 32-bit limit.
  const uint32_t lines = std::max(m_bufferLines, height + 32);
  uint64_t bytes = uint64_t(width) * lines * 4 * (v.bmi.bitCount > 32 ? 2 : 1);
  // The transfer below reads a whole frame buffer from the start.
  bytes = std::max<uint64_t>(bytes, m_frameBufferBytes);
  uint8_t* raw = static_cast<uint8_t*>(KVAlloc(size_t(bytes) + 1024));
  if (!raw) {
    ErrOut("Board-%ld: no memory for the logo frame (%llu bytes)\n", (long)m_boardNumber, (unsigned long long)bytes);
    return;
  }
  // Moves the start up to a 512-byte boundary. An address already on one moves by a full 512,
  // which the extra 1024 bytes cover. The original pointer is kept because it is the one that must
  // be freed.
  uint8_t* buf = raw + (512 - reinterpret_cast<uintptr_t>(raw) % 512);
  int32_t y = int32_t(o.m_markY), x = int32_t(o.m_markX);
  if (y < 0) y = 0;
  if (y > int32_t(m_bufferLines)) y = 100;
  if (x < 0) x = 0;
  if (x > int32_t(m_bufferLines)) x = 100;
  try {
    if (m_channel == 0) {
      // Held through drawing and the transfer to the card, since the drawing object is shared with
      // the owner's burn-in work.
      std::lock_guard<std::recursive_mutex> burnIn(o.m_burnInLock);
      if (kvdrawBind(o.m_markDraw, buf, size_t(bytes), width, m_bufferLines, v.bytesPerLine) == 0) {
        o.DrawLogo(o.m_markDraw, uint32_t(x), uint32_t(y), o.m_markAlpha);
        // Takes the drawing object off this temporary buffer before the buffer is freed at the end
        // of the function.
        kvdrawBind(o.m_markDraw, nullptr, 0, width, m_bufferLines, v.bytesPerLine);
      }
      SetOutputFrame(m_channel, 0);
      DMAWriteFrame(7, reinterpret_cast<const ULWord*>(buf), m_frameBufferBytes);
    }
    SetChannelDirection(0, false);
  } catch (const std::exception& e) {
    ErrOut("ERROR: Exception CAjaKona::EnableVidChan\n%s(%d) ", "modules/devio/ajakona/konaboard", 12495);
    ErrOut("%s\n", e.what());
  } catch (...) {
    ErrOut("ERROR: Exception CAjaKona::EnableVidChan\n%s(%d) ", "modules/devio/ajakona/konaboard", 12495);
  }
  KVFree(raw);
}

// The status lines drawn into one play frame, shown from board frame 7.
// False when no play frame could be had (the set-up then ends there).
bool CKonaBoard::overlayFrame()
{
  CAjaKona& o = *m_owner;
  DFRAME* f = nullptr;
  if (GetPlayFrame(&f, m_frameBufferBytes, 257, 1) != 0 || !f) {
    ErrOut("Board-%ld: no play frame for the overlay frame\n", (long)m_boardNumber);
    return false;
  }
  o.DoS2(f, true);
  SetOutputFrame(1, 0);
  // The transfer reads m_frameBufferBytes from the frame, so a smaller frame is reported and not
  // sent. The frame is handed back in both cases, and the set-up continues.
  if (f->data && f->capacity >= m_frameBufferBytes)
    DMAWriteFrame(7, reinterpret_cast<const ULWord*>(f->data), m_frameBufferBytes);
  else
    ErrOut("Board-%ld: the overlay frame holds %u of %u bytes\n", (long)m_boardNumber, (unsigned)f->capacity,
           (unsigned)m_frameBufferBytes);
  o.PutRecFrame(&f);
  return true;
}

// The last step of the set-up, run once the pixel format is settled. It fixes the buffer sizes,
// builds the native record, sends the final format, geometry and mode selections to the card, and
// draws the idle and overlay frames. Later steps use sizes computed earlier in the function, so
// the order should be kept.
void CKonaBoard::finishChannel(uint32_t channelMask)
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  const bool dualLink = IsDualLinkMode();
  if (o.IsDualLinkMode()) m_secondFrameBufferFormat = dualLink ? m_frameBufferFormat : 0;
  SetFrameOrientation(m_channel, m_orientation);
  if (dualLink) SetFrameOrientation(m_channel + 1, m_secondOrientation);
  const uint32_t width = uint32_t(v.bmi.width), height = uint32_t(std::abs(v.bmi.height));
  if (width > 2048) {
    SetFrameBufferFormat(m_channel, m_frameBufferFormat);
    // Done before the mode items are sent further down, so the changed input selection is the one
    // that reaches them.
    if (o.m_videoInputCurrent != 0x40000u && o.m_videoInputCurrent != 2048 && CanDo12G()) o.m_videoInputCurrent = 256;
  }

  // Sizes of the frame buffers the record and play paths move.
  const uint32_t spare = m_bufferLines > m_pictureLines ? m_bufferLines - m_pictureLines : 0;
  // The picture lies behind the blanking lines, so its offset is their size. With 1114 buffer
  // lines, 1080 picture lines and 5120 bytes a line, that is 34 lines or 174080 bytes.
  o.m_frameOffsetBytes = spare * m_bytesPerLine;
  // Rounded up to whole 4096-byte pages. 1080 lines of 5120 bytes are exactly 1350 pages, while
  // 1114 lines come to 1392 and a half and are raised to 1393 pages, or 5705728 bytes.
  m_frameBufferBytes = (m_bufferLines * m_bytesPerLine + 4095) / 4096 * 4096;
  // For 1536-line film in mode 2 the picture starts 20 lines earlier: 52 spare lines become 32.
  // The comparison keeps the unsigned offset from wrapping below 0.
  if (m_pictureLines == 1536 && o.m_film2KMode == 2) {
    const uint32_t less = 20 * m_bytesPerLine;
    o.m_frameOffsetBytes = o.m_frameOffsetBytes > less ? o.m_frameOffsetBytes - less : 0;
  }
  m_boardFrameSize = NTV2DeviceGetFrameBufferSize(m_deviceId);
  const uint32_t c = o.m_compression;
  // For these kinds the record's image differs from the board picture, being compressed, planar,
  // stereo or carrying alpha, and its size was set with its layout. The other kinds take the
  // board's picture size.
  const bool keepsImageSize = isIn(c, {0x20000000u, 0x2000000u, 0x10000000u, 128, 4, 1, 256, 512, 2048, 64, 0x10000,
                                       2, 8, 16, 4096}) ||
                              (c >= 0x20000 && c <= 0x2000F) || (c >= 0x8000 && c <= 0x800F);
  if (!keepsImageSize) v.bmi.sizeImage = m_pictureBytes;
  o.m_sizeCopies[0] = m_pictureBytes;
  o.m_sizeCopies[1] = m_frameBufferBytes;
  o.m_sizeCopies[2] = m_pictureBytes;
  o.m_sizeCopies[3] = m_bytesPerLine;
  // Moves the status text back into the picture after a change to a smaller raster. With 486
  // lines, a position of 480 is closer than 10 lines to the bottom and becomes 386.
  if (height < o.m_superimposeY + 10) o.m_superimposeY = height > 100 ? height - 100 : 0;
  if (width < o.m_superimposeX + 100) o.m_superimposeX = width > 100 ? width - 100 : 0;
  v.streamFlags = v.caps = 0;
  v.priority = v.language = 0;
  m_framePeriodUs = o.m_sys.framePeriodUs;
  m_lastPictureBytes = m_pictureBytes;
  // Large enough for both the picture and the rounded board buffer, whichever is bigger.
  o.m_frameAllocBytes = std::max(m_pictureBytes, m_frameBufferBytes);

  buildNativeRecord();
  // The mask keeps the shift within 32 bits, as a larger shift would be undefined.
  o.m_boardMask |= 1u << (m_boardNumber & 31);
  m_f2LineOffset = (o.m_f2Dominant && height <= 625) ? m_bytesPerLine : 0;

  // Sent again because applyVideoFormat leaves formats 92, 93, 96 and 97 unwritten on drivers from
  // version 8 on; this call is what sets them.
  SetVideoFormat(m_videoFormat, false, false, m_channel);
  SetFrameGeometry(m_frameGeometry, false, m_channel);
  SetColorSpaceMatrixSelect(isIn(m_signalFormat, {0x1100401Du, 0x1120421Du, 0x11A04019u, 0x11A04219u}) ? 1 : 0, 0);
  // The stored offsets carry a bias, so 4096 across and 2048 down mean no shift. The difference
  // can be negative and is kept signed in the members.
  m_kitHOffset = int32_t(m_horizontalOffset) - 4096;
  m_kitVOffset = int32_t(m_verticalOffset) - 2048;
  SetVideoHOffset(ULWord(m_kitHOffset), 0);
  SetVideoVOffset(ULWord(m_kitVOffset), 0);
  SetColorSpaceRGBBlackRange(m_rgbRange == 1 ? 1 : 0, m_channel);
  SetupChannelBuffers();
  LoadMarkSettings(&o, nullptr);
  // The first call may find no settings to draw from; the second supplies the native record, which
  // therefore has to be built by now. The logo is drawn for widths up to 2048.
  if (!o.m_markDraw) LoadMarkSettings(&o, &o.m_nativeVideo);
  if (o.m_markDraw && width <= 2048) logoFrame();

  // The board's own mode handling takes the input and output selections.
  SetModeItem(400, o.m_videoInputAnalog);
  SetModeItem(600, o.m_videoOutputAnalog);
  // The same two items are set twice, the analog selections first, so that the current input and
  // output have the last word.
  SetModeItem(400, o.m_videoInputCurrent);
  SetModeItem(600, o.m_videoOutputCurrent);
  SetChannelDirection(0, true);
  if (m_channelNumber == 0 || m_channelNumber == 1) SetSyncSource(m_genlockEnable, m_genlockSource, 0);
  m_videoChannelMask = channelMask;
  AutoCirculateStop(m_channel, false);

  // Planar and alpha-carrying pictures are not field-doubled.
  if (isIn(v.bmi.compression, {0x56555949u, 0x70767579u, 0x61313276u, 0x50323234u, 0x30323449u, 0x32315659u,
                               0x32323450u, 0x32767561u}))
    m_useFieldDup = 0;
  m_fieldPhase = 0;
  const bool invert = m_topFieldInvert != 0;
  // The 525-line codes start from field 1 and the rest from field 0, and the invert setting flips
  // either one.
  m_dominantField = isIn(m_signalFormat, {0x1100401Du, 0x1120421Du, 0x1120501Du}) ? (invert ? 0 : 1) : (invert ? 1 : 0);

  // Blanking lines in the buffer: the tall form of the geometry.
  if (m_vancLines || o.m_enableVbiVideoChannel) {
    // With blanking active those lines are already part of the picture, so no separate bytes are
    // counted. Otherwise the blanking lines are measured with the record's line length.
    o.m_vbiBytes = IsVancActive() ? 0 : m_vancLines * v.bytesPerLine;
    const bool tall = m_tallLines1080 == 1114;
    // Maps a normal geometry to its tall counterpart. One that applyRow has already made tall
    // matches no case and stays as it is.
    switch (m_frameGeometry) {
      case 0: m_frameGeometry = tall ? 4 : 8; break;
      case 1: m_frameGeometry = 9; break;
      case 2: m_frameGeometry = 6; break;
      case 3: m_frameGeometry = 7; break;
      case 10: m_frameGeometry = tall ? 5 : 13; break;
      case 11: m_frameGeometry = 12; break;
      default: break;
    }
    SetFrameGeometry(m_frameGeometry, false, m_channel);
  }
  // The colour description of the record, unless a caller gave one.
  uint32_t colour[3];
  memcpy(colour, v.reserved + 4, sizeof colour);
  // The defaults go in only when all three words are 0, so a partly filled description from a
  // caller is left alone.
  if (!colour[0] && !colour[1] && !colour[2]) vidSetXJQVideoDefaults(&v);
  if (m_useCodec) m_hooks.push_back("CodecThreadStart");

  uint32_t level = 0;
  // If the setting cannot be read, 0 is stored, so the entry exists for later editing. A level of
  // 0 means no override, and m_playRangeEnd stays as it was.
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\XJQUNC", "OverrideBufferLevel", &level, 0) != 0) {
    level = 0;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\XJQUNC", "OverrideBufferLevel", &level, 1);
  }
  if (level) {
    ErrOut("Overide Buffer Level %d", (int)level);
    m_playRangeEnd = level;
  }
  // A failed overlay ends the function here, so a step that must happen regardless belongs above
  // this line.
  if (m_alwaysOverlay && !overlayFrame()) return;
  Set4kLayout(o.m_videoLinkMethod);
  SetChannelDirection(m_recordState != 0 ? 1 : 0, true);
  setVancShift();
  // The clock library counts in this board's timecode type.
  if (g_devioModeHooks.clockCmd) {
    MEDIACMD c;
    mcmdBuildSetItem(&c, 8, (int32_t)o.tcType());
    c.speed = 0x7FFFFFFF;
    g_devioModeHooks.clockCmd(65537, &c);
  }
}

void CKonaBoard::applyPixelFormat()
{
  CAjaKona& o = *m_owner;
  XJQVIDEO& v = o.m_vid;
  v.bmi.size = 40;
  // The working depth starts from the setting; the codec kinds adjust it.
  o.m_effBits = o.m_bits;
  // The three functions are tried in order and the first that accepts the kind sets the whole
  // layout. The order matters for CineForm at 30 bits, which the RGB step must see before the
  // codec step. applyYuvKind accepts whatever is left, so a layout is always chosen.
  if (!applyRgbKind() && !applyCodecKind()) applyYuvKind();
  v.suggestedBufferSize = v.bmi.sizeImage;
}

// The code a request for no particular format (-1 or 0) takes from the
// format the channel already runs; formats the table cannot describe fall
// back to 1080i 59.94.
void CKonaBoard::resolveFromChannel(uint32_t current)
{
  static const struct {
    uint32_t format, code;
    const char* caution;
  } kFollow[] = {
      {1, 0x1380B219u, nullptr},  {3, 0x1380B21Eu, nullptr},  {4, 0x2210903Bu, nullptr},
      {5, 0x2210903Cu, nullptr},  {6, 0x4380B217u, nullptr},  {7, 0x4380B218u, nullptr},
      {8, 0x2380B21Du, nullptr},  {9, 0x2380B21Eu, nullptr},  {10, 0x2380B219u, nullptr},
      {11, 0x2380B217u, nullptr}, {12, 0x2380B218u, nullptr},
      {13, 0x2380C017u, "Input 1080x2048p@23.98 overriding requested signal format"},
      {14, 0x2380C018u, "Input 1080x2048p@24 overriding requested signal format"},
      {15, 0x4380C017u, "Input 1080x2048psf@23.98 overriding requested signal format"},
      {16, 0x4380C018u, "Input 1080x2048psf@24 overriding requested signal format"},
      {17, 0x22109032u, nullptr}, {23, 0x2380B232u, nullptr}, {24, 0x2380B23Bu, nullptr},
      {25, 0x2380B23Cu, nullptr}, {32, 0x1120421Du, nullptr}, {33, 0x11A04219u, nullptr},
      {64, 0x2510C00Eu, "Input 1556x2048psf@14.98 overriding requested signal format"},
      {65, 0x2510C00Fu, "Input 1556x2048psf@15 overriding requested signal format"},
  };
  // A concrete request skips the search and is merely copied to the owner. Without one, format 23
  // gives code 0x2380B232, and a format that is not listed, or 0 after a failed read, keeps the
  // default set first. Some formats also log a caution that the input overrides the request.
  if (m_signalFormat == 0xFFFFFFFFu || m_signalFormat == 0) {
    m_signalFormat = 0x1380B21Du;
    for (const auto& f : kFollow)
      if (f.format == current) {
        m_signalFormat = f.code;
        if (f.caution) ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DecIOKonaB): %s\n", f.caution);
        break;
      }
  }
  m_owner->m_signalFormat = m_signalFormat;
}

// Blanking lines by compression: most compressed kinds keep no raw lines,
// some no blanking at all; the SD codec kind keeps them raw.
void CKonaBoard::keepVancForCompression()
{
  if (!IsVancEnabled()) return;
  CAjaKona& o = *m_owner;
  // Reads the compression as requested, because applyRow replaces some kinds for SD only later.
  // Likewise the SD test for kind 128 reads the owner's signal format, so the code must be
  // resolved before this call.
  const uint32_t c = o.m_compression;
  if ((c >= 0x8000 && c <= 0x8007) || (c >= 0x20000 && c <= 0x20003) ||
      isIn(c, {0x10000u, 2048u, 1u, 4u, 8u, 16u, 64u})) {
    o.m_vbSaveRaw = 0;
  } else if (isIn(c, {0x100000u, 0x200000u, 0x400000u, 0x800000u})) {
    o.m_vbSaveRaw = o.m_vbEnabled = 0;
  } else if (isIn(c, {256u, 512u, 1024u})) {
    o.m_vbSaveRaw = o.m_vbWord = 0;
  } else if (c == 128) {
    const bool sd = isIn(o.m_signalFormat, {0x1100401Du, 0x1120421Du, 0x11A04019u, 0x11A04219u});
    if (sd) o.m_vbWord = 1;
    o.m_vbSaveRaw = sd ? 1 : 0;
  }
}

// The end of the format resolution: the caption line, the card's frame
// buffer size, the print size, and no start-time offset or 2K film mode
// that the new format does not carry.
void CKonaBoard::finishResolution()
{
  CAjaKona& o = *m_owner;
  const bool interlaced = (o.m_vid.pictureFlags & 0x100u) != 0;
  switch (m_frameGeometry) {
    case NTV2_FG_720x486: case NTV2_FG_2048x1114: o.m_ancInsertLine = 1; break;
    case NTV2_FG_1920x1114: o.m_ancInsertLine = interlaced ? 10 : 1; break;
    case NTV2_FG_720x508: o.m_ancInsertLine = 23; break;
    case NTV2_FG_720x598: o.m_ancInsertLine = 22; break;
    case NTV2_FG_1920x1112: o.m_ancInsertLine = interlaced ? 8 : 0; break;
    case NTV2_FG_1280x740: o.m_ancInsertLine = 3; break;
    case NTV2_FG_720x514: o.m_ancInsertLine = 29; break;
    case NTV2_FG_720x612: o.m_ancInsertLine = 36; break;
    // The 8K geometries leave the line as it was, while the default case resets it to 0.
    case NTV2_FG_4x3840x2160: case NTV2_FG_4x4096x2160: break;
    default: o.m_ancInsertLine = 0; break;
  }
  m_vancLines = m_bufferLines > m_pictureLines ? m_bufferLines - m_pictureLines : 0;
  if (isIn(m_deviceId, {DEVICE_ID_KONA4, DEVICE_ID_KONA4UFC, DEVICE_ID_KONA5, DEVICE_ID_CORVID44_8KMK,
                        DEVICE_ID_CORVID44_8K, DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K,
                        DEVICE_ID_KONA3G, DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID88, DEVICE_ID_IO4K,
                        DEVICE_ID_IO4KUFC, DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID24, DEVICE_ID_IOIP_2022,
                        DEVICE_ID_IOIP_2110, DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_2110,
                        DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI})) {
    // Using both channels forces the large frame setting on the listed devices, over the choice
    // made by applyRow.
    if (g_ajaShared.UseBothBoardChannels) m_largeFrameDevice = 1;
    SetFrameBufferSize(m_channel, m_largeFrameDevice ? 8 : 2);
  }
  o.m_printWidth = vidPrintGetWidth(m_printSizeKind);
  o.m_printHeight = vidPrintGetHeight(m_printSizeKind);
  m_recStartOffsetMs = 0;
  if (m_videoFormat != 64 && m_videoFormat != 65) o.m_film2KMode = 0;
}

// The kit this layer is written against; other drivers are run anyway, with
// a line saying how far they differ.
void CKonaBoard::checkDriverVersion()
{
  UWord v[4] = {0, 0, 0, 0};
  GetDriverVersionComponents(v[0], v[1], v[2], v[3]);
  // The first part that differs picks the message: the major number, then the minor one. The last
  // two parts are printed but decide nothing, and the set-up continues in each case.
  const char* f = v[0] != kKitVersion[0]   ? "\nAJA Driver version (%d.%d.%d.%d) is not compatible with SDK version (%d.%d.%d.%d)"
                  : v[1] != kKitVersion[1] ? "\nAJA Driver version (%d.%d.%d.%d) is not matched with SDK version (%d.%d.%d.%d)"
                                           : "\nAJA Driver version (%d.%d.%d.%d) SDK version (%d.%d.%d.%d)";
  ErrOut(f, v[0], v[1], v[2], v[3], kKitVersion[0], kKitVersion[1], kKitVersion[2], kKitVersion[3]);
}

// Sets up one channel from the owner's settings: it resolves the signal code, applies its table
// row, then sets the video format, the pixel format and the final sizes and card settings in that
// order. Each step reads what the one before has left in the board and the owner's record. Returns
// -1 if the device does not answer, the code cannot be resolved or the card refuses the format.
int32_t CKonaBoard::EnableVidChan(uint32_t channelMask)
{
  // The open lock is taken before the board lock; other code that needs both has to use the same
  // order to avoid a deadlock.
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  // The task thread's steps read the formats and masks set here.
  std::lock_guard<std::recursive_mutex> steps(m_boardLock);
  if (!device()) {
    ErrOut("Board-%ld: EnableVidChan: the AJA device does not answer\n", (long)m_boardNumber);
    return -1;
  }
  CAjaKona& o = *m_owner;
  SetMultiFormatMode(o.m_independentConfigs != 0);
  const uint32_t c = o.m_compression;
  // Worked out before applyRow, which uses it to choose between the tall and the 1092-line buffer.
  m_fullVanc = (c == 8192 || c == 0x1000000u || c == 128 || c == 4 || c == 1 || c == 256 || c == 512 || c == 2048 ||
                c == 0x10000 || c == 0x2000000u || c == 0x10000000u || c == 0x20000000u || c == 2 ||
                (c >= 0x8000 && c <= 0x800F) || (c >= 0x20000 && c <= 0x2000F) || (c == 64 && o.m_bits == 10))
                   ? 1
                   : 0;
  ULWord current = 0;
  if (!GetVideoFormat(current, 0)) {
    current = 0;
    ReportAjaError("GetVideoFormat()");
  }
  // "VITCLine0" counts the stored line from 3 lines above it.
  m_vitcLine = (o.VITCLine0 > 3 && o.VITCLine0 != 0xFFFFFFFFu) ? o.VITCLine0 - 3 : 0;
  m_vitcGenerate = o.VITCGenerate;
  m_frameTimeFactor = 1;
  m_signalFormat = o.m_signalFormat;
  resolveFromChannel(current);
  // At most two passes: the request, then (only when the table lacks it) the
  // code of what the channel carries, which the table always holds.
  const KonaSignalRow* row = nullptr;
  uint32_t input = 0, requested = 0;
  for (int pass = 0; pass < 2 && !row; ++pass) {
    o.m_frameOffset = 0;
    m_printSizeKind = 4;
    SetSmpte372(0, 0);
    m_vancLines = 0;
    checkDriverVersion();
    // Rasters the device cannot carry are scaled to HD (scan kind and rate kept).
    if (!isIn(m_deviceId, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_KONA4, DEVICE_ID_KONA5, DEVICE_ID_CORVID44_8KMK,
                           DEVICE_ID_CORVID44_8K, DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K,
                           DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KPLUS, DEVICE_ID_CORVID88,
                           DEVICE_ID_KONA1, DEVICE_ID_KONAHDMI, DEVICE_ID_KONAIP_2110, DEVICE_ID_KONAIP_25G})) {
      // The mask drops the scan digit and the rate bits, leaving the raster. Those dropped bits
      // are then joined to the smaller raster: 0x2640F018 becomes 0x2380B218, and 0x26410019
      // becomes 0x2380C019. The replacement is also stored in the configuration, so it holds for
      // the next start.
      const uint32_t raster = m_signalFormat & 0x0FFFFE00u;
      if (raster == 0x0640F000u) {
        ErrOut("Quad HD is not supported on this board the image will be scaled");
        m_signalFormat = (m_signalFormat & 0xF00001FFu) | 0x0380B200u;
      } else if (raster == 0x06410000u) {
        ErrOut("4k is not supported on this board the image will be scaled");
        m_signalFormat = (m_signalFormat & 0xF00001FFu) | 0x0380C000u;
      }
      if (m_signalFormat != o.m_signalFormat) {
        o.m_signalFormat = m_signalFormat;
        kvCFGValueDword(KV_CFG_SHARED, o.m_videoKey, "SignalFormat", &m_signalFormat, 1);
      }
    }
    keepVancForCompression();
    // Quad rasters above 30 fps run at a lower input rate where the device
    // cannot carry them; the requested code stays the channel's.
    input = m_signalFormat;
    if (!isIn(m_deviceId, {DEVICE_ID_KONA4, DEVICE_ID_KONA5, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                           DEVICE_ID_CORVID44, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_KONAHDMI})) {
      const uint32_t quad = input & 0xFFFFFF00u;
      if (quad == 0x2640F000u || quad == 0x26410000u) {
        const uint32_t r = input & 0xFFu;
        // The low byte of a code is its rate, so 0x32 is 50 and goes to 25, and 0x30 is 48 and
        // goes to 24. The 59.94 and 60 codes drop to 29.97 and 30 if m_allowQuad30Fps permits it,
        // and to 24 otherwise: 0x2640F03B becomes 0x2640F01D or 0x2640F018.
        const uint32_t p30 = m_allowQuad30Fps ? 0 : 1;  // 1: down to 24
        if (r == 0x30) input = quad | 0x18;
        else if (r == 0x32) input = quad | 0x19;
        else if (r == 0x3B) input = quad | (p30 ? 0x18 : 0x1D);
        else if (r == 0x3C) input = quad | (p30 ? 0x18 : 0x1E);
      }
    }
    requested = m_signalFormat;
    row = KonaFindSignalRow(input);
    if (!row) {
      // Marks the code as unrequested, so that resolveFromChannel replaces it from the running
      // format before the second pass.
      m_signalFormat = 0xFFFFFFFFu;
      resolveFromChannel(current);
    }
  }
  if (!row) {
    ErrOut("Board-%ld: signal format 0x%08X is not carried (card format %u)\n", (long)m_boardNumber,
           (unsigned)m_signalFormat, (unsigned)current);
    return -1;
  }
  m_signalFormat = row->code;
  applyRow(*row);
  // When the rate was lowered for the device, the row of the lower rate supplies format and
  // record, but the channel goes on reporting the requested code. A request for 0x2640F03B that
  // runs as 0x2640F01D still shows 0x2640F03B.
  if (input != requested && row->code == input) m_signalFormat = requested;
  if (o.m_signalFormat != m_signalFormat && row->family != 'C') {
    o.m_signalFormat = m_signalFormat;
  } else if (row->family == 'C') {
    o.m_signalFormat = m_signalFormat;
  }
  // Scan flags of the owner's record from the code's scan kind.
  XJQVIDEO& v = o.m_vid;
  v.pictureFlags &= ~0x300u;
  // The top digit of the code is the scan kind: 1 sets 0x100 for interlaced, 2 leaves both scan
  // bits clear for progressive, and 4 sets 0x200 for segmented frames. It is read after applyRow,
  // which may have changed that digit for family 'C'.
  switch ((m_signalFormat >> 28) & 7) {
    case 1: v.pictureFlags |= 0x100; break;
    case 2: v.pictureFlags &= ~1u; break;
    case 4: v.pictureFlags = (v.pictureFlags & ~1u) | 0x200; break;
    default: break;
  }
  finishResolution();
  applyVideoFormat();
  applyPixelFormat();
  // A device gone during the set-up answers no call: say so instead of
  // reporting a channel that is not there.
  ULWord fbf = 0;
  // Setting the format and reading it back proves that the card still answers. It happens before
  // finishChannel, so no buffers are set up and no logo is sent for a device that is gone.
  if (!SetFrameBufferFormat(m_channel, m_frameBufferFormat) || !GetFrameBufferFormat(m_channel, fbf)) {
    ErrOut("Board-%ld: the AJA device refused the video format\n", (long)m_boardNumber);
    return -1;
  }
  finishChannel(channelMask);
  return 0;
}
