// FFmpeg reached through its libraries opened on first use, so a program
// that never decodes, encodes or scales does not pay for loading them (about
// 140 libraries with their own dependencies).
//
// Include this after every FFmpeg header a file needs (it includes the usual
// ones itself) and call FFmpeg as before: each call listed here goes through
// a table filled when its library is first needed. When a library cannot be
// opened the reason is logged once and its calls fail as FFmpeg's do:
// allocations answer null, results AVERROR(ENOSYS), void calls do nothing.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

// Each list names its library's functions once and applies whatever macro is passed as X to each
// name. Here that macro declares a table slot. A call needs two entries: one in its list and one
// forwarding macro at the end of the header. With only the list entry, callers still bind to
// FFmpeg's own symbol at link time. With only the macro, the first use fails to compile because
// the table has no such member.
#define LUMRIX_FF_AVUTIL(X)                                                                        \
  X(av_buffer_alloc)                                                                               \
  X(av_buffer_create)                                                                              \
  X(av_buffer_is_writable)                                                                         \
  X(av_buffer_ref)                                                                                 \
  X(av_buffer_unref)                                                                               \
  X(av_channel_layout_channel_from_index)                                                          \
  X(av_channel_layout_copy)                                                                        \
  X(av_channel_layout_default)                                                                     \
  X(av_dict_free)                                                                                  \
  X(av_dict_set)                                                                                   \
  X(av_frame_alloc)                                                                                \
  X(av_frame_free)                                                                                 \
  X(av_frame_get_buffer)                                                                           \
  X(av_frame_make_writable)                                                                        \
  X(av_frame_move_ref)                                                                             \
  X(av_frame_unref)                                                                                \
  X(av_free)                                                                                       \
  X(av_freep)                                                                                      \
  X(av_log_get_level)                                                                              \
  X(av_log_set_level)                                                                              \
  X(av_malloc)                                                                                     \
  X(av_mallocz)                                                                                    \
  X(av_opt_set_int)                                                                                \
  X(av_rescale_q)                                                                                  \
  X(av_sample_fmt_is_planar)                                                                       \
  X(av_strerror)
// The av_packet functions stand here and not with the other av_ names because libavcodec exports
// them. A name belongs in the list of the library that exports it, whatever its prefix says, since
// each table stands for one library.
#define LUMRIX_FF_AVCODEC(X)                                                                       \
  X(av_new_packet)                                                                                 \
  X(av_packet_alloc)                                                                               \
  X(av_packet_free)                                                                                \
  X(av_packet_get_side_data)                                                                       \
  X(av_packet_rescale_ts)                                                                          \
  X(av_packet_unref)                                                                               \
  X(avcodec_alloc_context3)                                                                        \
  X(avcodec_find_decoder)                                                                          \
  X(avcodec_find_encoder)                                                                          \
  X(avcodec_find_encoder_by_name)                                                                  \
  X(avcodec_flush_buffers)                                                                         \
  X(avcodec_free_context)                                                                          \
  X(avcodec_open2)                                                                                 \
  X(avcodec_parameters_from_context)                                                               \
  X(avcodec_parameters_to_context)                                                                 \
  X(avcodec_receive_frame)                                                                         \
  X(avcodec_receive_packet)                                                                        \
  X(avcodec_send_frame)                                                                            \
  X(avcodec_send_packet)
// Holds the calls for reading files and for writing them, along with the avio calls beneath both.
// The same prefix rule applies: av_read_frame and av_write_trailer are libavformat's. The last
// entry of a list has no trailing backslash; one left there would pull the next line into the
// macro.
#define LUMRIX_FF_AVFORMAT(X)                                                                      \
  X(av_find_best_stream)                                                                           \
  X(av_find_input_format)                                                                          \
  X(av_interleaved_write_frame)                                                                    \
  X(av_read_frame)                                                                                 \
  X(av_write_trailer)                                                                              \
  X(avformat_alloc_context)                                                                        \
  X(avformat_alloc_output_context2)                                                                \
  X(avformat_close_input)                                                                          \
  X(avformat_find_stream_info)                                                                     \
  X(avformat_free_context)                                                                         \
  X(avformat_new_stream)                                                                           \
  X(avformat_open_input)                                                                           \
  X(avformat_write_header)                                                                         \
  X(avio_alloc_context)                                                                            \
  X(avio_closep)                                                                                   \
  X(avio_context_free)                                                                             \
  X(avio_flush)                                                                                    \
  X(avio_open)
