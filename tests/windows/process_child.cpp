// The child programs of the Windows runner's tests, one per first argument:
//
//     arguments A...        writes [A] for each argument, in UTF-8
//     exit CODE             exits with the 32-bit code (decimal or 0x...)
//     streams               writes two pieces on each stream, interleaved
//     flood OUT ERR         writes OUT bytes 'o' and ERR bytes 'e', interleaved in 64 KiB pieces
//     tail                  writes 3 MB and " the end\n" on standard error, then "out\n"
//     crash                 writes through a null pointer, with a filter that ends the process with the
//                           exception's code as the scanner's does (wine's debugger would otherwise write
//                           its dump into standard output)
//     sleep                 sleeps for ever, silently
//     hang [FILE]           writes its id into FILE, "started\n", then sleeps for ever
//     grandchild FILE WAIT  starts "sleep" and writes its id into FILE, then "parent done\n"; sleeps if WAIT
//     is 1 environment NAME...   writes how many entries have NAME (ignoring case), then each NAME=value
//     folder                writes the current folder
//     probe HANDLE          writes what standard input held and whether HANDLE is a signalled object here
//     dying-parent FILE D   runs "hang FILE" through the runner (diesWithParent = D) and exits once FILE is
//                           written, without ending it

#include "client/ProcessRunner.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

