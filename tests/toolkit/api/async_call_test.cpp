// An asynchronous public method: it packs its arguments into a task that
// runs the method later, on the pool or on the calling thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/api/api_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"

namespace {

using api_test::RecordingZipProgress;
using api_test::VxProbe;

class AsyncCallThreads : public ::testing::Test {
 protected:
  void TearDown() override {
    finalizeThreadPool();
    setUtf8Default(false);
  }
};

std::string lastError(VxProbe& p) {
  const char* text = p.lastErrorText();
  return text ? text : "";
}

// Text by the object's utf-8 flag, a flag, moved bytes and an object, read
// back by the task function on the thread that runs it.
TEST_F(AsyncCallThreads, PacksArgumentsTheTaskFunctionReadsBack) {
  struct Case {
    const char* name;
    bool utf8;
    const char* text;
    const char* utf8Text;
    bool flag;
    bool onPool;
  };
  const Case cases[] = {
      {"utf-8 text, run on the pool", true, "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", true, true},
      {"ANSI text, run on this thread", false, "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac", false, false},
      {"empty text", true, "", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxProbe probe;
    VxProbe other;
    std::vector<std::string> events;
    RecordingZipProgress cb(events);
    probe.put_CallbackObject(&cb);
    probe.put_Utf8(c.utf8);
    const int otherRefs = other.getImplIfValid()->refCount();
    ByteBuffer bytes;
    bytes.append("\x00\xff\x10", 3);

    VxTask* task = probe.PackAsync(c.text, c.flag, bytes, &other);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->get_Utf8(), c.utf8);
    EXPECT_EQ(task->get_StatusCode(), kTaskLoaded);
    EXPECT_EQ(bytes.getSize(), 0u);
    EXPECT_EQ(other.getImplIfValid()->refCount(), otherRefs + 1);
    EXPECT_EQ(probe.probe()->calls, 0);
    const std::string log = lastError(probe);
    EXPECT_NE(log.find("PackAsync"), std::string::npos) << log;
    EXPECT_NE(log.find("Success."), std::string::npos) << log;

    if (c.onPool) {
      EXPECT_TRUE(task->Run());
      EXPECT_TRUE(task->Wait(10000));
    } else {
      EXPECT_TRUE(task->RunSynchronously());
    }
    EXPECT_EQ(task->get_StatusCode(), kTaskCompleted);
    EXPECT_TRUE(task->GetResultBool());
    EXPECT_EQ(probe.probe()->calls, 1);
    EXPECT_EQ(probe.probe()->seenText, c.utf8Text);
    EXPECT_EQ(probe.probe()->seenFlag, c.flag);
    EXPECT_EQ(probe.probe()->seenBytes, std::string("\x00\xff\x10", 3));
    EXPECT_EQ(probe.probe()->seenObject, other.getImplIfValid());
    EXPECT_EQ(task->get_LastPercentDone(), 50);
    EXPECT_EQ(events, std::vector<std::string>({"percentDone 50"}));
    delete task;
    EXPECT_EQ(other.getImplIfValid()->refCount(), otherRefs);
  }
}

TEST_F(AsyncCallThreads, NothingIsMadeWithoutAnImplementation) {
  VxProbe none(VxProbe::NoImpl{});
  ByteBuffer bytes;
  bytes.append("a", 1);
  EXPECT_EQ(none.PackAsync("x", true, bytes, nullptr), nullptr);
  // A missing object argument packs an empty holder.
  VxProbe probe;
  VxTask* task = probe.PackAsync("x", true, bytes, &none);
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->RunSynchronously());
  EXPECT_EQ(probe.probe()->seenObject, nullptr);
  delete task;
}

// The task keeps the implementation object alive after its public object
// is gone, so a started task still runs.
TEST_F(AsyncCallThreads, TaskOutlivesItsPublicObject) {
  auto* probe = new VxProbe;
  ByteBuffer bytes;
  VxTask* task = probe->PackAsync("late", false, bytes, nullptr);
  ASSERT_NE(task, nullptr);
  delete probe;
  EXPECT_TRUE(task->Run());
  EXPECT_TRUE(task->Wait(10000));
  EXPECT_EQ(task->get_StatusCode(), kTaskCompleted);
  delete task;
}

}  // namespace
