# This project inside a host's own build, added with add_subdirectory or FetchContent:
#
#   add_subdirectory (ZavPluginScanner)               # after the host's JUCE
#   target_link_libraries (host PRIVATE ZavPluginScanner::host)
#
# It builds the host library from its sources with the host's compiler, which a host needs wherever the
# installed archive's compiler and standard library are not its own: the library passes std::string and
# std::function across its boundary. The target and its include paths are the installed package's, and its
# JUCE code (zav/OutOfProcessScanner.h) is compiled by the host with the host's JUCE. Nothing else is
# configured: no tests, no zav-scan, no JUCE or other package looked for, and nothing set that reaches the
# host's own targets (build type, sanitizers, -Werror).
option (ZAV_HOST_BUILD_SCANNER "Build the scanner ZavPluginScanner too, with the host's JUCE (7.0.5)" OFF)

# Our warnings stay on our sources; a host's compiler may warn where ours do not, which must not stop it.
set (ZAV_FATAL_WARNINGS OFF)
include (${CMAKE_CURRENT_LIST_DIR}/OwnWarnings.cmake)

add_subdirectory (protocol)
add_subdirectory (util)
add_subdirectory (client)
add_subdirectory (host)

if (NOT ZAV_HOST_BUILD_SCANNER)
    return()
endif()

# The scanner's output is what it is on the JUCE the project builds and tests it with, so it is built on that
# JUCE alone; a host on any other ships the package's scanner.
if (NOT TARGET juce::juce_core)
    message (FATAL_ERROR "ZAV_HOST_BUILD_SCANNER: add JUCE 7.0.5 to the host before ZavPluginScanner")
endif()

get_target_property (zav_host_juce_modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
file (STRINGS ${zav_host_juce_modules}/juce_core/system/juce_StandardHeader.h zav_host_juce_version
      REGEX "#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) ")
string (REGEX REPLACE "[^;]* ([0-9]+)(;|$)" "\\1\\2" zav_host_juce_version "${zav_host_juce_version}")
string (REPLACE ";" "." zav_host_juce_version "${zav_host_juce_version}")

if (NOT zav_host_juce_version VERSION_EQUAL 7.0.5)
    message (FATAL_ERROR "ZAV_HOST_BUILD_SCANNER needs JUCE 7.0.5, the host has ${zav_host_juce_version}: "
                         "ship the package's ZavPluginScanner instead")
endif()

# JUCE's CMake functions, which a JUCE of modules alone (JUCE_MODULES_ONLY) does not define.
if (NOT COMMAND juce_add_console_app)
    message (FATAL_ERROR "ZAV_HOST_BUILD_SCANNER needs JUCE's CMake functions: add JUCE without JUCE_MODULES_ONLY")
endif()

# The release tuning's smaller code rewrites juce_recommended_config_flags, which is the host's here.
set (ZAV_TUNE_SIZE OFF)
add_subdirectory (lv2)
add_subdirectory (scanner)
