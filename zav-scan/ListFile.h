#pragma once

#include "util/FileDescriptor.h"
#include "util/Result.h"

#include <functional>
#include <string>

namespace zav
{
/** Takes the advisory lock (flock) that zav-scan runs hold on a list file while they read, scan and replace
    it, so that a second run on the list waits for the first and then reuses what it wrote. A list that does
   not exist yet is created empty. Without wait, a list that another run holds is a failure; otherwise
    beforeWaiting is called once, before the wait. A device or a pipe is not locked. */
Result lockListFile (const std::string& path, bool wait, const std::function<void()>& beforeWaiting,
                     FileDescriptor& lock);

/** Replaces the list file at path by text atomically, keeping what it held before as path + ".bak" when that
    differs; a list whose text is already the same is left alone. */
Result replaceListFile (const std::string& path, const std::string& text);
} // namespace zav
