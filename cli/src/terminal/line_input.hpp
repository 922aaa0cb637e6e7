#pragma once
// Line reads from standard input outside the prompts ("press Enter" waits).

#include <asio/awaitable.hpp>

namespace corv {

enum class LineRead { line, ended };

// Reads standard input up to and including the next line feed, on the blocking pool. It reads
// one byte at a time so that nothing after the line is taken from the prompts that follow. End
// of input and read failures both give `ended`. On a terminal that is not cv's controlling one
// the interrupt key ends the run as SIGINT does, and so does the end of the process that started
// cv (see line_input.cpp); elsewhere the terminal's line mode and signals are left as they are.
asio::awaitable<LineRead> read_stdin_line();

}  // namespace corv