namespace
{
void write (DWORD stream, const std::string& text)
{
    DWORD written = 0;
    ::WriteFile (::GetStdHandle (stream), text.data(), (DWORD)text.size(), &written, nullptr);
}

std::string utf8 (const std::wstring& wide)
{
    const auto length =
        ::WideCharToMultiByte (CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string text ((std::size_t)length, '\0');
    ::WideCharToMultiByte (CP_UTF8, 0, wide.data(), (int)wide.size(), text.data(), length, nullptr, nullptr);
    return text;
}

std::wstring ownPath()
{
    wchar_t path[MAX_PATH];
    const auto length = ::GetModuleFileNameW (nullptr, path, MAX_PATH);
    return std::wstring (path, length);
}

// Written whole under another name and renamed, so that a reader never sees a part of it.
void writeFile (const wchar_t* path, const std::string& text)
{
    const auto part = std::wstring (path) + L".part";
    const auto file = ::CreateFileW (part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile (file, text.data(), (DWORD)text.size(), &written, nullptr);
    ::CloseHandle (file);
    ::MoveFileExW (part.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

void flood (std::size_t outBytes, std::size_t errBytes)
{
    while (outBytes > 0 || errBytes > 0)
    {
        const auto out = std::min<std::size_t> (outBytes, 65536),
                   err = std::min<std::size_t> (errBytes, 65536);
        write (STD_OUTPUT_HANDLE, std::string (out, 'o'));
        write (STD_ERROR_HANDLE, std::string (err, 'e'));
        outBytes -= out;
        errBytes -= err;
    }
}

int startGrandchild (const wchar_t* pidFile, bool wait)
{
    auto commandLine = L"\"" + ownPath() + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION created{};

    // It inherits the standard handles, and so holds the runner's pipes open.
    if (! ::CreateProcessW (ownPath().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &created))
        return 90;

    writeFile (pidFile, std::to_string (created.dwProcessId));
    write (STD_OUTPUT_HANDLE, "parent done\n");

    if (wait)
        ::Sleep (INFINITE);

    return 0;
}

int environment (int count, wchar_t** names)
{
    for (int i = 0; i < count; ++i)
    {
        int found = 0;
        auto* block = ::GetEnvironmentStringsW();

        for (const auto* entry = block; *entry != L'\0'; entry += std::wcslen (entry) + 1)
            found += _wcsnicmp (entry, names[i], std::wcslen (names[i])) == 0 &&
                     entry[std::wcslen (names[i])] == L'=';

        ::FreeEnvironmentStringsW (block);
        wchar_t value[1024] = L"";
        ::GetEnvironmentVariableW (names[i], value, 1024);
        write (STD_OUTPUT_HANDLE, std::to_string (found) + " " + utf8 (names[i]) + "=" + utf8 (value) + "\n");
    }

    return 0;
}

int probe (const wchar_t* handleValue)
{
    std::size_t input = 0;
    char buffer[256];
    DWORD count = 0;

    while (::ReadFile (::GetStdHandle (STD_INPUT_HANDLE), buffer, sizeof (buffer), &count, nullptr) &&
           count > 0)
        input += count;

    const auto handle = (HANDLE)(std::intptr_t)std::wcstoll (handleValue, nullptr, 10);
    const auto inherited = ::WaitForSingleObject (handle, 0) == WAIT_OBJECT_0;
    write (STD_OUTPUT_HANDLE, std::to_string (input) + (inherited ? " inherited\n" : " not inherited\n"));
    return 0;
}

int dyingParent (const wchar_t* pidFile, bool diesWithParent)
{
    std::thread (
        [=]
        {
            zav::ProcessRequest request;
            request.arguments = {utf8 (ownPath()), "hang", utf8 (pidFile)};
            request.containment.diesWithParent = diesWithParent;
            zav::runProcess (request);
        })
        .detach();

    for (int i = 0; i < 1000 && ::GetFileAttributesW (pidFile) == INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep (10);

    ::ExitProcess (0);
}

LONG WINAPI endWithTheExceptionsCode (EXCEPTION_POINTERS* exception)
{
    ::TerminateProcess (::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

int hang (const wchar_t* pidFile)
{
    if (pidFile != nullptr)
        writeFile (pidFile, std::to_string (::GetCurrentProcessId()));

    write (STD_OUTPUT_HANDLE, "started\n");
    ::Sleep (INFINITE);
    return 0;
}
} // namespace

int wmain (int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";

    if (mode == L"arguments")
        for (int i = 2; i < argc; ++i)
            write (STD_OUTPUT_HANDLE, "[" + utf8 (argv[i]) + "]");
    else if (mode == L"exit" && argc > 2)
        ::ExitProcess ((UINT)std::wcstoull (argv[2], nullptr, 0));
    else if (mode == L"streams")
        write (STD_OUTPUT_HANDLE, "out 1\n"), write (STD_ERROR_HANDLE, "err 1\n"),
            write (STD_OUTPUT_HANDLE, "out 2"), write (STD_ERROR_HANDLE, "err 2");
    else if (mode == L"flood" && argc > 3)
        flood (std::wcstoull (argv[2], nullptr, 10), std::wcstoull (argv[3], nullptr, 10));
    else if (mode == L"tail")
        write (STD_ERROR_HANDLE, std::string (3000000, 'e') + " the end\n"),
            write (STD_OUTPUT_HANDLE, "out\n");
    else if (mode == L"crash")
        ::SetUnhandledExceptionFilter (endWithTheExceptionsCode),
            *(volatile int*)(std::uintptr_t)std::wcstoull (L"0", nullptr, 0) =
                1; // not a null the compiler sees
    else if (mode == L"sleep")
        ::Sleep (INFINITE);
    else if (mode == L"hang")
        return hang (argc > 2 ? argv[2] : nullptr);
    else if (mode == L"grandchild" && argc > 3)
        return startGrandchild (argv[2], argv[3] == std::wstring (L"1"));
    else if (mode == L"environment")
        return environment (argc - 2, argv + 2);
    else if (mode == L"folder")
    {
        wchar_t folder[MAX_PATH];
        write (STD_OUTPUT_HANDLE,
               utf8 (std::wstring (folder, ::GetCurrentDirectoryW (MAX_PATH, folder))) + "\n");
    }
    else if (mode == L"probe" && argc > 2)
        return probe (argv[2]);
    else if (mode == L"dying-parent" && argc > 3)
        return dyingParent (argv[2], argv[3] == std::wstring (L"1"));
    else
        return 99;

    return 0;
}
