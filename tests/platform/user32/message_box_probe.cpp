// Shows one message box on the X display and prints the button that
// answered it: message_box_probe FLAGS TEXT (FLAGS in hex; the caption is
// "Keystone Local Backup").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel32/win_text.h"
#include "platform/user32/display.h"
#include "platform/user32/message_box.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FLAGS TEXT\n", argv[0]);
    return 2;
  }
  if (!ui::ConnectDisplay()) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const UINT flags = UINT(std::strtoul(argv[1], nullptr, 16));
  const std::u16string text = win::Utf8ToUtf16(argv[2]);
  std::printf("%d\n", MessageBoxW(nullptr, text.c_str(), u"Keystone Local Backup", flags));
  return 0;
}
