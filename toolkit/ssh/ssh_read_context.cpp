/*
 * Ends the record of one wait by dropping its borrowed channel and handler pointers and freeing
 * the returned payload.
 */
#include "toolkit/ssh/ssh_read_context.h"

SshReadContext::~SshReadContext() {
  m_pChannel = nullptr;
  m_pHandler = nullptr;
  m_dbReturnPayload.clearAndFree();
}
