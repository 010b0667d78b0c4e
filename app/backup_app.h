#pragma once
// The application object: loads the resource library and runs the main
// dialog modally; the process ends when the dialog does.
#include "platform/mfc/mfc.h"

class CMorvaBackuptbApp : public CWinApp {
 public:
  CMorvaBackuptbApp();

  BOOL InitInstance() override;

  HMODULE resourceLibrary() const { return m_hResources; }

 private:
  HMODULE m_hResources = nullptr;

  DECLARE_MESSAGE_MAP()
};
