#pragma once
// Reads an argument list (program name first) against a command tree. Help displays and usage
// errors come back as a ParseError that knows its text and where it goes.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/matches.hpp"
#include "result.hpp"

namespace corv::cli {

class ParseError {
 public:
  enum class Kind {
    help,                 // asked for: standard output, status 0
    help_as_usage_error,  // a group named without its sub-command: standard error, status 2
    usage_error,          // standard error, status 2
  };

  ParseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool is_help_display() const { return kind_ == Kind::help; }
  int status() const { return is_help_display() ? 0 : 2; }
  // Writes the text to its stream; a failed write is ignored.
  void print() const;

 private:
  Kind kind_;
  std::string text_;
};

// The name usage lines show: the last path component of the first argument, "cv" without one.
std::string program_name_for_usage(const std::vector<std::string>& args);

// Whether something takes the top level's pass-through words. When nothing does, the top level
// reads as any other level that needs a sub-command: a wrong first word gets the same error,
// tips and usage line there as one level down.
enum class PassThrough { taken, refused };

Result<Matches, ParseError> parse(const Command& root, const std::vector<std::string>& args,
                                  PassThrough pass_through = PassThrough::taken);

}  // namespace corv::cli
