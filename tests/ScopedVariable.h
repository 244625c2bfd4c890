#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets an environment variable (unsets it for nullptr) for the lifetime of the object, which the scanners
// started meanwhile inherit.
class ScopedVariable
{
public:
    ScopedVariable (const char* variableName, const char* value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old;

        set (value);
    }

    ScopedVariable (const char* variableName, const std::string& value)
        : ScopedVariable (variableName, value.c_str())
    {
    }

    ~ScopedVariable() { set (previous ? previous->c_str() : nullptr); }

    ScopedVariable (const ScopedVariable&) = delete;
    ScopedVariable& operator= (const ScopedVariable&) = delete;

private:
    void set (const char* value)
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;
};
