#pragma once
// A window that shows nothing and keeps the version text a query shows: for
// a version query of a dialog that no one sees.
#include <string>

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

}  // namespace zarvo
