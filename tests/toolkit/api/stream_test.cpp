// The stream object: wiring, reads and writes of both faces, producer mode,
// the pump, and the public class over it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/stream_impl.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_stream.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/io/thread_pool.h"

namespace {

using ks::test::runProgram;
using zip_test::ZipFolder;

// Big enough for many buffer turns and back-pressure pauses; small enough
// that the suite's parallel runs stay within a modest disk.
constexpr std::uint64_t kBigFile = 64ull << 20;

// Gives back the reference that create returns. Tests with threads must join them before this goes
// out of scope, as the threads use the object through it.
struct Stream {
  StreamImpl* s = StreamImpl::create();
  ~Stream() { s->decRef(); }
  StreamImpl* operator->() { return s; }
  StreamImpl& operator*() { return *s; }
};

std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }
std::string text(MultiString& m) { return m.getUtf8(); }

struct Txt : MultiString {
  Txt() = default;
  explicit Txt(const char* s) { setUtf8(s); }
};

std::string lastError(StreamImpl& s) {
  MultiString out;
  s.getLastErrorText(out);
  return out.getUtf8();
}

// Collects the events of a run. RunStream may report from another thread, hence the lock; the
// tests read the fields without it, but only once the run has returned or its thread is joined.
// The abort pointer is ignored, so a run is not stopped from here.
class EventList : public ProgressEventSink {
 public:
  void progressInfo(const char* name, const char* value) override {
    std::lock_guard<std::mutex> g(m);
    events.push_back(std::string(name) + "=" + value);
  }
  void percentDone(std::uint32_t pct, bool*) override {
    std::lock_guard<std::mutex> g(m);
    lastPct = pct;
  }
  std::mutex m;
  std::vector<std::string> events;
  std::uint32_t lastPct = 0;
};

std::string writeFile(const std::filesystem::path& p, std::size_t n, std::uint32_t seed) {
  std::string data(n, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  for (char& c : data) c = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// A large file of random blocks, written without holding it in memory.
void writeBigFile(const std::filesystem::path& p, std::uint64_t n) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(54);
  // 2^17 values of 8 bytes make a block of 1 MiB, so a file of kBigFile bytes takes 64 writes. The
  // last write is cut to what is left when n is no multiple of the block.
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t at = 0; at < n; at += block.size() * 8) {
    for (auto& v : block) v = rng();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, n - at)));
  }
}

// cmp exits with 0 only if the files are identical. Running it avoids loading both into memory;
// its output goes beside the second file.
bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
  return runProgram({"cmp", a.string(), b.string()}, std::filesystem::path(b.string() + ".cmp")) == 0;
}

TEST(StreamObject, NewStreamDefaults) {
  Stream s;
  EXPECT_EQ(s->getReadTimeoutMs(), 30000u);
  EXPECT_EQ(s->getWriteTimeoutMs(), 30000u);
  EXPECT_EQ(s->getChunkSize(), 65536u);
  MultiString cs;
  s->getStringCharset(cs);
  EXPECT_EQ(text(cs), "utf-8");
  // Without a source the length is unknown, which is reported as -1 and not as 0.
  EXPECT_EQ(s->getLength(), -1);
  EXPECT_FALSE(s->EndOfStream());
  EXPECT_EQ(s->classId(), 35);
}

TEST(StreamObject, SourceStringAndBytes) {
  for (bool bom : {false, true}) {
    Stream s;
    // With the mark on, the three bytes EF BB BF come before the text, so "abc" is read as 6
    // bytes.
    s->setStringBom(bom);
    Txt t("abc"), cs("utf-8");
    ASSERT_TRUE(s->SetSourceString(t, cs));
    ByteBuffer out;
    ASSERT_TRUE(s->ReadBytes(out, nullptr));
    EXPECT_EQ(text(out), bom ? "\xEF\xBB\xBF"
                               "abc"
                             : "abc");
    EXPECT_TRUE(s->EndOfStream());
    // Reading past the end succeeds with no bytes, so a loop has to stop on EndOfStream and not
    // wait for a failed read.
    EXPECT_TRUE(s->ReadBytes(out, nullptr));
    EXPECT_TRUE(out.isEmpty());
  }
  Stream s;
  ByteBuffer given;
  given.append("0123456789", 10);
  ASSERT_TRUE(s->SetSourceBytes(given));
  // The caller's buffer is changed before anything is read; the stream must still deliver the
  // bytes it was given.
  given.clear();
  given.append("zz", 2);
  ByteBuffer out;
  ASSERT_TRUE(s->ReadNBytes(3, out, nullptr));
  EXPECT_EQ(text(out), "012");
  ASSERT_TRUE(s->ReadBytes(out, nullptr));
  EXPECT_EQ(text(out), "3456789");
}

