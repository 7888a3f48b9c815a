// The page's module: the dialog of the desktop programs, driven by the page's
// script through these calls, on WebHID or on a simulated controller.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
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
#include "web/PageWindow.h"
#include "web/WebHidBackend.h"

namespace zarvo {
namespace {

EM_JS(void, PageRunState, (const char* code), { Module.zarvoUi.runState(UTF8ToString(code)); });
EM_JS(void, PageRunPercent, (int percent), { Module.zarvoUi.runPercent(percent); });
EM_JS(void, PageRunTimeLeft, (int seconds), { Module.zarvoUi.runTimeLeft(seconds); });
EM_JS(void, PageRunRetry, (int chunk, double address, int attempt, int attempts), {
  Module.zarvoUi.runRetry({ chunk, address, attempt, attempts });
});
EM_JS(void, PageRunEnded,
      (const char* code, const char* reason, int confirmed, const char* version, const char* holds, const char* chain), {
  Module.zarvoUi.runEnded({
    code: UTF8ToString(code),
    reason: UTF8ToString(reason),
    confirmed: !!confirmed,
    version: UTF8ToString(version),
    holds: UTF8ToString(holds),
    chain: UTF8ToString(chain).split("\n").filter(Boolean),
  });
});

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
    PageRunRetry(retry.chunk, static_cast<double>(retry.address), retry.attempt, retry.attempts);
  }
  void OnRunEnded(const RunResult& result) override {
    std::string chain;
    for (const std::string& step : result.chain) chain += step + "\n";
    PageRunEnded(std::string(RunEndCode(result.end)).c_str(), result.reason.c_str(), result.Ok() ? 1 : 0,
                 result.versionAfter.c_str(), std::string(ControllerHoldsCode(result.holds)).c_str(), chain.c_str());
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

char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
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
// language: the browser's ("zh-CN"). 0 on a wrong spelling.
EMSCRIPTEN_KEEPALIVE int zarvo_start(const char* simulate, int virtualTime, const char* language) {
  if (g_Page) return 1;
  g_Language = LanguageOfLocale(language);
  SetUiTextSource({[] { return g_Language; }, nullptr});
  auto page = std::make_unique<Page>(virtualTime != 0);
  IHidBackend* backend = nullptr;
  IUpdateListener* listener = &page->listener;
  if (*simulate) {
    const auto spelling = ParseSimSpelling(simulate, nullptr);
    if (!spelling) return 0;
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
  return 1;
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

// The identity table: "name\tvendor\tproduct\tmode\n" per row (the caller frees it).
EMSCRIPTEN_KEEPALIVE char* zarvo_identities() {
  std::string rows;
  for (const ControllerRow& row : kControllerTable)
    rows += std::string(row.name) + "\t" + std::to_string(row.vendorId) + "\t" + std::to_string(row.productId) + "\t" +
            std::string(ModeName(row.mode)) + "\n";
  return Copy(rows);
}

// The window's labels: "name\ttext\n" for each control that has a text.
EMSCRIPTEN_KEEPALIVE char* zarvo_labels() {
  std::string rows;
  for (const ControlTemplate& control : kDialogControls) {
    if (control.text.empty()) continue;
    std::string text(control.text);
    for (char& c : text)
      if (c == '\n') c = '\r';
    rows += std::string(control.name.empty() ? "label" : control.name) + "\t" + text + "\n";
  }
  return Copy(rows);
}

// Text N in the page's language.
EMSCRIPTEN_KEEPALIVE char* zarvo_text(int number) { return Copy(LoadUiText(number)); }

}  // extern "C"
