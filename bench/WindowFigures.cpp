// The Qt window's figures, each printed beside its target:
// - how long its event loop is kept from running while a simulated update
//   goes on, and while the arrival of a loader starts one: the lateness of a
//   timer that ticks every few milliseconds on the window's thread, real
//   clock, simulated controller at 1 ms per report each way. The time that
//   the window's thread spends waiting on the controller (the version query,
//   which runs there by design) is taken out of each late tick and reported
//   on its own;
// - the window's start to its first paint: a real start of the built
//   zarvo-update-gui, which a probe loaded as a Qt generic plugin
//   (FirstPaintProbe.cpp) ends at its first paint event.
//
//   zarvo_window_figures [--workdir DIR]   (exit 1 when a figure misses its target)
//
// Needs a display or QT_QPA_PLATFORM=offscreen.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/UpdateDlg.h"
#include "bench/BenchImage.h"
#include "bench/ChildProcess.h"
#include "bench/FigureTable.h"
#include "gui/SimulatedController.h"
#include "image/FirmwareHeader.h"
#include "gui/UpdateWindow.h"
#include "sim/SimBus.h"


namespace zarvo {
namespace {

namespace fs = std::filesystem;
using bench::Fixed;
using Steady = std::chrono::steady_clock;

constexpr const char* kGuiProgram = ZARVO_GUI_PROGRAM;    // the built zarvo-update-gui
constexpr const char* kProbeDir = ZARVO_FIRST_PAINT_DIR;  // holds generic/<the probe plugin>
constexpr int kSampleMs = 4;                              // the sampling timer's interval
constexpr double kLoopTargetMs = 16;                      // one frame at 60 Hz
constexpr double kFirstPaintTargetMs = 500;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Span {
  Steady::time_point begin, end;
};

// The stretches in which the window's thread waited on the controller: its
// reads, its writes and the protocol's pauses. Only the version query talks
// to the controller from that thread. Written and read on that thread only.
class CWindowThreadWaits {
 public:
  CWindowThreadWaits() : m_Thread(std::this_thread::get_id()) {}
  bool OnWindowThread() const { return std::this_thread::get_id() == m_Thread; }

  template <typename Call>
  auto Timed(const Call& call) {
    if (!OnWindowThread()) return call();
    const auto begin = Steady::now();
    auto result = call();
    m_Spans.push_back({begin, Steady::now()});
    return result;
  }
  void TimedVoid(const std::function<void()>& call) {
    Timed([&] {
      call();
      return 0;
    });
  }

  // How much of [from, to) went into these waits.
  Steady::duration Within(Steady::time_point from, Steady::time_point to) const {
    Steady::duration total{};
    for (const Span& s : m_Spans) {
      const auto b = std::max(s.begin, from), e = std::min(s.end, to);
      if (e > b) total += e - b;
    }
    return total;
  }
  std::size_t Count() const { return m_Spans.size(); }
  std::optional<Steady::time_point> LastEnd() const {
    if (m_Spans.empty()) return std::nullopt;
    return m_Spans.back().end;
  }

 private:
  std::thread::id m_Thread;
  std::vector<Span> m_Spans;
};

// The real clock; its pauses on the window's thread are counted as waits.
class CTimedClock final : public IClock {
 public:
  explicit CTimedClock(CWindowThreadWaits& waits) : m_Waits(waits) {}
  Millis Now() override { return m_Real.Now(); }
  void SleepFor(Millis ms) override {
    m_Waits.TimedVoid([&] { m_Real.SleepFor(ms); });
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) override {
    m_Real.WaitUntil(lock, cv, deadline);
  }

 private:
  CRealClock m_Real;
  CWindowThreadWaits& m_Waits;
};

class CTimedDevice final : public IHidDevice {
 public:
  CTimedDevice(std::unique_ptr<IHidDevice> inner, CWindowThreadWaits& waits)
      : m_Inner(std::move(inner)), m_Waits(waits) {}
  bool Write(ByteSpan report) override {
    return m_Waits.Timed([&] { return m_Inner->Write(report); });
  }
  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    return m_Waits.Timed([&] { return m_Inner->Read(data, timeoutMs); });
  }
  bool IsGone() const override { return m_Inner->IsGone(); }
  bool LastWriteUnconfirmed() const override { return m_Inner->LastWriteUnconfirmed(); }
  std::string LastWriteError() const override { return m_Inner->LastWriteError(); }

