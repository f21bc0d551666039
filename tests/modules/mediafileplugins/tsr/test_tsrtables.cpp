// The program tables the reader finds: the PIDs and stream types of the
// first program are those tsinfo (Debian's tstools) and ffprobe report.
#include <set>

#include "tsrClass.h"
#include "tsrfixtures.h"

namespace {

typedef std::set<std::pair<int, int>> Streams;  // (PID, stream type)

// The first PMT's streams in tsinfo's report.
Streams Tsinfo(const std::string& path)
{
  Streams out;
  bool inPmt = false;
  for (const std::string& line : tsrfix::Split(pt::runText("tsinfo '" + path + "'"), '\n')) {
    if (line.find("is PMT") != std::string::npos) {
      if (!out.empty()) break;
      inPmt = true;
      continue;
    }
    unsigned pid = 0, type = 0;
    if (inPmt && sscanf(line.c_str(), " PID %x ( %*u) -> Stream type %x", &pid, &type) == 2)
      out.insert({int(pid), int(type)});
  }
  return out;
}

// The PIDs of the first program in ffprobe's report.
std::set<int> FfprobePids(const std::string& path)
{
  std::set<int> out;
  const std::string s = pt::runText("ffprobe -v error -show_entries program=program_id:program_stream=id -of csv=p=0 '" +
                                    path + "'");
  // "1,0x100" then one "0x..." line a further stream; a blank line ends
  // the program.
  for (const std::string& line : tsrfix::Split(s, '\n')) {
    if (line.empty()) {
      if (!out.empty()) break;
      continue;
    }
    for (const std::string& field : tsrfix::Split(line, ','))
      if (field.compare(0, 2, "0x") == 0) out.insert(int(std::stoul(field, nullptr, 16)));
  }
  return out;
}

TEST(TsrTables, FirstProgramAsTsinfoAndFfprobeSeeIt)
{
  if (pt::run("tsinfo -h >/dev/null 2>&1; command -v tsinfo") != 0) PT_SKIP_WITHOUT_TOOL() << "no tsinfo";
  const std::vector<std::pair<const char*, std::string>> files = {
    {"tables_h264.ts", tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v libx264 -preset veryfast -f mpegts {out}")},
    {"tables_mpeg2.ts", tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v mpeg2video -f mpegts {out}")},
    {"tables_two.ts", tsrfix::Ffmpeg(tsrfix::Source(1) + " -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -map 0:v "
                                                         "-map 1:v -c:v libx264 -preset veryfast -program "
                                                         "title=a:st=0 -program title=b:st=1 -f mpegts {out}")},
    {"tables_pids.ts", tsrfix::Ffmpeg(tsrfix::Source(1) + " -c:v libx264 -preset veryfast -mpegts_pmt_start_pid "
                                                          "0x234 -mpegts_start_pid 0x345 -f mpegts {out}")},
  };
  for (const auto& f : files) {
    const std::string path = tsrfix::Make(f.first, f.second);
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << f.first;
    tsr::CMFTsr reader(tsr::kFileType);
    ASSERT_EQ(reader.Open(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                          tsr::kFileType),
              0u)
        << f.first;
    ASSERT_NE(reader.CurrentPmt(), nullptr);
    Streams ours;
    std::set<int> pids;
    for (const auto& e : reader.CurrentPmt()->streams) {
      ours.insert({e.pid, e.streamType});
      pids.insert(e.pid);
    }
    EXPECT_EQ(ours, Tsinfo(path)) << f.first;
    EXPECT_EQ(pids, FfprobePids(path)) << f.first;
    EXPECT_EQ(reader.VideoPid(), ours.begin()->first) << f.first;
    reader.Close();
  }
}

}  // namespace
