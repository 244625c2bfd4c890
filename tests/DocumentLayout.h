#pragma once

// The layout of the scanner's result document, shared by every platform's process tests: expected documents
// are written with plain line ends and wrapped anew by the writer's rule for the folder they name.

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

inline std::int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);

    return text;
}

// Expected documents are written with plain line ends; the scanner's are CR LF.
inline std::string withCrLf (const std::string& text)
{
    return replaceAll (text, "\n", "\r\n");
}

// A PLUGIN element's line wraps before an attribute once the attributes on it pass this many bytes, and a
// continuation line starts with this indent before the attribute's blank.
inline constexpr int documentWrapLength = 60;
inline const std::string continuationIndent (9, ' ');

/** The document with each PLUGIN element wrapped anew by the writer's rule. The expected documents are laid
    out by hand for a folder path of /tmp's length; a TMPDIR of another length moves the wraps of the lines
    that name it. */
inline std::string rewrapped (const std::string& document)
{
    std::string result;
    std::string element;
    std::ostringstream hexTime;
    hexTime << std::hex << millisecondsNow();
    const auto timeWidth = hexTime.str().size();

    const auto wrapElement = [&result, &element, timeWidth]
    {
        result += "  <PLUGIN";
        int count = 0;

        for (std::size_t at = 0; at < element.size();)
        {
            const auto valueStart = element.find ('"', at);
            const auto valueEnd =
                valueStart == std::string::npos ? valueStart : element.find ('"', valueStart + 1);

            if (element[at] != ' ' || valueEnd == std::string::npos)
            {
                result += element.substr (at) + "\n";
                break;
            }

            if (count > documentWrapLength)
            {
                result += "\n" + continuationIndent;
                count = 0;
            }

            const auto attribute = element.substr (at, valueEnd + 1 - at);
            result += attribute;
            count += (int)attribute.size();

            // The scanner wrapped the line at the time's real width; {now} replaced it afterwards.
            if (attribute.find ("{now}") != std::string::npos)
                count += (int)(timeWidth - std::string ("{now}").size());
            at = valueEnd + 1;
        }

        element.clear();
    };

    std::istringstream lines (document);

    for (std::string line; std::getline (lines, line);)
    {
        if (line.rfind ("  <PLUGIN", 0) == 0)
            element = line.substr (9);
        else if (! element.empty() && line.rfind (continuationIndent + " ", 0) == 0)
            element += line.substr (continuationIndent.size());
        else
            result += line + "\n";

        if (! element.empty() && element.size() >= 2 && element.compare (element.size() - 2, 2, "/>") == 0)
            wrapElement();
    }

    return result;
}

// The printed form of an expected document: its CR LF text, then the line feed the scanner adds.
inline std::string printedDocument (const std::string& document, const std::string& folder)
{
    return withCrLf (rewrapped (replaceAll (document, "{dir}", folder))) + "\n";
}
