#include "win/TaskbarProgress.h"

namespace zarvo {
namespace {

constexpr ULONGLONG kWhole = 1000;

class CSystemTaskbarButton final : public ITaskbarButton {
 public:
  CSystemTaskbarButton(ITaskbarList3* list, HWND window) : m_List(list), m_Window(window) {}
  ~CSystemTaskbarButton() override { m_List->Release(); }
  CSystemTaskbarButton(const CSystemTaskbarButton&) = delete;
  CSystemTaskbarButton& operator=(const CSystemTaskbarButton&) = delete;
  void SetState(TBPFLAG state) override { m_List->SetProgressState(m_Window, state); }
  void SetValue(ULONGLONG done, ULONGLONG total) override { m_List->SetProgressValue(m_Window, done, total); }

 private:
  ITaskbarList3* m_List;
  HWND m_Window;
};

}  // namespace

std::unique_ptr<ITaskbarButton> MakeSystemTaskbarButton(HWND window) {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      !list)
    return nullptr;
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  return std::make_unique<CSystemTaskbarButton>(list, window);
}

void CTaskbarProgress::SetButton(ITaskbarButton* button) {
  m_Button = button;
  if (!m_Button) return;
  m_Button->SetState(m_State);
  if (m_State == TBPF_NORMAL || m_State == TBPF_ERROR) m_Button->SetValue(static_cast<ULONGLONG>(m_PerMille), kWhole);
}

void CTaskbarProgress::OnState(RunState state) {
  // A failed run keeps the error colour until it has ended.
  if (m_State == TBPF_ERROR) return;
  switch (state) {
    case RunState::Verifying:
    case RunState::Finishing:
      // Everything has been written.
      OnProgress(static_cast<int>(kWhole));
      return;
    case RunState::Writing:
      if (m_State != TBPF_NORMAL) {
        Show(TBPF_NORMAL);
        if (m_Button) m_Button->SetValue(static_cast<ULONGLONG>(m_PerMille), kWhole);
      }
      return;
    case RunState::Idle:
      return;
    default:
      // Checking, the switch, the waits, the erase: under way, no share to show.
      m_PerMille = 0;
      Show(TBPF_INDETERMINATE);
      return;
  }
}

void CTaskbarProgress::OnProgress(int perMille) {
  if (m_State == TBPF_ERROR || perMille == m_PerMille) return;
  m_PerMille = perMille;
  if (m_State != TBPF_NORMAL) Show(TBPF_NORMAL);
  if (m_Button) m_Button->SetValue(static_cast<ULONGLONG>(m_PerMille), kWhole);
}

void CTaskbarProgress::OnFailureShown() {
  // A failure box outside a run (a file that cannot be read) is no run's end.
  if (m_State == TBPF_NOPROGRESS) return;
  Show(TBPF_ERROR);
  // The bar stays as far as it came, in red; an empty one fills.
  if (m_Button) m_Button->SetValue(m_PerMille == 0 ? kWhole : static_cast<ULONGLONG>(m_PerMille), kWhole);
}

void CTaskbarProgress::OnRunEnded() {
  m_PerMille = 0;
  Show(TBPF_NOPROGRESS);
}

void CTaskbarProgress::Show(TBPFLAG state) {
  if (state == m_State) return;
  m_State = state;
  if (m_Button) m_Button->SetState(state);
}

}  // namespace zarvo
