/*
 * Serializes JSON documents to indented text and writes them to standard output, turning
 * serializer and write failures into CLI errors.
 */
#include "output/json_output.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "util/os_error.hpp"
#include "util/output.hpp"

namespace corv {

CliResult<std::string> json_document_text(const nlohmann::json& document) {
  try {
    // The strict handler makes invalid UTF-8 in a string throw instead of being replaced.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return cli_error(e.what());
  }
}

CliResult<Unit> print_json(const nlohmann::json& document) {
  CliResult<std::string> text = json_document_text(document);
  if (!text) return Err{std::move(text).error()};
  if (write_out(*text + "\n")) return Unit{};
  // errno is captured straight after the failed write, before any later call can change it.
  const int error = errno;
  // The reader has all it wanted: quiet, as for every other output.
  if (error == EPIPE) return Unit{};
  return cli_error(os_error_text(error));
}

}  // namespace corv
