#pragma once

#include <string>
#include <string_view>

namespace zav
{
/** A path in folder named as makeTemporaryFile names its files (stem, the mark, this process's id, six
    letters and digits); its user creates it with CREATE_NEW and takes another name should it be taken. */
std::string temporaryNameIn (const std::string& folder, std::string_view stem);
} // namespace zav
