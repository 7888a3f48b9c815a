// What the command line does with files that are no image, with an output it
// must not lose, with names made to forge a line, and with an output nobody reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/Commands.h"
#include "cli/TextEscape.h"
#include "support/FakeHid.h"
#include "support/ImageFiles.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Takes nothing: every write fails, as on a full disk.
class CFullStreamBuf final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

class FileInput : public ::testing::Test {
 protected:
  CliRun Invoke(std::vector<std::string> args, std::ostream* outStream = nullptr) {
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    CliEnvironment env{.out = outStream ? *outStream : out, .err = err, .clock = &clock, .backend = backend};
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    return {code, out.str(), err.str()};
  }
  static std::vector<std::string> Pack(const std::string& payload, const std::string& output) {
    return {"pack", payload, "-o", output, "--pid", "0x4102", "--version", "102"};
  }
  // The names in the folder other than the ones a test made: a temporary
  // file left behind shows here.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  void SetUp() override {
    folder = fs::temp_directory_path() / ("zarvo-files-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
  }

  CVirtualClock clock;
  IHidBackend* backend = nullptr;
  fs::path folder;
};

TEST(TextEscape, ControlCharactersAndBrokenUtf8AreShownAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.dat", "plain name.dat"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xAE"},  // UTF-8 stays
      {"csi\xC2\x9B", "csi\\xc2\\x9b"},  // U+009B, an escape in some terminals
      {"latin1 \xE9!", "latin1 \\xe9!"},
      {"cut \xE4\xB8", "cut \\xe4\\xb8"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Escaped(text), shown) << shown;
#ifdef _WIN32
  EXPECT_EQ(Escaped("C:\\images\\a.dat"), "C:\\images\\a.dat");
#else
  // Otherwise a name holding a backslash and an "n" would read as a line break.
  EXPECT_EQ(Escaped("a\\nb"), "a\\\\nb");
#endif
}

// Whatever a command wrote, a standard output that took none of it must not
// end in success, nor in the image's own verdict: help and version included.
TEST_F(FileInput, OutputThatCannotBeWrittenFailsTheCommand) {
  CTempImage good(LoaderHeader(0x4102, 100), MakePayload(100));
  CTempImage truncated(LoaderHeader(0x4102, 100), MakePayload(100), -30);
  CTempImage payload(MakePayload(300));
  const std::string packed = (folder / "packed.dat").string();
  const std::vector<std::string> rows[] = {
      {"inspect", good.Path()},
      {"--json", "inspect", good.Path()},
      {"inspect", truncated.Path()},
      Pack(payload.Path(), packed),
      {"--simulate", "KindC", "list"},
      {"--json", "--simulate", "KindC", "list"},
      {"--help", ""},
      {"update", "--help"},
      {"--version", ""},
  };
  for (auto args : rows) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    if (args.back().empty()) args.pop_back();
    CFullStreamBuf full;
    std::ostream out(&full);
    const CliRun run = Invoke(args, &out);
    EXPECT_EQ(run.exitCode, 74);
    EXPECT_NE(run.err.find("zarvo-update: cannot write the standard output"), std::string::npos) << run.err;
  }
}

#ifndef _WIN32

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Root reads any file: the unreadable file is read as nobody then.
class CAsNobody {
 public:
  CAsNobody() {
    if (::geteuid() != 0) return;
    m_Changed = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    if (!m_Changed) Restore();
  }
  ~CAsNobody() {
    if (m_Changed) Restore();
  }
  bool CanTell() const { return ::geteuid() != 0; }

 private:
  static void Restore() {
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
  }
  bool m_Changed = false;
};

struct OddFile {
  const char* name;
  std::string path;
  std::string readError;   // inspect, update and pack of it as the payload
  int outputExit;          // pack onto it; 0: not tried
  std::string writeError;
  bool unreadable = false;
};

