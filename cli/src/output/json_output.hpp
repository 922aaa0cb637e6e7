#pragma once
// The --json documents: generic JSON values whose objects keep their keys in byte order.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "util/error.hpp"

namespace corv {

// The pretty form: two-space indent, keys in byte order, non-ASCII written as UTF-8.
CliResult<std::string> json_document_text(const nlohmann::json& document);

// Writes the document and one "\n" to standard output. Fails with the document's own error
// (nothing printed) or with the system's text when standard output refused it, so that a
// script never takes a cut document for a success; a pipe closed by its reader is no failure.
CliResult<Unit> print_json(const nlohmann::json& document);

}  // namespace corv
