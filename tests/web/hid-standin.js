// A stand-in for the browser's navigator.hid, put into the page before its
// scripts run, after the test module's script (createZarvoBridge, from
// web/PageBridge.cpp; served under /test/). Its devices are the far side of a
// link to a simulated controller inside that module: what the page
// sends goes to that controller, its answers come back as inputreport events,
// and its leaving and coming back are disconnect and connect events, for the
// devices the page was granted. Like the browser, it tells no connect for a
// device that the page may not use, and requestDevice grants the first
// present device that matches a filter.
//
// Set up by the test with window.zarvoStandInSetup = { kind, grantAll, chooser }:
// chooser "cancel" is a user who closes the chooser without choosing.
// window.zarvoStandIn.unplug() pulls the controller's cable.
(() => {
  const setup = window.zarvoStandInSetup || {};
  // polls: the link's turns so far; lastInputPoll: the turn that brought the
  // latest input report; versionSeen: the first turn at whose start the page
  // showed the controller's version, and the input's turn before it.
  const log = { sent: [], requests: [], events: [], inputReports: 0, polls: 0, lastInputPoll: 0, versionSeen: null };
  const granted = new Set(); // "vendor:product"
  const devices = new Map(); // path -> stand-in device
  const hid = new EventTarget();
  let plugged = false;
  const key = (vendorId, productId) => `${vendorId}:${productId}`;
  let bridge = null;
  const bridgeReady = createZarvoBridge({ locateFile: (name) => `/test/${name}` }).then((made) => { bridge = made; });
  const module = () => bridge;

  // Straight to the exports: ccall must not run while the module is suspended.
  function withString(text, call) {
    const M = module();
    const size = M.lengthBytesUTF8(text) + 1;
    const pointer = M._malloc(size);
    M.stringToUTF8(text, pointer, size);
    try { return call(pointer); } finally { M._free(pointer); }
  }

  class StandInDevice extends EventTarget {
    constructor(path, vendorId, productId) {
      super();
      Object.assign(this, { path, vendorId, productId, productName: `stand-in ${path}`, collections: [] });
      this.opened = false;
      this.present = true;
      this.handle = 0;
    }
    async open() {
      await Promise.resolve();
      if (!this.present) throw new DOMException("The device is not connected.", "NotFoundError");
      this.handle = withString(this.path, (pointer) => module()._zarvo_bridge_open(pointer));
      if (!this.handle) throw new DOMException("Failed to open the device.", "InvalidStateError");
      this.opened = true;
    }
    async close() {
      if (this.handle) module()._zarvo_bridge_close(this.handle);
      this.handle = 0;
      this.opened = false;
    }
    async sendReport(reportId, data) {
      // After the caller's own turn, as the browser's promise settles later.
      await Promise.resolve();
      const bytes = data instanceof ArrayBuffer ? new Uint8Array(data)
        : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      log.sent.push({ path: this.path, reportId, length: bytes.length, first: bytes[0] });
      if (!this.opened || !this.present) throw new DOMException("Failed to write the report.", "NotAllowedError");
      const M = module();
      const pointer = M._malloc(bytes.length + 1);
      M.HEAPU8[pointer] = reportId;
      M.HEAPU8.set(bytes, pointer + 1);
      const taken = M._zarvo_bridge_write(this.handle, pointer, bytes.length + 1);
      M._free(pointer);
      if (!taken) throw new DOMException("Failed to write the report.", "NotAllowedError");
    }
  }

  function tell(type, device) {
    log.events.push({ type, vendorId: device.vendorId, productId: device.productId });
    const event = new Event(type);
    event.device = device;
    hid.dispatchEvent(event);
  }

  // The controller is there before the page looks: no connect for it.
  function plug() {
    if (plugged || !module()) return plugged;
    plugged = withString(setup.kind, (pointer) => module()._zarvo_bridge_plug(pointer)) === 1;
    poll(true);
    return plugged;
  }

  // The link: who is present, and the reports due from the controller.
  function poll(quiet = false) {
    if (!plugged) return;
    ++log.polls;
    const shown = window.zarvoPage && window.zarvoPage.state.fields.deviceVersion;
    if (!log.versionSeen && shown) log.versionSeen = { poll: log.polls, lastInputPoll: log.lastInputPoll, shown };
    const M = module();
    const rows = M.zarvoTake(M._zarvo_bridge_devices());
    const present = new Set(rows.map(({ path }) => path));
    for (const device of devices.values()) {
      if (!device.present || present.has(device.path)) continue;
      device.present = false;
      device.close();
      if (granted.has(key(device.vendorId, device.productId))) tell("disconnect", device);
    }
    for (const { path, vendorId, productId } of rows) {
      if (devices.has(path)) continue;
      const device = new StandInDevice(path, vendorId, productId);
      devices.set(path, device);
      if (setup.grantAll) granted.add(key(device.vendorId, device.productId));
      if (!quiet && granted.has(key(device.vendorId, device.productId))) tell("connect", device);
    }
    const buffer = M._malloc(64);
    for (const device of devices.values()) {
      while (device.opened && M._zarvo_bridge_read(device.handle, buffer) > 0) {
        const event = new Event("inputreport");
        event.device = device;
        event.reportId = 0;
        event.data = new DataView(M.HEAPU8.slice(buffer, buffer + 64).buffer);
        ++log.inputReports;
        log.lastInputPoll = log.polls;
        device.dispatchEvent(event);
      }
    }
    M._free(buffer);
  }
  setInterval(poll, 2);

  hid.getDevices = async () => {
    await bridgeReady;
    plug();
    return [...devices.values()].filter((device) => device.present && granted.has(key(device.vendorId, device.productId)));
  };
  // The chooser stays open until a matching device is there to choose (the
  // user waits for it), at most 10 s.
  hid.requestDevice = async ({ filters }) => {
    await bridgeReady;
    plug();
    log.requests.push(filters);
    if (setup.chooser === "cancel") return [];
    const match = () => [...devices.values()].find((device) => device.present &&
      filters.some((filter) => filter.vendorId === device.vendorId && filter.productId === device.productId));
    const started = performance.now();
    while (!match() && performance.now() - started < 10000) await new Promise((resolve) => setTimeout(resolve, 10));
    const chosen = match();
    if (!chosen) return [];
    granted.add(key(chosen.vendorId, chosen.productId));
    return [chosen];
  };
  Object.defineProperty(navigator, "hid", { value: hid, configurable: true });
  window.zarvoStandIn = { log, unplug: () => module()._zarvo_bridge_unplug() === 1 };
})();
