// The ends of a run that are not a success, through the dialog's logic (so
// both windows): the pre-flight check before anything changes the
// controller, the box that tells the user, and a controller that may not be
// opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>

#include "family/ControllerTable.h"
#include "protocol/CommandFrame.h"
#include "support/BoundedWait.h"
#include "support/BusBackend.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "update/RunJournal.h"
#include "ui/FailureTexts.h"
#include "ui/Texts.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

constexpr std::uint16_t kUfwSwitch = 0x50;
constexpr std::uint16_t kLoaderSwitch = 0x51;

enum class Before { Goes, Refused, Asked };

struct PreflightRow {
  DeviceKind kind;
  std::uint32_t pid;
  // Refused: surely unfit, before anything that changes the controller.
  // Asked: only the loader's usual code disagrees; the user says No here.
  Before before;
};

// The first thing "Update" sends that changes the controller's state.
std::size_t StateChangesReceived(CSimController& controller) {
  return controller.CountReceived(kUfwSwitch) + controller.CountReceived(kLoaderSwitch) +
         controller.CountReceived(cmd::kErase);
}

const char* NameOf(Before before) {
  switch (before) {
    case Before::Goes: return "_Goes";
    case Before::Refused: return "_Refused";
    case Before::Asked: return "_Asked";
  }
  return "";
}

class Preflight : public ::testing::TestWithParam<PreflightRow> {};

