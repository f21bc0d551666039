// The clip's AAF file: an MXF-encoded AAF (header metadata only) whose
// material package lists every track of the clip and names each OP-Atom
// file's source package, with the file's place in its locator. The sets
// that exist in the tracks' header metadata are lent to it while it is
// written, not copied; the tracks keep them.
#ifndef LUMRIX_KVX_MXF5_AAF_FILE_WRITER_H
#define LUMRIX_KVX_MXF5_AAF_FILE_WRITER_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "opatom_track.h"
#include "xjqrecords.h"

struct AAFClipValues {
  std::string tapeName;
  int64_t duration = 0;           // frames, for the material and the file tracks
  int64_t startTimecode = 0;      // frames
  int32_t dropFrame = 0;          // drop frame only when 1
  int64_t fileStartPosition = 0;  // start of the file tracks' source clips
  // [0] the length as timecode text, [6] the source file name, [7] the
  // codec name (the others are not read here).
  std::string texts[8];
  mxfRational rate = {25, 1};     // the pictures' rate
  int32_t width = 0, height = 0;  // the frame rectangle
  const XJQINFO* info = nullptr;  // the clip's texts, for user comments
  // The clip's tagged values (name, UTF-8 value), as user comments after
  // its texts (AddClipUserComments).
  std::vector<std::pair<std::string, std::string>> comments;
};

class AAFFileWriter {
 public:
  explicit AAFFileWriter(std::string path) : m_path(std::move(path)) {}
  ~AAFFileWriter();
  AAFFileWriter(const AAFFileWriter&) = delete;
  AAFFileWriter& operator=(const AAFFileWriter&) = delete;

  const std::string& path() const { return m_path; }
  // Builds and writes; the tracks are pictures, then sound, then data.
  // False when the header could not be built or the file not written.
  // The final file of a clip recorded in parts names file packages of its
  // own (new UMIDs, copies of the descriptors, no locators) in place of the
  // track files'.
  bool create(const std::vector<OPAtomTrack*>& tracks, const AAFClipValues& clip, bool finalFile = false);

  // The steps, for their tests.
  bool build(const std::vector<OPAtomTrack*>& tracks, const AAFClipValues& clip, bool finalFile = false);
  bool write();
  AvidHeaderMetadataEx* headerMetadata() const { return m_header.get(); }
  size_t borrowedCount() const { return m_borrowed.size(); }

 private:
  void borrow(mxfpp::MetadataSet* set) { m_borrowed.push_back(set); }
  void borrowTrackComponents(const OPAtomTrackSets& track, int64_t duration, int64_t startPosition);
  void linkBorrowedSets();
  void unlinkBorrowedSets();
  // A track with its sequence and component, all three this file's own.
  OPAtomTrackSets copyTrackSets(const OPAtomTrackSets& from);

  std::string m_path;
  std::unique_ptr<mxfpp::File> m_file;
  std::unique_ptr<mxfpp::DataModel> m_dataModel;
  std::unique_ptr<AvidHeaderMetadataEx> m_header;
  std::vector<mxfpp::MetadataSet*> m_borrowed;
  bool m_linked = false;
};

// CreateAAFFile through a temporary name beside the path, renamed over it
// once whole: a reader never sees a part of it, and a failed write leaves
// nothing at the path (the partial file is removed). Logs its failure,
// naming the file `which` ("AAF file", "first AAF file").
bool createAAFFile(const std::string& path, const std::vector<OPAtomTrack*>& tracks, const AAFClipValues& clip,
                   bool finalFile = false, const char* which = "AAF file");

#endif
