/*
 * Turns an RFC 3339 date and time into milliseconds since 1970-01-01T00:00:00Z, or nothing when a
 * field, a separator or the end of the text does not fit. One cursor walks the text from left to
 * right, and a failed read leaves it where it was, so the order of the calls is the accepted
 * grammar. The checked fields become a day count, then seconds, and the offset is taken off last.
 */
#include <cstdint>
#include <optional>
#include <string_view>

#include "corvex_logs/collect.h"

namespace corvex_logs {

namespace {

struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool at_end() const { return i >= s.size(); }
    // The '\0' given at the end makes take fail there for every separator used below. Passing '\0'
    // to take would push i past the end, and the subtraction in digits would wrap.
    char peek() const { return at_end() ? '\0' : s[i]; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++i;
        return true;
    }
    // Exactly `n` decimal digits.
    std::optional<int> digits(std::size_t n) {
        if (s.size() - i < n)
            return std::nullopt;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9')
                return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i += n;
        return v;
    }
};

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be known to lie in 1 to 12, since it indexes the table.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-01, y
    // is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so the 399 makes it round down: January of year 0 has y = -1
    // and era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    Cursor c{text};
    const auto year = c.digits(4);
    if (!year || !c.take('-'))
        return std::nullopt;
    const auto month = c.digits(2);
    if (!month || *month < 1 || *month > 12 || !c.take('-'))
        return std::nullopt;
    const auto day = c.digits(2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month))
        return std::nullopt;
    if (!c.take('T') && !c.take('t') && !c.take(' '))
        return std::nullopt;
    const auto hour = c.digits(2);
    if (!hour || *hour > 23 || !c.take(':'))
        return std::nullopt;
    const auto minute = c.digits(2);
    if (!minute || *minute > 59 || !c.take(':'))
        return std::nullopt;
    const auto second = c.digits(2);
    if (!second || *second > 60) // 60: a leap second
        return std::nullopt;
    int millis = 0;
    if (c.take('.')) {
        std::size_t n = 0;
        while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
            // Digits after the third are read but dropped, not rounded: ".1239" gives 123. Shorter
            // fractions are padded below, so ".5" gives 500.
            if (n < 3)
                millis = millis * 10 + (c.peek() - '0');
            ++n;
            ++c.i;
        }
        if (n == 0)
            return std::nullopt;
        for (; n < 3; ++n)
            millis *= 10;
    }
    std::int64_t offset_s = 0;
    if (!c.take('Z') && !c.take('z')) {
        const char sign = c.peek();
        if (sign != '+' && sign != '-')
            return std::nullopt;
        ++c.i;
        const auto oh = c.digits(2);
        if (!oh || *oh > 23 || !c.take(':'))
            return std::nullopt;
        const auto om = c.digits(2);
        if (!om || *om > 59)
            return std::nullopt;
        // Local time is ahead of UTC for '+', hence the subtraction below: 12:00:00+02:00 is
        // 10:00:00Z.
        offset_s = (*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
    }
    if (!c.at_end())
        return std::nullopt;
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s;
    return secs * 1000 + millis;
}

} // namespace corvex_logs
