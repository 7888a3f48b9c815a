// The diagnostic lines on Windows reach the debugger output whether or not
// --verbose was given, as UTF-16, each with its own line break.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/DebugOutput.h"
#include "hid/win32/Win32.h"

namespace zarvo {
namespace {

// What a debug-output viewer reads when no debugger is attached: the system
// copies each line into a shared buffer once the viewer says it is free.
class CDebugBufferViewer {
 public:
  CDebugBufferViewer()
      : m_BufferReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
        m_DataReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
        m_Mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"DBWIN_BUFFER")),
        m_View(m_Mapping ? static_cast<const char*>(MapViewOfFile(m_Mapping, FILE_MAP_READ, 0, 0, kSize)) : nullptr) {}
  ~CDebugBufferViewer() {
    if (m_View) UnmapViewOfFile(m_View);
    for (HANDLE handle : {m_Mapping, m_DataReady, m_BufferReady})
      if (handle) CloseHandle(handle);
  }
  CDebugBufferViewer(const CDebugBufferViewer&) = delete;
  CDebugBufferViewer& operator=(const CDebugBufferViewer&) = delete;
  bool Ready() const { return m_BufferReady && m_DataReady && m_View; }

  // The text that this process put in the buffer while write ran.
  std::optional<std::string> Catch(const std::function<void()>& write) {
    SetEvent(m_BufferReady);
    write();
    // The system has set it before the call returned; the bound is for a failure.
    if (WaitForSingleObject(m_DataReady, 1000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD process = 0;
    std::memcpy(&process, m_View, sizeof process);
    if (process != GetCurrentProcessId()) return std::nullopt;
    return std::string(m_View + sizeof process);
  }

 private:
  static constexpr DWORD kSize = 4096;
  HANDLE m_BufferReady;
  HANDLE m_DataReady;
  HANDLE m_Mapping;
  const char* m_View;
};

// As the system hands a line to a viewer: in the ANSI code page.
std::string AnsiOf(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

TEST(WinDebugOutput, EveryLineReachesTheDebuggerWithItsOwnBreak) {
  SetDebugEnabled(false);  // the window program is usually started without --verbose
  std::vector<std::wstring> handed;
  SetDebugSinkForTest([&](const std::wstring& line) { handed.push_back(line); });
  CDebugBufferViewer viewer;
  ASSERT_TRUE(viewer.Ready());

  struct Row {
    const char* line;
    std::wstring handed;
  };
  const Row rows[] = {
      // Two lines that must not run together: the title has no break of its own.
      {"Zarvo v1.02", L"Zarvo v1.02\n"},
      {"m_DevicePath:\\\\?\\hid#vid_7a03&pid_4102\n", L"m_DevicePath:\\\\?\\hid#vid_7a03&pid_4102\n"},
      {"\xE5\x9B\xBA\xE4\xBB\xB6 v1.02\n", L"\u56FA\u4EF6 v1.02\n"},  // UTF-8 in, UTF-16 out
      {"", L"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(viewer.Catch([&] { DebugOutput(row.line); }), AnsiOf(row.handed));
  }
  std::vector<std::wstring> expected;
  for (const Row& row : rows) expected.push_back(row.handed);
  EXPECT_EQ(handed, expected);

  SetDebugSinkForTest({});
  EXPECT_EQ(viewer.Catch([] { DebugOutput("after the hook\n"); }), "after the hook\n");
  EXPECT_EQ(handed.size(), std::size(rows));
}

}  // namespace
}  // namespace zarvo
