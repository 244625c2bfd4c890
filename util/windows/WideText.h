#pragma once

// Windows speaks UTF-16 in its wide calls; the project's texts are UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

namespace zav
{
/** The UTF-16 form of a UTF-8 text; ill-formed bytes become U+FFFD. */
inline std::wstring widened (std::string_view text)
{
    if (text.empty())
        return {};

    const auto length = ::MultiByteToWideChar (CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide ((std::size_t)length, L'\0');
    ::MultiByteToWideChar (CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), length);
    return wide;
}

/** The UTF-8 form of a UTF-16 text; a lone surrogate becomes U+FFFD. */
inline std::string narrowed (std::wstring_view wide)
{
    if (wide.empty())
        return {};

    const auto length =
        ::WideCharToMultiByte (CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string text ((std::size_t)length, '\0');
    ::WideCharToMultiByte (CP_UTF8, 0, wide.data(), (int)wide.size(), text.data(), length, nullptr, nullptr);
    return text;
}

/** The system's text for an error code of GetLastError, without its closing full stop and line break. */
inline std::string systemMessage (DWORD error)
{
    wchar_t* buffer = nullptr;
    const auto length = ::FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, (wchar_t*)&buffer, 0, nullptr);
    std::wstring wide (buffer != nullptr ? buffer : L"", length);
    ::LocalFree (buffer);

    while (! wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();

    return wide.empty() ? "error " + std::to_string (error) : narrowed (wide);
}

/** Owns a handle and closes it when it goes. */
class OwnedHandle
{
public:
    OwnedHandle() = default;
    explicit OwnedHandle (HANDLE handleToOwn) : handle (handleToOwn) {}
    ~OwnedHandle() { reset(); }

    OwnedHandle (OwnedHandle&& other) noexcept : handle (other.release()) {}
    OwnedHandle& operator= (OwnedHandle&& other) noexcept
    {
        reset (other.release());
        return *this;
    }

    HANDLE get() const { return handle; }
    bool isOpen() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

    HANDLE release()
    {
        const auto released = handle;
        handle = nullptr;
        return released;
    }

    void reset (HANDLE handleToOwn = nullptr)
    {
        if (isOpen())
            ::CloseHandle (handle);

        handle = handleToOwn;
    }

private:
    HANDLE handle = nullptr;
};
} // namespace zav
