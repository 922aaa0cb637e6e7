#pragma once
// Reading a whole body into a record or a list of records. Instantiated for the API types in
// models/decoding.cpp; other types include json/decode_impl.hpp.

#include <string_view>

#include "json/error.hpp"
#include "result.hpp"

namespace corv::json {

// Reads into `start`: the lists it holds keep their elements and the body's are appended, so
// that pages of a listing are read straight into the records collected before them.
template <class T>
Result<T, Error> decode(std::string_view body, T start = T{});

}  // namespace corv::json
