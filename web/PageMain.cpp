// The page's module: the dialog of the desktop programs, driven by the page's
// script through these calls, on WebHID or on a simulated controller.
#include <emscripten.h>

#include <memory>
#include <string>

#include "app/UpdateDlg.h"
#include "hid/Identity.h"
#include "sim/SimBus.h"
#include "sim/SimSpelling.h"
#include "sim/SimulatedUser.h"
#include "ui/DialogTemplate.h"
#include "ui/Texts.h"
#include "update/UpdateListener.h"
#include "web/PageLoop.h"
#include "web/PageMessages.h"
#include "web/PageWindow.h"
#include "web/WebHidBackend.h"

namespace zarvo {
namespace {

EM_JS(void, PageRunState, (const char* code), { Module.zarvoUi.runState(UTF8ToString(code)); });
EM_JS(void, PageRunPercent, (int percent), { Module.zarvoUi.runPercent(percent); });
EM_JS(void, PageRunTimeLeft, (int seconds), { Module.zarvoUi.runTimeLeft(seconds); });
EM_JS(void, PageRunRetry, (const char* retry), { Module.zarvoUi.runRetry(Module.zarvoRead(retry)); });
EM_JS(void, PageRunEnded, (const char* end), { Module.zarvoUi.runEnded(Module.zarvoRead(end)); });

// Hands the run's events to the page as they come, for the page to show and
// its tests to read: the page keeps no state of the run but what it is told.
class CPageListener final : public IUpdateListener {
 public:
  void OnState(RunState state) override {
    m_Percent = -1;
    PageRunState(std::string(RunStateCode(state)).c_str());
  }
  void OnProgress(std::uint32_t done, std::uint32_t total) override {
    // Once per percent, as the status line changes.
    const int percent = total == 0 ? 100 : static_cast<int>(std::uint64_t{done} * 100 / total);
    if (percent == m_Percent) return;
    m_Percent = percent;
    PageRunPercent(percent);
  }
  void OnTimeLeft(Millis left) override { PageRunTimeLeft(static_cast<int>((left + 999) / 1000)); }
  void OnRetry(const RunRetry& retry) override {
    const nlohmann::json message{
        {"chunk", retry.chunk}, {"address", retry.address}, {"attempt", retry.attempt}, {"attempts", retry.attempts}};
    PageRunRetry(MessageText(message).c_str());
  }
  void OnRunEnded(const RunResult& result) override {
    const nlohmann::json message{{"code", RunEndCode(result.end)},
                                 {"reason", result.reason},
                                 {"confirmed", result.Ok()},
                                 {"version", result.versionAfter},
                                 {"holds", ControllerHoldsCode(result.holds)},
                                 {"chain", EnglishChain(result)}};
    PageRunEnded(MessageText(message).c_str());
  }

 private:
  int m_Percent = -1;
};

// Between two ticks in virtual time: the simulated controller's time runs
// on while nothing else waits, as it does in real time.
constexpr std::uint32_t kVirtualTickMs = 100;

struct Page {
  explicit Page(bool virtualTime) : loop(virtualTime), window(loop) {}
  CPageLoop loop;
  CPageWindow window;
  CPageFileChooser chooser;
  CPageListener listener;
  std::unique_ptr<CSimBus> bus;
  std::unique_ptr<CSimulatedUser> user;
  std::unique_ptr<CHandEntryListener> handEntry;
  std::unique_ptr<CWebHidBackend> webHid;
  std::unique_ptr<CUpdateDlg> dlg;
};

Page* g_Page = nullptr;
unsigned g_Language = 1033;

// "Try without a controller": the first controller in application mode
// that a request switches into a standard loader, the usual case.
std::string_view TryWithIdentity() {
  for (const ControllerRow& row : kControllerTable)
    if (row.mode == DeviceMode::Application && row.action == UpdateAction::LoaderSwitch) return row.name;
  return kControllerTable.front().name;
}

void Post(std::function<void()> call) {
  if (g_Page) g_Page->loop.Post(std::move(call));
}

}  // namespace
}  // namespace zarvo

using namespace zarvo;

