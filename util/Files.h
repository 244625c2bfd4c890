#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>

namespace zav
{
/** Reads the whole file into text. */
Result readWholeFile (const std::string& path, std::string& text);

/** Replaces the file at path by text so that readers see the old or the new content, never a part; a path
   that names a device or a pipe is written to directly. */
Result writeFileAtomically (const std::string& path, std::string_view text);

/** Returns a file's modification time as the scanner writes it in fileTime, or an empty string if it has
 * none. */
std::string fileTimeOf (const std::string& path);
} // namespace zav
