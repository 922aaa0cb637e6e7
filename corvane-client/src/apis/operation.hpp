#pragma once
// The decoding half of the frame, shared by the operations of every API module: an error status
// becomes ResponseError with the body read as the endpoint's error type, a success body is read
// by its content type. Included by the API modules' sources only.

#include <fmt/format.h>

#include <asio/awaitable.hpp>
#include <string_view>

#include "apis/api_error.hpp"
#include "apis/frame.hpp"
#include "json/decode.hpp"
#include "result.hpp"

namespace corv::apis {

// The refusals of a success body that is not JSON, with the operation's model text.
struct ModelTexts {
  std::string_view text_plain;   // the whole message
  std::string_view unsupported;  // a template: {} is the content type
};

template <class E>
Err<ApiError<E>> refused_path_parameter(std::string_view value) {
  return Err{ApiError<E>::transport(
      fmt::format("path parameter {:?} would change the request path", value))};
}

// T = Unit: the DELETE, whose success body is never read. A success body is read into `start`
// (see json::decode).
template <class T, class E>
asio::awaitable<Result<T, ApiError<E>>> run_operation_into(const ClientConfiguration& configuration,
                                                           OperationRequest request,
                                                           ModelTexts texts, T start) {
  request.success_body_unread = std::is_same_v<T, Unit>;
  auto framed = co_await exchange(configuration, std::move(request));
  if (!framed) co_return Err{ApiError<E>::transport(std::move(framed).error())};
  FramedResponse& response = *framed;
  if (response.is_error_status()) {
    auto entity = E::from_body(response.body);
    co_return Err{
        ApiError<E>::response(response.status, std::move(response.body), std::move(entity))};
  }
  if constexpr (std::is_same_v<T, Unit>) {
    co_return Unit{};
  } else {
    switch (response.content_type.kind) {
      case ContentType::Kind::Json: {
        auto decoded = json::decode<T>(response.body, std::move(start));
        if (!decoded) co_return Err{ApiError<E>::decode(std::move(decoded).error())};
        co_return std::move(decoded).value();
      }
      case ContentType::Kind::Text:
        co_return Err{ApiError<E>::decode(json::Error{std::string(texts.text_plain), 0, 0})};
      case ContentType::Kind::Unsupported:
        break;
    }
    co_return Err{ApiError<E>::decode(json::Error{
        fmt::format(fmt::runtime(texts.unsupported), response.content_type.text), 0, 0})};
  }
}

// Not a coroutine itself: g++ 12 destroys a coroutine's defaulted by-value argument twice.
template <class T, class E>
asio::awaitable<Result<T, ApiError<E>>> run_operation(const ClientConfiguration& configuration,
                                                      OperationRequest request,
                                                      ModelTexts texts = {}) {
  return run_operation_into<T, E>(configuration, std::move(request), texts, T{});
}

}  // namespace corv::apis
