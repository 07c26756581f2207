#include "editor/BinaryData.h"

#include <cstring>

namespace BinaryData
{
namespace
{
/** Position of the resource with exactly this name in namedResourceList, or -1. */
int findResource (const char* name)
{
    if (name == nullptr || *name == 0)
        return -1;
    for (int i = 0; i < namedResourceListSize; ++i)
        if (std::strcmp (namedResourceList[i], name) == 0)
            return i;
    return -1;
}
} // namespace

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    const int index = findResource (resourceNameUTF8);
    if (index < 0)
        return nullptr;
    // The generated lookup hands out the bytes; the exact name was matched above.
    return EmbeddedFiles::getNamedResource (namedResourceList[index], dataSizeInBytes);
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    const int index = findResource (resourceNameUTF8);
    return index < 0 ? nullptr : originalFilenames[index];
}
} // namespace BinaryData
