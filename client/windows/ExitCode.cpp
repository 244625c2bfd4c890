/*
 * Decides from a Windows exit code whether a child exited or crashed, and names the crash. Windows
 * reports both through the same 32-bit number, so the decision rests on the code's range and on
 * one table of known codes, which also supplies the names.
 */
#include "client/windows/ExitCode.h"

#include <cstdio>

namespace zav
{
namespace
{
struct NamedCode
{
    std::uint32_t code;
    const char* name;
};

// The exception codes of winnt.h and ntstatus.h that end a process, and the C++ runtimes' own.
constexpr NamedCode exceptionNames[] = {
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000135, "STATUS_DLL_NOT_FOUND"},
    {0xC0000139, "STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC000013A, "STATUS_CONTROL_C_EXIT"},
    {0xC0000142, "STATUS_DLL_INIT_FAILED"},
    {0xC000007B, "STATUS_INVALID_IMAGE_FORMAT"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000417, "STATUS_INVALID_CRUNTIME_PARAMETER"},
    {0xE06D7363, "C++ exception"},
    {terminatedByRunner, "terminated"},
};

// A null result means the code is not in the table; processEndOf uses that as its test for a crash
// below the error range, and describeException as its cue to print the number.
const char* nameOf (std::uint32_t code)
{
    for (const auto& entry : exceptionNames)
        if (entry.code == code)
            return entry.name;

    return nullptr;
}
} // namespace

ProcessEnd processEndOf (std::uint32_t exitCode)
{
    ProcessEnd end;
    // The raw code is kept for both kinds of end, so a crash can still be told by number.
    end.code = exitCode;

    // Codes from 0xC0000000 up have both severity bits set and count as crashes even without a
    // name, so a program that returns -1 (0xFFFFFFFF) reads as one. Below that only the table
    // decides: 0x80000003 is a crash, 0x80000005 an exit.
    if (exitCode >= 0xC0000000 || nameOf (exitCode) != nullptr)
    {
        end.kind = ProcessEnd::Kind::crashed;
        end.crashName = describeException (exitCode);
    }
    else
    {
        end.kind = ProcessEnd::Kind::exited;
    }

    return end;
}

std::string describeException (std::uint32_t code)
{
    if (const auto* name = nameOf (code))
        return name;

    // The longest text is 20 characters and its null, so it is not cut short.
    char text[32];
    std::snprintf (text, sizeof (text), "exception 0x%08X", (unsigned)code);
    return text;
}
} // namespace zav
