#include "commands/kubernetes/child_error_text.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "text/text_forms.hpp"

namespace corv {

namespace {

// Where a printed value begins: Go's forms of a list, a record or a map, and a parser's
// quotation of the input.
constexpr std::array<std::string_view, 5> kDumpMarkers{" in list: ", ": [", ": {", ": map[",
                                                       "error found in #"};

// The line without its terminator, cut before the first dump; the terminator stays.
std::string without_dump(std::string_view line) {
  const bool terminated = line.ends_with('\n');
  if (terminated) line.remove_suffix(1);
  size_t cut = line.size();
  for (std::string_view marker : kDumpMarkers) cut = std::min(cut, line.find(marker));
  if (cut < line.size()) {
    line = line.substr(0, cut);
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.remove_suffix(1);
  }
  return std::string(line) + (terminated ? "\n" : "");
}

// The lines that hold more than white space, each with its terminator.
std::vector<std::string_view> lines_with_text(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(begin, end - begin);
    if (line.find_first_not_of(" \t\r\n") != std::string_view::npos) lines.push_back(line);
    begin = end;
  }
  return lines;
}

}  // namespace

std::string kubectl_error_text(std::string_view err) {
  const std::vector<std::string_view> lines = lines_with_text(err);
  return lines.empty() ? std::string() : without_dump(lines.front());
}

std::string ssh_error_text(std::string_view err) {
  const std::vector<std::string_view> lines = lines_with_text(err);
  return lines.empty() ? std::string() : without_dump(lines.back());
}

std::string shown_line(std::string_view line) {
  const bool terminated = line.ends_with('\n');
  if (terminated) line.remove_suffix(1);
  // ssh ends its lines with "\r\n": that return belongs to the line end, as in the parallel
  // output, and is not text to show.
  if (terminated && line.ends_with('\r')) line.remove_suffix(1);
  std::string shown = escape_controls(line);
  if (terminated) shown += '\n';
  return shown;
}

}  // namespace corv
