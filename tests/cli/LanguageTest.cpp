// The command line under a Chinese locale: what it tells people is Chinese,
// what it tells programs (--json, exit statuses) is what the English run says.
#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <stdlib.h>
#endif

#include <atomic>
#include <cctype>
#include <optional>
#include <regex>
#include <sstream>

#include "cli/Commands.h"
#include "cli/Session.h"
#include "support/FakeHid.h"
#include "support/LocaleScope.h"
#ifndef _WIN32
#include "support/DoctorSystem.h"
#endif

namespace zarvo::cli {
namespace {

struct CliRun {
  int exitCode;
  std::string out, err;
};

#ifndef _WIN32
using test::CDoctorSystem;
#endif

// signal: raised before the run starts (0: none). backend, clock: a doctor's
// system instead of --simulate's.
CliRun Invoke(const char* lang, std::vector<std::string> args, int signal, IHidBackend* backend = nullptr,
              CVirtualClock* fed = nullptr) {
  const CLocaleScope locale(lang);
  args.insert(args.begin(), "zarvo-update");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CVirtualClock clock;
  const std::atomic<int> raised{signal};
  CliEnvironment env{.out = out, .err = err, .clock = &clock, .interrupt = &raised};
  if (backend) {
    env.clock = fed;
    env.backend = backend;
  }
  const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
  return {code, out.str(), err.str()};
}

// A run of three English words: a sentence of ours left untranslated. Paths,
// ports, hex numbers and names hold digits, colons or slashes and are no
// words; field names such as "pid:" stand alone.
std::string EnglishRun(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> run;
  for (std::string token; in >> token;) {
    std::string word = token;
    while (!word.empty() && std::string(",.;:()").find(word.back()) != std::string::npos) word.pop_back();
    const bool isWord = word.size() > 1 && std::all_of(word.begin(), word.end(), [](unsigned char c) {
      return std::isalpha(c) != 0 || c == '\'';
    });
    if (!isWord || word != token.substr(0, word.size())) {
      run.clear();
      continue;
    }
    run.push_back(word);
    if (run.size() == 3) return run[0] + " " + run[1] + " " + run[2];
  }
  return {};
}

// Several controllers run side by side: their events interleave as the
// threads go, so their JSON is compared line by line, in order of the text.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct LanguageCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> chinese;  // texts the Chinese run holds
  bool sideBySide = false;
  bool englishSentence = true;  // the English run says a sentence of ours
  int signal = 0;
  std::string jsonHolds;  // a text the JSON holds, in every language
  enum class Doctor { None, NoController, Controller } doctor = Doctor::None;  // the system doctor looks at
};

TEST(CommandLineLanguage, ChineseForPeopleAndTheSameJsonForPrograms) {
  const std::string loader = ZARVO_SAMPLES_DIR "/loader-4102.dat";
  const std::vector<LanguageCase> cases = {
      {"list", {"--simulate", "KindB,KindA", "list"}, 0, {"应用模式", "端口 sim-port-2"}, false, false},
      {"inspect", {"inspect", loader}, 0, {"固件文件：", "版本：", "8192 字节", "升级模式固件", "问题：         无"}},
      {"update to success",
       {"--simulate", "KindB", "update", loader},
       0,
       {"手柄：", "... 正在擦除", "进度 50%", "... 正在等待手柄以新固件重新启动", "升级成功：KindB v1.00 → v2.05"}},
      {"refusal", {"--simulate", "KindA", "update", loader}, 65, {"升级失败：此手柄只接受 UFW 固件文件。"}},
      // The steps of the refusal are messages that the faces translate; the
      // JSON keeps the English reason they make.
      {"refused chunk",
       {"--simulate", "KindC:refuse-chunk=5", "update", loader},
       74,
       {"升级失败：手柄拒绝了数据。"},
       false,
       true,
       0,
       R"("reason":"the loader refused chunk 5 at 0x080140E6 (status 0x00EE))"},
      {"several",
       {"--simulate", "KindB,KindC,KindA", "update", "--all", loader},
       0,
       {"端口", "结果", "v1.00 → v2.05  成功", "已跳过：此手柄只接受 UFW 固件文件。", "该固件适用的所有手柄均已升级成功"},
       true},
      {"interrupt",
       {"--simulate", "KindB", "update", loader},
       130,
       {"升级失败：被信号 2 中断：", "请再次运行同一命令"},
       false,
       true,
       2},
      // The findings are the doctor's English sentences; a person reads the
      // catalogue's sentence for each check, the JSON keeps the English.
      {"doctor, all passes",
       {"doctor"},
       0,
       {"通过  udev 规则允许访问所有型号的手柄。", "通过  系统发现的手柄：1 个。", "通过  此用户可以打开",
        "进入升级模式后的身份为 udev 规则所允许。", "通过  没有其他程序占用"},
       false,
       true,
       0,
       R"("says":"the system sees 1 controller")",
       LanguageCase::Doctor::Controller},
      {"doctor, no controller",
       {"doctor"},
       69,
       {"阻碍  系统未发现手柄。 解决方法：请用可传输数据的数据线连接手柄。"},
       false,
       true,
       0,
       R"("fix":"plug a controller in, with a cable that carries data")",
       LanguageCase::Doctor::NoController},
      {"resume with nothing to finish", {"--simulate", "KindB", "resume"}, 0, {"没有需要完成的中断升级"}},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    IHidBackend* backend = nullptr;
    CVirtualClock* clock = nullptr;
#ifdef _WIN32
    // The system the doctor is fed here is Linux's: udev's folders and the locks'.
    if (c.doctor != LanguageCase::Doctor::None) continue;
#else
    std::optional<CDoctorSystem> system;
    if (c.doctor != LanguageCase::Doctor::None) {
      system.emplace();
      system->InstallRule();
      if (c.doctor == LanguageCase::Doctor::Controller) system->AttachKindE();
      backend = &system->backend;
      clock = &system->clock;
    }
#endif
    const CliRun english = Invoke("C.UTF-8", c.args, c.signal, backend, clock);
    const CliRun chinese = Invoke("zh_CN.UTF-8", c.args, c.signal, backend, clock);
    EXPECT_EQ(english.exitCode, c.exitCode) << english.err;
    EXPECT_EQ(chinese.exitCode, c.exitCode) << chinese.err;
    const std::string told = chinese.out + chinese.err;
    for (const std::string& text : c.chinese) EXPECT_NE(told.find(text), std::string::npos) << text << "\n" << told;
    EXPECT_EQ(EnglishRun(told), "") << told;
    // The English run does speak English: the check above would see it.
    if (c.englishSentence) {
      EXPECT_NE(EnglishRun(english.out + english.err), "");
    }

    std::vector<std::string> json = c.args;
    json.insert(json.begin(), "--json");
    const CliRun englishJson = Invoke("C.UTF-8", json, c.signal, backend, clock);
    const CliRun chineseJson = Invoke("zh_CN.UTF-8", json, c.signal, backend, clock);
    EXPECT_EQ(chineseJson.exitCode, englishJson.exitCode);
    EXPECT_NE(chineseJson.out.find(c.jsonHolds), std::string::npos) << chineseJson.out;
    EXPECT_EQ(chineseJson.err, englishJson.err);
    if (c.sideBySide) {
      EXPECT_EQ(SortedLines(chineseJson.out), SortedLines(englishJson.out));
    } else {
      EXPECT_EQ(chineseJson.out, englishJson.out);
    }
  }
}

// A station whose output is no terminal writes JSON lines without being
// asked: they are the same in every language, the controllers' own texts too.
TEST(CommandLineLanguage, AStationsJsonLinesAreEnglishInEveryLanguage) {
  const std::vector<std::string> args = {"--simulate", "KindB", "watch", "--count", "1",
                                         ZARVO_SAMPLES_DIR "/loader-4102.dat"};
  const CliRun english = Invoke("C.UTF-8", args, 0);
  const CliRun chinese = Invoke("zh_CN.UTF-8", args, 0);
  EXPECT_EQ(english.exitCode, 0) << english.err;
  EXPECT_NE(english.out.find(R"("event":"summary")"), std::string::npos) << english.out;
  EXPECT_EQ(chinese.exitCode, english.exitCode);
  EXPECT_EQ(chinese.out, english.out);
  EXPECT_EQ(chinese.err, english.err);
}

}  // namespace
}  // namespace zarvo::cli
