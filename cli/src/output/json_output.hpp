#pragma once
// The --json documents: generic JSON values whose objects keep their keys in byte order.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "util/error.hpp"

namespace corv {

// The pretty form: two-space indent, keys in byte order, non-ASCII written as UTF-8.
CliResult<std::string> json_document_text(const nlohmann::json& document);

// Writes the document and one "\n" to standard output; a writer failure prints nothing.
CliResult<Unit> print_json(const nlohmann::json& document);

}  // namespace corv