TEST(StreamObject, ReadToCrlfAndUntilMatch) {
  Stream s;
  Txt t("a\r\nb"), cs("utf-8");
  ASSERT_TRUE(s->SetSourceString(t, cs));
  MultiString line;
  // The line keeps its CRLF. A last line without one is returned as it is, and only the call after
  // that fails, unlike ReadBytes at the end.
  EXPECT_TRUE(s->ReadToCRLF(line, nullptr));
  EXPECT_EQ(text(line), "a\r\n");
  EXPECT_TRUE(s->ReadToCRLF(line, nullptr));
  EXPECT_EQ(text(line), "b");
  EXPECT_FALSE(s->ReadToCRLF(line, nullptr));

  Stream m;
  Txt src("key=value;rest"), empty, semi(";");
  ASSERT_TRUE(m->SetSourceString(src, cs));
  MultiString out;
  // An empty match string is refused without consuming anything: the next call still starts at
  // "key".
  EXPECT_FALSE(m->ReadUntilMatch(empty, out, nullptr));
  EXPECT_NE(lastError(*m).find("Match string is zero length."), std::string::npos);
  EXPECT_TRUE(m->ReadUntilMatch(semi, out, nullptr));
  EXPECT_EQ(text(out), "key=value;");
  EXPECT_TRUE(m->ReadString(out, nullptr));
  EXPECT_EQ(text(out), "rest");
}

