#pragma once
// The application object: loads the resource library and runs the main
// dialog modally; the process ends when the dialog does.
#include "platform/mfc/mfc.h"

class CMorvaBackuptbApp : public CWinApp {
 public:
  CMorvaBackuptbApp();

  BOOL InitInstance() override;
  int ExitInstance() override { return m_exitStatus; }

  HMODULE resourceLibrary() const { return m_hResources; }

 private:
  HMODULE m_hResources = nullptr;
  int m_exitStatus = 0;

  DECLARE_MESSAGE_MAP()
};
