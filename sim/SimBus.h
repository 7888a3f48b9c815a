#pragma once
// The simulated bus: presents simulated controllers through the HID backend
// interface, as the operating system presents real ones.
//
//   CVirtualClock clock;                 // or CRealClock for a demo in real time
//   CSimBus bus(clock);
//   bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
//   CHid hid(bus, kinds);               // the bus is the IHidBackend
//
// - Enumerate lists the controllers that are present, in the order they were
//   added, each with a path of its own ("sim:0", ...). A controller that comes
//   back after leaving gets a new path, as a new hidraw node would.
// - Open gives a handle for reading and writing (refused, access denied, for
//   a controller configured with deniesOpen). Each handle has its own input
//   queue, empty at open (64 reports at most; further ones are dropped, as
//   hidraw drops them); every input report goes to every handle open on that
//   controller when the report arrives.
// - Write accepts only the report shapes the controllers declare: ID 0x00 with
//   65 bytes, ID 0x01 or 0x81 with 64 bytes. Any other shape fails the write,
//   as a HID stack refuses a report that its descriptor does not allow. Whether
//   the controller then reads the report is its own business (CSimController).
// - Every report, either way, arrives the controller's latency after it left.
//   A controller that is busy (erasing) takes the next report when it is done.
// - When a controller leaves, reads on its handles give the reports already
//   queued and then Gone, and writes fail. Monitors see Removal and Arrival.
//
// Time: nothing runs by itself. Reports in flight, a controller leaving and a
// controller coming back are carried out whenever the bus is called, and
// inside its waits: a read with a time-out, TakeEvents, RunFor, RunUntilIdle
// wait with the clock up to the next happening, so with the CVirtualClock they
// jump straight to it and with the CRealClock they take the real time.
//
// Threads: all state sits behind one lock; any thread may call any operation.
// Handles and monitors keep the bus's state alive, so they may outlive the
// CSimBus object; the clock must outlive them all.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "sim/SimController.h"

namespace zarvo {

class CSimBusCore;

class CSimBus final : public IHidBackend {
 public:
  explicit CSimBus(IClock& clock);
  ~CSimBus() override;
  CSimBus(const CSimBus&) = delete;
  CSimBus& operator=(const CSimBus&) = delete;

  // Plugs a controller in now (monitors see an Arrival); returns its index.
  std::size_t AddController(const SimControllerConfig& config);
  // Plugs a controller in delayMs from now (a script of arrivals); its
  // index, and so its port, is taken now.
  std::size_t AddControllerAfter(const SimControllerConfig& config, Millis delayMs);
  std::size_t ControllerCount() const;
  // For reading back memory and log, and adding faults. Not locked: use it
  // while no other thread works on the bus, or through WithController.
  CSimController& Controller(std::size_t index);
  void WithController(std::size_t index, const std::function<void(CSimController&)>& fn);
  bool IsPresent(std::size_t index);
  // The path it is present under, or empty.
  std::string PathOf(std::size_t index);
  // The USB port it sits on, whatever identity it presents.
  static std::string PortOf(std::size_t index);

  // The user's hands. A hand entry replugs an application-mode controller into
  // its loader (the only way into family B's loader): it leaves delayMs from
  // now and comes back after the re-enumeration delay.
  void ScheduleHandEntry(std::size_t index, Millis delayMs);
  // Pulls the cable now; a pending comeback is cancelled.
  void Unplug(std::size_t index);
  // Pulls the cable delayMs from now, as Unplug does then.
  void ScheduleUnplug(std::size_t index, Millis delayMs);
  // Plugs it back in now, in the role it was heading for.
  void PlugIn(std::size_t index);
  // The same delayMs from now.
  void SchedulePlugIn(std::size_t index, Millis delayMs);

  // Runs time forward by ms, carrying out everything due meanwhile.
  void RunFor(Millis ms);
  // Runs time forward until nothing more is scheduled.
  void RunUntilIdle();

  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  // Several monitors may exist; each sees every event raised after its creation.
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  // One lock per port on this bus, as the real backends take one per port on
  // the machine.
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override;

 private:
  std::shared_ptr<CSimBusCore> m_Core;
};

}  // namespace zarvo
