// Every command line that the README and the manual page show, run as it is
// written, and where the options go wherever they stand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "cli/Session.h"
#include "protocol/Protocol.h"
#include "support/ImageFiles.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WithoutComment(const std::string& line) {
  std::string text = line.substr(0, line.find(" #"));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find(" #")));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The command lines of the program in a document's examples: the README's
// code blocks, the manual page's EXAMPLES section.
std::vector<std::string> ReadmeExamples(const std::string& text) {
  std::vector<std::string> examples;
  std::istringstream in(text);
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      continue;
    }
    const auto words = Words(line);
    if (inBlock && !words.empty() && (words[0] == "zarvo-update" || words[0] == "./build/cli/zarvo-update"))
      examples.push_back(WithoutComment(line));
  }
  return examples;
}

std::vector<std::string> ManualExamples(const std::string& text) {
  std::vector<std::string> examples;
  std::istringstream in(text);
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) inSection = line == ".SH EXAMPLES";
    if (line == ".nf" || line == ".fi") inBlock = line == ".nf";
    if (!inSection || !inBlock || line.rfind("zarvo-update ", 0) != 0) continue;
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    examples.push_back(line);
  }
  return examples;
}

// The simulated bus as the hardware the examples name: its first controller
// is /dev/hidraw3 while it is on the bus under its first identity.
class CNamedBus final : public IHidBackend {
 public:
  static constexpr const char* kName = "/dev/hidraw3";
  explicit CNamedBus(IClock& clock) : m_Bus(clock) {
    m_Bus.AddController(SimControllerConfig::ForKind(DeviceKind::E));
    m_Native = m_Bus.PathOf(0);
  }
  CSimBus& Bus() { return m_Bus; }

  std::vector<HidInterfaceInfo> Enumerate() override {
    auto devices = m_Bus.Enumerate();
    for (HidInterfaceInfo& info : devices)
      if (info.path == m_Native) info.path = kName;
    return devices;
  }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    return m_Bus.Open(path == kName ? m_Native : path, error);
  }
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override { return m_Bus.CreateMonitor(); }
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override {
    HidInterfaceInfo native = device;
    if (native.path == kName) native.path = m_Native;
    return m_Bus.TryLock(native);
  }

 private:
  CSimBus m_Bus;
  std::string m_Native;
};

CliRun Invoke(const std::vector<std::string>& words, IClock& clock, IHidBackend* backend,
              std::function<void(CSimSession&)> inspect = {}) {
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  std::ostringstream out, err;
  CliEnvironment env{.out = out, .err = err, .clock = &clock, .inspectSimulation = std::move(inspect),
                     .backend = backend};
  const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
  return {code, out.str(), err.str()};
}

// The files the examples name, in a folder of their own that the test works in.
class DocumentedExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Before = fs::current_path();
    m_Folder = fs::temp_directory_path() / ("zarvo-examples-" + std::to_string(::getpid()));
    fs::remove_all(m_Folder);
    fs::create_directories(m_Folder / "samples");
    fs::copy(ZARVO_SAMPLES_DIR, m_Folder / "samples", fs::copy_options::recursive);
    fs::current_path(m_Folder);
    m_Image = ReadText("samples/loader-4104.dat");
    std::ofstream("payload.bin", std::ios::binary) << ReadText("samples/loader-4104.dat").substr(kHeaderSize);
    // "replay trace.jsonl" replays an update of the controller the examples name.
    RestoreFiles();
    CVirtualClock clock;
    CNamedBus bus(clock);
    const CliRun recorded = Invoke({"zarvo-update", "--record", "trace.jsonl", "update", "firmware.dat"}, clock, &bus);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    m_Trace = ReadText("trace.jsonl");
  }
  void TearDown() override {
    fs::current_path(m_Before);
    std::error_code ignored;
    fs::remove_all(m_Folder, ignored);
  }
  // pack writes firmware.dat and --record writes trace.jsonl: each example
  // finds them as the first did.
  void RestoreFiles() {
    for (const char* name : {"firmware.dat", "fw.dat"}) std::ofstream(name, std::ios::binary) << m_Image;
    if (!m_Trace.empty()) std::ofstream("trace.jsonl", std::ios::binary) << m_Trace;
  }

  // Runs the example; the hardware it names is the simulated bus, where it
  // updates the controller named /dev/hidraw3.
  void RunExample(const std::string& example) {
    SCOPED_TRACE(example);
    RestoreFiles();
    const auto words = Words(example);
    const bool simulated = std::find(words.begin(), words.end(), "--simulate") != words.end();
    CVirtualClock clock;
    CNamedBus bus(clock);
    std::size_t finished = 0;
    const CliRun run = Invoke(words, clock, simulated ? nullptr : &bus, [&finished](CSimSession& session) {
      for (std::size_t i = 0; i < session.Count(); ++i) finished += session.Controller(i).CountReceived(cmd::kFinish);
    });
    // An example that asks a simulated controller for a fault shows a
    // failure: it must end as the controller's failure, not as a usage or
    // image error.
    bool faulted = false;
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      faulted |= words[i] == "--simulate" && words[i + 1].find(':') != std::string::npos;
    if (faulted) {
      EXPECT_TRUE(run.exitCode == kExitControllerFailed || run.exitCode == kExitNotReturned)
          << "exit " << run.exitCode << "\n" << run.out << run.err;
      return;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const bool updates = std::find(words.begin(), words.end(), "update") != words.end();
    if (!updates) return;
    if (simulated) {
      EXPECT_GE(finished, 1u) << "no simulated controller was updated";
    } else {
      EXPECT_EQ(bus.Bus().Controller(0).CountReceived(cmd::kFinish), 1u) << "the controller was not updated";
    }
  }

  fs::path m_Before, m_Folder;
  std::string m_Image, m_Trace;
};

TEST_F(DocumentedExamples, EveryReadmeExampleRunsAsWritten) {
  const auto examples = ReadmeExamples(ReadText(fs::path(ZARVO_SOURCE_DIR) / "README.md"));
  // The form that once took the image for a second device is among them.
  ASSERT_NE(std::find(examples.begin(), examples.end(), "zarvo-update update --device /dev/hidraw3 firmware.dat"),
            examples.end());
  for (const std::string& example : examples) RunExample(example);
}

TEST_F(DocumentedExamples, EveryManualPageExampleRunsAsWritten) {
  const auto examples = ManualExamples(ReadText(fs::path(ZARVO_SOURCE_DIR) / "packaging/man/zarvo-update.1.in"));
  ASSERT_NE(std::find(examples.begin(), examples.end(), "zarvo-update update --device /dev/hidraw3 firmware.dat"),
            examples.end());
  for (const std::string& example : examples) RunExample(example);
}

}  // namespace
}  // namespace zarvo::cli
