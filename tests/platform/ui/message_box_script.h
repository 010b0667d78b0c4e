#pragma once
// Message boxes in tests: each expected box is answered from the script, in
// order; a box that was not expected (or whose text differs) fails the test,
// as does an expected box that never appeared.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/message_box.h"
#include "platform/win_text.h"

namespace ks::test {

class ScriptedMessageBoxes {
 public:
  ScriptedMessageBoxes() {
    previous_ = ui::SetMessageBoxHandler([this](const ui::MessageBoxRequest& r) { return Answer(r); });
  }
  ~ScriptedMessageBoxes() {
    ui::SetMessageBoxHandler(std::move(previous_));
    std::lock_guard lock(mutex_);
    for (const auto& e : expected_) ADD_FAILURE() << "expected message box never shown: " << win::Utf16ToUtf8(e.text);
  }
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  // The next box must show `text`; it is answered with `answer`.
  void Expect(std::u16string text, int answer) {
    std::lock_guard lock(mutex_);
    expected_.push_back(Expected{std::move(text), answer});
  }

  std::vector<ui::MessageBoxRequest> Shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  struct Expected {
    std::u16string text;
    int answer;
  };

  int Answer(const ui::MessageBoxRequest& r) {
    std::lock_guard lock(mutex_);
    shown_.push_back(r);
    if (expected_.empty() || expected_.front().text != r.text) {
      ADD_FAILURE() << "unexpected message box \"" << win::Utf16ToUtf8(r.caption) << "\": " << win::Utf16ToUtf8(r.text);
      return ui::DefaultButton(r.flags);
    }
    int answer = expected_.front().answer;
    expected_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<Expected> expected_;
  std::vector<ui::MessageBoxRequest> shown_;
  ui::MessageBoxHandler previous_;
};

}  // namespace ks::test
