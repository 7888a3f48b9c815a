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
  const words = window.zarvoPageWordsFor(chinese ? "zh_CN" : "en");
  document.documentElement.lang = words.lang;

  // What the page shows, for people and for the tests. The run's part is
  // only what the module's events told: run (the state it is in), phases
  // (each state entered), percents, timesLeft (seconds), retries, ended (the
  // end: code, reason, confirmed, version, holds, chain), status (the line
  // under the bar) and statusSeen. problem: why the page cannot work here
  // (a key of the words), notice: the page's hint of what to do next.
  const state = {
    ready: false, progress: 0, progressSeen: [], run: "", phases: [], percents: [], timesLeft: [], retries: [],
    ended: null, status: "", statusSeen: [], boxes: [], success: false,
    title: "", titles: [], buttons: { update: false, open: true }, fields: {}, error: "",
    problem: "", notice: "", changesController: false, grantMissed: false, readyAt: 0,
  };
  let Module = null;
  const endStates = new Set(["confirmed", "not-confirmed", "refused", "failed", "stopped"]);

  // The rest of the page takes no input while a box is open.
  function setPageInert(inert) {
    for (const part of document.querySelectorAll("body > :not(#boxes):not(script)")) part.inert = inert;
  }

  // A closed box lets the module's call that showed it go on; the focus goes
  // back where it was.
  function closeBox(box) {
    box.remove();
    const boxes = $("boxes");
    setPageInert(!!boxes.lastElementChild);
    if (boxes.lastElementChild) boxes.lastElementChild.querySelector("button").focus();
    else if (box.zarvoFocusBefore && box.zarvoFocusBefore.isConnected) box.zarvoFocusBefore.focus();
    if (Module && Module.zarvoWake) Module.zarvoWake();
  }
  function closeTopBox() {
    const boxes = $("boxes");
    if (boxes.lastElementChild) closeBox(boxes.lastElementChild);
  }
  let nextBox = 1;
  // The "Yes" answers of closed questions, by box number.
  const answeredYes = new Set();

  // A modal box in the page; buttons: [label, name, on click] in order, the
  // first focused and the one that Escape presses; details, if any, in a
  // part that the user opens. Tab stays inside the box.
  function showBox(text, caption, className, buttons, details = "") {
    const number = nextBox++;
    const box = document.createElement("div");
    box.dataset.box = number;
    box.className = className;
    box.zarvoFocusBefore = document.activeElement;
    const inner = document.createElement("div");
    inner.setAttribute("role", "alertdialog");
    inner.setAttribute("aria-modal", "true");
    inner.setAttribute("aria-labelledby", `box${number}Caption`);
    inner.setAttribute("aria-describedby", `box${number}Text`);
    const heading = document.createElement("h2");
    heading.id = `box${number}Caption`;
    heading.textContent = caption;
    const body = document.createElement("p");
    body.id = `box${number}Text`;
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
    box.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        made[0].click();
      } else if (event.key === "Tab") {
        const stops = [...inner.querySelectorAll("button, summary")];
        const at = stops.indexOf(document.activeElement);
        const next = (at + (event.shiftKey ? -1 : 1) + stops.length) % stops.length;
        event.preventDefault();
        stops[next].focus();
      }
    });
    $("boxes").append(box);
    setPageInert(true);
    made[0].focus();
    return number;
  }

  // The page's grant step for the loader: shown while the run waits for it
  // and the page may not see it yet; whether it was showing when the run
  // ended tells the page that the wait ran out on the grant, not on the
  // controller.
  let grantShown = false;
  function showGrantStep(shown) {
    grantShown = shown;
    $("grantStep").hidden = !shown;
  }

  // The bar shows the run's own percentage, and the whole bar at a confirmed end.
  function showBar(percent) {
    $("progress").value = percent;
    $("percent").textContent = `${percent} %`;
  }

  function showPhase(code, extra = "") {
    const phase = words.phases[code] || "";
    $("phase").textContent = phase && extra ? `${phase} \u2014 ${extra}` : phase;
  }

  const ui = {
    // The dialog's bar, kept for the tests; the page's bar shows the run's percentage.
    setProgress(position) {
      state.progress = position;
      if (state.progressSeen[state.progressSeen.length - 1] !== position) state.progressSeen.push(position);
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
    // A run whose wait for the loader fails while the page's grant step is
    // up ran out of time on the grant, not on the controller, which reached
    // its update mode: the page says so, and the dialog's own sentence goes
    // into the details.
    messageBox(text, caption, failure, details) {
      if (failure && grantShown && state.run === "waiting") {
        state.grantMissed = true;
        details = `${text.trim()}\n\n${details}`;
        text = words.grantMissed;
      }
      state.boxes.push({ text, caption, failure, details });
      return showBox(text, caption, failure ? "box failure" : "box", [[words.ok, "ok", () => {}]], details);
    },
    // "No" comes first and has the focus: Enter (and Escape) change nothing.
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
      if (state.ended) {
        state.ended = null;
        state.retries = [];
      }
      if (state.phases.length === 0 || endStates.has(state.phases.at(-1))) {
        showBar(0);
        $("final").hidden = true;
        $("retries").textContent = "";
        state.grantMissed = false;
      }
      if (code !== "waiting") showGrantStep(false);
      state.run = code;
      state.phases.push(code);
      showPhase(code);
      showLeaving();
    },
    runPercent(percent) {
      state.percents.push(percent);
      showBar(percent);
      showPhase(state.run, `${percent} %`);
    },
    runTimeLeft(seconds) {
      state.timesLeft.push(seconds);
      showPhase(state.run, words.timeLeft(seconds));
      $("grantTimeLeft").textContent = words.timeLeft(seconds);
    },
    runRetry(retry) {
      state.retries.push(retry);
      $("retries").textContent = words.retries(state.retries.length);
    },
    runEnded(end) {
      state.run = "";
      state.ended = end;
      showGrantStep(false);
      showPhase("");
      showLeaving();
      // The honest end: the version the controller reports now.
      if (end.confirmed) showBar(100);
      const final = end.confirmed ? words.confirmed(end.version)
        : end.code === "not-confirmed" ? words.notConfirmed(end.version) : "";
      $("final").textContent = final;
      $("final").hidden = !final;
    },
  };

  // While the controller is not in the state it started in (the module
  // says when), the page's buttons that would leave are off, and leaving
  // asks first.
  const changesController = () => !!Module && Module._zarvo_run_changes_controller() === 1;
  function showLeaving() {
    const changes = changesController();
    state.changesController = changes;
    for (const name of ["connect", "trySimulated", "identity"]) $(name).disabled = changes;
    $("doNotUnplug").hidden = !changes;
  }
  window.addEventListener("beforeunload", (event) => {
    if (!changesController()) return;
    event.preventDefault();
    event.returnValue = "";
  });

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
      // The module ended (the page's build catches no exception, so a throw
      // aborts it): nothing it shows means anything any more.
      state.error = String(error);
      showProblem("brokeOff", words.brokeOff(error && error.message ? error.message : String(error)));
      throw error;
    } finally {
      pumping = false;
    }
  }
  function post(call) { call(); pump(); }

  // From the module's tables (zarvo_describe): {identities, labels, tryWith}.
  let described = { identities: [], labels: {}, tryWith: "" };
  const filtersOf = (rows) => rows.map((row) => ({ vendorId: row.vendorId, productId: row.productId }));

  // The file goes into the module's folder of images, which is its working
  // folder: the dialog names it by its own name, as the user knows it.
  async function openFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try { Module.FS.mkdir("/images"); } catch (error) { /* made before */ }
    Module.FS.chdir("/images");
    const name = file.name.replace(/[\/\\]/g, "_");
    Module.FS.writeFile(name, bytes);
    post(() => withString(name, (pointer) => Module._zarvo_open(pointer)));
  }

  // Each element's text is that of the dialog's control it names, or the
  // page's own for it in the user's language.
  function showLabels() {
    for (const element of document.querySelectorAll("[data-label]")) {
      const text = (words.labels || described.labels)[element.dataset.label];
      if (described.labels[element.dataset.label] === undefined || text === undefined)
        throw new Error(`the dialog has no control ${element.dataset.label} with a text`);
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

  // Every identity of the module's table can be tried; the one simulated
  // now, or the usual one, comes first.
  function listIdentities(current) {
    const chosen = current || described.tryWith;
    for (const { name } of described.identities) $("identity").append(new Option(name, name, false, name === chosen));
  }

  // The page's hint under its title: what to do when no controller is there.
  let chooserEmpty = false;
  function showNotice() {
    let notice = "";
    if (knownPresent()) chooserEmpty = false;
    else if (!state.run) notice = state.grantMissed ? "grantMissed" : chooserEmpty ? "chooserEmpty" : "noController";
    state.notice = notice;
    $("notice").textContent = notice ? words[notice] : "";
    // A controller that has gone shows no version of its own any more.
    if (!state.run && !knownPresent()) $("deviceVersion").textContent = "";
  }

  function tick() {
    post(() => Module._zarvo_tick());
    showLeaving();
    if (!simulate && !state.problem) {
      // While the run waits for the loader, which is a new device that the
      // page may not use yet: the user grants it once.
      showGrantStep(state.run === "waiting" && !knownPresent());
      showNotice();
    }
  }

  // Why the page cannot reach a controller here, or "" when it can.
  function problemHere(hasWebHid) {
    if (location.protocol === "file:") return "fileUrl";
    const framed = window.top !== window;
    if (framed && document.featurePolicy && !document.featurePolicy.allowsFeature("hid")) return "frame";
    if (!window.isSecureContext) return "insecure";
    if (!hasWebHid) return "noWebHid";
    return "";
  }

  // One sentence, and no dialog that looks as if it worked.
  function showProblem(key, text = words[key]) {
    state.problem = key;
    $("problem").textContent = text;
    $("problem").hidden = false;
    $("dialog").hidden = true;
    $("connect").hidden = true;
  }

  async function boot() {
    for (const name of ["connect", "connectLoader", "trySimulated", "openSample", "grantWhy"]) $(name).textContent = words[name];
    $("dropText").textContent = words.drop;
    $("doNotUnplug").textContent = words.doNotUnplug;
    $("progress").setAttribute("aria-label", words.progress);
    $("identity").setAttribute("aria-label", words.identity);
    $("sample").setAttribute("aria-label", words.sample);
    // A page from a file cannot even load its module.
    if (location.protocol === "file:") {
      $("identityPicker").hidden = true;
      showProblem("fileUrl");
      return;
    }
    Module = await createZarvoModule({});
    Module.zarvoUi = ui;
    window.zarvoPage.module = Module;
    described = Module.zarvoTake(Module._zarvo_describe());
    showLabels();

    const hasWebHid = Module.zarvoHid.available();
    if (simulate) {
      $("mode").textContent = words.simulated(simulate);
      $("samplePicker").hidden = false;
    } else {
      const problem = problemHere(hasWebHid);
      if (problem) showProblem(problem);
      else {
        $("mode").textContent = words.webHid;
        $("connect").hidden = false;
        try {
          await Module.zarvoHid.start();
        } catch (error) {
          // A frame that the browser does not let use WebHID, found by trying.
          if (error && error.name === "SecurityError") showProblem("frame");
          else throw error;
        }
      }
    }

    const started = Module.zarvoTake(withString(simulate, (kindPointer) =>
      withString(language, (languagePointer) => Module._zarvo_start(kindPointer, virtualTime ? 1 : 0, languagePointer))));
    if (!started.started) {
      state.error = `unknown simulated controller ${simulate}`;
      $("mode").textContent = state.error;
      return;
    }
    listIdentities(started.simulated);
    pump();
    setInterval(tick, virtualTime ? 20 : 100);
    if (started.simulated) await listSamples(started.simulated);
    state.ready = true;
    state.readyAt = performance.now(); // for the page's figures (bench/PageFigures.mjs)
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
    location.search = `?simulate=${encodeURIComponent($("identity").value || described.tryWith)}`;
  });
  // The browser's chooser: a cancel, or a list with nothing to choose, ends
  // with no device.
  async function choose(rows) {
    try {
      const chosen = await Module.zarvoHid.request(filtersOf(rows));
      chooserEmpty = chosen === 0;
    } catch (error) {
      chooserEmpty = true;
      if (!error || error.name !== "NotFoundError") state.error = String(error);
    }
    showNotice();
  }
  $("connect").addEventListener("click", () => choose(described.identities));
  $("connectLoader").addEventListener("click", () => choose(described.identities.filter((row) => row.mode !== "application")));

  if ("serviceWorker" in navigator && window.isSecureContext)
    navigator.serviceWorker.register("sw.js").catch(() => { /* the page works without it, online */ });

  boot().catch((error) => {
    state.error = String(error);
    showProblem("noStart", words.noStart(error && error.message ? error.message : String(error)));
  });
})();
