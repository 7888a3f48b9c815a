#pragma once
// A window that shows nothing and keeps the version text a query shows: for
// a version query of a dialog that no one sees.
#include <string>

#include "app/UpdateDlg.h"
#include "ui/WindowOps.h"

namespace zarvo {

class CVersionCapture final : public IWindowOps {
 public:
  std::string version;
  void SetProgress(int) override {}
  void EnableButton(Button, bool) override {}
  void ShowSuccessLabel(bool) override {}
  void SetEditText(Edit edit, const std::string& text) override {
    if (edit == Edit::DeviceVersion) version = text;
  }
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string&, const std::string&) override {}
};

// A dialog no one sees on one interface of a controller of a known kind, for
// its version query: a state of its own, so that one query's flags never
// leak into the next; its port names its lock.
struct CHiddenVersionQuery {
  CVersionCapture window;
  CNoFileChooser chooser;
  CUpdateDlg dlg;
  CHiddenVersionQuery(IHidBackend& backend, IClock& clock, const HidInterfaceInfo& device, DeviceKind kind)
      : dlg(backend, clock, window, chooser) {
    dlg.Channel().UseInterface(device);
    dlg.State().DeviceKind.SetOnly(kind);
  }
};

}  // namespace zarvo