 private:
  std::unique_ptr<IHidDevice> m_Inner;
  CWindowThreadWaits& m_Waits;
};

// Notes when the window takes an arrival from its notification source: the
// window hands it to the dialog straight after, in the same turn of its loop.
class CArrivalMarkingMonitor final : public IDeviceMonitor {
 public:
  CArrivalMarkingMonitor(std::unique_ptr<IDeviceMonitor> inner, std::vector<Steady::time_point>& arrivals)
      : m_Inner(std::move(inner)), m_Arrivals(arrivals) {}
  int FileDescriptor() const override { return m_Inner->FileDescriptor(); }
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override {
    auto events = m_Inner->TakeEvents(timeoutMs);
    if (std::find(events.begin(), events.end(), DeviceEvent::Arrival) != events.end())
      m_Arrivals.push_back(Steady::now());
    return events;
  }

 private:
  std::unique_ptr<IDeviceMonitor> m_Inner;
  std::vector<Steady::time_point>& m_Arrivals;
};

// The simulated bus, with every report on the window's thread timed and
// every arrival the window takes noted.
class CTimedBackend final : public IHidBackend {
 public:
  CTimedBackend(IHidBackend& inner, CWindowThreadWaits& waits) : m_Inner(inner), m_Waits(waits) {}
  std::vector<HidInterfaceInfo> Enumerate() override { return m_Inner.Enumerate(); }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    auto device = m_Inner.Open(path, error);
    if (!device) return nullptr;
    return std::make_unique<CTimedDevice>(std::move(device), m_Waits);
  }
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override {
    auto monitor = m_Inner.CreateMonitor();
    if (!monitor) return nullptr;
    return std::make_unique<CArrivalMarkingMonitor>(std::move(monitor), arrivals);
  }
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override {
    return m_Inner.TryLock(device);
  }
  std::vector<Steady::time_point> arrivals;  // window thread only

 private:
  IHidBackend& m_Inner;
  CWindowThreadWaits& m_Waits;
};

// Records how the run ended and when the run's phases began (from the worker).
class CRunRecorder final : public IUpdateListener {
 public:
  void OnState(RunState phase) override {
    std::lock_guard lock(m_Mutex);
    m_Phases.push_back({phase, Steady::now()});
  }
  void OnRunEnded(const RunResult& result) override {
    std::lock_guard lock(m_Mutex);
    m_Result = result;
    m_EndedAt = Steady::now();
  }
  std::optional<RunResult> Result() {
    std::lock_guard lock(m_Mutex);
    return m_Result;
  }
  Steady::time_point EndedAt() {
    std::lock_guard lock(m_Mutex);
    return m_EndedAt;
  }
  // The phase that the run was in at t ("before the run" when none yet).
  std::string PhaseAt(Steady::time_point t) {
    std::lock_guard lock(m_Mutex);
    std::string name = "before the run";
    for (const auto& [phase, at] : m_Phases)
      if (at <= t) name = std::string(RunStateCode(phase));
    if (m_Result && m_EndedAt <= t) name = "after the run";
    return name;
  }

 private:
  std::mutex m_Mutex;
  std::vector<std::pair<RunState, Steady::time_point>> m_Phases;
  std::optional<RunResult> m_Result;
  Steady::time_point m_EndedAt{};
};