// Covers whole-picture scaling with sws_scale and the slice-wise calls from sws_frame_start to
// sws_frame_end. Every name listed must be declared by the FFmpeg headers included above, as the
// slot macro takes its type from that declaration.
#define LUMRIX_FF_SWSCALE(X)                                                                       \
  X(sws_frame_end)                                                                                 \
  X(sws_frame_start)                                                                               \
  X(sws_freeContext)                                                                               \
  X(sws_getCachedContext)                                                                          \
  X(sws_getCoefficients)                                                                           \
  X(sws_getContext)                                                                                \
  X(sws_receive_slice)                                                                             \
  X(sws_receive_slice_alignment)                                                                   \
  X(sws_scale)                                                                                     \
  X(sws_send_slice)                                                                                \
  X(sws_setColorspaceDetails)

namespace ffcalls {

// Declares a pointer member with the function's own name and exact type, so av_malloc becomes in
// effect void* (*av_malloc)(size_t). The type follows the FFmpeg headers in use, and no signature
// is repeated here. decltype does not evaluate its operand, so the slot itself makes no link-time
// reference to the library. The leading :: is needed because the member takes the same name: it
// makes the lookup find the global function and not the member being declared.
#define LUMRIX_FF_SLOT(name) decltype(&::name) name;
// The table behind the libavutil macros. The slots have no initializers, so a local table that is
// not value-initialised starts with indeterminate pointers; whatever fills one has to set every
// slot before a macro calls through it.
struct AvUtil {
  // Expands to one member per list entry, in list order. Reordering or inserting names moves the
  // slots that follow, so all code sharing the table must be rebuilt against the same list.
  LUMRIX_FF_AVUTIL(LUMRIX_FF_SLOT)
};
// Kept apart from the other tables so that each library can be opened on its own: code that only
// allocates frames asks for AvUtil and never for this one.
struct AvCodec {
  LUMRIX_FF_AVCODEC(LUMRIX_FF_SLOT)
};
// Same shape as the tables above, for reading and writing containers. A program that only decodes
// frames it already holds has no reason to touch it.
struct AvFormat {
  LUMRIX_FF_AVFORMAT(LUMRIX_FF_SLOT)
};
// Same shape again, for picture scaling and conversion. The slots keep FFmpeg's names, which lets
// the forwarding macros use one name for both the macro and the member.
struct SwScale {
  LUMRIX_FF_SWSCALE(LUMRIX_FF_SLOT)
};
#undef LUMRIX_FF_SLOT

// Each opens its library on first call (thread-safe) and answers its table.
const AvUtil& avutil();
// The reference is const, so callers can use the slots but not change them. The macros below call
// the accessor anew for each FFmpeg call and keep no pointer, so its path after the first call
// runs as often as FFmpeg is called.
const AvCodec& avcodec();
const AvFormat& avformat();
const SwScale& swscale();

// Names a library without touching its table. The functions below need this because asking through
// an accessor would open the very library they ask about or rename. One enumerator stands for each
// accessor, so a fifth library would need a list, a table, an accessor and an entry here.
enum class Library { AvUtil, AvCodec, AvFormat, SwScale };
// Whether the library is open now (never opens it).
bool IsOpen(Library lib);
// File name dlopen is given for the library (its soname unless replaced).
const char* FileName(Library lib);
// Replaces the file name opened for a library before its first use (tests
// of a missing library); false once it has been opened or tried.
bool SetFileName(Library lib, const char* fileName);

// Has the libraries, when they are opened, look up their own and their
// dependencies' symbols in those dependencies before the program's other
// libraries (RTLD_DEEPBIND). FFmpeg and its codec libraries are some sixty
// files that the program does not load otherwise; searched through the
// program's whole scope first, their symbols take about a third longer to
// bind, and the dynamic loader's lock is held meanwhile. Refused (false)
// under a sanitizer (its runtime refuses the flag), with LD_PRELOAD set (a
// preloaded library, such as an allocator, must see their calls), and once
// any of the libraries has been opened or tried.
bool SetOwnDependenciesFirst(bool on);
// Whether libraries opened from now on look up their dependencies first.
bool OwnDependenciesFirst();

} // namespace ffcalls

