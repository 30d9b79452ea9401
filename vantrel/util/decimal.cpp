/*
 * Implements exact decimal arithmetic on a GMP integer coefficient and a 64-bit power of ten.
 * Values enter from integers, text or doubles without rounding, and sums, products and comparisons
 * work directly on the two parts. Results keep their trailing zeros, so one number can have
 * several representations; normalized() gives the single form that hash() needs. Several methods
 * look at the digit count first, so that a huge exponent is settled without building a huge
 * integer.
 */
#include "vantrel/util/decimal.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace vantrel {

namespace {

// Text exponents beyond this are refused: aligning 1E+999999999 with 1 would need a
// billion-digit integer, which a typo in a file must not be able to ask for.
constexpr int64_t TEXT_EXPONENT_LIMIT = 999999;

mpz_class pow10(uint64_t n) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(n));
  return r;
}

int cmpabs(const mpz_class& a, const mpz_class& b) { return mpz_cmpabs(a.get_mpz_t(), b.get_mpz_t()); }

// Number of decimal digits of |v| (v != 0).
int64_t digitCount(const mpz_class& v) {
  size_t n = mpz_sizeinbase(v.get_mpz_t(), 10);  // exact or one too many
  // When the estimate is one too high, v lies below 10^(n-1): for v = 99 and an estimate of 3, 99
  // < 100 brings n down to 2.
  if (n > 1 && cmpabs(v, pow10(n - 1)) < 0) --n;
  return static_cast<int64_t>(n);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void badText(std::string_view text) {
  throw std::invalid_argument("invalid decimal text '" + std::string(text) + "'");
}

}  // namespace

Decimal::Decimal(mpz_class coefficient, int64_t exponent)
    : coefficient_(std::move(coefficient)), exponent_(exponent) {}

void Decimal::setInt64(int64_t v) {
  static_assert(sizeof(long) == sizeof(int64_t), "GMP's long must hold an int64");
  coefficient_ = static_cast<long>(v);
}

void Decimal::setUInt64(uint64_t v) { coefficient_ = static_cast<unsigned long>(v); }

// Digits from both sides of the point form one coefficient, and the fraction's length comes off
// the exponent: "-1.50e3" gives digits 150 and exponent 3 - 2 = 1, so -150 x 10^1. One side of the
// point may be empty, as in "5." or ".5", but not both.
Decimal::Decimal(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;
  size_t intStart = i;
  while (i < s.size() && isDigit(s[i])) digits += s[i++];
  size_t intDigits = i - intStart;
  size_t fracDigits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fracStart = i;
    while (i < s.size() && isDigit(s[i])) digits += s[i++];
    fracDigits = i - fracStart;
  }
  if (intDigits + fracDigits == 0) badText(text);
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    size_t expStart = i;
    while (i < s.size() && isDigit(s[i])) {
      exp = exp * 10 + (s[i++] - '0');
      // Tested after each digit, so exp cannot overflow however long the text is. The bound is
      // looser than the final one because the fraction's digits are still to be subtracted.
      if (exp > 4 * TEXT_EXPONENT_LIMIT) throw std::invalid_argument("decimal exponent out of range in '" + std::string(text) + "'");
    }
    if (i == expStart) badText(text);
    if (expNegative) exp = -exp;
  }
  if (i != s.size()) badText(text);
  exp -= static_cast<int64_t>(fracDigits);
  if (exp > TEXT_EXPONENT_LIMIT || exp < -TEXT_EXPONENT_LIMIT)
    throw std::invalid_argument("decimal exponent out of range in '" + std::string(text) + "'");
  coefficient_.set_str(digits, 10);
  if (negative) coefficient_ = -coefficient_;
  exponent_ = exp;
}

Decimal Decimal::fromDouble(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("cannot convert a NaN or infinite float to Decimal");
  if (value == 0) return Decimal();
  int e2 = 0;
  double m = std::frexp(std::fabs(value), &e2);  // |value| = m * 2^e2, m in [0.5, 1)
  // A double has at most 53 significant bits, so m * 2^53 is a whole number and the cast loses
  // nothing.
  auto n = static_cast<uint64_t>(std::ldexp(m, 53));
  int64_t shift = static_cast<int64_t>(e2) - 53;
  // Removing factors of two keeps the power of five small. For 0.75, n shrinks to 3 with shift -2,
  // and 3 * 5^2 = 75 with exponent -2 is the result.
  while (shift < 0 && (n & 1) == 0) {
    n >>= 1;
    ++shift;
  }
  mpz_class c = static_cast<unsigned long>(n);
  int64_t exp = 0;
  if (shift >= 0) {
    mpz_mul_2exp(c.get_mpz_t(), c.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
  } else {
    // n / 2^k == n * 5^k / 10^k
    mpz_class five;
    mpz_ui_pow_ui(five.get_mpz_t(), 5, static_cast<unsigned long>(-shift));
    c *= five;
    exp = shift;
  }
  if (value < 0) c = -c;
  return Decimal(std::move(c), exp);
}

int64_t Decimal::adjustedExponent() const { return exponent_ + digitCount(coefficient_); }

bool Decimal::isInteger() const {
  if (isZero() || exponent_ >= 0) return true;
  // With no digit left of the point, a non-zero value is below 1 in magnitude and cannot be whole,
  // so no power of ten is needed.
  if (-exponent_ >= digitCount(coefficient_)) return false;
  return mpz_divisible_p(coefficient_.get_mpz_t(), pow10(static_cast<uint64_t>(-exponent_)).get_mpz_t()) != 0;
}

double Decimal::toDouble() const {
  if (isZero()) return 0.0;
  int64_t left = adjustedExponent();
  double sign = isNegative() ? -1.0 : 1.0;
  // Finite doubles end near 1.8e308 and the smallest are near 4.9e-324, so beyond 400 either way
  // the answer is known without parsing text.
  if (left > 400) return sign * std::numeric_limits<double>::infinity();
  if (left < -400) return sign * 0.0;
  mpz_class a = abs(coefficient_);
  std::string text = a.get_str() + "e" + std::to_string(exponent_);
  double out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars reports overflow and underflow with the same code; the position of the decimal
  // point tells them apart.
  if (ec == std::errc::result_out_of_range) out = left > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return sign * out;
}

namespace {
mpz_class truncatedInteger(const mpz_class& c, int64_t exp) {
  if (exp >= 0) return c * pow10(static_cast<uint64_t>(exp));
  // The divisor is larger than the coefficient here, so the quotient is 0 and the large power is
  // never built.
  if (-exp > digitCount(c) + 1) return 0;
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), c.get_mpz_t(), pow10(static_cast<uint64_t>(-exp)).get_mpz_t());
  return q;
}
}  // namespace

