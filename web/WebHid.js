// The script side of the WebHID backend (WebHidBackend.cpp): the devices the
// user granted to the page, their input reports and the connect/disconnect
// events, kept here until the module takes them.
Module.zarvoHid = (function () {
  const kQueueLimit = 64; // further input reports are dropped, as hidraw drops them
  const kReportSize = 64;
  const entries = []; // {id, device, gone, opening}: each device the page may use, as it came
  const handles = new Map(); // handle -> {entry, queue}: what the module opened
  const monitors = new Map();
  let nextId = 1;
  let nextHandle = 1;
  let nextMonitor = 1;
  // Every tab of the origin takes this one lock before it talks to a
  // controller (see WebHidBackend.h); held until releaseLock.
  const kLockName = "zarvo-update controller";
  let letGoOfLock = null;

  const hid = () => (typeof navigator !== "undefined" ? navigator.hid : undefined);
  const wake = () => { if (Module.zarvoWake) Module.zarvoWake(); };
  const byId = (id) => entries.find((entry) => entry.id === id);
  const present = (device) => entries.find((entry) => entry.device === device && !entry.gone);
  const tell = (event) => { for (const queue of monitors.values()) queue.push(event); wake(); };

  // Every handle open on the device gets each report.
  function onInput(event) {
    const entry = present(event.device) || present(event.target);
    if (!entry) return;
    const data = new Uint8Array(kReportSize);
    data.set(new Uint8Array(event.data.buffer, event.data.byteOffset, Math.min(event.data.byteLength, kReportSize)));
    for (const handle of handles.values())
      if (handle.entry === entry && handle.queue.length < kQueueLimit) handle.queue.push(data.slice());
    wake();
  }

  // A device the page may use now: listed from now on, its reports kept.
  function add(device) {
    let entry = present(device);
    if (entry) return { entry, added: false };
    entry = { id: nextId++, device, gone: false, opening: null };
    entries.push(entry);
    if (!device.zarvoListening) {
      device.addEventListener("inputreport", onInput);
      device.zarvoListening = true;
    }
    return { entry, added: true };
  }

  function remove(device) {
    const entry = present(device);
    if (!entry) return;
    entry.gone = true;
    tell(2);
  }

  return {
    available: () => !!hid(),
    // Devices granted earlier, and the browser's connect/disconnect from now on.
    async start() {
      const api = hid();
      if (!api) return;
      for (const device of await api.getDevices()) add(device);
      api.addEventListener("connect", (event) => { if (add(event.device).added) tell(1); });
      api.addEventListener("disconnect", (event) => remove(event.device));
    },
    // The user chooses in the browser's chooser; devices granted now arrive.
    async request(filters) {
      const api = hid();
      if (!api) return 0;
      const devices = await api.requestDevice({ filters });
      let added = 0;
      for (const device of devices) {
        if (add(device).added) ++added;
      }
      if (added) tell(1);
      return devices.length;
    },
    enumerate() {
      return entries.filter((entry) => !entry.gone)
        .map((entry) => `${entry.id} ${entry.device.vendorId} ${entry.device.productId}\n`).join("");
    },
    // A handle (> 0), or the reason the device cannot be opened.
    async open(id) {
      const entry = byId(id);
      if (!entry || entry.gone) return "the device is no longer connected";
      try {
        if (!entry.device.opened) {
          entry.opening = entry.opening || entry.device.open().finally(() => { entry.opening = null; });
          await entry.opening;
        }
      } catch (error) {
        return String(error && error.message ? error.message : error);
      }
      const handle = nextHandle++;
      handles.set(handle, { entry, queue: [] });
      return handle;
    },
    // The device closes with its last handle.
    close(handle) {
      const open = handles.get(handle);
      if (!open) return;
      handles.delete(handle);
      const entry = open.entry;
      const others = [...handles.values()].some((other) => other.entry === entry);
      if (!others && !entry.gone && entry.device.opened) entry.device.close().catch(() => {});
    },
    async send(handle, reportId, bytes) {
      const open = handles.get(handle);
      if (!open || open.entry.gone) return 0;
      try {
        await open.entry.device.sendReport(reportId, bytes);
        return 1;
      } catch (error) {
        return 0;
      }
    },
    take(handle, buffer) {
      const open = handles.get(handle);
      if (!open) return -1;
      if (open.queue.length) {
        HEAPU8.set(open.queue.shift(), buffer);
        return 1;
      }
      return open.entry.gone ? -1 : 0;
    },
    isGone: (handle) => { const open = handles.get(handle); return !open || open.entry.gone; },
    createMonitor() {
      const id = nextMonitor++;
      monitors.set(id, []);
      return id;
    },
    dropMonitor: (id) => { monitors.delete(id); },
    takeEvent(id) {
      const queue = monitors.get(id);
      return queue && queue.length ? queue.shift() : 0;
    },
    // 1: the lock is this tab's now; 0: another tab holds it; -1: the browser
    // has no lock service (an older browser, an insecure context), and the
    // page goes on without a lock as it did before it had one.
    async takeLock() {
      const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
      if (!locks) return -1;
      try {
        return await new Promise((resolve, reject) => {
          locks.request(kLockName, { ifAvailable: true }, (lock) => {
            if (!lock) {
              resolve(0);
              return undefined;
            }
            // The browser holds the lock until this promise settles.
            return new Promise((release) => {
              letGoOfLock = release;
              resolve(1);
            });
          }).catch(reject);
        });
      } catch (error) {
        return -1; // the browser refused to lock at all (a sandboxed frame)
      }
    },
    releaseLock() {
      const release = letGoOfLock;
      letGoOfLock = null;
      if (release) release();
    },
  };
})();
