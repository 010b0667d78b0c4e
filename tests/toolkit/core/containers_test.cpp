/*
 * Checks the containers for object pointers, counted objects and integers, plus a
 * first-in-first-out queue. Capacities are compared as exact sequences, so the growth rules are
 * part of what is tested. Helper objects count their own destructions, which shows who deletes an
 * element and that it happens once; many elements live on the stack, so an array that deleted them
 * by default would break the tests. Other tests destroy an object in place, leaving its memory
 * readable, to see how an array handles an element whose tag is no longer valid.
 */
#include <gtest/gtest.h>

// Tags are read back from storage that stays allocated after a destructor ran.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/core/hook_watch.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_queue.h"

namespace {

// An element that reports its destruction through an outside counter, which outlives it. The
// counter may be null for tests that do not look at deletion.
struct Tracked : ObjectBase {
  explicit Tracked(int* d = nullptr) : destroyed(d) {}
  ~Tracked() override {
    if (destroyed) ++*destroyed;
  }
  int* destroyed;
};

// The counter is atomic because the last reference may be dropped on either of two threads.
struct Counted : SharedObject {
  explicit Counted(std::atomic<int>* d) : destroyed(d) {}
  ~Counted() override { ++*destroyed; }
  std::atomic<int>* destroyed;
};

// Null slots and elements that are not text appear as "(null)", so the positions in the result
// match those in the array.
std::vector<std::string> texts(const ObjectArray& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.size(); ++i) out.push_back(a.stringAt(i) ? a.stringAt(i) : "(null)");
  return out;
}

TEST(ObjectArray, GrowthSequenceWithDefaultStep) {
  ObjectArray a;
  std::vector<int> capacities;
  Tracked t;
  for (int i = 0; i < 400000; ++i) {
    // One stack object fills all slots, which works because the array does not own its elements by
    // default and accepts duplicates.
    ASSERT_TRUE(a.append(&t));
    if (capacities.empty() || capacities.back() != a.capacity()) capacities.push_back(a.capacity());
  }
  // The step follows the capacity, which doubles it until the step reaches its cap of 100000:
  // 81920 becomes 163840, then 163840 + 100000 = 263840.
  const std::vector<int> expected = {5,     10,    20,    40,     80,     160,    320,    640,   1280,
                                     2560,  5120,  10240, 20480,  40960,  81920,  163840, 263840, 363840, 463840};
  EXPECT_EQ(capacities, expected);
  EXPECT_EQ(a.growthStep(), ObjectArray::kMaxGrowthStep);
}

TEST(ObjectArray, FirstStorageIsFiveWhateverTheStep) {
  ObjectArray a;
  // The larger step has no effect on the first storage of 5. It applies when the sixth element
  // arrives: 5 + 50 = 55, and the step becomes 55 too.
  a.setGrowthStep(50);
  Tracked t;
  a.append(&t);
  EXPECT_EQ(a.capacity(), 5);
  for (int i = 0; i < 5; ++i) a.append(&t);
  EXPECT_EQ(a.capacity(), 55);
  EXPECT_EQ(a.growthStep(), 55);
}

TEST(ObjectArray, SmallStepStillLeavesOneSlotFree) {
  ObjectArray a(5, 1);
  Tracked t;
  for (int i = 0; i < 5; ++i) a.append(&t);
  EXPECT_EQ(a.capacity(), 5);
  // 5 + 1 = 6 would be full again at once, so the array takes 7, one more than the 6 elements it
  // then holds.
  a.append(&t);
  EXPECT_EQ(a.capacity(), 7);
  // Zero and negative arguments fall back to 5 for both capacity and step.
  ObjectArray defaults(0, -3);
  EXPECT_EQ(defaults.capacity(), 5);
  EXPECT_EQ(defaults.growthStep(), 5);
}

