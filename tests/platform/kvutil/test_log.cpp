// Program log (lines, levels, bounds, threads, standard error) and event log
// (entries, ring bound, text bounds, name).
#include "kvlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks the program log through the file and standard error output it produces, and the event log
// through its read-back calls. For the program log, the fixture points environment variables at a
// fresh temporary folder; a test then names the log file, writes messages and compares them with
// bodies, which strips the prefixes and drops the start line. The event log calls take no handle,
// so their tests share one log, and each clears it with ErrLogSetMode(2, ...) before adding
// entries. The helper get gathers the outputs of one ErrLogGet call.
std::vector<std::string> readLines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    // getline removes the line feed but would keep a carriage return, so a stray one makes the
    // later comparisons fail.
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Text of a line after its time and thread prefix; empty when the prefix is
// not there.
std::string body(const std::string& line) {
    // "YYYY-MM-DD HH:MM:SS.mmm [tid] "
    static const char shape[] = "dddd-dd-dd dd:dd:dd.ddd [";
    // sizeof counts the terminating zero, so n is 25, the length of the prefix up to and including
    // the opening bracket.
    const size_t n = sizeof shape - 1;
    if (line.size() <= n)
        return {};
    for (size_t i = 0; i < n; ++i) {
        // A 'd' in shape stands for one digit and any other character for itself. The cast is
        // needed because isdigit is undefined for negative char values.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return {};
    }
    size_t i = n;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    // i == n means the brackets hold no thread number.
    if (i == n || line.compare(i, 2, "] ") != 0)
        return {};
    return line.substr(i + 2);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kvlog-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer, and root_
        // may be set only after it.
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        root_ = tmpl;
        logDir_ = root_ / "state" / "log"; // created by the log
        // Both variables must be in place before a test calls ErrLogSetFileName. The "0" keeps
        // errors from being copied to standard error while a file is open.
        setenv("LUMRIX_LOG_DIR", logDir_.c_str(), 1);
        setenv("LUMRIX_LOG_STDERR", "0", 1);
    }
    void TearDown() override {
        // The log is closed before its folder is removed, so the next test starts without an open
        // file.
        ErrLogClose();
        unsetenv("LUMRIX_LOG_DIR");
        unsetenv("LUMRIX_LOG_STDERR");
        // The error_code form of remove_all reports a failed removal here instead of throwing out
        // of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Lines written after the start line.
    std::vector<std::string> bodies(const char* program) {
        std::vector<std::string> out;
        for (const std::string& l : readLines(logDir_ / (std::string(program) + ".log")))
            out.push_back(body(l));
        // A missing or empty file gives no lines, and erasing begin() of an empty vector is
        // undefined.
        if (!out.empty())
            out.erase(out.begin());
        return out;
    }

    fs::path root_;
    fs::path logDir_;
};

TEST_F(LogTest, LinesWithSeverityWordsReachTheNamedFile) {
    char arg0[] = "/usr/bin/lumrix";
    char arg1[] = "-v";
    char* argv[] = {arg0, arg1, nullptr};
    // The log name is the last path part without its .exe ending, giving lumrix.log. The argv
    // words, joined by spaces, go into the start line.
    ASSERT_EQ(0, ErrLogSetFileName("/opt/brantor/bin/lumrix.exe", argv));
    ASSERT_TRUE(fs::exists(logDir_ / "lumrix.log"));
    const auto all = readLines(logDir_ / "lumrix.log");
    ASSERT_EQ(1u, all.size());
    EXPECT_NE(std::string::npos, body(all[0]).find("/usr/bin/lumrix -v")) << all[0];

    struct Case {
        uint32_t severity;
        const char* format;
        const char* expected;
    };
    // The first four formats already begin with a severity word and are logged unchanged. The last
    // two have none, so the word is put in front, after leading line ends are dropped.
    const Case cases[] = {
        {KV_SEV_STATUS, "STATUS(kvx_tsr): %s\n", "STATUS(kvx_tsr): opened"},
        {KV_SEV_CAUTION, "CAUTION(kvx_tsr): %s\n", "CAUTION(kvx_tsr): opened"},
        {KV_SEV_WARNING, "WARNING(kvx_Mxf): %s\n", "WARNING(kvx_Mxf): opened"},
        {KV_SEV_ERROR, "ERROR(kvx_mov2): %s\n", "ERROR(kvx_mov2): opened"},
        {KV_SEV_ERROR, "no word given: %s", "ERROR: no word given: opened"},
        {KV_SEV_CAUTION, "\n\nleading line ends: %s", "CAUTION: leading line ends: opened"},
    };
    for (const Case& c : cases)
        ErrFmtOut(c.severity, 0, 0, c.format, "opened");
    // ErrOut takes no severity and so adds no word. The two 32-bit halves 1 and 0 print side by
    // side as 0x0000000100000000.
    ErrOut("\nTotal AV Memory = 0x%08X%08X (%2.2f Gb)", 1u, 0u, 4.5);
    // ErrMsgOut takes the word from the code itself, ERROR for 0xE802300E and WARNING for
    // 0xA802000C, and answers the code unchanged.
    EXPECT_EQ(0xE802300Eu, ErrMsgOut(0xE802300E, "mov2", 0, 0, 0, 0));
    EXPECT_EQ(0xA802000Cu, ErrMsgOut(0xA802000C, "Unable to open Video or Audio channels."));

    const auto lines = bodies("lumrix");
    const std::vector<std::string> expected = {
        cases[0].expected,
        cases[1].expected,
        cases[2].expected,
        cases[3].expected,
        cases[4].expected,
        cases[5].expected,
        "Total AV Memory = 0x0000000100000000 (4.50 Gb)",
        "ERROR: mov2 (result 0xE802300E)",
        "WARNING: Unable to open Video or Audio channels. (result 0xA802000C)",
    };
    EXPECT_EQ(expected, lines);
}

