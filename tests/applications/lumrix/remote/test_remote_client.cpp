// `lumrix -x 7` against a controller on 127.0.0.1 (controller.py): the
// greeting, comparisons whose acknowledgement the controller parses,
// refusals, requests split over segments, a restarted controller, and the
// kill message with its setting on and off.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <QJsonDocument>
#include <QJsonObject>

#include "netns.h"
#include "startuptest.h"
#include "toolrun.h"

namespace {



class RemoteClient : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!lumrixtest::haveTool("ffmpeg") || !lumrixtest::haveTool("python3")) return;
    fixtures = new starttest::Scratch;
    const std::string d = fixtures->dir();
    auto make = [&](const std::string& name, const char* source) {
      const std::string path = d + "/" + name;
      const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i ") + source +
                              "=size=320x240:rate=25 -frames:v 10 -c:v mjpeg -q:v 3 " + starttest::quoted(path);
      return starttest::shell(cmd) == 0 ? path : std::string();
    };
    files["mov"] = make("clip.mov", "testsrc2");
    files["other"] = make("other.mov", "testsrc");
    files["copy"] = d + "/clip copy.mov";
    files["odd"] = d + "/a<b ü.mov";
    files["oddcopy"] = d + "/a<b ü copy.mov";
    for (const char* k : {"copy", "odd", "oddcopy"})
      if (starttest::shell("cp " + starttest::quoted(files["mov"]) + " " + starttest::quoted(files[k])) != 0) files[k].clear();
    files["missing"] = d + "/missing.mov";
    files["qcfile"] = d + "/clip.qc.db";
  }
  static void TearDownTestSuite()
  {
    delete fixtures;
    fixtures = nullptr;
  }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "python3");
    ASSERT_TRUE(fixtures && fixtures->ok());
    for (const auto& kv : files) ASSERT_FALSE(kv.second.empty()) << kv.first;
    ASSERT_TRUE(m.ok());
    std::filesystem::create_directories(m.dir() + "/tmp");
  }

  struct Outcome {
    int controller = -1; // the controller's exit status
    std::string said;    // what it printed
    int program = -1;    // lumrix's exit status (-1: still running)
  };

  // Runs the controller's scenario against `lumrix -x 7`; `settings` goes
  // into the client's settings store beside the controller's address.
  // `host` empty: the controller on 127.0.0.1, named by "commandip";
  // otherwise it listens on `host` and the client chooses the address.
  Outcome play(const char* scenario, const std::string& settings, bool stopProgram,
               std::vector<std::string> extraArgs = {}, const std::string& host = std::string())
  {
    Outcome o;
    QJsonObject args;
    args["group"] = 7;
    args["scenario"] = scenario;
    if (!host.empty()) args["host"] = QString::fromStdString(host);
    for (const auto& kv : files) args[QString::fromStdString(kv.first)] = QString::fromStdString(kv.second);
    const std::string json = QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString();
    FILE* p = popen(("python3 " + starttest::quoted(REMOTE_CONTROLLER) + " " + starttest::quoted(json)).c_str(), "r");
    if (!p) return o;
    char line[4096];
    int port = 0;
    if (fgets(line, sizeof line, p)) sscanf(line, "PORT %d", &port);
    if (port <= 0) {
      o.controller = pclose(p);
      return o;
    }
    std::filesystem::create_directories(m.xdg() + "/Corvane");
    starttest::writeFile(m.xdg() + "/Corvane/WexlCmd.conf", std::string("[General]\n") +
                                                                (host.empty() ? "commandip=127.0.0.1\n" : "") +
                                                                "commandport=" + std::to_string(port) + "\n" + settings);
    std::vector<std::string> argv = {"-x", "7"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    starttest::Started program(m, argv, {{"TMPDIR", m.dir() + "/tmp"}});
    while (fgets(line, sizeof line, p)) o.said += line;
    const int st = pclose(p);
    o.controller = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // A failed scenario leaves the program waiting: end it at once.
    if (stopProgram || o.controller != 0) program.signal(SIGTERM);
    o.program = program.wait(60);
    return o;
  }

  static starttest::Scratch* fixtures;
  static std::map<std::string, std::string> files;
  starttest::Scratch m;
};

starttest::Scratch* RemoteClient::fixtures = nullptr;
std::map<std::string, std::string> RemoteClient::files;

TEST_F(RemoteClient, ServesTheControllerAndEndsOnItsKillMessage)
{
  const Outcome o = play("main", "", false);
  EXPECT_EQ(o.controller, 0) << o.said;
  EXPECT_NE(o.said.find("PASS"), std::string::npos) << o.said;
  // Ended by the kill message with status 0, the peer named in the log.
  EXPECT_EQ(o.program, 0);
  const std::string log = m.logText();
  EXPECT_NE(log.find("kill request from 127.0.0.1:"), std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_NE(log.find("without a message end: dropped"), std::string::npos);
}

TEST_F(RemoteClient, KillMessageIsRefusedWithTheSettingOff)
{
  const Outcome o = play("nokill", "allowremotekill=false\n", true);
  EXPECT_EQ(o.controller, 0) << o.said;
  EXPECT_NE(o.said.find("PASS"), std::string::npos) << o.said;
  const std::string log = m.logText();
  EXPECT_NE(log.find("kill request from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("refused (allowremotekill is off)"), std::string::npos);
}

// The "-n" option names the adapter whose address the client dials when
// no "commandip" is set. In a network namespace of the test's own: a
// physical-looking adapter v0 (10.77.0.1), a tunnel-named one tap0
// (10.78.0.1) and the controller listening on every address of the
// namespace, which tells the address it was dialled on.
TEST_F(RemoteClient, TheInterfaceOptionChoosesTheAdapterDialled)
{
  if (!lumrixtest::inNamespace()) {
    LUMRIX_NEED_TOOLS("unshare", "ip");
    return lumrixtest::runInNamespace();
  }
  ASSERT_EQ(system("ip link add tap0 type veth peer name tap1 && ip addr add 10.78.0.1/24 dev tap0 && "
                   "ip link set tap0 up && ip link set tap1 up"),
            0);
  const struct {
    std::vector<std::string> args;
    const char* dialled;
  } cases[] = {
      {{}, "10.77.0.1"},                  // the first physical adapter
      {{"-n", "10.77.0.1"}, "10.77.0.1"}, // named
      {{"-n", "10.78.0.1"}, "127.0.0.1"}, // a tunnel's address: no physical adapter has it
      {{"-n", "10.99.0.1"}, "127.0.0.1"}, // no adapter has it
      {{"-n", "10.77.0.12"}, "127.0.0.1"}, // whole addresses are compared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no -n") : c.args[1]);
    const Outcome o = play("dialled", "", false, c.args, "0.0.0.0");
    EXPECT_EQ(o.controller, 0) << o.said;
    EXPECT_NE(o.said.find(std::string("DIALLED ") + c.dialled + "\n"), std::string::npos) << o.said;
    EXPECT_EQ(o.program, 0);
  }
}

} // namespace
