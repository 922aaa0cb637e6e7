#include "output/natural_order.hpp"

#include "text/text.hpp"

namespace corv {

namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;  // past the last character, on every later take too

class CharCursor {
 public:
  explicit CharCursor(std::string_view text) : text_(text) {}
  char32_t next() { return pos_ < text_.size() ? decode_utf8(text_, pos_) : kEnd; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::weak_ordering by_code_point(char32_t left, char32_t right) {
  return left == right  ? std::weak_ordering::equivalent
         : left < right ? std::weak_ordering::less
                        : std::weak_ordering::greater;
}

}  // namespace

std::weak_ordering compare_natural(std::string_view left_text, std::string_view right_text) {
  CharCursor left(left_text);
  CharCursor right(right_text);
  char32_t l = left.next();
  char32_t r = right.next();
  for (;;) {
    while (is_unicode_whitespace(l)) l = left.next();
    while (is_unicode_whitespace(r)) r = right.next();
    if (l == kEnd || r == kEnd) {
      if (l == r) return std::weak_ordering::equivalent;
      return l == kEnd ? std::weak_ordering::less : std::weak_ordering::greater;
    }

    if (!is_digit(l) || !is_digit(r)) {
      if (l != r) return by_code_point(l, r);
      l = left.next();
      r = right.next();
      continue;
    }

    if (l == U'0' || r == U'0') {
      // A run with a leading zero reads like a fraction: digit by digit from the left, the
      // longer run winning when one is the beginning of the other.
      for (;;) {
        if (l != r) return by_code_point(l, r);
        l = left.next();
        r = right.next();
        if (is_digit(l) && is_digit(r)) continue;
        if (is_digit(l)) return std::weak_ordering::greater;
        if (is_digit(r)) return std::weak_ordering::less;
        break;
      }
    } else {
      // Runs without a leading zero compare by value: the longer run is larger; at equal
      // length the first differing digit decides.
      std::weak_ordering pending = by_code_point(l, r);
      for (;;) {
        l = left.next();
        r = right.next();
        if (is_digit(l) && is_digit(r)) {
          if (pending == 0) pending = by_code_point(l, r);
          continue;
        }
        if (is_digit(l)) return std::weak_ordering::greater;
        if (is_digit(r)) return std::weak_ordering::less;
        if (pending != 0) return pending;
        break;
      }
    }
  }
}

}  // namespace corv
