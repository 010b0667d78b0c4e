/*
 * Exercises the life of an SSH channel in a pool that keeps an open list and a closed list. A
 * channel enters the open list, and a sweep takes it out once the server's CLOSE has arrived. It
 * is then either deleted or moved to the closed list, depending on whether our CLOSE was sent,
 * whether it was released and whether somebody still has it checked out. Most checks compare one
 * short string built from lookup results and the channel numbers of both lists, so the order of
 * the calls in a case is part of what it tests. The remaining tests pin the exact XML and log
 * text, the scope-bound holder, and the channel record with its snapshot.
 */
#include "toolkit/ssh/ssh_channel_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/int_array.h"
#include "toolkit/ssh/ssh_channel.h"

namespace {

using io_test::RecordingLog;

// Distinct bits, so a case can combine states, as in kReceivedClose | kSentClose, which is 3.
enum Flags : unsigned {
  kReceivedClose = 1,
  kSentClose = 2,
  kDisconnected = 4,
  kReceivedEof = 8,
};

// Sets the state before the pool sees the channel. The returned pointer is only good until a sweep
// or release deletes the channel, so the cases stop using it at that point.
SshChannel* add(SshChannelPool& pool, std::uint32_t num, unsigned flags = 0) {
  SshChannel* c = createSshChannel();
  c->m_clientChannelNum = num;
  c->m_receivedClose = flags & kReceivedClose;
  c->m_sentClose = flags & kSentClose;
  c->m_disconnected = flags & kDisconnected;
  c->m_receivedEof = flags & kReceivedEof;
  pool.addChannel(c);
  return c;
}

// "open: <nums> closed: <nums>" read from the XML form.
std::string lists(const SshChannelPool& pool) {
  CharBuilder xml;
  pool.channelsToXml(xml);
  const std::string text = xml.getString();
  // The closed element is written even for an empty pool, so the search finds it and the second
  // substr gets a valid start. A closing tag does not match, because it has a slash after the
  // bracket.
  const size_t split = text.find("<closedChannels");
  std::string out = "open:";
  const std::regex num("<channel num=\"(-?\\d+)\"");
  for (int part = 0; part < 2; ++part) {
    const std::string piece = part == 0 ? text.substr(0, split) : text.substr(split);
    // The iterator refers into piece, which is why piece is a named local and not a temporary.
    // Numbers come out in list order, and the optional minus sign in the pattern lets -1 through.
    for (std::sregex_iterator it(piece.begin(), piece.end(), num), end; it != end; ++it) out += " " + (*it)[1].str();
    if (part == 0) out += " closed:";
  }
  return out;
}

// Also takes pointers, which convert to bool: a checkout that found a channel gives "y" and a null
// result gives "n".
std::string yes(bool b) { return b ? "y" : "n"; }

// One scenario: run drives a pool it is handed empty and returns what it saw as text, which must
// equal expected. The name is shown when they differ.
struct PoolCase {
  const char* name;
  std::function<std::string(SshChannelPool&)> run;
  const char* expected;
};

TEST(SshChannelPool, EdgeCases) {
  const PoolCase cases[] = {
      {"-1 is never found",
       [](SshChannelPool& pool) {
         // A channel carrying the "no channel" number really is in the open list, and the listing
         // shows it as -1. The lookups must still refuse that number.
         SshChannel* none = add(pool, kNoSshChannel);
         SshChannelSnapshot snap;
         std::string seen;
         seen += yes(pool.checkoutChannel(-1));
         seen += yes(pool.checkoutOpenChannel(-1));
         seen += yes(pool.checkoutLiveChannel(-1));
         seen += yes(pool.releaseChannel(-1));
         seen += yes(pool.getChannelInfo(-1, snap));
         seen += yes(pool.hasChannel(-1));
         // The last two of the eight letters show that the refused calls left no trace on the
         // channel: no release mark and no checkout.
         seen += yes(none->m_markedForRelease);
         seen += yes(none->m_checkoutCount != 0);
         return seen + " " + lists(pool);
       },
       "nnnnnnnn open: -1 closed:"},
      {"of two with one number the last added wins",
       [](SshChannelPool& pool) {
         add(pool, 5);
         SshChannel* second = add(pool, 5);
         SshChannel* got = pool.checkoutChannel(5);
         // The holder gives the checkout back when the lambda ends, after the comparison has been
         // made.
         SshChannelHolder holder(&pool, got);
         return yes(got == second);
       },
       "y"},
      {"a held closed channel released only goes after it is back",
       [](SshChannelPool& pool) {
         add(pool, 3, kReceivedClose);
         pool.sweepClosedChannels(nullptr);
         std::string seen = lists(pool);
         SshChannel* held = pool.checkoutChannel(3);
         // Release succeeds although the channel is held, but it only sets the pending flag.
         // Deleting here would leave held dangling.
         seen += " released:" + yes(pool.releaseChannel(3));
         seen += " pending:" + yes(held->m_pendingRelease);
         seen += " " + lists(pool);
         // Returning only drops the checkout, so the channel is still listed afterwards. The next
         // sweep deletes it, and held must not be read after that.
         pool.returnChannel(held);
         seen += " back: " + lists(pool);
         pool.sweepClosedChannels(nullptr);
         return seen + " swept: " + lists(pool);
       },
       "open: closed: 3 released:y pending:y open: closed: 3 back: open: closed: 3 swept: open: closed:"},
      {"a released closed channel that nobody holds goes at once",
       [](SshChannelPool& pool) {
         add(pool, 3, kReceivedClose);
         pool.sweepClosedChannels(nullptr);
         // With no checkout outstanding, release deletes from the closed list itself and no
         // further sweep is needed.
         const std::string released = yes(pool.releaseChannel(3));
         return released + " " + lists(pool);
       },
       "y open: closed:"},
      {"the next release takes pending channels of other numbers along",
       [](SshChannelPool& pool) {
         add(pool, 1, kReceivedClose);
         add(pool, 2, kReceivedClose);
         pool.sweepClosedChannels(nullptr);
         SshChannel* held = pool.checkoutChannel(1);
         pool.releaseChannel(1);
         pool.returnChannel(held);
         // Number 9 is unknown, hence the "n", yet the call still clears out channel 1, which was
         // pending and is now back. Channel 2 was never released and stays.
         const std::string released = yes(pool.releaseChannel(9));
         return released + " " + lists(pool);
       },
       "n open: closed: 2"},
      {"CLOSE received, ours sent later: deleted by the sweep after it",
       [](SshChannelPool& pool) {
         SshChannel* c = add(pool, 4, kReceivedClose);
         pool.sweepClosedChannels(nullptr);
         std::string seen = lists(pool);
         // c is still valid here because the first sweep only moved it: our CLOSE had not been
         // sent. With both flags set, the second sweep deletes it.
         c->m_sentClose = true;
         pool.sweepClosedChannels(nullptr);
         return seen + " " + lists(pool);
       },
       "open: closed: 4 open: closed:"},
      {"closed both ways and not held: the sweep deletes it at once",
       [](SshChannelPool& pool) {
         add(pool, 4, kReceivedClose | kSentClose);
         add(pool, 5);
         pool.sweepClosedChannels(nullptr);
         return lists(pool);
       },
       "open: 5 closed:"},
      {"closed both ways but held: moved, and deleted once back",
       [](SshChannelPool& pool) {
         add(pool, 4, kReceivedClose | kSentClose);
         SshChannel* held = pool.checkoutChannel(4);
         // Both CLOSE flags would normally mean deletion in this sweep. The checkout prevents
         // that, so the channel goes to the closed list marked pending, and a sweep after the
         // return removes it.
         pool.sweepClosedChannels(nullptr);
         std::string seen = lists(pool) + " pending:" + yes(held->m_pendingRelease);
         pool.returnChannel(held);
         pool.sweepClosedChannels(nullptr);
         return seen + " " + lists(pool);
       },
       "open: closed: 4 pending:y open: closed:"},
      {"an open channel given up goes when the server's CLOSE comes",
       [](SshChannelPool& pool) {
         SshChannel* c = add(pool, 6);
         // Releasing an open channel reports success and marks it, but leaves it in the open list,
         // since the server has not closed it yet.
         std::string seen = yes(pool.releaseChannel(6));
         seen += yes(c->m_markedForRelease) + " " + lists(pool);
         c->m_receivedClose = true;
         // The release mark stands in for our own CLOSE: m_sentClose is still false, yet one sweep
         // takes the channel from the open list to deletion.
         pool.sweepClosedChannels(nullptr);
         return seen + " " + lists(pool);
       },
       "yy open: 6 closed: open: closed:"},
      {"given up while held, then closed by the server: gone once back",
       [](SshChannelPool& pool) {
         SshChannel* c = add(pool, 6);
         SshChannel* held = pool.checkoutChannel(6);
         pool.releaseChannel(6);
         c->m_receivedClose = true;
         // The same mark would delete the channel now, but it is held, so it waits in the closed
         // list for the sweep after its return.
         pool.sweepClosedChannels(nullptr);
         std::string seen = lists(pool);
         pool.returnChannel(held);
         pool.sweepClosedChannels(nullptr);
         return seen + " " + lists(pool);
       },
       "open: closed: 6 open: closed:"},
      {"we closed and the server never did: it stays open",
       [](SshChannelPool& pool) {
         // Only a received CLOSE makes the sweep take a channel out of the open list; having sent
         // ours is not enough.
         add(pool, 7, kSentClose);
         pool.sweepClosedChannels(nullptr);
         return lists(pool);
       },
       "open: 7 closed:"},
      {"checkouts by list and liveness",
       [](SshChannelPool& pool) {
         add(pool, 1, kReceivedClose);
         add(pool, 2, kDisconnected);
         pool.sweepClosedChannels(nullptr);
         std::string seen;
         // Channel 1 is in the closed list, channel 2 is open but disconnected. The open checkout
         // misses 1, while the live checkout finds it and refuses 2, so liveness depends on the
         // disconnect flag and not on the list. channelAt indexes the open list, which has one
         // entry, so 1 and -1 give null.
         for (SshChannel* c : {pool.checkoutChannel(1), pool.checkoutOpenChannel(1), pool.checkoutLiveChannel(1),
                               pool.checkoutChannel(2), pool.checkoutLiveChannel(2), pool.channelAt(0),
                               pool.channelAt(1), pool.channelAt(-1)}) {
           seen += yes(c);
           // Some of these are null, so returnChannel has to accept null.
           pool.returnChannel(c);
         }
         SshChannelSnapshot snap;
         // Info is served from the open list only: channel 1 gives "n", and the snapshot read
         // below is that of channel 2.
         seen += " info1:" + yes(pool.getChannelInfo(1, snap));
         seen += " info2:" + yes(pool.getChannelInfo(2, snap));
         return seen + " disconnected:" + yes(snap.m_disconnected) + " open:" + std::to_string(pool.numOpenChannels());
       },
       "ynyynynn info1:n info2:y disconnected:y open:1"},
      {"a closed channel is found among given numbers, closed list first",
       [](SshChannelPool& pool) {
         add(pool, 8, kReceivedClose);
         add(pool, 9, kReceivedClose);
         add(pool, 10);
         pool.sweepClosedChannels(nullptr);
         // Added after the sweep, so 11 has its CLOSE but still sits in the open list.
         add(pool, 11, kReceivedClose);
         IntArray numbers;
         for (int n : {11, 9, 10}) numbers.push(n);
         std::int32_t found = -1;
         // The answer is 9 although 11 comes first in the numbers and also has its CLOSE, because
         // the closed list is searched before the open one.
         std::string seen = yes(pool.findClosedChannelIn(numbers, found));
         seen += std::to_string(found);
         IntArray none;
         none.push(10);
         std::int32_t untouched = 42;
         // Channel 10 has no CLOSE, so the search fails and leaves the output at 42.
         seen += " " + yes(pool.findClosedChannelIn(none, untouched));
         return seen + std::to_string(untouched) + " has:" + yes(pool.hasChannel(8)) + yes(pool.hasChannel(11)) +
                yes(pool.hasChannel(12));
       },
       "y9 n42 has:yyn"},
      {"all channels taken: the open list's first, each from its end",
       [](SshChannelPool& pool) {
         add(pool, 1, kReceivedClose);
         add(pool, 2, kReceivedClose);
         pool.sweepClosedChannels(nullptr);
         add(pool, 3);
         add(pool, 4);
         ObjectArray taken;
         taken.ownsElements = 1;
         // The sweep moved 2 before 1, as it works from the end of the open list. Taking from the
         // end of each list therefore gives 4, 3 and then 1, 2, each now flagged disconnected.
         pool.takeAllChannels(taken);
         std::string seen;
         for (std::int32_t i = 0; i < taken.size(); ++i) {
           auto* c = dynamic_cast<SshChannel*>(taken.at(i));
           seen += std::to_string(c->m_clientChannelNum) + yes(c->m_disconnected) + " ";
         }
         return seen + lists(pool);
       },
       "4y 3y 1y 2y open: closed:"},
  };
  for (const PoolCase& c : cases) {
    // A new pool per case keeps channels left over from one case out of the next one's listing.
    SshChannelPool pool;
    EXPECT_EQ(c.run(pool), c.expected) << c.name;
  }
}

// Leaves through a different return for each path, with one, two or three holders alive. The count
// is read before the holders are destroyed, so the caller sees how many were alive at the return.
int holderPaths(SshChannelPool& pool, int path) {
  SshChannelHolder holder(&pool, pool.checkoutChannel(1));
  if (path == 0) return holder.channel()->m_checkoutCount;
  SshChannelHolder inner(&pool, pool.checkoutChannel(1));
  if (path == 1) return inner.channel()->m_checkoutCount;
  for (int i = 0; i < 3; ++i) {
    // This holder ends with each pass. At i == 1 the one from i == 0 is already gone, so path 2
    // reports 3 and not 4.
    SshChannelHolder loop(&pool, pool.checkoutOpenChannel(1));
    if (path == 2 && i == 1) return loop.channel()->m_checkoutCount;
  }
  return -1;
}

TEST(SshChannelPool, HoldersReturnOnEveryPath) {
  SshChannelPool pool;
  SshChannel* c = add(pool, 1);
  EXPECT_EQ(holderPaths(pool, 0), 1);
  EXPECT_EQ(c->m_checkoutCount, 0u);
  EXPECT_EQ(holderPaths(pool, 1), 2);
  EXPECT_EQ(c->m_checkoutCount, 0u);
  EXPECT_EQ(holderPaths(pool, 2), 3);
  EXPECT_EQ(c->m_checkoutCount, 0u);
  EXPECT_EQ(holderPaths(pool, 3), -1);
  EXPECT_EQ(c->m_checkoutCount, 0u);
  { SshChannelHolder none(&pool, nullptr); }
  { SshChannelHolder noPool(nullptr, c); }
  pool.returnChannel(c);  // never below 0
  EXPECT_EQ(c->m_checkoutCount, 0u);
}

TEST(SshChannelPool, XmlForm) {
  SshChannelPool pool;
  CharBuilder empty;
  pool.channelsToXml(empty);
  EXPECT_STREQ(empty.getString(), "<openChannels count=\"0\" /><closedChannels count=\"0\" />");

  SshChannel* open = add(pool, 7, kReceivedEof);
  open->m_channelType.setString("session");
  open->m_serverChannelNum = 3;
  open->m_serverMaxPacketSize = 16384;
  open->m_serverWinSize = 0x80000000u;  // printed as the signed value
  open->m_dataPickup.append("12345", 5);
  open->m_receivedExitStatus = true;
  open->m_exitStatus = 2;
  SshChannel* closed = add(pool, 9, kReceivedClose);
  closed->m_channelType.setString("direct-tcpip");
  // The extra-data size is written only when there is such data: channel 9 gets
  // exDataPickupSz="2", channel 7 has no such attribute.
  closed->m_exDataPickup.append("ab", 2);
  closed->m_dataPickup.append("c", 1);
  pool.sweepClosedChannels(nullptr);
  CharBuilder xml;
  pool.channelsToXml(xml);
  EXPECT_STREQ(xml.getString(),
               "<openChannels count=\"1\">"
               "<channel num=\"7\" receivedEof=\"1\" receivedClose=\"0\" sentEof=\"0\" sentClose=\"0\" "
               "receivedExitStatus=\"1\" exitStatus=\"2\" channelType=\"session\" svrChannelNum=\"3\" "
               "clientMaxPacketSize=\"32768\" serverMaxPacketSize=\"16384\" clientWinSize=\"2097152\" "
               "serverWinSize=\"-2147483648\" dataPickupSz=\"5\" />"
               "</openChannels>"
               "<closedChannels count=\"1\">"
               "<channel num=\"9\" receivedEof=\"0\" receivedClose=\"1\" sentEof=\"0\" sentClose=\"0\" "
               "receivedExitStatus=\"0\" exitStatus=\"0\" channelType=\"direct-tcpip\" svrChannelNum=\"0\" "
               "clientMaxPacketSize=\"32768\" serverMaxPacketSize=\"0\" clientWinSize=\"2097152\" "
               "serverWinSize=\"0\" dataPickupSz=\"1\" exDataPickupSz=\"2\" />"
               "</closedChannels>");

  // Each formatted piece is cut at 199 characters.
  SshChannelPool longType;
  add(longType, 1)->m_channelType.setString(std::string(300, 't').c_str());
  CharBuilder cut;
  longType.channelsToXml(cut);
  const std::string text = cut.getString();
  // The text before the value takes 14 of the 199 characters, which leaves room for 185 of the 300
  // letters. The element's end is written separately and so still follows.
  const std::string piece = " channelType=\"" + std::string(199 - 14, 't');
  EXPECT_NE(text.find(piece + " />"), std::string::npos) << text;
}

TEST(SshChannelPool, TextForm) {
  SshChannelPool pool;
  add(pool, 7, kReceivedEof);
  // Channel 7 is still open, so this only sets the mark that the log shows as markedForRelease=1.
  pool.releaseChannel(7);
  add(pool, 9, kReceivedClose | kDisconnected);
  add(pool, 10, kReceivedClose);
  // Takes 10 before 9, which is why the closed part of the expected text lists them in that order.
  pool.sweepClosedChannels(nullptr);
  RecordingLog log;
  pool.logChannels(&log);
  EXPECT_EQ(log.joined(),
            "enter:openChannels|numChannels=1|"
            "SshChannel=7, eof=1, closed=0, sentClose=0, discon=0, markedForRelease=1|leave|"
            "enter:closedChannels|numChannels=2|"
            "SshChannel=10, eof=0, closed=1, sentClose=0, discon=0, markedForRelease=0|"
            "SshChannel=9, eof=0, closed=1, sentClose=0, discon=1, markedForRelease=0|leave|");
}

TEST(SshChannel, RecordAndInfo) {
  SshChannel c;
  EXPECT_TRUE(c.isValidChannel());
  EXPECT_EQ(c.m_clientInitialWindowSize, 2097152u);
  EXPECT_EQ(c.m_clientWinSize, 2097152u);
  EXPECT_EQ(c.m_clientMaxPacketSize, 32768u);
  EXPECT_FALSE(c.isFinished());
  // Each of these flags must finish a channel by itself, so every pass starts with a new record.
  for (bool SshChannel::*flag : {&SshChannel::m_receivedClose, &SshChannel::m_receivedEof,
                                 &SshChannel::m_receivedExitSignal, &SshChannel::m_receivedExitStatus,
                                 &SshChannel::m_disconnected}) {
    SshChannel one;
    one.*flag = true;
    EXPECT_TRUE(one.isFinished());
  }
  SshChannel sent;
  // Our own CLOSE and EOF do not finish a channel, as the server may still be sending.
  sent.m_sentClose = sent.m_sentEof = true;
  EXPECT_FALSE(sent.isFinished());

  const std::uint32_t before = c.memoryUsage();
  EXPECT_GE(before, sizeof(SshChannel));
  c.m_dataPickup.append(std::string(5000, 'x').data(), 5000);
  // A lower bound, because the buffer may reserve more than the 5000 bytes stored.
  EXPECT_GE(c.memoryUsage(), before + 5000);

  c.m_clientChannelNum = 4;
  c.m_channelType.setString("session");
  c.m_receivedExitStatus = true;
  c.m_exitStatus = 3;
  RecordingLog log;
  c.sshChannelInfo(&log);
  // The pickup size of 5000 comes from the append above, as the same record is used throughout.
  EXPECT_EQ(log.joined(),
            "enter:sshChannelInfo|clientChannelNum=4|serverChannelNum=0|channelType=session|clientWinSize=2097152|"
            "serverWinSize=0|dataPickupSize=5000|exDataPickupSize=0|receivedEof=0|receivedClose=0|sentClose=0|"
            "disconnected=0|receivedExitStatus=1|receivedExitSignal=0|m_exitStatus=3|leave|");

  SshChannelSnapshot snap;
  // Set only after the log check, which expects serverWinSize=0.
  c.m_serverWinSize = 77;
  c.m_sentEof = true;
  snap.copyFrom(c);
  EXPECT_EQ(snap.m_clientChannelNum, 4u);
  EXPECT_EQ(snap.m_serverWinSize, 77u);
  EXPECT_TRUE(snap.m_sentEof);
  EXPECT_TRUE(snap.m_receivedExitStatus);
}

}  // namespace
