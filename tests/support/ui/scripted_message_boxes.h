#pragma once
// Message boxes in tests: each expected box is answered from the script, in
// order, by a click on its button (WM_LBUTTONDOWN and WM_LBUTTONUP posted
// to it); a box that was not expected (or whose text differs) fails the
// test, as does an expected box that never appeared. The boxes are found
// with a WH_CBT hook as they are shown, on whichever thread shows them.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user32/message_box.h"

namespace ks::test {

// What a shown box says, read from its window.
struct ShownBox {
  HWND box = nullptr;
  HWND owner = nullptr;
  std::u16string caption;
  std::u16string text;
  UINT flags = 0;  // the buttons, the icon and the default button seen
};

// Reads a message box window; false when `hwnd` is not one.
bool ReadMessageBox(HWND hwnd, ShownBox* out);

class ScriptedMessageBoxes {
 public:
  ScriptedMessageBoxes();
  // Answers every box with what `answerEach` says (a button the box lacks
  // is taken as its default button), with no script to follow.
  explicit ScriptedMessageBoxes(std::function<int(const ShownBox&)> answerEach);
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  // The next box must show `text`; it is answered with the button `answer`.
  void Expect(std::u16string text, int answer);

  // Called with each box before it is answered (to take its picture).
  void OnShown(std::function<void(HWND box)> look);

  std::vector<ShownBox> Shown() const;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  void Answer(HWND box);

  struct Expected {
    std::u16string text;
    int answer;
  };
  mutable std::mutex mutex_;
  std::deque<Expected> expected_;
  std::vector<ShownBox> shown_;
  std::function<void(HWND)> look_;
  std::function<int(const ShownBox&)> answerEach_;
  HHOOK hook_ = nullptr;
};

}  // namespace ks::test