TEST_F(LogTest, MessagesAreSplitAtLineEndsEachLineStamped) {
    ASSERT_EQ(0, ErrLogSetFileName("split", nullptr));
    // A carriage return with its line feed counts as one line end, and the empty piece between the
    // last two line feeds writes no line.
    ErrOut("first\nsecond\r\nthird\n\n");
    ErrOut("\n"); // nothing to write
    const std::vector<std::string> expected = {"first", "second", "third"};
    EXPECT_EQ(expected, bodies("split"));
}

TEST_F(LogTest, NullAndOverlongTextsAreCutNotOverflowed) {
    ASSERT_EQ(0, ErrLogSetFileName("bounds", nullptr));
    const char* volatile noFormat = nullptr; // volatile: hide the null from format checks
    ErrOut(noFormat);
    ErrFmtOut(KV_SEV_ERROR, 0, 0, noFormat);
    const char* volatile noText = nullptr;
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(x): %s", noText);
    ErrMsgOut(0xE8022007, nullptr);
    const std::string huge(100000, 'z');
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(x): %s", huge.c_str());
    ErrOut("%s", huge.c_str());

    const auto lines = bodies("bounds");
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("(null format)", lines[0]);
    EXPECT_EQ("ERROR: (null format)", lines[1]);
    EXPECT_EQ("WARNING(x): (null)", lines[2]);
    EXPECT_EQ("ERROR: (no context) (result 0xE8022007)", lines[3]);
    for (size_t i = 4; i < 6; ++i) {
        // The cut text must stay below the bound yet come within 16 characters of it, so cutting
        // far too early fails as well. The prefix does not count here because bodies has removed
        // it.
        EXPECT_LT(lines[i].size(), KV_LOG_MESSAGE_MAX);
        EXPECT_GT(lines[i].size(), KV_LOG_MESSAGE_MAX - 16);
        EXPECT_EQ(" [cut]", lines[i].substr(lines[i].size() - 6));
    }
}

TEST_F(LogTest, LinesOfManyThreadsStayWhole) {
    ASSERT_EQ(0, ErrLogSetFileName("threads", nullptr));
    constexpr int kThreads = 8, kLines = 400;
    // A long payload makes it visible when two threads' writes mix within a line.
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(t%d): %d %s", t, i, payload.c_str());
        });
    for (auto& th : threads)
        th.join();
    const auto lines = bodies("threads");
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
    std::vector<int> next(kThreads, 0);
    for (const std::string& l : lines) {
        // "STATUS(t<d>): <n> <payload>"
        int t = -1, i = -1, used = 0;
        // %n stores how many characters were read and is not counted in sscanf's result, hence 2.
        // The blank before it skips the space, so used is the offset of the payload. %1d is enough
        // for thread numbers 0 to 7.
        ASSERT_EQ(2, std::sscanf(l.c_str(), "STATUS(t%1d): %d %n", &t, &i, &used)) << l.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        ASSERT_EQ(payload, l.substr(static_cast<size_t>(used))) << l.substr(0, 80);
        EXPECT_EQ(next[t]++, i); // each thread's lines in its own order
    }
}

