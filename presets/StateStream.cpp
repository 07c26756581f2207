#include "presets/StateStream.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace tier
{
namespace
{
/** Walks the binary value-tree format without building anything, failing on any count that the
    remaining bytes cannot hold. Mirrors the framework's writer: strings end in a zero byte,
    counts are "compressed ints" (a size byte 0..4 with the sign in bit 7, then little-endian
    bytes), and each property value is a var prefixed by its byte count. */
class Scanner
{
public:
    Scanner (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool tree (int depth)
    {
        if (depth > maxDepth)
            return false;

        std::size_t typeLength = 0;
        if (!string (typeLength) || typeLength == 0 || !name (typeLength) || !addElements (1))
            return false;

        int numProps = 0;
        if (!compressedInt (numProps) || numProps < 0 || (std::size_t) numProps > remaining()
            || !addElements ((std::size_t) numProps))
            return false;
        // Each property read is looked up among those already read into its tree.
        propertyWork += (std::uint64_t) numProps * (std::uint64_t) numProps;
        if (propertyWork > maxPropertyWork)
            return false;
        for (int i = 0; i < numProps; ++i)
        {
            std::size_t nameLength = 0;
            if (!string (nameLength) || nameLength == 0 || !name (nameLength) || !var (depth + 1))
                return false;
        }

        int numChildren = 0;
        // A child takes at least four bytes: a one-letter type, its terminator and two counts.
        if (! compressedInt (numChildren) || numChildren < 0 || (std::size_t) numChildren > remaining() / 4)
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

private:
    static constexpr int maxDepth = 64;
    // The framework's reader slows with the square of some counts, and a tiny element of the
    // stream becomes a far larger object in memory: trees, properties and array elements are
    // limited in number, the property look-ups in total, and the distinct names (types and
    // property names), which all go into one global sorted pool. Real states hold a few hundred
    // elements and a few dozen names.
    static constexpr std::size_t maxElements = std::size_t (1) << 20;
    static constexpr std::uint64_t maxPropertyWork = std::uint64_t (1) << 24;
    static constexpr std::size_t maxDistinctNames = 4096;

    enum Marker : std::uint8_t
    {
        markerInt = 1, markerTrue = 2, markerFalse = 3, markerDouble = 4, markerString = 5,
        markerInt64 = 6, markerArray = 7, markerBinary = 8, markerUndefined = 9
    };

    std::size_t remaining() const { return size - pos; }

    bool addElements (std::size_t n)
    {
        elements += n;
        return elements <= maxElements;
    }

    // The name of `length` bytes that string() has just passed over.
    bool name (std::size_t length)
    {
        names.insert (std::string_view (reinterpret_cast<const char*> (data + pos - length - 1), length));
        return names.size() <= maxDistinctNames;
    }

    bool skip (std::size_t n)
    {
        if (n > remaining())
            return false;
        pos += n;
        return true;
    }

    bool string (std::size_t& length)
    {
        const auto* start = data + pos;
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));
        if (end == nullptr)
            return false;
        length = (std::size_t) (end - start);
        pos += length + 1;
        return validText (start, length);
    }

    // The framework steps through text by the lengths its lead bytes announce, without looking
    // for the end: a broken UTF-8 sequence at the end of a text would be read past its buffer.
    static bool validText (const std::uint8_t* text, std::size_t length)
    {
        return length <= (std::size_t) std::numeric_limits<int>::max()
            && juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text), (int) length);
    }

    bool compressedInt (int& value)
    {
        if (remaining() < 1)
            return false;
        const std::uint8_t sizeByte = data[pos++];
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || (std::size_t) numBytes > remaining())
            return false;
        std::uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) data[pos++] << (8 * i);
        const auto asInt = (std::int32_t) magnitude;
        // A negated -2^31 fits no int (the framework's reader would overflow on it): refused.
        const std::int64_t signedValue = (sizeByte & 0x80) != 0 ? -(std::int64_t) asInt : (std::int64_t) asInt;
        if (signedValue > std::numeric_limits<int>::max())
            return false;
        value = (int) signedValue;
        return true;
    }

    bool var (int depth)
    {
        if (depth > maxDepth)
            return false;

        int numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0)
            return false;
        if (numBytes == 0)
            return true; // void

        if (remaining() < 1)
            return false;
        const std::uint8_t marker = data[pos++];
        const auto body = (std::size_t) numBytes - 1;

        switch (marker)
        {
            case markerInt:       return skip (4);
            case markerInt64:     return skip (8);
            case markerDouble:    return skip (8);
            case markerTrue:
            case markerFalse:     return true;
            case markerString:
                return body <= remaining() && validText (data + pos, body) && skip (body);
            case markerBinary:    return skip (body);
            case markerArray:
            {
                int count = 0;
                if (!compressedInt (count) || count < 0 || (std::size_t) count > remaining()
                    || !addElements ((std::size_t) count))
                    return false;
                for (int i = 0; i < count; ++i)
                    if (! var (depth + 1))
                        return false;
                return true;
            }
            case markerUndefined:
            default:              return skip (body);
        }
    }

    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::size_t elements = 0;
    std::uint64_t propertyWork = 0;
    std::unordered_set<std::string_view> names;
};
} // namespace

bool isWellFormedValueTree (const void* data, std::size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;
    Scanner scanner (static_cast<const std::uint8_t*> (data), numBytes);
    return scanner.tree (0);
}

juce::ValueTree readValueTree (const void* data, std::size_t numBytes)
{
    if (! isWellFormedValueTree (data, numBytes))
        return {};
    return juce::ValueTree::readFromData (data, numBytes);
}
} // namespace tier
