#pragma once
// Message boxes. MessageBoxW (and the framework's AfxMessageBox) all go
// through one service. On a display, or when a WH_CBT hook watches the
// windows, the box is a window of its own that a click on a button ends;
// with neither, which is the unattended run, the box is written to the
// unattended log sink and answered with its default button, so an
// automatic run never waits for a click.
#include <functional>
#include <string>
#include <string_view>

#include "platform/user32/win_user.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
inline int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return MessageBoxW(owner, text, caption, type);
}

namespace ui {

struct MessageBoxRequest {
  HWND owner;
  std::u16string caption;
  std::u16string text;
  UINT flags;
};

// Where unattended boxes are written (the application installs its program
// log); with no sink they go to stderr.
void SetUnattendedLogSink(std::function<void(std::u16string_view)> sink);

// The button a box of these flags answers by default (MB_DEFBUTTONn of the
// buttons MB_TYPEMASK names).
int DefaultButton(UINT flags);

// The line an unattended box writes to the sink.
std::u16string UnattendedLine(const MessageBoxRequest& request, int answer);

}  // namespace ui
