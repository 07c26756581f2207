#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tier
{
/** Items waiting for their decision, in order of `due` (an engine clock time), in a fixed array, so
    that the audio thread can queue and take them without the heap. An item pushed onto a full
    queue is dropped. T has a `due` member. */
template <typename T, int capacity>
class DueQueue
{
public:
    void clear() noexcept { count = 0; }
    int size() const noexcept { return count; }
    const T& operator[] (int i) const noexcept { return items[(std::size_t) i]; }

    /** Queued behind every item due at the same time or earlier. */
    void push (const T& item) noexcept
    {
        if (count >= capacity)
            return;
        int at = count;
        while (at > 0 && items[(std::size_t) at - 1].due > item.due)
        {
            items[(std::size_t) at] = items[(std::size_t) at - 1];
            --at;
        }
        items[(std::size_t) at] = item;
        ++count;
    }

    /** Takes the first item into `item` when it is due at clock c or before. */
    bool popDue (std::int64_t c, T& item) noexcept
    {
        if (count == 0 || items[0].due > c)
            return false;
        item = items[0];
        std::move (items.begin() + 1, items.begin() + count, items.begin());
        --count;
        return true;
    }

private:
    std::array<T, (std::size_t) capacity> items {};
    int count = 0;
};
} // namespace tier
