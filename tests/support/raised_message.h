// The message of the error an action raises, checked against the expected class.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quillet::test {

// Runs action and returns the message of the E it raises; fails the test (and returns
// an empty text) when it raises nothing. An error of another class propagates.
template <class E, class F>
std::u16string RaisedMessage(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

}  // namespace quillet::test
