// The one message-box service.
#include "platform/ui/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/win_text.h"

namespace ui {
namespace {

struct Service {
  std::mutex mutex;
  MessageBoxHandler handler;
  std::function<void(std::u16string_view)> sink;
};

Service& S() {
  static auto* s = new Service;
  return *s;
}

const char16_t* ButtonName(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"Abort";
    case IDRETRY: return u"Retry";
    case IDIGNORE: return u"Ignore";
    case IDYES: return u"Yes";
    case IDNO: return u"No";
    default: return u"?";
  }
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(S().mutex);
  MessageBoxHandler old = std::move(S().handler);
  S().handler = std::move(handler);
  return old;
}

void SetUnattendedLogSink(std::function<void(std::u16string_view)> sink) {
  std::lock_guard lock(S().mutex);
  S().sink = std::move(sink);
}

int DefaultButton(UINT flags) {
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},     {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
  };
  UINT type = flags & MB_TYPEMASK;
  if (type > 5) type = 0;
  UINT which = (flags & MB_DEFMASK) >> 8;
  if (which > 2) which = 0;
  return kButtons[type][which];
}

std::u16string UnattendedLine(const MessageBoxRequest& request, int answer) {
  return u"[MessageBox] " + request.caption + u": " + request.text + u" -> " + ButtonName(answer);
}

}  // namespace ui

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  ui::MessageBoxRequest request{owner, std::u16string(caption ? win::View(caption) : std::u16string_view(u"Error")),
                                std::u16string(win::View(text)), type};
  ui::MessageBoxHandler handler;
  std::function<void(std::u16string_view)> sink;
  {
    std::lock_guard lock(ui::S().mutex);
    handler = ui::S().handler;
    sink = ui::S().sink;
  }
  if (handler) return handler(request);
  // No display: the unattended answer.
  int answer = ui::DefaultButton(type);
  std::u16string line = ui::UnattendedLine(request, answer);
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", win::Utf16ToUtf8(line).c_str());
  }
  return answer;
}
