#pragma once

#include <EmbeddedFiles.h>

/** The files compiled into the deliverable from resources/: the logo and the editor's three
    typefaces. The build generates the arrays; the lookups by name below are ours, because the
    generated ones match a name by its hash alone (any name sharing a hash with a resource finds
    it) and compare a null name with strcmp. No state; any thread. */
namespace BinaryData
{
using EmbeddedFiles::MichromaRegular_woff;
using EmbeddedFiles::MichromaRegular_woffSize;
using EmbeddedFiles::namedResourceList;
using EmbeddedFiles::namedResourceListSize;
using EmbeddedFiles::originalFilenames;
using EmbeddedFiles::ostrivellogo_png;
using EmbeddedFiles::ostrivellogo_pngSize;
using EmbeddedFiles::SairaCondensedMedium_woff;
using EmbeddedFiles::SairaCondensedMedium_woffSize;
using EmbeddedFiles::SairaCondensedSemiBold_woff;
using EmbeddedFiles::SairaCondensedSemiBold_woffSize;

/** The bytes of the resource with exactly this name (as in namedResourceList) and their count;
    nullptr and 0 for a null, empty or unknown name. */
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);

/** The file the resource with exactly this name was made from, or nullptr. */
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);
} // namespace BinaryData