// From here on, a listed name followed by a parenthesis becomes a call through the table. This is
// why FFmpeg's headers must come first: a declaration such as void av_free(void* ptr) read after
// these macros would itself be rewritten and fail to compile. Inside its own expansion a macro's
// name is not expanded again, so the member name after the dot stays as it is. The leading ::
// finds the namespace even from code that has a nested ffcalls of its own.
#define av_buffer_alloc(...) ::ffcalls::avutil().av_buffer_alloc(__VA_ARGS__)
// Only a name directly followed by a parenthesis is replaced. A function passed by address, such
// as a free callback given to this call, remains FFmpeg's own symbol and needs the library at link
// time. Passing a small function or lambda that makes the call keeps it within the table.
#define av_buffer_create(...) ::ffcalls::avutil().av_buffer_create(__VA_ARGS__)
#define av_buffer_is_writable(...) ::ffcalls::avutil().av_buffer_is_writable(__VA_ARGS__)
#define av_buffer_ref(...) ::ffcalls::avutil().av_buffer_ref(__VA_ARGS__)
#define av_buffer_unref(...) ::ffcalls::avutil().av_buffer_unref(__VA_ARGS__)
#define av_channel_layout_channel_from_index(...) ::ffcalls::avutil().av_channel_layout_channel_from_index(__VA_ARGS__)
#define av_channel_layout_copy(...) ::ffcalls::avutil().av_channel_layout_copy(__VA_ARGS__)
#define av_channel_layout_default(...) ::ffcalls::avutil().av_channel_layout_default(__VA_ARGS__)
#define av_dict_free(...) ::ffcalls::avutil().av_dict_free(__VA_ARGS__)
#define av_dict_set(...) ::ffcalls::avutil().av_dict_set(__VA_ARGS__)
#define av_frame_alloc(...) ::ffcalls::avutil().av_frame_alloc(__VA_ARGS__)
// The same holds for a smart pointer's deleter: decltype(&av_frame_free) gives the right type, but
// &av_frame_free as its value bypasses the table. A deleter that calls av_frame_free(&f) in its
// body goes through it.
#define av_frame_free(...) ::ffcalls::avutil().av_frame_free(__VA_ARGS__)
#define av_frame_get_buffer(...) ::ffcalls::avutil().av_frame_get_buffer(__VA_ARGS__)
#define av_frame_make_writable(...) ::ffcalls::avutil().av_frame_make_writable(__VA_ARGS__)
#define av_frame_unref(...) ::ffcalls::avutil().av_frame_unref(__VA_ARGS__)
// The accessor runs before the pointer is looked at, so even av_free(nullptr) opens libavutil when
// it is the first call to need it. Cleanup code that may run without any earlier FFmpeg use can
// test its pointer, or IsOpen, first.
#define av_free(...) ::ffcalls::avutil().av_free(__VA_ARGS__)
#define av_freep(...) ::ffcalls::avutil().av_freep(__VA_ARGS__)
#define av_log_get_level(...) ::ffcalls::avutil().av_log_get_level(__VA_ARGS__)
// Setting the log level counts as a use as well and opens libavutil. Done at program start, it
// would give up the delayed loading.
#define av_log_set_level(...) ::ffcalls::avutil().av_log_set_level(__VA_ARGS__)
#define av_malloc(...) ::ffcalls::avutil().av_malloc(__VA_ARGS__)
#define av_mallocz(...) ::ffcalls::avutil().av_mallocz(__VA_ARGS__)
#define av_opt_set_int(...) ::ffcalls::avutil().av_opt_set_int(__VA_ARGS__)
#define av_sample_fmt_is_planar(...) ::ffcalls::avutil().av_sample_fmt_is_planar(__VA_ARGS__)
// Inline functions in FFmpeg's headers were read before this macro existed and are not redirected.
// av_make_error_string, which av_err2str uses, therefore still refers to the real av_strerror;
// calling av_strerror directly with a buffer goes through the table.
#define av_strerror(...) ::ffcalls::avutil().av_strerror(__VA_ARGS__)
#define av_frame_move_ref(...) ::ffcalls::avutil().av_frame_move_ref(__VA_ARGS__)
// The variadic form passes commas through untouched. An argument written as AVRational{1, 25} is
// split in two by the preprocessor, yet __VA_ARGS__ puts both pieces back with their comma, and
// the compiler sees one argument again. Macros with a fixed number of parameters would reject it.
#define av_rescale_q(...) ::ffcalls::avutil().av_rescale_q(__VA_ARGS__)