TEST_P(Preflight, DecidesBeforeAnySwitchRequestOrErase) {
  const PreflightRow& row = GetParam();
  CDialogRig rig({SimControllerConfig::ForKind(row.kind)});
  const std::uint32_t size = row.pid == kUfwImagePid ? 6000 : 500;
  CTempImage image(LoaderHeader(row.pid, size), MakePayload(size));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.window.ClearOps();
  if (row.kind == DeviceKind::B) rig.bus.ScheduleHandEntry(0, 100);
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult(90000);
  ASSERT_TRUE(result);
  EXPECT_EQ(rig.window.questions.size(), row.before == Before::Asked ? 1u : 0u);
  if (row.before != Before::Goes) {
    EXPECT_EQ(result->end, RunEnd::ImageRefused) << result->reason;
    EXPECT_EQ(StateChangesReceived(rig.Controller()), 0u) << rig.Controller().DescribeLog();
    // Told (unless the user's own "No" ended it), and the window is ready
    // for another image at once.
    if (row.before == Before::Refused) {
      ASSERT_EQ(rig.window.messages.size(), 1u);
      EXPECT_EQ(rig.window.messages[0].rfind(LoadUiText(7), 0), 0u);
    } else {
      EXPECT_TRUE(rig.window.messages.empty());
    }
    EXPECT_TRUE(rig.window.atEnd.openEnabled);
    EXPECT_TRUE(rig.window.atEnd.updateEnabled);
  } else {
    EXPECT_GT(StateChangesReceived(rig.Controller()), 0u) << result->reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdentitiesImagesAndCodes, Preflight,
    ::testing::Values(
        PreflightRow{DeviceKind::A, kUfwImagePid, Before::Goes}, PreflightRow{DeviceKind::A, 0x4102, Before::Refused},
        PreflightRow{DeviceKind::U, kUfwImagePid, Before::Goes}, PreflightRow{DeviceKind::U, 0x4104, Before::Refused},
        PreflightRow{DeviceKind::B, 0x4102, Before::Goes}, PreflightRow{DeviceKind::B, 0x4104, Before::Asked},
        PreflightRow{DeviceKind::B, kUfwImagePid, Before::Refused}, PreflightRow{DeviceKind::E, 0x4104, Before::Goes},
        PreflightRow{DeviceKind::E, 0x4108, Before::Goes}, PreflightRow{DeviceKind::E, 0x4105, Before::Asked},
        PreflightRow{DeviceKind::E, 0x4102, Before::Asked}, PreflightRow{DeviceKind::E, kUfwImagePid, Before::Refused},
        PreflightRow{DeviceKind::F, 0x4105, Before::Goes}, PreflightRow{DeviceKind::F, 0x4102, Before::Asked},
        PreflightRow{DeviceKind::C, 0x4102, Before::Goes}, PreflightRow{DeviceKind::C, 0x4103, Before::Refused},
        PreflightRow{DeviceKind::C, kUfwImagePid, Before::Refused}, PreflightRow{DeviceKind::D, 0x4103, Before::Goes},
        PreflightRow{DeviceKind::D, 0x4102, Before::Refused}, PreflightRow{DeviceKind::G, 0x4104, Before::Goes},
        PreflightRow{DeviceKind::G, 0x4105, Before::Refused}, PreflightRow{DeviceKind::G, kUfwImagePid, Before::Refused}),
    [](const auto& paramInfo) {
      return std::string(ControllerOf(paramInfo.param.kind).name) + "_" + std::to_string(paramInfo.param.pid) +
             NameOf(paramInfo.param.before);
    });

unsigned Chinese() { return kLanguageChinesePrc; }
unsigned English() { return 1033; }

// The question before the switch, when only the loader's usual code
// disagrees: in the user's language, naming both codes. "Yes" sends the
// switch and the loader's own code decides: a KindE whose loader reports
// 0x4105, and one that comes back as a KindC (which takes 0x4102), are
// written; a loader that reports the usual code refuses the image after the
// switch, and nothing is erased.
TEST(UsualCodeQuestion, AskedBeforeTheSwitchAndTheLoadersOwnCodeDecides) {
  struct Row {
    const char* name;
    std::uint32_t imagePid;
    std::optional<std::uint32_t> loaderCode;  // what the loader reports
    bool comesBackAsC;
    bool written;
  };
  const Row rows[] = {
      {"loader reports 0x4105", 0x4105, 0x4105, false, true},
      {"comes back as KindC", 0x4102, std::nullopt, true, true},
      {"loader reports the usual 0x4104", 0x4105, std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
    if (row.loaderCode) config.productCode = *row.loaderCode;
    if (row.comesBackAsC)
      config.faults.push_back({.kind = SimFaultKind::ReturnAs, .vendorId = ControllerOf(DeviceKind::C).vendorId,
                               .productId = ControllerOf(DeviceKind::C).productId});
    CDialogRig rig({config});
    rig.window.answerYes = true;
    const auto payload = MakePayload(700, 3);
    CTempImage image(LoaderHeader(row.imagePid, 700), payload);
    rig.dlg->OnInitDialog();
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
    ASSERT_EQ(rig.window.questions.size(), 1u);
    const std::string& question = rig.window.questions[0];
    EXPECT_NE(question.find(Hex(row.imagePid, 4)), std::string::npos) << question;
    EXPECT_NE(question.find("0x4104"), std::string::npos) << question;
    EXPECT_EQ(rig.Controller().CountReceived(kLoaderSwitch), 1u);
    if (row.written) {
      EXPECT_TRUE(result->Ok()) << result->reason << "\n" << rig.Controller().DescribeLog();
      EXPECT_EQ(rig.Controller().VersionWord(), 205u);
    } else {
      EXPECT_EQ(result->end, RunEnd::ImageRefused);
      EXPECT_NE(result->reason.find("the loader is 0x4104"), std::string::npos) << result->reason;
      EXPECT_EQ(rig.Controller().CountReceived(cmd::kErase), 0u);
    }
  }
  // Asked in the user's language; "No" (the default of every face) sends nothing.
  SetUiTextSource({Chinese, nullptr});
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::F)});
  CTempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  ASSERT_EQ(rig.window.questions.size(), 1u);
  EXPECT_NE(rig.window.questions[0].find("是否将手柄切换到升级模式"), std::string::npos) << rig.window.questions[0];
  EXPECT_NE(rig.window.questions[0].find("0x4105"), std::string::npos);
  EXPECT_EQ(rig.window.captions[0], "Zarvo v1.02");
  EXPECT_EQ(rig.Controller().CountReceived(kLoaderSwitch), 0u);
  SetUiTextSource({});
}

