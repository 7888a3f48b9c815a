// The script side of the WebHID backend (WebHidBackend.cpp): the devices the
// user granted to the page, their input reports and the connect/disconnect
// events, kept here until the module takes them.
Module.zarvoHid = (function () {
  const kQueueLimit = 64; // further input reports are dropped, as hidraw drops them
  const kReportSize = 64;
  const entries = []; // {id, device, gone, opened, queue}
  const monitors = new Map();
  let nextId = 1;
  let nextMonitor = 1;

  const hid = () => (typeof navigator !== "undefined" ? navigator.hid : undefined);
  const wake = () => { if (Module.zarvoWake) Module.zarvoWake(); };
  const byId = (id) => entries.find((entry) => entry.id === id);
  const present = (device) => entries.find((entry) => entry.device === device && !entry.gone);
  const tell = (event) => { for (const queue of monitors.values()) queue.push(event); wake(); };

  function onInput(event) {
    const entry = present(event.device) || present(event.target);
    if (!entry || !entry.opened) return;
    if (entry.queue.length >= kQueueLimit) return;
    const data = new Uint8Array(kReportSize);
    data.set(new Uint8Array(event.data.buffer, event.data.byteOffset, Math.min(event.data.byteLength, kReportSize)));
    entry.queue.push(data);
    wake();
  }

  // A device the page may use now: listed from now on, its reports kept.
  function add(device) {
    let entry = present(device);
    if (entry) return { entry, added: false };
    entry = { id: nextId++, device, gone: false, opened: false, queue: [] };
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
    entry.opened = false;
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
    async open(id) {
      const entry = byId(id);
      if (!entry || entry.gone) return "the device is no longer connected";
      try {
        if (!entry.device.opened) await entry.device.open();
      } catch (error) {
        return String(error && error.message ? error.message : error);
      }
      entry.queue = [];
      entry.opened = true;
      return "";
    },
    close(id) {
      const entry = byId(id);
      if (!entry || !entry.opened) return;
      entry.opened = false;
      entry.queue = [];
      if (!entry.gone && entry.device.opened) entry.device.close().catch(() => {});
    },
    async send(id, reportId, bytes) {
      const entry = byId(id);
      if (!entry || entry.gone || !entry.opened) return 0;
      try {
        await entry.device.sendReport(reportId, bytes);
        return 1;
      } catch (error) {
        return 0;
      }
    },
    take(id, buffer) {
      const entry = byId(id);
      if (!entry) return -1;
      if (entry.queue.length) {
        HEAPU8.set(entry.queue.shift(), buffer);
        return 1;
      }
      return entry.gone ? -1 : 0;
    },
    isGone: (id) => { const entry = byId(id); return !entry || entry.gone; },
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
  };
})();
