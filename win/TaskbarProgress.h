#pragma once
// The run on the window's taskbar button: an empty button while nothing
// runs, a moving bar while the run writes (a busy one while it waits or
// erases), the error colour while the failure box of a run is open.
// Everything here runs on the dialog's thread.
#include <memory>

#include "hid/win32/Win32.h"
// After the Windows headers.
#include <shobjidl.h>

#include "update/RunState.h"

namespace zarvo {

// What the taskbar button can show; the system's ITaskbarList3 behind it, or
// a test's recorder.
class ITaskbarButton {
 public:
  virtual ~ITaskbarButton() = default;
  virtual void SetState(TBPFLAG state) = 0;
  virtual void SetValue(ULONGLONG done, ULONGLONG total) = 0;
};

// The button of window through ITaskbarList3, once the system has said that
// the button exists; null where the system offers none (older systems, Wine).
std::unique_ptr<ITaskbarButton> MakeSystemTaskbarButton(HWND window);

class CTaskbarProgress {
 public:
  // The button to show on (null: none, or none any more); it is brought up
  // to date at once.
  void SetButton(ITaskbarButton* button);
  void OnState(RunState state);
  // Per mille of the bytes to write.
  void OnProgress(int perMille);
  // A run's failure box opens: the error colour until the run has ended.
  void OnFailureShown();
  void OnRunEnded();
  TBPFLAG State() const { return m_State; }

 private:
  void Show(TBPFLAG state);

  ITaskbarButton* m_Button = nullptr;
  TBPFLAG m_State = TBPF_NOPROGRESS;
  int m_PerMille = 0;
};

}  // namespace zarvo
