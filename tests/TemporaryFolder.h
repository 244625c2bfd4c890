#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

/** A fresh folder in the temporary folder that TMPDIR names (else /tmp), as mkdtemp's users expect, removed
    with all it holds when the test is done. */
class TemporaryFolder
{
public:
    /** The folder's name starts with prefix; minimumLength pads the whole path to at least that many bytes.
     */
    explicit TemporaryFolder (const std::string& prefix = "zav-test-", std::size_t minimumLength = 0)
    {
        std::error_code error;
        auto parent = std::filesystem::temp_directory_path (error).string();

        if (error || parent.empty())
            parent = "/tmp";

        if (parent.back() != '/')
            parent += '/';

        auto name = parent + prefix;
        const std::string unique = "XXXXXX";

        if (name.size() + unique.size() < minimumLength)
            name.append (minimumLength - name.size() - unique.size(), '_');

        auto pattern = name + unique;
        const auto* made = ::mkdtemp (pattern.data());
        path = made != nullptr ? made : "";
        EXPECT_FALSE (path.empty()) << "cannot create a temporary folder in " << parent;
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;

        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    std::string operator/ (const std::string& name) const { return path + "/" + name; }

    std::string path;
};
