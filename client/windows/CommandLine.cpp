/*
 * Builds the two wide strings that a new Windows process is started from: one command line out of
 * separate arguments, and an environment block that merges this process's variables with the given
 * ones. Arguments are quoted so that the child's parser splits them back into the same list.
 */
#include "client/windows/CommandLine.h"

#include "util/windows/WideText.h"

#include <algorithm>
#include <cwctype>

namespace zav
{
namespace
{
void appendQuoted (std::wstring& line, const std::wstring& argument)
{
    // An empty argument has to be written as "" or it would vanish from the child's list.
    if (! argument.empty() && argument.find_first_of (L" \t\n\v\"") == std::wstring::npos)
    {
        line += argument;
        return;
    }

    line += L'"';

    for (auto c = argument.begin();; ++c)
    {
        std::size_t backslashes = 0;

        for (; c != argument.end() && *c == L'\\'; ++c)
            ++backslashes;

        // Backslashes are plain unless a quote follows them, the closing one included.
        if (c == argument.end())
        {
            line.append (backslashes * 2, L'\\');
            break;
        }

        // The extra backslash escapes the quote itself, so one backslash before a quote becomes
        // three and then the quote.
        if (*c == L'"')
            line.append (backslashes * 2 + 1, L'\\');
        else
            line.append (backslashes, L'\\');

        line += *c;
    }

    line += L'"';
}

// An entry's name is what is before its first '=' past the first character: "=C:=C:\x" names "=C:".
std::wstring nameOf (std::wstring_view entry)
{
    const auto equals = entry.find (L'=', 1);
    std::wstring name (entry.substr (0, equals));
    // Upper case on both sides makes "Path" and "PATH" the same name.
    std::transform (name.begin(), name.end(), name.begin(),
                    [] (wchar_t c) { return (wchar_t)std::towupper (c); });
    return name;
}
} // namespace

std::wstring commandLineOf (const std::vector<std::string>& arguments)
{
    std::wstring line;

    for (const auto& argument : arguments)
    {
        if (! line.empty())
            line += L' ';

        appendQuoted (line, widened (argument));
    }

    return line;
}

std::wstring environmentBlockWith (const std::vector<std::string>& entries)
{
    std::vector<std::wstring> added;

    for (const auto& entry : entries)
        added.push_back (widened (entry));

    std::wstring block;
    auto* const inherited = ::GetEnvironmentStringsW();

    // An empty entry ends the block, and the + 1 steps over each entry's own null. Without an
    // inherited block, only the given entries are written.
    for (const auto* entry = inherited; entry != nullptr && *entry != L'\0'; entry += std::wcslen (entry) + 1)
    {
        const auto name = nameOf (entry);

        // An inherited entry is dropped when a given one has its name; the given ones all follow
        // after the loop.
        if (std::none_of (added.begin(), added.end(),
                          [&] (const std::wstring& a) { return nameOf (a) == name; }))
            block.append (entry).push_back (L'\0');
    }

    ::FreeEnvironmentStringsW (inherited);

    for (const auto& entry : added)
        block.append (entry).push_back (L'\0');

    block.push_back (L'\0');
    return block;
}
} // namespace zav
