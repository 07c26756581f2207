#pragma once

#include <string>
#include <string_view>

// Numbers as text for people and files. Every text this program writes or reads back goes through
// here, because the printf and strtod families follow the process locale: a host running under a
// German locale would otherwise write "12,5" and read "12.5" as 12. Pure functions, any thread.
namespace tier
{
/** v in fixed notation with `decimals` digits after a point, exactly as "%.Nf" prints it in the
    "C" locale (the nearest decimal, exact ties to even). */
std::string fixedText (double v, int decimals);

/** v with `decimals` digits after a point, rounded half away from zero; never "-0.0". A value that
    is not finite reads as 0; one beyond 9e15 units of the last digit is written as a whole number. */
std::string roundedText (double v, int decimals);

/** The decimal number at the start of text (after blanks; a sign, digits, a point, an exponent),
    the rest ignored; 0 when the text does not start with one. "inf" and "nan" read as such. */
double leadingNumber (std::string_view text);
} // namespace tier
