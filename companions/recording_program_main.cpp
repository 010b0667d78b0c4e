// The cloud upload, cloud-account registration, cloud viewer and NAS
// transfer programs: the services they would talk to are not part of this
// system, so each records its start and arguments and ends. KS_PROGRAM_NAME
// is the Windows file name the program stands for.
#include <string>
#include <vector>

#include "companions/schedule_service.h"
#include "platform/kernel32/win_text.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win::Utf8ToUtf16(argv[i]));
  return companions::RecordCompanionStart(u"" KS_PROGRAM_NAME, args) ? 0 : 1;
}
