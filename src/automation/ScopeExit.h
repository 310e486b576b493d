// Runs a piece of clean-up when the scope it guards ends, however it ends. Portable:
// the Windows owners use it, and so do the core's one-off "undo on the way out" steps.
#pragma once

#include <type_traits>
#include <utility>

namespace nc {

template <typename Action>
class [[nodiscard]] scope_exit {
 public:
  explicit scope_exit(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
      : action_(std::move(action)) {}
  scope_exit(scope_exit&& other) noexcept(std::is_nothrow_move_constructible_v<Action>)
      : action_(std::move(other.action_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;
  scope_exit& operator=(scope_exit&&) = delete;
  // Clean-up runs in destructors: what it throws has nowhere to go.
  ~scope_exit() noexcept {
    if (armed_) action_();
  }

  // The work was handed on or done otherwise: nothing to run.
  void release() noexcept { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

template <typename Action>
[[nodiscard]] scope_exit<std::decay_t<Action>> make_scope_exit(Action&& action) {
  return scope_exit<std::decay_t<Action>>(std::forward<Action>(action));
}

}  // namespace nc