TEST(StreamObject, FileParts) {
  ZipFolder dir("stream_parts");
  const std::string data = writeFile(dir.hostOf("f.bin"), 2500, 7);
  // Each row has the part index, the part size, the expected length and the offset in the file of
  // 2,500 bytes. Part 2 of size 1000 starts at 2000 and has 500 bytes left; part 3 starts at the
  // very end and is empty. A part size of 0 means the whole file, whatever the index.
  const struct {
    int part, partSize;
    std::int64_t length;
    std::size_t from;
  } cases[] = {{2, 1000, 500, 2000}, {3, 1000, 0, 2500}, {1, 0, 2500, 0}, {0, 0, 2500, 0}, {1, 1000, 1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Stream s;
    Txt path(dir.win("f.bin").c_str());
    s->setSourceFile(path);
    s->setSourceFilePart(c.part);
    s->setSourceFilePartSize(c.partSize);
    // A negative index must leave the part set above in place; the expected lengths rely on it.
    s->setSourceFilePart(-1);
    EXPECT_EQ(s->getLength(), c.length);
    std::string got;
    ByteBuffer out;
    // The limit of 100 reads ends the test if the end of the stream is not reported.
    for (int i = 0; i < 100 && !s->EndOfStream(); ++i) {
      ASSERT_TRUE(s->ReadBytes(out, nullptr)) << lastError(*s);
      got += text(out);
      // The length asked in the middle of the read does not disturb it.
      EXPECT_EQ(s->getLength(), c.length);
    }
    EXPECT_EQ(got, data.substr(c.from, static_cast<std::size_t>(c.length)));
  }
}

TEST(StreamObject, WritesAndTheirFailures) {
  Stream a, b;
  ASSERT_TRUE(a->SetSinkStream(b.s));
  // Only the low 8 bits are written: 0x141 becomes 0x41, the letter A.
  ASSERT_TRUE(a->WriteByte(0x141, nullptr));
  Txt t("hi"), enc("base64"), bad("no-such-encoding"), b64("aGk=");
  ASSERT_TRUE(a->WriteString(t, nullptr));
  ASSERT_TRUE(a->WriteBytesENC(b64, enc, nullptr));
  // The unknown encoding name does not fail the write: the text is still decoded as base64 and
  // adds a third "hi", which gives "Ahihihi".
  ASSERT_TRUE(a->WriteBytesENC(b64, bad, nullptr));
  ASSERT_TRUE(a->WriteClose(nullptr));
  // The writes are over before the first read, on one thread. That works only because so few bytes
  // do not make the writer wait for a reader.
  ByteBuffer all, out;
  while (!b->EndOfStream()) {
    ASSERT_TRUE(b->ReadBytes(out, nullptr)) << lastError(*b);
    all.appendBuffer(out);
  }
  EXPECT_EQ(text(all), "Ahihihi");
  EXPECT_FALSE(a->WriteByte(1, nullptr));
  // Reason 3 stands for a stream whose writing side is closed. Reset below clears both the closed
  // state and the reason.
  EXPECT_EQ(a->WriteFailReason(), 3);
  EXPECT_NE(lastError(*a).find("Stream already closed."), std::string::npos);
  EXPECT_TRUE(a->IsWriteClosed());
  a->Reset();
  EXPECT_FALSE(a->IsWriteClosed());
  EXPECT_EQ(a->WriteFailReason(), 0);

  // Blanks around the name are ignored, while an unknown name gives false.
  Txt name("  numsent "), size("Size"), value;
  EXPECT_TRUE(b->NumberByName(name, value));
  EXPECT_FALSE(b->NumberByName(size, value));
}

TEST(StreamObject, NoSourceAndNoSink) {
  Stream s;
  // The default is 30000 ms, which a read waiting for a source could use up in full.
  s->setReadTimeoutMs(1);
  ByteBuffer out;
  EXPECT_FALSE(s->ReadBytes(out, nullptr));
  // The reason numbers differ by direction: a missing source gives 5 on a read, a missing sink
  // gives 4 on a write.
  EXPECT_EQ(s->ReadFailReason(), 5);
  EXPECT_NE(lastError(*s).find("No stream source."), std::string::npos);
  Stream w;
  ByteBuffer one;
  one.appendByte(1);
  EXPECT_FALSE(w->WriteBytes(one, nullptr));
  EXPECT_EQ(w->WriteFailReason(), 4);
  EXPECT_NE(lastError(*w).find("No stream sink."), std::string::npos);
}

// File to file through RunStream, with its events in order.
TEST(StreamPump, FileToFile) {
  ZipFolder dir("stream_pump");
  writeBigFile(dir.hostOf("in.bin"), kBigFile);
  Stream s;
  Txt in(dir.win("in.bin").c_str()), out(dir.win("out.bin").c_str());
  s->setSourceFile(in);
  s->setSinkFile(out);
  EventList events;
  ASSERT_TRUE(s->RunStream(&events)) << lastError(*s);
  EXPECT_EQ(events.events, (std::vector<std::string>{"stream=starting", "stream=finished", "success=1"}));
  EXPECT_EQ(events.lastPct, 100u);
  EXPECT_TRUE(s->EndOfStream());
  EXPECT_TRUE(sameFiles(dir.hostOf("in.bin"), dir.hostOf("out.bin")));
  // Two files of 64 MiB are removed as soon as they have been compared, to keep down the disk
  // space of parallel runs.
  std::filesystem::remove(dir.hostOf("in.bin"));
  std::filesystem::remove(dir.hostOf("out.bin"));
}

// file -> upstream -> pump -> downstream -> file, on three threads; the
// writer closes the pump's input.
TEST(StreamPump, ThreeThreadPipeline) {
  ZipFolder dir("stream_pipe");
  writeBigFile(dir.hostOf("in.bin"), kBigFile);
  // Each stream has two faces. The feeding thread reads the file from reader and writes the bytes
  // back into reader, where the pump finds them as its source; on the other side the draining
  // thread reads from writer what the pump put in, and writes it to writer's file.
  Stream reader, pump, writer;
  Txt in(dir.win("in.bin").c_str()), out(dir.win("out.bin").c_str());
  reader->setSourceFile(in);
  writer->setSinkFile(out);
  ASSERT_TRUE(pump->SetSourceStream(reader.s));
  ASSERT_TRUE(pump->SetSinkStream(writer.s));
  EventList events;
  // fed and drained start as true and a failure clears them; pumped holds the result of the run.
  std::atomic<bool> pumped{false}, fed{true}, drained{true};
  std::thread pumping([&] { pumped = pump->RunStream(&events); });
  std::thread feeding([&] {
    ByteBuffer chunk;
    while (!reader->EndOfStream()) {
      if (!reader->ReadBytes(chunk, nullptr)) { fed = false; break; }
      // A read can succeed with no bytes, as it does at the end of the source, and such a chunk is
      // not passed on.
      if (!chunk.isEmpty() && !reader->WriteBytes(chunk, nullptr)) { fed = false; break; }
    }
    // Reached after a failure too: without the close, the pump would go on waiting for input and
    // its join would be held up.
    reader->WriteClose(nullptr);
  });
  // A failed file write (a full disk) keeps draining, so the pump is never
  // left waiting on a stream nobody reads and the test fails instead of
  // hanging.
  std::thread draining([&] {
    ByteBuffer chunk;
    while (!writer->EndOfStream()) {
      if (!writer->ReadBytes(chunk, nullptr)) { drained = false; break; }
      if (drained && !chunk.isEmpty() && !writer->WriteBytes(chunk, nullptr)) drained = false;
    }
    writer->WriteClose(nullptr);
  });
  // All three threads must be finished before the results, the events and the output file are
  // looked at.
  feeding.join();
  pumping.join();
  draining.join();
  EXPECT_TRUE(fed);
  EXPECT_TRUE(pumped) << lastError(*pump);
  EXPECT_TRUE(drained) << lastError(*writer);
  EXPECT_EQ(events.events, (std::vector<std::string>{"stream=starting", "stream=finished", "success=1"}));
  EXPECT_TRUE(sameFiles(dir.hostOf("in.bin"), dir.hostOf("out.bin")));
  std::filesystem::remove(dir.hostOf("in.bin"));
  std::filesystem::remove(dir.hostOf("out.bin"));
}

// Another thread writes into the running stream and closes its input; a
// reader drains what the pump wrote.
TEST(StreamPump, RunningStreamFedAndClosedByOtherThreads) {
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    Stream s;
    // Creates the buffers before the threads start, as this stream has neither source nor sink.
    // Without them a read or write fails for want of a source or sink, as NoSourceAndNoSink shows.
    s->prepareBuffers(nullptr);
    std::mt19937 rng(seed);
    std::string sent;
    std::atomic<bool> ran{false};
    std::thread pumping([&] { ran = s->RunStream(nullptr); });
    while (!s->isRunning()) std::this_thread::yield();
    // Written by the draining thread alone, and read here after it has been joined.
    std::string got;
    std::thread draining([&] {
      ByteBuffer chunk;
      while (!s->EndOfStream()) {
        // A failed read, such as a timeout while the writer is slow, is simply tried again; the
        // loop ends on EndOfStream.
        if (s->ReadBytes(chunk, nullptr)) got += text(chunk);
      }
      ByteBuffer rest;
      // Collects whatever is still buffered once the loop has ended, so that the final comparison
      // covers every byte.
      s->takeAvailable(rest, nullptr);
      got += text(rest);
    });
    for (int i = 0; i < 300; ++i) {
      ByteBuffer piece;
      // Pieces of 1 to 70,000 bytes, about 10 million in all, so that piece borders fall at many
      // different places in the buffers.
      const std::uint32_t n = rng() % 70000 + 1;
      for (std::uint32_t k = 0; k < n; ++k) piece.appendByte(static_cast<std::uint8_t>(rng()));
      sent += text(piece);
      ASSERT_TRUE(s->WriteBytes(piece, nullptr));
    }
    ASSERT_TRUE(s->WriteClose(nullptr));
    pumping.join();
    draining.join();
    EXPECT_TRUE(ran) << lastError(*s);
    // The sizes are compared on their own for a readable message; the contents go through a plain
    // bool, as EXPECT_EQ would print megabytes on failure.
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
  }
}