TEST_F(LogTest, StandardErrorBeforeAndAfterTheFileAndForErrors) {
    // Makes sure no file is open. LUMRIX_LOG_STDERR is still "0" here, so the line reaches
    // standard error only because there is no file.
    ErrLogClose();
    testing::internal::CaptureStderr();
    ErrOut("before the file %d", 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("before the file 1")) << err;

    unsetenv("LUMRIX_LOG_STDERR"); // default: errors are copied
    ASSERT_EQ(0, ErrLogSetFileName("mirror", nullptr));
    testing::internal::CaptureStderr();
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(tag): %s", "shown");
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(tag): %s", "file only");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("ERROR(tag): shown"));
    EXPECT_EQ(std::string::npos, err.find("file only"));
    const auto lines = bodies("mirror");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("WARNING(tag): file only", lines[1]);

    ErrLogClose();
    testing::internal::CaptureStderr();
    ErrOut("after the file");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("after the file"));
    // The count stays at two: a message logged after the close must not be added to the old file.
    EXPECT_EQ(2u, bodies("mirror").size());
}

TEST_F(LogTest, AnUnopenableLogFallsBackToStandardError) {
    fs::create_directories(root_);
    // A regular file in the folder's place makes opening fail even for a privileged user, which
    // permission bits would not. The temporary stream closes at the end of this statement, so the
    // file is there before the log is named.
    std::ofstream(root_ / "blocker") << "a file where the folder should be";
    setenv("LUMRIX_LOG_DIR", (root_ / "blocker").c_str(), 1);
    testing::internal::CaptureStderr();
    // Failure is answered with -1, but logging goes on to standard error, even with
    // LUMRIX_LOG_STDERR set to "0".
    EXPECT_EQ(-1, ErrLogSetFileName("nowhere", nullptr));
    ErrOut("still logged");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("ERROR(log): cannot open the log file")) << err;
    EXPECT_NE(std::string::npos, err.find("still logged"));
}

// Event log.

struct Got {
    // Preset to odd values so that an output ErrLogGet leaves untouched can be noticed.
    int32_t value = -7, item = -7, start = -7;
    uint32_t videoMask = 7, audioMask = 7, dataMask = 7;
    char data[KV_ERRLOG_TEXT_MAX + 16];
    int32_t result = 0;
};

// With the default speed the index counts from the oldest kept entry, and -1 means the newest;
// with speed -1 it counts back from the newest.
Got get(int32_t index, int32_t speed = 0x7FFFFFFF) {
    Got g;
    // The fill exposes writes past the text bound. It also leaves data without a terminator, so
    // read it as a string only when result is 0.
    memset(g.data, '#', sizeof g.data);
    g.result = ErrLogGet(index, speed, &g.value, &g.item, &g.videoMask, &g.audioMask, &g.dataMask, &g.start, g.data);
    return g;
}

TEST(EventLog, EntriesArePutAndReadBack) {
    // Mode 2 empties the log and leaves it running, which is why the later stop answers 1 as the
    // previous mode.
    ASSERT_GE(ErrLogSetMode(2, "session A"), 0); // clear
    char name[KV_EVENTLOG_NAME_MAX];
    EXPECT_EQ(9u, kvEventLog_GetName(name, sizeof name));
    EXPECT_STREQ("session A", name);

    const uint32_t start = ErrLogGetStartMs();
    EXPECT_EQ(0, ErrLogPut(900, "first"));
    EXPECT_EQ(0, kvEventLog_Event(2, 11, "Hardware", "Closing video board", "", "n/a"));
    // ErrLogPut answers the entry's number. It is 2 because the event above took number 1,
    // although kvEventLog_Event answers 0 for success. A null text is stored as an empty one.
    EXPECT_EQ(2, ErrLogPut(901, nullptr));
    // Comparing distances from start instead of raw times keeps the check right if the 32-bit
    // millisecond count wraps.
    EXPECT_LE(ErrLogGetLastChange() - start, ErrLogGetCurrentMs() - start);

    Got g = get(0);
    ASSERT_EQ(0, g.result);
    // Go by these checks, not by the parameter names: value is the entry number, item its code,
    // videoMask the event's first argument, audioMask a time, dataMask the number of newer entries
    // and start the text length.
    EXPECT_EQ(0, g.value);
    EXPECT_EQ(900, g.item);
    EXPECT_EQ(0u, g.videoMask);
    EXPECT_EQ(2u, g.dataMask); // two newer entries
    EXPECT_EQ(5, g.start);
    EXPECT_STREQ("first", g.data);
    EXPECT_LE(g.audioMask - start, ErrLogGetCurrentMs() - start);

    g = get(1);
    ASSERT_EQ(0, g.result);
    EXPECT_EQ(11, g.item);
    EXPECT_EQ(2u, g.videoMask);
    // The four texts are joined by tabs, and the empty third one still gets its tab, so fields
    // keep their positions.
    EXPECT_STREQ("Hardware\tClosing video board\t\tn/a", g.data);

    g = get(2);
    ASSERT_EQ(0, g.result);
    EXPECT_STREQ("", g.data);
    EXPECT_EQ(0u, g.dataMask);

    EXPECT_EQ(-1, get(3).result);
    EXPECT_EQ(2, get(-1).value); // newest
    EXPECT_EQ(2, get(0, -1).value); // counted back from the newest
    EXPECT_EQ(0, get(2, -1).value);
    EXPECT_EQ(-1, get(3, -1).result);

    // Stopped: nothing is taken; the previous mode is answered.
    EXPECT_EQ(1, ErrLogSetMode(0, nullptr));
    EXPECT_EQ(-1, ErrLogPut(1, "ignored"));
    EXPECT_EQ(-1, kvEventLog_Event(2, 10, "Stream", "t", "x", "00:00:00:00"));
    EXPECT_EQ(-1, get(3).result);
    EXPECT_EQ(0, ErrLogSetMode(1, nullptr));
    // An unknown mode changes nothing: its name is not taken, and the next call still answers 1 as
    // the previous mode.
    EXPECT_EQ(-1, ErrLogSetMode(7, "not a mode"));
    kvEventLog_GetName(name, sizeof name);
    EXPECT_STREQ("session A", name);

    EXPECT_EQ(1, ErrLogSetMode(2, nullptr));
    EXPECT_EQ(-1, get(0).result);
    EXPECT_EQ(0, ErrLogPut(5, "after clear")); // numbers start again
}