TEST(FailureBox, InTheUsersLanguageWithTheResetHintWhenLeftInTheLoader) {
  struct Row {
    unsigned (*language)();
    DeviceKind kind;
    std::uint32_t pid;
    const char* reason;  // the sentence of the box
    bool resetHint;
  };
  const Row rows[] = {
      {English, DeviceKind::C, 0x4105, "The firmware image is made for another controller.", true},
      {Chinese, DeviceKind::D, 0x4105, "该固件文件适用于其他型号的手柄。", true},
      {English, DeviceKind::E, kUfwImagePid, "This controller does not take UFW firmware images.", false},
      {English, DeviceKind::C, kUfwImagePid, "This controller does not take UFW firmware images.", true},
      {Chinese, DeviceKind::A, 0x4102, "此手柄只接受 UFW 固件文件。", false},
  };
  for (const Row& row : rows) {
    SetUiTextSource({row.language, nullptr});
    SCOPED_TRACE(row.reason);
    CDialogRig rig({SimControllerConfig::ForKind(row.kind)});
    CTempImage image(LoaderHeader(row.pid, 500), MakePayload(500));
    rig.dlg->OnInitDialog();
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.dlg->OnUpdate();
    ASSERT_EQ(rig.window.messages.size(), 1u);
    const std::string& box = rig.window.messages[0];
    EXPECT_EQ(box.rfind(LoadUiText(7) + "\n\n" + row.reason, 0), 0u) << box;
    // The hint in the user's language, not the table's English text 16.
    EXPECT_EQ(box.find(LoadResetHint()) != std::string::npos, row.resetHint) << box;
    EXPECT_EQ(box.find(LoadUiText(16)), std::string::npos) << box;
    EXPECT_EQ(rig.window.captions[0], "Zarvo v1.02");
  }
  SetUiTextSource({});
}

// A CSimBus whose controllers this user may not open.
class CDenyingBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  bool deny = true;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    if (!deny) return m_Bus.Open(path, error);
    if (error) *error = {"no permission to open " + path, true, "70-zarvo-controllers.rules"};
    return nullptr;
  }
};

TEST(AccessDenied, ToldOnceAtStartAndOnceMoreForEachArrival) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  CDenyingBackend backend(bus);
  test::CRecordingWindow window;
  test::CFixedChooser chooser;
  CUpdateDlg dlg(backend, clock, window, chooser);
  dlg.OnInitDialog();
  EXPECT_TRUE(window.messages.empty());  // not before the window is shown
  dlg.OnTimer();
  ASSERT_EQ(window.messages.size(), 1u);
  const std::string& box = window.messages[0];
  for (const char* part : {"70-zarvo-controllers.rules", "sudo udevadm control --reload", "sudo udevadm trigger",
                           "this user may not open it"})
    EXPECT_NE(box.find(part), std::string::npos) << part << "\n" << box;
  EXPECT_FALSE(window.updateEnabled);

  // Timer ticks and device-tree changes are not arrivals of this controller.
  for (int tick = 0; tick < 5; ++tick) {
    dlg.OnDeviceChange(DeviceEvent::TreeChanged);
    dlg.OnTimer();
  }
  EXPECT_EQ(window.messages.size(), 1u);

  // Plugged in again: told again. With the rule in place: nothing to tell.
  const auto replug = [&] {
    bus.Unplug(0);
    dlg.OnDeviceEvents(dlg.Channel().Notifications()->TakeEvents(100));
    bus.PlugIn(0);
    dlg.OnDeviceEvents(dlg.Channel().Notifications()->TakeEvents(100));
    dlg.OnTimer();
  };
  replug();
  EXPECT_EQ(window.messages.size(), 2u);
  backend.deny = false;
  replug();
  EXPECT_EQ(window.messages.size(), 2u);
  EXPECT_TRUE(window.updateEnabled);
}

