#include "output/json_output.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/output.hpp"

namespace corv {

CliResult<std::string> json_document_text(const nlohmann::json& document) {
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return cli_error(e.what());
  }
}

CliResult<Unit> print_json(const nlohmann::json& document) {
  CliResult<std::string> text = json_document_text(document);
  if (!text) return Err{std::move(text).error()};
  if (!write_out(*text + "\n")) {
    const int error = errno;
    return cli_error(fmt::format("{} (os error {})", std::system_category().message(error), error));
  }
  return Unit{};
}

}  // namespace corv
