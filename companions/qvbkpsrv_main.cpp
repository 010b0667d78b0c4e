// QVBKPSRV.EXE: the scheduling service program (see schedule_service.h).
#include <string>
#include <vector>

#include "companions/schedule_service.h"
#include "platform/kernel32/win_text.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win::Utf8ToUtf16(argv[i]));
  return companions::ScheduleServiceMain(args);
}
