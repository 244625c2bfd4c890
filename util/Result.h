#pragma once

// Installed with the host library's headers (as zav/util/Result.h), so it includes nothing of ours.

#include <string>
#include <utility>

namespace zav
{
/** Whether an operation succeeded and, when it did not, why: the one way the project's code reports an
    error that its caller may show. */
class [[nodiscard]] Result
{
public:
    /** A success. */
    static Result ok() { return Result(); }

    /** A failure; the message says what went wrong, for a person to read. */
    static Result fail (std::string message) { return Result (std::move (message)); }

    bool wasOk() const { return ! failed; }
    bool hasFailed() const { return failed; }
    explicit operator bool() const { return ! failed; }

    /** Why the operation failed; empty after a success. */
    const std::string& getErrorMessage() const { return message; }

private:
    Result() = default;
    explicit Result (std::string why) : message (std::move (why)), failed (true) {}

    std::string message;
    bool failed = false;
};
} // namespace zav