TEST(EventLog, TheRingKeepsTheNewestEntries) {
    ErrLogSetMode(2, nullptr);
    // Ten entries more than the ring holds, so numbers 0 to 9 are overwritten and index 0 now
    // reads entry 10. Indexes are relative to what is kept, while entry numbers go on rising.
    const int32_t total = static_cast<int32_t>(KV_ERRLOG_CAPACITY) + 10;
    for (int32_t i = 0; i < total; ++i)
        ASSERT_EQ(i, ErrLogPut(i, ("entry " + std::to_string(i)).c_str()));
    Got oldest = get(0);
    ASSERT_EQ(0, oldest.result);
    EXPECT_EQ(10, oldest.value);
    EXPECT_EQ(10, oldest.item);
    EXPECT_EQ(KV_ERRLOG_CAPACITY - 1, oldest.dataMask);
    EXPECT_STREQ("entry 10", oldest.data);
    EXPECT_EQ(total - 1, get(-1).value);
    EXPECT_EQ(-1, get(total).result);
    // The newest number is capacity + 9; going back capacity - 1 steps gives 10, the oldest kept.
    EXPECT_EQ(10, get(static_cast<int32_t>(KV_ERRLOG_CAPACITY) - 1, -1).value);
    EXPECT_EQ(-1, get(static_cast<int32_t>(KV_ERRLOG_CAPACITY), -1).result);
    ErrLogSetMode(2, nullptr);
}

TEST(EventLog, TextsAreCutToTheirBounds) {
    ErrLogSetMode(2, nullptr);
    const std::string longText(5000, 'L');
    ASSERT_EQ(0, ErrLogPut(1, longText.c_str()));
    ASSERT_EQ(0, kvEventLog_Event(0x41, 0x05, longText.c_str(), "title", longText.c_str(), "01:00:00:00"));
    for (int32_t i = 0; i < 2; ++i) {
        Got g = get(i);
        ASSERT_EQ(0, g.result);
        EXPECT_EQ(static_cast<int32_t>(KV_ERRLOG_TEXT_MAX - 1), g.start);
        EXPECT_EQ('\0', g.data[KV_ERRLOG_TEXT_MAX - 1]);
        // The first byte past the bound still holds the fill, so ErrLogGet did not write on beyond
        // the terminator.
        EXPECT_EQ('#', g.data[KV_ERRLOG_TEXT_MAX]);
    }

    kvEventLog_SetName(longText.c_str());
    char name[KV_EVENTLOG_NAME_MAX + 8];
    // The buffer has 8 bytes to spare, so the cut comes from the log's own name bound.
    EXPECT_EQ(KV_EVENTLOG_NAME_MAX - 1, kvEventLog_GetName(name, sizeof name));
    char small[4];
    // The answer is the number of characters copied, not the full length: a buffer of 4 holds
    // three letters and the terminator.
    EXPECT_EQ(3u, kvEventLog_GetName(small, sizeof small));
    EXPECT_STREQ("LLL", small);
    EXPECT_EQ(0u, kvEventLog_GetName(nullptr, 10));
    // Null empties the name here, whereas ErrLogSetMode(0, nullptr) keeps the current one.
    kvEventLog_SetName(nullptr);
    EXPECT_EQ(0u, kvEventLog_GetName(name, sizeof name));
    ErrLogSetMode(2, nullptr);
}

} // namespace
