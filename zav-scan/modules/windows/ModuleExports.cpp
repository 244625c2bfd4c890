#include "zav-scan/modules/ModuleExports.h"

namespace zav
{
// Windows' modules are PE files.
ModuleExports readModuleExports (const std::string& path, const std::vector<EntrySymbol>& entrySymbols)
{
    return readPeExports (path, entrySymbols);
}
} // namespace zav