// None of these may block or be taken for an image; the FIFO would keep the
// test waiting for ever if its open waited for a writer.
TEST_F(FileInput, WhatIsNotARegularFileIsRefusedWithItsReason) {
  const std::string directory = (folder / "dir.dat").string();
  fs::create_directory(directory);
  const std::string fifo = (folder / "fifo.dat").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = (folder / "socket.dat").string();
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string loop = (folder / "loop.dat").string();
  fs::create_symlink("loop2.dat", loop);
  fs::create_symlink("loop.dat", folder / "loop2.dat");
  const std::string unreadable = (folder / "unreadable.dat").string();
  {
    CTempImage image(LoaderHeader(0x4102, 100), MakePayload(100));
    fs::copy_file(image.Path(), unreadable);
  }
  fs::permissions(unreadable, fs::perms::none);
  // Nobody must reach the unreadable file's folder to be refused its content.
  fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);

  const auto notRegular = [](const std::string& path) { return path + " is not a regular file"; };
  const OddFile rows[] = {
      {"directory", directory, notRegular(directory), 66, notRegular(directory)},
      {"FIFO", fifo, notRegular(fifo), 66, notRegular(fifo)},
      {"device", "/dev/zero", notRegular("/dev/zero"), 0, ""},  // never renamed over, whatever breaks
      {"socket", socketPath, notRegular(socketPath), 66, notRegular(socketPath)},
      {"symbolic link loop", loop, "cannot read " + loop + ": Too many levels of symbolic links", 73,
       "cannot write " + loop + ": Too many levels of symbolic links"},
      {"unreadable file", unreadable, "cannot read " + unreadable + ": Permission denied", 73,
       "cannot write " + unreadable + ": Permission denied", true},
  };
  CTempImage payload(MakePayload(300));
  const std::string packed = (folder / "packed.dat").string();
  for (const OddFile& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<CAsNobody> nobody;
    if (row.unreadable) {
      nobody.emplace();
      if (!nobody->CanTell()) continue;
    }
    for (const auto& args : {std::vector<std::string>{"inspect", row.path}, Pack(row.path, packed)}) {
      const CliRun run = Invoke(args);
      EXPECT_EQ(run.exitCode, 66) << args[0];
      EXPECT_EQ(run.err, "zarvo-update: " + row.readError + "\n");
    }
    EXPECT_FALSE(fs::exists(packed));
    const CliRun update = Invoke({"--simulate", "KindC", "update", row.path});
    EXPECT_EQ(update.exitCode, 66);
    EXPECT_EQ(update.err, "update failed: " + row.readError + "\n");
    if (row.outputExit == 0) continue;
    const CliRun onto = Invoke(Pack(payload.Path(), row.path));
    EXPECT_EQ(onto.exitCode, row.outputExit);
    EXPECT_EQ(onto.err, "zarvo-update: " + row.writeError + "\n");
  }
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socketPath));
  EXPECT_TRUE(fs::is_symlink(loop));
  ::close(listening);
}

TEST_F(FileInput, PackRefusesToWriteOverItsOwnPayload) {
  const auto bytes = MakePayload(500);
  const fs::path payload = folder / "own.bin";
  std::ofstream(payload, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 500);
  fs::create_hard_link(payload, folder / "hard.bin");
  fs::create_symlink("own.bin", folder / "link.bin");
  const std::string original = Contents(payload);
  const std::set<std::string> names = Names();
  for (const fs::path& output : {payload, folder / "." / "own.bin", folder / "hard.bin", folder / "link.bin"}) {
    SCOPED_TRACE(output.string());
    const CliRun run = Invoke(Pack(payload.string(), output.string()));
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_EQ(run.err, "zarvo-update: the output is the payload itself: " + output.string() + "\n");
    EXPECT_EQ(Contents(payload), original);
    EXPECT_EQ(Contents(folder / "hard.bin"), original);
    EXPECT_EQ(Names(), names);
  }
}