int64_t Decimal::toInt64() const {
  if (isZero()) return 0;
  // An int64 has at most 19 digits, so larger values are refused before truncatedInteger expands
  // them; the exact check follows on the result.
  if (adjustedExponent() > 20) throw std::overflow_error("Decimal " + str() + " does not fit in a 64-bit integer");
  mpz_class q = truncatedInteger(coefficient_, exponent_);
  if (!q.fits_slong_p()) throw std::overflow_error("Decimal " + str() + " does not fit in a 64-bit integer");
  return q.get_si();
}

std::string Decimal::toIntegerString() const {
  if (isZero()) return "0";
  return truncatedInteger(coefficient_, exponent_).get_str();
}

Decimal Decimal::normalized() const {
  // Zero must return early: it is divisible by 10 forever, so the loop below would not end.
  if (isZero()) return Decimal();
  mpz_class c = coefficient_;
  int64_t e = exponent_;
  while (mpz_divisible_ui_p(c.get_mpz_t(), 10)) {
    mpz_divexact_ui(c.get_mpz_t(), c.get_mpz_t(), 10);
    ++e;
  }
  return Decimal(std::move(c), e);
}

std::string Decimal::str() const {
  mpz_class a = abs(coefficient_);
  std::string digits = a.get_str();
  auto n = static_cast<int64_t>(digits.size());
  int64_t leftDigits = exponent_ + n;
  // dotPlace counts the digits before the printed point. 15 x 10^-1 gives 1 and "1.5"; 1 x 10^-6
  // gives -5 and "0.000001"; 1 x 10^3 has a positive exponent, so the point goes after the first
  // digit and the remaining 4 - 1 = 3 becomes "E+3".
  int64_t dotPlace = (exponent_ <= 0 && leftDigits > -6) ? leftDigits : 1;
  std::string out = isNegative() ? "-" : "";
  if (dotPlace <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dotPlace), '0');
    out += digits;
  } else if (dotPlace >= n) {
    out += digits;
    out.append(static_cast<size_t>(dotPlace - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dotPlace));
    out += '.';
    out += digits.substr(static_cast<size_t>(dotPlace));
  }
  if (leftDigits != dotPlace) {
    int64_t e = leftDigits - dotPlace;
    out += e < 0 ? "E-" : "E+";
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}

size_t Decimal::hash() const {
  Decimal n = normalized();
  size_t h = std::hash<std::string>()(n.coefficient_.get_str(16));
  return h ^ (std::hash<int64_t>()(n.exponent_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

Decimal Decimal::operator-() const { return Decimal(-coefficient_, exponent_); }

// The operand with the larger exponent is scaled to the smaller one: 150 x 10^-2 plus 1 x 10^0
// becomes 150 + 100 = 250, still with exponent -2.
Decimal Decimal::operator+(const Decimal& o) const {
  if (exponent_ == o.exponent_) return Decimal(coefficient_ + o.coefficient_, exponent_);
  if (exponent_ < o.exponent_)
    return Decimal(coefficient_ + o.coefficient_ * pow10(static_cast<uint64_t>(o.exponent_ - exponent_)), exponent_);
  return Decimal(coefficient_ * pow10(static_cast<uint64_t>(exponent_ - o.exponent_)) + o.coefficient_, o.exponent_);
}

Decimal Decimal::operator-(const Decimal& o) const { return *this + (-o); }

Decimal Decimal::operator*(const Decimal& o) const {
  return Decimal(coefficient_ * o.coefficient_, exponent_ + o.exponent_);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
  int sa = sign(), sb = o.sign();
  if (sa != sb) return sa <=> sb;
  if (sa == 0) return std::strong_ordering::equal;
  // Same sign and both non-zero: the number of digits before the point decides unless equal,
  // which also bounds the alignment below by the coefficients' lengths.
  int64_t la = adjustedExponent(), lb = o.adjustedExponent();
  int c;
  if (la != lb) {
    c = la < lb ? -1 : 1;
  } else {
    // Both magnitudes are brought to the smaller exponent, so 1.5 and 1.50 compare as 150 and 150.
    int64_t e = std::min(exponent_, o.exponent_);
    mpz_class a = abs(coefficient_) * pow10(static_cast<uint64_t>(exponent_ - e));
    mpz_class b = abs(o.coefficient_) * pow10(static_cast<uint64_t>(o.exponent_ - e));
    c = cmp(a, b);
  }
  // Only magnitudes were compared; between negative numbers the larger magnitude is the smaller
  // value.
  if (sa < 0) c = -c;
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string to_string(const Decimal& d) { return d.str(); }

}  // namespace vantrel
