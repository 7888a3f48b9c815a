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
    tell("removal");
  }

  return {
    available: () => !!hid(),
    // Devices granted earlier, and the browser's connect/disconnect from now on.
    async start() {
      const api = hid();
      if (!api) return;
      for (const device of await api.getDevices()) add(device);
      api.addEventListener("connect", (event) => { if (add(event.device).added) tell("arrival"); });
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
      if (added) tell("arrival");
      return devices.length;
    },
    enumerate() {
      return entries.filter((entry) => !entry.gone)
        .map((entry) => ({ id: entry.id, vendorId: entry.device.vendorId, productId: entry.device.productId }));
    },
    // {handle} (> 0), or {reason} the device cannot be opened.
    async open(id) {
      const entry = byId(id);
      if (!entry || entry.gone) return { reason: "the device is no longer connected" };
      try {
        if (!entry.device.opened) {
          entry.opening = entry.opening || entry.device.open().finally(() => { entry.opening = null; });
          await entry.opening;
        }
      } catch (error) {
        return { reason: String(error && error.message ? error.message : error) };
      }
      const handle = nextHandle++;
      handles.set(handle, { entry, queue: [] });
      return { handle };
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
    // The bytes of the next report copied to buffer, or 0 (isGone tells why).
    take(handle, buffer) {
      const open = handles.get(handle);
      if (!open || !open.queue.length) return 0;
      HEAPU8.set(open.queue.shift(), buffer);
      return kReportSize;
    },
    isGone: (handle) => { const open = handles.get(handle); return !open || open.entry.gone; },
    createMonitor() {
      const id = nextMonitor++;
      monitors.set(id, []);
      return id;
    },
    dropMonitor: (id) => { monitors.delete(id); },
    // "arrival" and "removal", as they came since the last call.
    takeEvents(id) {
      const queue = monitors.get(id);
      return queue ? queue.splice(0) : [];
    },
    // "taken": the lock is this tab's now; "held": another tab holds it;
    // "none": the browser has no lock service (an older browser, an insecure
    // context), and the page goes on without a lock as it did before it had one.
    async takeLock() {
      const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
      if (!locks) return "none";
      try {
        return await new Promise((resolve, reject) => {
          locks.request(kLockName, { ifAvailable: true }, (lock) => {
            if (!lock) {
              resolve("held");
              return undefined;
            }
            // The browser holds the lock until this promise settles.
            return new Promise((release) => {
              letGoOfLock = release;
              resolve("taken");
            });
          }).catch(reject);
        });
      } catch (error) {
        return "none"; // the browser refused to lock at all (a sandboxed frame)
      }
    },
    releaseLock() {
      const release = letGoOfLock;
      letGoOfLock = null;
      if (release) release();
    },
  };
})();