// While the dialog waits for the loader, the title says so with the time
// left; the failure comes only at the end of the minute, without the reset
// hint (where the controller is is not known), and a loader that turns up
// after it starts nothing behind the box: "Update" again runs the update.
TEST(SwitchDeadline, WaitsAMinuteSayingSoAndALateLoaderStartsNothingByItself) {
  for (DeviceKind kind : {DeviceKind::A, DeviceKind::E}) {
    SCOPED_TRACE(ControllerOf(kind).name);
    SimControllerConfig config = SimControllerConfig::ForKind(kind);
    config.faults.push_back({.kind = SimFaultKind::NeverReturn});
    CDialogRig rig({config});
    const bool ufw = kind == DeviceKind::A;
    const std::uint32_t size = ufw ? 6000 : 700;
    // The late loader below is a default simulated controller: after a UFW
    // update it reports 102.
    CTempImage image(LoaderHeader(ufw ? kUfwImagePid : 0x4104, size, ufw ? 102 : 205), MakePayload(size));
    rig.dlg->OnInitDialog();
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    const Millis start = rig.clock.Now();
    std::optional<Millis> failedAt;
    rig.window.onMessage = [&](const std::string&) { failedAt = rig.clock.Now(); };
    rig.dlg->OnUpdate();
    const auto late = rig.RunToResult();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->end, RunEnd::NotReturned);
    ASSERT_TRUE(failedAt);
    EXPECT_GE(*failedAt - start, kLoaderReturnDeadline);
    EXPECT_FALSE(late->inLoader);
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_EQ(rig.window.messages[0].find(LoadResetHint()), std::string::npos) << rig.window.messages[0];
    const auto ops = rig.window.Ops();
    for (const char* left : {"60 s left", "30 s left", "1 s left"})
      EXPECT_NE(std::find(ops.begin(), ops.end(),
                          "title Zarvo v1.02 \u2014 waiting for the controller in its update mode, " + std::string(left)),
                ops.end())
          << left;
    EXPECT_EQ(rig.window.title, "Zarvo v1.02");

    // The loader turns up after the failure: nothing starts by itself.
    rig.window.ClearOps();
    rig.bus.WithController(0, [](CSimController& controller) { controller.ClearFaults(); });
    rig.bus.AddController(SimControllerConfig::ForKind(ufw ? DeviceKind::U : DeviceKind::G));
    rig.Settle(5000);
    EXPECT_TRUE(rig.window.Results().empty());
    EXPECT_EQ(rig.bus.Controller(1).CountReceived(cmd::kErase), 0u);
    // "Update" again updates it.
    ASSERT_TRUE(rig.window.updateEnabled);
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Ok()) << result->reason;
  }
}

TEST(VersionQuery, TheWaitCursorIsShownAroundEachVendorRequest) {
  for (DeviceKind kind : {DeviceKind::A, DeviceKind::B, DeviceKind::E}) {
    SCOPED_TRACE(ControllerOf(kind).name);
    CDialogRig rig({SimControllerConfig::ForKind(kind)});
    rig.dlg->OnInitDialog();
    const auto ops = rig.window.Ops();
    const auto on = std::find(ops.begin(), ops.end(), "wait cursor");
    const auto version = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return op.rfind("text 3", 0) == 0; });
    const auto off = std::find(ops.begin(), ops.end(), "normal cursor");
    ASSERT_NE(on, ops.end());
    ASSERT_NE(off, ops.end());
    EXPECT_LT(on, version);
    EXPECT_LT(version, off);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "wait cursor"), 1);
  }
  // And around the switch request of a KindA, on its worker.
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::A)});
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.window.ClearOps();
  rig.dlg->OnUpdate();
  ZARVO_JOIN_WORKER(*rig.dlg);
  const auto ops = rig.window.Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "wait cursor"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "normal cursor"), 1);
  EXPECT_EQ(rig.Controller().CountReceived(kUfwSwitch), 1u);
}

