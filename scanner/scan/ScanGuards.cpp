#include "scan/ScanGuards.h"

#include <cstring>
#include <mutex>

namespace zav
{
namespace
{
// The loader's refusal, which the platform's guard notes as it happens; the same on every platform.
std::mutex refusalLock;

// A fixed buffer, so that noting a refusal never allocates; the loader's messages are a line long.
char refusal[1024] = {};
} // namespace

void noteLoaderRefusal (const char* reason) noexcept
{
    const std::lock_guard<std::mutex> lock (refusalLock);
    std::strncpy (refusal, reason != nullptr ? reason : "", sizeof (refusal) - 1);
}

std::string lastLoaderRefusal()
{
    const std::lock_guard<std::mutex> lock (refusalLock);
    return refusal;
}
} // namespace zav
