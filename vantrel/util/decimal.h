#pragma once
// An exact decimal number: coefficient x 10^exponent on GMP integers. Times in milliseconds are
// held this way so that summing many small steps never drifts. + - * never round; the exponent
// of a result follows Python's decimal module (sum: the smaller exponent, product: the sum), so
// "1.50" + "1" is "2.50" and str() prints what Python would.
#include <gmpxx.h>

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

class Decimal {
 public:
  Decimal() = default;  // 0
  template <std::integral T>
  Decimal(T value) : exponent_(0) {  // NOLINT: integers convert implicitly, like in Python
    if constexpr (std::is_signed_v<T>)
      setInt64(static_cast<int64_t>(value));
    else
      setUInt64(static_cast<uint64_t>(value));
  }
  // Text such as "0.1", "-1e-30", "1E+3", " 5. " (surrounding white space is ignored).
  // Anything else, including "inf" and "nan", throws std::invalid_argument.
  explicit Decimal(std::string_view text);
  Decimal(mpz_class coefficient, int64_t exponent);

  // The exact value of a double's binary expansion: fromDouble(0.1) is
  // 0.1000000000000000055511151231257827021181583404541015625. NaN and infinities throw.
  static Decimal fromDouble(double value);

  const mpz_class& coefficient() const { return coefficient_; }
  int64_t exponent() const { return exponent_; }

  bool isZero() const { return coefficient_ == 0; }
  bool isNegative() const { return coefficient_ < 0; }
  bool isInteger() const;  // no non-zero digits after the decimal point
  int sign() const { return sgn(coefficient_); }

  // Nearest double (correctly rounded); overflow gives an infinity, underflow zero.
  double toDouble() const;
  // Truncated toward zero; throws std::overflow_error when it does not fit.
  int64_t toInt64() const;
  // The integer part (truncated toward zero) in decimal digits, of any size.
  std::string toIntegerString() const;
  // The same value with trailing zeros of the coefficient removed ("1.500" -> "1.5", "100" -> "1E+2").
  Decimal normalized() const;

  // Python's Decimal.__str__: plain notation unless the exponent is positive or the adjusted
  // exponent is below -6 ("1E-30", "1.5", "0.000001", "1E+3").
  std::string str() const;
  // Equal values hash equal, whatever their exponents (1.0 and 1.00).
  size_t hash() const;

  Decimal operator-() const;
  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
  Decimal& operator*=(const Decimal& o) { return *this = *this * o; }

  std::strong_ordering operator<=>(const Decimal& o) const;
  bool operator==(const Decimal& o) const { return (*this <=> o) == 0; }

 private:
  void setInt64(int64_t v);
  void setUInt64(uint64_t v);
  // 1 + floor(log10(|coefficient|)) + exponent; meaningless for zero.
  int64_t adjustedExponent() const;

  mpz_class coefficient_;
  int64_t exponent_ = 0;
};

std::string to_string(const Decimal& d);

}  // namespace vantrel