// The time this thread has spent waiting for a CPU while it could run, from
// the scheduler's statistics: what tells another program's load from the
// window's own holding up of its loop. Zero where the system does not say.
class CRunQueueDelay {
 public:
  CRunQueueDelay() : m_Fd(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~CRunQueueDelay() {
    if (m_Fd >= 0) close(m_Fd);
  }
  CRunQueueDelay(const CRunQueueDelay&) = delete;
  CRunQueueDelay& operator=(const CRunQueueDelay&) = delete;
  std::chrono::nanoseconds Now() const {
    char text[128];
    const ssize_t n = m_Fd >= 0 ? pread(m_Fd, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return {};
    text[n] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return {};
    return std::chrono::nanoseconds(waiting);
  }

 private:
  int m_Fd;
};

struct Tick {
  Steady::time_point begin, end;  // the previous tick and this one
  double runQueueMs = 0;          // of the time between, spent waiting for a CPU
};

// Ticks every kSampleMs on the window's thread. A tick's lateness: how much
// later than one interval after the previous tick it came.
class CLatenessSampler {
 public:
  CLatenessSampler() {
    m_Timer.setTimerType(Qt::PreciseTimer);
    m_Timer.setInterval(kSampleMs);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
      const auto now = Steady::now();
      const auto delay = m_RunQueue.Now();
      m_Ticks.push_back({m_Last, now, Ms(delay - m_LastDelay)});
      m_Last = now;
      m_LastDelay = delay;
    });
  }
  void Start() {
    m_Last = Steady::now();
    m_LastDelay = m_RunQueue.Now();
    m_Timer.start();
  }
  void Stop() { m_Timer.stop(); }
  const std::vector<Tick>& Ticks() const { return m_Ticks; }

 private:
  QTimer m_Timer;
  CRunQueueDelay m_RunQueue;
  Steady::time_point m_Last;
  std::chrono::nanoseconds m_LastDelay{};
  std::vector<Tick> m_Ticks;
};

// Runs the window's event loop until done() holds or timeoutMs has passed.
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

struct WindowRun {
  bool ok = false;
  std::string failure;
  double seconds = 0;  // from "Update" to the controller's version read again after the run
  std::size_t ticks = 0;
  // The latest tick, less the window thread's waits on the controller in it.
  double worstOutsideMs = 0;
  double worstRunQueueMs = 0;  // of that tick's time, spent waiting for a CPU
  std::string worstWhere;      // the run's phase as that tick's wait began
  double worstOwnMs = 0;       // the latest tick less its waits on the controller and for a CPU
  // The tick in which the window took the first arrival after "Update".
  std::optional<double> arrivalTickMs;
  double worstQueryMs = 0;      // the longest wait on the controller within one tick
  double worstQueryTickMs = 0;  // that tick's whole lateness
  std::size_t queryWaits = 0;   // reads, writes and pauses on the window's thread
};

// One window on one simulated controller of `kind`: the image is opened,
// "Update" pressed, and the window sampled until the run has ended and the
// controller's version has been read again after its restart (which ends the
// run). Message boxes of a worker or of the end (the success) are closed as
// they come; the instructions to enter the loader by hand stay until the
// loader arrives and closes them.
WindowRun MeasureWindow(DeviceKind kind, const fs::path& image) {
  WindowRun run;
  CWindowThreadWaits waits;
  CTimedClock clock(waits);
  CSimBus bus(clock);
  CRunRecorder recorder;
  CSimulatedController simulated(bus, {.kind = kind}, &recorder);
  CTimedBackend backend(bus, waits);
  CUpdateWindow window(backend, clock, {.chooser = nullptr, .listener = &simulated});
  window.show();
  RunLoopUntil([] { return false; }, 200);  // shown and painted
  window.OpenImageFile(image.string());
  if (!window.UpdateButton()->isEnabled()) {
    run.failure = "\"Update\" is not enabled";
    return run;
  }

  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&window] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      if (window.Dialog().WorkerRunning() || window.Dialog().LastResult()) box->done(QMessageBox::Ok);
  });
  closer.start(5);

  CLatenessSampler sampler;
  const std::size_t waitsBefore = waits.Count();
  backend.arrivals.clear();
  sampler.Start();
  const auto start = Steady::now();
  // From the loop, as a click comes: the instructions' box runs its own loop inside.
  QTimer::singleShot(0, &window, [&window] { window.UpdateButton()->click(); });
  const bool ended = RunLoopUntil(
      [&] {
        // The run ends once the restarted controller has told its version.
        return recorder.Result() && !window.Dialog().WorkerRunning();
      },
      30000);
  sampler.Stop();
  closer.stop();
  run.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  const auto result = recorder.Result();
  if (!ended || !result || !result->Ok()) {
    run.failure = !result ? "the run did not end" : !result->Ok() ? "the run failed: " + result->reason
                                                                   : "no version query after the run";
    window.Shutdown();
    return run;
  }

  const auto& ticks = sampler.Ticks();
  run.ticks = ticks.size();
  run.queryWaits = waits.Count() - waitsBefore;
  for (const Tick& tick : ticks) {
    const double late = std::max(0.0, Ms(tick.end - tick.begin) - kSampleMs);
    const double query = Ms(waits.Within(tick.begin, tick.end));
    const double outside = std::max(0.0, late - query);
    run.worstOwnMs = std::max(run.worstOwnMs, outside - std::min(outside, tick.runQueueMs));
    if (outside > run.worstOutsideMs) {
      run.worstOutsideMs = outside;
      run.worstRunQueueMs = tick.runQueueMs;
      run.worstWhere = recorder.PhaseAt(tick.begin);
    }
    if (query > run.worstQueryMs) {
      run.worstQueryMs = query;
      run.worstQueryTickMs = late;
    }
    if (!run.arrivalTickMs && !backend.arrivals.empty() && tick.end >= backend.arrivals.front())
      run.arrivalTickMs = std::max(0.0, late - query);
  }
  run.ok = true;
  window.Shutdown();
  return run;
}

