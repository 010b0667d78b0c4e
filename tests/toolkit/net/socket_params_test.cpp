/*
 * Exercises SocketParams by itself, without a socket: how an abort request is noticed, which
 * result flags count as failures, what gets logged and what a reset keeps. The tests set the flags
 * by hand and read them back through the query methods, or compare the lines a RecordingLog
 * collected. With no monitor given, the abort request comes through the log's abortCurrent field,
 * which one query leaves alone and another consumes.
 */
#include "toolkit/net/socket_params.h"

#include <gtest/gtest.h>

#include "tests/toolkit/io/io_test_helpers.h"

namespace {

using io_test::RecordingLog;

// pollAbort looks without changing anything, while isAborted takes the request: it clears the
// log's mark and records the abort in the parameters.
TEST(SocketParams, AbortChecksWithoutMonitor) {
  SocketParams sp(nullptr);
  RecordingLog log;
  EXPECT_EQ(sp.kind, 1);
  EXPECT_FALSE(sp.pollAbort(&log));
  EXPECT_FALSE(sp.isAsyncCall());
  log.abortCurrent = 1;
  EXPECT_TRUE(sp.pollAbort(&log));
  EXPECT_EQ(log.abortCurrent, 1);  // left set
  EXPECT_FALSE(sp.aborted);
  EXPECT_TRUE(sp.isAborted(&log));
  EXPECT_TRUE(sp.aborted);
  EXPECT_EQ(log.abortCurrent, 0);  // taken
  // The log's mark is already 0 here, so the answer comes from sp.aborted and stays yes until the
  // results are cleared.
  EXPECT_TRUE(sp.isAborted(&log));  // from the flag
  // Through the base class's slot the same.
  SocketParams other(nullptr);
  // Called through a base reference, checkAbort must reach the SocketParams version and set its
  // flag as isAborted does.
  IoParams& base = other;
  log.abortCurrent = 1;
  EXPECT_TRUE(base.checkAbort(&log));
  EXPECT_TRUE(other.aborted);
}

TEST(SocketParams, FailureTestsAndLogLines) {
  // Eight input flags come first, then the three expected answers, then the expected log lines in
  // order.
  struct Case {
    bool timedOut, aborted, fatal, closed, wouldBlock, channelEof, channelClosed, dns;
    bool failure, hard, timedOutOnly;
    std::vector<std::string> lines;
  } cases[] = {
      {false, false, false, false, true, false, false, false, false, false, false,
       {"t=Socket send would block on poll."}},
      {true, false, false, true, false, false, false, false, true, true, false,
       {"t=Socket operation timeout.", "t=Socket connection closed."}},
      {true, false, false, false, false, false, false, false, true, false, true, {"t=Socket operation timeout."}},
      {false, false, false, false, false, true, true, false, false, false, false,
       {"t=SSH channel EOF.", "t=SSH channel closed."}},
      {false, false, false, false, false, false, false, true, true, true, false, {}},
      {false, true, true, false, false, false, false, false, true, true, false,
       {"t=Socket operation aborted by application.", "t=Socket fatal error."}},
  };
  for (const Case& c : cases) {
    SocketParams sp(nullptr);
    sp.timedOutFlag = c.timedOut;
    sp.aborted = c.aborted;
    sp.fatalError = c.fatal;
    sp.connectionClosed = c.closed;
    sp.sendWouldBlock = c.wouldBlock;
    sp.channelEof = c.channelEof;
    sp.channelClosed = c.channelClosed;
    sp.dnsFailed = c.dns;
    // Timeout, abort, fatal error, close and a failed name lookup count as failures; a blocked
    // send and the channel flags do not. A hard failure is any of these except a timeout by
    // itself: timeout alone gives failure but not hard, timeout plus close gives both.
    EXPECT_EQ(sp.hasFailure(), c.failure);
    EXPECT_EQ(sp.hasHardFailure(), c.hard);
    EXPECT_EQ(sp.timedOutOnly(), c.timedOutOnly);
    EXPECT_EQ(sp.timedOut(), c.timedOut);
    EXPECT_EQ(sp.channelEofReceived(), c.channelEof);
    RecordingLog log;
    sp.logSocketResults("t", &log);
    // Compares the whole list, so order and absence count too. A failed name lookup is a failure
    // but has no line here.
    EXPECT_EQ(log.lines, c.lines);
  }
  SocketParams quiet(nullptr);
  quiet.setTimedOut();
  // Silences the timeout line only for logging; the flag itself stays set.
  quiet.reportTimeouts = false;
  RecordingLog log;
  quiet.logSocketResults("t", &log);
  EXPECT_TRUE(log.lines.empty());
}

TEST(SocketParams, ClearResultsKeepsInputs) {
  SocketParams sp(nullptr);
  // Serves only as a distinct address, to see that the pointer survives; it is not a real session.
  int session = 0;
  sp.tlsSessionToResume = reinterpret_cast<TlsSessionInfo*>(&session);
  sp.closeNotifyReceived = true;
  sp.resumeTlsSession = true;
  sp.viaProxy = true;
  sp.connKind = 2;
  sp.connectedPort = 8080;
  sp.proxyResponseHeader.append("HTTP/1.1 200");
  sp.setTimedOut();
  sp.setConnectionClosed();
  sp.fatalError = sp.aborted = sp.dnsFailed = sp.sendWouldBlock = sp.channelEof = sp.channelClosed = true;
  sp.socketErrorClass = 3;
  sp.connectFailReason = kConnectTimeout;
  // Splits the fields in two: outcomes of the last operation go back to zero, while what describes
  // the connection and the TLS session stays for the next one.
  sp.clearResults();
  EXPECT_FALSE(sp.hasFailure());
  EXPECT_FALSE(sp.sendWouldBlock || sp.channelEof || sp.channelClosed);
  EXPECT_EQ(sp.socketErrorClass, 0);
  EXPECT_EQ(sp.connectFailReason, 0);
  EXPECT_TRUE(sp.closeNotifyReceived && sp.resumeTlsSession && sp.viaProxy);
  EXPECT_EQ(sp.tlsSessionToResume, reinterpret_cast<TlsSessionInfo*>(&session));
  EXPECT_EQ(sp.connKind, 2);
  EXPECT_EQ(sp.connectedPort, 8080u);
  EXPECT_STREQ(sp.proxyResponseHeader.getString(), "HTTP/1.1 200");
}

TEST(SocketParams, ConnectFailReasonTexts) {
  EXPECT_STREQ(connectFailReasonText(kConnectDnsTimeout), "DNS timeout");
  EXPECT_STREQ(connectFailReasonText(kConnectServerCertRequirement),
               "App-defined server certificate requirements failure");
  // Null means there is no text, for a defined code such as this as well as for an unknown one
  // such as 101, so a caller has to test the result before printing it.
  EXPECT_EQ(connectFailReasonText(kConnectProxyFailed), nullptr);
  EXPECT_EQ(connectFailReasonText(101), nullptr);
}

}  // namespace
