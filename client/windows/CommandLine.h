#pragma once

#include <string>
#include <vector>

namespace zav
{
/** The command line that hands a child these arguments as the C runtime (and CommandLineToArgvW) splits it:
    each argument in double quotes where it needs them, with the backslashes before a quote doubled. */
std::wstring commandLineOf (const std::vector<std::string>& arguments);

/** The environment block (NAME=value entries, each ended by a null, the block by another) of this process
    with the entries given in place of those of the same name, which Windows compares ignoring case. */
std::wstring environmentBlockWith (const std::vector<std::string>& entries);
} // namespace zav
