#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_channel_pool.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Eight threads check channels of one pool out and back while two of them
// also sweep and release: no holder may ever see a deleted channel or
// another number, and at the end nothing is held and what was closed both
// ways is gone.
TEST(SshChannelPoolThreads, EightThreadsCheckOutAndReturn) {
  SshChannelPool pool;
  for (std::uint32_t n = 0; n < 8; ++n) {
    SshChannel* c = createSshChannel();
    c->m_clientChannelNum = n;
    // 5 and 6 were closed both ways, 7 only by the server.
    c->m_receivedClose = n >= 5;
    c->m_sentClose = n == 5 || n == 6;
    pool.addChannel(c);
  }
  std::atomic<int> wrong{0};
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 3000; ++i) {
        const auto num = static_cast<std::int32_t>(rng() % 8);
        SshChannel* c = (i % 3 == 0) ? pool.checkoutLiveChannel(num) : pool.checkoutChannel(num);
        SshChannelHolder holder(&pool, c);
        if (c) {
          held.fetch_add(1);
          // The checkout count is the pool lock's; these two are fixed.
          if (!c->isValidChannel() || c->m_clientChannelNum != static_cast<std::uint32_t>(num)) wrong.fetch_add(1);
        }
        if (t < 2 && i % 50 == 0) pool.sweepClosedChannels(nullptr);
        if (t == 1 && i % 101 == 0) pool.releaseChannel(7);
        if (t == 2 && i % 77 == 0) {
          CharBuilder xml;
          pool.channelsToXml(xml);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(held.load(), 0);
  pool.sweepClosedChannels(nullptr);
  pool.releaseChannel(7);
  for (std::int32_t n = 0; n < 8; ++n) {
    SshChannel* c = pool.checkoutChannel(n);
    EXPECT_EQ(c != nullptr, n < 5) << n;
    if (c) {
      EXPECT_EQ(c->m_checkoutCount, 1u) << n;
    }
    pool.returnChannel(c);
  }
}

// The transport's reference count crosses threads.
TEST(SshTransportThreads, ReferencesFromManyThreads) {
  SshTransport* t = createSshTransport();
  ASSERT_NE(t, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([t] {
      for (int k = 0; k < 2000; ++k) {
        t->incRef();
        t->decRef();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(t->refCount(), 1);
  t->decRef();
}

}  // namespace
