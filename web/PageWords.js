// The page's own words in the user's language. Each English message is its
// key in the catalogue that every face shares (po/); the build writes the
// translations of the page's messages into PageCatalogue.js, which the page
// loads before this script. A message names its variable parts, as the
// core's do ("{seconds} s left"), so that a translation may move them. The
// dialog's texts (the run's status line, the boxes) come from the module in
// the user's language; its fixed labels come from the module in English, as
// the window has them, and another language gives the page's own words for
// them (by control name).
window.zarvoPageWordsFor = function (language) {
  "use strict";
  const translations = (window.zarvoPageCatalogue || {})[language] || {};
  // "{name}" replaced by args[name] in one pass, so that a value is never
  // read as a placeholder itself; names without an argument stay.
  function Tr(message, args = {}) {
    const text = Object.hasOwn(translations, message) ? translations[message] : message;
    return text.replace(/\{([a-z][A-Za-z0-9]*)\}/g, (all, name) => (Object.hasOwn(args, name) ? String(args[name]) : all));
  }
  const english = !Object.hasOwn(window.zarvoPageCatalogue || {}, language);
  return {
    lang: english ? "en" : language.replace("_", "-"),
    labels: english ? null : { // null: the window's own
      fileNameLabel: Tr("Firmware file:"),
      crcLabel: Tr("Firmware CRC32:"),
      imageVersionLabel: Tr("Firmware version:"),
      deviceVersionLabel: Tr("Controller version:"),
      tipLabel: Tr("Tips:\n1. Disconnect the NS console before updating.\n2. Connect to the computer with a USB cable."),
      updateButton: Tr("Update"),
      successLabel: Tr("Updated successfully!"),
    },
    connect: Tr("Connect"),
    connectLoader: Tr("Connect the controller in update mode"),
    grantWhy: Tr("The controller has restarted in its update mode. To the browser that is a new USB device, so it asks once more whether this page may use it: press the button and choose the controller in the list."),
    grantMissed: Tr("The controller is waiting in its update mode, but the browser did not let this page see it in time. Press \u201cConnect\u201d and choose it in the list: \u201cUpdate\u201d then goes on from there."),
    timeLeft: (seconds) => Tr("{seconds} s left", { seconds }),
    trySimulated: Tr("Try without a controller"),
    identity: Tr("Simulated controller"),
    openSample: Tr("Open sample"),
    sample: Tr("Sample image"),
    drop: Tr("Drop a firmware image (.dat) here, or click to choose one"),
    simulated: (kind) => Tr("Simulated {kind} controller (no hardware needed)", { kind }),
    webHid: Tr("USB controllers through WebHID"),
    noWebHid: Tr("This browser cannot reach USB controllers (it has no WebHID). Use Google Chrome, Microsoft Edge or Opera on a computer."),
    insecure: Tr("This page reaches USB controllers only over a secure connection: open this page over https (or from localhost on this computer)."),
    fileUrl: Tr("This page cannot run from a file on disk: put its folder on a web server and open it over https (or from localhost)."),
    frame: Tr("This page is shown inside another site, which may not let it use USB controllers: open it in a tab of its own."),
    noStart: (reason) => Tr("The page could not start ({reason}): reload it, or open it in an up-to-date Chrome, Edge or Opera.", { reason }),
    brokeOff: (reason) => Tr("The page stopped working ({reason}). If an update was going on, do not unplug the controller: reload the page and press \u201cUpdate\u201d again.", { reason }),
    chooserEmpty: Tr("No controller was chosen. Plug the controller in by USB, press \u201cConnect\u201d and choose it in the list."),
    noController: Tr("No controller is connected to this page yet: plug it in by USB and press \u201cConnect\u201d."),
    doNotUnplug: Tr("Do not unplug the controller or leave this page until the update has ended."),
    progress: Tr("Progress of the update"),
    phases: {
      checking: Tr("Checking the image against the controller"),
      switching: Tr("Asking the controller into its update mode"),
      waiting: Tr("Waiting for the controller in its update mode"),
      erasing: Tr("Erasing"),
      writing: Tr("Writing"),
      verifying: Tr("Checking what was written"),
      finishing: Tr("Finishing"),
      restarting: Tr("Waiting for the controller to restart"),
      confirming: Tr("Asking the controller its version"),
    },
    retries: (count) => (count === 1 ? Tr("1 chunk sent again") : Tr("{count} chunks sent again", { count })),
    confirmed: (version) => Tr("Done: the controller now reports {version}.", { version }),
    notConfirmed: (version) => (version ? Tr("Written, but not confirmed: the controller reports {version}.", { version })
      : Tr("Written, but not confirmed: the controller did not come back.")),
    ok: Tr("OK"),
    details: Tr("Details"),
    yes: Tr("Yes"),
    no: Tr("No"),
  };
};