// The accessor must match the list that holds the name. Writing avutil() here would not compile,
// because AvUtil has no av_new_packet member.
#define av_new_packet(...) ::ffcalls::avcodec().av_new_packet(__VA_ARGS__)
#define av_packet_alloc(...) ::ffcalls::avcodec().av_packet_alloc(__VA_ARGS__)
#define av_packet_free(...) ::ffcalls::avcodec().av_packet_free(__VA_ARGS__)
#define av_packet_get_side_data(...) ::ffcalls::avcodec().av_packet_get_side_data(__VA_ARGS__)
#define av_packet_rescale_ts(...) ::ffcalls::avcodec().av_packet_rescale_ts(__VA_ARGS__)
#define av_packet_unref(...) ::ffcalls::avcodec().av_packet_unref(__VA_ARGS__)
#define avcodec_alloc_context3(...) ::ffcalls::avcodec().avcodec_alloc_context3(__VA_ARGS__)
#define avcodec_find_decoder(...) ::ffcalls::avcodec().avcodec_find_decoder(__VA_ARGS__)
#define avcodec_find_encoder(...) ::ffcalls::avcodec().avcodec_find_encoder(__VA_ARGS__)
#define avcodec_find_encoder_by_name(...) ::ffcalls::avcodec().avcodec_find_encoder_by_name(__VA_ARGS__)
#define avcodec_flush_buffers(...) ::ffcalls::avcodec().avcodec_flush_buffers(__VA_ARGS__)
// As with av_free, a destructor calling this on a null context still opens libavcodec if nothing
// else has, so a null test in front saves the load.
#define avcodec_free_context(...) ::ffcalls::avcodec().avcodec_free_context(__VA_ARGS__)
#define avcodec_open2(...) ::ffcalls::avcodec().avcodec_open2(__VA_ARGS__)
#define avcodec_parameters_from_context(...) ::ffcalls::avcodec().avcodec_parameters_from_context(__VA_ARGS__)
// With the library missing the result is AVERROR(ENOSYS), which is neither AVERROR(EAGAIN) nor
// AVERROR_EOF. A receive loop has to treat other negative results as errors and leave, or it would
// spin without ever getting a picture.
#define avcodec_receive_frame(...) ::ffcalls::avcodec().avcodec_receive_frame(__VA_ARGS__)
#define avcodec_receive_packet(...) ::ffcalls::avcodec().avcodec_receive_packet(__VA_ARGS__)
#define avcodec_send_frame(...) ::ffcalls::avcodec().avcodec_send_frame(__VA_ARGS__)
#define avcodec_send_packet(...) ::ffcalls::avcodec().avcodec_send_packet(__VA_ARGS__)
#define avcodec_parameters_to_context(...) ::ffcalls::avcodec().avcodec_parameters_to_context(__VA_ARGS__)