// A producer thread writes random pieces through a StreamOutput while a
// consumer thread reads, with back-pressure on and off; and the same through
// a pair of streams wired sink to source.
TEST(StreamObject, ProducerConsumerThreads) {
  // Form 0 produces with back-pressure, form 1 without it, and form 2 writes into s and reads from
  // a second stream wired behind it.
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    Stream s, down;
    StreamImpl& reader = form == 2 ? *down : *s;
    if (form == 2) {
      ASSERT_TRUE(s->SetSinkStream(down.s));
    } else {
      ASSERT_TRUE(s->beginProducing(form == 0, nullptr));
    }
    std::mt19937 rng(100 + form);
    std::string sent;
    // All pieces are made before the thread starts, so the producer only reads them and sent is
    // already complete.
    std::vector<ByteBuffer> pieces(400);
    for (ByteBuffer& piece : pieces) {
      const std::uint32_t n = rng() % 90000 + 1;
      for (std::uint32_t k = 0; k < n; ++k) piece.appendByte(static_cast<std::uint8_t>(rng()));
      sent += text(piece);
    }
    std::atomic<bool> wrote{true};
    std::thread producing([&] {
      StreamOutput out(s.s);
      IoParams io;
      for (const ByteBuffer& piece : pieces)
        if (!out.writeBytes(piece.getData(), piece.getSize(), &io, nullptr)) wrote = false;
      // The end has to be announced in the way that matches the form; without it the reading loop
      // below would not see the end of the stream.
      if (form == 2)
        s->WriteClose(nullptr);
      else
        s->endProducing(nullptr);
    });
    std::string got;
    ByteBuffer chunk;
    while (!reader.EndOfStream()) {
      if (reader.ReadBytes(chunk, nullptr)) got += text(chunk);
    }
    producing.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
  }
}