TEST(ObjectArray, RefusesWrongTagAndLeavesArrayUnchanged) {
  // The object is built in local storage and destroyed by hand, so its memory can still be read
  // while its tag no longer marks a live object.
  alignas(Tracked) unsigned char storage[sizeof(Tracked)];
  auto* dead = new (storage) Tracked();
  dead->~Tracked();
  Tracked live;
  ObjectArray a;
  HookWatch hooks;
  for (int fill = 0; fill < 5; ++fill) a.append(&live);  // full: the next growth would allocate
  struct Op {
    const char* name;
    bool (*apply)(ObjectArray&, ObjectBase*);
  };
  const Op ops[] = {
      {"append", [](ObjectArray& arr, ObjectBase* o) { return arr.append(o); }},
      {"insertAt", [](ObjectArray& arr, ObjectBase* o) { return arr.insertAt(0, o); }},
      {"setAt", [](ObjectArray& arr, ObjectBase* o) {
         arr.setAt(9, o);
         return false;
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    EXPECT_FALSE(op.apply(a, dead));
    EXPECT_EQ(a.size(), 5);
    EXPECT_EQ(a.capacity(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.at(i), &live);
  }
  // Refusing an object on the way in is silent; nothing reaches the hook.
  EXPECT_EQ(hooks.invalidCount(), 0);
}

TEST(ObjectArray, NullElementsAndIndexRules) {
  ObjectArray a;
  // append2 refuses null, while append stores it as a slot that counts toward the size.
  EXPECT_FALSE(a.append2(nullptr));
  EXPECT_EQ(a.size(), 0);
  EXPECT_TRUE(a.append(nullptr));
  EXPECT_EQ(a.size(), 1);
  EXPECT_EQ(a.at(0), nullptr);
  // Out-of-range reads return null, so a caller cannot tell them from a null slot without checking
  // the size.
  EXPECT_EQ(a.at(-1), nullptr);
  EXPECT_EQ(a.at(1), nullptr);

  ObjectArray s;
  Tracked x, y, z;
  // Writing past the end fills the gap with nulls: index 5 in an empty array makes the size 6.
  s.setAt(5, &x);
  EXPECT_EQ(s.size(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.at(i), nullptr);
  EXPECT_EQ(s.at(5), &x);
  // Insert positions are clamped: -3 becomes the front and 100 the end, which brings the size to
  // 8. setAt does not clamp, so index -1 below changes nothing.
  s.insertAt(-3, &y);
  EXPECT_EQ(s.at(0), &y);
  s.insertAt(100, &z);
  EXPECT_EQ(s.last(), &z);
  s.setAt(-1, &x);
  EXPECT_EQ(s.size(), 8);
}

TEST(ObjectArray, RemovalCases) {
  Tracked a, b, c;
  ObjectArray arr;
  arr.append(&a);
  arr.append(&b);
  arr.append(&c);
  // A target of -1 means the end: a, b, c becomes b, c, a.
  EXPECT_TRUE(arr.moveElement(0, -1));
  EXPECT_EQ(arr.at(0), &b);
  EXPECT_EQ(arr.at(1), &c);
  EXPECT_EQ(arr.at(2), &a);
  EXPECT_TRUE(arr.moveElement(1, 1));
  EXPECT_FALSE(arr.moveElement(3, 0));
  // b, c, a becomes a, c, b, the order on which the removals below depend.
  EXPECT_TRUE(arr.swap(0, 2));
  EXPECT_EQ(arr.at(0), &a);
  // Equal indexes succeed without a range check, although the array has just 3 elements; index 3
  // in the next call fails.
  EXPECT_TRUE(arr.swap(7, 7));
  EXPECT_FALSE(arr.swap(0, 3));
  EXPECT_EQ(arr.removeAt(1), &c);
  EXPECT_EQ(arr.pop(), &b);
  EXPECT_EQ(arr.size(), 1);
  EXPECT_EQ(arr.removeAt(5), nullptr);

  ObjectArray first;
  for (Tracked* t : {&a, &b, &c}) first.append(t);
  // A negative count removes nothing, and a count beyond the size, such as 9 further down, simply
  // empties the array.
  first.removeFirst(-1);
  EXPECT_EQ(first.size(), 3);
  first.removeFirst(2);
  EXPECT_EQ(first.size(), 1);
  EXPECT_EQ(first.at(0), &c);
  first.removeFirst(9);
  EXPECT_EQ(first.size(), 0);

  ObjectArray trailing;
  trailing.append(&a);
  trailing.append(nullptr);
  trailing.append(&b);
  // clearAt nulls the slot but keeps it, so the array ends in two nulls. Trimming removes both and
  // stops at the first element.
  trailing.clearAt(2);
  trailing.trimTrailingNulls();
  EXPECT_EQ(trailing.size(), 1);
}

TEST(ObjectArray, RemovingAnElementWhoseTagWentBadReportsAndDropsIt) {
  alignas(Tracked) unsigned char storage[sizeof(Tracked)];
  auto* obj = new (storage) Tracked();
  ObjectArray arr;
  Tracked other;
  arr.append(obj);
  arr.append(&other);
  // Destroyed while still in the array, which therefore holds a pointer to an object with a bad
  // tag.
  obj->~Tracked();
  HookWatch hooks;
  EXPECT_EQ(arr.at(0), nullptr);
  EXPECT_EQ(hooks.invalidCount(), 0);
  // Reading hid the bad element quietly; removing it reports it once and returns null, yet the
  // slot still goes and the next element moves down. A null result therefore does not mean that
  // nothing was removed.
  EXPECT_EQ(arr.removeAt(0), nullptr);
  EXPECT_EQ(hooks.invalidCount(), 1);
  EXPECT_EQ(arr.size(), 1);
  EXPECT_EQ(arr.at(0), &other);
}

TEST(ObjectArray, OwnershipCases) {
  struct Case {
    const char* name;
    bool owns;
    bool never;
    bool callDeleteAll;
    int destroyed;
  };
  // Ownership decides what the destructor does, while an explicit deleteAll destroys elements even
  // without it. neverDelete overrides both.
  const Case cases[] = {
      {"owns", true, false, false, 3},
      {"does not own", false, false, false, 0},
      {"owns but never deletes", true, true, false, 0},
      {"deleteAll without ownership", false, false, true, 3},
      {"deleteAll with neverDelete", false, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    std::vector<Tracked*> made;
    {
      ObjectArray arr;
      arr.ownsElements = c.owns;
      arr.neverDelete = c.never;
      for (int i = 0; i < 3; ++i) {
        made.push_back(new Tracked(&destroyed));
        arr.append(made.back());
      }
      // The null slot must not disturb deletion or add to the count.
      arr.append(nullptr);
      if (c.callDeleteAll) {
        // Deleting the elements empties the array but keeps its storage for reuse.
        const int capacity = arr.capacity();
        arr.deleteAll();
        EXPECT_EQ(arr.size(), 0);
        EXPECT_EQ(arr.capacity(), capacity);
      }
    }
    // Counted after the array's scope has closed, so its destructor is included. When nothing was
    // destroyed, the objects are still alive and are deleted here; in the other rows that would
    // destroy them twice.
    EXPECT_EQ(destroyed, c.destroyed);
    if (destroyed == 0)
      for (Tracked* t : made) delete t;
  }
}

TEST(ObjectArray, TakeAllFromMovesOwnershipOnce) {
  int destroyed = 0;
  {
    ObjectArray target;
    target.ownsElements = 1;
    {
      ObjectArray source;
      source.ownsElements = 1;
      source.neverDelete = 0;
      source.append(new Tracked(&destroyed));
      source.append(nullptr);
      source.append(new Tracked(&destroyed));
      // The source gives up its elements, so its destructor, which runs first, has nothing left to
      // delete although it also owns. The null is not carried over: three slots become two.
      EXPECT_TRUE(target.takeAllFrom(source));
      EXPECT_EQ(source.size(), 0);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(target.size(), 2);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(ObjectArray, StringOperations) {
  CharBuilderArray arr;
  arr.ownsElements = 1;
  arr.appendString("b");
  arr.append(nullptr);
  arr.appendString("B");
  arr.appendString("a");
  MultiString joined;
  arr.join(",", joined);
  EXPECT_STREQ(joined.getUtf8(), "b,B,a");

  CharBuilderArray sorted;
  sorted.ownsElements = 1;
  for (const char* s : {"b", "B", "a"}) sorted.appendString(s);
  // Order is by byte value, where capitals come before small letters: B is 66, a is 97, b is 98.
  sorted.sortStrings(true);
  EXPECT_EQ(texts(sorted), (std::vector<std::string>{"B", "a", "b"}));
  sorted.sortStrings(false);
  EXPECT_EQ(texts(sorted), (std::vector<std::string>{"b", "a", "B"}));

  EXPECT_TRUE(arr.containsString("a"));
  EXPECT_FALSE(arr.containsString("A "));
  // The flag ignores case, but the whole string must match: "ab" is not found. anyContains looks
  // for a part of an element instead.
  EXPECT_TRUE(arr.containsStringOpt("A", true));
  EXPECT_FALSE(arr.containsStringOpt("ab", true));
  EXPECT_FALSE(arr.containsStringOpt(nullptr, true));
  EXPECT_TRUE(arr.anyContains("B", false));
  EXPECT_FALSE(arr.anyContains("x", true));

  CharBuilder out("old");
  EXPECT_TRUE(arr.getString(0, out));
  EXPECT_STREQ(out.getString(), "b");
  // Failure clears the output, so "b" from the previous call does not linger.
  EXPECT_FALSE(arr.getString(1, out));  // the null slot
  EXPECT_STREQ(out.getString(), "");
  MultiString ms;
  EXPECT_TRUE(arr.getStringUtf8(2, ms));
  EXPECT_STREQ(ms.getUtf8(), "B");

  // A non-builder element is not a string.
  Tracked notText;
  arr.append(&notText);
  EXPECT_EQ(arr.sbAt(4), nullptr);
  EXPECT_EQ(arr.stringAt(4), nullptr);
  // notText lives on the stack and this array owns its elements, so it has to leave before the
  // array is destroyed.
  arr.pop();

  MultiString popped;
  EXPECT_EQ(arr.size(), 4);
  EXPECT_TRUE(arr.popString(popped));
  EXPECT_STREQ(popped.getUtf8(), "a");
  EXPECT_EQ(arr.size(), 3);
}

TEST(ObjectArray, LogStringsWritesOneDataLinePerBuilder) {
  // Unrelated to any log class: logStrings accepts whatever type offers a matching logDataSb. The
  // null slot produces no line.
  struct FakeLog {
    std::vector<std::string> lines;
    void logDataSb(const char* name, const CharBuilder& sb) { lines.push_back(std::string(name) + "=" + sb.getString()); }
  } log;
  CharBuilderArray arr;
  arr.ownsElements = 1;
  arr.appendString("x");
  arr.append(nullptr);
  arr.appendString("y");
  arr.logStrings(log, "path");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"path=x", "path=y"}));
}

TEST(ObjectArray, JoinWithNullSlotAddsNoSeparator) {
  CharBuilderArray arr;
  arr.ownsElements = 1;
  arr.appendString("a");
  arr.append(nullptr);
  arr.appendString("b");
  MultiString joined;
  // Two separators would appear here if the null slot were joined as empty text.
  arr.join(",", joined);
  EXPECT_STREQ(joined.getUtf8(), "a,b");
}

TEST(ObjectArray, AppendSplitSkipsEmptyPieces) {
  struct Case {
    const char* text;
    const char* sep;
    std::vector<std::string> pieces;
  };
  // Empty pieces are dropped wherever they occur, unlike CharBuilder's split, which keeps them:
  // "a,,b," gives two elements, not four.
  const Case cases[] = {
      {"a,,b,", ",", {"a", "b"}},
      {"::x::y", "::", {"x", "y"}},
      {"", ",", {}},
      {"whole", ",", {"whole"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CharBuilderArray arr;
    arr.ownsElements = 1;
    arr.appendSplit(c.text, c.sep);
    EXPECT_EQ(texts(arr), c.pieces);
  }
}

TEST(ObjectArray, DeleteAllStringsDeletesOnlyBuilders) {
  int destroyed = 0;
  Tracked* other = new Tracked(&destroyed);
  ObjectArray arr;
  arr.neverDelete = 1;
  arr.appendString("x");
  arr.append(other);
  // The element that is not a builder leaves the array undestroyed, so the test still has to
  // delete it.
  arr.deleteAllStrings();
  EXPECT_EQ(arr.size(), 0);
  EXPECT_EQ(destroyed, 0);
  delete other;
}

TEST(ObjectArray, MatchesAnyWildcard) {
  CharBuilderArray patterns;
  patterns.ownsElements = 1;
  CharBuilder text("report.TXT");
  EXPECT_FALSE(matchesAnyWildcard(text, patterns, false));
  // An empty pattern and a null slot match nothing; neither acts as a pattern that accepts
  // everything.
  patterns.appendString("");
  patterns.append(nullptr);
  patterns.appendString("*.doc");
  EXPECT_FALSE(matchesAnyWildcard(text, patterns, false));
  patterns.appendString("*.txt");
  // With false the case is ignored, so "*.txt" matches "report.TXT"; with true it does not.
  EXPECT_TRUE(matchesAnyWildcard(text, patterns, false));
  EXPECT_FALSE(matchesAnyWildcard(text, patterns, true));
}

TEST(MultiStringArray, ContainsUtf8) {
  MultiStringArray arr;
  arr.ownsElements = 1;
  MultiString* ms = MultiString::createNew();
  ms->setUtf8("\xC3\x89t\xC3\xA9");  // Été
  arr.append(ms);
  EXPECT_TRUE(arr.containsUtf8("\xC3\x89t\xC3\xA9", false));
  // C3 89 is a capital É and C3 A9 a small é, so an exact search fails. The search that ignores
  // case must fold letters beyond ASCII to match.
  EXPECT_FALSE(arr.containsUtf8("\xC3\xA9t\xC3\xA9", false));
  EXPECT_TRUE(arr.containsUtf8("\xC3\xA9T\xC3\xA9", true));
  EXPECT_FALSE(arr.containsUtf8(nullptr, true));
}

TEST(SharedObjectArray, TakeAtHandsOverTheReferenceAndAtBorrows) {
  std::atomic<int> destroyed{0};
  auto* obj = new Counted(&destroyed);
  // Takes the creator's reference, which brings the count to 1. append takes over this reference
  // without adding another, as the count checked below shows.
  obj->incRef();
  SharedObjectArray arr;
  ASSERT_TRUE(arr.append(obj));
  EXPECT_EQ(arr.at(0), obj);
  EXPECT_EQ(obj->refCount(), 1);
  // The reference moves back to the caller, so the object survives leaving the array and dies on
  // the caller's decRef. By contrast, at() lends the pointer without touching the count.
  SharedObject* taken = arr.takeAt(0);
  EXPECT_EQ(taken, obj);
  EXPECT_EQ(arr.size(), 0);
  EXPECT_EQ(destroyed, 0);
  taken->decRef();
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(arr.append(nullptr));
}

TEST(SharedObjectArray, ReplaceClearAndMove) {
  std::atomic<int> destroyed{0};
  auto make = [&] {
    auto* o = new Counted(&destroyed);
    o->incRef();
    return o;
  };
  Counted* a = make();
  Counted* b = make();
  Counted* c = make();
  {
    SharedObjectArray arr;
    // Index 2 in an empty array creates two null slots before it, and there is no previous element
    // to return.
    EXPECT_EQ(arr.replaceAt(2, a), nullptr);
    EXPECT_EQ(arr.size(), 3);
    EXPECT_EQ(arr.at(0), nullptr);
    // The replaced object comes back with its reference, so the caller has to release it; the
    // array does not.
    EXPECT_EQ(arr.replaceAt(2, b), a);
    a->decRef();
    EXPECT_EQ(destroyed, 1);
    arr.append(c);
    SharedObjectArray other;
    other.createLock();
    // The two null slots stay behind, so b and c alone arrive. Their references move with them,
    // and clear() on the target then releases both.
    EXPECT_TRUE(arr.moveAllTo(other));
    EXPECT_EQ(arr.size(), 0);
    EXPECT_EQ(other.size(), 2);
    other.clear();
    EXPECT_EQ(destroyed, 3);
  }
  // Still 3 after both arrays are gone: neither destructor released a reference that had already
  // moved or been dropped.
  EXPECT_EQ(destroyed, 3);
}

// Two threads append, borrow and take counted objects through one locked
// array; each object must be destroyed exactly once.
TEST(SharedObjectArrayThreadStress, TwoThreadsAppendAndTake) {
  std::atomic<int> destroyed{0};
  constexpr int kPerThread = 5000;
  SharedObjectArray arr;
  arr.createLock();
  auto producerConsumer = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      auto* o = new Counted(&destroyed);
      o->incRef();
      ASSERT_TRUE(arr.append(o));
      (void)arr.at(0);
      // The first element may have come from the other thread, and it may have been taken since
      // the at(0) call above, which is why that borrowed pointer is not used. Whoever takes an
      // object owns its reference and releases it.
      if (SharedObject* taken = arr.takeAt(0)) taken->decRef();
    }
  };
  std::thread t1(producerConsumer), t2(producerConsumer);
  t1.join();
  t2.join();
  arr.clear();
  // Checked after both threads have joined and the rest has been cleared. A lost object would
  // lower the count of 10000, and a double release would raise it or crash.
  EXPECT_EQ(destroyed.load(), 2 * kPerThread);
  EXPECT_EQ(arr.size(), 0);
}

TEST(IntArray, GrowthSequence) {
  IntArray a;
  std::vector<int> capacities;
  for (int i = 0; i < 2000000; ++i) {
    ASSERT_TRUE(a.push(i));
    if (capacities.empty() || capacities.back() != a.capacity()) capacities.push_back(a.capacity());
  }
  // Starts at 50 and doubles until the step reaches 500000: 819200 + 500000 = 1319200.
  const std::vector<int> expected = {50, 100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 51200, 102400,
                                     204800, 409600, 819200, 1319200, 1819200, 2319200};
  EXPECT_EQ(capacities, expected);
  EXPECT_EQ(a.at(1999999), 1999999);

  IntArray small;
  small.push(1);
  small.setGrowthStep(1);
  // These 50 pushes bring the total to 51, one past the first storage. The capacity goes from 50
  // to 54, more than the step of 1 asks for.
  for (int i = 1; i < 51; ++i) small.push(i);
  EXPECT_EQ(small.capacity(), 54);
}

TEST(IntArray, EmptyAndIndexCases) {
  IntArray a;
  // Missing values read as 0, so a caller has to check the size to tell them from a stored 0.
  // data() is null until there is storage.
  EXPECT_EQ(a.pop(), 0);
  EXPECT_EQ(a.last(), 0);
  EXPECT_EQ(a.at(0), 0);
  EXPECT_EQ(a.indexOf(3), -1);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_TRUE(a.setAt(3, 7));
  std::vector<int> v(a.data(), a.data() + a.size());
  EXPECT_EQ(v, (std::vector<int>{0, 0, 0, 7}));
  // Adds 5 to the value in slot 1 instead of inserting one, so the size stays 4.
  EXPECT_TRUE(a.addAt(1, 5));
  v.assign(a.data(), a.data() + a.size());
  EXPECT_EQ(v, (std::vector<int>{0, 5, 0, 7}));
  EXPECT_FALSE(a.setAt(-1, 1));
  a.insertAt(-5, 9);
  EXPECT_EQ(a.at(0), 9);
  // Both insert positions are clamped, which leaves 9, 0, 5, 0, 7, 8 for the checks below.
  a.insertAt(a.size() + 10, 8);
  EXPECT_EQ(a.last(), 8);
  // A negative start counts as 0. Index 1 holds the first 0, and from index 2 on the next is at 3.
  EXPECT_EQ(a.indexOfFrom(0, -4), 1);
  EXPECT_EQ(a.indexOfFrom(0, 2), 3);
  // The comparison is strict: 9, 7 and 8 count, the 5 does not.
  EXPECT_EQ(a.countGreaterThan(5), 3);
  a.removeAt(99);
  a.removeAt(0);
  EXPECT_EQ(a.at(0), 0);
}

TEST(IntArray, ListsAndValues) {
  struct Case {
    const char* text;
    std::vector<int> values;
  };
  // An empty item in the middle reads as 0, but a trailing separator adds nothing, and a leading
  // space is skipped.
  const Case cases[] = {{"1,2,,-3", {1, 2, 0, -3}}, {"4,5,", {4, 5}}, {"", {}}, {" 7", {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IntArray a;
    a.appendParsedList(c.text, ',');
    EXPECT_EQ(std::vector<int>(a.data(), a.data() + a.size()), c.values);
  }
  IntArray j;
  for (int v : {1, -2, 3}) j.push(v);
  CharBuilder out;
  j.joinTo(out, ',');
  EXPECT_STREQ(out.getString(), "1,-2,3");

  IntArray r;
  for (int v : {2, 1, 2, 3}) r.push(v);
  // Removes every occurrence, not just the first, and keeps the order of the rest.
  r.removeValue(2);
  EXPECT_EQ(std::vector<int>(r.data(), r.data() + r.size()), (std::vector<int>{1, 3}));

  IntArray copy;
  ASSERT_TRUE(copy.copyFrom(j));
  EXPECT_EQ(copy.size(), 3);
  EXPECT_EQ(copy.at(1), -2);
  // The copy takes over the capacity as well as the three values.
  EXPECT_EQ(copy.capacity(), j.capacity());
}

TEST(ObjectQueue, FirstInFirstOutWithoutOwnership) {
  int destroyed = 0;
  Tracked a(&destroyed), b(&destroyed);
  {
    ObjectQueue q;
    EXPECT_EQ(q.pop(), nullptr);
    q.push(&a);
    q.push(&b);
    EXPECT_EQ(q.count(), 2);
    EXPECT_EQ(q.peek(), &a);
    EXPECT_EQ(q.pop(), &a);
    EXPECT_EQ(q.pop(), &b);
    EXPECT_FALSE(q.hasItems());
    EXPECT_EQ(q.pop(), nullptr);
    // Pushing after the queue has run empty: a tail link left over from the popped nodes would
    // lose this item.
    q.push(&b);
    EXPECT_EQ(q.peek(), &b);
    EXPECT_EQ(q.count(), 1);
    q.push(&a);  // destroyed with items still queued
    EXPECT_GE(q.memoryUsage(), 2 * sizeof(ObjectQueueNode));
  }
  // The queue was destroyed with b and a still in it and must not delete them; both are stack
  // objects that remain alive at this point.
  EXPECT_EQ(destroyed, 0);
}

}  // namespace