extern "C" {

// simulate: an identity ("KindE") for a simulated controller, with faults as
// the command line spells them ("KindE:keep-version"), or empty for WebHID;
// language: the browser's ("zh-CN"). Tells {started, simulated: identity}
// (the caller frees it); started is false on a wrong spelling.
EMSCRIPTEN_KEEPALIVE char* zarvo_start(const char* simulate, int virtualTime, const char* language) {
  if (g_Page) return GiveToPage({{"started", true}});
  g_Language = LanguageOfLocale(language);
  SetUiTextSource({[] { return g_Language; }, nullptr});
  auto page = std::make_unique<Page>(virtualTime != 0);
  IHidBackend* backend = nullptr;
  IUpdateListener* listener = &page->listener;
  nlohmann::json started{{"started", true}};
  if (*simulate) {
    const auto spelling = ParseSimSpelling(simulate, nullptr);
    if (!spelling) return GiveToPage({{"started", false}});
    started["simulated"] = ControllerOf(spelling->kind).name;
    page->bus = std::make_unique<CSimBus>(page->loop);
    page->user = std::make_unique<CSimulatedUser>(*page->bus, *spelling);
    page->handEntry = std::make_unique<CHandEntryListener>([user = page->user.get()] { user->AskedToEnterLoader(); },
                                                           &page->listener);
    listener = page->handEntry.get();
    backend = page->bus.get();
  } else {
    page->webHid = std::make_unique<CWebHidBackend>(page->loop);
    backend = page->webHid.get();
  }
  CWorker::SetTaskStarter([loop = &page->loop](std::function<void()> task) { loop->StartTask(std::move(task)); });
  page->dlg = std::make_unique<CUpdateDlg>(*backend, page->loop, page->window, page->chooser, listener);
  g_Page = page.release();
  Post([] { g_Page->dlg->OnInitDialog(); });
  return GiveToPage(started);
}

// Runs what was posted; the page calls it asynchronously (it suspends).
EMSCRIPTEN_KEEPALIVE void zarvo_pump() {
  if (g_Page) g_Page->loop.Pump();
}

// The image the page has written to this path in the module's files.
EMSCRIPTEN_KEEPALIVE void zarvo_open(const char* path) {
  Post([path = std::string(path)] {
    g_Page->chooser.SetChosen(path);
    g_Page->dlg->OnOpen();
  });
}

EMSCRIPTEN_KEEPALIVE void zarvo_update() {
  Post([] { g_Page->dlg->OnUpdate(); });
}

// The page's timer: the dialog's deadlines and the device events.
EMSCRIPTEN_KEEPALIVE void zarvo_tick() {
  Post([] {
    CUpdateDlg& dlg = *g_Page->dlg;
    dlg.OnTimer();
    if (IDeviceMonitor* monitor = dlg.Channel().Notifications()) {
      const bool jump = g_Page->loop.VirtualTime() && !dlg.WorkerRunning();
      dlg.OnDeviceEvents(monitor->TakeEvents(jump ? kVirtualTickMs : 0));
    }
  });
}

// 1 while a run has sent what changes the controller (its switch into the
// loader, an erase) and has not ended: leaving the page now would leave the
// controller other than it was, so the page asks first, as the window does.
EMSCRIPTEN_KEEPALIVE int zarvo_run_changes_controller() {
  return g_Page && g_Page->dlg->RunChangesController() ? 1 : 0;
}

// What the page takes from the core's tables before it starts (the caller
// frees it): the identities, for the chooser's filters and the samples; the
// texts of the dialog's controls, by control name; the identity to try.
EMSCRIPTEN_KEEPALIVE char* zarvo_describe() {
  auto identities = nlohmann::json::array();
  for (const ControllerRow& row : kControllerTable)
    identities.push_back({{"name", row.name},
                          {"vendorId", row.vendorId},
                          {"productId", row.productId},
                          {"mode", ModeName(row.mode)},
                          {"sample", FittingSampleName(row)}});
  auto labels = nlohmann::json::object();
  for (const ControlTemplate& control : kDialogControls)
    if (!control.text.empty()) labels[std::string(control.name)] = control.text;
  return GiveToPage({{"identities", identities}, {"labels", labels}, {"tryWith", TryWithIdentity()}});
}

}  // extern "C"
