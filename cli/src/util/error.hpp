#pragma once
// The program's one error value: a message, optionally standing above the failure that caused
// it. Only the outermost message reaches the user; the chain beneath is kept for debug logs.

#include <memory>
#include <string>
#include <utility>

#include "result.hpp"

namespace corv {

class CliError {
 public:
  explicit CliError(std::string message) : message_(std::move(message)) {}

  // Puts `context` above `cause`; the context becomes the plain text.
  static CliError context(std::string context, CliError cause) {
    CliError outer(std::move(context));
    outer.cause_ = std::make_shared<const CliError>(std::move(cause));
    return outer;
  }

  // The plain text form: the outermost message alone.
  const std::string& message() const { return message_; }
  const CliError* cause() const { return cause_.get(); }

  // Every message from the outside in, joined by ": " (for logs, never for the user's error).
  std::string chain() const {
    std::string text = message_;
    for (const CliError* c = cause(); c != nullptr; c = c->cause()) {
      text += ": ";
      text += c->message();
    }
    return text;
  }

 private:
  std::string message_;
  std::shared_ptr<const CliError> cause_;
};

template <class T>
using CliResult = Result<T, CliError>;

inline Err<CliError> cli_error(std::string message) { return Err{CliError(std::move(message))}; }

}  // namespace corv