TEST(VersionQuery, ALoaderThatDoesNotTellItsCodeGetsTheDefaultAddressesNotAnEarlierLoaders) {
  // A 0x4108 loader is queried first; then a loader that does not answer
  // ReadInfo takes its place.
  SimControllerConfig first = SimControllerConfig::ForKind(DeviceKind::C);
  first.productCode = 0x4108;
  CDialogRig rig({first});
  rig.dlg->OnInitDialog();
  EXPECT_EQ(rig.dlg->Data().writeBase, 0x08003400u);
  SimControllerConfig silent = SimControllerConfig::ForKind(DeviceKind::C);
  silent.faults.push_back({.kind = SimFaultKind::LoseAnswer, .command = cmd::kReadInfo, .count = 0});
  rig.bus.Unplug(0);
  rig.Settle(500);
  rig.bus.AddController(silent);
  rig.Settle(500);
  EXPECT_EQ(rig.dlg->State().loaderProductCode, 0u);
  EXPECT_EQ(rig.dlg->Data().writeBase, 0x08014000u);
  EXPECT_EQ(rig.dlg->Data().versionAddr, 0x08014034u);
}

// A channel that does not take the UFW loader's erase frames (the frame's
// command, 4, follows the report ID and the marker).
class CEraseRefusingBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    auto device = m_Bus.Open(path, error);
    return device ? std::make_unique<CDevice>(std::move(device)) : nullptr;
  }

 private:
  class CDevice final : public IHidDevice {
   public:
    explicit CDevice(std::unique_ptr<IHidDevice> inner) : m_Inner(std::move(inner)) {}
    bool Write(ByteSpan report) override {
      // A command frame goes out behind report ID 0x00.
      const ByteSpan frame = report.subspan(std::min<std::size_t>(report.size(), 1));
      if (frame.size() == command_frame::Layout::kSize && command_frame::Layout::marker::Holds(frame) &&
          command_frame::Layout::command::Get(frame) == cmd::kErase)
        return false;
      return m_Inner->Write(report);
    }
    ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override { return m_Inner->Read(data, timeoutMs); }
    bool IsGone() const override { return m_Inner->IsGone(); }

   private:
    std::unique_ptr<IHidDevice> m_Inner;
  };
};

TEST(BlockUpdate, AnEraseFrameTheChannelDoesNotTakeEndsTheRunBeforeAnyWrite) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::U));
  CEraseRefusingBackend backend(bus);
  test::CRecordingWindow window;
  test::CFixedChooser chooser;
  CUpdateDlg dlg(backend, clock, window, chooser, &window);
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  dlg.OnInitDialog();
  ASSERT_TRUE(dlg.OpenImage(image.Path()));
  dlg.OnUpdate();
  ZARVO_JOIN_WORKER(dlg);
  ASSERT_EQ(window.Results().size(), 1u);
  EXPECT_EQ(window.Results()[0].end, RunEnd::NoAnswer);
  EXPECT_NE(window.Results()[0].reason.find("the erase of block 0"), std::string::npos) << window.Results()[0].reason;
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kWriteImage), 0u);
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kUfwSaveHead), 0u);
  EXPECT_TRUE(window.openEnabled);
}

// A channel that does not take the nth frame of one command and says why, as
// the system would; it may take the controller off the bus as it fails, or
// throw instead, as anything in a step may (out of memory, a library's
// exception).
class CFailingWriteBackend final : public test::CBusBackend {
 public:
  struct Failure {
    std::uint16_t command;
    int nth;  // counted over every handle, the first is 1
    bool unplug;
    std::string reason;
    std::function<void()> raise = nullptr;  // throws in place of the failure
  };
  CFailingWriteBackend(CSimBus& bus, Failure failure) : CBusBackend(bus), m_Failure(std::move(failure)) {}
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    auto device = m_Bus.Open(path, error);
    return device ? std::make_unique<CDevice>(*this, std::move(device)) : nullptr;
  }

 private:
  class CDevice final : public IHidDevice {
   public:
    CDevice(CFailingWriteBackend& owner, std::unique_ptr<IHidDevice> inner)
        : m_Owner(owner), m_Inner(std::move(inner)) {}
    bool Write(ByteSpan report) override {
      m_Error.clear();
      const ByteSpan frame = report.subspan(std::min<std::size_t>(report.size(), 1));
      const Failure& failure = m_Owner.m_Failure;
      if (frame.size() == command_frame::Layout::kSize && command_frame::Layout::marker::Holds(frame) &&
          command_frame::Layout::command::Get(frame) == failure.command && ++m_Owner.m_Seen == failure.nth) {
        if (failure.raise) failure.raise();
        if (failure.unplug) m_Owner.m_Bus.Unplug(0);
        m_Error = failure.reason;
        return false;
      }
      return m_Inner->Write(report);
    }
    ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override { return m_Inner->Read(data, timeoutMs); }
    bool IsGone() const override { return m_Inner->IsGone(); }
    std::string LastWriteError() const override { return m_Error; }

   private:
    CFailingWriteBackend& m_Owner;
    std::unique_ptr<IHidDevice> m_Inner;
    std::string m_Error;
  };

  Failure m_Failure;
  int m_Seen = 0;
};

