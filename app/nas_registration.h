#pragma once
// NAS registration: the dialog that stores the NAS user, e-mail and server
// address and registers the machine with the NAS registration endpoint by
// one JSON POST. The endpoint and its credentials are settings of [WebAPI]
// in qvarc.ini: `NasRegHost` ("host" or "host:port"; empty: no request),
// `NasRegUser` (default "QVAV") and `NasRegPassword` (default "KLMN/6.3").
#include <string>

#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kNasRegistrationTemplate = 108;

// The text as a JSON string's contents: quotes, backslashes and control
// characters escaped, the rest UTF-8.
std::string JsonEscape(std::u16string_view text);

// The Windows name sent as `Os`: ProductName of the local machine, else the
// name of the reported version, else empty.
std::u16string WindowsName();

// The names the dialog proposes and the request sends, each queried with
// room for 100 characters.
std::u16string ComputerNameForNas();
std::u16string UserNameForNas();

// The registration: 1 registered, 2 refused by the endpoint, 0 anything
// else. Writes [NAS] RegDone for a refusal and a failed send (Save writes
// "YES" itself for 1).
int RegisterNas(const std::u16string& mainIni);

}  // namespace app

class CNASREG : public CDialog {
 public:
  explicit CNASREG(CWnd* parent = nullptr);

  std::u16string m_iniPath;  // set by the opener

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnSave();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

 private:
  CString m_user;   // 1000
  CString m_email;  // 1001
  CString m_ip;     // 1083
  CBrush m_whiteBrush;
};
