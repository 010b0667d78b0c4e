// The names of SSH message numbers in logs.
#include "toolkit/core/char_builder.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Pairs a message number with its log name; msgTypeName takes the first row whose number fits, so
// a second row for the same number would have no effect.
struct MsgName {
  std::uint32_t number;
  const char* name;
};

// 30, 31 and 60 stand for more than one message: they get these names.
const MsgName kMsgNames[] = {
    {1, "DISCONNECT"},
    {2, "IGNORE"},
    {3, "UNIMPLEMENTED"},
    {4, "DEBUG"},
    {5, "SERVICE_REQUEST"},
    {6, "SERVICE_ACCEPT"},
    {20, "KEXINIT"},
    {21, "NEWKEYS"},
    {30, "KEXDH_INIT"},
    {31, "KEX_DH_GEX_GROUP/KEXDH_REPLY"},
    {32, "KEX_DH_GEX_INIT"},
    {33, "KEX_DH_GEX_REPLY"},
    {50, "USERAUTH_REQUEST"},
    {51, "USERAUTH_FAILURE"},
    {52, "USERAUTH_SUCCESS"},
    {53, "USERAUTH_BANNER"},
    {60, "USERAUTH_PK_OK"},
    {61, "USERAUTH_INFO_RESPONSE"},
    {80, "GLOBAL_REQUEST"},
    {81, "REQUEST_SUCCESS"},
    {82, "REQUEST_FAILURE"},
    {90, "CHANNEL_OPEN"},
    {91, "CHANNEL_OPEN_CONFIRMATION"},
    {92, "CHANNEL_OPEN_FAILURE"},
    {93, "CHANNEL_WINDOW_ADJUST"},
    {94, "CHANNEL_DATA"},
    {95, "CHANNEL_EXTENDED_DATA"},
    {96, "CHANNEL_EOF"},
    {97, "CHANNEL_CLOSE"},
    {98, "CHANNEL_REQUEST"},
    {99, "CHANNEL_SUCCESS"},
    {100, "CHANNEL_FAILURE"},
};

}  // namespace

// Looks at the number alone, without the exchange it belongs to. A keyboard-interactive info
// request, also number 60, is therefore named USERAUTH_PK_OK.
void SshTransport::msgTypeName(std::uint32_t msgType, CharBuilder& out) {
  out.clear();
  for (const MsgName& row : kMsgNames)
    if (row.number == msgType) {
      out.append(row.name);
      return;
    }
  // A number without a row is written in decimal, for example 7 as "7", so the log still
  // identifies the message.
  out.appendUInt(msgType);
}
