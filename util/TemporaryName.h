#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zav
{
// A temporary file's name is its stem, this mark, the id of the process that made it, '-' and six letters
// and digits (mkostemp's, which the other platforms make alike): rsync's hidden copies (".list.xml.AbC123")
// and other names such as ".list.xml.backup" are never taken for one.
constexpr std::string_view temporaryMark = "zav-";
constexpr std::size_t temporarySuffixLength = 6;

/** The id of the process that made a temporary file of that stem, or 0 when name is no such file's. */
std::uint32_t makerOfTemporary (std::string_view name, std::string_view stem);
} // namespace zav
