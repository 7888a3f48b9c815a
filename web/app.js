// The page around the module: it shows what the dialog tells it, posts the
// user's clicks and the timer to the module, and runs the module's pump.
(function () {
  "use strict";
  const params = new URLSearchParams(location.search);
  const simulate = params.get("simulate") || "";
  const virtualTime = params.get("clock") === "virtual";
  const language = navigator.language || "en";
  const chinese = /^zh-(cn|hans)/i.test(language);
  const $ = (id) => document.getElementById(id);

  // The page's own words; the dialog's texts come from the module.
  const words = chinese ? {
    connect: "连接手柄",
    connectLoader: "连接处于升级模式的手柄",
    trySimulated: "无需手柄试用",
    openSample: "打开示例文件",
    drop: "将固件文件 (.dat) 拖到此处，或点击选择",
    simulated: (kind) => `模拟的 ${kind} 手柄（不需要真实硬件）`,
    webHid: "通过 WebHID 连接 USB 手柄",
    noWebHid: "此浏览器无法访问 USB 手柄（不支持 WebHID）。请在电脑上使用 Google Chrome、Microsoft Edge 或 Opera。",
    ok: "确定",
    details: "详细信息",
    yes: "是",
    no: "否",
  } : {
    connect: "Connect",
    connectLoader: "Connect the controller in update mode",
    trySimulated: "Try without a controller",
    openSample: "Open sample",
    drop: "Drop a firmware image (.dat) here, or click to choose one",
    simulated: (kind) => `Simulated ${kind} controller (no hardware needed)`,
    webHid: "USB controllers through WebHID",
    noWebHid: "This browser cannot reach USB controllers (it has no WebHID). " +
      "Use Google Chrome, Microsoft Edge or Opera on a computer.",
    ok: "OK",
    details: "Details",
    yes: "Yes",
    no: "No",
  };

  // What the page shows, for people and for the tests. The run's part is
  // only what the module's events told: run (the state it is in), phases
  // (each state entered), percents, timesLeft (seconds), retries, ended (the
  // end: code, reason, confirmed, version, holds, chain), status (the line
  // under the bar) and statusSeen.
  const state = {
    ready: false, progress: 0, progressSeen: [], run: "", phases: [], percents: [], timesLeft: [], retries: [],
    ended: null, status: "", statusSeen: [], boxes: [], success: false,
    title: "", titles: [], buttons: { update: false, open: true }, fields: {}, error: "",
  };
  let Module = null;

  // A closed box lets the module's call that showed it go on.
  function closeBox(box) {
    box.remove();
    if (Module && Module.zarvoWake) Module.zarvoWake();
  }
  function closeTopBox() {
    const boxes = $("boxes");
    if (boxes.lastElementChild) closeBox(boxes.lastElementChild);
  }
  let nextBox = 1;
  // The "Yes" answers of closed questions, by box number.
  const answeredYes = new Set();

  // A box in the page; buttons: [label, on click] in order, the first focused;
  // details, if any, in a part that the user opens.
  function showBox(text, caption, className, buttons, details = "") {
    const box = document.createElement("div");
    box.dataset.box = nextBox;
    box.className = className;
    box.setAttribute("role", "alertdialog");
    const inner = document.createElement("div");
    const heading = document.createElement("h2");
    heading.textContent = caption;
    const body = document.createElement("p");
    body.textContent = text.trim();
    const row = document.createElement("div");
    row.className = "buttons";
    const made = buttons.map(([label, name, onClick]) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = label;
      button.dataset.answer = name;
      button.addEventListener("click", () => { onClick(); closeBox(box); });
      return button;
    });
    row.append(...made);
    inner.append(heading, body);
    if (details) {
      const part = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = words.details;
      const lines = document.createElement("pre");
      lines.textContent = details.trim();
      part.append(summary, lines);
      inner.append(part);
    }
    inner.append(row);
    box.append(inner);
    $("boxes").append(box);
    made[0].focus();
    return nextBox++;
  }

  const ui = {
    setProgress(position) {
      state.progress = position;
      if (state.progressSeen[state.progressSeen.length - 1] !== position) state.progressSeen.push(position);
      $("progress").value = position;
      $("percent").textContent = `${position} %`;
    },
    enableButton(name, enabled) {
      state.buttons[name] = enabled;
      if (name === "update") $("update").disabled = !enabled;
      else {
        $("imageInput").disabled = !enabled;
        $("openSample").disabled = !enabled;
        $("dropZone").classList.toggle("disabled", !enabled);
      }
    },
    showSuccess(shown) {
      state.success = shown;
      $("success").hidden = !shown;
    },
    setField(name, text) {
      state.fields[name] = text;
      $(name).textContent = text;
    },
    setTitle(title) {
      state.title = title;
      if (state.titles[state.titles.length - 1] !== title) state.titles.push(title);
      document.title = title;
      $("title").textContent = title;
    },
    setStatus(text) {
      state.status = text;
      if (state.statusSeen[state.statusSeen.length - 1] !== text) state.statusSeen.push(text);
      $("status").textContent = text;
    },
    messageBox(text, caption, failure, details) {
      state.boxes.push({ text, caption, failure, details });
      return showBox(text, caption, failure ? "box failure" : "box", [[words.ok, "ok", () => {}]], details);
    },
    // "No" comes first and has the focus: Enter changes nothing.
    question(text, caption) {
      state.boxes.push({ text, caption, question: true });
      const number = nextBox;
      return showBox(text, caption, "box question", [
        [words.no, "no", () => {}], [words.yes, "yes", () => answeredYes.add(number)]]);
    },
    answer: (number) => answeredYes.delete(number),
    boxOpen: (number) => !!document.querySelector(`#boxes [data-box="${number}"]`),
    waitCursor(shown) { document.body.classList.toggle("waiting", shown); },
    closeMessageBox: closeTopBox,
    // The run's events. A state after an end starts the next run.
    runState(code) {
      if (state.ended) state.ended = null;
      state.run = code;
      state.phases.push(code);
    },
    runPercent(percent) { state.percents.push(percent); },
    runTimeLeft(seconds) { state.timesLeft.push(seconds); },
    runRetry(retry) { state.retries.push(retry); },
    runEnded(end) {
      state.run = "";
      state.ended = end;
    },
  };

  // A text for a call of the module, made while a pump may be suspended (it
  // goes straight to the export, not through ccall). What the module answers
  // with comes as JSON (web/PageMessages.h).
  function withString(text, call) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const pointer = Module._malloc(size);
    Module.stringToUTF8(text, pointer, size);
    try { return call(pointer); } finally { Module._free(pointer); }
  }

  // One call into the module may be suspended at a time: the pump runs
  // everything that was posted, and runs again when more came meanwhile.
  let pumping = false;
  let again = false;
  async function pump() {
    if (pumping) { again = true; return; }
    pumping = true;
    try {
      do {
        again = false;
        await Module.ccall("zarvo_pump", null, [], [], { async: true });
      } while (again);
    } catch (error) {
      state.error = String(error);
      throw error;
    } finally {
      pumping = false;
    }
  }
  function post(call) { call(); pump(); }

  // From the module's tables (zarvo_describe): {identities, labels, tryWith}.
  let described = { identities: [], labels: {}, tryWith: "" };
  const filtersOf = (rows) => rows.map((row) => ({ vendorId: row.vendorId, productId: row.productId }));

  async function openFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try { Module.FS.mkdir("/images"); } catch (error) { /* made before */ }
    const path = `/images/${file.name.replace(/[\/\\]/g, "_")}`;
    Module.FS.writeFile(path, bytes);
    post(() => withString(path, (pointer) => Module._zarvo_open(pointer)));
  }

  // Each element's text is that of the dialog's control it names.
  function showLabels() {
    for (const element of document.querySelectorAll("[data-label]")) {
      const text = described.labels[element.dataset.label];
      if (text === undefined) throw new Error(`the dialog has no control ${element.dataset.label} with a text`);
      element.textContent = text;
    }
  }

  function knownPresent() {
    return Module.zarvoHid.enumerate().some((device) => described.identities.some((row) =>
      row.vendorId === device.vendorId && row.productId === device.productId));
  }

  // The samples the page carries (as the build lists them), the one that
  // fits the simulated identity chosen.
  async function listSamples(identity) {
    const response = await fetch("samples/index.json");
    const names = response.ok ? await response.json() : [];
    const fitting = described.identities.find((row) => row.name === identity)?.sample;
    for (const name of names) $("sample").append(new Option(name, name, false, name === fitting));
  }

  function tick() {
    post(() => Module._zarvo_tick());
    if (!simulate) {
      // While the run waits for the loader, which is a new device that the
      // page may not use yet: the user grants it once.
      const waiting = state.run === "waiting" && !knownPresent();
      $("connectLoader").hidden = !waiting;
    }
  }

  async function boot() {
    for (const name of ["connect", "connectLoader", "trySimulated", "openSample"]) $(name).textContent = words[name];
    $("dropText").textContent = words.drop;
    Module = await createZarvoModule({});
    Module.zarvoUi = ui;
    window.zarvoPage.module = Module;
    described = Module.zarvoTake(Module._zarvo_describe());
    showLabels();

    const hasWebHid = Module.zarvoHid.available();
    if (!simulate && !hasWebHid) {
      $("noWebHid").textContent = words.noWebHid;
      $("noWebHid").hidden = false;
    }
    if (simulate) {
      $("mode").textContent = words.simulated(simulate);
      $("trySimulated").hidden = true;
      $("samplePicker").hidden = false;
    } else if (hasWebHid) {
      $("mode").textContent = words.webHid;
      $("connect").hidden = false;
      await Module.zarvoHid.start();
    }

    const started = Module.zarvoTake(withString(simulate, (kindPointer) =>
      withString(language, (languagePointer) => Module._zarvo_start(kindPointer, virtualTime ? 1 : 0, languagePointer))));
    if (!started.started) {
      state.error = `unknown simulated controller ${simulate}`;
      $("mode").textContent = state.error;
      return;
    }
    pump();
    setInterval(tick, virtualTime ? 20 : 100);
    if (started.simulated) await listSamples(started.simulated);
    state.ready = true;
  }

  window.zarvoPage = { state, words, module: null };

  $("update").addEventListener("click", () => post(() => Module._zarvo_update()));
  $("imageInput").addEventListener("change", (event) => {
    if (event.target.files.length) openFile(event.target.files[0]);
    event.target.value = "";
  });
  const drop = $("dropZone");
  drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    if (state.buttons.open && event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
  });
  $("openSample").addEventListener("click", async () => {
    const name = $("sample").value;
    const response = await fetch(`samples/${name}`);
    openFile(new File([await response.arrayBuffer()], name));
  });
  $("trySimulated").addEventListener("click", () => {
    location.search = `?simulate=${encodeURIComponent(described.tryWith)}`;
  });
  $("connect").addEventListener("click", async () => {
    try {
      await Module.zarvoHid.request(filtersOf(described.identities));
    } catch (error) { state.error = String(error); }
  });
  $("connectLoader").addEventListener("click", async () => {
    try {
      await Module.zarvoHid.request(filtersOf(described.identities.filter((row) => row.mode !== "application")));
    } catch (error) { state.error = String(error); }
  });

  boot().catch((error) => { state.error = String(error); $("mode").textContent = state.error; });
})();