// The child's exit code and what it wrote on standard error.
std::pair<int, std::string> RunWithFileSizeLimit(rlim_t limit, const std::function<int(std::string&)>& run) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    // A write past the limit fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    std::string err;
    const int code = ::setrlimit(RLIMIT_FSIZE, &fileSize) == 0 ? run(err) : 127;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], err.data(), err.size());
    ::_exit(code);
  }
  ::close(pipeEnds[1]);
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {-1, err};
  return {WEXITSTATUS(status), err};
}

// A disk that fills up halfway leaves the image that was there, and nothing
// else; an image that is complete replaces it with the old file's mode.
TEST_F(FileInput, PackReplacesTheOutputOnlyWhenTheImageIsComplete) {
  const fs::path small = folder / "small.bin", large = folder / "large.bin", output = folder / "image.dat";
  std::ofstream(small, std::ios::binary).write("0123456789", 10);
  const auto bytes = MakePayload(40000);
  std::ofstream(large, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 40000);
  ASSERT_EQ(Invoke(Pack(small.string(), output.string())).exitCode, 0);
  fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string old = Contents(output);
  const std::set<std::string> names = Names();

  const auto [code, err] = RunWithFileSizeLimit(16 * 1024, [&](std::string& text) {
    const CliRun run = Invoke(Pack(large.string(), output.string()));
    text = run.err;
    return run.exitCode;
  });
  EXPECT_EQ(code, 73);
  EXPECT_EQ(err, "zarvo-update: cannot write " + output.string() + ": File too large\n");
  EXPECT_EQ(Contents(output), old);
  EXPECT_EQ(Names(), names);

  const CliRun run = Invoke(Pack(large.string(), output.string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(fs::file_size(output), 28u + 40000u);
  EXPECT_EQ(Contents(output).substr(28), Contents(large));
  EXPECT_EQ(fs::status(output).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Names(), names);
}

// Text output shows a name's line breaks and escapes as text; JSON keeps
// the name as it is.
TEST_F(FileInput, NamesCannotForgeALineOfTheTextOutput) {
  CTempImage image(LoaderHeader(0x4102, 100), MakePayload(100));
  const std::string name = "a\nimage:  forged\x1b[31m.dat";
  const std::string shown = "a\\nimage:  forged\\x1b[31m.dat";
  const fs::path path = folder / name;
  fs::copy_file(image.Path(), path);

  const CliRun inspect = Invoke({"inspect", path.string()});
  EXPECT_EQ(inspect.exitCode, 0);
  EXPECT_EQ(LineCount(inspect.out), 8u) << inspect.out;
  EXPECT_EQ(inspect.out.substr(0, inspect.out.find('\n')), "image:         " + (folder / shown).string());
  const CliRun json = Invoke({"--json", "inspect", path.string()});
  EXPECT_EQ(nlohmann::json::parse(json.out)["path"], path.string());

  const CliRun missing = Invoke({"inspect", path.string() + "\n.missing"});
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_EQ(missing.err, "zarvo-update: cannot read " + (folder / shown).string() + "\\n.missing: No such file or directory\n");

  const CliRun pack = Invoke(Pack(path.string(), path.string() + ".packed"));
  EXPECT_EQ(pack.exitCode, 0) << pack.err;
  EXPECT_EQ(pack.out, "wrote " + (folder / shown).string() + ".packed (128 payload bytes)\n");

  // A controller the system names oddly, listed with the reason it cannot be opened.
  test::CFakeBackend fake(clock);
  fake.interfaces = {{"/dev/hid\nraw\x1b" "3", 0x7A03, 0x4102}};
  fake.unopenable = {fake.interfaces[0].path};
  backend = &fake;
  const CliRun list = Invoke({"list"});
  EXPECT_EQ(LineCount(list.out), 1u) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  EXPECT_NE(list.out.find("  /dev/hid\\nraw\\x1b3  "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("(no permission to open /dev/hid\\nraw\\x1b3)"), std::string::npos) << list.out;
}

#endif

}  // namespace
}  // namespace zarvo::cli
