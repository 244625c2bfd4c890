#pragma once

#include <string>

namespace zav
{
/** Remembers why the dynamic loader refused a module that the scan asked it to load. */
void noteLoaderRefusal (const char* reason) noexcept;

/** The dynamic loader's reason for the last module it refused during the scan, or an empty text. */
std::string lastLoaderRefusal();
} // namespace zav
