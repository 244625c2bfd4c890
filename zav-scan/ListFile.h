#pragma once

#include "util/FileSystem.h"
#include "util/Result.h"
#include "zav-scan/PluginList.h"

#include <functional>
#include <string>

namespace zav
{
/** Fails unless path can be written: asked before the scans, so that a list that could not be written does
    not cost a whole run. A list (regularOnly) must be a regular file or a missing one: it is replaced by
    rename, and a FIFO would block the run in its open. A report may go to a device or a pipe. */
Result checkWritable (const std::string& path, bool regularOnly);

/** Writes text to the file at path atomically, or to standard output when path is empty. */
Result writeTextTo (const std::string& path, const std::string& text);

/** The list that a run reuses. */
struct EarlierList
{
    Result result = Result::ok();
    PluginList list;
    std::string note; // why a file that is no list is replaced (force), for the person to read
};

/** Reads the earlier list at path. Fails when the file cannot be read, or is no plug-in list and force is
    not given: a list that is replaced by this run's files alone would lose the entries of every other folder.
    A file that changes while it is read fails, force or not.
    An empty file, just created by the lock of this run or of one this run waited for, is an empty list. */
EarlierList readEarlierList (const std::string& path, bool force);

/** Takes the lock (lockFile) that zav-scan runs hold on a list file while they read, scan and replace it, so
    that a second run on the list waits for the first and then reuses what it wrote. A list that does not
   exist yet is created empty. Without wait, a list that another run holds is a failure; otherwise
   beforeWaiting is called once, before the wait. A device or a pipe is not locked. */
Result lockListFile (const std::string& path, bool wait, const std::function<void()>& beforeWaiting,
                     FileLock& lock);

/** Replaces the list file at path by the list's text (writePluginList) atomically, keeping what it held
   before as path + ".bak" when that differs; a list whose text is already the same is left alone. The text is
    written as it is made and compared with the old file as it goes, so that neither is in memory whole.
    Gives the number of PLUGIN elements listed. */
Result replaceListFile (const std::string& path, const PluginList& list, std::size_t& pluginsListed);

/** Writes the list's text to standard output as it is made, giving the number of PLUGIN elements listed. */
Result writeListToStandardOutput (const PluginList& list, std::size_t& pluginsListed);
} // namespace zav
