/*
 * Formats doubles with std::to_chars or scaled integer arithmetic and parses them with
 * std::from_chars, none of which consults the locale. No error reaches the caller: a failed
 * conversion yields a zero instead.
 */
#include "model/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace tier
{
std::string fixedText (double v, int decimals)
{
    // Sign, 309 integer digits and the point take 311 characters, leaving 89 for decimals; a
    // longer result fails and gives "0".
    char text[400]; // the longest double in fixed notation, with room for the digits asked for
    const auto result = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return "0";
    return std::string (text, result.ptr);
}

std::string roundedText (double v, int decimals)
{
    if (!std::isfinite (v))
        v = 0.0;

    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;

    // Rounding the magnitude makes halves go away from zero for both signs.
    const double scaled = std::round (std::abs (v) * (double) scale);
    // Just below 2^53, up to which a double holds every integer exactly.
    if (scaled > 9.0e15)
        return std::to_string ((long long) std::llround (v));

    const auto units = (std::int64_t) scaled;
    // -0.04 at one decimal rounds to 0 units, so the sign is dropped.
    std::string text = v < 0.0 && units != 0 ? "-" : "";
    text += std::to_string ((long long) (units / scale));
    if (decimals > 0)
    {
        auto fraction = std::to_string ((long long) (units % scale));
        text += '.';
        // Restores leading zeros: 3.05 at two decimals is 305 units, whose remainder "5" becomes
        // "05".
        text.append ((size_t) decimals - fraction.size(), '0');
        text += fraction;
    }
    return text;
}

double leadingNumber (std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    // std::from_chars rejects a leading plus.
    if (i < text.size() && text[i] == '+')
        ++i;

    double value = 0.0;
    const auto result = std::from_chars (text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large reads as infinity and too small as zero, as strtod reads them.
        const auto number = text.substr (i, (size_t) (result.ptr - (text.data() + i)));
        const auto e = number.find_first_of ("eE");
        // The exponent's sign tells the cases apart: "1e-400" gives 0, "-1e400" minus infinity.
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        const bool negative = !number.empty() && number[0] == '-';
        const double magnitude = tiny ? 0.0 : HUGE_VAL;
        return negative ? -magnitude : magnitude;
    }
    return result.ec == std::errc() ? value : 0.0;
}
} // namespace tier