TEST(StreamPump, SecondRunRefusedAndAbortEndsASilentPumpThread) {
  Stream s;
  s->prepareBuffers(nullptr);
  // No input ever arrives, and the timeout is far longer than the test should take, so a prompt
  // end of the run has to come from the abort.
  s->setReadTimeoutMs(60000);
  // Starts as true, so that the false checked below must have been stored by the run.
  std::atomic<bool> ran{true};
  class Aborting : public ProgressEventSink {
   public:
    // Called by the run while the test thread sets the flag, hence the atomic.
    void abortCheck(bool* abort) override { *abort = stop.load(); }
    std::atomic<bool> stop{false};
  } sink;
  // Sets how often the run looks for an abort while no data comes in; without input there are no
  // other events to carry one.
  s->setHeartbeatMs(10);
  std::thread pumping([&] { ran = s->RunStream(&sink); });
  while (!s->isRunning()) std::this_thread::yield();
  // Refused at once, on this thread, while the first run carries on.
  EXPECT_FALSE(s->RunStream(nullptr));
  EXPECT_NE(lastError(*s).find("Stream is already running."), std::string::npos);
  sink.stop = true;
  pumping.join();
  EXPECT_FALSE(ran);
  ByteBuffer one;
  one.appendByte(1);
  EXPECT_FALSE(s->WriteBytes(one, nullptr));
  // After an aborted run the stream counts as closed: the reason is the same 3 as for a write
  // after WriteClose.
  EXPECT_EQ(s->WriteFailReason(), 3);
}

// ReadUntilMatch past 3 MiB, or with no match: every source byte comes back.
TEST(StreamObject, UntilMatchOnALargeSource) {
  std::mt19937 rng(3);
  std::string data(3 * 1024 * 1024 + 123, '\0');
  // Letters only, so the '#' that starts the match string cannot turn up before its place at the
  // end.
  for (char& c : data) c = static_cast<char>('a' + rng() % 26);
  for (bool withMatch : {true, false}) {
    SCOPED_TRACE(withMatch);
    Stream s;
    ByteBuffer src;
    src.append(data.data(), static_cast<std::uint32_t>(data.size()));
    // 7 bytes of match and 5 bytes that must be left over for the next read.
    if (withMatch) src.append("#MATCH#after", 12);
    ASSERT_TRUE(s->SetSourceBytes(src));
    Txt match("#MATCH#"), out;
    // True in both rounds: when the source ends without a match, the whole content is returned
    // instead of an error.
    EXPECT_TRUE(s->ReadUntilMatch(match, out, nullptr));
    EXPECT_TRUE(text(out) == (withMatch ? data + "#MATCH#" : data));
    if (withMatch) {
      ByteBuffer rest;
      EXPECT_TRUE(s->ReadBytes(rest, nullptr));
      EXPECT_EQ(text(rest), "after");
    }
  }
}