// The same sampling with no window and nothing else to do: how late this
// machine alone makes the timer (other programs, the host under a virtual
// machine). Beside the window's figures, not taken from them.
std::vector<Tick> SampleIdleLoop(int ms) {
  CLatenessSampler sampler;
  sampler.Start();
  RunLoopUntil([] { return false; }, ms);
  sampler.Stop();
  return sampler.Ticks();
}

struct PaintRun {
  bool ok = false;
  double firstPaintMs = 0;  // from the spawn to the first paint event
  int exitCode = -1;
};

// Starts the built window program on one simulated KindC; the probe plugin
// writes the monotonic time of its first paint event and ends the program.
PaintRun MeasureFirstPaint(const fs::path& workdir) {
  const fs::path stamp = workdir / "first-paint";
  fs::remove(stamp);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string("QT_PLUGIN_PATH=") + kProbeDir);
  env.push_back("QT_QPA_GENERIC_PLUGINS=zarvofirstpaint");
  env.push_back("ZARVO_FIRST_PAINT_FILE=" + stamp.string());
  // Its errors stay on this program's standard error.
  const bench::ChildProcess process =
      bench::RunProcess({kGuiProgram, "--simulate", "KindC"}, std::move(env), /*quietErrors=*/false);
  PaintRun run;
  if (!process.started) return run;
  run.exitCode = process.exitCode;
  const auto start = process.start;
  std::ifstream in(stamp);
  long long paintNs = 0;
  if (!(in >> paintNs)) return run;
  const Steady::time_point paint{std::chrono::nanoseconds(paintNs)};
  run.firstPaintMs = Ms(paint - start);
  run.ok = run.exitCode == 0;
  return run;
}

