#pragma once
// The clipboard of the machine: one per process here, opened by one window
// (or task, for a null window) at a time. Data handed to it with
// SetClipboardData is a block of GlobalAlloc that the clipboard then owns
// and frees when it is emptied.
#include "platform/kernel32/win_memory.h"
#include "platform/user32/win_user.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// FALSE (ERROR_ACCESS_DENIED) while another window has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block it holds; only while open.
BOOL EmptyClipboard();
// Null (and the block stays the caller's) when the clipboard is not open by
// this caller, or the block is not one of GlobalAlloc.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Only while open; null when the format is not held.
HANDLE GetClipboardData(UINT format);