// What the system said about a write that failed reaches the run's result and
// the failure box's details, whether the controller stayed or left.
TEST(SystemReason, AFailedWriteKeepsTheSystemsWordsToTheDetails) {
  struct Row {
    const char* name;
    DeviceKind kind;
    CFailingWriteBackend::Failure failure;
    RunEnd end;
    const char* reason;  // in the result's one line
  };
  const Row rows[] = {
      {"block erase not taken", DeviceKind::U, {cmd::kErase, 1, false, "Input/output error"}, RunEnd::NoAnswer,
       "the erase of block 0"},
      {"chunk written as the controller leaves", DeviceKind::C, {cmd::kWriteImage, 5, true, "No such device"},
       RunEnd::Gone, "unplugged during chunk 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CVirtualClock clock;
    CSimBus bus(clock);
    bus.AddController(SimControllerConfig::ForKind(row.kind));
    CFailingWriteBackend backend(bus, row.failure);
    test::CRecordingWindow window;
    test::CFixedChooser chooser;
    CUpdateDlg dlg(backend, clock, window, chooser, &window);
    const bool ufw = row.kind == DeviceKind::U;
    const std::uint32_t size = ufw ? 6000 : 500;
    CTempImage image(LoaderHeader(ufw ? kUfwImagePid : 0x4102, size), MakePayload(size));
    dlg.OnInitDialog();
    ASSERT_TRUE(dlg.OpenImage(image.Path()));
    dlg.OnUpdate();
    ASSERT_EQ(CRunLoop(dlg, clock).RunUntil([&] { return !window.Results().empty(); }, clock.Now() + 120000),
              CRunLoop::Stop::Done);
    const RunResult result = window.Results().back();
    EXPECT_EQ(result.end, row.end) << result.reason;
    EXPECT_NE(result.reason.find(row.reason), std::string::npos) << result.reason;
    EXPECT_EQ(result.systemReason, row.failure.reason);
    const auto details = window.Details();
    ASSERT_FALSE(details.empty());
    EXPECT_NE(details.back().find(std::string("System: ") + row.failure.reason), std::string::npos) << details.back();
    dlg.Close();
  }
}

// Keeps the journals in memory; its Keep may throw once, at one phase.
class CMemoryJournalStore final : public IRunJournalStore {
 public:
  bool Keep(const RunJournal& journal, std::string*) override {
    ++keeps;
    if (throwAt && journal.phase == *throwAt) {
      throwAt.reset();
      throw std::runtime_error("the journal's disk went away");
    }
    kept[journal.port] = journal;
    return true;
  }
  void Drop(const std::string& port) override { kept.erase(port); }
  std::optional<RunState> throwAt;
  std::map<std::string, RunJournal> kept;
  int keeps = 0;
};

// Whatever escapes a step ends that run as failed, not the program: the
// reason says what was thrown, the controller's state is unknown, the lock
// and the buttons come back, and a journal kept since the erase stays to
// finish the run by. The next run on the same dialog confirms its update.
// A journal that cannot be kept is no reason to break a run off.
TEST(ThrownInAStep, EndsTheRunNotTheProgramAndTheNextRunConfirms) {
  const auto runtime = [] { throw std::runtime_error("a fault in the step"); };
  const auto outOfMemory = [] { throw std::bad_alloc(); };
  const auto notAnException = [] { throw 42; };
  struct Row {
    const char* name;
    DeviceKind kind;
    CFailingWriteBackend::Failure thrown;
    std::optional<RunState> keepThrowsAt;
    const char* reason;                      // empty: the run goes on to its confirmation
    std::optional<RunState> journalLeftAt;   // the phase of the journal left, if any
  };
  const Row rows[] = {
      {"a chunk's write throws", DeviceKind::C, {cmd::kWriteImage, 5, false, "", runtime}, std::nullopt,
       "the run broke off: a fault in the step", RunState::Writing},
      {"out of memory at the erase", DeviceKind::C, {cmd::kErase, 1, false, "", outOfMemory}, std::nullopt,
       "the run broke off: std::bad_alloc", RunState::Erasing},
      {"thrown before anything was erased", DeviceKind::U, {cmd::kUfwLayout, 1, false, "", notAnException}, std::nullopt,
       "the run broke off: an exception of unknown type", std::nullopt},
      {"the journal's store throws as writing starts", DeviceKind::C, {cmd::kWriteImage, 0, false, ""},
       RunState::Writing, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CVirtualClock clock;
    CSimBus bus(clock);
    auto config = SimControllerConfig::ForKind(row.kind);
    config.versionAfterUfwUpdate = 205;
    bus.AddController(config);
    CFailingWriteBackend backend(bus, row.thrown);
    CMemoryJournalStore store;
    store.throwAt = row.keepThrowsAt;
    test::CRecordingWindow window;
    test::CFixedChooser chooser;
    CUpdateDlg dlg(backend, clock, window, chooser, &window);
    dlg.SetJournalStore(&store);
    const bool ufw = row.kind == DeviceKind::U;
    const std::uint32_t size = ufw ? 6000 : 46 * 20;
    CTempImage image(LoaderHeader(ufw ? kUfwImagePid : 0x4102, size), MakePayload(size));
    dlg.OnInitDialog();
    ASSERT_TRUE(dlg.OpenImage(image.Path()));
    const auto runToResult = [&](std::size_t count) {
      return CRunLoop(dlg, clock).RunUntil([&] { return window.Results().size() >= count; }, clock.Now() + 120000) ==
             CRunLoop::Stop::Done;
    };
    dlg.OnUpdate();
    ASSERT_TRUE(runToResult(1));
    const RunResult first = window.Results().back();
    if (*row.reason == '\0') {
      EXPECT_FALSE(store.throwAt);  // it threw
      EXPECT_EQ(first.end, RunEnd::Success) << first.reason;
      EXPECT_TRUE(store.kept.empty());
      continue;
    }
    EXPECT_EQ(first.end, RunEnd::BrokeOff);
    EXPECT_EQ(first.reason, row.reason);
    EXPECT_EQ(first.holds, ControllerHolds::Unknown) << ControllerHoldsCode(first.holds);
    EXPECT_EQ(dlg.Run().State(), RunState::Failed);
    const auto details = window.Details();
    ASSERT_FALSE(details.empty());
    EXPECT_NE(details.back().find(row.reason), std::string::npos) << details.back();
    EXPECT_TRUE(bus.TryLock(bus.Enumerate().at(0)));
    EXPECT_TRUE(window.atEnd.openEnabled);
    EXPECT_TRUE(window.atEnd.updateEnabled);
    if (row.journalLeftAt) {
      ASSERT_EQ(store.kept.size(), 1u);
      const RunJournal& left = store.kept.begin()->second;
      EXPECT_EQ(left.phase, *row.journalLeftAt) << RunStateCode(left.phase);
      EXPECT_EQ(left.holds, ControllerHolds::Unknown);
    } else {
      EXPECT_EQ(store.keeps, 0);
    }

    dlg.OnUpdate();
    ASSERT_TRUE(runToResult(2));
    const RunResult second = window.Results().back();
    EXPECT_EQ(second.end, RunEnd::Success) << second.reason;
    EXPECT_TRUE(store.kept.empty());
    dlg.Close();
  }
}

}  // namespace
}  // namespace zarvo
