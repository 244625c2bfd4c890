#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

/** A fresh folder in the temporary folder that TMPDIR names (else /tmp), as mkdtemp's users expect, or on
    Windows the one GetTempPath names, removed with all it holds when the test is done. */
class TemporaryFolder
{
public:
#ifdef _WIN32
    static constexpr char separator = '\\';
#else
    static constexpr char separator = '/';
#endif

    /** The folder's name starts with prefix. */
    explicit TemporaryFolder (const std::string& prefix = "zav-test-")
    {
#ifdef _WIN32
        std::error_code error;
        const auto parent = std::filesystem::temp_directory_path (error);
        std::random_device random;

        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt)
        {
            const auto candidate = parent / (prefix + std::to_string (random()));

            if (std::filesystem::create_directory (candidate, error))
                path = candidate.string();
        }

        EXPECT_FALSE (path.empty()) << "cannot create a temporary folder in " << parent.string();
#else
        std::error_code error;
        const auto named = std::filesystem::temp_directory_path (error);
        auto parent = error ? std::string ("/tmp") : std::filesystem::absolute (named, error).string();

        if (error || parent.empty())
            parent = "/tmp";

        if (parent.back() != '/')
            parent += '/';

        auto pattern = parent + prefix + "XXXXXX";
        const auto* made = ::mkdtemp (pattern.data());
        path = made != nullptr ? made : "";
        EXPECT_FALSE (path.empty()) << "cannot create a temporary folder in " << parent;
#endif
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;

        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    std::string operator/ (const std::string& name) const
    {
        return path + separator + name;
    }

    /** Writes a file of this folder, and the folders it lies in; returns its path. */
    std::string write (const std::string& name, const std::string& text = "x") const
    {
        const auto file = *this / name;
        std::error_code ignored;
        std::filesystem::create_directories (std::filesystem::path (file).parent_path(), ignored);
        std::ofstream (file, std::ios::binary) << text;
        return file;
    }

    std::string path;
};
