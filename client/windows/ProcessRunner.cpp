// runProcess on Windows. The child is created suspended, put into a job object of its own and only then
// resumed, so that it and everything it starts stay in the job, which refuses breakaway: ending the job ends
// the whole tree, and the job's last handle, the runner's, ends it too when the runner's process dies. Only
// the three standard handles are inherited (an explicit handle list), its output arrives on two overlapped
// named pipes that one wait watches together with the child, the time limit and the stop source.

#include "client/ProcessRunner.h"

#include "client/KeptOutput.h"
#include "client/PlatformRun.h"
#include "client/windows/CommandLine.h"
#include "client/windows/ExitCode.h"
#include "util/FileSystem.h"
#include "util/windows/WideText.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace zav
{
namespace
{
using Clock = std::chrono::steady_clock;

// Once the child has ended and its job is ended, every holder of a pipe is gone or going; this bounds how
// long what they wrote is still read.
constexpr auto drainLimit = std::chrono::milliseconds (200);

// How often a polled StopSource is asked; small against the 100 ms a cancelled host scan may take.
constexpr auto cancelCheckInterval = std::chrono::milliseconds (20);

constexpr DWORD pipeBufferSize = 1 << 16;

// One output stream: the runner's overlapped end of a named pipe, the child's end, and the read under way.
class OutputPipe
{
public:
    OutputPipe() = default;
    OutputPipe (const OutputPipe&) = delete;
    OutputPipe& operator= (const OutputPipe&) = delete;

    ~OutputPipe()
    {
        // The system writes into the buffer until the read is cancelled and done.
        if (pending && ::CancelIoEx (read.get(), &overlapped))
        {
            DWORD ignored;
            ::GetOverlappedResult (read.get(), &overlapped, &ignored, TRUE);
        }
    }

    Result create (const SECURITY_ATTRIBUTES& inheritable)
    {
        static std::atomic<unsigned> made{0};
        const auto name = L"\\\\.\\pipe\\zav-runner-" + std::to_wstring (::GetCurrentProcessId()) + L"-" +
                          std::to_wstring (made++);
        read.reset (::CreateNamedPipeW (
            name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, pipeBufferSize, 0, nullptr));

        if (! read.isOpen())
            return Result::fail ("cannot create a pipe: " + systemMessage (::GetLastError()));

        childEnd.reset (::CreateFileW (name.c_str(), GENERIC_WRITE, 0,
                                       const_cast<SECURITY_ATTRIBUTES*> (&inheritable), OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        event.reset (::CreateEventW (nullptr, TRUE, FALSE, nullptr));

        if (! childEnd.isOpen() || ! event.isOpen())
            return Result::fail ("cannot open a pipe: " + systemMessage (::GetLastError()));

        overlapped.hEvent = event.get();
        return Result::ok();
    }

    /** Asks for the next bytes; the event is signalled once they or the pipe's end arrive. */
    void startRead()
    {
        if (! open)
            return;

        ::ResetEvent (event.get());

        if (::ReadFile (read.get(), buffer.data(), pipeBufferSize, nullptr, &overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING)
            pending = true;
        else
            open = false;
    }

    /** Takes what the signalled read brought into text, then asks for more; closes at the pipe's end. */
    bool takeRead (std::string& text, bool& truncated, StreamLimit kept)
    {
        DWORD count = 0;
        pending = false;

        if (! ::GetOverlappedResult (read.get(), &overlapped, &count, FALSE))
        {
            open = false;
            return false;
        }

        keepRead (text, truncated, kept, buffer.data(), count);
        startRead();
        return count > 0;
    }

    OwnedHandle read, childEnd, event;
    bool open = true;

private:
    OVERLAPPED overlapped{};
    std::vector<char> buffer = std::vector<char> (pipeBufferSize);
    bool pending = false;
};

struct StartedChild
{
    OwnedHandle job, process;
    OutputPipe output, error;
};

Result makeJob (const Containment& containment, OwnedHandle& job)
{
    job.reset (::CreateJobObjectW (nullptr, nullptr));

    if (! job.isOpen())
        return Result::fail ("cannot create a job object: " + systemMessage (::GetLastError()));

    // A crash ends its process at once, with no error dialog to wait for; breakaway is not allowed.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
        (containment.diesWithParent ? (DWORD)JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0u);

    if (! ::SetInformationJobObject (job.get(), JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
        return Result::fail ("cannot limit a job object: " + systemMessage (::GetLastError()));

    return Result::ok();
}

// The attribute list that lets the child inherit these handles and no other.
class InheritedHandles
{
public:
    explicit InheritedHandles (std::vector<HANDLE> toInherit) : handles (std::move (toInherit))
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
        storage.resize (size);
        list = (LPPROC_THREAD_ATTRIBUTE_LIST)storage.data();

        if (! ::InitializeProcThreadAttributeList (list, 1, 0, &size))
            list = nullptr;
        else if (! ::UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                handles.size() * sizeof (HANDLE), nullptr, nullptr))
            reset();
    }

    ~InheritedHandles() { reset(); }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list; }

private:
    void reset()
    {
        if (list != nullptr)
            ::DeleteProcThreadAttributeList (list);

        list = nullptr;
    }

    std::vector<HANDLE> handles;
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

Result createSuspended (const ProcessRequest& request, StartedChild& child, HANDLE input, OwnedHandle& thread)
{
    const InheritedHandles inherited ({input, child.output.childEnd.get(), child.error.childEnd.get()});

    if (inherited.get() == nullptr)
        return Result::fail ("cannot list the handles to inherit: " + systemMessage (::GetLastError()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = child.output.childEnd.get();
    startup.StartupInfo.hStdError = child.error.childEnd.get();
    startup.lpAttributeList = inherited.get();

    const auto program = widened (request.arguments[0]);
    auto commandLine = commandLineOf (request.arguments);
    auto environment = environmentBlockWith (request.environment);
    const auto folder = widened (request.workingDirectory);
    PROCESS_INFORMATION created{};

    // The program is run as given: with an application name, CreateProcessW searches no folder.
    if (! ::CreateProcessW (
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
            environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &created))
        return Result::fail ("cannot execute " + request.arguments[0] + ": " +
                             systemMessage (::GetLastError()));

    child.process.reset (created.hProcess);
    thread.reset (created.hThread);
    return Result::ok();
}

Result startChild (const ProcessRequest& request, StartedChild& child)
{
    if (! request.workingDirectory.empty())
        if (const auto folder = statusOf (request.workingDirectory); ! folder.isFolder())
            return Result::fail ("cannot change to directory " + request.workingDirectory + ": " +
                                 (folder.error.empty() ? systemMessage (ERROR_DIRECTORY) : folder.error));

    const SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};

    if (const auto job = makeJob (request.containment, child.job); ! job)
        return job;

    for (auto* pipe : {&child.output, &child.error})
        if (const auto made = pipe->create (inheritable); ! made)
            return made;

    const OwnedHandle input (::CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            const_cast<SECURITY_ATTRIBUTES*> (&inheritable), OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));

    if (! input.isOpen())
        return Result::fail ("cannot open NUL: " + systemMessage (::GetLastError()));

    OwnedHandle thread;

    if (const auto created = createSuspended (request, child, input.get(), thread); ! created)
        return created;

    if (! ::AssignProcessToJobObject (child.job.get(), child.process.get()))
    {
        const auto error = ::GetLastError();
        ::TerminateProcess (child.process.get(), terminatedByRunner);
        ::WaitForSingleObject (child.process.get(), INFINITE);
        return Result::fail ("cannot put " + request.arguments[0] + " into a job: " + systemMessage (error));
    }

    // Only the child holds the pipes' write ends now, so their end comes with the last writer's.
    child.output.childEnd.reset();
    child.error.childEnd.reset();
    ::ResumeThread (thread.get());
    return Result::ok();
}

// A stop source's waitable handle, or none when it names none or one that cannot be waited on (closed).
HANDLE stopHandleOf (const StopSource& stop)
{
    const auto handle = (HANDLE)stop.waitable();
    return stop.waitable() != -1 && ::WaitForSingleObject (handle, 0) != WAIT_FAILED ? handle : nullptr;
}

// Watches a started child to its end: reads both pipes as data arrives, applies the time limit and the stop
// source, and once the child has ended ends its job and drains what is left.
class ChildWatch
{
public:
    ChildWatch (const ProcessRequest& runRequest, StartedChild& started, ProcessResult& runResult,
                Clock::time_point startTime)
        : request (runRequest), child (started), result (runResult),
          stopHandle (stopHandleOf (runRequest.stop)), timeLimitEnd (startTime + runRequest.timeLimit)
    {
    }

    void watchToTheEnd()
    {
        child.output.startRead();
        child.error.startRead();

        while (! (ended && ((! child.output.open && ! child.error.open) || Clock::now() >= drainEnd)))
        {
            std::vector<HANDLE> handles;
            std::vector<int> roles;
            const auto add = [&] (HANDLE handle, int role)
            { handles.push_back (handle), roles.push_back (role); };

            if (! ended)
                add (child.process.get(), processEnded);

            if (child.output.open)
                add (child.output.event.get(), outputArrived);

            if (child.error.open)
                add (child.error.event.get(), errorArrived);

            if (stopHandle != nullptr && ! stopping)
                add (stopHandle, stopAsked);

            const auto woken =
                ::WaitForMultipleObjects ((DWORD)handles.size(), handles.data(), FALSE, timeout());
            const auto index = woken - WAIT_OBJECT_0;

            // Only the caller's handle can have gone bad meanwhile (closed): it asks nothing from then on.
            if (woken == WAIT_FAILED)
                stopHandle = nullptr;

            handle (index < handles.size() ? roles[index] : nothingHappened);
        }

        if (request.errorTailLimit > 0)
            keepTailOf (result.standardError, request.errorTailLimit, result.errorTruncated, 0);
    }

private:
    enum Role
    {
        nothingHappened,
        processEnded,
        outputArrived,
        errorArrived,
        stopAsked
    };

    void handle (int role)
    {
        if (role == processEnded)
        {
            // What the child started ends with it; its own exit code is set already.
            ended = true;
            ::TerminateJobObject (child.job.get(), terminatedByRunner);
            drainEnd = Clock::now() + drainLimit;
        }
        else if (role == outputArrived)
        {
            if (child.output.takeRead (result.standardOutput, result.outputTruncated,
                                       {request.outputLimit, false}) &&
                request.onOutput)
                request.onOutput (result.standardOutput);
        }
        else if (role == errorArrived)
        {
            const auto kept = request.errorTailLimit > 0 ? StreamLimit{request.errorTailLimit, true}
                                                         : StreamLimit{request.outputLimit, false};
            child.error.takeRead (result.standardError, result.errorTruncated, kept);
        }

        if (ended || stopping)
            return;

        if (role == stopAsked || request.stop.callbackAsks())
            stop (result.cancelled);
        else if (request.timeLimit.count() > 0 && Clock::now() >= timeLimitEnd)
            stop (result.timedOut);
    }

    // Windows has no request to end that a process may answer: the time limit and the stop end the job.
    void stop (bool& why)
    {
        why = stopping = true;
        ::TerminateJobObject (child.job.get(), terminatedByRunner);
    }

    DWORD timeout() const
    {
        auto until = Clock::time_point::max();

        if (ended)
            until = drainEnd;
        else if (! stopping && request.timeLimit.count() > 0)
            until = timeLimitEnd;

        if (! ended && ! stopping && request.stop.isPolled())
            until = std::min (until, Clock::now() + cancelCheckInterval);

        if (until == Clock::time_point::max())
            return INFINITE;

        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count();
        return (DWORD)std::clamp<long long> (wait + 1, 0, INFINITE - 1);
    }

    const ProcessRequest& request;
    StartedChild& child;
    ProcessResult& result;
    HANDLE stopHandle;
    const Clock::time_point timeLimitEnd;
    bool stopping = false;
    bool ended = false;
    Clock::time_point drainEnd;
};
} // namespace

bool StopSource::stopRequested() const
{
    if (callbackAsks())
        return true;

    // A handle the caller closed asks for nothing, as runProcess takes it.
    return waitableObject != -1 && ::WaitForSingleObject ((HANDLE)waitableObject, 0) == WAIT_OBJECT_0;
}

void runChild (const ProcessRequest& request, ProcessResult& result, Clock::time_point startTime)
{
    StartedChild child;
    result.started = startChild (request, child);

    if (! result.started)
        return;

    ChildWatch (request, child, result, startTime).watchToTheEnd();
    DWORD exitCode = 0;

    if (::GetExitCodeProcess (child.process.get(), &exitCode))
        result.end = processEndOf (exitCode);
    else
        result.statusCollected =
            Result::fail ("cannot read the exit code: " + systemMessage (::GetLastError()));
}

// The job holds all that a child starts, and is ended with it: nothing is left behind to adopt.
Result adoptWhatChildrenLeave()
{
    return Result::ok();
}

void endAdoptedProcesses() {}
} // namespace zav
