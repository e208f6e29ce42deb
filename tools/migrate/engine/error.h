// Errors as values. An empty Error means success. Engine outcomes are fixed Error
// values that callers compare by identity with is(), never by text.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace kovrin {

class Error {
 public:
  Error() = default;  // success

  // A new failure with its own identity.
  static Error make(std::string text) { return Error(std::make_shared<Node>(Node{std::move(text), nullptr})); }

  // "<prefix><cause's text>": a new failure that still answers is() for the cause's identity.
  static Error wrap(const std::string& prefix, const Error& cause) {
    return Error(std::make_shared<Node>(Node{prefix + cause.text(), cause.node_}));
  }

  // A failure with its own text that still answers is() for `kind`'s identity:
  // outcomes whose texts carry a number, such as the dirty version.
  static Error ofKind(std::string text, const Error& kind) {
    return Error(std::make_shared<Node>(Node{std::move(text), kind.node_}));
  }

  // The work's failure and the clean-up's failure as one: the two texts on two lines.
  // The joined failure is neither outcome, so a "no change" whose unlock failed is a failure.
  static Error join(const Error& first, const Error& second) {
    if (!first) return second;
    if (!second) return first;
    return make(first.text() + "\n" + second.text());
  }

  bool failed() const { return node_ != nullptr; }
  explicit operator bool() const { return failed(); }
  const std::string& text() const {
    static const std::string none;
    return node_ ? node_->text : none;
  }

  // True when this failure is `outcome` or wraps it.
  bool is(const Error& outcome) const {
    for (auto n = node_; n; n = n->cause)
      if (n == outcome.node_) return true;
    return false;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or the failure that prevented it.
template <class T>
struct Result {
  T value{};
  Error error;
  Result() = default;
  Result(T v) : value(std::move(v)) {}      // NOLINT: implicit by design
  Result(Error e) : error(std::move(e)) {}  // NOLINT: implicit by design
  bool ok() const { return !error; }
};

}  // namespace kovrin
