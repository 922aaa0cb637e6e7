#pragma once
// Interactive prompts drawn on standard error: single choice, multiple choice, yes/no and text
// input. Each fails before drawing anything when standard input or standard error is not a
// terminal. The terminal's interrupt, quit and suspend keys are read as keys: the terminal is put
// back, then the signal goes where the terminal would have sent it (on a terminal that is not
// cv's controlling one, to cv alone; no suspending there). Pasted text is no answer to a choice,
// and a text input takes it without its line ends. On a terminal without job control a question
// is asked only while the process that started cv is there. Reads run on the runtime's blocking
// pool. A prompt sent to the background waits for the foreground and takes the terminal back when
// it returns; orphaned there, it fails as a read there fails ("Input/output error (os error 5)").

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace corv {

// Whether keys the terminal queued before a question takes it may answer it. A question whose
// answer changes data discards them as it takes the terminal (and again as it takes it back after
// a stop): a pasted block's later lines, or a key typed while cv was still looking something up,
// were never meant for it.
enum class TypedAhead { answers, discarded };

// Item texts may carry colour sequences; they are drawn unchanged.
struct SelectOptions {
  std::string prompt;
  std::vector<std::string> items;
  std::optional<std::size_t> preset;  // the item under the cursor at the start
  // Items that are shown but cannot be chosen (drawn as given).
  std::vector<bool> disabled;
  TypedAhead typed_ahead = TypedAhead::answers;
};

// The index of the chosen item. Errors carry the reason: "standard input is not a terminal",
// "standard error is not a terminal", "input ended" (end of file or Ctrl-D), "input cancelled"
// (Esc), "there is nothing to choose" (no item, or every item disabled), or a read error.
asio::awaitable<CliResult<std::size_t>> prompt_select(SelectOptions options);

struct MultiSelectOptions {
  std::string prompt;
  std::vector<std::string> items;
  std::vector<bool> checked;  // preset marks; missing entries are unchecked
};
// The indices of the checked items, ascending.
asio::awaitable<CliResult<std::vector<std::size_t>>> prompt_multi_select(
    MultiSelectOptions options);

// Enter alone gives `default_answer`.
asio::awaitable<CliResult<bool>> prompt_confirm(std::string prompt, bool default_answer,
                                                TypedAhead typed_ahead = TypedAhead::answers);

struct TextOptions {
  std::string prompt;
  std::optional<std::string> default_value;  // Enter alone gives it
  // A secret: nothing of it is echoed while typed, and the answered line shows it in this form.
  std::string (*secret_form)(std::string_view) = nullptr;
};
asio::awaitable<CliResult<std::string>> prompt_text(TextOptions options);

// True when standard input and standard error are both terminals.
bool prompts_available();

}  // namespace corv
