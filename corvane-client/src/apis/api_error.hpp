#pragma once
// The error of one client operation, generic over the endpoint's error type E.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/debug_form.hpp"
#include "json/error.hpp"
#include "json/record.hpp"

namespace corv::apis {

// The HTTPS client's failure: a request that could not be built, sent or read.
struct TransportError {
  std::string message;
};

constexpr auto describe(json::Tag<TransportError>) {
  return json::record("TransportError", json::field("message", &TransportError::message));
}

// Never produced by an operation of this client; kept so the cases match the error's shape.
struct IoError {
  std::string message;
};

constexpr auto describe(json::Tag<IoError>) {
  return json::record("IoError", json::field("message", &IoError::message));
}

template <class E>
struct ResponseContent {
  std::uint16_t status = 0;
  std::string content;      // the whole body as text
  std::optional<E> entity;  // the body read as E; none when that failed
};

template <class E>
constexpr auto describe(json::Tag<ResponseContent<E>>) {
  return json::record("ResponseContent", json::field("status", &ResponseContent<E>::status),
                      json::field("content", &ResponseContent<E>::content),
                      json::field("entity", &ResponseContent<E>::entity));
}

template <class E>
struct ApiError {
  // Cases in declaration order: Transport, Decode, Io, ResponseError.
  std::variant<TransportError, json::Error, IoError, ResponseContent<E>> value;

  static ApiError transport(std::string message) { return {TransportError{std::move(message)}}; }
  static ApiError decode(json::Error error) { return {std::move(error)}; }
  static ApiError response(std::uint16_t status, std::string content, std::optional<E> entity) {
    return {ResponseContent<E>{status, std::move(content), std::move(entity)}};
  }

  const TransportError* transport_error() const { return std::get_if<0>(&value); }
  const json::Error* decode_error() const { return std::get_if<1>(&value); }
  const IoError* io_error() const { return std::get_if<2>(&value); }
  const ResponseContent<E>* response_error() const { return std::get_if<3>(&value); }
};

// "status code 404 Not Found"; "<unknown status code>" for a code without a reason phrase.
std::string status_code_text(std::uint16_t status);

// "error in {}: {}" with the failing layer's word and the detail.
template <class E>
std::string client_error_text(const ApiError<E>& error) {
  if (const auto* transport = error.transport_error()) {
    return fmt::format("error in {}: {}", "curl", transport->message);
  }
  if (const auto* decode = error.decode_error()) {
    return fmt::format("error in {}: {}", "json", json::display_text(*decode));
  }
  if (const auto* io = error.io_error()) {
    return fmt::format("error in {}: {}", "IO", io->message);
  }
  return fmt::format("error in {}: {}", "response",
                     status_code_text(error.response_error()->status));
}

// Transport(...), Decode(Error(...)), Io(...) or ResponseError(ResponseContent { ... }).
template <class E>
std::string debug_text(const ApiError<E>& error) {
  std::string out;
  if (const auto* transport = error.transport_error()) {
    out += "Transport(";
    json::append_debug_form(out, *transport);
  } else if (const auto* decode = error.decode_error()) {
    out += "Decode(";
    out += json::debug_text(*decode);
  } else if (const auto* io = error.io_error()) {
    out += "Io(";
    json::append_debug_form(out, *io);
  } else {
    out += "ResponseError(";
    json::append_debug_form(out, *error.response_error());
  }
  out += ')';
  return out;
}

// The inner error's display text; none for an error status, which has no cause beneath it.
template <class E>
std::optional<std::string> cause_text(const ApiError<E>& error) {
  if (const auto* transport = error.transport_error()) return transport->message;
  if (const auto* decode = error.decode_error()) return json::display_text(*decode);
  if (const auto* io = error.io_error()) return io->message;
  return std::nullopt;
}

}  // namespace corv::apis
