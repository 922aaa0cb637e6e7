#pragma once
// Reading a whole body into a record or a list of records. Instantiated for the API types in
// models/decoding.cpp; other types include json/decode_impl.hpp.

#include <string_view>

#include "json/error.hpp"
#include "result.hpp"

namespace corv::json {

template <class T>
Result<T, Error> decode(std::string_view body);

}  // namespace corv::json