// The macros replace the name wherever a parenthesis follows, even after a dot or ::. Code
// including this header must therefore write the plain call: ::av_write_trailer(c) or
// avformat().av_write_trailer(c) would expand in the middle of the expression and not compile.
#define av_interleaved_write_frame(...) ::ffcalls::avformat().av_interleaved_write_frame(__VA_ARGS__)
#define av_write_trailer(...) ::ffcalls::avformat().av_write_trailer(__VA_ARGS__)
#define avformat_alloc_output_context2(...) ::ffcalls::avformat().avformat_alloc_output_context2(__VA_ARGS__)
#define avformat_free_context(...) ::ffcalls::avformat().avformat_free_context(__VA_ARGS__)
#define avformat_new_stream(...) ::ffcalls::avformat().avformat_new_stream(__VA_ARGS__)
#define avformat_write_header(...) ::ffcalls::avformat().avformat_write_header(__VA_ARGS__)
#define avio_alloc_context(...) ::ffcalls::avformat().avio_alloc_context(__VA_ARGS__)
#define avio_closep(...) ::ffcalls::avformat().avio_closep(__VA_ARGS__)
#define avio_context_free(...) ::ffcalls::avformat().avio_context_free(__VA_ARGS__)
#define avio_flush(...) ::ffcalls::avformat().avio_flush(__VA_ARGS__)
#define avio_open(...) ::ffcalls::avformat().avio_open(__VA_ARGS__)
// The answer is a stream index or a negative error, so callers must test for less than zero before
// indexing streams with it; index 0 is a valid stream.
#define av_find_best_stream(...) ::ffcalls::avformat().av_find_best_stream(__VA_ARGS__)
#define av_find_input_format(...) ::ffcalls::avformat().av_find_input_format(__VA_ARGS__)
// A loop that takes every negative result for the end of the file would also end quietly on
// AVERROR(ENOSYS). Comparing with AVERROR_EOF tells the two apart.
#define av_read_frame(...) ::ffcalls::avformat().av_read_frame(__VA_ARGS__)
#define avformat_alloc_context(...) ::ffcalls::avformat().avformat_alloc_context(__VA_ARGS__)
#define avformat_close_input(...) ::ffcalls::avformat().avformat_close_input(__VA_ARGS__)
#define avformat_find_stream_info(...) ::ffcalls::avformat().avformat_find_stream_info(__VA_ARGS__)
#define avformat_open_input(...) ::ffcalls::avformat().avformat_open_input(__VA_ARGS__)

#define sws_frame_end(...) ::ffcalls::swscale().sws_frame_end(__VA_ARGS__)
#define sws_frame_start(...) ::ffcalls::swscale().sws_frame_start(__VA_ARGS__)
#define sws_freeContext(...) ::ffcalls::swscale().sws_freeContext(__VA_ARGS__)
#define sws_getCachedContext(...) ::ffcalls::swscale().sws_getCachedContext(__VA_ARGS__)
#define sws_getCoefficients(...) ::ffcalls::swscale().sws_getCoefficients(__VA_ARGS__)
// Arguments are expanded before they are substituted, so listed calls can be nested:
// sws_getCoefficients written as an argument here goes through the table too. Each argument
// appears once in the expansion, so its side effects happen once.
#define sws_setColorspaceDetails(...) ::ffcalls::swscale().sws_setColorspaceDetails(__VA_ARGS__)
#define sws_getContext(...) ::ffcalls::swscale().sws_getContext(__VA_ARGS__)
#define sws_receive_slice(...) ::ffcalls::swscale().sws_receive_slice(__VA_ARGS__)
#define sws_receive_slice_alignment(...) ::ffcalls::swscale().sws_receive_slice_alignment(__VA_ARGS__)
#define sws_scale(...) ::ffcalls::swscale().sws_scale(__VA_ARGS__)
#define sws_send_slice(...) ::ffcalls::swscale().sws_send_slice(__VA_ARGS__)
