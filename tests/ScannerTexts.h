#pragma once

// Texts as the scanner and zav-scan write them, for the tests of the rooms that read them.

#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginList.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scannerTexts
{
inline const std::string begin =
    "Begin scan: format: VST; fileOrIdentifier: \"/p/Foo.so\"; architecture: " ZAV_ARCHITECTURE_LABEL "\n";
inline const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

// Laid out by hand after the writer's rule: a line wraps before an attribute once the line's attributes pass
// 60 bytes.
inline const std::string fooElement =
    "<PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
    "          version=\"1.0.0\" file=\"/p/Foo.so\" uid=\"466f6f21\" isInstrument=\"0\"\r\n"
    "          fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\" numInputs=\"2\"\r\n"
    "          numOutputs=\"2\" isShell=\"0\"/>";

// Its category brings the count to exactly 60, which keeps the next attribute on the line.
inline const std::string barElement =
    "<PLUGIN name=\"Bar\" descriptiveName=\"\" format=\"VST\" category=\"Synth\" manufacturer=\"A&amp;B "
    "&#94;&#220;\"\r\n"
    "          version=\"2\" file=\"/p/Foo.so\" uid=\"ffffffff\" isInstrument=\"1\"\r\n"
    "          fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"0\" numInputs=\"-1\" numOutputs=\"0\"\r\n"
    "          isShell=\"1\"/>";

// Foo with JUCE's second id of a VST3 class, where its uid would be the first.
inline std::string fooElementWithUniqueId (const std::string& uniqueId)
{
    return "<PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
           "          version=\"1.0.0\" file=\"/p/Foo.so\" uid=\"466f6f21\" uniqueId=\"" +
           uniqueId +
           "\"\r\n"
           "          isInstrument=\"0\" fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\"\r\n"
           "          numInputs=\"2\" numOutputs=\"2\" isShell=\"0\"/>";
}

inline std::string documentOf (const std::vector<std::string>& elements)
{
    if (elements.empty())
        return declaration + "<VALIDPLUGINDESCRIPTIONS/>\r\n";

    std::string text = declaration + "<VALIDPLUGINDESCRIPTIONS>\r\n";

    for (const auto& element : elements)
        text += "  " + element + "\r\n";

    return text + "</VALIDPLUGINDESCRIPTIONS>\r\n";
}

inline std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}

inline zav::ProcessResult exitedWith (int status, std::string standardOutput, std::string standardError = {})
{
    zav::ProcessResult result;
    result.end = {zav::ProcessEnd::Kind::exited, (std::uint32_t)status, {}};
    result.standardOutput = std::move (standardOutput);
    result.standardError = std::move (standardError);
    return result;
}

inline std::string contentOf (const std::string& path)
{
    std::string text;
    return zav::readWholeFile (path, text) ? text : std::string();
}
// A list's key for a VST2 file.
inline zav::PluginFileKey vst (const std::string& file)
{
    return {zav::vstFormat, file};
}
} // namespace scannerTexts
