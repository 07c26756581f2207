#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace tiertest
{
/** Puts the process's C locale (numbers included) into German for one scope, and back afterwards.
    Use through requireGermanLocale: the set-up generates de_DE.UTF-8, so a machine without it is
    a broken set-up and the test says so instead of passing unseen. */
class GermanLocale
{
public:
    GermanLocale()
    {
        previous = std::setlocale (LC_ALL, nullptr);
        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8" })
            if (std::setlocale (LC_ALL, name) != nullptr)
            {
                active = true;
                break;
            }
    }

    ~GermanLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    GermanLocale (const GermanLocale&) = delete;
    GermanLocale& operator= (const GermanLocale&) = delete;

    /** True once the locale is in force and printf really writes a decimal comma. */
    bool writesDecimalComma() const
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%.1f", 12.5);
        return active && std::string (text) == "12,5";
    }

    bool active = false;

private:
    std::string previous;
};
} // namespace tiertest

/** Declares `german` for the rest of the scope and stops the test when the locale is missing. */
#define TIER_REQUIRE_GERMAN_LOCALE(german)                                                                             \
    tiertest::GermanLocale german;                                                                                     \
    ASSERT_TRUE (german.writesDecimalComma()) << "the de_DE.UTF-8 locale is missing (the set-up generates it)"