int Main(int argc, char** argv) {
  fs::path workdir = fs::temp_directory_path() / "zarvo-window-figures";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--workdir") workdir = argv[i + 1];
  fs::create_directories(workdir);
  const fs::path loader = workdir / "loader-64k.dat";
  const fs::path loaderG = workdir / "loader-64k-kindg.dat";
  bench::WriteLoaderImage(loader, 64 * 1024);
  bench::WriteLoaderImage(loaderG, 64 * 1024, 0x4104);

  std::cout << "figure                                             value        target    verdict basis\n";
  bench::CFigureTable table;

  // Start to first paint first, before this process's own window work.
  std::vector<PaintRun> paints;
  for (int i = 0; i < 5; ++i) paints.push_back(MeasureFirstPaint(workdir));
  if (!std::all_of(paints.begin(), paints.end(), [](const PaintRun& p) { return p.ok; })) {
    std::cerr << "the window program did not paint and end (exit " << paints.back().exitCode << ")\n";
    return 2;
  }
  std::sort(paints.begin(), paints.end(),
            [](const PaintRun& a, const PaintRun& b) { return a.firstPaintMs < b.firstPaintMs; });
  table.Add("window: process start to first paint", paints[2].firstPaintMs, "ms",
            "zarvo-update-gui --simulate KindC, median of 5 (" + Fixed(paints.front().firstPaintMs, 0) + " to " +
                Fixed(paints.back().firstPaintMs, 0) + " ms), version query at start included",
            kFirstPaintTargetMs);

  // KindC: "Update" starts the chunked update at once. KindB: "Update" asks
  // the user to enter the loader by hand in a box on the window's thread;
  // the simulated user does so 2 s later, and the loader's arrival starts the
  // update. KindE: a worker asks the controller into its loader, and the
  // arrival of that loader (KindG) starts the update. Real time on a shared
  // machine: each figure is the run in the middle of three by its worst tick.
  struct Case {
    DeviceKind kind;
    const fs::path& image;
    const char* figure;
  };
  const Case cases[] = {{DeviceKind::C, loader, "window: event loop held, KindC update"},
                        {DeviceKind::B, loader, "window: event loop held, KindB arrival+update"},
                        {DeviceKind::E, loaderG, "window: event loop held, KindE arrival+update"}};
  WindowRun query;
  std::size_t queryWaits = 0;
  for (const Case& c : cases) {
    std::vector<WindowRun> runs;
    for (int i = 0; i < 3; ++i) {
      runs.push_back(MeasureWindow(c.kind, c.image));
      if (!runs.back().ok) {
        std::cerr << c.figure << ": " << runs.back().failure << '\n';
        return 2;
      }
      queryWaits += runs.back().queryWaits;
      if (runs.back().worstQueryMs >= query.worstQueryMs) query = runs.back();
    }
    std::sort(runs.begin(), runs.end(),
              [](const WindowRun& a, const WindowRun& b) { return a.worstOutsideMs < b.worstOutsideMs; });
    const WindowRun& run = runs[1];
    std::string basis = "worst tick beyond the version query / of it waiting for a CPU, by run:";
    double own = 0;
    for (const WindowRun& r : runs) {
      basis += " " + Fixed(r.worstOutsideMs, 1) + "/" + Fixed(r.worstRunQueueMs, 1) + " ms (" + r.worstWhere + ")";
      own = std::max(own, r.worstOwnMs);
    }
    basis += "; less its CPU waits no tick over " + Fixed(own, 1) + " ms; ";
    if (c.kind != DeviceKind::C && run.arrivalTickMs)
      basis += "the arrival's tick " + Fixed(*run.arrivalTickMs, 1) + " ms; ";
    basis += std::to_string(run.ticks) + " ticks of " + std::to_string(kSampleMs) + " ms over " +
             Fixed(run.seconds, 2) + " s";
    table.Add(c.figure, run.worstOutsideMs, "ms", basis, kLoopTargetMs);
  }
  const std::vector<Tick> idle = SampleIdleLoop(3000);
  double idleWorst = 0, idleRunQueue = 0;
  for (const Tick& tick : idle) {
    const double late = Ms(tick.end - tick.begin) - kSampleMs;
    if (late > idleWorst) {
      idleWorst = late;
      idleRunQueue = tick.runQueueMs;
    }
  }
  table.Add("no window: the same timer in an idle loop", idleWorst, "ms",
            "this machine's own lateness: worst of " + std::to_string(idle.size()) + " ticks over 3 s, " +
                Fixed(idleRunQueue, 1) + " ms of it waiting for a CPU",
            std::nullopt);
  table.Add("window: version query on the window's thread", query.worstQueryMs, "ms",
            "longest wait on a responsive controller (1 ms per report) within one tick, whose lateness was " +
                Fixed(query.worstQueryTickMs, 1) + " ms; " + std::to_string(queryWaits) +
                " reads, writes and pauses in all",
            std::nullopt);

  fs::remove(loader);
  fs::remove(loaderG);
  std::cout << (table.AllMet() ? "all window figures meet their targets\n" : "some window figures MISS their targets\n");
  return table.AllMet() ? 0 : 1;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return zarvo::Main(argc, argv);
}