TEST(VxStreamClass, UnzipToStreamReadOnAnotherThread) {
  ZipFolder dir("stream_unzip");
  const std::string data = writeFile(dir.hostOf("data.bin"), 9 * 1024 * 1024 + 17, 11);
  {
    // The inner block destroys this object before unzip and the second VxZip open the archive.
    VxZip zip;
    ASSERT_TRUE(zip.NewZip(dir.win("t.zip").c_str()));
    ASSERT_TRUE(zip.AppendFiles(dir.win("data.bin").c_str(), false)) << zip.lastErrorText();
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
  }
  // unzip -p writes the entry to its standard output, which is kept in peer.bin. The stream is
  // thus compared with what another program extracts.
  ASSERT_EQ(runProgram({"unzip", "-p", dir.hostOf("t.zip").string(), "data.bin"}, dir.hostOf("peer.bin")), 0);
  VxZip zip;
  ASSERT_TRUE(zip.OpenZip(dir.win("t.zip").c_str()));
  std::unique_ptr<VxZipEntry> e(zip.GetEntryByIndex(0));
  ASSERT_NE(e, nullptr);
  std::ifstream peer(dir.hostOf("peer.bin"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string peerBytes((std::istreambuf_iterator<char>(peer)), std::istreambuf_iterator<char>());
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "UnzipToStreamAsync" : "UnzipToStream");
    VxStream stream;
    // Made before the reader starts, so a refused task leaves no reader waiting.
    std::unique_ptr<VxTask> task(async ? e->UnzipToStreamAsync(&stream) : nullptr);
    // There must be a task in the async round and none in the other.
    ASSERT_EQ(task != nullptr, async);
    std::string got;
    // The entry has more than 9 MiB, so the reader has to run beside the extraction; a writer far
    // ahead of its reader is made to pause. The loop ends when the extraction has closed the
    // stream.
    std::thread reading([&] {
      VxByteData chunk;
      while (!stream.get_EndOfStream()) {
        if (stream.ReadBytes(chunk)) got.append(reinterpret_cast<const char*>(chunk.GetData()), chunk.get_Size());
      }
    });
    if (async) {
      EXPECT_TRUE(task->Run());
      EXPECT_TRUE(task->Wait(60000));
      EXPECT_TRUE(task->GetResultBool());
    } else {
      EXPECT_TRUE(e->UnzipToStream(&stream)) << e->lastErrorText();
    }
    // got belongs to the reading thread until this point.
    reading.join();
    EXPECT_EQ(got.size(), peerBytes.size());
    EXPECT_TRUE(got == peerBytes);
  }
  // The pool is shut down after the loop, when the tasks of both rounds are already destroyed.
  finalizeThreadPool();
}

TEST(VxStreamClass, RunStreamAsyncOnAPoolThread) {
  ZipFolder dir("stream_async");
  const std::string data = writeFile(dir.hostOf("in.bin"), 300000, 5);
  VxStream s;
  s.put_SourceFile(dir.win("in.bin").c_str());
  s.put_SinkFile(dir.win("out.bin").c_str());
  // The caller owns the task, and nothing runs until Run hands it to the pool.
  std::unique_ptr<VxTask> task(s.RunStreamAsync());
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->Run());
  EXPECT_TRUE(task->Wait(60000));
  EXPECT_TRUE(task->GetResultBool());
  // Opened after Wait has returned, when the task has finished writing.
  std::ifstream got(dir.hostOf("out.bin"), std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>()) == data);
  finalizeThreadPool();
}

}  // namespace
