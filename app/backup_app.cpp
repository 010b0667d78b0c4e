#include "app/backup_app.h"

#include <cstdio>

#include "app/companion_libraries.h"
#include "app/hover_button.h"
#include "app/main_dialog.h"
#include "app/program_log.h"
#include "app/startup.h"
#include "platform/kernel32/win_library.h"
#include "platform/user32/display.h"
#include "platform/user32/message_box.h"

BEGIN_MESSAGE_MAP(CMorvaBackuptbApp, CWinApp)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CMorvaBackuptbApp::CMorvaBackuptbApp() : CWinApp(app::kCaption) {}

BOOL CMorvaBackuptbApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  AfxEnableControlContainer();

  const std::u16string resources = app::ProgramFolder() + u"\\qvbkpres.dll";
  if (resources.size() <= 259) m_hResources = LoadLibraryW(resources.c_str());
  app::SetResourceLibrary(m_hResources);
  SetRegistryKey(u"Local AppWizard-Generated Applications");

  // A box shown while nobody can answer it (the unattended run) goes to the
  // program log with the answer it was given.
  ui::SetUnattendedLogSink([](std::u16string_view line) { app::WriteProgramLog(line); });

  const bool automatic = app::IsAutomaticSwitch(m_lpCmdLine ? m_lpCmdLine : u"");
  // The window needs a screen; the unattended run never opens one.
  if (!automatic && !ui::ConnectDisplay()) {
    std::fprintf(stderr,
                 "qvarcbkp: the interactive window needs a display (DISPLAY is unset or cannot be opened); "
                 "use /A for an unattended backup run\n");
    app::WriteProgramLog(u"The interactive window needs a display; exiting");
    m_exitStatus = app::kExitNotBackedUp;
    return FALSE;
  }

  CMorvaBackuptbDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
